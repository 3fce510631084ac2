# shellcheck shell=bash
# The one way into Wine for every script that runs a Windows program: the
# programs run, the prefixes made for a purpose, a case's files installed,
# the window driven, and the loaders started and ended by their own process
# ids. Loaded by session.sh (source that); defines functions only.
#
# Running
#   wine_run PROGRAM [ARGS...]       runs PROGRAM under Wine in $WINEPREFIX; its exit code
#   wine_exec PROGRAM [ARGS...]      the same in place of this shell (exec)
#   wine_run_bounded SECS PROGRAM... wine_run ended after SECS (timeout -k 5: 124 or 137)
#   wine_reg ARGS...                 Wine's reg, quiet; its exit code
#   wine_path FILE                   prints FILE's Windows path
#   wine_server ARGS...              the prefix's wineserver (-p N, -w, -k)
#   wine_server_keep DIR             a wineserver for DIR until the script ends
#   wine_server_end DIR              ends DIR's wineserver and what runs in it
#   wine_env                         exports the debug settings for programs started otherwise
#   wine_tool COMMAND [ARGS...]      any other command that is or starts a Wine process
# Each of them keeps the two rules of every Wine process here: it holds no
# lock descriptor (8 and 9 are the ones used: the wineserver it may start
# would hold the lock as long as it lives), and it runs with Wine's quiet
# defaults unless the caller set its own (WINEDEBUG=-all, and
# WINEDLLOVERRIDES=mscoree,mshtml= so that a new prefix never waits on an
# installer dialog for Gecko or Mono). The Wine loader is $PLINSOR_WINE
# (the toolchain files name wine64 for the x86_64 unit tests), else wine.
#
# Prefixes
#   wine_prefix DIR [PART...]        DIR made ready for its purpose; WINEPREFIX=DIR exported
#   wine_template DIR                DIR made the template later 64-bit prefixes copy
#   wine_shared_log                  prints the shared upgrade.log of $WINEPREFIX
# A PART is one of the purposes
#   window         a loader window: unmanaged, server (30 s), services
#   window-links   window, ws2_32 native for plinsor.exe (Bluetooth, IrDA)
#   window-ble     window, the Bluetooth LE stand-ins for plinsor.exe
#   console        the console loader: server (30 s), services
#   console-links  console, ws2_32 and the Bluetooth LE stand-ins for plinsorc.exe
# or one of the pieces they are made of
#   win32, win64   the prefix's architecture (WINEARCH=win32 exported for
#                  win32, else WINEARCH unset: 64-bit, the default)
#   unmanaged      windows drawn by Wine, not by an X window manager (there
#                  is none on Xvfb): no two-second wait for one to take a
#                  closed window down
#   winver=VER     the whole prefix's Windows version (winxp, win10, ...)
#   links=PROGRAM  ws2_32 native first for PROGRAM only: the stand-in
#                  ws2_32.dll beside it is taken, other programs keep Wine's
#   ble=PROGRAM    the Bluetooth LE stand-ins of the tree (wine_tree) in the
#                  system folder for its architecture, native for PROGRAM,
#                  and PROGRAM's Windows version at 10 (tools/lib/ble_standins.sh)
#   server[=SECS]  a wineserver that waits SECS (default 30) for the next program
#   keep           a wineserver kept up until the script ends (wine_server_keep)
#   services       Wine's services started now: they keep open the output
#                  of the program that starts them, which must be no case's
# The prefix is created once (a copy of $PLINSOR_WINE_TEMPLATE for a 64-bit
# one when there is a template: a second instead of a Wine start-up) and
# each setting is made once per prefix, all under DIR.lock, so that scripts
# and cases sharing a prefix take it in turn. A setting counts as made
# (its mark .plinsor-NAME in DIR) only once the registry on disk holds it:
# the first time, the prefix's server is ended for that (wine_prefix_saved).
# The stand-ins are copied in again every time, as the build may have
# changed them. Returns non-zero, saying why on stderr, when anything could
# not be made.
#
# A case's files
#   wine_tree BIN [EXE]              the build tree files come from: $wine_bin,
#                                    $wine_arch (of app/EXE, default plinsorc.exe), $wine_driver
#   wine_arch EXE                    prints i686 or x86_64 from the PE header; 1 for neither
#   wine_files [--link] DIR NAME...  the tree's files of those names into DIR (hard links with --link)
#   wine_settings DIR usb|links TRANSCRIPT [LINE...]
#                                    a stand-in's settings in DIR (ftd2xx-sim.cfg or
#                                    links-sim.cfg): the transcript, received.bin, the lines
#   wine_install DIR PROGRAM usb|links|ble [LINE...]
#                                    a case's folder: PROGRAM (plinsor.exe with its help
#                                    page), FTD2XX.dll with its settings, and for links
#                                    ws2_32.dll, for links and ble the links' settings
#                                    (transcript links.txt or transcript.txt) with the lines
# Names known to wine_files: plinsor.exe plinsorc.exe plinsor.htm FTD2XX.dll
# ws2_32.dll ctrlc.exe uidriver.exe.
#
# The window
#   wine_drv VERB...                 tools/uidriver.exe ($wine_driver) with the verbs: its
#                                    answers in $out (CR removed), appended to
#                                    $wine_drv_log when set; the driver's exit code
#
# Loaders
#   wine_start [--split] [--in CWD] DIR PROGRAM [ARGS...]
#                                    PROGRAM started in DIR (--in: in CWD) in the background:
#                                    output in DIR/stdout (--split: DIR/out and DIR/err), its Wine
#                                    process id in DIR/pid, DIR/rc when it ends;
#                                    $loader_pid is the shell that waits for it
#   wine_loader_pid DIR              prints the Wine process id of DIR's loader (waits 10 s for it)
#   wine_finish DIR [SECS]           waits (default 30 s) for DIR's loader; its exit code
#                                    in $rc. At the bound: the loaders ended, rc=none, 1
#   wine_running [FILE]              the process ids of the loaders started here (or noted
#                                    in FILE, one folder a line) that still run a program
#   wine_quiet [FILE]                none of them runs
#   wine_end_loaders                 ends the loaders started here (TERM, then KILL) and
#                                    waits until they are gone
# A loader started with wine_start is also noted in $wine_loaders_file when
# set (a lane's list: tools/lib/lanes.sh). A process id counts only while
# its process runs a Windows program and started when the loader did: ids
# come round again within a minute or two on a busy machine (32768 of them,
# and every Wine thread takes one), and the list of a lane is read cases
# later, so an id alone would end whatever process has it now.
# What wine_start started and still runs is ended by session_end.

