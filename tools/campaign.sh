#!/usr/bin/env bash
# campaign.sh: faults at random against the shipped loaders under Wine.
#
#   tools/campaign.sh [--exe plinsorc|plinsor] [--link usb|bt|ir|ble|all]
#                  [--runs N] [--seed S] [--rate R] [--tree DIR] [--jobs J]
#                  [--blocks B] [--session M] [--kill] [--args "ARG ..."]
#                  [--run I [--only "ID ..."] [--shrink]]
#   tools/campaign.sh native [--runs N] [--seed S] [--link L] ...
#
# A campaign: run I of N (I from 0) is an upload (every fourth one a check)
# with the stand-ins' faults seeded by S+I at rate R (chaos = S+I R), on a
# device that keeps its memory between runs (device_file). After every run
# with faults, a run without faults on the same device must succeed. Each
# run is judged outside the loader (tools/campaign_judge.py): no false success,
# no hang, no crash, no text that is not the program's own, the texts that
# the first fault fixes (tests/judge_rules.txt), a whole log, no device left
# that the next run cannot update. The table at the end gives
# the runs, the faults fired per kind, the outcomes per error text and those
# counts; a failing run gives the command that replays it (--run I) and the
# one that shrinks its faults (--shrink: delta debugging over the ids that
# fired, replayed through chaos_only) to the fewest that still fail.
#
# plinsorc.exe: one process per run, with --log of its own; many fast runs.
# plinsor.exe: driven through tools/uidriver like a user, in sessions of M
# runs per process (chaos = S+K R for session K; the stand-ins read their
# settings once per process); the boxes, the fields, the shared log, and on
# USB the process's figures (the soak's reading), which must not grow over a
# session. After each session a new process without faults uploads.
#
# --kill: the loader killed at any instant. Every run I is an upload that
# the campaign ends from outside at its kill point, drawn from S and I
# (tools/campaign_kill.py point): before the open, in the open, at a command,
# in the middle of a block, in the boot wait or at the close. The stand-in
# stops there (kill_point, sim/README.md) and the loader's Wine process is
# sent SIGKILL: the process is gone at once, with no DLL detach and no exit
# handlers, and the Wine server closes its handles, as TerminateProcess does.
# The next run, without faults, on the same device and the same log (a
# --log shared by the runs of a worker; plinsor.exe: the shared log, a
# window process per run) must succeed and append to the log after the
# killed run's last line. chaos = S+I R applies too (default R 0 with
# --kill: the kill alone). The table adds the runs per kill point and
# their violations.
#
# --args: more arguments for plinsorc.exe's runs with faults (--retry 2,
# --verify, which only the uploads take): the yield of such runs,
# tools/yield.sh.
#
# Runs go side by side in J Wine prefixes of their own (copies of the
# template prefix), each with its own device. Exit code 0 when every run kept
# every rule.
#   PLINSOR_CAMPAIGN_WORK    the campaign's folder (default build/campaign/TREE-LINK-EXE-SEED);
#                         runs that kept every rule leave only their verdicts there
#   PLINSOR_CAMPAIGN_PREFIXES where the prefixes go (default build/campaign/prefixes)
#   PLINSOR_CAMPAIGN_DISPLAY the X display for plinsor.exe (default: a private
#                         Xvfb per worker)
# The whole script is one block, read before it runs: a campaign that runs
# for hours goes on unchanged while the script is edited.
{
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
judge=$root/tools/campaign_judge.py
killer=$root/tools/campaign_kill.py
mkimage=$root/tools/lib/mkimage.py

usage() { # [exit code]: 0 to stdout, else to stderr
  if [ "${1:-2}" = 0 ]; then
    sed -n '3,8p' "$0" | sed 's/^# \{0,1\}//'
  else
    sed -n '3,8p' "$0" | sed 's/^# \{0,1\}//' >&2
  fi
  exit "${1:-2}"
}

if [ "${1:-}" = native ]; then
  shift
  sim=$root/build/native/tests/chaos_sim/chaos_sim
  if [ ! -x "$sim" ]; then
    echo "campaign.sh native: $sim is not built yet (cmake --preset native && cmake --build --preset native)" >&2
    exit 2
  fi
  exec "$sim" "$@"
fi

exe=plinsorc link=usb runs=20 seed=1 rate=0.02 tree=$root/build/win32 jobs=4 blocks=4 session=10
only_run='' only_ids='' shrink='' only_set='' kill='' rate_set='' loader_args=''
while [ $# -gt 0 ]; do
  case $1 in
    --exe) exe=${2%.exe}; shift 2 ;;
    --link) link=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --rate) rate=$2; rate_set=1; shift 2 ;;
    --tree) tree=$(cd "$2" && pwd) || exit 2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --blocks) blocks=$2; shift 2 ;;
    --session) session=$2; shift 2 ;;
    --run) only_run=$2; shift 2 ;;
    --only) only_ids=$2; only_set=1; shift 2 ;;
    --shrink) shrink=1; shift ;;
    --kill) kill=1; shift ;;
    --args) loader_args=$2; shift 2 ;;
    -h | --help) usage 0 ;;
    *) usage ;;
  esac
