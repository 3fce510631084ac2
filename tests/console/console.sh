#!/usr/bin/env bash
# console.sh BUILD_DIR CASE
# Runs plinsorc.exe of a Windows build tree under Wine, with the simulated
# FTD2XX.dll beside it, as a script would: command lines in, lines and exit
# codes out. No window and no display: DISPLAY is unset on purpose. Each case
# works in BUILD_DIR/console/CASE (kept for inspection). A case runs in a
# lane of the end-to-end tests (tools/lib/lanes.sh), holding the lane to its
# end, in the lane's console prefix: a console program on a terminal (the
# Ctrl+C case) would otherwise set up the prefix's desktop without a display,
# and the windows of the next end-to-end case in it would never show. The
# cases over Bluetooth, Bluetooth LE and IrDA take the lane's console-links
# prefix, with the links' stand-ins set up for plinsorc.exe (links_prefix).
set -uo pipefail

bin=$(cd "$1" && pwd)
name=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
wine=${PLINSOR_WINE:-wine}
mkimage=$src/tests/e2e/mkimage.py
. "$src/tools/lib/session.sh"
. "$src/tools/lib/lanes.sh"
. "$src/tools/lib/cases.sh"
. "$src/tools/lib/ble_standins.sh"

unset DISPLAY
session_wine_env
export WINEPREFIX=${PLINSOR_CONSOLE_PREFIX:-$lane_dir/console}
# The wireless links' cases: the stand-ins in a prefix of their own (below).
case $name in
  bt | ir | ble | list_links) export WINEPREFIX=${PLINSOR_CONSOLE_LINKS_PREFIX:-$lane_dir/console-links} ;;
esac
unset WINEARCH
shared_log=$WINEPREFIX/drive_c/ProgramData/Tavirelo/upgrade.log

exe=$bin/app/plinsorc.exe
dll=$bin/sim/FTD2XX.dll
ctrlc=$bin/tools/ctrlc.exe
links_dll=$bin/sim/ws2_32.dll
json_lines=$src/tests/console/json_lines.py
json_check=$src/tests/console/json_check.py
for f in "$exe" "$dll" "$ctrlc" "$links_dll"; do
  [ -f "$f" ] || { echo "missing $f"; exit 1; }
done
case $(od -An -tx1 -j$(($(od -An -tu4 -j60 -N4 "$exe") + 4)) -N2 "$exe" | tr -d ' ') in
  4c01) arch=i686 ;;
  6486) arch=x86_64 ;;
  *) echo "unknown machine of $exe"; exit 1 ;;
esac

work=$bin/console/$name
rm -rf "$work"
mkdir -p "$work"
loader_pid=

# One case at a time in the lane, theirs or ours; held until this script
# ends, and the last case's loaders gone first. No Wine process may keep
# the lock's descriptor.
lane_take || exit 1
session_prefix "$WINEPREFIX"
wineserver -p 30 2>/dev/null 8>&-
# Wine's services, started by the first program, keep its output: never a
# file or pipe that a case reads.
"$wine" cmd /c exit >/dev/null 2>&1 8>&-
session_trap

# Copies the loader and the simulated transceiver (with its settings: the
# lines given, a transcript and the received image) into dir.
install() { # dir [settings lines...]
  local d=$1
  shift
  mkdir -p "$d"
  cp "$exe" "$dll" "$d/"
  {
    echo "transcript = transcript.txt"
    echo "image = received.bin"
    for l in "$@"; do echo "$l"; done
  } >"$d/ftd2xx-sim.cfg"
}

# Runs the loader in dir; its exit code in $rc, its output in $out and $err
# (line ends made plain; $crlf counts the lines that ended in CR LF).
run() { # dir args...
  local d=$1
  shift
  (cd "$d" && "$wine" plinsorc.exe "$@" >"$d/out" 2>"$d/err" 8>&-)
  rc=$?
  out=$(tr -d '\r' <"$d/out")
  err=$(tr -d '\r' <"$d/err")
  crlf=$(grep -c $'\r$' "$d/out")
}

# Starts the loader in dir in the background; $d/rc appears when it ends,
# and its Wine process id is in $d/pid.
start() { # dir args...
  local d=$1
  shift
  rm -f "$d/rc" "$d/pid"
  lane_started "$d"
  (cd "$d" && { "$wine" plinsorc.exe "$@" >"$d/out" 2>"$d/err" 8>&- & echo $! >"$d/pid"; wait $!; echo $? >"$d/rc"; }) 8>&- &
}

blocks_written() { # transcript: the block count of its last FT_Close
  sed -n 's/.*FT_Close (DTR down, RTS down) -> 0; [0-9]* commands, \([0-9]*\) blocks.*/\1/p' "$1" | tail -n 1
}

# ---- the cases ---------------------------------------------------------------

