# shellcheck shell=bash
# The console loader's cases: rows of tests/runner.sh (the format is
# explained there, the steps in tests/console/steps.sh and
# tools/lib/cases.sh). The simulated transceiver, or over the wireless
# links the stand-ins, take the settings column; the transceiver's
# transcript is "transcript", the stand-ins' "links", the prefix's shared
# upgrade.log "log".
# shellcheck disable=SC2154 # $version, the link's words: the runner's and the steps'

usage=$'\nUsage: plinsorc check *\n*plinsorc upload IMAGE *\n*plinsorc --help'
usage_short=$'\nUsage: plinsorc check *\n*plinsorc --help'
results=$'Transceiver id: FTSIM001\nHardware: Tavirelo Sonder+ S/N SN000042\nBootloader: Boot ver. 1.0\nOld firmware: Sonder ver. 1.2'

# An upload into the shared log, and a check into a log of its own: the
# lines, the exit code, what the device received, and what the log holds.
# The shared log reads as it does after plinsor.exe's upload.
row run/upload usb "" \
  image 5 / fresh / run upload fw.bin L=usb / exit 0 / \
  out "$(uploaded_lines FTSIM001 5)" / \
  crlf 7 / err "" / same 2560 / blocks 5 / \
  order log "\n\nPLINSOR ver. $version\n\nFirmware file: fw.bin\n" 'Link type: usb\n' \
    'Device identifier: Tavirelo Sonder*\n' 'Transceiver id:\n\tFTSIM001\n' '< CMD_GET_DEV_INFO' \
    'Hardware:\n\tTavirelo Sonder+ S/N SN000042\n' 'Bootloader:\n\tBoot ver. 1.0\n' \
    'Old firmware:\n\tSonder ver. 1.2\n' 'New firmware:\n\tTavirelo Sonder+ firmware ver. 1.3\n' \
    '> REP_START_FIRM 00' 'Firmware updated successfully.\n' / \
  ends log '\n\n'
row run/check usb "serial = SN000777" \
  fresh / run check L=usb A=FTSIM001 --log check.log / exit 0 / out "${results/SN000042/SN000777}" / err "" / \
  blocks 0 / empty_received / \
  order check.log "PLINSOR ver. $version\n\nLink type: usb\n" 'Device identifier: FTSIM001\n' \
    '< CMD_START_FIRM' '> REP_START_FIRM 00' / \
  lacks check.log "Firmware file:" / absent log

# Every way a run can fail, with its exit code and what it says, in a log of
# its own (step outcome: the link "-" never asked, "x" asked but nothing
# opened, "o" opened and closed again).
row failures/help usb "" outcome 0 "PLINSOR $version*Exit codes:*7  interrupted*" "" - --help
row failures/none usb "" outcome 2 "" "No command given.$usage" -
row failures/command usb "" outcome 2 "" "Unknown command: flash.$usage" - flash L=usb
row failures/option usb "" outcome 2 "" "Unknown option: --port.$usage" - check --port 3
row failures/log usb "" outcome 2 "" "--log needs a file name.$usage" - check L=usb --log
row failures/image-none usb "" outcome 2 "" "Upload needs an IMAGE.$usage" - upload L=usb
# Refused by the options' own rules, in the program's own words.
row failures/link usb "" outcome 2 "" "Unknown link type." - check L=serial / has log.txt "Unknown link type."
row failures/path usb "" outcome 2 "" "Unknown argument: fw.bin." - check fw.bin L=usb
row failures/missing usb "" outcome 4 "" "Can't open firmware file *absent.bin." - upload absent.bin L=usb
row failures/crc usb "" image 5 / poke fw.bin 600 x / outcome 4 "" "Firmware file error (3)." - upload fw.bin L=usb
row failures/lonely usb "no_devices = 1" image 5 / outcome 5 "" "Cannot connect." x upload fw.bin L=usb
row failures/silent usb "silent_from = CMD_GET_DEV_INFO" \
  outcome 6 "Transceiver id: FTSIM001" "Device is not responding. Please check, if it's on." o check L=usb