done
case $exe in plinsorc | plinsor) ;; *) usage ;; esac
[ -z "$loader_args" ] || [ "$exe" = plinsorc ] || usage
for n in "$runs" "$seed" "$jobs" "$blocks" "$session" ${only_run:+"$only_run"}; do
  case $n in '' | *[!0-9]*) usage ;; esac
done
# A killed window is a process of its own: one run a session.
if [ -n "$kill" ]; then session=1; [ -n "$rate_set" ] || rate=0; fi
[[ $rate =~ ^(0|1)?(\.[0-9]+)?$ ]] || usage
[ "$seed" -lt 4611686018427387904 ] || { echo "campaign.sh: seeds below 2^62" >&2; exit 2; }
if [ "$link" = all ]; then
  status=0
  args=()
  for a in --exe "$exe" --runs "$runs" --seed "$seed" --rate "$rate" --tree "$tree" --jobs "$jobs" --blocks "$blocks" --session "$session" ${kill:+--kill}; do args+=("$a"); done
  [ -n "$loader_args" ] && args+=(--args "$loader_args")
  for l in usb bt ir ble; do bash "$0" "${args[@]}" --link "$l" || status=1; done
  exit $status
fi
case $link in usb | bt | ir | ble) ;; *) usage ;; esac
[ "$jobs" -ge 1 ] || jobs=1
# A replay runs the campaign up to run I.
[ -n "$only_run" ] && runs=$((only_run + 1))

bin=$tree
. "$root/tools/lib/session.sh"
wine_tree "$bin" 2>/dev/null || { echo "campaign.sh: no Windows build in $bin" >&2; exit 2; }
for f in app/plinsorc.exe app/plinsor.exe sim/FTD2XX.dll sim/ws2_32.dll tools/uidriver.exe; do
  [ -f "$bin/$f" ] || { echo "campaign.sh: missing $bin/$f" >&2; exit 2; }
done

session_trap
if [ -z "${PLINSOR_WINE_TEMPLATE:-}" ]; then
  wine_template "$root/build/wineprefix-template" || { echo "campaign.sh: no prefix template" >&2; exit 2; }
fi

tag=$(basename "$bin")
work=${PLINSOR_CAMPAIGN_WORK:-$root/build/campaign/$tag-$link-$exe-$seed}
prefixes=${PLINSOR_CAMPAIGN_PREFIXES:-$root/build/campaign/prefixes}
rm -rf "$work"
mkdir -p "$work" "$prefixes"
image=$work/fw.bin
python3 "$mkimage" "$image" "$blocks"
verdicts=$work/verdicts.jsonl
: >"$verdicts"

# The command that brings back run I of this campaign.
replay_command() { # index [extra...]
  printf 'tools/campaign.sh --tree %s --exe %s --link %s --seed %s --rate %s --blocks %s' \
    "${bin#"$root"/}" "$exe" "$link" "$seed" "$rate" "$blocks"
  [ "$exe" = plinsor ] && printf ' --session %s' "$session"
  [ -n "$kill" ] && printf ' --kill'
  [ -n "$loader_args" ] && printf " --args '%s'" "$loader_args"
  printf ' --run %s' "$1"
  shift
  [ $# -gt 0 ] && printf ' %s' "$@"
  echo
}

# ---- the prefix of a worker ---------------------------------------------------

# Its own prefix per worker and link: the BLE stand-ins go into the system
# folder, the others come with the program.
worker_prefix() { # worker
  local parts=(unmanaged server=60 services)
  case $link in
    bt | ir) parts+=("links=$exe.exe") ;;
    ble) parts+=("ble=$exe.exe") ;;
  esac
  wine_prefix "$prefixes/$tag-$link-$exe-$1" "${parts[@]}"
}

