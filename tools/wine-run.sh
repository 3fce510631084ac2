#!/usr/bin/env bash
# wine-run.sh WINE PROGRAM [ARGS...]
# Runs a Windows test program under Wine in the project's prefix, creating the
# prefix on first use (10-20 s). Without a display it starts a private Xvfb.
set -u
wine=$1; shift
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${PLINSOR_WINEPREFIX:-$here/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# Without mshtml= a new prefix can hang on an installer dialog for Gecko/Mono.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
) 9>"$WINEPREFIX.lock"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$wine" "$@"
fi
exec "$wine" "$@"