# An upload into the shared log, and a check into a log of its own: the
# lines, the exit code, what the device received, and what the log holds.
case_run() {
  local d=$work/upload
  install "$d"
  python3 "$mkimage" "$d/fw.bin" 5
  rm -f "$shared_log"
  run "$d" upload fw.bin L=usb
  expect_eq "upload: exit code" 0 "$rc"
  expect_eq "upload: output" "Transceiver id: FTSIM001
Hardware: Tavirelo Sonder+ S/N SN000042
Bootloader: Boot ver. 1.0
Old firmware: Sonder ver. 1.2
New firmware: Tavirelo Sonder+ firmware ver. 1.3
Writing block 5 of 5 (100%)
Firmware updated succesfully." "$out"
  expect_eq "upload: lines ending in CR LF" 7 "$crlf"
  expect_eq "upload: errors" "" "$err"
  head -c 2560 "$d/fw.bin" | cmp -s - "$d/received.bin" || fail "upload: image received differs"
  expect_eq "upload: blocks" 5 "$(blocks_written "$d/transcript.txt")"
  # The shared log reads as it does after plinsor.exe's upload.
  in_order "$shared_log" '\n\nPLINSOR ver. 5.7\n\nFirmware file: fw.bin\n' 'Link type: usb\n' \
    'Device identifier: Tavirelo Sonder*\n' 'Transceiver id:\n\tFTSIM001\n' '< CMD_GET_DEV_INFO' \
    'Hardware:\n\tTavirelo Sonder+ S/N SN000042\n' 'Bootloader:\n\tBoot ver. 1.0\n' \
    'Old firmware:\n\tSonder ver. 1.2\n' 'New firmware:\n\tTavirelo Sonder+ firmware ver. 1.3\n' \
    '> REP_START_FIRM 00' 'Firmware updated successfully.\n' || fail "upload: shared log out of order"
  [ "$(tail -c 2 "$shared_log" | od -An -c | tr -d ' ')" = '\n\n' ] || fail "upload: no shutdown line in the log"

  d=$work/check
  install "$d" "serial = SN000777"
  rm -f "$shared_log"
  run "$d" check L=usb A=FTSIM001 --log check.log
  expect_eq "check: exit code" 0 "$rc"
  expect_eq "check: output" "Transceiver id: FTSIM001
Hardware: Tavirelo Sonder+ S/N SN000777
Bootloader: Boot ver. 1.0
Old firmware: Sonder ver. 1.2" "$out"
  expect_eq "check: errors" "" "$err"
  expect_eq "check: blocks" 0 "$(blocks_written "$d/transcript.txt")"
  [ -f "$d/received.bin" ] && [ -s "$d/received.bin" ] && fail "check: the device received an image"
  in_order "$d/check.log" 'PLINSOR ver. 5.7\n\nLink type: usb\n' 'Device identifier: FTSIM001\n' \
    '< CMD_START_FIRM' '> REP_START_FIRM 00' || fail "check: its log"
  holds "$d/check.log" "Firmware file:" && fail "check: the image was opened"
  [ -f "$shared_log" ] && fail "check: --log wrote to the shared log too"
}

# Every way a run can fail, with its exit code and what it says. link: "-"
# the transceiver was never asked, "x" asked but nothing opened, "o" opened
# and closed again.
failed_row() { # label rc "output glob" "errors glob" link args...
  local label=$1 want=$2 outGlob=$3 errGlob=$4 link=$5
  shift 5
  local d=$work/$label
  run "$d" --log log.txt "$@"
  expect_eq "$label: exit code" "$want" "$rc"
  expect_like "$label: output" "$outGlob" "$out"
  expect_like "$label: errors" "$errGlob" "$err"
  local t=$d/transcript.txt
  case $link in
    -) [ -f "$t" ] && fail "$label: the transceiver was used" ;;
    x) { [ -f "$t" ] && ! holds "$t" FT_OpenEx; } || fail "$label: expected a search without an open" ;;
    o) holds "$t" "FT_Close (DTR down, RTS down) -> 0" || fail "$label: the link was not closed" ;;
  esac
}

case_failures() {
  local usage=$'\nUsage: plinsorc check *\n*plinsorc upload IMAGE *\n*plinsorc --help'
  local l
  for l in none command option log link path image-none missing crc lonely silent model status lost help; do
    install "$work/$l"
  done
  install "$work/lonely" "no_devices = 1"
  install "$work/silent" "silent_from = CMD_GET_DEV_INFO"
  install "$work/model" "model = Tavirelo Maxi"
  install "$work/status" "status = CMD_WRITE_FIRM 7"
  install "$work/boot-status" "status = CMD_GET_BOOT_INFO 3"
  install "$work/lost" "fail = FT_Write 4 after 8"
  for l in crc lonely status lost; do python3 "$mkimage" "$work/$l/fw.bin" 5; done
  printf 'x' | dd of="$work/crc/fw.bin" bs=1 seek=600 conv=notrunc 2>/dev/null

  failed_row help 0 "PLINSOR 5.7*Exit codes:*7  interrupted*" "" - --help
  failed_row none 2 "" "No command given.$usage" -
  failed_row command 2 "" "Unknown command: flash.$usage" - flash L=usb
  failed_row option 2 "" "Unknown option: --port.$usage" - check --port 3
  failed_row log 2 "" "--log needs a file name.$usage" - check L=usb --log
  failed_row image-none 2 "" "Upload needs an IMAGE.$usage" - upload L=usb
  # Refused by the options' own rules, in the program's own words.
  failed_row link 2 "" "Unknown link type." - check L=serial
  failed_row path 2 "" "Unknown argument: fw.bin." - check fw.bin L=usb
  failed_row missing 4 "" "Can't open firmware file *absent.bin." - upload absent.bin L=usb
  failed_row crc 4 "" "Firmware file error (3)." - upload fw.bin L=usb
  failed_row lonely 5 "" "Cannot connect." x upload fw.bin L=usb
  failed_row silent 6 "Transceiver id: FTSIM001" "Device is not responding. Please check, if it's on." o check L=usb
  failed_row model 6 "*Hardware: Tavirelo Maxi S/N SN000042" "Unsupported device model." o check L=usb
  # A device's refusal (a status in a reply): the window shows it as
  # information; here it is an error like any other, on stderr, and stdout
  # holds the results alone.
  failed_row status 6 "Transceiver id: FTSIM001
Hardware: Tavirelo Sonder+ S/N SN000042
Bootloader: Boot ver. 1.0
Old firmware: Sonder ver. 1.2" "Tavirelo Sonder+: Firmware CRC error" o upload fw.bin L=usb
  failed_row boot-status 6 $'Transceiver id: FTSIM001\nHardware: Tavirelo Sonder+ S/N SN000042' \
    "Tavirelo Sonder+: The command cannot be executed in a current device state" o check L=usb
  failed_row lost 6 "*Writing block 3 of 5 (60%)" $'Communication broken.\nSending error.' o upload fw.bin L=usb
  grep -q "Unknown link type." "$work/link/log.txt" || fail "link: the refusal is not in the log"

  # The Windows version rules of plinsor.exe: Bluetooth LE from 8.1 on.
  local key='HKCU\Software\Wine\AppDefaults\plinsorc.exe'
  install "$work/ble"
  "$wine" reg add "$key" /v Version /d win7 /f >/dev/null 2>&1 8>&-
  failed_row ble 2 "" "Bluetooth Low Energy (BLE) is not supported below Windows 8.1." - check L=ble
  "$wine" reg delete "$key" /f >/dev/null 2>&1 8>&-
}

