# shellcheck shell=bash
# The window's cases over USB: rows of tests/runner.sh (the format is
# explained there, the steps in tests/e2e/steps.sh and tools/lib/cases.sh).
# The simulated transceiver takes the settings column; its transcript is
# "transcript", the prefix's upgrade.log "log".
# shellcheck disable=SC2154 # $version: the runner's

# An upload: the box after the link has closed and before the buttons
# return; the box takes the focus from Upload, disabled at the time, and it
# comes back; DTR up from the open to the close, and down only there.
row upload usb "" \
  image 5 / start fw.bin L=usb / drive wait-window 20 click 121 wait-box 30 state / \
  is box "Info|Firmware updated succesfully." / \
  has transcript "FT_Close (DTR down, RTS down) -> 0; 11 commands, 5 blocks" / \
  enabled "104 120 121 123 128" 0 / \
  is hardware "Tavirelo Sonder+ S/N SN000042" / is transceiver FTSIM001 / is bootloader "Boot ver. 1.0" / \
  is old "Sonder ver. 1.2" / is new "Tavirelo Sonder+ firmware ver. 1.3" / is progress 100 / shot upload / \
  drive answer-box OK wait-focus 121 30 state focus / shot upload-done / is focus 121 / \
  enabled "103 104 120 121 122 123 128" 1 / is "enabled 126" 0 / close / same 2560 / \
  order transcript 'FT_OpenEx(' 'FT_SetDtr -> 0' ' > 01 00' 'FT_ClrDtr -> 0' 'FT_Close (DTR down' / \
  count transcript FT_ClrDtr 1 / \
  order log "\n\nPLINSOR ver. $version\n\nFirmware file: fw.bin\n" 'Link type: usb\n' \
    'Device identifier: Tavirelo Sonder*\n' 'Transceiver id:\n\tFTSIM001\n' '< CMD_GET_DEV_INFO' \
    'Hardware:\n\tTavirelo Sonder+ S/N SN000042\n' '< CMD_BOOT' 'Bootloader:\n\tBoot ver. 1.0\n' \
    'Old firmware:\n\tSonder ver. 1.2\n' 'New firmware:\n\tTavirelo Sonder+ firmware ver. 1.3\n' \
    '< CMD_START_FIRM' '> REP_START_FIRM 00' 'Firmware updated successfully.\n' / \
  ends log '\n\n' / count log CMD_WRITE_FIRM 5

# A check never opens the image (a missing file is no error), writes no
# block and starts the firmware again.
row check usb "" \
  start absent.bin L=usb / checked / empty new / close / \
  has transcript ", 0 blocks" / lacks log "Firmware file:" / has log "< CMD_START_FIRM"

# A check, then an upload, in one window: the upload after a check is a
# whole upload of its own, every block written and the new firmware started.
row check_upload usb "" \
  image 5 / start fw.bin L=usb / checked / is transceiver FTSIM001 / empty new / \
  uploaded / close / same 2560 / \
  order transcript ', 0 blocks' 'FT_OpenEx(' '; 11 commands, 5 blocks' / \
  order log 'Link type: usb\n' 'Old firmware:\n\tSonder ver. 1.2\n' '> REP_START_FIRM 00' \
    'Firmware file: fw.bin\n' 'Link type: usb\n' 'New firmware:\n\tTavirelo Sonder+ firmware ver. 1.3\n' \
    '> REP_START_FIRM 00' 'Firmware updated successfully.\n' / \
  count log CMD_WRITE_FIRM 5

# Start-up options: the boxes each start shows (";" after each), then the
# window's path, link, list enabled, device id and device id enabled.
opts="Tavirelo Sonder*"
row options/full usb "" options "" fw.bin USB 0 FT1234 1 fw.bin L=usb A=FT1234
row options/upper usb "" options "" "" USB 0 "$opts" 1 L=USB
row options/serial usb "" options "Error|Unknown link type.\\n;" "" Bluetooth 1 "$opts" 1 L=serial
row options/late-path usb "" options "Error|Unknown argument: fw.bin.\\n;" "" USB 0 "$opts" 1 L=usb fw.bin
row options/ir-last usb "" options "" "" IrDA 0 "" 0 L=ir A=x
row options/ir-first usb "" options "" "" IrDA 0 "" 0 A=x L=ir
row options/quoted usb "" options "" 'C:\\My Files\\fw.bin' Bluetooth 1 "$opts" 1 'C:\My Files\fw.bin'
row options/six usb "" options \
  "Error|Unknown argument: b.\\n;Error|Unknown argument: c.\\n;Error|Unknown argument: d.\\n;" \
  a Bluetooth 1 "$opts" 1 a b c d e f