# The settings of a run, for the link's stand-in, in dir.
settings() { # dir faulty chaos-seed [kill-point]
  local d=$1 f
  f=$d/ftd2xx-sim.cfg
  [ "$link" = usb ] || f=$d/links-sim.cfg
  {
    echo "transcript = transcript.txt"
    echo "image = received.bin"
    echo "device_file = device.txt"
    if [ "$2" = 1 ]; then
      echo "chaos = $3 $rate"
      # An empty list: an id no call has, so that none fires.
      [ -n "$only_set" ] && echo "chaos_only = ${only_ids:-none#0}"
    fi
    if [ -n "${4:-}" ]; then
      echo "kill_point = $4"
      # The device found by its name: the open's search writes a line in
      # two parts around a call, which a kill there cuts in half.
      [ "$link" = bt ] && printf '[bt]\ndevice = 00:1A:7D:DA:71:13 %s\n' "$bt_name"
    fi
    [ "$link" = usb ] && [ "$exe" = plinsor ] && echo "figures = figures.txt"
  } >"$f"
}

bt_name=Sonder-7113
link_args() { # [named]: a Bluetooth device by its name, as a killed run finds it
  case $link in
    usb) echo "L=usb" ;;
    bt) if [ -n "${1:-}" ]; then echo "L=bt A=$bt_name"; else echo "L=bt A=00:1A:7D:DA:71:13"; fi ;;
    ir) echo "L=ir" ;;
    ble) echo "L=ble A=0a:1b:2c:3d:4e:5f" ;;
  esac
}

# The program and its stand-in in dir, as links: every run a folder of its own.
run_files() { # dir
  local files=("$exe.exe")
  case $link in
    usb) files+=(FTD2XX.dll) ;;
    bt | ir) files+=(ws2_32.dll) ;;
  esac
  wine_files --link "$1" "${files[@]}" && ln -f "$image" "$1/"
}

# Commands a run sends: identification (4), the boot, the boot info, the
# firmware info, the blocks, the start; the bound allows each its reply
# timer and a reply late by twice that, the boot wait, the restart after a
# failure, and the start of a Wine process on a busy machine.
run_bound_s() { # kind
  local cmds=7
  [ "$1" = upload ] && cmds=$((cmds + blocks))
  echo $(( (cmds + 2) * (1500 + 3000) / 1000 + 2 + 30 ))
}

# ---- the loader killed -------------------------------------------------------------

# The run that follows a kill: the killed run's folder (empty: none), and
# the log the two share.
after_kill='' kill_log=''

# A run's verdict line: the judge's, with the rules of a run after a kill
# when it is one (the log as a whole then kept beside it).
judge_run() { # dir
  if [ -n "$after_kill" ]; then
    cp "$kill_log" "$1/log-whole.txt" 2>/dev/null
    python3 "$killer" next "$after_kill" "$1"
  else
    python3 "$judge" run "$1"
  fi
}

# The part of a log from byte offset on, into out: a run's own lines, less
# the line feed its open wrote to end a half line left before it.
log_part() { # log offset out
  local skip=$(($2 + 1))
  if [ "$2" -gt 0 ] && [ "$(tail -c +"$2" "$1" | head -c 1 | od -An -tx1 | tr -d ' ')" != 0a ] &&
     [ "$(tail -c +"$skip" "$1" | head -c 1 | od -An -tx1 | tr -d ' ')" = 0a ]; then
    skip=$((skip + 1))
  fi
  tail -c +"$skip" "$1" >"$3" 2>/dev/null
}

# Waits for the stand-in's kill point in dir's transcript, then ends the
# loader's Wine process at once (SIGKILL: nothing of the process runs
# after it). rc: "ended", or the loader's own exit code when it ended
# first, "none" when it did not end within the bound.
kill_at_point() { # dir bound-s
  local d=$1 p
  wait_for "$2" eval "grep -qs ' kill_point .* reached' '$d/transcript.txt' || test -f '$d/rc'"
  if grep -qs ' kill_point .* reached' "$d/transcript.txt"; then
    # The front door's reading of the process id: only while it still names
    # the process started.
    wine_loader_pid "$d" >/dev/null && echo "$d" >"$d/loader.txt"
    for p in $(wine_running "$d/loader.txt"); do kill -KILL "$p"; done
    # rc "none" when it did not end so.
    if wine_finish "$d" 10; then rc=ended; fi
  else
    wine_finish "$d" 10
  fi
}