# What list shows over USB, in the driver's order, and that it asks the
# driver for its list and nothing else: several transceivers (one held by
# another program), none, the driver library missing, every link at once,
# and a device whose description holds a quote, a backslash, a control byte
# and a byte that is no UTF-8 (the text line shows the control byte as a
# blank; JSON gives them all back). Rows: failed_row's.
case_list() {
  local odd='Q"\\\x01\xe9*'
  install "$work/several" "device = FTLIST01 0 Tavirelo Sonder*" "device = FTLIST02 1 Tavirelo Sonder*" \
    "device = FTLIST03 0 Other Bridge"
  install "$work/none" "no_devices = 1"
  install "$work/nolib"
  rm "$work/nolib/FTD2XX.dll"
  install "$work/every" "device = FTLIST01 0 Tavirelo Sonder*"
  install "$work/odd" "device = FTODD001 0 $odd"
  install "$work/odd-json" "device = FTODD001 0 $odd" "device = FTODD002 1 Tavirelo Sonder*"
  install "$work/list-all"
  install "$work/list-id"
  local usage=$'\nUsage: plinsorc check *\n*plinsorc --help'
  local several='usb FTLIST01 "Tavirelo Sonder?"
usb FTLIST02 "Tavirelo Sonder?" (in use)
usb FTLIST03 "Other Bridge"'
  failed_row several 0 "$several" "" x list L=usb
  failed_row none 0 "" "" x list l=USB
  failed_row nolib 5 "" "Cannot load library FTD2XX.dll." - list L=usb
  # The other links are Wine's own here: whatever they offer comes after USB.
  failed_row every 0 'usb FTLIST01 "Tavirelo Sonder?"*' "*" x list
  failed_row odd 0 'usb FTODD001 "Q"? '$'\xe9''?"' "" x list L=usb
  failed_row odd-json 0 "*" "" x list L=usb --json
  expect_eq "odd-json: objects" "device 'FTODD001' link='usb' name='Q\"\\\\\\x01é*' in_use=False
device 'FTODD002' link='usb' name='Tavirelo Sonder*' in_use=True
outcome None exit=0" "$(python3 "$json_lines" "$work/odd-json/out")"
  local l
  for l in several every odd odd-json; do
    holds "$work/$l/transcript.txt" FT_GetDeviceInfoDetail || fail "$l: the list was not read"
  done
  for l in several none every odd odd-json; do
    grep -vE '^ *[0-9.]+ (settings |FT_CreateDeviceInfoList|FT_GetDeviceInfoDetail)' "$work/$l/transcript.txt" |
      grep -q . && fail "$l: more than the list was asked of the driver"
  done
  failed_row list-all 2 "" "--all goes with check and upload, not with list.$usage" - list L=usb --all
  failed_row list-id 2 "" "List takes no argument but L=: A=FTLIST01.$usage" - list A=FTLIST01
}

# --json over USB: every line one object naming its device, read by
# python's json; the device's texts hold a quote, a backslash, a control
# byte and a byte that is no UTF-8, and come back as the README says (the
# control byte a blank, as every result shows it; the byte as the
# character of its Latin-1 value). Errors stay lines on standard error and
# end up in the outcome.
case_json() {
  local d=$work/check
  install "$d" 'serial = S"\\\x01\xe9N' 'firm_name = F"\\\x01\xe9'
  run "$d" check L=usb --json --log log.txt
  expect_eq "check: exit code" 0 "$rc"
  expect_eq "check: errors" "" "$err"
  expect_eq "check: objects" "result 'FTSIM001' label='Transceiver id' value='FTSIM001'
result 'FTSIM001' label='Hardware' value='Tavirelo Sonder+ S/N S\"\\\\ éN'
result 'FTSIM001' label='Bootloader' value='Boot ver. 1.0'
result 'FTSIM001' label='Old firmware' value='F\"\\\\ é ver. 1.2'
outcome 'FTSIM001' exit=0" "$(python3 "$json_lines" "$d/out")"

  d=$work/upload
  install "$d"
  python3 "$mkimage" "$d/fw.bin" 3
  run "$d" upload fw.bin L=usb A=FTSIM001 --json --log log.txt
  expect_eq "upload: exit code" 0 "$rc"
  expect_eq "upload: errors" "" "$err"
  expect_eq "upload: objects" "result 'FTSIM001' label='Transceiver id' value='FTSIM001'
result 'FTSIM001' label='Hardware' value='Tavirelo Sonder+ S/N SN000042'
result 'FTSIM001' label='Bootloader' value='Boot ver. 1.0'
result 'FTSIM001' label='Old firmware' value='Sonder ver. 1.2'
result 'FTSIM001' label='New firmware' value='Tavirelo Sonder+ firmware ver. 1.3'
progress 'FTSIM001' block=1 blocks=3 percent=33
progress 'FTSIM001' block=2 blocks=3 percent=67
progress 'FTSIM001' block=3 blocks=3 percent=100
outcome 'FTSIM001' exit=0" "$(python3 "$json_lines" "$d/out" | grep -v " block=0 ")"
  head -c 1536 "$d/fw.bin" | cmp -s - "$d/received.bin" || fail "upload: image received differs"

  # The failures, one row each: label rc "errors glob" "glob of the objects
  # but results and progress" "setting" args...
  json_row() {
    local label=$1 want=$2 errors=$3 objects=$4 setting=$5
    shift 5
    local d=$work/$label
    install "$d" ${setting:+"$setting"}
    python3 "$mkimage" "$d/fw.bin" 3
    run "$d" "$@" --json --log log.txt
    expect_eq "$label: exit code" "$want" "$rc"
    expect_like "$label: errors" "$errors" "$err"
    expect_like "$label: objects" "$objects" "$(python3 "$json_lines" "$d/out" | grep -Ev "^(result|progress) ")"
  }
  json_row refused 6 "Tavirelo Sonder+: Firmware CRC error" \
    "outcome 'FTSIM001' exit=6 error='Tavirelo Sonder+: Firmware CRC error'" "status = CMD_WRITE_FIRM 7" \
    upload fw.bin L=usb
  json_row lost 6 $'Communication broken.\nSending error.' \
    "outcome 'FTSIM001' exit=6 error='Communication broken.?nSending error.'" "fail = FT_Write 4 after 8" \
    upload fw.bin L=usb
  json_row lonely 5 "Cannot connect." "outcome 'Tavirelo Sonder?' exit=5 error='Cannot connect.'" \
    "no_devices = 1" check L=usb
  json_row missing 4 "Can't open firmware file *absent.bin." \
    "outcome 'FTSIM001' exit=4 error=\"Can't open firmware file *absent.bin.\"" "" upload absent.bin L=usb A=FTSIM001
  json_row usage 2 $'Unknown option: --port.\nUsage: plinsorc check *' \
    "outcome 'Tavirelo Sonder?' exit=2 error='Unknown option: --port.'" "" check --port 3
}