row failures/model usb "model = Tavirelo Maxi" \
  outcome 6 "*Hardware: Tavirelo Maxi S/N SN000042" "Unsupported device model." o check L=usb
# A device's refusal (a status in a reply): the window shows it as
# information; here it is an error like any other, on stderr, and stdout
# holds the results alone.
row failures/status usb "status = CMD_WRITE_FIRM 7" \
  image 5 / outcome 6 "$results" "Tavirelo Sonder+: Firmware CRC error" o upload fw.bin L=usb
row failures/boot-status usb "status = CMD_GET_BOOT_INFO 3" \
  outcome 6 $'Transceiver id: FTSIM001\nHardware: Tavirelo Sonder+ S/N SN000042' \
  "Tavirelo Sonder+: The command cannot be executed in a current device state" o check L=usb
row failures/lost usb "fail = FT_Write 4 after 8" \
  image 5 / outcome 6 "*Writing block 3 of 5 (60%)" $'Communication broken.\nSending error.' o upload fw.bin L=usb
# The Windows version rules of plinsor.exe: Bluetooth LE from 8.1 on.
row failures/ble usb "" \
  winver win7 / outcome 2 "" "Bluetooth Low Energy (BLE) is not supported below Windows 8.1." - check L=ble / winver -

# What list shows over USB, in the driver's order, and that it asks the
# driver for its list and nothing else: several transceivers (one held by
# another program), none, the driver library missing, every link at once
# (the other links are Wine's own here: whatever they offer comes after
# USB), and a device whose description holds a quote, a backslash, a
# control byte and a byte that is no UTF-8 (the text line shows the control
# byte as a blank; JSON gives them all back).
only_list='^ *[0-9.]+ (settings |FT_CreateDeviceInfoList|FT_GetDeviceInfoDetail)'
odd='Q"\\\x01\xe9*'
row list/several usb "device = FTLIST01 0 Tavirelo Sonder*;device = FTLIST02 1 Tavirelo Sonder*;device = FTLIST03 0 Other Bridge" \
  outcome 0 'usb FTLIST01 "Tavirelo Sonder?"
usb FTLIST02 "Tavirelo Sonder?" (in use)
usb FTLIST03 "Other Bridge"' "" x list L=usb / has transcript FT_GetDeviceInfoDetail / only transcript "$only_list"
row list/none usb "no_devices = 1" outcome 0 "" "" x list l=USB / only transcript "$only_list"
row list/nolib usb "" remove FTD2XX.dll / outcome 5 "" "Cannot load library FTD2XX.dll." - list L=usb
row list/every usb "device = FTLIST01 0 Tavirelo Sonder*" \
  outcome 0 'usb FTLIST01 "Tavirelo Sonder?"*' "*" x list / has transcript FT_GetDeviceInfoDetail / \
  only transcript "$only_list"
row list/odd usb "device = FTODD001 0 $odd" \
  outcome 0 'usb FTODD001 "Q"? '$'\xe9''?"' "" x list L=usb / has transcript FT_GetDeviceInfoDetail / \
  only transcript "$only_list"
row list/odd-json usb "device = FTODD001 0 $odd;device = FTODD002 1 Tavirelo Sonder*" \
  outcome 0 "*" "" x list L=usb --json / \
  objects "device 'FTODD001' link='usb' name='Q\"\\\\\\x01é*' in_use=False
device 'FTODD002' link='usb' name='Tavirelo Sonder*' in_use=True
outcome None exit=0" / \
  has transcript FT_GetDeviceInfoDetail / only transcript "$only_list"
row list/list-all usb "" \
  outcome 2 "" "--all goes with check and upload, not with list.$usage_short" - list L=usb --all
row list/list-id usb "" \
  outcome 2 "" "List takes no argument but L=: A=FTLIST01.$usage_short" - list A=FTLIST01
