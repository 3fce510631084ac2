#!/usr/bin/env bash
# e2e.sh BUILD_DIR CASE
# Runs plinsor.exe of a Windows build tree under Wine, with the simulated
# FTD2XX.dll beside it, and drives it through tools/uidriver.exe like a user.
# Each case works in BUILD_DIR/e2e/CASE (kept for inspection) and reads the
# log from the prefix's ProgramData. A case runs in a lane: a display and
# the Wine prefixes of its own (tools/lib/lanes.sh), taken for the whole
# case, since the log and the Windows version setting are per prefix.
set -uo pipefail

bin=$(cd "$1" && pwd)
name=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
wine=${PLINSOR_WINE:-wine}
here=$src/tests/e2e
. "$src/tools/lib/session.sh"

. "$src/tools/lib/lanes.sh"
. "$src/tools/lib/cases.sh"
lane_display
# Without a display: a private Xvfb for the case (cases may start side by
# side, and each takes a display of its own).
session_display 200 400 1280x1024x24 || exit 1

session_wine_env
prefix64=${PLINSOR_E2E_PREFIX:-$lane_dir/e2e}
prefix32=${PLINSOR_E2E_PREFIX32:-$lane_dir/e2e32}

exe=$bin/app/plinsor.exe
dll=$bin/sim/FTD2XX.dll
drv_exe=$bin/tools/uidriver.exe
for f in "$exe" "$dll" "$drv_exe"; do
  [ -f "$f" ] || { echo "missing $f"; exit 1; }
done
case $(od -An -tx1 -j$(( $(od -An -tu4 -j60 -N4 "$exe") + 4 )) -N2 "$exe" | tr -d ' ') in
  4c01) arch=i686 ;;
  6486) arch=x86_64 ;;
  *) echo "unknown machine of $exe"; exit 1 ;;
esac

work=$bin/e2e/$name
rm -rf "$work"
mkdir -p "$work"
loader_pid=
# One case at a time in the lane, held until this script ends; the last
# case's loaders are gone before this one starts.
lane_take || exit 1

use_prefix() { # 64 or 32
  if [ "$1" = 32 ]; then export WINEPREFIX=$prefix32 WINEARCH=win32; else export WINEPREFIX=$prefix64; unset WINEARCH; fi
  session_prefix "$WINEPREFIX"
  session_prefix_unmanaged "$WINEPREFIX" "$wine"
  log=$WINEPREFIX/drive_c/ProgramData/Tavirelo/upgrade.log
  wineserver -p 30 2>/dev/null 8>&-
  # Wine's services, started by the first program, keep its output: never
  # a pipe that the case reads.
  "$wine" cmd /c exit >/dev/null 2>&1 8>&-
  rm -f "$log"
}

# Copies the program, the simulated transceiver (with its settings: the
# lines given, a transcript and the received image) and the help page into dir.
install() { # dir [settings lines...]
  local d=$1; shift
  mkdir -p "$d"
  cp "$exe" "$dll" "$bin/app/plinsor.htm" "$d/"
  {
    echo "transcript = transcript.txt"
    echo "image = received.bin"
    for l in "$@"; do echo "$l"; done
  } >"$d/ftd2xx-sim.cfg"
}

start() { # dir args...
  local d=$1; shift
  # The last loader is gone, and so is any window left over from elsewhere,
  # which would take the driver's commands.
  lane_wait_loaders || { fail "a loader of an earlier run is still running"; exit 1; }
  "$wine" "$drv_exe" wait-gone 30 >/dev/null 2>&1 8>&- || { fail "a main window is already open"; exit 1; }
  rm -f "$d/rc" "$d/pid"
  lane_started "$d"
  (cd "$d" && { "$wine" plinsor.exe "$@" >"$d/stdout" 2>&1 8>&- & echo $! >"$d/pid"; wait $!; echo $? >"$d/rc"; }) 8>&- &
  loader_pid=$!
}

drv() { # verbs...: output in $out
  out=$("$wine" "$drv_exe" "$@" 2>/dev/null 8>&- | tr -d '\r')
  local rc=$?
  echo "$out" >>"$work/driver.txt"
  return $rc
}