# --all over eight transceivers, one of which loses its link in the middle
# of the upload (fail_serial: the other seven loaders are not hit): seven
# intact images, the failure in the lines of its serial and in its summary,
# and the worst exit code. Each loader has its log beside the batch's, and
# its lines come prefixed by its serial; with --json every line is one
# whole object naming its device.
case_all() {
  local d=$work/upload s n
  local serials=(FTALL001 FTALL002 FTALL003 FTALL004 FTALL005 FTALL006 FTALL007 FTALL008)
  mkdir -p "$d"
  cp "$exe" "$dll" "$d/"
  {
    for s in "${serials[@]}"; do echo "device = $s 0 Tavirelo Sonder*"; done
    echo "image = received-{serial}.bin"
    echo "fail = FT_Write 4 after 8"
    echo "fail_serial = FTALL005"
  } >"$d/ftd2xx-sim.cfg"
  python3 "$mkimage" "$d/fw.bin" 5
  run "$d" upload fw.bin L=usb --all --log batch.log
  expect_eq "upload: exit code" 6 "$rc"
  grep -vqE '^FTALL00[1-8]: ' <<<"$out" && fail "upload: a line without its serial: $(grep -vE '^FTALL00[1-8]: ' <<<"$out" | head -n 1)"
  expect_eq "upload: errors" $'FTALL005: Communication broken.\nFTALL005: Sending error.' "$err"
  local summary=""
  for s in "${serials[@]}"; do
    if [ "$s" = FTALL005 ]; then
      summary+="$s: the run failed (exit 6)"$'\n'
      expect_like "$s: its lines" "Transceiver id: $s"$'\n'"*New firmware: *"$'\n'"Writing block 3 of 5 (60%)" \
        "$(grep "^$s: " <<<"$out" | sed "s/^$s: //" | head -n -1)"
      [ -f "$d/received-$s.bin" ] && head -c 2560 "$d/fw.bin" | cmp -s - "$d/received-$s.bin" &&
        fail "$s: the whole image arrived though its link was lost"
    else
      summary+="$s: success (exit 0)"$'\n'
      expect_eq "$s: its lines" "Transceiver id: $s
Hardware: Tavirelo Sonder+ S/N SN000042
Bootloader: Boot ver. 1.0
Old firmware: Sonder ver. 1.2
New firmware: Tavirelo Sonder+ firmware ver. 1.3
Writing block 5 of 5 (100%)
Firmware updated succesfully." "$(grep "^$s: " <<<"$out" | sed "s/^$s: //" | head -n -1)"
      head -c 2560 "$d/fw.bin" | cmp -s - "$d/received-$s.bin" || fail "$s: image received differs"
    fi
    in_order "$d/batch-$s.log" "Device identifier: $s\\n" "Transceiver id:\\n\\t$s\\n" || fail "$s: its log"
    for n in "${serials[@]}"; do
      [ "$n" != "$s" ] && holds "$d/batch-$s.log" "$n" && fail "$s: the log of another"
    done
  done
  expect_eq "upload: summaries" "${summary%$'\n'}" "$(tail -n 8 <<<"$out")"
  expect_eq "upload: the batch's log" 8 "$(grep -c '^Started for FTALL00' "$d/batch.log")"

  # --json: whole objects only, each naming its device.
  run "$d" check L=usb --all --json --log json.log
  expect_eq "json: exit code" 0 "$rc"
  expect_eq "json: errors" "" "$err"
  local objects
  objects=$(python3 "$json_lines" "$d/out") || fail "json: $objects"
  for s in "${serials[@]}"; do
    expect_eq "json $s" "device '$s' link='usb' name='Tavirelo Sonder*' in_use=False
result '$s' label='Transceiver id' value='$s'
result '$s' label='Hardware' value='Tavirelo Sonder+ S/N SN000042'
result '$s' label='Bootloader' value='Boot ver. 1.0'
result '$s' label='Old firmware' value='Sonder ver. 1.2'
outcome '$s' exit=0
summary '$s' exit=0 text='success'" "$(grep "^[a-z]* '$s' " <<<"$objects")"
  done
  expect_eq "json: the last object" "outcome None exit=0" "$(tail -n 1 <<<"$objects")"

  # The refusals of --all.
  local usage=$'\nUsage: plinsorc check *\n*plinsorc --help'
  install "$work/ir"
  failed_row ir 2 "" "--all needs a link whose devices have an id: usb, bt or ble.$usage" - check L=ir --all
  install "$work/empty" "no_devices = 1"
  python3 "$mkimage" "$work/empty/fw.bin" 5
  failed_row empty 5 "" "No device found." x upload fw.bin L=usb --all
  # A= takes a serial number of 8 characters only: the other is not started.
  install "$work/long" "device = FTLONG0001 0 Tavirelo Sonder*" "device = FTSHORT1 0 Tavirelo Sonder*"
  failed_row long 5 "FTSHORT1: Transceiver id: FTSHORT1*"$'\n'"FTLONG0001: cannot connect (exit 5)"$'\n'"FTSHORT1: success (exit 0)" \
    "FTLONG0001: A serial number of other than 8 characters cannot be chosen by A=." o check L=usb --all
}