# A killed run's record and verdict, in dir: rc, the point, the device's
# memory and the log as the kill left them.
killed_verdict() { # dir exe point index elapsed-ms
  local d=$1
  cp "$kill_log" "$d/log.txt" 2>/dev/null
  printf 'exe = %s\nkind = upload\nfaulty = 1\nrc = %s\nelapsed_ms = %s\nbound_ms = %s\nblocks = %s\nlink = %s\nseed = %s\nindex = %s\nkill_point = %s\n' \
    "$2" "$rc" "$5" "$(($(run_bound_s upload) * 1000))" "$blocks" "$link" $((seed + $4)) "$4" "$3" >"$d/run.txt"
  python3 "$killer" killed "$d" >"$d/verdict.json"
}

# Run I of plinsorc.exe killed at its point, in dir, on the worker's device
# and log.
console_kill() { # dir index device-file
  local d=$1 i=$2 dev=$3 point t0
  point=$(python3 "$killer" point "$seed" "$i" "$blocks")
  rm -rf "$d"
  run_files "$d"
  settings "$d" 1 $((seed + i)) "$point"
  if [ -f "$dev" ]; then cp "$dev" "$d/device-before.txt" && cp "$dev" "$d/device.txt"; fi
  cp "$kill_log" "$d/log-before.txt" 2>/dev/null || : >"$d/log-before.txt"
  t0=$(date +%s%N)
  # shellcheck disable=SC2046 # the link's arguments, one a word
  wine_start --split "$d" plinsorc.exe upload fw.bin $(link_args named) --log ../kill.log 2>"$d/job.txt" # the shell says "Killed"
  kill_at_point "$d" "$(run_bound_s upload)"
  if [ -f "$d/device.txt" ]; then cp "$d/device.txt" "$dev"; elif [ -f "$d/device.txt.tmp" ]; then cp "$d/device.txt.tmp" "$dev"; fi
  killed_verdict "$d" plinsorc "$point" "$i" $((($(date +%s%N) - t0) / 1000000))
}

# ---- plinsorc.exe: one process a run --------------------------------------------

# A run in dir, on the worker's device file: its verdict line appended.
console_run() { # dir kind faulty chaos-seed index device-file
  local d=$1 kind=$2 faulty=$3 s=$4 i=$5 dev=$6 bound rc t0 t1
  rm -rf "$d"
  run_files "$d"
  settings "$d" "$faulty" "$s"
  if [ -f "$dev" ]; then cp "$dev" "$d/device-before.txt" && cp "$dev" "$d/device.txt"; fi
  bound=$(run_bound_s "$kind")
  local cmd log=run.log offset=0
  # After a kill: the log the killed run wrote to, that run's part of it kept apart.
  if [ -n "$after_kill" ]; then log=../kill.log offset=$(stat -c %s "$d/$log" 2>/dev/null || echo 0); fi
  # shellcheck disable=SC2207 # the link's arguments, one a word
  if [ "$kind" = upload ]; then cmd=(upload fw.bin $(link_args)); else cmd=(check $(link_args)); fi
  # The extra arguments, one a word; --verify goes with uploads only.
  local a
  if [ "$faulty" = 1 ]; then
    for a in $loader_args; do [ "$kind" = upload ] || [ "$a" != --verify ] && cmd+=("$a"); done
  fi
  t0=$(date +%s%N)
  (cd "$d" && wine_run_bounded "$bound" plinsorc.exe "${cmd[@]}" --log "$log" >"$d/out" 2>"$d/err")
  rc=$?
  [ "$log" = run.log ] || log_part "$d/$log" "$offset" "$d/run.log"
  t1=$(date +%s%N)
  [ $rc = 124 ] || [ $rc = 137 ] && rc=killed
  # What the device kept is the worker's for the next run.
  if [ -f "$d/device.txt" ]; then cp "$d/device.txt" "$dev"; elif [ -f "$d/device.txt.tmp" ]; then cp "$d/device.txt.tmp" "$dev"; fi
  printf 'exe = plinsorc\nkind = %s\nfaulty = %s\nrc = %s\nelapsed_ms = %s\nbound_ms = %s\nblocks = %s\nlink = %s\nseed = %s\nindex = %s\n' \
    "$kind" "$faulty" "$rc" $(((t1 - t0) / 1000000)) "$((bound * 1000))" "$blocks" "$link" "$s" "$i" >"$d/run.txt"
  judge_run "$d" >"$d/verdict.json"
}

# Whether a verdict broke a rule (Wine's own troubles during a run are
# shown, but are no rule of the loader's).
broke() { python3 -c 'import json,sys; sys.exit(0 if set(json.load(open(sys.argv[1]))["kinds"]) - {"wine"} else 1)' "$1"; }
# Whether a run other than the set-up broke a rule, in a file of verdicts.
any_broke() {
  python3 -c '
import json, sys
sys.exit(0 if any(set(r["kinds"]) - {"wine"} for r in map(json.loads, open(sys.argv[1])) if r["index"] != "setup") else 1)' "$1"
}

