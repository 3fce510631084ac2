# Sourced by e2e.sh: the Bluetooth and IrDA links end to end. The unchanged
# plinsor.exe runs with the stand-in ws2_32.dll of the build tree beside it
# (sim/ws2_32.cpp, the simulated device behind RFCOMM and IrDA sockets),
# taken by Wine for plinsor.exe only through the per-program DLL override.
# The stand-in reads links-sim.cfg beside the program and writes its calls
# to links.txt and the received image to received.bin. Timing is off except
# where it is the point.

links_dll=$bin/sim/ws2_32.dll
links_key='HKCU\Software\Wine\AppDefaults\plinsor.exe\DllOverrides'

# The prefix, with ws2_32 native first for plinsor.exe: Wine then takes the
# ws2_32.dll beside the program. Other programs keep Wine's own.
links_prefix() {
  use_prefix 64
  [ -f "$links_dll" ] || { fail "missing $links_dll"; exit 1; }
  "$wine" reg add "$links_key" /v ws2_32 /d native,builtin /f >/dev/null 2>&1 8>&- || fail "override not set"
}

links_prefix_done() {
  "$wine" reg delete "$links_key" /v ws2_32 /f >/dev/null 2>&1 8>&-
}

# The program, the help page and the stand-in in dir, with the settings
# lines given after the transcript and image lines.
links_install() { # dir [settings lines...]
  local d=$1; shift
  install "$d"
  cp "$links_dll" "$d/"
  links_settings "$d" links.txt "$@"
}

# The run went through the stand-in, not through Wine's own ws2_32.
links_loaded() { # dir
  grep -q ' ws2_32 WSAStartup(2\.2) -> ' "$1/links.txt" 2>/dev/null || fail "$1: the stand-in was not used"
}