# Waits for the started program to end; its exit code in $rc. A program
# still running at the bound is ended, with its Wine process, so that the
# next case does not meet its window.
finish() { # dir [secs]
  local d=$1 secs=${2:-30}
  if ! wait_for "$secs" test -f "$d/rc"; then
    fail "program still running after ${secs}s"
    lane_end_loaders
    wait "$loader_pid" 2>/dev/null
    rc=none
    loader_pid=
    return
  fi
  wait "$loader_pid" 2>/dev/null
  rc=$(cat "$d/rc")
  loader_pid=
}

close_app() { # dir: the close request, then the end of the program
  drv close wait-gone 30
  finish "$1"
  expect_eq "exit code" 0 "$rc"
}

line() { # key: the first driver output line starting with key, minus the key (\n \t \\ escaped)
  local l
  l=$(printf '%s\n' "$out" | grep -m1 -F -- "$1 ")
  printf '%s' "${l#"$1 "}"
}

session_trap

# ---- the cases ---------------------------------------------------------------

case_upload() {
  use_prefix 64
  local d=$work
  install "$d"
  python3 "$here/mkimage.py" "$d/fw.bin" 5
  start "$d" fw.bin L=usb
  drv wait-window 20 click 121 wait-box 30 state || fail "no box: $out"
  expect_eq "box" "Info|Firmware updated succesfully." "$(line box)"
  # The box comes after the link has closed and before the buttons return.
  grep -q "FT_Close (DTR down, RTS down) -> 0; 11 commands, 5 blocks" "$d/transcript.txt" ||
    fail "link not closed when the box showed"
  for id in 104 120 121 123 128; do expect_eq "enabled $id during the box" 0 "$(line "enabled $id")"; done
  expect_eq "hardware" "Tavirelo Sonder+ S/N SN000042" "$(line 'field 112')"
  expect_eq "transceiver" "FTSIM001" "$(line 'field 131')"
  expect_eq "bootloader" "Boot ver. 1.0" "$(line 'field 114')"
  expect_eq "old firmware" "Sonder ver. 1.2" "$(line 'field 116')"
  expect_eq "new firmware" "Tavirelo Sonder+ firmware ver. 1.3" "$(line 'field 118')"
  expect_eq "progress" 100 "$(line progress)"
  import -window root "$bin/e2e/upload-$arch.png" 2>/dev/null || fail "no screenshot"
  # The box took the focus from Upload, disabled at the time; it comes back.
  drv answer-box OK wait-focus 121 30 state focus || fail "focus after the run: $out"
  import -window root "$bin/e2e/upload-done-$arch.png" 2>/dev/null || fail "no screenshot"
  expect_eq "focus after the run" 121 "$(line focus)"
  for id in 103 104 120 121 122 123 128; do expect_eq "enabled $id after" 1 "$(line "enabled $id")"; done
  expect_eq "list stays fixed" 0 "$(line 'enabled 126')"
  close_app "$d"
  head -c 2560 "$d/fw.bin" | cmp -s - "$d/received.bin" || fail "image received differs"
  # DTR up from the open to the close, and down only there.
  in_order "$d/transcript.txt" 'FT_OpenEx(' 'FT_SetDtr -> 0' ' > 01 00' 'FT_ClrDtr -> 0' 'FT_Close (DTR down' ||
    fail "DTR not raised for the run"
  expect_eq "DTR lowered" 1 "$(grep -c 'FT_ClrDtr' "$d/transcript.txt")"
  in_order "$log" '\n\nPLINSOR ver. 5.7\n\nFirmware file: fw.bin\n' 'Link type: usb\n' \
    'Device identifier: Tavirelo Sonder*\n' 'Transceiver id:\n\tFTSIM001\n' '< CMD_GET_DEV_INFO' \
    'Hardware:\n\tTavirelo Sonder+ S/N SN000042\n' '< CMD_BOOT' 'Bootloader:\n\tBoot ver. 1.0\n' \
    'Old firmware:\n\tSonder ver. 1.2\n' 'New firmware:\n\tTavirelo Sonder+ firmware ver. 1.3\n' \
    '< CMD_START_FIRM' '> REP_START_FIRM 00' 'Firmware updated successfully.\n' || fail "log out of order"
  [ "$(tail -c 2 "$log" | od -An -c | tr -d ' ')" = '\n\n' ] || fail "no shutdown line at the end of the log"
  [ "$(grep -c 'CMD_WRITE_FIRM' "$log")" = 5 ] || fail "expected 5 blocks in the log"
}

