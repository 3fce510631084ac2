# Bluetooth LE end to end, sourced by e2e.sh: the unchanged plinsor.exe finds,
# opens and drives the simulated device through the stand-in BluetoothAPIs.dll,
# setupapi.dll and cfgmgr32.dll (sim/). The loader takes these from the system
# folder by full path, so they go into the system folder of a Wine prefix of
# their own (the i686 ones into syswow64, where a 32-bit process's system32
# leads; the x86_64 ones into system32), marked native for plinsor.exe only,
# with the Windows version at 10 so that the link is offered. The prefix is
# the lane's (tools/lib/lanes.sh). The system's own
# setupapi.dll and cfgmgr32.dll stay beside them as NAME_wine.dll: the
# stand-ins pass everything that is not about our devices on to them.
# Every run checks, in the stand-ins' transcript, that the loader really
# loaded all three from there.

ble_prefix=${PLINSOR_E2E_BLE_PREFIX:-$lane_dir/ble}
ble_device="device = 0A:1B:2C:3D:4E:5F Tavirelo Sonder+"
ble_address=0a:1b:2c:3d:4e:5f

source "$src/tools/lib/ble_standins.sh"

use_ble_prefix() {
  export WINEPREFIX=$ble_prefix
  unset WINEARCH
  session_prefix "$WINEPREFIX"
  session_prefix_unmanaged "$WINEPREFIX" "$wine"
  (
    flock 9
    ble_standins_setup
  ) 9>"$WINEPREFIX.lock"
  log=$WINEPREFIX/drive_c/ProgramData/Tavirelo/upgrade.log
  wineserver -p 30 2>/dev/null 8>&-
  "$wine" cmd /c exit >/dev/null 2>&1 8>&- # Wine's services: see use_prefix
  rm -f "$log"
  local why
  why=$(ble_standins_install "$bin" "$arch") || { fail "stand-ins not installed: $why"; exit 1; }
}

# The program with the stand-ins' settings beside it: the lines given, a
# transcript and the received image.
ble_install() { # dir [settings lines...]
  local d=$1; shift
  install "$d"
  links_settings "$d" transcript.txt "$@"
}

# After a run: the transcript with Unix line ends (the stand-ins write it in
# text mode); the three stand-ins were loaded from the system folder and read
# the settings beside the program, and none of them saw the loader break a
# rule of the platform.
ble_done() { # dir
  local t=$1/transcript.txt name
  sed -i 's/\r$//' "$t"
  for name in BluetoothAPIs setupapi cfgmgr32; do
    grep -qiE "^ *[0-9.]+ $name loaded from C:\\\\windows\\\\(system32|syswow64)\\\\$name.dll$" "$t" ||
      fail "$name.dll: not the stand-in from the system folder"
    grep -qE "^ *[0-9.]+ $name settings .*links-sim.cfg$" "$t" || fail "$name.dll: not the settings beside the program"
  done
  if grep -q "fault:" "$t"; then fail "the stand-ins saw faults: $(grep -m3 'fault:' "$t")"; fi
}

ble_summary() { # dir: the numbers of the connection's last line, "commands blocks lost room beyond ms"
  sed -n 's/.*UnregisterEvent -> 0; \([0-9]*\) commands, \([0-9]*\) blocks, [0-9]* notifications (\([0-9]*\) lost), least room \([0-9]*\) of [0-9]*, \([0-9]*\) bytes beyond the credit, \([0-9]*\) ms/\1 \2 \3 \4 \5 \6/p' \
    "$1/transcript.txt" | tail -1
}

case_ble_check() {
  use_ble_prefix
  local d=$work
  ble_install "$d" "[ble]" "$ble_device"
  start "$d" L=ble "A=$ble_address"
  drv wait-window 20 click 120 wait-disabled 120 10 wait-enabled 120 30 no-box 1 state || fail "check did not end cleanly: $out"
  expect_eq "hardware" "Tavirelo Sonder+ S/N SN000042" "$(line 'field 112')"
  expect_eq "transceiver" "$ble_address" "$(line 'field 131')"
  expect_eq "bootloader" "Boot ver. 1.0" "$(line 'field 114')"
  expect_eq "old firmware" "Sonder ver. 1.2" "$(line 'field 116')"
  close_app "$d"
  ble_done "$d"
  read -r commands blocks lost room beyond ms <<<"$(ble_summary "$d")"
  expect_eq "blocks" 0 "${blocks:-none}"
  in_order "$log" "Link type: ble\\n" "Device identifier: $ble_address\\n" \
    "BLE Xpress devices checked:\\n0: $ble_address\\n" "Transceiver id:\\n\\t$ble_address\\n" '< CMD_GET_DEV_INFO' \
    '< CMD_START_FIRM' '> REP_START_FIRM 00' || fail "log out of order"
  grep -q "!" "$log" && fail "an error in the log: $(grep -m1 '!' "$log")"
}

