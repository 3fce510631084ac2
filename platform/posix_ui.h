// What the native build's platform shows the user, recorded for tests.
#pragma once

struct PosixUi {
    struct Field {
        int id;
        char text[256];
    } fields[32];
    int progress;
    int boxes;         // boxes shown while no MessageBoxHook was set
    int noticesClosed; // search notices closed
};
extern PosixUi PosixUiState;
const char *PosixFieldText(int id); // "" for a field never set
