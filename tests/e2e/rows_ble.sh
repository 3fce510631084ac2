# shellcheck shell=bash
# The window's cases over Bluetooth LE: rows of tests/runner.sh. The
# unchanged plinsor.exe finds, opens and drives the simulated device through
# the stand-in BluetoothAPIs.dll, setupapi.dll and cfgmgr32.dll (sim/), in
# the system folder of the lane's prefix of their own (tests/e2e/steps.sh,
# use_ble_prefix). The stand-ins take the settings column and write
# "transcript"; every run checks there that the loader really loaded all
# three from the system folder (ble_done), and keeps the numbers of the
# connection's last line for the step ble.

ble_device="device = 0A:1B:2C:3D:4E:5F Tavirelo Sonder+"
ble_address=0a:1b:2c:3d:4e:5f

row ble_check ble "[ble];$ble_device" \
  start L=ble "A=$ble_address" / checked / is transceiver "$ble_address" / close / ble_done / ble blocks 0 / \
  order log "Link type: ble\\n" "Device identifier: $ble_address\\n" \
    "BLE Xpress devices checked:\\n0: $ble_address\\n" "Transceiver id:\\n\\t$ble_address\\n" '< CMD_GET_DEV_INFO' \
    '< CMD_START_FIRM' '> REP_START_FIRM 00' / \
  lacks log "!"

row ble_upload ble "[ble];$ble_device" \
  image 8 / start fw.bin L=ble "A=$ble_address" / drive wait-window 20 click 121 wait-box 40 state / \
  is box "Info|Firmware updated succesfully." / is transceiver "$ble_address" / \
  is new "Tavirelo Sonder+ firmware ver. 1.3" / is progress 100 / drive answer-box OK / close / ble_done / \
  same 4096 / ble blocks 8 / \
  order log 'Transceiver id:\n\t' 'New firmware:\n\tTavirelo Sonder+ firmware ver. 1.3\n' \
    '> REP_START_FIRM 00' 'Firmware updated successfully.\n' / \
  lacks log "CloseBle warning"

# No device to be found: none paired, none of that name (the name counts byte
# for byte), none with that address.
for none in "none|no_devices = on|Tavirelo Sonder+" "name|$ble_device|tavirelo sonder+" \
            "address|$ble_device|0A:1B:2C:3D:4E:5E"; do
  IFS='|' read -r none_label none_setting none_id <<<"$none"
  row "ble_none/$none_label" ble "[ble];$none_setting" \
    fresh / start L=ble "A=$none_id" / drive wait-window 20 click 120 wait-box 30 / \
    is box "Error|Cannot connect.\\n\\n" / drive answer-box OK wait-enabled 120 30 no-box 1 state / \
    is "enabled 120" 1 / close / ble_done / has log "!Matching BLE device has not been found" / \
    lacks transcript "BluetoothGATT"
done
unset none none_label none_setting none_id

# The link lost in the middle of an upload of 10 blocks: a characteristic
# write that fails (and every one after it), or notifications that stop.
# Either ends the run with its message, once, and the controls come back.
# The reply timer runs on while the box is open; the run is over by the
# time it is answered.
for lost in "write|Sending error.|write_fail = after 18 0x8007048F|#19 -> 0x8007048f (the link is gone)" \
  "notify|Device is not responding. Please check, if it's on and in wireless range.|notify_stop = after 24|notifications stop after 24"; do
  IFS='|' read -r lost_label lost_text lost_setting lost_seen <<<"$lost"
  row "ble_lost/$lost_label" ble "[ble];$ble_device;$lost_setting" \
    fresh / image 10 / start fw.bin L=ble "A=$ble_address" / \
    failed 121 "Error|$lost_text\\n" / close / ble_done / ble blocks 1-9 / \
    lacks log "Firmware updated successfully" / count -xF log "!$lost_text" 1 / has transcript "$lost_seen"
done
unset lost lost_label lost_text lost_setting lost_seen

# Several devices. By name, every device of exactly that name is a candidate;
# the first one is held by another program, so the next one is opened; a
# second check takes the device that opened last first. By address, the one
# device with it, and no name is read.
ble_devices="[ble];device = 11:22:33:44:55:01 Tavirelo Mino;$ble_device;busy = 0A:1B:2C:3D:4E:5F;\
device = 22:33:44:55:66:77 tavirelo sonder+;device = 33:44:55:66:77:88 Tavirelo Sonder+;\
device = 44:55:66:77:88:99 Tavirelo Sonder+"
row ble_search/name ble "$ble_devices" \
  start L=ble "A=Tavirelo Sonder+" / checked / is transceiver 33:44:55:66:77:88 / \
  checked / is transceiver 33:44:55:66:77:88 / close / ble_done / \
  order log 'BLE Xpress devices checked:\n0: 0a:1b:2c:3d:4e:5f\n!CreateFile: 32\n1: 33:44:55:66:77:88\n' \
    'Transceiver id:\n\t33:44:55:66:77:88\n' 'BLE Xpress devices checked:\n0: 33:44:55:66:77:88\nTranscei' / \
  count transcript 'CM_Get_DevNode_PropertyW(.*-> 0, .*: "' 10
row ble_search/address ble "$ble_devices" \
  fresh / start L=ble "A=44:55:66:77:88:99" / checked / is transceiver 44:55:66:77:88:99 / close / ble_done / \
  order log 'BLE Xpress devices checked:\n0: 44:55:66:77:88:99\nTransceiver id:' / lacks transcript "CM_Get"
unset ble_devices

# A device with a small buffer that gives its credit back late: each block
# nearly fills it, and the device takes it out (and answers) only 250 ms
# after it arrived. The loader waits for each answer and goes on, never
# writes beyond the credit, and the run lasts 250 ms a command at least.
row ble_credit ble "[ble];$ble_device;credit = 600;withhold_credit_ms = 250" \
  image 5 / start fw.bin L=ble "A=$ble_address" / drive wait-window 20 click 121 wait-box 40 / \
  is box "Info|Firmware updated succesfully." / drive answer-box OK / close / ble_done / same 2560 / \
  ble blocks 5 / ble beyond 0 / ble room 0-99 / credit_waited 250
unset ble_device ble_address
