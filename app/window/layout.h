// The rules of the main window that need no window: layout units and control
// rectangles, the path made relative to the current directory, the help
// error texts and the label background rule.
#pragma once
#include <stdint.h>
#include "app/controls.h"

// Layout units from the extent (cx, cy) of the 69-character sample text.
void LayoutUnits(int cx, int cy, int *avgCharWidth, int *lineHeight);

// Position and size in pixels of one control row with the units w and h.
struct PixelRect {
    int left, top, width, height;
};
PixelRect ControlRect(const ControlRow *row, int w, int h);

// The main window's outer size, and its top left corner centred on a
// desktop rectangle.
void MainWindowSize(int w, int h, int *width, int *height);
void CentreOn(int deskLeft, int deskTop, int deskRight, int deskBottom, int width, int height, int *left,
              int *top);

// Removes the current directory and the backslash behind it from the start
// of path when path lies below it (case-insensitive, at a folder boundary).
void MakeRelativePath(char *path, const char *currentDir);

// Text for a failed shell "open" of the help file, by the shell's result.
const char *HelpErrorText(intptr_t shellResult);

// The label background request: true when the sampled window pixel (a
// COLORREF, 0x00BBGGRR) is white enough for the white brush. An invalid
// sample (0xFFFFFFFF, the point not visible) never is.
bool StaticBackgroundIsWhite(uint32_t colour);
