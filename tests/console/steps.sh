# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154 # the runner's words (tests/runner.sh), and the set's for it
# Sourced by tests/runner.sh for the console loader's cases: plinsorc.exe of
# a Windows build tree under Wine, with the simulated devices beside it, as
# a script runs it: command lines in, lines and exit codes out. No window
# and no display: DISPLAY is unset on purpose. A case runs in a lane of the
# end-to-end tests (tools/lib/lanes.sh), holding the lane to its end, in the
# lane's console prefix: a console program on a terminal (the Ctrl+C case)
# would otherwise set up the prefix's desktop without a display, and the
# windows of the next end-to-end case in it would never show.
#
# Where a row runs:
#   usb    the lane's console prefix, the simulated transceiver beside the
#          program; "shared log" is the prefix's upgrade.log
#   links  the lane's console-links prefix, with the links' stand-ins set
#          up for plinsorc.exe: ws2_32.dll beside the program for Bluetooth
#          and IrDA (the DLL override makes Wine take it), and the three
#          Bluetooth LE libraries in the prefix's system folder
#          (tools/lib/ble_standins.sh), all reading links-sim.cfg beside
#          the program, their transcript "links"
# A case's rows all run in one of them.

set_tables=("$src/tests/console/rows.sh")
json_lines=$src/tests/console/json_lines.py
json_check=$src/tests/console/json_check.py
wine_tree "$bin" plinsorc.exe || exit 1
for f in "$bin/sim/FTD2XX.dll" "$bin/tools/ctrlc.exe" "$bin/sim/ws2_32.dll"; do
  [ -f "$f" ] || { echo "missing $f"; exit 1; }
done
set_what=$(basename "$bin")

set_begin() {
  unset DISPLAY
  wine_env
  where=
}

set_where() { # WHERE
  [ "$1" = "$where" ] && return 0
  [ -z "$where" ] || { fail "a console case runs in one place"; exit 1; }
  where=$1
  case $1 in
    usb) wine_prefix "${PLINSOR_CONSOLE_PREFIX:-$lane_dir/console}" win64 console ;;
    links) wine_prefix "${PLINSOR_CONSOLE_LINKS_PREFIX:-$lane_dir/console-links}" win64 console-links ;;
    *) false ;;
  esac || { fail "no prefix for $1"; exit 1; }
  log=$(wine_shared_log)
}

set_end() { :; }

# The loader and the simulated transceiver (its settings: a transcript, the
# received image and the lines given) in dir; for links the stand-in
# ws2_32.dll too, and the links' settings hold the lines, with the line
# timing off.
set_install() { # dir [settings lines...]
  local d=$1
  shift
  if [ "$where" = links ]; then set -- "timing = off" "$@"; fi
  wine_install "$d" plinsorc.exe "$where" "$@" || { fail "cannot install $d"; exit 1; }
}

# The loader and the simulated transceiver with exactly these settings
# lines, the tree's files named (tools/lib/wine.sh, wine_files) beside them.
step_bare() { # "LINES" [FILES...]
  local lines=$1
  shift
  wine_files "$d" plinsorc.exe FTD2XX.dll "$@" || fail "${at}cannot install $d"
  printf '%s\n' "$lines" >"$d/ftd2xx-sim.cfg"
}

step_files() { # NAMES...: the tree's files in the row's folder
  wine_files "$d" "$@" || fail "${at}cannot install $d"
}

# ---- running the loader ----------------------------------------------------

# Runs the loader in the row's folder; its exit code in $rc, its output in
# $out and $err (line ends made plain; $crlf counts the lines that ended in
# CR LF).
step_run() { # args...
  (cd "$d" && wine_run plinsorc.exe "$@" >"$d/out" 2>"$d/err")
  rc=$?
  out=$(tr -d '\r' <"$d/out")
  err=$(tr -d '\r' <"$d/err")
  crlf=$(grep -c $'\r$' "$d/out")
}

# Starts the loader in the row's folder (or its folder SUB) in the
# background; rc appears there when it ends, and its Wine process id is in pid.
step_start() { # [-in SUB] args...
  local from=$d
  if [ "${1:-}" = -in ]; then from=$d/$2; shift 2; fi
  wine_start --split "$from" plinsorc.exe "$@"
}