row options/reserved usb "" options "" "" Bluetooth 1 y 1 D=1 A=y
row options/settings usb "" write upgrade.cfg 'fw.bin L=bt A=Dev 1' / \
  options "Error|Unknown argument: 1.\\n;" fw.bin Bluetooth 0 Dev 1
row options/settings-ignored usb "" write upgrade.cfg 'fw.bin L=bt' / options "" "" Bluetooth 1 z 1 A=z
unset opts

# Upload without a path: the warning, the focus back on Upload, and in the
# log the start-up lines and the shutdown line, nothing of a run.
row empty_path usb "" \
  start L=usb / drive wait-window 20 click 121 wait-box 30 / is box "Warning|Firmware file should be specified." / \
  drive answer-box OK wait-focus 121 30 state focus / is "enabled 121" 1 / is focus 121 / close / \
  matches log '\d+-\d+-\d+ \d+:\d\d:\d\d\n\nPLINSOR ver\. '"${version//./\\.}"'\n\n'

# Runs that fail: the error box, the fields emptied, the controls back.
row failures/silent usb "silent_from = CMD_GET_DEV_INFO" \
  image 3 / start fw.bin L=usb / failed 120 "Error|Device is not responding. Please check, if it's on.\\n" / close
# The model was refused after the device answered: what it said is in the log.
row failures/model usb "model = Tavirelo Maxi" \
  image 3 / start fw.bin L=usb / failed 121 "Error|Unsupported device model.\\n" / close / \
  has log "Hardware:"
row failures/image usb "" \
  image 3 / poke fw.bin 600 x / start fw.bin L=usb / failed 121 "Error|Firmware file error (3).\\n" / close / \
  absent transcript
# The link layer reports "%s\n" with a text that ends in a line feed itself.
row failures/none usb "no_devices = 1" \
  image 3 / start fw.bin L=usb / failed 121 "Error|Cannot connect.\\n\\n" / close / \
  lacks transcript FT_OpenEx

# Three clicks on Check, the third while the run is on (its boot wait alone
# is 2 s): one run.
row check_twice usb "" \
  start L=usb / drive wait-window 20 click 120 click 120 wait-disabled 120 10 click 120 wait-enabled 120 30 no-box 1 / \
  close / count transcript FT_OpenEx 1 / count log '^Link type: usb' 1

# A close request that arrives with a Check click is handled while the
# command pumps the queue: the program ends and the device is never opened.
# The command did start: its run separator stands before the shutdown line.
row close_while_starting usb "" \
  start L=usb / drive wait-window 20 click 120 close wait-gone 15 / exits 0 / lacks transcript FT_OpenEx / \
  lacks log "Link type:" / ends log "$version\n\n\n"

# The close asked once the bar shows the upload part of the way (the bar
# moves with the blocks, not only at the end), and answered at once: the
# reply timer keeps running while a box is open. Cancel: the run goes on;
# OK: the program ends, the link closed, no success.
row close_during_run/cancel usb "block_write_ms = 60" \
  image 40 / start fw.bin L=usb / \
  drive wait-window 20 click 121 wait-progress 25 30 close wait-box 30 answer-box CANCEL / \
  is box "Confirm|Communication in progress. Do you really want to exit?" / \
  drive wait-box 60 / is box "Info|Firmware updated succesfully." / drive answer-box OK / close / same 20480
row close_during_run/ok usb "block_write_ms = 60" \
  fresh / image 40 / start fw.bin L=usb / \
  drive wait-window 20 click 121 wait-progress 25 30 close wait-box 30 answer-box OK wait-gone 30 / exits 0 / \
  has transcript "FT_Close (DTR down, RTS down) -> 0" / lacks log "Firmware updated successfully" / ends log '\n'

# The image file cut short on disk while its blocks are written: the loader
# reads it block by block and must take the short read for the error it is,
# never for the end of the image. The transcript is watched for the second
# block; the file then loses everything from block 8 on (at a block's start,
# or 100 bytes into it), some 1.5 s (six blocks of 250 ms) before the loader
# reads that far: the time is what lets a busy machine's watcher come first.
# The device is already in its bootloader, which spares the 2 s boot wait.
for cut in boundary:4096 inside:4196; do
  row "image_cut/${cut%:*}" usb "block_write_ms = 250;state = 17" \
    fresh / image 16 / image 16 original.bin / start fw.bin L=usb / cut_at_block2 "${cut#*:}" / \
    drive wait-window 20 click 121 / cut_done / \
    broken "Error|Firmware file error (1).\\n;" '!Firmware file error (1).\n' / \
    has transcript.lf '; 12 commands, 8 blocks$' / same 4096 received.bin original.bin