unset only_list odd

# --json over USB: every line one object naming its device, read by
# python's json; the device's texts hold a quote, a backslash, a control
# byte and a byte that is no UTF-8, and come back as the README says (the
# control byte a blank, as every result shows it; the byte as the
# character of its Latin-1 value). Errors stay lines on standard error and
# end up in the outcome.
row json/check usb 'serial = S"\\\x01\xe9N;firm_name = F"\\\x01\xe9' \
  run check L=usb --json --log log.txt / exit 0 / err "" / \
  objects "result 'FTSIM001' label='Transceiver id' value='FTSIM001'
result 'FTSIM001' label='Hardware' value='Tavirelo Sonder+ S/N S\"\\\\ éN'
result 'FTSIM001' label='Bootloader' value='Boot ver. 1.0'
result 'FTSIM001' label='Old firmware' value='F\"\\\\ é ver. 1.2'
outcome 'FTSIM001' exit=0"
row json/upload usb "" \
  image 3 / run upload fw.bin L=usb A=FTSIM001 --json --log log.txt / exit 0 / err "" / \
  objects "result 'FTSIM001' label='Transceiver id' value='FTSIM001'
result 'FTSIM001' label='Hardware' value='Tavirelo Sonder+ S/N SN000042'
result 'FTSIM001' label='Bootloader' value='Boot ver. 1.0'
result 'FTSIM001' label='Old firmware' value='Sonder ver. 1.2'
result 'FTSIM001' label='New firmware' value='Tavirelo Sonder+ firmware ver. 1.3'
progress 'FTSIM001' block=1 blocks=3 percent=33
progress 'FTSIM001' block=2 blocks=3 percent=67
progress 'FTSIM001' block=3 blocks=3 percent=100
outcome 'FTSIM001' exit=0" -v " block=0 " / \
  same 1536
# The failures: exit code, errors, and the objects but results and progress.
row json/refused usb "status = CMD_WRITE_FIRM 7" \
  image 3 / json_ends 6 "Tavirelo Sonder+: Firmware CRC error" \
  "outcome 'FTSIM001' exit=6 error='Tavirelo Sonder+: Firmware CRC error'" upload fw.bin L=usb
row json/lost usb "fail = FT_Write 4 after 8" \
  image 3 / json_ends 6 $'Communication broken.\nSending error.' \
  "outcome 'FTSIM001' exit=6 error='Communication broken.?nSending error.'" upload fw.bin L=usb
row json/lonely usb "no_devices = 1" \
  image 3 / json_ends 5 "Cannot connect." "outcome 'Tavirelo Sonder?' exit=5 error='Cannot connect.'" check L=usb
row json/missing usb "" \
  image 3 / json_ends 4 "Can't open firmware file *absent.bin." \
  "outcome 'FTSIM001' exit=4 error=\"Can't open firmware file *absent.bin.\"" upload absent.bin L=usb A=FTSIM001
row json/usage usb "" \
  image 3 / json_ends 2 $'Unknown option: --port.\nUsage: plinsorc check *' \
  "outcome 'Tavirelo Sonder?' exit=2 error='Unknown option: --port.'" check --port 3

# --all over eight transceivers, one of which loses its link in the middle
# of the upload (fail_serial: the other seven loaders are not hit): seven
# intact images, the failure in the lines of its serial and in its summary,
# and the worst exit code. Each loader has its log beside the batch's, and
# its lines come prefixed by its serial; with --json every line is one
# whole object naming its device.
all_serials="FTALL001 FTALL002 FTALL003 FTALL004 FTALL005 FTALL006 FTALL007 FTALL008"
# shellcheck disable=SC2086 # one serial a word
row all/upload usb - \
  bare "$(for s in $all_serials; do echo "device = $s 0 Tavirelo Sonder*"; done)
