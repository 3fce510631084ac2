// The steps of one Check or Upload that every seat takes in the same order:
// the refusals before anything is opened, the opening of the image and the
// link, and the end of the run. The window (window.cpp, main.cpp) and the
// console loader (console_main.cpp) each wrap them in their own loop.
#pragma once

// The notice shown while a Bluetooth device is looked for by name.
extern const char SearchNoticeText[];

// The refusals that need no file and no link: Bluetooth LE below Windows
// 8.1, an upload without an image. Each shows its box; true when refused.
bool RunRefused(bool upload);
// A Bluetooth or Bluetooth LE device given by name (or not at all) is
// searched for while the link opens, which blocks: the notice says so.
bool NeedsSearchNotice(void);

// Opens the image (upload) and the link, then starts the run: RUN_ACTIVE is
// set and the first command is on its way. Whatever failed was reported
// and nothing stays open.
enum { RUN_STARTED = 0, RUN_IMAGE_REFUSED = 1, RUN_NOT_CONNECTED = 2 };
int OpenRun(bool upload);

// After the run's last poll: the link and the image closed, then the
// success box of an upload that succeeded. RunFlags stay for the caller.
void FinishRun(void);