case_check() {
  use_prefix 64
  local d=$work
  install "$d"
  start "$d" absent.bin L=usb
  # Check never opens the image: a missing file is no error.
  drv wait-window 20 click 120 wait-disabled 120 10 wait-enabled 120 30 no-box 1 state || fail "check did not end cleanly: $out"
  expect_eq "hardware" "Tavirelo Sonder+ S/N SN000042" "$(line 'field 112')"
  expect_eq "bootloader" "Boot ver. 1.0" "$(line 'field 114')"
  expect_eq "old firmware" "Sonder ver. 1.2" "$(line 'field 116')"
  expect_eq "new firmware" "" "$(line 'field 118')"
  close_app "$d"
  grep -q ", 0 blocks" "$d/transcript.txt" || fail "blocks written by a check"
  grep -q "Firmware file:" "$log" && fail "the image was opened by a check"
  grep -q "< CMD_START_FIRM" "$log" || fail "firmware not started again"
}

# Start-up options: each row starts the program, answers the boxes it shows,
# compares the window, and closes it.
options_row() { # label "boxes" "path" "link" "list-enabled" "id" "id-enabled" args...
  local label=$1 boxes=$2 path=$3 link=$4 listOn=$5 id=$6 idOn=$7
  shift 7
  local d=$work/$label shown=""
  install "$d"
  start "$d" "$@"
  local i
  # The boxes of the options come before the window, one after the other.
  for ((i = 0; i < 10; i++)); do
    drv wait-window-or-box 30 || break
    [ -n "$(line window)" ] && break
    shown+="$(line box);"
    drv answer-box OK
  done
  drv wait-window 30 no-box 0.3 state || fail "$label: $out"
  expect_eq "$label: boxes" "$boxes" "$shown"
  expect_eq "$label: path" "$path" "$(line 'field 103')"
  expect_eq "$label: link" "$link" "$(line 'field 126')"
  expect_eq "$label: list enabled" "$listOn" "$(line 'enabled 126')"
  expect_eq "$label: device id" "$id" "$(line 'field 128')"
  expect_eq "$label: device id enabled" "$idOn" "$(line 'enabled 128')"
  close_app "$d"
  [ -f "$d/transcript.txt" ] && fail "$label: the transceiver was touched before any command"
}

case_options() {
  use_prefix 64
  local dflt="Tavirelo Sonder*"
  options_row full "" fw.bin USB 0 FT1234 1 fw.bin L=usb A=FT1234
  options_row upper "" "" USB 0 "$dflt" 1 L=USB
  options_row serial "Error|Unknown link type.\\n;" "" Bluetooth 1 "$dflt" 1 L=serial
  options_row late-path "Error|Unknown argument: fw.bin.\\n;" "" USB 0 "$dflt" 1 L=usb fw.bin
  options_row ir-last "" "" IrDA 0 "" 0 L=ir A=x
  options_row ir-first "" "" IrDA 0 "" 0 A=x L=ir
  options_row quoted "" 'C:\\My Files\\fw.bin' Bluetooth 1 "$dflt" 1 'C:\My Files\fw.bin'
  options_row six "Error|Unknown argument: b.\\n;Error|Unknown argument: c.\\n;Error|Unknown argument: d.\\n;" \
    a Bluetooth 1 "$dflt" 1 a b c d e f
  options_row reserved "" "" Bluetooth 1 y 1 D=1 A=y
  mkdir -p "$work/settings" "$work/settings-ignored"
  printf 'fw.bin L=bt A=Dev 1\n' >"$work/settings/upgrade.cfg"
  options_row settings "Error|Unknown argument: 1.\\n;" fw.bin Bluetooth 0 Dev 1
  printf 'fw.bin L=bt\n' >"$work/settings-ignored/upgrade.cfg"
  options_row settings-ignored "" "" Bluetooth 1 z 1 A=z
}