# On a terminal, as Wine gives a program a console only there: script(1)
# provides one, on which tools/ctrlc starts the loader and, once the log
# LOG holds ten blocks, sends Ctrl+C to the console's processes with
# GenerateConsoleCtrlEvent, as a key press would. The outputs go to files,
# not to the terminal; the exit code in $rc.
step_press_ctrlc() { # LOG args...
  local at_log=$1
  shift
  command -v script >/dev/null || { fail "script(1) is missing (util-linux)"; return; }
  printf '%s\n' ". \"$src/tools/lib/wine.sh\" && cd \"$d\" && wine_exec ctrlc.exe $at_log CMD_WRITE_FIRM 10 -- plinsorc.exe $* >out 2>err" >"$d/press.sh"
  script -qec "bash '$d/press.sh'" /dev/null </dev/null >"$d/terminal.txt" 2>&1
  rc=$?
  out=$(tr -d '\r' <"$d/out")
  err=$(tr -d '\r' <"$d/err")
}

# ---- what it said ------------------------------------------------------------

step_exit() { # CODE
  expect_eq "${at}exit code" "$1" "$rc"
}

step_out() { # TEXT: standard output, whole
  expect_eq "${at}output" "$1" "$out"
}

step_out_like() { # GLOB
  expect_like "${at}output" "$1" "$out"
}

step_err() { # TEXT: standard error, whole
  expect_eq "${at}errors" "$1" "$err"
}

step_err_like() { # GLOB
  expect_like "${at}errors" "$1" "$err"
}

step_crlf() { # N: lines of standard output that end in CR LF
  expect_eq "${at}lines ending in CR LF" "$1" "$crlf"
}

# The --json objects of standard output as tests/console/json_lines.py
# reads them, but those whose line matches the pattern given.
step_objects() { # TEXT [-v PATTERN]
  local got
  got=$(python3 "$json_lines" "$d/out") || fail "${at}json: $got"
  [ "${2:-}" = -v ] && got=$(grep -Ev -- "$3" <<<"$got")
  expect_eq "${at}objects" "$1" "$got"
}

step_objects_like() { # GLOB [-v PATTERN]
  local got
  got=$(python3 "$json_lines" "$d/out")
  [ "${2:-}" = -v ] && got=$(grep -Ev -- "$3" <<<"$got")
  expect_like "${at}objects" "$1" "$got"
}

# The lines of standard output prefixed by ID (the prefix taken off), but
# its last one, the summary.
device_lines() { # ID
  grep "^$1: " <<<"$out" | sed "s/^$1: //" | head -n -1
}

# What a whole upload of BLOCKS blocks through TRANSCEIVER writes on stdout.
uploaded_lines() { # TRANSCEIVER BLOCKS
  printf '%s\n' "Transceiver id: $1" "Hardware: Tavirelo Sonder+ S/N SN000042" "Bootloader: Boot ver. 1.0" \
    "Old firmware: Sonder ver. 1.2" "New firmware: Tavirelo Sonder+ firmware ver. 1.3" \
    "Writing block $2 of $2 (100%)" "Firmware updated succesfully."
}

blocks_written() { # transcript: the block count of its last FT_Close
  sed -n 's/.*FT_Close (DTR down, RTS down) -> 0; [0-9]* commands, \([0-9]*\) blocks.*/\1/p' "$1" | tail -n 1
}

step_blocks() { # N: the blocks written, by the transcript's last close
  expect_eq "${at}blocks" "$1" "$(blocks_written "$d/transcript.txt")"
}

# ---- rows of a kind ------------------------------------------------------------