case_ble_upload() {
  use_ble_prefix
  local d=$work
  ble_install "$d" "[ble]" "$ble_device"
  python3 "$here/mkimage.py" "$d/fw.bin" 8
  start "$d" fw.bin L=ble "A=$ble_address"
  drv wait-window 20 click 121 wait-box 40 state || fail "no box: $out"
  expect_eq "box" "Info|Firmware updated succesfully." "$(line box)"
  expect_eq "transceiver" "$ble_address" "$(line 'field 131')"
  expect_eq "new firmware" "Tavirelo Sonder+ firmware ver. 1.3" "$(line 'field 118')"
  expect_eq "progress" 100 "$(line progress)"
  drv answer-box OK
  close_app "$d"
  ble_done "$d"
  head -c 4096 "$d/fw.bin" | cmp -s - "$d/received.bin" || fail "image received differs"
  read -r commands blocks lost room beyond ms <<<"$(ble_summary "$d")"
  expect_eq "blocks" 8 "${blocks:-none}"
  in_order "$log" 'Transceiver id:\n\t' 'New firmware:\n\tTavirelo Sonder+ firmware ver. 1.3\n' \
    '> REP_START_FIRM 00' 'Firmware updated successfully.\n' || fail "log out of order"
  grep -q "CloseBle warning" "$log" && fail "bytes left unread at the close"
}

# No device to be found: none paired, none of that name (the name counts byte
# for byte), none with that address.
case_ble_none() {
  use_ble_prefix
  local row label setting id d
  for row in "none|no_devices = on|Tavirelo Sonder+" "name|$ble_device|tavirelo sonder+" \
             "address|$ble_device|0A:1B:2C:3D:4E:5E"; do
    IFS='|' read -r label setting id <<<"$row"
    d=$work/$label
    rm -f "$log"
    ble_install "$d" "[ble]" "$setting"
    start "$d" L=ble "A=$id"
    drv wait-window 20 click 120 wait-box 30 || fail "$label: no box: $out"
    expect_eq "$label: box" "Error|Cannot connect.\\n\\n" "$(line box)"
    drv answer-box OK wait-enabled 120 30 no-box 1 state || fail "$label: a further box: $out"
    expect_eq "$label: check enabled" 1 "$(line 'enabled 120')"
    close_app "$d"
    ble_done "$d"
    grep -q "!Matching BLE device has not been found" "$log" || fail "$label: not logged as not found"
    grep -q "BluetoothGATT" "$d/transcript.txt" && fail "$label: a device was opened"
  done
}

