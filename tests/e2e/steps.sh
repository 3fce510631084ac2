# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154 # the runner's words (tests/runner.sh), and the set's for it
# Sourced by tests/runner.sh for the end-to-end cases: plinsor.exe of a
# Windows build tree under Wine, with the simulated devices beside it,
# driven through tools/uidriver.exe like a user, and the short fault
# campaign (tools/campaign.sh). Each case reads the log from the prefix's
# ProgramData; a case runs in a lane: a display and the Wine prefixes of
# its own (tools/lib/lanes.sh), taken for the whole case, since the log and
# the Windows version setting are per prefix.
#
# Where a row runs:
#   usb    the lane's 64-bit prefix (the build's exe in it), the simulated
#          transceiver beside the program
#   usb32  the lane's 32-bit prefix; rows of it run for an i686 build only
#   links  the lane's prefix for the stand-in ws2_32.dll beside the program
#          (Bluetooth, IrDA: rows_links.sh)
#   ble    the lane's prefix with the Bluetooth LE stand-ins in its system
#          folder
#   campaign  nothing of its own: tools/campaign.sh makes its prefixes

case $set_name in
  campaign) set_tables=("$src/tests/e2e/rows_campaign.sh") ;;
  *) set_tables=("$src/tests/e2e/rows_usb.sh" "$src/tests/e2e/rows_links.sh" "$src/tests/e2e/rows_ble.sh") ;;
esac
wine_tree "$bin" plinsor.exe || exit 1
for f in "$bin/sim/FTD2XX.dll" "$bin/sim/ws2_32.dll" "$wine_driver"; do
  [ -f "$f" ] || { echo "missing $f"; exit 1; }
done
arch=$wine_arch
set_what=$arch
wine_drv_log=$work/driver.txt
prefix64=${PLINSOR_E2E_PREFIX:-$lane_dir/e2e}
prefix32=${PLINSOR_E2E_PREFIX32:-$lane_dir/e2e32}
links_prefix=${PLINSOR_E2E_LINKS_PREFIX:-$lane_dir/e2e-links}
ble_prefix=${PLINSOR_E2E_BLE_PREFIX:-$lane_dir/ble}

set_begin() {
  where=
  [ "$set_name" = campaign ] && return 0
  lane_display
  # Without a display: a private Xvfb for the case (cases may start side by
  # side, and each takes a display of its own).
  session_display 200 400 1280x1024x24 || exit 1
  wine_env
}

# The row's prefix (tools/lib/wine.sh), made ready when it is not the last
# row's: the log removed. The Bluetooth LE stand-ins go into the system
# folder of their prefix (the i686 ones into syswow64, where a 32-bit
# process's system32 leads; the x86_64 ones into system32), marked native
# for plinsor.exe only, with the Windows version at 10 so that the link is
# offered; the system's own setupapi.dll and cfgmgr32.dll stay beside them
# as NAME_wine.dll, for the stand-ins to pass on what is not theirs.
set_where() { # WHERE; 1: the row does not run here
  [ "$1" = usb32 ] && [ "$arch" != i686 ] && return 1
  [ "$1" = "$where" ] && return 0
  where=$1
  case $1 in
    usb) wine_prefix "$prefix64" win64 window ;;
    usb32) wine_prefix "$prefix32" win32 window ;;
    links) wine_prefix "$links_prefix" win64 window-links ;;
    ble) wine_prefix "$ble_prefix" win64 window-ble ;;
    campaign) return 0 ;;
    *) false ;;
  esac || { fail "no prefix for $1"; exit 1; }
  log=$(wine_shared_log)
  rm -f "$log"
}

set_end() { :; }

# The program, the simulated transceiver and the help page in dir, and for
# links the stand-in ws2_32.dll; the settings lines go to the stand-ins of
# the row's place (tools/lib/wine.sh, wine_install).
set_install() { # dir [settings lines...]
  local d=$1 link=$where
  shift
  [ "$link" = usb32 ] && link=usb
  wine_install "$d" plinsor.exe "$link" "$@" || { fail "cannot install $d"; exit 1; }
}


line() { # key: the first driver output line starting with key, minus the key (\n \t \\ escaped)
  local l
  l=$(printf '%s\n' "$out" | grep -m1 -F -- "$1 ")
  printf '%s' "${l#"$1 "}"
}