case_empty_path() {
  use_prefix 64
  local d=$work
  install "$d"
  start "$d" L=usb
  drv wait-window 20 click 121 wait-box 30 || fail "no box: $out"
  expect_eq "box" "Warning|Firmware file should be specified." "$(line box)"
  drv answer-box OK wait-focus 121 30 state focus || fail "focus back on Upload: $out"
  expect_eq "upload enabled" 1 "$(line 'enabled 121')"
  expect_eq "focus back on Upload" 121 "$(line focus)"
  close_app "$d"
  # The start-up lines and the shutdown line, nothing of a run.
  python3 - "$log" <<'EOF' || fail "log holds more than start and shutdown"
import re, sys
t = open(sys.argv[1]).read()
sys.exit(0 if re.fullmatch(r"\d+-\d+-\d+ \d+:\d\d:\d\d\n\nPLINSOR ver\. 5\.7\n\n", t) else 1)
EOF
}

# A run that fails: the error box, the fields emptied, the controls back.
failed_run() { # label button "expected box" settings...
  local label=$1 button=$2 box=$3
  shift 3
  local d=$work/$label
  install "$d" "$@"
  python3 "$here/mkimage.py" "$d/fw.bin" 3
  [ "$label" = image ] && printf 'x' | dd of="$d/fw.bin" bs=1 seek=600 conv=notrunc 2>/dev/null
  start "$d" fw.bin L=usb
  drv wait-window 20 click "$button" wait-box 30 state || fail "$label: no box: $out"
  expect_eq "$label: box" "$box" "$(line box)"
  for id in 112 131 114 116 118; do expect_eq "$label: field $id" "" "$(line "field $id")"; done
  expect_eq "$label: progress" 0 "$(line progress)"
  drv answer-box OK wait-enabled 121 30 no-box 2.5 state || fail "$label: a further box: $out"
  for id in 104 120 121 123 128; do expect_eq "$label: enabled $id" 1 "$(line "enabled $id")"; done
  close_app "$d"
}

case_failures() {
  use_prefix 64
  failed_run silent 120 "Error|Device is not responding. Please check, if it's on.\\n" \
    "silent_from = CMD_GET_DEV_INFO"
  failed_run model 121 "Error|Unsupported device model.\\n" "model = Tavirelo Maxi"
  failed_run image 121 "Error|Firmware file error (3).\\n"
  [ -f "$work/image/transcript.txt" ] && fail "image: the link was opened for a bad image"
  # The link layer reports "%s\n" with a text that ends in a line feed itself.
  failed_run none 121 "Error|Cannot connect.\\n\\n" "no_devices = 1"
  grep -q "FT_OpenEx" "$work/none/transcript.txt" && fail "none: opened without a transceiver"
  # The model was refused after the device answered: what it said is in the log.
  grep -q "Hardware:" "$log" || fail "refused model not in the log"
}

case_check_twice() {
  use_prefix 64
  local d=$work
  install "$d"
  start "$d" L=usb
  # The third click comes while the run is on (its boot wait alone is 2 s).
  drv wait-window 20 click 120 click 120 wait-disabled 120 10 click 120 wait-enabled 120 30 no-box 1 || fail "$out"
  close_app "$d"
  expect_eq "transceiver opened" 1 "$(grep -c 'FT_OpenEx' "$d/transcript.txt")"
  expect_eq "runs in the log" 1 "$(grep -c '^Link type: usb' "$log")"
}

# A close request that arrives with a Check click is handled while the
# command pumps the queue: the program ends and the device is never opened.
case_close_while_starting() {
  use_prefix 64
  local d=$work
  install "$d"
  start "$d" L=usb
  drv wait-window 20 click 120 close wait-gone 15 || fail "window stayed: $out"
  finish "$d"
  expect_eq "exit code" 0 "$rc"
  [ -f "$d/transcript.txt" ] && grep -q FT_OpenEx "$d/transcript.txt" && fail "the device was opened"
  grep -q "Link type:" "$log" && fail "the link was started"
  # The command did start: its run separator stands before the shutdown line.
  [ "$(tail -c 6 "$log" | od -An -c | tr -d ' ')" = '5.7\n\n\n' ] || fail "the command never started"
}