wine_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine_bin='' wine_arch='' wine_driver='' wine_drv_log='' wine_loaders_file=''
wine_loaders=() wine_marks=()

# ---- running -----------------------------------------------------------------

# The two rules, for any command that is or starts a Wine process.
wine_tool() { # COMMAND [ARGS...]
  WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=} "$@" 8>&- 9>&-
}

wine_run() { wine_tool "${PLINSOR_WINE:-wine}" "$@"; } # PROGRAM [ARGS...]

wine_exec() { # PROGRAM [ARGS...]
  wine_env
  exec "${PLINSOR_WINE:-wine}" "$@" 8>&- 9>&-
}

wine_run_bounded() { # SECS PROGRAM [ARGS...]
  local secs=$1
  shift
  wine_tool timeout -k 5 "$secs" "${PLINSOR_WINE:-wine}" "$@"
}

wine_env() {
  export WINEDEBUG=${WINEDEBUG:--all}
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
}

wine_reg() { wine_run reg "$@" >/dev/null 2>&1; }

wine_path() { wine_tool winepath -w "$1" 2>/dev/null; } # FILE

wine_server() { wine_tool wineserver "$@"; }

wine_server_keep() { # DIR
  WINEPREFIX=$1 wine_server -p 2>/dev/null || true # already running is fine
  session_servers+=("$1")
  session_trap
}

wine_server_end() { WINEPREFIX=$1 wine_server -k 2>/dev/null || true; } # DIR

# ---- prefixes ------------------------------------------------------------------

. "$wine_lib/ble_standins.sh"