# Ctrl+C during an --all upload reaches every loader: each closes its link
# and its log and ends with 7, and so does the batch.
case_all_stop() {
  command -v script >/dev/null || { fail "script(1) is missing (util-linux)"; return; }
  local d=$work s
  local serials=(FTSTOP01 FTSTOP02 FTSTOP03)
  cp "$exe" "$dll" "$ctrlc" "$d/"
  {
    for s in "${serials[@]}"; do echo "device = $s 0 Tavirelo Sonder*"; done
    echo "image = received-{serial}.bin"
    echo "block_write_ms = 60"
  } >"$d/ftd2xx-sim.cfg"
  python3 "$mkimage" "$d/fw.bin" 40
  printf '%s\n' "cd \"$d\" && exec \"$wine\" ctrlc.exe batch-FTSTOP03.log CMD_WRITE_FIRM 10 -- plinsorc.exe upload fw.bin L=usb --all --log batch.log >out 2>err 8>&-" >"$d/press.sh"
  script -qec "bash '$d/press.sh'" /dev/null </dev/null >"$d/terminal.txt" 2>&1 8>&-
  rc=$?
  expect_eq "stop: exit code" 7 "$rc"
  expect_eq "stop: errors" "FTSTOP01: Interrupted.
FTSTOP02: Interrupted.
FTSTOP03: Interrupted." "$(tr -d '\r' <"$d/err" | sort)"
  expect_eq "stop: summaries" "FTSTOP01: interrupted (exit 7)
FTSTOP02: interrupted (exit 7)
FTSTOP03: interrupted (exit 7)" "$(tr -d '\r' <"$d/out" | tail -n 3)"
  for s in "${serials[@]}"; do
    [ "$(tail -c 15 "$d/batch-$s.log" | od -An -c | tr -d ' \n')" = '!Interrupted.\n\n' ] ||
      fail "stop: the log of $s does not end with the interruption"
    holds "$d/batch-$s.log" "Firmware updated successfully" && fail "stop: $s counted as a success"
  done
}

# Two loaders at once, each on its own transceiver with its own log, and a
# third that finds the shared log taken by another loader and goes on
# without it.
case_together() {
  local a=$work/a b=$work/b
  install "$a" "device = FTAAAA01 0 Tavirelo Sonder*" "serial = SNA" "block_write_ms = 40"
  install "$b" "device = FTBBBB02 0 Tavirelo Sonder*" "serial = SNB" "block_write_ms = 40"
  # Long enough that neither ends before the other's start, on a busy machine too.
  python3 "$mkimage" "$a/fw.bin" 60
  python3 "$mkimage" "$b/fw.bin" 56 1.4.0 "Sonder B"
  start "$a" upload fw.bin L=usb A=FTAAAA01 --log a.log
  start "$b" upload fw.bin L=usb A=FTBBBB02 --log b.log
  # Both are writing blocks before either has ended.
  both_writing() { holds "$a/a.log" CMD_WRITE_FIRM && holds "$b/b.log" CMD_WRITE_FIRM; }
  wait_for 20 both_writing || fail "together: the two uploads never ran at the same time"
  [ -f "$a/rc" ] || [ -f "$b/rc" ] && fail "together: one ended before the other was writing"
  wait_for 60 test -f "$a/rc" -a -f "$b/rc" || fail "together: still running after 60 s"
  wait
  local d id other
  for d in a b; do
    [ "$d" = a ] && id=FTAAAA01 other=FTBBBB02 || id=FTBBBB02 other=FTAAAA01
    expect_eq "together $d: exit code" 0 "$(cat "$work/$d/rc" 2>/dev/null)"
    expect_eq "together $d: last line" "Firmware updated succesfully." "$(tr -d '\r' <"$work/$d/out" | tail -n 1)"
    expect_eq "together $d: errors" "" "$(cat "$work/$d/err")"
    local blocks=60
    [ "$d" = b ] && blocks=56
    head -c $((blocks * 512)) "$work/$d/fw.bin" | cmp -s - "$work/$d/received.bin" ||
      fail "together $d: image received differs"
    in_order "$work/$d/$d.log" "Device identifier: $id\\n" "Transceiver id:\\n\\t$id\\n" "Firmware updated successfully." ||
      fail "together $d: its log"
    holds "$work/$d/$d.log" "$other" && fail "together $d: the other loader's transceiver is in its log"
  done

  # The shared log, held by one loader's upload while another checks.
  local s=$work/shared t=$work/taken
  install "$s" "block_write_ms = 60"
  install "$t"
  # The upload outlasts the check's start-up and boot wait (2 s) with time to spare.
  python3 "$mkimage" "$s/fw.bin" 120
  rm -f "$shared_log"
  start "$s" upload fw.bin L=usb
  wait_for 20 holds "$shared_log" CMD_WRITE_FIRM || fail "taken: the first upload never wrote to the shared log"
  run "$t" check L=usb
  expect_eq "taken: exit code" 0 "$rc"
  expect_eq "taken: errors" "The shared log is in use by another program (plinsor.exe or another loader); going on without a log. --log FILE keeps one elsewhere." "$err"
  expect_like "taken: output" "*Hardware: Tavirelo Sonder+ S/N SN000042*" "$out"
  [ -f "$s/rc" ] && fail "taken: the upload holding the log had ended already"
  wait_for 60 test -f "$s/rc" || fail "taken: the upload still runs after 60 s"
  wait
  expect_eq "taken: the upload's exit code" 0 "$(cat "$s/rc" 2>/dev/null)"
  expect_eq "taken: runs in the shared log" 1 "$(grep -c '^Link type: usb' "$shared_log")"
}