case_close_during_run() {
  use_prefix 64
  local d=$work/cancel
  install "$d" "block_write_ms = 60"
  python3 "$here/mkimage.py" "$d/fw.bin" 40
  start "$d" fw.bin L=usb
  # Asked once the bar shows the upload part of the way (the bar moves with
  # the blocks, not only at the end), and answered at once: the reply timer
  # keeps running while a box is open.
  drv wait-window 20 click 121 wait-progress 25 30 close wait-box 30 answer-box CANCEL || fail "no confirmation: $out"
  expect_eq "box" "Confirm|Communication in progress. Do you really want to exit?" "$(line box)"
  drv wait-box 60
  expect_eq "run went on" "Info|Firmware updated succesfully." "$(line box)"
  drv answer-box OK
  close_app "$d"
  head -c 20480 "$d/fw.bin" | cmp -s - "$d/received.bin" || fail "image received differs after Cancel"

  d=$work/ok
  rm -f "$log"
  install "$d" "block_write_ms = 60"
  python3 "$here/mkimage.py" "$d/fw.bin" 40
  start "$d" fw.bin L=usb
  drv wait-window 20 click 121 wait-progress 25 30 close wait-box 30 answer-box OK wait-gone 30 || fail "no exit: $out"
  finish "$d"
  expect_eq "exit code" 0 "$rc"
  grep -q "FT_Close (DTR down, RTS down) -> 0" "$d/transcript.txt" || fail "link not closed at exit"
  grep -q "Firmware updated successfully" "$log" && fail "a cut run counted as success"
  [ "$(tail -c 1 "$log" | od -An -c | tr -d ' ')" = '\n' ] || fail "no shutdown line"
}

# ---- uploads that break off ---------------------------------------------------

# Blocks the device has been sent so far, from the transcript.
blocks_sent() { # transcript
  local n
  n=$(grep -c ' > 81 04 12 ' "$1" 2>/dev/null)
  echo "${n:-0}"
}

# The transcript with its lines ended as the log's (it is written in text
# mode: CR LF on Windows), in dir/transcript.lf.
transcript_lf() { # dir
  tr -d '\r' <"$1/transcript.txt" >"$1/transcript.lf"
}

# What every broken upload leaves: the error boxes in order (answered), the
# results emptied at the first, no success box after them, the controls back,
# the link closed with the device never told to start a firmware, and in the
# log the error after the blocks and no success.
broken_upload() { # label dir "box;box;..." error-line
  local label=$1 d=$2 boxes=$3 error=$4 shown="" box i
  # Box after box until the run ends: Upload enabled again with no box.
  drv wait-box 60 state || fail "$label: no box: $out"
  for id in 112 131 114 116 118; do expect_eq "$label: field $id at the box" "" "$(line "field $id")"; done
  expect_eq "$label: progress at the box" 0 "$(line progress)"
  for ((i = 0; i < 10; i++)); do
    box=$(line box)
    [ -n "$box" ] || break
    shown+="$box;"
    drv answer-box OK wait-box-or-enabled 121 30 || { fail "$label: the run did not end: $out"; break; }
  done
  expect_eq "$label: boxes" "$boxes" "$shown"
  drv wait-enabled 121 30 no-box 1 state || fail "$label: the run did not end: $out"
  for id in 104 120 121 123 128; do expect_eq "$label: enabled $id after" 1 "$(line "enabled $id")"; done
  expect_eq "$label: field 118 after" "" "$(line 'field 118')"
  close_app "$d"
  transcript_lf "$d"
  grep -q 'FT_Close (DTR down, RTS down) -> 0' "$d/transcript.lf" || fail "$label: link not closed"
  grep -q ' > 01 14$' "$d/transcript.lf" && fail "$label: the device was told to start its firmware"
  in_order "$log" 'New firmware:\n' '< CMD_WRITE_FIRM' "$error" || fail "$label: log"
  grep -q 'CMD_START_FIRM' "$log" && fail "$label: CMD_START_FIRM in the log"
  grep -q 'Firmware updated successfully' "$log" && fail "$label: success in the log"
}