# The connects of the transcript, one line each: the socket's number in
# order of appearance, then the address or device id.
links_connects() { # transcript
  python3 - "$1" <<'EOF'
import re, sys
seen = {}
for l in open(sys.argv[1]):
    m = re.search(r" ws2_32 connect\((0x[0-9a-f]+), ([0-9A-F:]+)", l)
    if m:
        n = seen.setdefault(m.group(1), len(seen) + 1)
        print(n, m.group(2))
EOF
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

# After a lost link: the loss, then the close. The boxes are modal: the run
# goes on, and closes the link, once the last one is answered (the driver's
# "answered" time). However long a busy machine took to answer them, the
# link is closed within 3 s after that.
links_closed_after_boxes() { # dir answered-ms loss-text
  local gap
  gap=$(links_gap "$1/links.txt" "${2:-none}" "closesocket(")
  [ "$gap" != none ] && [ "$gap" -le 3000 ] || fail "link not closed within 3 s of the last box: $gap ms"
  [ "$(links_gap "$1/links.txt" "$3" "closesocket(")" != none ] || fail "no loss before the close"
}

# A Check that ends in a box: the box's text in $out's "box" line.
links_refused_row() { # label "expected box" args -- settings...
  local label=$1 box=$2
  shift 2
  local args=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do args+=("$1"); shift; done
  shift
  local d=$work/$label
  rm -f "$log"
  links_install "$d" "$@"
  start "$d" "${args[@]}"
  drv wait-window 20 click 120 wait-box 30 || fail "$label: no box: $out"
  expect_eq "$label: box" "$box" "$(line box)"
  drv answer-box OK no-box 1 wait-enabled 120 30 || fail "$label: $out"
  close_app "$d"
}

# ---- classic Bluetooth -------------------------------------------------------

# A check, then an upload, in one session, by address: the address is read
# by the platform (lower case given) and shown as the platform writes it.
case_bt_run() {
  links_prefix
  local d=$work
  links_install "$d" "timing = off"
  python3 "$here/mkimage.py" "$d/fw.bin" 5
  start "$d" fw.bin L=bt A=00:1a:7d:da:71:13
  drv wait-window 20 click 120 wait-disabled 120 10 wait-enabled 120 30 no-box 1 state || fail "check: $out"
  expect_eq "check: hardware" "Tavirelo Sonder+ S/N SN000042" "$(line 'field 112')"
  expect_eq "check: transceiver" "00:1A:7D:DA:71:13" "$(line 'field 131')"
  expect_eq "check: bootloader" "Boot ver. 1.0" "$(line 'field 114')"
  expect_eq "check: old firmware" "Sonder ver. 1.2" "$(line 'field 116')"
  drv click 121 wait-box 30 state || fail "upload: no box: $out"
  expect_eq "upload: box" "Info|Firmware updated succesfully." "$(line box)"
  expect_eq "upload: new firmware" "Tavirelo Sonder+ firmware ver. 1.3" "$(line 'field 118')"
  expect_eq "upload: progress" 100 "$(line progress)"
  drv answer-box OK
  close_app "$d"
  links_loaded "$d"
  head -c 2560 "$d/fw.bin" | cmp -s - "$d/received.bin" || fail "image received differs"
  grep -q "WSALookupServiceBegin" "$d/links.txt" && fail "a lookup for an address"
  expect_eq "connects" "1 00:1A:7D:DA:71:13
2 00:1A:7D:DA:71:13" "$(links_connects "$d/links.txt")"
  in_order "$d/links.txt" 'connect(0x' ', port 0, serial port class), not blocking' 'connect -> 10035 (in progress)' \
    'connected' 'select -> 1: writable' 'ioctlsocket(FIONBIO, 0) -> 0' 'device released: 6 commands, 0 blocks' \
    'WSACleanup -> 0' 'connect(0x' 'device released: 11 commands, 5 blocks' 'WSACleanup -> 0' ||
    fail "transcript out of order"
  in_order "$log" 'Link type: bt\n' 'Device identifier: 00:1a:7d:da:71:13\n' 'OpenBt: socket() call\n' \
    'OpenBt: _connect() call\n' 'Receive buffer: 8192 B\n' 'Transceiver id:\n\t00:1A:7D:DA:71:13\n' \
    'Hardware:\n\tTavirelo Sonder+ S/N SN000042\n' 'Firmware file: fw.bin\n' 'Link type: bt\n' \
    '< CMD_START_FIRM' 'Firmware updated successfully.\n' || fail "log out of order"
  [ "$(grep -c 'CMD_WRITE_FIRM' "$log")" = 5 ] || fail "expected 5 blocks in the log"
  links_prefix_done
}

# By name, letter case ignored, among devices of other names: the device
# connected last in this process is tried first; a refused one makes way
# for the next of the list; a time-out to the last device is tried again on
# the same socket.
case_bt_lookup() {
  links_prefix
  local d=$work
  links_install "$d" "timing = off" "[bt]" \
    "device = 00:1A:7D:DA:71:13 Tavirelo Sonder+" \
    "device = 00:1A:7D:DA:71:20 Tavirelo Mino" \
    "device = 00:1A:7D:DA:71:14 Tavirelo Sonder+" \
    "connect_fail = 00:1A:7D:DA:71:13 10061 times 1" \
    "connect_fail = 00:1A:7D:DA:71:14 10060 after 2 times 1"
  start "$d" L=bt "A=TAVIRELO SONDER+"
  local run
  for run in 1 2 3; do
    drv wait-window 20 click 120 wait-disabled 120 10 wait-enabled 120 30 no-box 1 state || fail "check $run: $out"
    expect_eq "check $run: transceiver" "00:1A:7D:DA:71:14" "$(line 'field 131')"
    expect_eq "check $run: hardware" "Tavirelo Sonder+ S/N SN000042" "$(line 'field 112')"
  done
  close_app "$d"
  links_loaded "$d"
  # 1: ..13 refused, ..14; 2: ..14 first; 3: ..14 times out, again on the same socket.
  expect_eq "connects" "1 00:1A:7D:DA:71:13
2 00:1A:7D:DA:71:14
3 00:1A:7D:DA:71:14
4 00:1A:7D:DA:71:14
4 00:1A:7D:DA:71:14" "$(links_connects "$d/links.txt")"
  expect_eq "lookups" 3 "$(grep -c 'WSALookupServiceBeginA(NS_BTH, flags 0x0112) -> 0' "$d/links.txt")"
  local found='Found device "TAVIRELO SONDER+": '
  in_order "$log" 'Device identifier: TAVIRELO SONDER+\n' "$found(00:1A:7D:DA:71:13)\n" "$found(00:1A:7D:DA:71:14)\n" \
    '!connect: WSAGetLastError 10061\n' 'Transceiver id:\n\t00:1A:7D:DA:71:14\n' \
    "$found(00:1A:7D:DA:71:13)\n" "$found(00:1A:7D:DA:71:14)\n" 'Transceiver id:\n\t00:1A:7D:DA:71:14\n' \
    "$found(00:1A:7D:DA:71:14)\n" '!connect 1st trial: WSAGetLastError 10060\n' 'Receive buffer: 8192 B\n' \
    'Transceiver id:\n\t00:1A:7D:DA:71:14\n' || fail "log out of order"
  [ "$(grep -c '71:20' "$log")" = 0 ] || fail "a device of another name was taken"
  links_prefix_done
}

# Nothing to connect to, and settings the stand-in refuses.
case_bt_refused() {
  links_prefix
  local none="Error|Cannot connect.\\n\\n"
  links_refused_row no-devices "$none" L=bt "A=Tavirelo Sonder+" -- "timing = off" "[bt]" "no_devices = on"
  in_order "$log" 'Device identifier: Tavirelo Sonder+\n' || fail "no-devices: log"
  grep -q "OpenBt:" "$log" && fail "no-devices: a socket without a device"
  links_loaded "$work/no-devices"

  links_refused_row absent "$none" L=bt A=00:1A:7D:DA:71:99 -- "timing = off"
  in_order "$log" 'OpenBt: _connect() call\n' '!connect: WSAGetLastError 10060\n' || fail "absent: log"
  grep -q "WSALookupServiceBegin" "$work/absent/links.txt" && fail "absent: a lookup for an address"

  # A mistake in the settings: Winsock does not start, for every link.
  links_refused_row settings "Error|Cannot init communication library.\\n\\n" L=bt -- "[bt]" "byte_rat = 9"
  grep -q "line 4: unknown key 'byte_rat' in \[bt\]" "$work/settings/links.txt" || fail "settings: no reason given"
  in_order "$log" '!WSAStartup: WSAGetLastError 10091\n' || fail "settings: log"
  links_prefix_done
}

# The link lost in the middle of an upload: the broken link's boxes within
# the reply timeout, never the success box, and the next run connects again.
case_bt_lost() {
  links_prefix
  local d=$work
  links_install "$d" "timing = off" "[bt]" "lost = send 10054 after 8"
  python3 "$here/mkimage.py" "$d/fw.bin" 5
  start "$d" fw.bin L=bt "A=Tavirelo Sonder+"
  drv wait-window 20 click 121 wait-box 30 || fail "no box: $out"
  expect_eq "first box" "Error|Communication broken.\\n" "$(line box)"
  drv answer-box OK wait-box 30 || fail "no second box: $out"
  expect_eq "second box" "Error|Sending error.\\n" "$(line box)"
  drv answer-box OK wait-enabled 120 30 no-box 3 state || fail "a further box: $out"
  local answered
  answered=$(line answered)
  expect_eq "progress" 0 "$(line progress)"
  for id in 112 114 116 118; do expect_eq "field $id emptied" "" "$(line "field $id")"; done
  drv click 120 wait-disabled 120 10 wait-enabled 120 30 no-box 1 state || fail "check after the loss: $out"
  expect_eq "check after the loss" "Tavirelo Sonder+ S/N SN000042" "$(line 'field 112')"
  close_app "$d"
  links_loaded "$d"
  links_closed_after_boxes "$d" "$answered" "connection lost at send 9"
  in_order "$d/links.txt" 'connection lost at send 9' 'send(515) -> 10054' 'device released: 8 commands, 3 blocks' \
    'connect(0x' 'device released: 6 commands, 0 blocks' || fail "transcript out of order"
  in_order "$log" '!send: WSAGetLastError 10054\n' '^ INT_DISC\n' '!Communication broken.\n' '!Sending error.\n' ||
    fail "log out of order"
  grep -q "Firmware updated successfully" "$log" && fail "a lost link counted as success"
  links_prefix_done
}

# ---- IrDA --------------------------------------------------------------------

# A check, then an upload with the line timed at 115200 baud: the first
# device discovered, 9-wire IrCOMM, no device id.
case_ir_run() {
  links_prefix
  local d=$work
  links_install "$d" "[ir]" "device = A1B2C3D4 Sonder+ bench" "device = 0F0E0D0C Other"
  python3 "$here/mkimage.py" "$d/fw.bin" 3
  start "$d" fw.bin L=ir
  drv wait-window 20 click 120 wait-disabled 120 10 wait-enabled 120 30 no-box 1 state || fail "check: $out"
  expect_eq "check: hardware" "Tavirelo Sonder+ S/N SN000042" "$(line 'field 112')"
  expect_eq "check: transceiver" "" "$(line 'field 131')"
  expect_eq "check: old firmware" "Sonder ver. 1.2" "$(line 'field 116')"
  drv click 121 wait-box 30 state || fail "upload: no box: $out"
  expect_eq "upload: box" "Info|Firmware updated succesfully." "$(line box)"
  expect_eq "upload: progress" 100 "$(line progress)"
  drv answer-box OK
  close_app "$d"
  links_loaded "$d"
  head -c 1536 "$d/fw.bin" | cmp -s - "$d/received.bin" || fail "image received differs"
  in_order "$d/links.txt" 'socket(AF_IRDA, SOCK_STREAM)' 'IRLMP_ENUMDEVICES) -> 0, 2 device(s)' \
    'IRLMP_IAS_QUERY, A1B2C3D4 "IrDA:IrCOMM" "Parameters") -> 0, type 2' 'IRLMP_9WIRE_MODE, 1) -> 0' \
    'A1B2C3D4 "IrDA:IrCOMM", 9-wire)' 'connected' 'device released: 6 commands, 0 blocks' \
    'connect(0x' 'device released: 9 commands, 3 blocks' || fail "transcript out of order"
  grep -q '0F0E0D0C' "$d/links.txt" && fail "the second device was used"
  # At 115200 baud a block's 515 bytes take 44.7 ms on the line before the
  # device has them: no block is answered sooner.
  python3 - "$d/links.txt" <<'EOF' || fail "a block answered faster than the line carries it"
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
sys.exit(0 if quickest is not None and quickest >= 515 * 10 * 1000 / 115200 - 1 else 1)
EOF
  in_order "$log" 'Link type: ir\n' 'Transceiver id:\n\t\n' 'Hardware:\n\tTavirelo Sonder+ S/N SN000042\n' \
    'Firmware updated successfully.\n' || fail "log out of order"
  grep -q "Device identifier" "$log" && fail "a device id logged for IrDA"
  links_prefix_done
}

# No device in range, and a peer whose IrCOMM offers 3-wire only.
case_ir_refused() {
  links_prefix
  local none="Error|Cannot connect.\\n\\n"
  links_refused_row no-devices "$none" L=ir -- "timing = off" "[ir]" "no_devices = on"
  in_order "$log" '!getsockopt 1: No devices found\n' || fail "no-devices: log"
  links_loaded "$work/no-devices"

  links_refused_row 3-wire "$none" L=ir -- "timing = off" "[ir]" "wires = 3"
  in_order "$log" "!getsockopt 2: peer doesn't support 9 wire mode\n" || fail "3-wire: log"
  in_order "$work/3-wire/links.txt" '"IrDA:IrCOMM" "Parameters") -> 0, type 2' 'closesocket(' || fail "3-wire: transcript"
  grep -q "9WIRE_MODE\|connect(" "$work/3-wire/links.txt" && fail "3-wire: connected all the same"
  links_prefix_done
}

# The link lost on a read in the middle of an upload.
case_ir_lost() {
  links_prefix
  local d=$work
  # 147 reply bytes come before the first block's, 3 with each block.
  links_install "$d" "timing = off" "[ir]" "lost = recv 10053 after 152"
  python3 "$here/mkimage.py" "$d/fw.bin" 5
  start "$d" fw.bin L=ir
  drv wait-window 20 click 121 wait-box 30 || fail "no box: $out"
  expect_eq "first box" "Error|Communication broken.\\n" "$(line box)"
  drv answer-box OK wait-box 30 || fail "no second box: $out"
  expect_eq "second box" "Error|Receiving error.\\n" "$(line box)"
  drv answer-box OK wait-enabled 121 30 no-box 3 state || fail "a further box: $out"
  local answered
  answered=$(line answered)
  expect_eq "progress" 0 "$(line progress)"
  close_app "$d"
  links_loaded "$d"
  links_closed_after_boxes "$d" "$answered" "connection lost at recv 153"
  grep -q "device released: .*, [1-4] blocks" "$d/links.txt" || fail "not lost in the middle of the blocks"
  in_order "$log" '< CMD_WRITE_FIRM' '!recv: WSAGetLastError 10053\n' '^ INT_DISC\n' '!Communication broken.\n' \
    '!Receiving error.\n' || fail "log out of order"
  grep -q "Firmware updated successfully" "$log" && fail "a lost link counted as success"
  links_prefix_done
}

# ---- the rest of the process with the stand-in in place ---------------------

# Browse and Help load Wine's shell and dialog libraries into the program;
# none of them may miss anything from the stand-in.
case_links_shell() {
  links_prefix
  local d=$work
  links_install "$d"
  local k='HKCR' rec
  rec=$(winepath -w "$drv_exe" 2>/dev/null 8>&-)
  "$wine" reg add "$k\.htm" /ve /d PlinsorHelpTest /f >/dev/null 2>&1 8>&-
  "$wine" reg add "$k\PlinsorHelpTest\shell\open\command" /ve /d "\"$rec\" record $(winepath -w "$d/help.txt" 2>/dev/null 8>&-) \"%1\"" /f >/dev/null 2>&1 8>&-
  WINEDEBUG=err+module,+loaddll start "$d" L=bt
  drv wait-window 20 click 104 wait-box 30 || fail "no dialog: $out"
  expect_eq "dialog" "Firmware file|" "$(line box | sed 's/|.*/|/')"
  drv answer-box CANCEL click 122 || fail "help: $out"
  wait_for 30 test -s "$d/help.txt" || fail "help: never opened"
  drv no-box 1 || fail "help: $out"
  expect_eq "help opened" "show 1 $(winepath -w "$d/plinsor.htm" 2>/dev/null 8>&-)" "$(tr -d '\r' <"$d/help.txt" 2>/dev/null)"
  close_app "$d"
  "$wine" reg delete "$k\.htm" /f >/dev/null 2>&1 8>&-
  "$wine" reg delete "$k\PlinsorHelpTest" /f >/dev/null 2>&1 8>&-
  grep -qi 'ws2_32.dll" at .*: native' "$d/stdout" || fail "the stand-in was not loaded"
  if grep -i 'err:module' "$d/stdout"; then fail "a library did not load beside the stand-in"; fi
  links_prefix_done
}