kind_of() { [ $(($1 % 4)) = 3 ] && echo check || echo upload; }

console_worker() { # worker first step
  local w=$1 step=$2 wd=$work/w$1 i
  mkdir -p "$wd"
  unset DISPLAY # a console loader needs none; its prefix is its own
  worker_prefix "$w" >"$wd/prefix.txt" 2>&1 || { echo "worker $w: prefix not set up: $(tail -1 "$wd/prefix.txt")"; return 1; }
  local dev=$wd/device.txt
  rm -f "$dev"
  kill_log=$wd/kill.log
  rm -f "$kill_log"
  # The device from its factory state to the campaign's image, without faults.
  console_run "$wd/setup" upload 0 0 setup "$dev"
  cat "$wd/setup/verdict.json" >>"$verdicts"
  if broke "$wd/setup/verdict.json"; then
    echo "worker $w: the run without faults on a new device failed: $wd/setup"
    return 1
  fi
  for ((i = w; i < runs; i += step)); do
    [ -n "$only_run" ] && [ "$i" != "$only_run" ] && continue
    local d=$wd/run$i
    if [ -n "$kill" ]; then
      console_kill "$d" "$i" "$dev"
      after_kill=$d
      console_run "$d-clean" upload 0 0 "$i" "$dev"
      after_kill=''
    else
      console_run "$d" "$(kind_of "$i")" 1 $((seed + i)) "$i" "$dev"
      console_run "$d-clean" upload 0 0 "$i" "$dev"
    fi
    cat "$d/verdict.json" "$d-clean/verdict.json" >>"$verdicts"
    # Passed runs leave nothing behind but their verdicts.
    if [ -z "$only_run" ] && ! broke "$d/verdict.json" && ! broke "$d-clean/verdict.json"; then rm -rf "$d" "$d-clean"; fi
  done
}

# ---- plinsor.exe: sessions of runs in one process ---------------------------------

window_start() { # dir faulty chaos-seed [kill-point [named]]: the program started; its process id in $wpid
  local d=$1
  mkdir -p "$d"
  run_files "$d"
  settings "$d" "$2" "$3" "${4:-}"
  # A kill campaign's runs share the log; the others' sessions each start one.
  [ -n "$kill" ] || rm -f "$(wine_shared_log)"
  # shellcheck disable=SC2046
  wine_start "$d" plinsor.exe fw.bin $(link_args "${5:-}") 2>"$d/job.txt"
  wpid=$(wine_loader_pid "$d")
  wine_drv wait-window 60 || return 1
}

window_stop() {
  wine_drv close wait-gone 30
  wait_for 30 process_gone "$wpid" || kill -KILL "$wpid" 2>/dev/null
  wait "$loader_pid" 2>/dev/null
}

# One run in the open window: click, answer every box as it comes, until the
# button is back. The run's parts of the transcript and the log, and the
# device before and after, go into rd.
window_run() { # session-dir run-dir kind faulty chaos-seed index
  local sd=$1 rd=$2 kind=$3 faulty=$4 s=$5 i=$6 id=121 rc=0 bound t0 t1
  local wlog
  wlog=$(wine_shared_log)
  [ "$kind" = check ] && id=120
  mkdir -p "$rd"
  ln -f "$image" "$rd/"
  [ -f "$sd/device.txt" ] && cp "$sd/device.txt" "$rd/device-before.txt"
  local tlines logsize
  tlines=$({ wc -l <"$sd/transcript.txt"; } 2>/dev/null || echo 0)
  logsize=$(stat -c %s "$wlog" 2>/dev/null || echo 0)
  bound=$(run_bound_s "$kind")
  : >"$rd/answers.txt"
  t0=$(date +%s)
  # The click and the first wait in one driver: no Wine process starts while
  # the run opens the link (FTD2XX.dll counts the process's figures then).
  wine_drv click "$id" wait-disabled "$id" 10 wait-box-or-enabled "$id" "$bound"
  while :; do
    echo "$out" >>"$rd/answers.txt"
    if grep -q '^box ' <<<"$out"; then
      wine_drv answer-box OK
      local left=$((bound - ($(date +%s) - t0)))
      if [ "$left" -le 0 ]; then rc=killed; break; fi
      wine_drv wait-box-or-enabled "$id" "$left"
      continue
    fi
    grep -q "^enabled $id 1" <<<"$out" && break
    if process_gone "$wpid"; then rc=gone; else rc=killed; fi
    break
  done
  t1=$(date +%s%N)
  # The device writes its memory when the link closes, before the last box.
  [ -f "$sd/device.txt" ] && cp "$sd/device.txt" "$rd/device.txt"
  tail -n +"$((tlines + 1))" "$sd/transcript.txt" >"$rd/transcript.txt" 2>/dev/null
  tail -c +"$((logsize + 1))" "$wlog" >"$rd/run.log" 2>/dev/null
  printf 'exe = plinsor\nkind = %s\nfaulty = %s\nrc = %s\nelapsed_ms = %s\nbound_ms = %s\nblocks = %s\nlink = %s\nseed = %s\nindex = %s\n' \
    "$kind" "$faulty" "$rc" $(((t1 - t0 * 1000000000) / 1000000)) "$((bound * 1000))" "$blocks" "$link" "$s" "$i" >"$rd/run.txt"
  judge_run "$rd" >"$rd/verdict.json"
  cat "$rd/verdict.json" >>"$verdicts"
  [ "$rc" = 0 ]
}

