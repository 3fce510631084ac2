// The seat of the native tests: it shows nothing and records what the
// program would have shown, so that tests can read it back.
#pragma once
#include "core/seat.h"

struct RecordedUi {
    struct Field {
        int id;
        char text[256];
    } fields[32];
    int progress;
    int boxes;         // boxes that reached this seat (none while they are diverted: box.h)
    int noticesClosed; // search notices closed
};
extern RecordedUi Recorded;
const char *RecordedFieldText(int id); // "" for a field never set
// Records a field's text: a result shown, or what a test types into it.
void RecordField(int id, const char *text);

// Stand-ins for the window and its search notice: set means shown. Fields
// and progress are only recorded while MainWindow is set, as a real window
// only takes them while it exists; a result goes to the field beside its
// label, as in the window.
extern void *MainWindow;
extern void *SearchNotice;
extern const UserSeat RecordingSeat;