image = received-{serial}.bin
fail = FT_Write 4 after 8
fail_serial = FTALL005" / \
  image 5 / run upload fw.bin L=usb --all --log batch.log / exit 6 / \
  only_prefixed 'FTALL00[1-8]' / err $'FTALL005: Communication broken.\nFTALL005: Sending error.' / \
  all_each FTALL005 $all_serials / count batch.log '^Started for FTALL00' 8 / \
  run check L=usb --all --json --log json.log / exit 0 / err "" / all_json $all_serials
unset all_serials
# The refusals of --all. A= takes a serial number of 8 characters only: the
# other is not started.
row all/ir usb "" outcome 2 "" "--all needs a link whose devices have an id: usb, bt or ble.$usage" - \
  check L=ir --all
row all/empty usb "no_devices = 1" image 5 / outcome 5 "" "No device found." x upload fw.bin L=usb --all
row all/long usb "device = FTLONG0001 0 Tavirelo Sonder*;device = FTSHORT1 0 Tavirelo Sonder*" \
  outcome 5 "FTSHORT1: Transceiver id: FTSHORT1*"$'\n'"FTLONG0001: cannot connect (exit 5)"$'\n'"FTSHORT1: success (exit 0)" \
  "FTLONG0001: A serial number of other than 8 characters cannot be chosen by A=." o check L=usb --all

# Ctrl+C during an --all upload reaches every loader: each closes its link
# and its log and ends with 7, and so does the batch.
row all_stop usb - \
  bare "device = FTSTOP01 0 Tavirelo Sonder*
device = FTSTOP02 0 Tavirelo Sonder*
device = FTSTOP03 0 Tavirelo Sonder*
image = received-{serial}.bin
block_write_ms = 60" ctrlc.exe / \
  image 40 / press_ctrlc batch-FTSTOP03.log upload fw.bin L=usb --all --log batch.log / exit 7 / \
  err_sorted $'FTSTOP01: Interrupted.\nFTSTOP02: Interrupted.\nFTSTOP03: Interrupted.' / \
  out_tail $'FTSTOP01: interrupted (exit 7)\nFTSTOP02: interrupted (exit 7)\nFTSTOP03: interrupted (exit 7)' / \
  ends batch-FTSTOP01.log '!Interrupted.\n\n' / lacks batch-FTSTOP01.log "Firmware updated successfully" / \
  ends batch-FTSTOP02.log '!Interrupted.\n\n' / lacks batch-FTSTOP02.log "Firmware updated successfully" / \
  ends batch-FTSTOP03.log '!Interrupted.\n\n' / lacks batch-FTSTOP03.log "Firmware updated successfully"

# Two loaders at once, each on its own transceiver with its own log, and a
# third that finds the shared log taken by another loader and goes on
# without it. The upload holding it outlasts the check's start-up and boot
# wait (2 s) with time to spare.
row together/pair usb - \
  together "device = FTAAAA01 0 Tavirelo Sonder*;serial = SNA;block_write_ms = 40" \
    "device = FTBBBB02 0 Tavirelo Sonder*;serial = SNB;block_write_ms = 40"
row together/taken usb "" \
  install shared "block_write_ms = 60" / image 120 shared/fw.bin / fresh / start -in shared upload fw.bin L=usb / \
  log_held / run check L=usb / exit 0 / \
  err "The shared log is in use by another program (plinsor.exe or another loader); going on without a log. --log FILE keeps one elsewhere." / \
  out_like "*Hardware: Tavirelo Sonder+ S/N SN000042*" / held_to_end shared / count log '^Link type: usb' 1

# Ctrl+C in the middle of an upload, with the console's key press: the link
# closed after 10 to 39 blocks, the interruption and the shutdown line end
# the log; no success.
row interrupt usb "block_write_ms = 60" \
  image 40 / files ctrlc.exe / press_ctrlc run.log upload fw.bin L=usb --log run.log / exit 7 / \
  err "Interrupted." / out_like "*New firmware: Tavirelo Sonder+ firmware ver. 1.3"$'\n'"Writing block * of 40 (*%)" / \
  interrupted_blocks 10 39 / ends run.log '!Interrupted.\n\n' / lacks run.log "Firmware updated successfully"