# Run I of plinsor.exe killed at its point: a window of its own, Upload
# pressed, on the worker's device and the shared log.
window_kill() { # worker-dir index
  local sd=$1/session$2 i=$2 point t0
  point=$(python3 "$killer" point "$seed" "$i" "$blocks")
  rm -rf "$sd"
  mkdir -p "$sd"
  cp "$1/device.txt" "$sd/device.txt" && cp "$1/device.txt" "$sd/device-before.txt"
  cp "$kill_log" "$sd/log-before.txt" 2>/dev/null || : >"$sd/log-before.txt"
  : >"$sd/answers.txt"
  t0=$(date +%s%N)
  window_start "$sd" 1 $((seed + i)) "$point" named && wine_drv click 121
  kill_at_point "$sd" "$(run_bound_s upload)"
  cp "$sd/device.txt" "$1/device.txt"
  killed_verdict "$sd" plinsor "$point" "$i" $((($(date +%s%N) - t0) / 1000000))
  cat "$sd/verdict.json" >>"$verdicts"
}

# A process without faults that uploads once, on the worker's device.
window_clean() { # worker-dir name index
  local sd=$1/$2
  rm -rf "$sd"
  mkdir -p "$sd"
  [ -f "$1/device.txt" ] && cp "$1/device.txt" "$sd/device.txt"
  if ! window_start "$sd" 0 0; then
    echo "{\"dir\": \"$sd\", \"index\": \"$3\", \"link\": \"$link\", \"exe\": \"plinsor\", \"faulty\": false, \"faults\": [], \"outcome\": \"(no window)\", \"problems\": [\"unrecoverable: no window\"], \"kinds\": [\"unrecoverable\"], \"elapsed_ms\": 0}" >>"$verdicts"
    return 1
  fi
  window_run "$sd" "$sd/run" upload 0 0 "$3"
  window_stop
  cp "$sd/device.txt" "$1/device.txt" 2>/dev/null
}

# The soak's reading of the figures over a session: FTD2XX.dll's line at
# each open (a run that could not open has none), with the Linux side's
# memory and files after the run of that open.
window_figures() { # session-dir
  local sd=$1 f=$1/soak-figures.txt n=0 open sgdi swin shandles sheap sms rss fds
  echo "# run kind gdi user handles private_bytes rss_anon_kb fds sim_gdi sim_windows sim_handles sim_heap sim_ms" >"$f"
  while read -r _ open _ sgdi _ swin _ shandles _ sheap _ sms _; do
    read -r rss fds < <(grep -h "^$open " "$sd/proc.txt" | cut -d' ' -f2-)
    n=$((n + 1))
    echo "$n run - - - - ${rss:--} ${fds:--} $sgdi $swin $shandles $sheap $sms" >>"$f"
  done < <(grep '^open ' "$sd/figures.txt" 2>/dev/null)
  [ "$n" -ge 4 ] || return 2
  bash "$root/tools/soak.sh" --analyse "$f" "$n" >"$sd/figures-verdict.txt" 2>&1
}