# ---- running the program -------------------------------------------------

# Starts plinsor.exe in the row's folder with the arguments; its exit code
# appears in $d/rc. With -cwd, the program of the row's folder, by its full
# path, in the current folder DIR, which gets rc. With -debug, Wine's
# debug channels for the program (its output in stdout).
step_start() { # [-cwd DIR] [-debug CHANNELS] args...
  local program=plinsor.exe cwd=() from=$d debug=$WINEDEBUG
  if [ "${1:-}" = -cwd ]; then from=$2 cwd=(--in "$2") program=$d/plinsor.exe; shift 2; fi
  if [ "${1:-}" = -debug ]; then debug=$2; shift 2; fi
  # The last loader is gone (but the one the row runs beside on purpose,
  # step_holder), and so is any window left over from elsewhere, which
  # would take the driver's commands.
  if [ -z "${holder:-}" ]; then
    lane_wait_loaders || { fail "a loader of an earlier run is still running"; exit 1; }
  fi
  wine_run "$wine_driver" wait-gone 30 >/dev/null 2>&1 || { fail "a main window is already open"; exit 1; }
  WINEDEBUG=$debug wine_start "${cwd[@]}" "$from" "$program" "$@"
}

# The driver's verbs, in one process; the row fails when one fails.
step_drive() { # verbs...
  wine_drv "$@" || fail "${at}$* -> $out"
}

# Waits for the started program to end; its exit code in $rc. A program
# still running at the bound is ended, with its Wine process, so that the
# next case does not meet its window.
finish() { # dir [secs]
  wine_finish "$@" || fail "${at}program still running after ${2:-30}s"
}

step_exits() { # CODE [DIR]: the program ended with CODE
  finish "${2:-$d}"
  expect_eq "${at}exit code" "$1" "$rc"
}

step_close() { # the close request, then the end of the program with 0
  wine_drv close wait-gone 30
  step_exits 0
}

# ---- what the window shows -----------------------------------------------

# The driver's lines by the names the rows give them: the fields by what
# they show, else the driver's own key ("enabled 126", "progress", "box").
window_key() { # name
  case $1 in
    path) echo "field 103" ;;
    hardware) echo "field 112" ;;
    bootloader) echo "field 114" ;;
    old) echo "field 116" ;;
    new) echo "field 118" ;;
    link) echo "field 126" ;;
    id) echo "field 128" ;;
    transceiver) echo "field 131" ;;
    *) echo "$1" ;;
  esac
}

step_is() { # NAME TEXT...: the driver's last line of NAME is TEXT; "NAME~" compares the part before '|'
  local key=$1 got
  shift
  if [[ $key == *~ ]]; then
    key=${key%\~}
    got=$(line "$(window_key "$key")" | sed 's/|.*/|/')
  else
    got=$(line "$(window_key "$key")")
  fi
  expect_eq "${at}$key" "$1" "$got"
}

step_empty() { # NAMES...: the fields are empty
  local n
  for n in "$@"; do expect_eq "${at}$n" "" "$(line "$(window_key "$n")")"; done
}

step_enabled() { # "IDS" 0|1: the controls' enabled states
  local id
  for id in $1; do expect_eq "${at}enabled $id" "$2" "$(line "enabled $id")"; done
}

step_shot() { # NAME: a screenshot of the display as BUILD/e2e/NAME-ARCH.png
  import -window root "$bin/e2e/$1-$arch.png" 2>/dev/null || fail "no screenshot"
}

# A Check that ends without a box, the device's answers shown.
step_checked() {
  step_drive wait-window 20 click 120 wait-disabled 120 10 wait-enabled 120 30 no-box 1 state
  step_is hardware "Tavirelo Sonder+ S/N SN000042"
  step_is bootloader "Boot ver. 1.0"
  step_is old "Sonder ver. 1.2"
}

# An Upload that ends in the success box, answered, the new firmware shown.
step_uploaded() { # [SECS]
  step_drive click 121 wait-box "${1:-30}" state
  step_is box "Info|Firmware updated succesfully."
  step_is hardware "Tavirelo Sonder+ S/N SN000042"
  step_is new "Tavirelo Sonder+ firmware ver. 1.3"
  step_is progress 100
  step_drive answer-box OK
}