done
unset cut

# The transceiver pulled out during the blocks, as the driver reports it.
#   write: FT_Write answers 4 from the ninth frame (the fourth block) on: a
#          lost link, reported as such and as the failed send.
#   poll:  FT_GetQueueStatus answers 4 from its 200th call on. The loader
#          reads that status as silence, so the reply timer ends the run. A
#          device already in its bootloader, no line timing and no block
#          time: every reply waits when the loader looks, so the calls come
#          in the same number every time (one per reply byte and one per
#          pass), and the 200th falls among the blocks. The loader still
#          tried to restart the device: an empty frame, then CMD_RESTART.
row link_pulled/write usb "fail = FT_Write 4 after 8;block_write_ms = 20" \
  fresh / image 8 / start fw.bin L=usb / drive wait-window 20 click 121 / \
  broken "Error|Communication broken.\\n;Error|Sending error.\\n;" '!FT_Write: 4\n' / \
  order log '!FT_Write: 4\n' '^ INT_DISC' '!Communication broken.\n' '!Sending error.\n' / \
  sent 3 / has transcript 'FT_Write(515) -> 4'
row link_pulled/poll usb "fail = FT_GetQueueStatus 4 after 200;state = 17;timing = off" \
  fresh / image 40 / start fw.bin L=usb / drive wait-window 20 click 121 / \
  broken "Error|Device is not responding. Please check, if it's on.\\n;" \
    "!Device is not responding. Please check, if it's on.\\n" / \
  sent 1-39 / order transcript.lf 'FT_GetQueueStatus -> 4' ' > 00\n' ' > 01 0d\n'

row help_missing usb "" \
  remove plinsor.htm / start / drive wait-window 20 click 122 wait-box 30 / \
  is box "Error|Help file not found." / drive answer-box OK / close

# Help: the help page beside the program, opened with the application of its
# type (here the driver, recording what it was given), shown normally.
row help usb "" \
  help_app / start / drive wait-window 20 click 122 / help_shown / close / help_app -

# Browse: a field text that is no file name still opens the dialog, and a
# file below the current folder comes back relative to it.
row browse usb "" \
  image 1 fw/a.bin / start 'a<b' / drive wait-window 20 click 104 wait-box 30 / is box~ "Firmware file|" / \
  drive answer-box CANCEL get-field 103 / is path "a<b" / browse_to fw/a.bin / is path 'fw\\a.bin' / close

# A program path too long for the argument storage counts as no path: no
# log is moved or deleted beside the program or in the current folder.
row long_path usb - \
  deep 257 / start -cwd "$work" L=usb / drive wait-window 20 / drive close wait-gone 30 / \
  exits 0 "$work" / logs_kept / has log "PLINSOR ver. $version"

# The Windows version classes through Wine's version setting: XP accepted,
# and an upload works there too; 2000 refused, the log ending with the
# message; 7 refuses Bluetooth LE at the start and at a check, logging it
# once; 10 offers it.
ble_refused="Error|Bluetooth Low Energy (BLE) is not supported below Windows 8.1."
row versions/xp usb32 "" \
  image 3 / winver winxp / start fw.bin L=usb / drive wait-window 20 click 121 wait-box 30 / \
  is box "Info|Firmware updated succesfully." / drive answer-box OK / close / winver -
row versions/w2k usb32 "" \
  fresh / winver win2k / start / drive wait-box 30 / \
  is box "Error|Unsupported operating system. Supported systems are Microsoft Windows XP/Vista/7/8/10/11.\\n" / \
  drive answer-box OK / exits 1 / ends log '.\n' / winver -
row versions/w7-ble usb "" \
  fresh / winver win7 / start L=ble / drive wait-box 30 / is box "$ble_refused\\n" / drive answer-box OK / \
  drive wait-window 20 state click 120 wait-box 30 / is link "Bluetooth LE" / is "enabled 126" 0 / \
  is box "$ble_refused" / drive answer-box OK / close / count log 'Bluetooth Low Energy' 1 / winver -
row versions/w10-ble usb "" \
  fresh / winver win10 / start L=ble / drive wait-window 20 no-box 1 state / is link "Bluetooth LE" / close / \
  winver -
unset ble_refused