# The prefix DIR itself, created once; the caller holds DIR.lock. A copy of
# the template is checked before it counts: once in a fresh tree a copy came
# out without drive_c/windows ("File exists" from cp), and a prefix without
# its system folder fails every case that uses it. The libraries of a copy
# are hard links to the template's; what Wine writes into (the registry, the
# .ini files, the users' and ProgramData folders) is copied, and a script
# that puts a file into a prefix removes the old one first.
wine_prefix_create() { # DIR ARCH
  local dir=$1 arch=$2 template=${PLINSOR_WINE_TEMPLATE:-}
  [ -f "$dir/system.reg" ] && return 0
  if [ -n "$template" ] && [ "$template" != "$dir" ] && [ -f "$template/system.reg" ] &&
     [ "${arch:-${WINEARCH:-win64}}" = win64 ]; then
    local f try
    for try in 1 2 3; do
      rm -rf "$dir" && cp -al "$template" "$dir" || continue
      while IFS= read -r f; do
        rm -f "$dir/$f" && cp -p "$template/$f" "$dir/$f" || break
      done < <(cd "$template" && find . -maxdepth 1 -name '*.reg' -type f &&
                 find drive_c/users drive_c/ProgramData -type f 2>/dev/null &&
                 find drive_c/windows -maxdepth 1 -iname '*.ini' -type f)
      if [ -d "$dir/drive_c/windows/system32" ] && [ -f "$dir/system.reg" ]; then return 0; fi
      echo "wine_prefix: the copy of $template in $dir came out incomplete (try $try)" >&2
    done
    rm -rf "$dir"
    return 1
  fi
  (
    export WINEPREFIX=$dir
    if [ -n "$arch" ]; then export WINEARCH=$arch; fi
    WINEDLLOVERRIDES="mscoree,mshtml=" wine_tool wineboot -i >/dev/null 2>&1
    wine_server -w
  )
  [ -f "$dir/system.reg" ] || { echo "wine_prefix: wineboot made no prefix in $dir" >&2; return 1; }
}

# One setting of the prefix in $WINEPREFIX, once: MARK names it. The mark
# waits in $wine_marks until the setting is on disk (wine_prefix_saved).
wine_prefix_once() { # MARK CMD...
  local mark=$WINEPREFIX/.plinsor-$1
  shift
  [ -f "$mark" ] && return 0
  [ ${#wine_marks[@]} -gt 0 ] || touch "$WINEPREFIX/.plinsor-pending"
  "$@" && wine_marks+=("$mark")
}

# The settings just made are in the wineserver's memory; it writes the
# registry out some 30 s later, or when it ends in good order. A server that
# dies before that (wineserver -k goes on to SIGKILL when a busy server is
# slow to end; the machine out of memory) would leave a prefix whose marks
# say "set up" without the settings, and every later case in it would fail
# the same way: a Bluetooth LE loader, at its Windows version of before,
# shows "not supported" before its window and never loads the stand-ins. So
# the server is asked to end (SIGINT alone: it ends the prefix's programs
# and saves), and the marks are made once the registry on disk is newer
# than the settings. Once per setting and prefix; the callers start the
# server and services again after it.
wine_prefix_saved() {
  [ ${#wine_marks[@]} -gt 0 ] || return 0
  wine_server -k2 2>/dev/null
  wine_server -w
  if [ "$WINEPREFIX/user.reg" -nt "$WINEPREFIX/.plinsor-pending" ]; then
    touch "${wine_marks[@]}"
    wine_marks=()
    rm -f "$WINEPREFIX/.plinsor-pending"
  else
    echo "wine_prefix: the settings of $WINEPREFIX did not reach its registry file" >&2
    return 1
  fi
}

wine_prefix_winver() { wine_tool winecfg -v "$1" >/dev/null 2>&1; } # VERSION

wine_prefix() { # DIR [PART...]
  local dir=$1 part arch='' parts=() expanded=()
  shift
  for part in "$@"; do
    case $part in
      window) expanded+=(unmanaged server services) ;;
      window-links) expanded+=(unmanaged server services links=plinsor.exe) ;;
      window-ble) expanded+=(unmanaged server services ble=plinsor.exe) ;;
      console) expanded+=(server services) ;;
      console-links) expanded+=(server services links=plinsorc.exe ble=plinsorc.exe) ;;
      *) expanded+=("$part") ;;
    esac
  done
  for part in "${expanded[@]}"; do
    case $part in
      win32) arch=win32 ;;
      win64) arch= ;;
      unmanaged | winver=* | links=* | ble=* | server | server=* | keep | services) parts+=("$part") ;;
      *) echo "wine_prefix: unknown part $part" >&2; return 2 ;;
    esac
  done
  mkdir -p "$(dirname "$dir")"
  export WINEPREFIX=$dir
  if [ "$arch" = win32 ]; then export WINEARCH=win32; else unset WINEARCH; fi
  (
    flock 9
    wine_prefix_create "$dir" "$arch" || exit 1
    wine_marks=()
    for part in "${parts[@]}"; do
      case $part in
        unmanaged) # a prefix that cannot take it still works, only slower
          wine_prefix_once unmanaged wine_reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f || true ;;
        winver=*)
          wine_prefix_once "${part#winver=}" wine_prefix_winver "${part#winver=}" ||
            { echo "wine_prefix: Windows version ${part#winver=} not set in $dir" >&2; exit 1; } ;;
        links=*)
          wine_prefix_once "ws2_32-${part#links=}" wine_reg add \
            "HKCU\\Software\\Wine\\AppDefaults\\${part#links=}\\DllOverrides" /v ws2_32 /d native,builtin /f ||
            { echo "wine_prefix: ws2_32 override not set in $dir" >&2; exit 1; } ;;
        ble=*)
          ble_standins_setup "${part#ble=}" || { echo "wine_prefix: cannot set up $dir for the stand-ins" >&2; exit 1; }
          local why
          why=$(ble_standins_install "$wine_bin" "$wine_arch") ||
            { echo "wine_prefix: stand-ins not installed in $dir: $why" >&2; exit 1; } ;;
      esac
    done
    wine_prefix_saved
  ) 9>"$dir.lock" || return 1
  for part in "${parts[@]}"; do
    case $part in
      server) wine_server -p 30 2>/dev/null || true ;; # already running is fine
      server=*) wine_server -p "${part#server=}" 2>/dev/null || true ;;
      keep) wine_server_keep "$dir" ;;
      services) wine_run cmd /c exit >/dev/null 2>&1 || true ;;
    esac
  done
  return 0
}