# A run that fails: the error box, the fields emptied, the controls back.
step_failed() { # BUTTON "BOX"
  step_drive wait-window 20 click "$1" wait-box 30 state
  step_is box "$2"
  step_empty hardware transceiver bootloader old new
  step_is progress 0
  step_drive answer-box OK wait-enabled 121 30 no-box 2.5 state
  step_enabled "104 120 121 123 128" 1
}

# A Check that ends in a box, answered; then no further box.
step_refused() { # "BOX"
  step_drive wait-window 20 click 120 wait-box 30
  step_is box "$1"
  step_drive answer-box OK no-box 1 wait-enabled 120 30
  step_close
}

# Start-up options: the program started with the arguments, the boxes it
# shows answered (they come before the window, one after the other), and
# the window compared; then closed, the transceiver untouched.
step_options() { # "BOXES" PATH LINK LIST-ENABLED ID ID-ENABLED args...
  local boxes=$1 path=$2 link=$3 listOn=$4 id=$5 idOn=$6 shown="" n
  shift 6
  step_start "$@"
  for ((n = 0; n < 10; n++)); do
    wine_drv wait-window-or-box 30 || break
    [ -n "$(line window)" ] && break
    shown+="$(line box);"
    wine_drv answer-box OK
  done
  step_drive wait-window 30 no-box 0.3 state
  expect_eq "${at}boxes" "$boxes" "$shown"
  step_is path "$path"
  step_is link "$link"
  step_is "enabled 126" "$listOn"
  step_is id "$id"
  step_is "enabled 128" "$idOn"
  step_close
  [ -f "$d/transcript.txt" ] && fail "${at}the transceiver was touched before any command"
}

# ---- uploads that break off ------------------------------------------------

blocks_sent() { # transcript: the blocks the device has been sent so far
  local n
  n=$(grep -c ' > 81 04 12 ' "$1" 2>/dev/null)
  echo "${n:-0}"
}

step_sent() { # N | LOW-HIGH: the blocks sent, or their range
  local n
  n=$(blocks_sent "$d/transcript.txt")
  case $1 in
    *-*) if ! { [ "$n" -ge "${1%-*}" ] && [ "$n" -le "${1#*-}" ]; }; then fail "${at}not pulled during the blocks ($n sent)"; fi ;;
    *) expect_eq "${at}blocks sent" "$1" "$n" ;;
  esac
}

# The image file cut to SIZE bytes once the transcript shows the second
# block sent; the step waits until it has been.
step_cut_at_block2() { # SIZE
  local size=$1 n
  (
    for ((n = 0; n < 1500; n++)); do
      [ "$(blocks_sent "$d/transcript.txt")" -ge 2 ] && exec truncate -s "$size" "$d/fw.bin"
      sleep 0.02
    done
    exit 1
  ) &
  cut_watcher=$!
}

step_cut_done() {
  wait "$cut_watcher" || fail "${at}the upload never reached its second block"
}

# What every broken upload leaves: the error boxes in order (answered), the
# results emptied at the first, no success box after them, the controls back,
# the link closed with the device never told to start a firmware, and in the
# log the error after the blocks and no success. The transcript with its
# lines ended as the log's (it is written in text mode: CR LF on Windows)
# is transcript.lf.
step_broken() { # "BOX;BOX;..." ERROR-LINE
  local boxes=$1 error=$2 shown="" box n
  # Box after box until the run ends: Upload enabled again with no box.
  step_drive wait-box 60 state
  step_empty hardware transceiver bootloader old new
  step_is progress 0
  for ((n = 0; n < 10; n++)); do
    box=$(line box)
    [ -n "$box" ] || break
    shown+="$box;"
    wine_drv answer-box OK wait-box-or-enabled 121 30 || { fail "${at}the run did not end: $out"; break; }
  done
  expect_eq "${at}boxes" "$boxes" "$shown"
  step_drive wait-enabled 121 30 no-box 1 state
  step_enabled "104 120 121 123 128" 1
  step_empty new
  step_close
  tr -d '\r' <"$d/transcript.txt" >"$d/transcript.lf"
  step_has transcript.lf 'FT_Close (DTR down, RTS down) -> 0'
  step_lacks transcript.lf ' > 01 14$'
  step_order log 'New firmware:\n' '< CMD_WRITE_FIRM' "$error"
  step_lacks log 'CMD_START_FIRM'
  step_lacks log 'Firmware updated successfully'
}