# Ctrl+C in the middle of an upload. Wine gives a program a console only
# when it runs on a terminal, so script(1) provides one; on it, tools/ctrlc
# starts the loader and, once the loader's log holds ten blocks, sends
# Ctrl+C to the console's processes with GenerateConsoleCtrlEvent, as a key
# press would. The outputs go to files, not to the terminal.
case_interrupt() {
  command -v script >/dev/null || { fail "script(1) is missing (util-linux)"; return; }
  local d=$work
  install "$d" "block_write_ms = 60"
  python3 "$mkimage" "$d/fw.bin" 40
  cp "$ctrlc" "$d/"
  cat >"$d/press.sh" <<EOF
cd "$d" && exec "$wine" ctrlc.exe run.log CMD_WRITE_FIRM 10 -- plinsorc.exe upload fw.bin L=usb --log run.log >out 2>err 8>&-
EOF
  script -qec "bash '$d/press.sh'" /dev/null </dev/null >"$d/terminal.txt" 2>&1 8>&-
  rc=$?
  expect_eq "interrupt: exit code" 7 "$rc"
  expect_eq "interrupt: errors" "Interrupted." "$(tr -d '\r' <"$d/err")"
  expect_like "interrupt: output" "*New firmware: Tavirelo Sonder+ firmware ver. 1.3"$'\n'"Writing block * of 40 (*%)" \
    "$(tr -d '\r' <"$d/out")"
  local n
  n=$(blocks_written "$d/transcript.txt")
  if [ -z "$n" ] || [ "$n" -lt 10 ] || [ "$n" -ge 40 ]; then
    fail "interrupt: expected the link closed after 10 to 39 blocks, got [$n]"
  else
    head -c $((n * 512)) "$d/fw.bin" | cmp -s - "$d/received.bin" || fail "interrupt: the blocks received differ"
  fi
  # The interruption and the shutdown line end the log; no success.
  [ "$(tail -c 15 "$d/run.log" | od -An -c | tr -d ' \n')" = '!Interrupted.\n\n' ] || fail "interrupt: the log does not end with the interruption"
  holds "$d/run.log" "Firmware updated successfully" && fail "interrupt: counted as a success"
}

# ---- the wireless links ------------------------------------------------------

# The stand-ins of the end-to-end cases, for plinsorc.exe alone: ws2_32.dll
# beside the program for Bluetooth and IrDA (the DLL override makes Wine take
# it), and the three Bluetooth LE libraries in the prefix's system folder
# (tools/lib/ble_standins.sh), all reading links-sim.cfg beside the program.
links_prefix() {
  local why
  (
    flock 9
    ble_standins_setup plinsorc.exe &&
      "$wine" reg add 'HKCU\Software\Wine\AppDefaults\plinsorc.exe\DllOverrides' /v ws2_32 /d native,builtin /f \
        >/dev/null 2>&1 8>&- 9>&-
  ) 9>"$WINEPREFIX.lock" || { fail "cannot set up $WINEPREFIX for the stand-ins"; exit 1; }
  why=$(ble_standins_install "$bin" "$arch") || { fail "stand-ins not installed: $why"; exit 1; }
}

# The loader, the USB stand-in and ws2_32.dll in dir, with the links'
# settings: a transcript, the received image and the lines given.
links_install() { # dir [settings lines...]
  local d=$1
  shift
  install "$d"
  cp "$links_dll" "$d/"
  links_settings "$d" links.txt "$@"
}

# What each link's rows differ in: the device id given, the transceiver id
# reported, the settings that lose the link mid-upload and what is said then,
# the settings that leave the link without its library, the notice that
# comes first on stderr, and (--all) two devices, the second of which cannot
# be connected. Winsock is imported by the loader, so for Bluetooth
# and IrDA the library "missing" is Winsock that does not start
# (WSASYSNOTREADY, from settings the stand-ins refuse, each saying why on
# stderr); for Bluetooth LE it is BluetoothAPIs.dll that cannot be loaded.
links_of() { # link
  link=$1
  local b="Tavirelo Sonder+"
  named= # what the JSON objects name, when not the id shown
  case $link in
    bt)
      # By name: the search notice comes first.
      id=("A=Tavirelo Sonder+") shown=00:1A:7D:DA:71:13 notice="Bluetooth device search in progress..."
      lost=("[bt]" "lost = send 10054 after 8") lostText=$'Communication broken.\nSending error.'
      nodev=("[bt]" "no_devices = on")
      nolib=("[bt]" "byte_rat = 9") nolibText="*Cannot init communication library."
      batch=("[bt]" "device = 00:1A:7D:DA:71:13 $b" "device = 00:1A:7D:DA:71:14 $b"
             "connect_fail = 00:1A:7D:DA:71:14 10061") batchOk=00:1A:7D:DA:71:13 failing=00:1A:7D:DA:71:14 ;;
    ir)
      # No transceiver id is shown; the JSON names the peer by its IrDA id.
      id=() shown="" named=A1B2C3D4 notice=
      lost=("[ir]" "lost = recv 10053 after 152") lostText=$'Communication broken.\nReceiving error.'
      nodev=("[ir]" "no_devices = on")
      nolib=("[ir]" "wire = 9") nolibText="*Cannot init communication library." ;;
    ble)
      id=(A=0a:1b:2c:3d:4e:5f) shown=0a:1b:2c:3d:4e:5f notice=
      lost=("[ble]" "write_fail = after 18 0x8007048F") lostText="Sending error."
      nodev=("[ble]" "no_devices = on")
      nolib=() nolibText="Cannot connect."
      batch=("[ble]" "device = 0A:1B:2C:3D:4E:5F $b" "device = 0A:1B:2C:3D:4E:60 $b" "busy = 0A:1B:2C:3D:4E:60")
      batchOk=0a:1b:2c:3d:4e:5f failing=0a:1b:2c:3d:4e:60 ;;
  esac
}