# The template itself is no prefix of the caller's: WINEPREFIX stays as it was.
wine_template() { # DIR
  unset PLINSOR_WINE_TEMPLATE
  (wine_prefix "$1" unmanaged && wine_server -w) && export PLINSOR_WINE_TEMPLATE=$1
}

wine_shared_log() { echo "$WINEPREFIX/drive_c/ProgramData/Tavirelo/upgrade.log"; }

# ---- a case's files --------------------------------------------------------------

wine_arch() { # EXE
  [ -f "$1" ] || return 1
  case $(od -An -tx1 -j$(($(od -An -tu4 -j60 -N4 "$1") + 4)) -N2 "$1" | tr -d ' ') in
    4c01) echo i686 ;;
    6486) echo x86_64 ;;
    *) return 1 ;;
  esac
}

wine_tree() { # BIN [EXE]
  wine_bin=$(cd "$1" && pwd) || return 1
  wine_arch=$(wine_arch "$wine_bin/app/${2:-plinsorc.exe}") ||
    { echo "no Windows build in $1 (app/${2:-plinsorc.exe})" >&2; return 1; }
  wine_driver=$wine_bin/tools/uidriver.exe
}

wine_files() { # [--link] DIR NAME...
  local how=cp
  if [ "$1" = --link ]; then how="ln -f"; shift; fi
  local d=$1 name from
  shift
  mkdir -p "$d"
  for name in "$@"; do
    case $name in
      plinsor.exe | plinsorc.exe | plinsor.htm) from=$wine_bin/app/$name ;;
      FTD2XX.dll | ws2_32.dll) from=$wine_bin/sim/$name ;;
      ctrlc.exe | uidriver.exe) from=$wine_bin/tools/$name ;;
      *) echo "wine_files: no file $name in a tree" >&2; return 1 ;;
    esac
    $how "$from" "$d/" || return 1
  done
}

wine_settings() { # DIR usb|links TRANSCRIPT [LINE...]
  local d=$1 file=ftd2xx-sim.cfg l
  [ "$2" = usb ] || file=links-sim.cfg
  {
    echo "transcript = $3"
    echo "image = received.bin"
    shift 3
    for l in "$@"; do echo "$l"; done
  } >"$d/$file"
}

wine_install() { # DIR PROGRAM usb|links|ble [LINE...]
  local d=$1 program=$2 link=$3 files=("$2" FTD2XX.dll)
  shift 3
  [ "$program" = plinsor.exe ] && files+=(plinsor.htm)
  [ "$link" = links ] && files+=(ws2_32.dll)
  wine_files "$d" "${files[@]}" || return 1
  case $link in
    usb) wine_settings "$d" usb transcript.txt "$@" ;;
    links) wine_settings "$d" usb transcript.txt && wine_settings "$d" links links.txt "$@" ;;
    ble) wine_settings "$d" usb transcript.txt && wine_settings "$d" links transcript.txt "$@" ;;
    *) echo "wine_install: unknown link $link" >&2; return 1 ;;
  esac
}

