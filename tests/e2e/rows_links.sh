# shellcheck shell=bash
# The window's cases over Bluetooth and IrDA: rows of tests/runner.sh. The
# unchanged plinsor.exe runs with the stand-in ws2_32.dll of the build tree
# beside it (sim/ws2_32.cpp, the simulated device behind RFCOMM and IrDA
# sockets), taken by Wine for plinsor.exe only through the per-program DLL
# override. The stand-in takes the settings column (links-sim.cfg) and
# writes its calls to "links", the received image to received.bin. Timing
# is off except where it is the point.

# ---- classic Bluetooth -------------------------------------------------------

# A check, then an upload, in one session, by address: the address is read
# by the platform (lower case given) and shown as the platform writes it.
row bt_run links "timing = off" \
  image 5 / start fw.bin L=bt A=00:1a:7d:da:71:13 / checked / is transceiver "00:1A:7D:DA:71:13" / \
  uploaded / close / links_used / same 2560 / lacks links "WSALookupServiceBegin" / \
  connects "1 00:1A:7D:DA:71:13
2 00:1A:7D:DA:71:13" / \
  order links 'connect(0x' ', port 0, serial port class), not blocking' 'connect -> 10035 (in progress)' \
    'connected' 'select -> 1: writable' 'ioctlsocket(FIONBIO, 0) -> 0' 'device released: 6 commands, 0 blocks' \
    'WSACleanup -> 0' 'connect(0x' 'device released: 11 commands, 5 blocks' 'WSACleanup -> 0' / \
  order log 'Link type: bt\n' 'Device identifier: 00:1a:7d:da:71:13\n' 'OpenBt: socket() call\n' \
    'OpenBt: _connect() call\n' 'Receive buffer: 8192 B\n' 'Transceiver id:\n\t00:1A:7D:DA:71:13\n' \
    'Hardware:\n\tTavirelo Sonder+ S/N SN000042\n' 'Firmware file: fw.bin\n' 'Link type: bt\n' \
    '< CMD_START_FIRM' 'Firmware updated successfully.\n' / \
  count log CMD_WRITE_FIRM 5

# By name, letter case ignored, among devices of other names: the device
# connected last in this process is tried first; a refused one makes way
# for the next of the list; a time-out to the last device is tried again on
# the same socket. Connects: 1: ..13 refused, ..14; 2: ..14 first; 3: ..14
# times out, again on the same socket.
found='Found device "TAVIRELO SONDER+": '
row bt_lookup links "timing = off;[bt];device = 00:1A:7D:DA:71:13 Tavirelo Sonder+;\
device = 00:1A:7D:DA:71:20 Tavirelo Mino;device = 00:1A:7D:DA:71:14 Tavirelo Sonder+;\
connect_fail = 00:1A:7D:DA:71:13 10061 times 1;connect_fail = 00:1A:7D:DA:71:14 10060 after 2 times 1" \
  start L=bt "A=TAVIRELO SONDER+" / \
  checked / is transceiver "00:1A:7D:DA:71:14" / checked / is transceiver "00:1A:7D:DA:71:14" / \
  checked / is transceiver "00:1A:7D:DA:71:14" / close / links_used / \
  connects "1 00:1A:7D:DA:71:13
2 00:1A:7D:DA:71:14
3 00:1A:7D:DA:71:14
4 00:1A:7D:DA:71:14
4 00:1A:7D:DA:71:14" / \
  count links 'WSALookupServiceBeginA(NS_BTH, flags 0x0112) -> 0' 3 / \
  order log 'Device identifier: TAVIRELO SONDER+\n' "$found(00:1A:7D:DA:71:13)\n" "$found(00:1A:7D:DA:71:14)\n" \
    '!connect: WSAGetLastError 10061\n' 'Transceiver id:\n\t00:1A:7D:DA:71:14\n' \
    "$found(00:1A:7D:DA:71:13)\n" "$found(00:1A:7D:DA:71:14)\n" 'Transceiver id:\n\t00:1A:7D:DA:71:14\n' \
    "$found(00:1A:7D:DA:71:14)\n" '!connect 1st trial: WSAGetLastError 10060\n' 'Receive buffer: 8192 B\n' \
    'Transceiver id:\n\t00:1A:7D:DA:71:14\n' / \
  count log '71:20' 0
unset found

# Nothing to connect to, and settings the stand-in refuses: a Check that
# ends in a box. A mistake in the settings: Winsock does not start, for
# every link.
row bt_refused/no-devices links "timing = off;[bt];no_devices = on" \
  fresh / start L=bt "A=Tavirelo Sonder+" / refused "Error|Cannot connect.\\n\\n" / \
  order log 'Device identifier: Tavirelo Sonder+\n' / lacks log "OpenBt:" / links_used
row bt_refused/absent links "timing = off" \
  fresh / start L=bt A=00:1A:7D:DA:71:99 / refused "Error|Cannot connect.\\n\\n" / \
  order log 'OpenBt: _connect() call\n' '!connect: WSAGetLastError 10060\n' / lacks links "WSALookupServiceBegin"
