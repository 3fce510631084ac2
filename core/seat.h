// The seat: what the loader asks of the user side, whoever sits there. The
// window fills it (app/window/seat.cpp), the console loader fills it with
// lines (app/console/seat.cpp), and native tests put a recording seat in its
// place (tests divert a seat's boxes: tests/support/box.h). The code below
// the top layer only ever shows the user something through these calls, so
// it never needs to know a window.
#pragma once

// Message box types and answers: the Windows values, so that the window's
// seat passes them on unchanged.
enum : unsigned {
    SEAT_MB_OK = 0x0, SEAT_MB_OKCANCEL = 0x1,
    SEAT_MB_ICONERROR = 0x10, SEAT_MB_ICONQUESTION = 0x20,
    SEAT_MB_ICONWARNING = 0x30, SEAT_MB_ICONINFORMATION = 0x40,
};
enum { SEAT_IDOK = 1, SEAT_IDCANCEL = 2 };

struct UserSeat {
    // A modal box owned by the main window (unowned while there is none);
    // returns the button pressed.
    int (*messageBox)(const char *text, const char *caption, unsigned type);
    // A result found in a report: the caption of its label ("Hardware:",
    // "Device &id:", with the "&" that marks the label's key) and its value,
    // one line. Nothing happens while there is no window.
    void (*showResult)(const char *label, const char *value);
    // The results shown so far taken away and the progress back at 0: as a
    // run starts and at an error during one.
    void (*clearResults)(void);
    // The progress bar's position, 0 to 100, and the blocks of the image
    // the device has taken so far and all of them (0 and 0 when the bar is
    // only set back); nothing without a window.
    void (*setProgress)(int position, unsigned written, unsigned total);
    // Takes the Bluetooth search notice down if it is shown.
    void (*closeSearchNotice)(void);
    // The success of an upload, at the end of its run. Null: it is an
    // information box, shown through messageBox.
    void (*showSuccess)(const char *text);
};

// The seat in use; null until the top layer installs one, and then nothing
// is shown and every box answers SEAT_IDOK.
extern const UserSeat *Seat;

int SeatMessageBox(const char *text, const char *caption, unsigned type);
void SeatShowResult(const char *label, const char *value);
// The result fields emptied and the progress bar at 0, through the seat.
void ClearResults(void);
void SeatSetProgress(int position, unsigned written, unsigned total);
void SeatCloseSearchNotice(void);
void SeatShowSuccess(const char *text);
