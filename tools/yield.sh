#!/usr/bin/env bash
# yield.sh: the yield of plinsorc.exe under faults, measured: an exe
# campaign (tools/campaign.sh) on every link at each fault rate, with the
# loader as it is and with each set of arguments, and one table of the
# share of devices updated and the time per device (tools/campaign_yield.py).
#
#   tools/yield.sh [--runs N] [--jobs J] [--tree DIR] [--rates "R ..."] [--args "A|A|..."] [--links "L ..."]
#
# Defaults: 60 runs per campaign, 4 jobs, build/win32, the rates 0.005 and
# 0.02, and the loader without arguments, with "--retry 2" and with
# "--verify" (--args takes them parted by "|"; an empty one is the loader
# as it is). The campaigns' folders go to build/yield; each campaign's own
# table is in its output there. The same seed for every campaign: each set
# of arguments meets the same faults.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=60 jobs=4 tree=$root/build/win32 rates="0.005 0.02" arglist="|--retry 2|--verify" links="usb bt ir ble"
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --tree) tree=$2; shift 2 ;;
    --rates) rates=$2; shift 2 ;;
    --args) arglist=$2; shift 2 ;;
    --links) links=$2; shift 2 ;;
    *) sed -n '9p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
out=$root/build/yield
mkdir -p "$out"
IFS='|' read -r -a sets <<<"$arglist"
[ ${#sets[@]} -gt 0 ] || sets=("")
dirs=()
for link in $links; do
  for rate in $rates; do
    for a in "${sets[@]}"; do
      name=$link-$rate-$(echo "${a:-plain}" | tr -c 'a-z0-9\n' '_' | sed 's/^_*//')
      d=$out/$name
      PLINSOR_CAMPAIGN_WORK=$d bash "$root/tools/campaign.sh" --exe plinsorc --link "$link" --runs "$runs" --seed 700 \
        --rate "$rate" --jobs "$jobs" --tree "$tree" ${a:+--args "$a"} >"$out/$name.txt" 2>&1
      printf 'link = %s\nrate = %s\nargs = %s\n' "$link" "$rate" "$a" >"$d/yield.txt"
      dirs+=("$d")
    done
  done
done
python3 "$root/tools/campaign_yield.py" "${dirs[@]}"