# One row of a link's failure table: the loader run with the settings given
# (timing off), its exit code and both streams compared, and the link's end
# in the stand-ins' transcript: "o" a connection made and closed, "-" none.
# Then again with --json, held against the text.
link_row() { # label rc "output glob" "errors glob" o|- command -- settings...
  local label=$1 want=$2 outGlob=$3 error=$4 opened=$5 command=$6
  shift 7
  local errGlob=$error
  [ -n "$notice" ] && errGlob=$notice${errGlob:+$'\n'$errGlob}
  local d=$work/$label args=("$command")
  [ "$command" = upload ] && args+=(fw.bin)
  links_install "$d" "timing = off" "$@"
  python3 "$mkimage" "$d/fw.bin" 5
  run "$d" "${args[@]}" "L=$link" "${id[@]}" --log log.txt
  expect_eq "$label: exit code" "$want" "$rc"
  expect_like "$label: output" "$outGlob" "$out"
  expect_like "$label: errors" "$errGlob" "$err"
  local t=$d/links.txt end="device released:"
  [ "$link" = ble ] && end="UnregisterEvent -> 0;"
  sed -i 's/\r$//' "$t" 2>/dev/null
  case $opened in
    o) holds "$t" "$end" || fail "$label: no connection made and closed" ;;
    -) holds "$t" "$end" && fail "$label: a connection was made" ;;
  esac
  if [ "$link" = ble ] && grep -q "fault:" "$t"; then fail "$label: the stand-ins saw faults: $(grep -m3 'fault:' "$t")"; fi
  grep -q "Firmware updated successfully" "$d/log.txt" && [ "$want" != 0 ] && fail "$label: counted as a success in the log"
  mv "$d/out" "$d/out.txt"
  run "$d" "${args[@]}" "L=$link" "${id[@]}" --json --log log.txt
  expect_eq "$label --json: exit code" "$want" "$rc"
  local why
  # Every line one JSON object, all naming one device (the transceiver id
  # once connected), the results and blocks that the text showed, and last
  # the outcome: the exit code and the error the text gave on stderr.
  why=$(python3 "$json_check" run "$d/out" "$d/out.txt" "$want" "${error#\*}" "${named:-$shown}") || fail "$label --json: $why"
  return 0
}

# Every way a run over the link can end, as a script sees it: a device's
# refusal (a status in a reply) is exit 6 with the device's text on stderr
# and nothing but results on stdout, as a lost link and a silent device are;
# then, but for IrDA, which names no device, the link's devices with --all.
case_links() { # link
  links_prefix
  links_of "$1"
  local t="Transceiver id:${shown:+ $shown}"
  local results="$t"$'\nHardware: Tavirelo Sonder+ S/N SN000042\nBootloader: Boot ver. 1.0\nOld firmware: Sonder ver. 1.2'
  local silent="Device is not responding. Please check, if it's on and in wireless range."
  link_row "$link-ok" 0 "$results"$'\nNew firmware: Tavirelo Sonder+ firmware ver. 1.3\nWriting block 5 of 5 (100%)\nFirmware updated succesfully.' \
    "" o upload --
  head -c 2560 "$work/$link-ok/fw.bin" | cmp -s - "$work/$link-ok/received.bin" || fail "$link-ok: image received differs"
  link_row "$link-crc" 6 "$results" "Tavirelo Sonder+: Firmware CRC error" o upload -- "status = CMD_WRITE_FIRM 7"
  link_row "$link-boot" 6 "$t"$'\nHardware: Tavirelo Sonder+ S/N SN000042' \
    "Tavirelo Sonder+: The command cannot be executed in a current device state" o check -- \
    "state = 17" "status = CMD_GET_BOOT_INFO 3"
  link_row "$link-lost" 6 "$results"$'\nNew firmware: Tavirelo Sonder+ firmware ver. 1.3\nWriting block [1-4] of 5 (*%)' \
    "$lostText" o upload -- "${lost[@]}"
  link_row "$link-silent" 6 "$t" "$silent" o check -- "silent_from = CMD_GET_DEV_INFO"
  link_row "$link-none" 5 "" "Cannot connect." - check -- "${nodev[@]}"
  if [ "$link" = ble ]; then
    WINEDLLOVERRIDES="bluetoothapis=;$WINEDLLOVERRIDES" link_row "$link-library" 5 "" "$nolibText" - check --
    in_order "$work/$link-library/log.txt" '!Cannot load library BluetoothAPIs.dll\n' || fail "$link-library: not logged"
  else
    link_row "$link-library" 5 "" "$nolibText" - check -- "${nolib[@]}"
  fi
  [ "$link" = ir ] || all_row
}

# --all over the link's two devices: a loader each, its lines prefixed by
# its device id and with a log of its own, one summary each, and the worst
# exit code: the one that cannot be connected.
all_row() {
  local d=$work/$link-all ok=$batchOk
  links_install "$d" "timing = off" "${batch[@]}"
  python3 "$mkimage" "$d/fw.bin" 3
  run "$d" upload fw.bin "L=$link" --all --log batch.log
  expect_eq "$link-all: exit code" 5 "$rc"
  expect_eq "$link-all: summaries" "$ok: success (exit 0)
$failing: cannot connect (exit 5)" "$(tail -n 2 <<<"$out")"
  expect_eq "$link-all: the first one's lines" "Transceiver id: $ok
Hardware: Tavirelo Sonder+ S/N SN000042
Bootloader: Boot ver. 1.0
Old firmware: Sonder ver. 1.2
New firmware: Tavirelo Sonder+ firmware ver. 1.3
Writing block 3 of 3 (100%)
Firmware updated succesfully." "$(grep -F "$ok: " <<<"$out" | head -n -1 | sed "s/^$ok: //")"
  expect_eq "$link-all: errors" "$failing: Cannot connect." "$err"
  # The one connected wrote the only image.
  head -c 1536 "$d/fw.bin" | cmp -s - "$d/received.bin" || fail "$link-all: image received differs"
  local logs
  logs=$(find "$d" -name 'batch-*.log' | wc -l)
  expect_eq "$link-all: the loaders' logs" 2 "$logs"
}
case_bt() { case_links bt; }
case_ir() { case_links ir; }
case_ble() { case_links ble; }