# ---- the platform around the program ---------------------------------------

# The application for .htm files: the driver, recording what it was given
# in the row's help.txt; "-" takes it away again.
step_help_app() { # [-]
  local k='HKCR' rec # Wine's shell reads the machine's classes only
  if [ "${1:-}" = - ]; then
    wine_reg delete "$k\.htm" /f
    wine_reg delete "$k\PlinsorHelpTest" /f
    return
  fi
  rec=$(wine_path "$wine_driver")
  wine_reg add "$k\.htm" /ve /d PlinsorHelpTest /f
  wine_reg add "$k\PlinsorHelpTest\shell\open\command" /ve /d "\"$rec\" record $(wine_path "$d/help.txt") \"%1\"" /f
}

# Help opened with the application of its type: the help page beside the
# program, shown normally.
step_help_shown() {
  wait_for 30 test -s "$d/help.txt" || fail "help: never opened"
  step_drive no-box 1
  expect_eq "help opened" "show 1 $(wine_path "$d/plinsor.htm")" "$(tr -d '\r' <"$d/help.txt" 2>/dev/null)"
}

# The file dialog given a file below the current folder by its full path.
step_browse_to() { # FILE
  local full
  full=$(wine_path "$d/$1")
  step_drive set-field 103 "$full" click 104 wait-box 30 answer-box OK wait-enabled 104 30 wait-field 103 30 "${1//\//\\}"
}

# The Windows version Wine reports to plinsor.exe in this prefix; "-" the
# prefix's own again.
step_winver() { # VERSION | -
  if [ "$1" = - ]; then
    wine_reg delete 'HKCU\Software\Wine\AppDefaults\plinsor.exe' /f
  else
    wine_reg add 'HKCU\Software\Wine\AppDefaults\plinsor.exe' /v Version /d "$1" /f
  fi
}