row bt_refused/settings links "[bt];byte_rat = 9" \
  fresh / start L=bt / refused "Error|Cannot init communication library.\\n\\n" / \
  has links "line 4: unknown key 'byte_rat' in \[bt\]" / order log '!WSAStartup: WSAGetLastError 10091\n'

# The link lost in the middle of an upload: the broken link's boxes within
# the reply timeout, never the success box, and the next run connects again.
row bt_lost links "timing = off;[bt];lost = send 10054 after 8" \
  image 5 / start fw.bin L=bt "A=Tavirelo Sonder+" / drive wait-window 20 click 121 wait-box 30 / \
  is box "Error|Communication broken.\\n" / drive answer-box OK wait-box 30 / is box "Error|Sending error.\\n" / \
  drive answer-box OK wait-enabled 120 30 no-box 3 state / note_answered / is progress 0 / \
  empty hardware bootloader old new / checked / close / links_used / \
  closed_after_boxes "connection lost at send 9" / \
  order links 'connection lost at send 9' 'send(515) -> 10054' 'device released: 8 commands, 3 blocks' \
    'connect(0x' 'device released: 6 commands, 0 blocks' / \
  order log '!send: WSAGetLastError 10054\n' '^ INT_DISC\n' '!Communication broken.\n' '!Sending error.\n' / \
  lacks log "Firmware updated successfully"

# ---- IrDA --------------------------------------------------------------------

# A check, then an upload with the line timed at 115200 baud: the first
# device discovered, 9-wire IrCOMM, no device id. At that rate a block's 515
# bytes take 44.7 ms on the line before the device has them: no block is
# answered sooner.
row ir_run links "[ir];device = A1B2C3D4 Sonder+ bench;device = 0F0E0D0C Other" \
  image 3 / start fw.bin L=ir / checked / is transceiver "" / uploaded / close / links_used / same 1536 / \
  order links 'socket(AF_IRDA, SOCK_STREAM)' 'IRLMP_ENUMDEVICES) -> 0, 2 device(s)' \
    'IRLMP_IAS_QUERY, A1B2C3D4 "IrDA:IrCOMM" "Parameters") -> 0, type 2' 'IRLMP_9WIRE_MODE, 1) -> 0' \
    'A1B2C3D4 "IrDA:IrCOMM", 9-wire)' 'connected' 'device released: 6 commands, 0 blocks' \
    'connect(0x' 'device released: 9 commands, 3 blocks' / \
  lacks links '0F0E0D0C' / line_timed 115200 / \
  order log 'Link type: ir\n' 'Transceiver id:\n\t\n' 'Hardware:\n\tTavirelo Sonder+ S/N SN000042\n' \
    'Firmware updated successfully.\n' / \
  lacks log "Device identifier"

# No device in range, and a peer whose IrCOMM offers 3-wire only.
row ir_refused/no-devices links "timing = off;[ir];no_devices = on" \
  fresh / start L=ir / refused "Error|Cannot connect.\\n\\n" / order log '!getsockopt 1: No devices found\n' / \
  links_used
row ir_refused/3-wire links "timing = off;[ir];wires = 3" \
  fresh / start L=ir / refused "Error|Cannot connect.\\n\\n" / \
  order log "!getsockopt 2: peer doesn't support 9 wire mode\n" / \
  order links '"IrDA:IrCOMM" "Parameters") -> 0, type 2' 'closesocket(' / lacks links "9WIRE_MODE\|connect("

# The link lost on a read in the middle of an upload: 147 reply bytes come
# before the first block's, 3 with each block.
row ir_lost links "timing = off;[ir];lost = recv 10053 after 152" \
  image 5 / start fw.bin L=ir / drive wait-window 20 click 121 wait-box 30 / \
  is box "Error|Communication broken.\\n" / drive answer-box OK wait-box 30 / is box "Error|Receiving error.\\n" / \
  drive answer-box OK wait-enabled 121 30 no-box 3 state / note_answered / is progress 0 / close / links_used / \
  closed_after_boxes "connection lost at recv 153" / has links "device released: .*, [1-4] blocks" / \
  order log '< CMD_WRITE_FIRM' '!recv: WSAGetLastError 10053\n' '^ INT_DISC\n' '!Communication broken.\n' \
    '!Receiving error.\n' / \
  lacks log "Firmware updated successfully"

# ---- the rest of the process with the stand-in in place ---------------------

# Browse and Help load Wine's shell and dialog libraries into the program;
# none of them may miss anything from the stand-in.
row links_shell links "" \
  help_app / start -debug err+module,+loaddll L=bt / drive wait-window 20 click 104 wait-box 30 / \
  is box~ "Firmware file|" / drive answer-box CANCEL click 122 / help_shown / close / help_app - / \
  has -i stdout 'ws2_32.dll" at .*: native' / lacks stdout 'err:module'