window_worker() { # worker step
  local w=$1 step=$2 wd=$work/w$1 k r
  mkdir -p "$wd"
  # The display first: the prefix's first program sets up its desktop.
  if [ -z "${PLINSOR_CAMPAIGN_DISPLAY:-}" ]; then
    session_xvfb_pids=()
    session_start_xvfb $((300 + w * 7)) 600 || return 1
    export DISPLAY=:$session_xvfb_n
    trap 'kill "${session_xvfb_pids[@]}" 2>/dev/null' EXIT
  else
    export DISPLAY=$PLINSOR_CAMPAIGN_DISPLAY
  fi
  worker_prefix "$w" >"$wd/prefix.txt" 2>&1 || { echo "worker $w: prefix not set up: $(tail -1 "$wd/prefix.txt")"; return 1; }
  rm -f "$wd/device.txt"
  kill_log=$(wine_shared_log)
  rm -f "$kill_log"
  window_clean "$wd" setup setup
  if broke "$wd/setup/run/verdict.json" 2>/dev/null || [ ! -f "$wd/setup/run/verdict.json" ]; then
    echo "worker $w: the run without faults on a new device failed: $wd/setup"
    return 1
  fi
  local sessions=$(((runs + session - 1) / session))
  for ((k = w; k < sessions; k += step)); do
    local first=$((k * session)) last=$(((k + 1) * session))
    [ "$last" -gt "$runs" ] && last=$runs
    if [ -n "$only_run" ]; then
      [ "$only_run" -ge "$first" ] && [ "$only_run" -lt "$last" ] || continue
      last=$((only_run + 1))
    fi
    if [ -n "$kill" ]; then
      window_kill "$wd" "$k"
      after_kill=$wd/session$k
      window_clean "$wd" "session$k-clean" "$k"
      after_kill=''
      if [ -z "$only_run" ] && ! broke "$wd/session$k/verdict.json" && ! broke "$wd/session$k-clean/run/verdict.json"; then
        rm -rf "$wd/session$k" "$wd/session$k-clean"
      fi
      continue
    fi
    local sd=$wd/session$k
    rm -rf "$sd"
    mkdir -p "$sd"
    cp "$wd/device.txt" "$sd/device.txt"
    window_start "$sd" 1 $((seed + k)) || { echo "worker $w: session $k: no window"; window_stop; continue; }
    local n=0 ended=0
    for ((r = first; r < last; r++)); do
      n=$((n + 1))
      if ! window_run "$sd" "$sd/run$r" "$(kind_of "$r")" 1 $((seed + k)) "$r"; then ended=1; fi
      # The opens so far, and what the process holds after this run.
      echo "$(grep -c '^open ' "$sd/figures.txt" 2>/dev/null) $(awk '/^RssAnon:/ { print $2 }' "/proc/$wpid/status" 2>/dev/null) $(ls "/proc/$wpid/fd" 2>/dev/null | wc -l)" >>"$sd/proc.txt"
      [ $ended = 1 ] && break
    done
    window_stop
    cp "$sd/device.txt" "$wd/device.txt"
    if [ "$link" = usb ] && [ $ended = 0 ]; then
      window_figures "$sd"
      case $? in
        0) ;;
        2) echo "worker $w: session $k: no figures" >>"$work/figures.txt" ;;
        *) echo "{\"dir\": \"$sd\", \"index\": \"$first\", \"link\": \"$link\", \"exe\": \"plinsor\", \"faulty\": true, \"faults\": [], \"outcome\": \"(figures)\", \"problems\": [\"figures grew over the session: $(grep -c GREW "$sd/figures-verdict.txt") figure(s)\"], \"kinds\": [\"other\"], \"elapsed_ms\": 0}" >>"$verdicts" ;;
      esac
      # The UI driver's counts are Wine's stubs; only FTD2XX.dll's and Linux's are read.
      grep -h '^soak:' "$sd/figures-verdict.txt" | grep -v ' not measured$' | sed "s/^soak:/session $k:/" >>"$work/figures.txt"
    fi
    window_clean "$wd" "session$k-clean" "$first"
  done
}

# ---- shrinking ----------------------------------------------------------------------

# Whether run I fails with only these faults: the worker's steps for run I
# alone (the device made new and updated without faults, run I, the run
# without faults after it) in a folder of their own.
shrink_fails() { # ids...
  only_ids="$*"
  only_set=1
  local keep=$work bad=1
  work=$keep/shrink/try$((++tries))
  mkdir -p "$work"
  verdicts=$work/verdicts.jsonl
  if [ "$exe" = plinsorc ]; then console_worker 0 1; else window_worker 0 1; fi >"$work/worker.txt" 2>&1
  any_broke "$verdicts" && bad=0
  work=$keep
  echo "  [$*]: $([ $bad = 0 ] && echo fails || echo passes)"
  return $bad
}