# The row's folder made deep enough that the program's Windows path there
# has LENGTH characters; the row's files go there, its outputs stay in
# $d/.. . Files KEEP-PARENT, KEEP-HERE, KEEP-CWD in upgrade.log beside it,
# in its parent and in the current folder (the row's first folder) are
# checked by step_logs_kept.
step_deep() { # LENGTH
  local full n
  top=$d
  # Folders added until the program's Windows path has LENGTH characters.
  while :; do
    full=$(wine_path "$d/plinsor.exe")
    n=$(($1 - ${#full} - 1))
    [ $n -le 0 ] && break
    # Never leave exactly one character to go: a folder costs two at least
    # (its separator and one letter), so such a step is cut by two.
    if [ $n -gt 100 ]; then n=$(( n == 101 ? 99 : 100 )); fi
    d=$d/$(printf '%*s' "$n" '' | tr ' ' 'd')
  done
  expect_eq "path length" "$1" "${#full}"
  set_install "$d"
  echo KEEP-PARENT >"$(dirname "$d")/upgrade.log"
  echo KEEP-HERE >"$d/upgrade.log"
  echo KEEP-CWD >"$top/upgrade.log"
}

# The program of the row's deep folder (step_deep) started from the row's
# first folder, given the full path of a 3-block image beside it whose
# Windows path has LENGTH characters, and ARGS after it: the window comes
# with no box before it and shows that path.
step_start_long() { # LENGTH ARGS...
  local length=$1 folder name path
  shift
  folder=$(wine_path "$d")
  name=$((length - ${#folder} - 1 - 4))
  [ "$name" -ge 1 ] || { fail "${at}no room for an image path of $length characters"; return; }
  name=$(printf '%*s' "$name" '' | tr ' ' f).bin
  step_image 3 "$name"
  path=$(wine_path "$d/$name")
  expect_eq "image path length" "$length" "${#path}"
  step_start -cwd "$top" "$path" "$@"
  step_drive wait-window-or-box 30
  expect_eq "${at}a box before the window" "" "$(line box)"
  step_drive wait-window 30 state
  step_is path "${path//\\/\\\\}"
}

step_logs_kept() {
  expect_eq "log in the parent folder" KEEP-PARENT "$(cat "$(dirname "$d")/upgrade.log")"
  expect_eq "log beside the program" KEEP-HERE "$(cat "$d/upgrade.log")"
  expect_eq "log in the current folder" KEEP-CWD "$(cat "$top/upgrade.log")"
}

# ---- another loader beside the window ---------------------------------------

# The console loader in the row's folder SUB, with a transceiver of its own
# (SETTINGS), uploading an image of BLOCKS blocks there in the background;
# the step waits until that upload writes its blocks into the shared log,
# which it then holds to its end. The window's start does not wait for it.
step_holder() { # SUB "SETTINGS" BLOCKS
  local settings=()
  [ -z "$2" ] || IFS=';' read -r -a settings <<<"$2"
  holder=$d/$1
  wine_install "$holder" plinsorc.exe usb "${settings[@]}" || { fail "cannot install $holder"; exit 1; }
  step_image "$3" "$1/fw.bin"
  wine_start --split "$holder" plinsorc.exe upload fw.bin L=usb
  wait_for 20 holds "$log" CMD_WRITE_FIRM || fail "${at}the console upload never wrote to the shared log"
}

# The holder's upload ends, with 0.
step_holder_done() {
  wait_for 60 test -f "$holder/rc" || fail "${at}the console upload still runs after 60 s"
  expect_eq "${at}the console upload's exit code" 0 "$(cat "$holder/rc" 2>/dev/null)"
  holder=
}

# ---- the links' stand-ins --------------------------------------------------

# The run went through the stand-in, not through Wine's own ws2_32.
step_links_used() {
  grep -q ' ws2_32 WSAStartup(2\.2) -> ' "$d/links.txt" 2>/dev/null || fail "$d: the stand-in was not used"
}

# The connects of the transcript, one line each: the socket's number in
# order of appearance, then the address or device id.
step_connects() { # "LINES"
  local got
  got=$(python3 - "$d/links.txt" <<'EOF'
import re, sys
seen = {}
for l in open(sys.argv[1]):
    m = re.search(r" ws2_32 connect\((0x[0-9a-f]+), ([0-9A-F:]+)", l)
    if m:
        n = seen.setdefault(m.group(1), len(seen) + 1)
        print(n, m.group(2))
EOF
)
  expect_eq "${at}connects" "$1" "$got"
}

# Milliseconds from the first transcript line containing `from` (or from the
# time `from`, in the transcript's ms) to the first one after it containing
# `to`; "none" when either is missing.
links_gap() { # transcript from to
  python3 - "$@" <<'EOF'
import sys
t0 = None
try:
    since = float(sys.argv[2])
except ValueError:
    since = None
for l in open(sys.argv[1]):
    f = l.split()
    try:
        float(f[0])
    except (IndexError, ValueError):
        continue
    if t0 is None and (sys.argv[2] in l if since is None else float(f[0]) >= since):
        t0 = float(f[0]) if since is None else since
        if since is not None and sys.argv[3] in l:
            print(int(float(f[0]) - t0))
            sys.exit(0)
    elif t0 is not None and sys.argv[3] in l:
        print(int(float(f[0]) - t0))
        sys.exit(0)
print("none")
EOF
}

# Kept from the driver's last lines: when the last box was answered.
step_note_answered() {
  answered=$(line answered)
}

# After a lost link: the loss, then the close. The boxes are modal: the run
# goes on, and closes the link, once the last one is answered (the driver's
# "answered" time, noted before). However long a busy machine took to
# answer them, the link is closed within 3 s after that.
step_closed_after_boxes() { # LOSS-TEXT
  local gap
  gap=$(links_gap "$d/links.txt" "${answered:-none}" "closesocket(")
  if [ "$gap" = none ] || [ "$gap" -gt 3000 ]; then fail "link not closed within 3 s of the last box: $gap ms"; fi
  [ "$(links_gap "$d/links.txt" "$1" "closesocket(")" != none ] || fail "no loss before the close"
}

# No block is answered sooner than the line carries its 515 bytes at BAUD.
step_line_timed() { # BAUD
  python3 - "$d/links.txt" "$1" <<'EOF' || fail "a block answered faster than the line carries it"
import sys
sent, quickest = None, None
for l in open(sys.argv[1]):
    f = l.split()
    if len(f) > 2 and f[2] == ">":
        sent = float(f[0]) if len(f) - 3 == 515 else None
    elif len(f) > 2 and f[2] == "<" and sent is not None:
        gap = float(f[0]) - sent
        quickest = gap if quickest is None else min(quickest, gap)
        sent = None
print("quickest block reply: %s ms" % quickest)
sys.exit(0 if quickest is not None and quickest >= 515 * 10 * 1000 / int(sys.argv[2]) - 1 else 1)
EOF
}

# After a run over Bluetooth LE: the transcript with Unix line ends (the
# stand-ins write it in text mode); the three stand-ins were loaded from the
# system folder and read the settings beside the program, and none of them
# saw the loader break a rule of the platform. The numbers of the
# connection's last line are kept for step_ble.
step_ble_done() {
  local t=$d/transcript.txt n
  sed -i 's/\r$//' "$t"
  for n in BluetoothAPIs setupapi cfgmgr32; do
    grep -qiE "^ *[0-9.]+ $n loaded from C:\\\\windows\\\\(system32|syswow64)\\\\$n.dll$" "$t" ||
      fail "$n.dll: not the stand-in from the system folder"
    grep -qE "^ *[0-9.]+ $n settings .*links-sim.cfg$" "$t" || fail "$n.dll: not the settings beside the program"
  done
  if grep -q "fault:" "$t"; then fail "the stand-ins saw faults: $(grep -m3 'fault:' "$t")"; fi
  read -r commands blocks lost room beyond ms <<<"$(sed -n 's/.*UnregisterEvent -> 0; \([0-9]*\) commands, \([0-9]*\) blocks, [0-9]* notifications (\([0-9]*\) lost), least room \([0-9]*\) of [0-9]*, \([0-9]*\) bytes beyond the credit, \([0-9]*\) ms/\1 \2 \3 \4 \5 \6/p' "$t" | tail -1)"
}

# A figure of the connection's last line (commands blocks lost room beyond
# ms): equal to N, or in LOW-HIGH.
step_ble() { # FIGURE N | LOW-HIGH
  local v=${!1:-}
  case $2 in
    *-*) if ! { [ -n "$v" ] && [ "$v" -ge "${2%-*}" ] && [ "$v" -le "${2#*-}" ]; }; then fail "${at}$1 ${v:-none}, not in $2"; fi ;;
    *) expect_eq "${at}$1" "$2" "${v:-none}" ;;
  esac
}

# The run waited for the credit: MS a command at least.
step_credit_waited() { # MS
  [ "${ms:-0}" -ge $((commands * $1)) ] || fail "the run did not wait for the credit ($commands commands in ${ms:-no} ms)"
}

# ---- the short fault campaign ------------------------------------------------

# tools/campaign.sh on the case's link with its loader (the case's name:
# EXE_LINK, or kill_EXE_LINK for the kill campaign), RUNS runs with faults
# from SEED on (each followed by one without), in the case's lane: the lane's display for plinsor.exe, which
# runs them in one session so that its figures are compared across its
# runs; prefixes of the lane's own.
step_campaign() { # SEED RUNS [MODE...]: MODE --rate 0.03 unless given (--kill)
  local kind=${name#kill_}
  local loader=${kind%_*} link=${kind#*_} mode=("${@:3}")
  [ ${#mode[@]} -gt 0 ] || mode=(--rate 0.03)
  if [ "$loader" = plinsor ] && [ -z "${PLINSOR_CAMPAIGN_DISPLAY:-}" ]; then
    lane_display
    session_display 200 400 1280x1024x24 || exit 1
    export PLINSOR_CAMPAIGN_DISPLAY=$DISPLAY
  fi
  PLINSOR_CAMPAIGN_PREFIXES=$lane_dir PLINSOR_CAMPAIGN_WORK=$bin/campaign/$name-$1 \
    bash "$src/tools/campaign.sh" --tree "$bin" --exe "$loader" --link "$link" \
    --runs "$2" --seed "$1" --jobs 1 --session "$2" "${mode[@]}" || fail "seed $1"
}