# The image file cut short on disk while its blocks are written: the loader
# reads it block by block and must take the short read for the error it is,
# never for the end of the image. The transcript is watched for the second
# block; the file then loses everything from block 8 on (at a block's start,
# or 100 bytes into it), some 1.5 s (six blocks of 250 ms) before the loader
# reads that far: the time is what lets a busy machine's watcher come first.
# The device is already in its bootloader, which spares the 2 s boot wait.
case_image_cut() {
  use_prefix 64
  local row label cut
  for row in "boundary 4096" "inside 4196"; do
    read -r label cut <<<"$row"
    local d=$work/$label
    rm -f "$log"
    install "$d" "block_write_ms = 250" "state = 17"
    python3 "$here/mkimage.py" "$d/fw.bin" 16
    cp "$d/fw.bin" "$d/original.bin"
    start "$d" fw.bin L=usb
    (
      for ((i = 0; i < 1500; i++)); do
        [ "$(blocks_sent "$d/transcript.txt")" -ge 2 ] && exec truncate -s "$cut" "$d/fw.bin"
        sleep 0.02
      done
      exit 1
    ) &
    local watcher=$!
    drv wait-window 20 click 121 || fail "$label: $out"
    wait "$watcher" || fail "$label: the upload never reached its second block"
    broken_upload "$label" "$d" "Error|Firmware file error (1).\\n;" '!Firmware file error (1).\n'
    grep -q '; 12 commands, 8 blocks$' "$d/transcript.lf" || fail "$label: not the 8 whole blocks written"
    head -c 4096 "$d/original.bin" | cmp -s - "$d/received.bin" || fail "$label: the device holds other bytes"
  done
}

# The transceiver pulled out during the blocks, as the driver reports it.
#   write: FT_Write answers 4 from the ninth frame (the fourth block) on: a
#          lost link, reported as such and as the failed send.
#   poll:  FT_GetQueueStatus answers 4 from its 200th call on. The loader
#          reads that status as silence, so the reply timer ends the run. A
#          device already in its bootloader, no line timing and no block
#          time: every reply waits when the loader looks, so the calls come
#          in the same number every time (one per reply byte and one per
#          pass), and the 200th falls among the blocks.
case_link_pulled() {
  use_prefix 64
  local d=$work/write
  rm -f "$log"
  install "$d" "fail = FT_Write 4 after 8" "block_write_ms = 20"
  python3 "$here/mkimage.py" "$d/fw.bin" 8
  start "$d" fw.bin L=usb
  drv wait-window 20 click 121 || fail "write: $out"
  broken_upload write "$d" "Error|Communication broken.\\n;Error|Sending error.\\n;" \
    '!FT_Write: 4\n'
  in_order "$log" '!FT_Write: 4\n' '^ INT_DISC' '!Communication broken.\n' '!Sending error.\n' ||
    fail "write: the lost link in the log"
  expect_eq "write: blocks sent" 3 "$(blocks_sent "$d/transcript.txt")"
  grep -q 'FT_Write(515) -> 4' "$d/transcript.txt" || fail "write: the fourth block was not refused"

  d=$work/poll
  rm -f "$log"
  install "$d" "fail = FT_GetQueueStatus 4 after 200" "state = 17" "timing = off"
  python3 "$here/mkimage.py" "$d/fw.bin" 40
  start "$d" fw.bin L=usb
  drv wait-window 20 click 121 || fail "poll: $out"
  broken_upload poll "$d" "Error|Device is not responding. Please check, if it's on.\\n;" \
    "!Device is not responding. Please check, if it's on.\\n"
  local sent
  sent=$(blocks_sent "$d/transcript.txt")
  [ "$sent" -ge 1 ] && [ "$sent" -lt 40 ] || fail "poll: not pulled during the blocks ($sent sent)"
  # The loader still tried to restart the device: an empty frame, then CMD_RESTART.
  in_order "$d/transcript.lf" 'FT_GetQueueStatus -> 4' ' > 00\n' ' > 01 0d\n' || fail "poll: no restart sent"
}