shrink() {
  tries=0
  # First the run with all its faults, for the ids that fired.
  local keep=$work ids=()
  work=$keep/shrink/all
  mkdir -p "$work"
  verdicts=$work/verdicts.jsonl
  if [ "$exe" = plinsorc ]; then console_worker 0 1; else window_worker 0 1; fi >"$work/worker.txt" 2>&1
  if grep -q 'failed\|not set up\|no window' "$work/worker.txt"; then cat "$work/worker.txt"; exit 1; fi
  work=$keep
  if ! any_broke "$verdicts"; then
    echo "run $only_run keeps every rule: nothing to shrink"
    exit 0
  fi
  read -r -a ids <<<"$(python3 -c '
import json, sys
seen = []
for line in open(sys.argv[1]):
    for i, _ in json.loads(line)["faults"]:
        if i not in seen:
            seen.append(i)
print(" ".join(seen))' "$verdicts")"
  echo "run $only_run fails with ${#ids[@]} fault(s): ${ids[*]}"
  if shrink_fails; then
    echo "it fails without any fault: not the faults' doing"
    exit 1
  fi
  # Delta debugging: a part or a complement that still fails replaces the set.
  local n=2
  while [ ${#ids[@]} -ge 2 ]; do
    local size=$(((${#ids[@]} + n - 1) / n)) found='' j
    for ((j = 0; j < ${#ids[@]}; j += size)); do
      local part=("${ids[@]:j:size}")
      if shrink_fails "${part[@]}"; then ids=("${part[@]}"); n=2; found=1; break; fi
    done
    if [ -z "$found" ] && [ "$n" -gt 2 ]; then
      for ((j = 0; j < ${#ids[@]}; j += size)); do
        local rest=("${ids[@]:0:j}" "${ids[@]:j+size}")
        if shrink_fails "${rest[@]}"; then ids=("${rest[@]}"); n=$((n > 3 ? n - 1 : 2)); found=1; break; fi
      done
    fi
    if [ -z "$found" ]; then
      [ "$n" -ge ${#ids[@]} ] && break
      n=$((2 * n > ${#ids[@]} ? ${#ids[@]} : 2 * n))
    fi
  done
  echo "the fewest faults that still fail: ${ids[*]}"
  echo "replay: $(replay_command "$only_run" --only "'${ids[*]}'")"
}

# ---- the campaign -----------------------------------------------------------------

if [ -n "$shrink" ]; then
  [ -n "$only_run" ] || usage
  shrink
  exit $?
fi

start=$SECONDS
workers=$jobs
[ -n "$only_run" ] && workers=1
pids=()
for ((w = 0; w < workers; w++)); do
  if [ -n "$only_run" ]; then step=1; else step=$workers; fi
  if [ "$exe" = plinsorc ]; then
    console_worker "$w" "$step" >"$work/worker$w.txt" 2>&1 &
  else
    window_worker "$w" "$step" >"$work/worker$w.txt" 2>&1 &
  fi
  pids+=($!)
done
wait "${pids[@]}"
status=0
for ((w = 0; w < workers; w++)); do
  if [ -s "$work/worker$w.txt" ]; then cat "$work/worker$w.txt"; fi
done
grep -q 'failed\|not set up\|no window' "$work"/worker*.txt && status=1

echo "=== campaign: $exe.exe ($tag), link $link, seed $seed, rate $rate, $blocks blocks, $((SECONDS - start)) s"
python3 "$judge" table "$verdicts" || status=1
if [ -n "$kill" ]; then python3 "$killer" table "$verdicts" || status=1; fi
[ -s "$work/figures.txt" ] && { echo "figures:"; sed 's/^/  /' "$work/figures.txt"; }
# Each run that broke a rule: what it broke, and the commands for it.
python3 - "$verdicts" <<'EOF' >"$work/failed.txt"
import json, sys
seen = set()
for line in open(sys.argv[1]):
    r = json.loads(line)
    if set(r["kinds"]) - {"wine"} and r["index"] not in seen:
        seen.add(r["index"])
        print("%s\t%s\t%s" % (r["index"], r["dir"], "; ".join(r["problems"])))
EOF
while IFS=$'\t' read -r i d why; do
  echo "--- run $i broke a rule ($d): $why"
  if [ "$i" = setup ]; then continue; fi
  echo "replay: $(replay_command "$i")"
  echo "shrink: $(replay_command "$i" --shrink)"
done <"$work/failed.txt"
exit $status
}
