#!/usr/bin/env bash
# wine-run.sh WINE PROGRAM [ARGS...]
# Runs a Windows test program under Wine in the project's prefix, creating the
# prefix on first use (10-20 s). Without a display it starts a private Xvfb.
set -u
wine=$1; shift
. "$(dirname "$0")/lib/session.sh"
session_wine_env
export WINEPREFIX=${PLINSOR_WINEPREFIX:-$session_root/build/wineprefix}
session_prefix "$WINEPREFIX"
if [ -z "${DISPLAY:-}" ]; then
  # A private Xvfb, ended with this script; test programs may start side by side.
  session_display 400 600 1024x768x24 || exit 1
  "$wine" "$@"
  exit $?
fi
exec "$wine" "$@"