# The link lost in the middle of an upload of 10 blocks: a characteristic
# write that fails (and every one after it), or notifications that stop.
# Either ends the run with its message, once, and the controls come back.
ble_lost_row() { # label "expected box" settings...
  local label=$1 box=$2
  shift 2
  local d=$work/$label
  rm -f "$log"
  ble_install "$d" "[ble]" "$ble_device" "$@"
  python3 "$here/mkimage.py" "$d/fw.bin" 10
  start "$d" fw.bin L=ble "A=$ble_address"
  drv wait-window 20 click 121 wait-box 30 state || fail "$label: no box: $out"
  expect_eq "$label: box" "$box" "$(line box)"
  for id in 112 131 114 116 118; do expect_eq "$label: field $id emptied" "" "$(line "field $id")"; done
  # The reply timer runs on while the box is open; the run is over by now.
  drv answer-box OK wait-enabled 121 30 no-box 2.5 state || fail "$label: a further box: $out"
  for id in 104 120 121 123 128; do expect_eq "$label: enabled $id" 1 "$(line "enabled $id")"; done
  close_app "$d"
  ble_done "$d"
  read -r commands blocks lost room beyond ms <<<"$(ble_summary "$d")"
  [ "${blocks:-0}" -gt 0 ] && [ "$blocks" -lt 10 ] || fail "$label: not cut in the middle (${blocks:-no} blocks)"
  grep -q "Firmware updated successfully" "$log" && fail "$label: counted as a success"
  local message=${box#Error|}
  expect_eq "$label: reported" 1 "$(grep -cxF "!${message%'\n'}" "$log")"
}

case_ble_lost() {
  use_ble_prefix
  ble_lost_row write "Error|Sending error.\\n" "write_fail = after 18 0x8007048F"
  grep -q "#19 -> 0x8007048f (the link is gone)" "$work/write/transcript.txt" || fail "write: not the 19th write that failed"
  ble_lost_row notify "Error|Device is not responding. Please check, if it's on and in wireless range.\\n" \
    "notify_stop = after 24"
  grep -q "notifications stop after 24" "$work/notify/transcript.txt" || fail "notify: the notifications did not stop"
}

# Several devices. By name, every device of exactly that name is a candidate;
# the first one is held by another program, so the next one is opened; a
# second check takes the device that opened last first. By address, the one
# device with it, and no name is read.
case_ble_search() {
  use_ble_prefix
  local devices=("[ble]" "device = 11:22:33:44:55:01 Tavirelo Mino" "$ble_device" "busy = 0A:1B:2C:3D:4E:5F"
                 "device = 22:33:44:55:66:77 tavirelo sonder+" "device = 33:44:55:66:77:88 Tavirelo Sonder+"
                 "device = 44:55:66:77:88:99 Tavirelo Sonder+")
  local d=$work/name
  ble_install "$d" "${devices[@]}"
  start "$d" L=ble "A=Tavirelo Sonder+"
  drv wait-window 20 click 120 wait-disabled 120 10 wait-enabled 120 30 no-box 1 state || fail "name: $out"
  expect_eq "name: transceiver" 33:44:55:66:77:88 "$(line 'field 131')"
  expect_eq "name: hardware" "Tavirelo Sonder+ S/N SN000042" "$(line 'field 112')"
  drv click 120 wait-disabled 120 10 wait-enabled 120 30 no-box 1 state || fail "name, again: $out"
  expect_eq "name, again: transceiver" 33:44:55:66:77:88 "$(line 'field 131')"
  close_app "$d"
  ble_done "$d"
  in_order "$log" 'BLE Xpress devices checked:\n0: 0a:1b:2c:3d:4e:5f\n!CreateFile: 32\n1: 33:44:55:66:77:88\n' \
    'Transceiver id:\n\t33:44:55:66:77:88\n' 'BLE Xpress devices checked:\n0: 33:44:55:66:77:88\nTranscei' ||
    fail "name: candidates out of order"
  [ "$(grep -c 'CM_Get_DevNode_PropertyW(.*-> 0, .*: "' "$d/transcript.txt")" = 10 ] ||
    fail "name: not every device's name read, once per search"

  d=$work/address
  rm -f "$log"
  ble_install "$d" "${devices[@]}"
  start "$d" L=ble "A=44:55:66:77:88:99"
  drv wait-window 20 click 120 wait-disabled 120 10 wait-enabled 120 30 no-box 1 state || fail "address: $out"
  expect_eq "address: transceiver" 44:55:66:77:88:99 "$(line 'field 131')"
  close_app "$d"
  ble_done "$d"
  in_order "$log" 'BLE Xpress devices checked:\n0: 44:55:66:77:88:99\nTransceiver id:' || fail "address: candidates"
  grep -q "CM_Get" "$d/transcript.txt" && fail "address: names were read"
}

# A device with a small buffer that gives its credit back late: each block
# nearly fills it, and the device takes it out (and answers) only 250 ms
# after it arrived. The loader waits for each answer and goes on, and never
# writes beyond the credit.
case_ble_credit() {
  use_ble_prefix
  local d=$work
  ble_install "$d" "[ble]" "$ble_device" "credit = 600" "withhold_credit_ms = 250"
  python3 "$here/mkimage.py" "$d/fw.bin" 5
  start "$d" fw.bin L=ble "A=$ble_address"
  drv wait-window 20 click 121 wait-box 40 || fail "no box: $out"
  expect_eq "box" "Info|Firmware updated succesfully." "$(line box)"
  drv answer-box OK
  close_app "$d"
  ble_done "$d"
  head -c 2560 "$d/fw.bin" | cmp -s - "$d/received.bin" || fail "image received differs"
  read -r commands blocks lost room beyond ms <<<"$(ble_summary "$d")"
  expect_eq "blocks" 5 "${blocks:-none}"
  expect_eq "bytes beyond the credit" 0 "${beyond:-none}"
  [ "${room:-600}" -lt 100 ] || fail "the buffer never came near full (least room ${room:-none})"
  [ "${ms:-0}" -ge $((commands * 250)) ] || fail "the run did not wait for the credit ($commands commands in ${ms:-no} ms)"
}