# A run that ends as a run can, with its exit code and what it says, in a
# log of its own. link: "-" the transceiver was never asked, "x" asked but
# nothing opened, "o" opened and closed again.
step_outcome() { # rc "output glob" "errors glob" -|x|o args...
  local want=$1 outGlob=$2 errGlob=$3 link=$4
  shift 4
  step_run --log log.txt "$@"
  step_exit "$want"
  step_out_like "$outGlob"
  step_err_like "$errGlob"
  local t=$d/transcript.txt
  case $link in
    -) [ -f "$t" ] && fail "${at}the transceiver was used" ;;
    x) { [ -f "$t" ] && ! holds "$t" FT_OpenEx; } || fail "${at}expected a search without an open" ;;
    o) holds "$t" "FT_Close (DTR down, RTS down) -> 0" || fail "${at}the link was not closed" ;;
  esac
  return 0
}

# A failure with --json: its exit code, its errors, and the objects but the
# results and progress.
step_json_ends() { # rc "errors glob" "objects glob" args...
  local want=$1 errors=$2 objects=$3
  shift 3
  step_run "$@" --json --log log.txt
  step_exit "$want"
  step_err_like "$errors"
  step_objects_like "$objects" -v "^(result|progress) "
}

# What each link's rows differ in: the device id given, the transceiver id
# reported, the settings that lose the link mid-upload and what is said then,
# the settings that leave the link without its library, the notice that
# comes first on stderr, and (--all) two devices, the second of which cannot
# be connected. Winsock is imported by the loader, so for Bluetooth and IrDA
# the library "missing" is Winsock that does not start (WSASYSNOTREADY,
# from settings the stand-ins refuse, each saying why on stderr); for
# Bluetooth LE it is BluetoothAPIs.dll that cannot be loaded. Set for the
# case (its name), before its rows are read.
link_of_case() {
  link=$name
  local b="Tavirelo Sonder+"
  named= # what the JSON objects name, when not the id shown
  case $link in
    bt)
      # By name: the search notice comes first.
      id=("A=Tavirelo Sonder+") shown=00:1A:7D:DA:71:13 notice="Bluetooth device search in progress..."
      lost="[bt];lost = send 10054 after 8" lostText=$'Communication broken.\nSending error.'
      nodev="[bt];no_devices = on"
      nolib="[bt];byte_rat = 9" nolibText="*Cannot init communication library."
      batch="[bt];device = 00:1A:7D:DA:71:13 $b;device = 00:1A:7D:DA:71:14 $b;connect_fail = 00:1A:7D:DA:71:14 10061"
      batchOk=00:1A:7D:DA:71:13 failing=00:1A:7D:DA:71:14 ;;
    ir)
      # No transceiver id is shown; the JSON names the peer by its IrDA id.
      id=() shown="" named=A1B2C3D4 notice=
      lost="[ir];lost = recv 10053 after 152" lostText=$'Communication broken.\nReceiving error.'
      nodev="[ir];no_devices = on"
      nolib="[ir];wire = 9" nolibText="*Cannot init communication library." ;;
    ble)
      id=(A=0a:1b:2c:3d:4e:5f) shown=0a:1b:2c:3d:4e:5f notice=
      lost="[ble];write_fail = after 18 0x8007048F" lostText="Sending error."
      nodev="[ble];no_devices = on"
      nolib="" nolibText="Cannot connect."
      batch="[ble];device = 0A:1B:2C:3D:4E:5F $b;device = 0A:1B:2C:3D:4E:60 $b;busy = 0A:1B:2C:3D:4E:60"
      batchOk=0a:1b:2c:3d:4e:5f failing=0a:1b:2c:3d:4e:60 ;;
  esac
}