# --retry: a try that may pass next time is made again, each a run of its
# own in the log after its date line, "Try K of N" on standard error before
# its lines; a failure that cannot pass is not tried again; tries used up end
# with the last one's code. The passing failure is one fault of a seed
# (chaos_only: the fault counts run over the process, so the next try's
# sixth write is no longer the sixth): the transceiver unplugged at the
# sixth write, back at the next open. A device's refusal of a block is tried
# again; here it refuses every time.
gone_once="timing = off;chaos = 1 1;chaos_kinds = gone;chaos_only = FT_Write#6"
lost_lines=$'Communication broken.\nSending error.'
date_line='^[0-9]*-[0-9]*-[0-9]* [0-9]*:[0-9][0-9]:[0-9][0-9]$'
row retry/transient usb "$gone_once" \
  image 3 / run upload fw.bin L=usb --retry 2 --log log.txt / exit 0 / \
  err "$lost_lines"$'\nTry 2 of 3 (after: the link was lost).' / \
  out "$results"$'\n'"$(uploaded_lines FTSIM001 3)" / same 1536 / \
  count log.txt '^Link type: usb' 2 / count log.txt "$date_line" 2 / \
  order log.txt '!Sending error.\n' '\nTry 2 of 3 (after: the link was lost).\n\nFirmware file: fw.bin\nLink type: usb\n' \
    'Firmware updated successfully.\n'
# The same as JSON lines: every object names its try, the outcome the tries.
row retry/transient-json usb "$gone_once" \
  image 3 / run upload fw.bin L=usb --retry 2 --json --log log.txt / exit 0 / \
  only out '^\{"kind":"(result|progress|outcome)","device":"FTSIM001","try":[12],' / \
  objects "result 'FTSIM001' try=1 label='Transceiver id' value='FTSIM001'
result 'FTSIM001' try=2 label='Transceiver id' value='FTSIM001'
outcome 'FTSIM001' try=2 exit=0 tries=2" -v "^(progress|result '[^']*' try=[12] label='(Hardware|Bootloader|Old firmware|New firmware)')"
row retry/permanent usb "timing = off;model = Tavirelo Maxi" \
  outcome 6 "*Hardware: Tavirelo Maxi S/N SN000042" \
    $'Unsupported device model.\nNot tried again (an unsupported model or bootloader): the device stays what it is.' \
    o check L=usb --retry 2 / \
  count log.txt '^Link type: usb' 1 / has log.txt '^Not tried again (an unsupported model or bootloader)'
row retry/image usb "" \
  image 5 / poke fw.bin 600 x / \
  outcome 4 "" $'Firmware file error (3).\nNot tried again (the image refused): *' - upload fw.bin L=usb --retry 2
row retry/exhausted usb "timing = off;fail = FT_Write 4 after 8" \
  image 3 / \
  outcome 6 "*" "$lost_lines"$'\nTry 2 of 3 (after: the link was lost).\n'"$lost_lines"$'\nTry 3 of 3 (after: the link was lost).\n'"$lost_lines" \
    o upload fw.bin L=usb --retry 2 / \
  count log.txt '^Link type: usb' 3 / count log.txt "$date_line" 3 / lacks log.txt "Firmware updated successfully"
row retry/exhausted-json usb "timing = off;fail = FT_Write 4 after 8" \
  image 3 / json_ends 6 "$lost_lines"$'\nTry 2 of 2 (after: the link was lost).\n'"$lost_lines" \
    "outcome 'FTSIM001' try=2 exit=6 tries=2 error='Communication broken.?nSending error.'" upload fw.bin L=usb --retry 1
row retry/refused usb "timing = off;status = CMD_WRITE_FIRM 7" \
  image 3 / outcome 6 "$results"$'\n'"$results" \
    $'Tavirelo Sonder+: Firmware CRC error\nTry 2 of 2 (after: the device refused a block).\nTavirelo Sonder+: Firmware CRC error' \
    o upload fw.bin L=usb --retry 1
