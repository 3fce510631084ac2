# shellcheck shell=bash
# The short fault campaign of the test command: rows of tests/runner.sh,
# each tools/campaign.sh on one link with one loader of a Windows build tree
# (the case: campaign_EXE_LINK), RUNS runs with faults from SEED on at a rate
# of 0.03, each followed by one without (step campaign, tests/e2e/steps.sh).
# plinsor.exe runs a row in one session, so that its figures are compared
# across its runs. The seeds are part of the test: a seed that once found a
# fault in the loader stays here, so that it stays found.

row plinsorc_usb/1000 campaign - campaign 1000 5
# 1014: a block's reply lost with the reply timer not started for blocks
# (a hang); 1061: a device's failure status ignored (a false success).
row plinsorc_usb/1014 campaign - campaign 1014 1
row plinsorc_usb/1061 campaign - campaign 1061 1
row plinsorc_bt campaign - campaign 1000 5
row plinsorc_ir campaign - campaign 1000 5
row plinsorc_ble campaign - campaign 1000 5
# Runs of several tries and uploads verified, judged try by try; over
# Bluetooth LE, whose library the loader loads anew for each try, 719 (the
# fourth run) is a check that passes on its second try.
row plinsorc_usb/tries campaign - campaign 1100 5 --rate 0.03 --args "--retry 2 --verify"
row plinsorc_ble/tries campaign - campaign 716 4 --rate 0.02 --args "--retry 2"
row plinsor_usb campaign - campaign 2000 4
row plinsor_bt campaign - campaign 2000 4
row plinsor_ir campaign - campaign 2000 4
# 2000 fires no fault in a session over Bluetooth LE.
row plinsor_ble campaign - campaign 2100 4

# The short kill campaign (step campaign with --kill: each run killed at its
# kill point, then one on the same device and the same log; no other
# fault): four kill points per loader and link, the seven kinds over each
# loader's four links; over Bluetooth "call 6" kills the device search in
# the middle of its log line.
row kill_plinsorc_usb campaign - campaign 3101 4 --kill
row kill_plinsorc_bt campaign - campaign 3063 4 --kill
row kill_plinsorc_ir campaign - campaign 3105 4 --kill
row kill_plinsorc_ble campaign - campaign 3101 4 --kill
row kill_plinsor_usb campaign - campaign 4108 4 --kill
row kill_plinsor_bt campaign - campaign 4106 4 --kill
row kill_plinsor_ir campaign - campaign 4112 4 --kill
row kill_plinsor_ble campaign - campaign 4106 4 --kill
