# Sourced by the scripts that drive plinsor.exe under Wine (soak, planting,
# the start of the release zips). session_begin NAME FIRST_DISPLAY makes a
# scratch folder $work under build/, starts a private Xvfb when there is no
# display (the first free one from FIRST_DISPLAY on), and on exit ends the
# loader still running as $loader_pid, the Xvfb and the scratch folder.
# Needs $root, the project's root.

session_end() {
  if [ -n "${loader_pid:-}" ] && kill -0 "$loader_pid" 2>/dev/null; then
    kill "$loader_pid" 2>/dev/null
    wait "$loader_pid" 2>/dev/null
  fi
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "${work:-}" ] && rm -rf "$work"
}

session_begin() {
  work=$(mktemp -d "$root/build/$1.XXXXXX")
  xvfb_pid=
  loader_pid=
  trap session_end EXIT
  if [ -z "${DISPLAY:-}" ]; then
    local n disp=
    for n in $(seq "$2" 90); do
      [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { disp=$n; break; }
    done
    Xvfb ":$disp" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=:$disp
    sleep 1
  fi
}