case_help_missing() {
  use_prefix 64
  local d=$work
  install "$d"
  rm "$d/plinsor.htm"
  start "$d"
  drv wait-window 20 click 122 wait-box 30 || fail "no box: $out"
  expect_eq "box" "Error|Help file not found." "$(line box)"
  drv answer-box OK
  close_app "$d"
}

# Help: the help page beside the program, opened with the application of its
# type (here the driver, recording what it was given), shown normally.
case_help() {
  use_prefix 64
  local d=$work
  install "$d"
  local k='HKCR' # Wine's shell reads the machine's classes only
  local rec
  rec=$(winepath -w "$drv_exe" 2>/dev/null 8>&-)
  "$wine" reg add "$k\.htm" /ve /d PlinsorHelpTest /f >/dev/null 2>&1 8>&-
  "$wine" reg add "$k\PlinsorHelpTest\shell\open\command" /ve /d "\"$rec\" record $(winepath -w "$d/help.txt" 2>/dev/null 8>&-) \"%1\"" /f >/dev/null 2>&1 8>&-
  start "$d"
  drv wait-window 20 click 122 || fail "help: $out"
  wait_for 30 test -s "$d/help.txt" || fail "help: never opened"
  drv no-box 1 || fail "help: $out"
  local want
  want="show 1 $(winepath -w "$d/plinsor.htm" 2>/dev/null 8>&-)"
  expect_eq "help opened" "$want" "$(tr -d '\r' <"$d/help.txt" 2>/dev/null)"
  close_app "$d"
  "$wine" reg delete "$k\.htm" /f >/dev/null 2>&1 8>&-
  "$wine" reg delete "$k\PlinsorHelpTest" /f >/dev/null 2>&1 8>&-
}

# Browse: a field text that is no file name still opens the dialog, and a
# file below the current folder comes back relative to it.
case_browse() {
  use_prefix 64
  local d=$work
  install "$d"
  mkdir -p "$d/fw"
  python3 "$here/mkimage.py" "$d/fw/a.bin" 1
  start "$d" 'a<b'
  drv wait-window 20 click 104 wait-box 30 || fail "no dialog: $out"
  expect_eq "dialog" "Firmware file|" "$(line box | sed 's/|.*/|/')"
  drv answer-box CANCEL get-field 103
  expect_eq "cancelled" "a<b" "$(line 'field 103')"
  local full
  full=$(winepath -w "$d/fw/a.bin" 2>/dev/null 8>&-)
  drv set-field 103 "$full" click 104 wait-box 30 answer-box OK wait-enabled 104 30 wait-field 103 30 'fw\a.bin' ||
    fail "dialog not accepted: $out"
  expect_eq "relative path" 'fw\\a.bin' "$(line 'field 103')"
  close_app "$d"
}