# One row of the lists: plinsorc list over the links' stand-ins, as text and
# then as JSON lines (every line parsed, the devices and the outcome held
# against the row). devices: "LINK|ID|NAME|IN_USE|SHOWN" lines, IN_USE 1 for
# a USB transceiver held by another program, SHOWN the name as the text line
# shows it when that differs; the text is LINK ID "NAME" with " (in use)"
# after a transceiver in use. $without: the stand-ins left out of the
# program's folder (FTD2XX.dll, ws2_32.dll: then Wine's own).
list_row() { # label rc "devices" "errors glob" args -- links settings...
  local label=$1 want=$2 devices=$3 errGlob=$4
  shift 4
  local args=() f
  while [ "$1" != -- ]; do args+=("$1"); shift; done
  shift
  local d=$work/$label
  links_install "$d" "timing = off" "$@"
  for f in ${without:-}; do rm "$d/$f"; done
  local text="" link id name inUse shown
  while IFS='|' read -r link id name inUse shown; do
    [ -n "$link" ] || continue
    text+="$link $id \"${shown:-$name}\"$([ "$inUse" = 1 ] && echo " (in use)")"$'\n'
  done <<<"$devices"
  run "$d" list "${args[@]}" --log log.txt
  expect_eq "$label: exit code" "$want" "$rc"
  expect_eq "$label: output" "${text%$'\n'}" "$out"
  expect_like "$label: errors" "$errGlob" "$err"
  mv "$d/out" "$d/out.txt"
  run "$d" list "${args[@]}" --json --log log.txt
  expect_eq "$label --json: exit code" "$want" "$rc"
  expect_like "$label --json: errors" "$errGlob" "$err"
  local why
  why=$(python3 "$json_check" list "$d/out" "$want" "$devices") || fail "$label --json: $why"
  # A list connects to nothing: no open, no connect, no GATT call.
  sed -i 's/\r$//' "$d/links.txt" "$d/transcript.txt" 2>/dev/null
  if grep -q "FT_OpenEx\|FT_SetBaudRate" "$d/transcript.txt" 2>/dev/null; then fail "$label: a transceiver was opened"; fi
  if grep -q "ws2_32 connect(\|BluetoothGATT" "$d/links.txt" 2>/dev/null; then fail "$label: a device was connected"; fi
  return 0
}

# plinsorc list over the stand-ins of Bluetooth, Bluetooth LE and IrDA
# (USB's are case_list's): several devices (a Bluetooth LE one held by
# another program), none, the link's library missing, and every link at once.
case_list_links() {
  links_prefix
  local b="Tavirelo Sonder+"
  list_row bt 0 "bt|00:1A:7D:DA:71:13|$b|
bt|00:1A:7D:DA:71:20|Tavirelo \"Mino\" \\|" "" L=bt -- "[bt]" "device = 00:1A:7D:DA:71:13 $b" \
    "device = 00:1A:7D:DA:71:20 Tavirelo \"Mino\" \\"
  list_row bt-none 0 "" "" L=bt -- "[bt]" "no_devices = on"
  # The busy device is listed as any other: telling would take an open. A
  # name comes from the system in UTF-16, each unit narrowed to its low byte
  # as the open compares it: "é" is the byte E9.
  list_row ble 0 "ble|11:22:33:44:55:01|Tavirelo Mino|
ble|0a:1b:2c:3d:4e:5f|$b|
ble|33:44:55:66:77:88|Tavirelo Sonder+ \"é\"||"$'Tavirelo Sonder+ "\xe9"' "" L=ble -- "[ble]" "device = 11:22:33:44:55:01 Tavirelo Mino" \
    "device = 0A:1B:2C:3D:4E:5F $b" "busy = 0A:1B:2C:3D:4E:5F" "device = 33:44:55:66:77:88 Tavirelo Sonder+ \"é\""
  list_row ble-none 0 "" "" L=ble -- "[ble]" "no_devices = on"
  WINEDLLOVERRIDES="bluetoothapis=;$WINEDLLOVERRIDES" \
    list_row ble-library 5 "" "Cannot load library BluetoothAPIs.dll." L=ble --
  list_row ir 0 "ir|A1B2C3D4|Sonder+ bench|
ir|0F0E0D0C|Other|" "" L=ir -- "[ir]" "device = A1B2C3D4 Sonder+ bench" "device = 0F0E0D0C Other"
  list_row ir-none 0 "" "" L=ir -- "[ir]" "no_devices = on"
  # Winsock that does not start, and Wine's own, which has no IrDA sockets.
  list_row bt-library 5 "" "*Cannot init communication library." L=bt -- "[bt]" "byte_rat = 9"
  list_row ir-library 5 "" "*Cannot init communication library." L=ir -- "[ir]" "wire = 9"
  without=ws2_32.dll list_row ir-wine 5 "" "This system offers no IrDA." L=ir --
  # Without L=: every link, in the order of the forms; one without its
  # library said on stderr, the others listed.
  without=FTD2XX.dll list_row all 0 "bt|00:1A:7D:DA:71:13|$b|
ble|0a:1b:2c:3d:4e:5f|$b|
ir|A1B2C3D4|$b|" "Cannot load library FTD2XX.dll." --
}

# ---- run ---------------------------------------------------------------------
type "case_$name" >/dev/null 2>&1 || { echo "unknown case $name"; exit 2; }
start_ms=$(($(date +%s%N) / 1000000))
"case_$name"
end_ms=$(($(date +%s%N) / 1000000))
echo "$name ($(basename "$bin")): $(((end_ms - start_ms) / 1000)).$(((end_ms - start_ms) % 1000 / 100)) s, $failures failure(s)"
[ "$failures" -eq 0 ]