row retry/list usb "" outcome 2 "" "--retry goes with check and upload, not with list.$usage" - list L=usb --retry 1
row retry/count usb "" \
  outcome 2 "" "--retry needs the number of tries after the first, 0 to 99.$usage" - check L=usb --retry 100
# --all passes --retry on: each loader makes its own tries, here both
# (each has its own driver, and so the fault), and its summary is its last
# try's; one whose link stays lost ends the batch with its 6.
row retry/all usb - \
  bare "device = FTRTY001 0 Tavirelo Sonder*
device = FTRTY002 0 Tavirelo Sonder*
image = received-{serial}.bin
${gone_once//;/$'\n'}" / \
  image 3 / run upload fw.bin L=usb --all --retry 1 --log batch.log / exit 0 / \
  err_sorted "FTRTY001: Communication broken.
FTRTY001: Sending error.
FTRTY001: Try 2 of 2 (after: the link was lost).
FTRTY002: Communication broken.
FTRTY002: Sending error.
FTRTY002: Try 2 of 2 (after: the link was lost)." / \
  out_tail $'FTRTY001: success (exit 0)\nFTRTY002: success (exit 0)' / \
  same 1536 received-FTRTY001.bin / same 1536 received-FTRTY002.bin / \
  count batch.log '^Started for FTRTY00[12]: .* --retry 1$' 2 / count batch-FTRTY001.log '^Link type: usb' 2
row retry/all-exhausted usb - \
  bare "device = FTRTY001 0 Tavirelo Sonder*
device = FTRTY002 0 Tavirelo Sonder*
image = received-{serial}.bin
fail = FT_Write 4 after 8
fail_serial = FTRTY002
timing = off" / \
  image 3 / run upload fw.bin L=usb --all --retry 2 --json --log batch.log / exit 6 / \
  objects "outcome 'FTRTY001' try=1 exit=0 tries=1
outcome 'FTRTY002' try=3 exit=6 tries=3 error='Communication broken.\\nSending error.'
summary 'FTRTY001' exit=0 text='success'
summary 'FTRTY002' exit=6 text='the run failed'
outcome None exit=6 error='FTRTY002: Sending error. (exit 6)'" -v "^(device|result|progress) " / \
  count batch-FTRTY002.log '^Link type: usb' 3
unset gone_once lost_lines date_line

# --verify: after a successful upload, a check of the device must find the
# image's name and version as its firmware. The device keeps what it was
# given only with a device file; without one every open meets the device
# of the settings again, which reports its old firmware: not verified (8),
# never tried again, never counted as an upload. A failed upload is not
# verified.
verified=$'Transceiver id: FTSIM001\nHardware: Tavirelo Sonder+ S/N SN000042\nBootloader: Boot ver. 1.0\nOld firmware: Tavirelo Sonder+ firmware ver. 1.3'
not_verified="Firmware not verified: the device reports Sonder ver. 1.2, not Tavirelo Sonder+ firmware ver. 1.3."
row verify/match usb "timing = off;device_file = device.txt" \
  image 3 / run upload fw.bin L=usb --verify --log log.txt / exit 0 / \
  out "$(uploaded_lines FTSIM001 3)"$'\n'"$verified"$'\nFirmware verified: Tavirelo Sonder+ firmware ver. 1.3' / \
  err "Verifying the upload with a check of the device." / \
  count log.txt '^Link type: usb' 2 / count log.txt '^Firmware updated successfully.' 1 / \
  order log.txt 'Firmware updated successfully.\n' 'Verifying the upload with a check of the device.\n' \
    'Old firmware:\n\tTavirelo Sonder+ firmware ver. 1.3\n' 'Firmware verified: Tavirelo Sonder+ firmware ver. 1.3\n'
row verify/match-json usb "timing = off;device_file = device.txt" \
  image 3 / run upload fw.bin L=usb --verify --json --log log.txt / exit 0 / \
  objects "verify 'FTSIM001' expected='Tavirelo Sonder+ firmware ver. 1.3' reported='Tavirelo Sonder+ firmware ver. 1.3' verified=True
outcome 'FTSIM001' exit=0" -v "^(result|progress) "
row verify/mismatch usb "timing = off" \
  image 3 / \
  outcome 8 "$(uploaded_lines FTSIM001 3)"$'\n'"$results" \
    $'Verifying the upload with a check of the device.\n'"$not_verified"$'\nNot tried again (the device reports other firmware): *' \
    o upload fw.bin L=usb --verify --retry 2 / \
  count log.txt '^Link type: usb' 2 / has log.txt "^!$not_verified"
row verify/mismatch-json usb "timing = off" \
  image 3 / json_ends 8 $'Verifying the upload with a check of the device.\n'"$not_verified" \
    "verify 'FTSIM001' expected='Tavirelo Sonder+ firmware ver. 1.3' reported='Sonder ver. 1.2' verified=False
outcome 'FTSIM001' exit=8 error='$not_verified'" upload fw.bin L=usb --verify
row verify/failed usb "timing = off;status = CMD_WRITE_FIRM 7" \
  image 3 / outcome 6 "$results" "Tavirelo Sonder+: Firmware CRC error" o upload fw.bin L=usb --verify / \
  count log.txt '^Link type: usb' 1
row verify/check usb "" outcome 2 "" "--verify goes with upload.$usage" - check L=usb --verify
# With --all each loader verifies its own device: two that forget (8 each,
# the batch's code), then one that keeps what it was given. (The check's
# close writes the received image again, empty: no image is compared here.)
row verify/all usb - \
  bare "device = FTVER001 0 Tavirelo Sonder*
device = FTVER002 0 Tavirelo Sonder*
image = received-{serial}.bin
timing = off" / \
  image 3 / run upload fw.bin L=usb --all --verify --log batch.log / exit 8 / \
  err_sorted "FTVER001: $not_verified
FTVER001: Verifying the upload with a check of the device.
FTVER002: $not_verified
FTVER002: Verifying the upload with a check of the device." / \
  out_tail $'FTVER001: not verified (exit 8)\nFTVER002: not verified (exit 8)'
row verify/all-match usb "timing = off;device_file = device.txt" \
  image 3 / run upload fw.bin L=usb --all --verify --log batch.log / exit 0 / \
  out_tail $'FTSIM001: Firmware verified: Tavirelo Sonder+ firmware ver. 1.3\nFTSIM001: success (exit 0)'
unset verified not_verified

# ---- the wireless links ------------------------------------------------------

# Every way a run over the link can end, as a script sees it: a device's
# refusal (a status in a reply) is exit 6 with the device's text on stderr
# and nothing but results on stdout, as a lost link and a silent device are;
# then, but for IrDA, which names no device, the link's devices with --all.
# The link's words (link_of_case, tests/console/steps.sh) are set for the
# cases bt, ir and ble.
if [ -n "${link:-}" ]; then
  link_t="Transceiver id:${shown:+ $shown}"
  link_results="$link_t"$'\nHardware: Tavirelo Sonder+ S/N SN000042\nBootloader: Boot ver. 1.0\nOld firmware: Sonder ver. 1.2'
  row "$link/$link-ok" links "" \
    link 0 "$link_results"$'\nNew firmware: Tavirelo Sonder+ firmware ver. 1.3\nWriting block 5 of 5 (100%)\nFirmware updated succesfully.' \
      "" o upload / same 2560
  row "$link/$link-crc" links "status = CMD_WRITE_FIRM 7" \
    link 6 "$link_results" "Tavirelo Sonder+: Firmware CRC error" o upload
  row "$link/$link-boot" links "state = 17;status = CMD_GET_BOOT_INFO 3" \
    link 6 "$link_t"$'\nHardware: Tavirelo Sonder+ S/N SN000042' \
    "Tavirelo Sonder+: The command cannot be executed in a current device state" o check
  row "$link/$link-lost" links "$lost" \
    link 6 "$link_results"$'\nNew firmware: Tavirelo Sonder+ firmware ver. 1.3\nWriting block [1-4] of 5 (*%)' \
    "$lostText" o upload
  row "$link/$link-silent" links "silent_from = CMD_GET_DEV_INFO" \
    link 6 "$link_t" "Device is not responding. Please check, if it's on and in wireless range." o check
  row "$link/$link-none" links "$nodev" link 5 "" "Cannot connect." - check
  if [ "$link" = ble ]; then
    row "$link/$link-library" links "" link -nolib 5 "" "$nolibText" - check / \
      order log.txt '!Cannot load library BluetoothAPIs.dll\n'
  else
    row "$link/$link-library" links "$nolib" link 5 "" "$nolibText" - check
  fi
  [ "$link" = ir ] || row "$link/$link-all" links "$batch" link_all
  unset link_t link_results
fi

# plinsorc list over the stand-ins of Bluetooth, Bluetooth LE and IrDA
# (USB's are list's): several devices (a Bluetooth LE one held by another
# program), none, the link's library missing, and every link at once. The
# busy device is listed as any other: telling would take an open. A name
# comes from the system in UTF-16, each unit narrowed to its low byte as the
# open compares it: "é" is the byte E9. Winsock that does not start, and
# Wine's own, which has no IrDA sockets. Without L=: every link, in the
# order of the forms; one without its library said on stderr, the others
# listed.
b="Tavirelo Sonder+"
row list_links/bt links "[bt];device = 00:1A:7D:DA:71:13 $b;device = 00:1A:7D:DA:71:20 Tavirelo \"Mino\" \\" \
  list 0 "bt|00:1A:7D:DA:71:13|$b|
bt|00:1A:7D:DA:71:20|Tavirelo \"Mino\" \\|" "" L=bt
row list_links/bt-none links "[bt];no_devices = on" list 0 "" "" L=bt
# shellcheck disable=SC1078,SC1079 # a name with quotes, then its bytes
row list_links/ble links "[ble];device = 11:22:33:44:55:01 Tavirelo Mino;device = 0A:1B:2C:3D:4E:5F $b;\
busy = 0A:1B:2C:3D:4E:5F;device = 33:44:55:66:77:88 Tavirelo Sonder+ \"é\"" \
  list 0 "ble|11:22:33:44:55:01|Tavirelo Mino|
ble|0a:1b:2c:3d:4e:5f|$b|
ble|33:44:55:66:77:88|Tavirelo Sonder+ \"é\"||"$'Tavirelo Sonder+ "\xe9"' "" L=ble
row list_links/ble-none links "[ble];no_devices = on" list 0 "" "" L=ble
row list_links/ble-library links "" list -nolib 5 "" "Cannot load library BluetoothAPIs.dll." L=ble
row list_links/ir links "[ir];device = A1B2C3D4 Sonder+ bench;device = 0F0E0D0C Other" \
  list 0 "ir|A1B2C3D4|Sonder+ bench|
ir|0F0E0D0C|Other|" "" L=ir
row list_links/ir-none links "[ir];no_devices = on" list 0 "" "" L=ir
row list_links/bt-library links "[bt];byte_rat = 9" list 5 "" "*Cannot init communication library." L=bt
row list_links/ir-library links "[ir];wire = 9" list 5 "" "*Cannot init communication library." L=ir
row list_links/ir-wine links "" list -without ws2_32.dll 5 "" "This system offers no IrDA." L=ir
row list_links/all links "" list -without FTD2XX.dll 0 "bt|00:1A:7D:DA:71:13|$b|
ble|0a:1b:2c:3d:4e:5f|$b|
ir|A1B2C3D4|$b|" "Cannot load library FTD2XX.dll."
unset b usage usage_short results
