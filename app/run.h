// The steps of one Check or Upload, the same in both programs and in this
// order: the refusals before anything is opened, the start, the opening of
// the image and the link, the polls, and the end of the run. The window
// (window/main.cpp, window/window.cpp) and the console loader
// (console/main.cpp) each wrap them in their own loop.
#pragma once

// The notice shown while a Bluetooth device is looked for by name.
extern const char SearchNoticeText[];

// The refusals that need no file and no link: Bluetooth LE below
// OS_CODE_BLE_MIN (startup.h), an upload without an image. Each shows its
// box; true when refused.
bool RunRefused(bool upload);
// A Bluetooth or Bluetooth LE device given by name (or not at all) is
// searched for while the link opens, which blocks: the notice says so.
bool NeedsSearchNotice(void);

// The start of a run that was not refused: the results of the last one
// taken away, and a blank line in the log before the new one's lines.
void BeginRun(void);

// Opens the image (upload) and the link, then starts the run: RUN_ACTIVE is
// set (with RUN_CHECK for a check) and the first command is on its way.
// Whatever failed was reported and nothing stays open.
enum { RUN_STARTED = 0, RUN_IMAGE_REFUSED = 1, RUN_NOT_CONNECTED = 2 };
int OpenRun(bool upload);

// One poll of the active run; false when the run has ended, and it has
// then stopped polling (StopRun). The caller lowers its timer resolution
// (program_win32.h) the moment a run stops polling, and ends it with EndRun.
bool PollRun(void);
// The run stops polling: RUN_ACTIVE cleared. A check
// reports no success text; reaching the protocol's end is its success, and
// it is marked RUN_SUCCEEDED here, as the routing marks an upload's.
void StopRun(void);
// After the run's last poll: the link and the image closed, then the
// success box of an upload that succeeded, then RunFlags cleared.
void EndRun(void);