# One row of a link's failure table: the loader run (image given for an
# upload) over the case's link, its exit code and both streams compared,
# and the link's end in the stand-ins' transcript: "o" a connection made
# and closed, "-" none. Then again with --json, held against the text: every
# line one JSON object, all naming one device (the transceiver id once
# connected), the results and blocks that the text showed, and last the
# outcome: the exit code and the error the text gave on stderr. With -nolib,
# Bluetooth LE's library is missing for the loader.
step_link() { # [-nolib] rc "output glob" "errors glob" o|- check|upload
  local overrides=$WINEDLLOVERRIDES
  if [ "$1" = -nolib ]; then overrides="bluetoothapis=;$WINEDLLOVERRIDES"; shift; fi
  local want=$1 outGlob=$2 error=$3 opened=$4 command=$5
  local errGlob=$error
  [ -n "$notice" ] && errGlob=$notice${errGlob:+$'\n'$errGlob}
  local args=("$command")
  [ "$command" = upload ] && args+=(fw.bin)
  step_image 5
  WINEDLLOVERRIDES=$overrides step_run "${args[@]}" "L=$link" "${id[@]}" --log log.txt
  step_exit "$want"
  step_out_like "$outGlob"
  step_err_like "$errGlob"
  local t=$d/links.txt end="device released:"
  [ "$link" = ble ] && end="UnregisterEvent -> 0;"
  sed -i 's/\r$//' "$t" 2>/dev/null
  case $opened in
    o) holds "$t" "$end" || fail "${at}no connection made and closed" ;;
    -) holds "$t" "$end" && fail "${at}a connection was made" ;;
  esac
  if [ "$link" = ble ] && grep -q "fault:" "$t"; then fail "${at}the stand-ins saw faults: $(grep -m3 'fault:' "$t")"; fi
  grep -q "Firmware updated successfully" "$d/log.txt" && [ "$want" != 0 ] && fail "${at}counted as a success in the log"
  mv "$d/out" "$d/out.txt"
  WINEDLLOVERRIDES=$overrides step_run "${args[@]}" "L=$link" "${id[@]}" --json --log log.txt
  expect_eq "${at}--json: exit code" "$want" "$rc"
  local why
  why=$(python3 "$json_check" run "$d/out" "$d/out.txt" "$want" "${error#\*}" "${named:-$shown}") || fail "${at}--json: $why"
  return 0
}

# --all over the link's two devices: a loader each, its lines prefixed by
# its device id and with a log of its own, one summary each, and the worst
# exit code: the one that cannot be connected. The one connected wrote the
# only image.
step_link_all() {
  local ok=$batchOk
  step_image 3
  step_run upload fw.bin "L=$link" --all --log batch.log
  step_exit 5
  expect_eq "${at}summaries" "$ok: success (exit 0)
$failing: cannot connect (exit 5)" "$(tail -n 2 <<<"$out")"
  expect_eq "${at}the first one's lines" "$(uploaded_lines "$ok" 3)" "$(device_lines "$ok")"
  step_err "$failing: Cannot connect."
  step_same 1536
  expect_eq "${at}the loaders' logs" 2 "$(find "$d" -name 'batch-*.log' | wc -l)"
}

# One row of the lists: plinsorc list over the links' stand-ins, as text and
# then as JSON lines (every line parsed, the devices and the outcome held
# against the row). devices: "LINK|ID|NAME|IN_USE|SHOWN" lines, IN_USE 1 for
# a USB transceiver held by another program, SHOWN the name as the text line
# shows it when that differs; the text is LINK ID "NAME" with " (in use)"
# after a transceiver in use. With -without, the stand-ins named are taken
# out of the program's folder (FTD2XX.dll, ws2_32.dll: then Wine's own);
# with -nolib, Bluetooth LE's library is missing for the loader. A list
# connects to nothing: no open, no connect, no GATT call.
step_list() { # [-without "FILES"] [-nolib] rc "devices" "errors glob" args...
  local without="" overrides=$WINEDLLOVERRIDES f
  if [ "$1" = -without ]; then without=$2; shift 2; fi
  if [ "$1" = -nolib ]; then overrides="bluetoothapis=;$WINEDLLOVERRIDES"; shift; fi
  local want=$1 devices=$2 errGlob=$3
  shift 3
  for f in $without; do rm "$d/$f"; done
  local text="" link id name inUse shown
  while IFS='|' read -r link id name inUse shown; do
    [ -n "$link" ] || continue
    text+="$link $id \"${shown:-$name}\"$([ "$inUse" = 1 ] && echo " (in use)")"$'\n'
  done <<<"$devices"
  WINEDLLOVERRIDES=$overrides step_run list "$@" --log log.txt
  step_exit "$want"
  step_out "${text%$'\n'}"
  step_err_like "$errGlob"
  mv "$d/out" "$d/out.txt"
  WINEDLLOVERRIDES=$overrides step_run list "$@" --json --log log.txt
  expect_eq "${at}--json: exit code" "$want" "$rc"
  expect_like "${at}--json: errors" "$errGlob" "$err"
  local why
  why=$(python3 "$json_check" list "$d/out" "$want" "$devices") || fail "${at}--json: $why"
  sed -i 's/\r$//' "$d/links.txt" "$d/transcript.txt" 2>/dev/null
  if grep -q "FT_OpenEx\|FT_SetBaudRate" "$d/transcript.txt" 2>/dev/null; then fail "${at}a transceiver was opened"; fi
  if grep -q "ws2_32 connect(\|BluetoothGATT" "$d/links.txt" 2>/dev/null; then fail "${at}a device was connected"; fi
  return 0
}

