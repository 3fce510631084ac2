#!/usr/bin/env bash
# wine_run.sh PROGRAM [ARGS...]
# Runs a Windows test program under Wine (the loader $PLINSOR_WINE, else
# wine) in the project's prefix, creating the prefix on first use (10-20 s).
# Without a display it starts a private Xvfb.
set -u
. "$(dirname "$0")/lib/session.sh"
wine_prefix "${PLINSOR_WINEPREFIX:-$session_root/build/wineprefix}" || exit 1
if [ -z "${DISPLAY:-}" ]; then
  # A private Xvfb, ended with this script; test programs may start side by side.
  session_display 400 600 1024x768x24 || exit 1
  wine_run "$@"
  exit $?
fi
wine_exec "$@"
