// The seat of the native tests: it shows nothing and records what the
// program would have shown, so that tests can read it back.
#pragma once
#include "core/seat.h"

struct RecordedUi {
    struct Result {
        char label[64]; // "" for a free slot
        char value[256];
    } results[16];
    int progress;
    int boxes;         // boxes that reached this seat (none while they are diverted)
    int noticesClosed; // search notices closed
};
extern RecordedUi Recorded;
// The value last shown under label ("Hardware:"); "" for a label never
// shown, or since the results were taken away.
const char *RecordedResult(const char *label);
// Records a result as the seat does: only while MainWindow is set.
void RecordResult(const char *label, const char *value);
// The caption of the label that the control table puts before field id
// ("Hardware:" for ID_HARDWARE); null for none.
const char *FieldLabel(int id);

// Stand-ins for the window and its search notice: set means shown. Results
// and progress are only recorded while MainWindow is set, as a real window
// only takes them while it exists.
extern void *MainWindow;
extern void *SearchNotice;
extern const UserSeat RecordingSeat;