# The Windows version Wine reports to plinsorc.exe in this prefix; "-" the
# prefix's own again.
step_winver() { # VERSION | -
  local key='HKCU\Software\Wine\AppDefaults\plinsorc.exe'
  if [ "$1" = - ]; then
    wine_reg delete "$key" /f
  else
    wine_reg add "$key" /v Version /d "$1" /f
  fi
}

# ---- batches -------------------------------------------------------------------

# The --all upload over SERIALS, FAILING's link lost mid-upload: the lines of
# each loader and its log (its own only), the failure in its lines and its
# summary.
step_all_each() { # FAILING SERIALS...
  local failing=$1 s n summary=""
  shift
  for s in "$@"; do
    if [ "$s" = "$failing" ]; then
      summary+="$s: the run failed (exit 6)"$'\n'
      expect_like "$s: its lines" "Transceiver id: $s"$'\n'"*New firmware: *"$'\n'"Writing block 3 of 5 (60%)" \
        "$(device_lines "$s")"
      [ -f "$d/received-$s.bin" ] && head -c 2560 "$d/fw.bin" | cmp -s - "$d/received-$s.bin" &&
        fail "$s: the whole image arrived though its link was lost"
    else
      summary+="$s: success (exit 0)"$'\n'
      expect_eq "$s: its lines" "$(uploaded_lines "$s" 5)" "$(device_lines "$s")"
      head -c 2560 "$d/fw.bin" | cmp -s - "$d/received-$s.bin" || fail "$s: image received differs"
    fi
    in_order "$d/batch-$s.log" "Device identifier: $s\\n" "Transceiver id:\\n\\t$s\\n" || fail "$s: its log"
    for n in "$@"; do
      [ "$n" != "$s" ] && holds "$d/batch-$s.log" "$n" && fail "$s: the log of another"
    done
  done
  expect_eq "upload: summaries" "${summary%$'\n'}" "$(tail -n $# <<<"$out")"
}

# The --all --json check over SERIALS: each device's objects, whole.
step_all_json() { # SERIALS...
  local objects s
  objects=$(python3 "$json_lines" "$d/out") || fail "json: $objects"
  for s in "$@"; do
    expect_eq "json $s" "device '$s' link='usb' name='Tavirelo Sonder*' in_use=False
result '$s' label='Transceiver id' value='$s'
result '$s' label='Hardware' value='Tavirelo Sonder+ S/N SN000042'
result '$s' label='Bootloader' value='Boot ver. 1.0'
result '$s' label='Old firmware' value='Sonder ver. 1.2'
outcome '$s' exit=0
summary '$s' exit=0 text='success'" "$(grep "^[a-z]* '$s' " <<<"$objects")"
  done
  expect_eq "json: the last object" "outcome None exit=0" "$(tail -n 1 <<<"$objects")"
}

