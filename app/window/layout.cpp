#include "app/window/layout.h"

#include <string.h>

#include "core/text.h"

void LayoutUnits(int cx, int cy, int *avgCharWidth, int *lineHeight)
{
    // Average width of the 69 sample characters rounded to the nearest
    // pixel, plus one; the line height is never less than two widths.
    int w = (cx + 34) / 69 + 1;
    *avgCharWidth = w;
    *lineHeight = cy > 2 * w ? cy - 1 : 2 * w;
}

PixelRect ControlRect(const ControlRow *row, int w, int h)
{
    PixelRect r;
    r.left = row->x * w;
    r.top = row->y * h / 2;
    r.width = row->width * w;
    r.height = row->height * h / 2;
    // Labels sit a little lower so that their text lines up with the text of
    // the field beside them; edit fields and the bar are taller for their edge.
    if (strcmp(row->className, "STATIC") == 0)
        r.top += h / 8;
    if (strcmp(row->className, "EDIT") == 0 || strcmp(row->className, "msctls_progress32") == 0)
        r.height += h / 4;
    return r;
}

void MainWindowSize(int w, int h, int *width, int *height)
{
    *width = 62 * w;
    *height = 71 * h / 2;
}

void CentreOn(int deskLeft, int deskTop, int deskRight, int deskBottom, int width, int height, int *left,
              int *top)
{
    *left = (deskLeft + deskRight - width) / 2;
    *top = (deskTop + deskBottom - height) / 2;
}

void MakeRelativePath(char *path, const char *currentDir)
{
    size_t n = strlen(currentDir);
    if (n == 0 || strlen(path) < n)
        return;
    for (size_t i = 0; i < n; i++)
        if (FoldAscii(path[i]) != FoldAscii(currentDir[i]))
            return;
    // Only at a folder boundary: C:\Work must not swallow C:\Workshop.
    size_t cut;
    if (path[n] == '\\')
        cut = n + 1;
    else if (currentDir[n - 1] == '\\')
        cut = n;
    else
        return;
    memmove(path, path + cut, strlen(path + cut) + 1);
}

const char *HelpErrorText(intptr_t shellResult)
{
    switch (shellResult) {
    case 2: return "Help file not found.";
    case 3: return "Help path not found.";
    case 27:
    case 31: return "HTM extension not associated with any application.";
    default: return "Cannot open help file.";
    }
}

bool StaticBackgroundIsWhite(uint32_t colour)
{
    if (colour == 0xFFFFFFFFu)
        return false;
    unsigned sum = (colour & 0xFF) + ((colour >> 8) & 0xFF) + ((colour >> 16) & 0xFF);
    return sum >= 750;
}