# ---- the window ----------------------------------------------------------------------

wine_drv() { # VERB...
  local rc
  out=$(set -o pipefail; wine_run "$wine_driver" "$@" 2>/dev/null | tr -d '\r')
  rc=$?
  if [ -n "$wine_drv_log" ]; then echo "$out" >>"$wine_drv_log"; fi
  return $rc
}

# ---- loaders -------------------------------------------------------------------------

wine_start() { # [--split] [--in CWD] DIR PROGRAM [ARGS...]
  local split='' cwd=''
  while :; do
    case $1 in
      --split) split=1; shift ;;
      --in) cwd=$2; shift 2 ;;
      *) break ;;
    esac
  done
  local d=$1
  shift
  mkdir -p "$d"
  rm -f "$d/rc" "$d/pid"
  wine_loaders+=("$d")
  if [ -n "$wine_loaders_file" ]; then echo "$d" >>"$wine_loaders_file"; fi
  if [ -n "$split" ]; then
    (cd "${cwd:-$d}" && { wine_exec "$@" >"$d/out" 2>"$d/err" & wine_noted $! "$d"; wait $!; echo $? >"$d/rc"; }) 8>&- 9>&- &
  else
    (cd "${cwd:-$d}" && { wine_exec "$@" >"$d/stdout" 2>&1 & wine_noted $! "$d"; wait $!; echo $? >"$d/rc"; }) 8>&- 9>&- &
  fi
  loader_pid=$!
}

# The process id in DIR/pid, and its start time (in clock ticks since boot)
# in DIR/pid.start: a process that has the id later is not the loader.
wine_started_at() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20; } # PID
wine_noted() { # PID DIR
  wine_started_at "$1" >"$2/pid.start"
  echo "$1" >"$2/pid"
}

wine_loader_pid() { # DIR
  wait_for 10 test -s "$1/pid" && cat "$1/pid"
}

wine_finish() { # DIR [SECS]
  local d=$1 secs=${2:-30}
  if ! wait_for "$secs" test -f "$d/rc"; then
    wine_end_loaders
    wait "$loader_pid" 2>/dev/null
    rc=none
    loader_pid=
    return 1
  fi
  wait "$loader_pid" 2>/dev/null
  rc=$(cat "$d/rc")
  loader_pid=
  return 0
}

wine_running() { # [FILE]
  local d p
  if [ -n "${1:-}" ] && [ ! -f "$1" ]; then return 0; fi
  while read -r d; do
    [ -n "$d" ] || continue
    p=$(cat "$d/pid" 2>/dev/null) || continue
    [ -n "$p" ] && grep -qa '\.exe' "/proc/$p/cmdline" 2>/dev/null || continue
    if [ -s "$d/pid.start" ] && [ "$(wine_started_at "$p")" != "$(cat "$d/pid.start")" ]; then continue; fi
    echo "$p"
  done < <(if [ -n "${1:-}" ]; then cat "$1"; else printf '%s\n' "${wine_loaders[@]}"; fi)
}

# shellcheck disable=SC2120 # the lane passes its list
wine_quiet() { [ -z "$(wine_running "$@")" ]; } # [FILE]

wine_end_loaders() {
  local signal p
  for signal in TERM KILL; do
    for p in $(wine_running); do kill -"$signal" "$p" 2>/dev/null; done
    wait_for 5 wine_quiet && return 0
  done
  wine_quiet
}

# ---- the names the end-to-end scripts use until they move onto the above ----
# (tests/e2e, tests/console). These leave WINEPREFIX and WINEARCH as they are.

session_wine_env() { wine_env; }
session_template() { wine_template "$1"; }
session_keep_server() { wine_server_keep "$1"; }
session_prefix() { # DIR [ARCH]
  local arch=${2:-${WINEARCH:-win64}}
  (wine_prefix "$1" "$arch")
}
session_prefix_unmanaged() { (wine_prefix "$1" "${WINEARCH:-win64}" unmanaged); } # DIR
session_prefix_winver() { (wine_prefix "$1" "${WINEARCH:-win64}" "winver=$2"); } # DIR VERSION