# A program path too long for the argument storage counts as no path: no
# log is moved or deleted beside the program or in the current folder.
case_long_path() {
  use_prefix 64
  local d=$work full n
  # Folders added until the program's Windows path has 257 characters.
  while :; do
    full=$(winepath -w "$d/plinsor.exe" 2>/dev/null 8>&-)
    n=$((257 - ${#full} - 1))
    [ $n -le 0 ] && break
    # Never leave exactly one character to go: a folder costs two at least
    # (its separator and one letter), so such a step is cut by two.
    if [ $n -gt 100 ]; then n=$(( n == 101 ? 99 : 100 )); fi
    d=$d/$(printf '%*s' "$n" '' | tr ' ' 'd')
  done
  expect_eq "path length" 257 "${#full}"
  install "$d"
  echo KEEP-PARENT >"$(dirname "$d")/upgrade.log"
  echo KEEP-HERE >"$d/upgrade.log"
  echo KEEP-CWD >"$work/upgrade.log"
  rm -f "$work/rc"
  (cd "$work" && "$wine" "$d/plinsor.exe" L=usb >"$work/stdout" 2>&1 8>&-; echo $? >"$work/rc") 8>&- &
  loader_pid=$!
  drv wait-window 20 || fail "no window: $out"
  drv close wait-gone 30
  finish "$work"
  expect_eq "exit code" 0 "$rc"
  expect_eq "log in the parent folder" KEEP-PARENT "$(cat "$(dirname "$d")/upgrade.log")"
  expect_eq "log beside the program" KEEP-HERE "$(cat "$d/upgrade.log")"
  expect_eq "log in the current folder" KEEP-CWD "$(cat "$work/upgrade.log")"
  grep -q "PLINSOR ver. 5.7" "$log" || fail "no log in the shared folder"
}

# The Windows version classes through Wine's version setting.
version_row() { # label prefix version "expected box" args...
  local label=$1 pfx=$2 ver=$3 box=$4
  shift 4
  use_prefix "$pfx"
  local d=$work/$label
  install "$d"
  "$wine" reg add 'HKCU\Software\Wine\AppDefaults\plinsor.exe' /v Version /d "$ver" /f >/dev/null 2>&1 8>&-
  start "$d" "$@"
  if [ -n "$box" ]; then
    drv wait-box 30 || fail "$label: no box: $out"
    expect_eq "$label: box" "$box" "$(line box)"
    drv answer-box OK
  fi
}

version_done() {
  "$wine" reg delete 'HKCU\Software\Wine\AppDefaults\plinsor.exe' /f >/dev/null 2>&1 8>&-
}

case_versions() {
  local ble="Error|Bluetooth Low Energy (BLE) is not supported below Windows 8.1."
  if [ "$arch" = i686 ]; then
    mkdir -p "$work/xp"
    python3 "$here/mkimage.py" "$work/xp/fw.bin" 3
    version_row xp 32 winxp "" fw.bin L=usb
    # Accepted, and an upload works there too.
    drv wait-window 20 click 121 wait-box 30 || fail "xp: $out"
    expect_eq "xp: upload" "Info|Firmware updated succesfully." "$(line box)"
    drv answer-box OK
    close_app "$work/xp"
    version_done

    version_row w2k 32 win2k "Error|Unsupported operating system. Supported systems are Microsoft Windows XP/Vista/7/8/10/11.\\n"
    finish "$work/w2k"
    expect_eq "w2k: exit code" 1 "$rc"
    [ "$(tail -c 2 "$log" | od -An -c | tr -d ' ')" = '.\n' ] || fail "w2k: log must end with the message"
    version_done
  fi
  version_row w7-ble 64 win7 "$ble\\n" L=ble
  drv wait-window 20 state click 120 wait-box 30 || fail "w7: $out"
  expect_eq "w7: BLE still selected" "Bluetooth LE" "$(line 'field 126')"
  expect_eq "w7: list fixed" 0 "$(line 'enabled 126')"
  expect_eq "w7: check refused" "$ble" "$(line box)"
  drv answer-box OK
  close_app "$work/w7-ble"
  [ "$(grep -c 'Bluetooth Low Energy' "$log")" = 1 ] || fail "w7: only the start-up message is logged"
  version_done

  version_row w10-ble 64 win10 "" L=ble
  drv wait-window 20 no-box 1 state || fail "w10: $out"
  expect_eq "w10: BLE selected" "Bluetooth LE" "$(line 'field 126')"
  close_app "$work/w10-ble"
  version_done
}

source "$here/cases_links.sh"
source "$here/cases_ble.sh"

# ---- run ---------------------------------------------------------------------
type "case_$name" >/dev/null 2>&1 || { echo "unknown case $name"; exit 2; }
start_ms=$(($(date +%s%N) / 1000000))
"case_$name"
end_ms=$(($(date +%s%N) / 1000000))
echo "$name ($arch): $(( (end_ms - start_ms) / 1000 )).$(( (end_ms - start_ms) % 1000 / 100 )) s, $failures failure(s)"
[ "$failures" -eq 0 ]