# Two loaders at once, each on its own transceiver (the row's folders a
# and b, installed with the settings given) with its own log: both are
# writing blocks before either has ended, both succeed with their own
# image, and neither's log names the other's transceiver.
step_together() { # "SETTINGS-A" "SETTINGS-B"
  local a=$d/a b=$d/b id other x blocks sa sb
  IFS=';' read -r -a sa <<<"$1"
  IFS=';' read -r -a sb <<<"$2"
  set_install "$a" "${sa[@]}"
  set_install "$b" "${sb[@]}"
  # Long enough that neither ends before the other's start, on a busy machine too.
  step_image 60 a/fw.bin
  step_image 56 b/fw.bin 1.4.0 "Sonder B"
  step_start -in a upload fw.bin L=usb A=FTAAAA01 --log a.log
  step_start -in b upload fw.bin L=usb A=FTBBBB02 --log b.log
  # shellcheck disable=SC2317 # called by wait_for
  both_writing() { holds "$a/a.log" CMD_WRITE_FIRM && holds "$b/b.log" CMD_WRITE_FIRM; }
  wait_for 20 both_writing || fail "together: the two uploads never ran at the same time"
  [ -f "$a/rc" ] || [ -f "$b/rc" ] && fail "together: one ended before the other was writing"
  wait_for 60 test -f "$a/rc" -a -f "$b/rc" || fail "together: still running after 60 s"
  wait
  for x in a b; do
    [ "$x" = a ] && id=FTAAAA01 other=FTBBBB02 blocks=60 || id=FTBBBB02 other=FTAAAA01 blocks=56
    expect_eq "together $x: exit code" 0 "$(cat "$d/$x/rc" 2>/dev/null)"
    expect_eq "together $x: last line" "Firmware updated succesfully." "$(tr -d '\r' <"$d/$x/out" | tail -n 1)"
    expect_eq "together $x: errors" "" "$(cat "$d/$x/err")"
    head -c $((blocks * 512)) "$d/$x/fw.bin" | cmp -s - "$d/$x/received.bin" ||
      fail "together $x: image received differs"
    in_order "$d/$x/$x.log" "Device identifier: $id\\n" "Transceiver id:\\n\\t$id\\n" "Firmware updated successfully." ||
      fail "together $x: its log"
    holds "$d/$x/$x.log" "$other" && fail "together $x: the other loader's transceiver is in its log"
  done
}

# The shared log held by an upload started before: it writes blocks there.
step_log_held() {
  wait_for 20 holds "$log" CMD_WRITE_FIRM || fail "${at}the first upload never wrote to the shared log"
}

# The upload of the row's folder SUB still runs, and then ends with 0.
step_held_to_end() { # SUB
  local s=$d/$1
  [ -f "$s/rc" ] && fail "${at}the upload holding the log had ended already"
  wait_for 60 test -f "$s/rc" || fail "${at}the upload still runs after 60 s"
  wait
  expect_eq "${at}the upload's exit code" 0 "$(cat "$s/rc" 2>/dev/null)"
}

# The blocks of an interrupted upload: the link closed after LOW to HIGH of
# them, and those the device received are the image's.
step_interrupted_blocks() { # LOW HIGH
  local n
  n=$(blocks_written "$d/transcript.txt")
  if [ -z "$n" ] || [ "$n" -lt "$1" ] || [ "$n" -gt "$2" ]; then
    fail "${at}expected the link closed after $1 to $2 blocks, got [$n]"
  else
    head -c $((n * 512)) "$d/fw.bin" | cmp -s - "$d/received.bin" || fail "${at}the blocks received differ"
  fi
}

case $name in bt | ir | ble) link_of_case ;; esac

# ---- more of what it said ------------------------------------------------------

step_err_sorted() { # TEXT: standard error's lines, sorted
  expect_eq "${at}errors" "$1" "$(sort <<<"$err")"
}

step_out_tail() { # TEXT: the last lines of standard output, as many as TEXT has
  expect_eq "${at}output's end" "$1" "$(tail -n "$(wc -l <<<"$1")" <<<"$out")"
}

step_only_prefixed() { # ERE: every line of standard output starts with a match, ": " after it
  grep -vqE "^($1): " <<<"$out" && fail "${at}a line without its serial: $(grep -vE "^($1): " <<<"$out" | head -n 1)"
  return 0
}

step_only() { # FILE ERE: every line of the file matches
  grep -vE -- "$2" "$(case_file "$1")" | grep -q . && fail "${at}more than the list was asked of the driver"
  return 0
}

step_empty_received() { # the device received no image
  [ -f "$d/received.bin" ] && [ -s "$d/received.bin" ] && fail "${at}the device received an image"
  return 0
}
