# shellcheck shell=bash
# Sourced by the Windows end-to-end scripts (tests/e2e, tests/console) after
# lanes.sh: the steps every case is written with. A failure counts in
# $failures and, at the end of the case, has the lane print what explains it.

failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
  lane_explain_later
}

expect_eq() { # what expected actual
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

expect_like() { # what glob actual
  # shellcheck disable=SC2053
  [[ $3 == $2 ]] || fail "$1: expected [$2], got [$3]"
}

holds() { grep -qF -- "$2" "$1" 2>/dev/null; } # file text

in_order() { # file patterns...: each fixed text found after the one before
  python3 - "$@" <<'EOF'
import sys
text = open(sys.argv[1], "rb").read().decode("latin-1")
at = 0
for p in sys.argv[2:]:
    p = p.encode().decode("unicode_escape")
    i = text.find(p, at)
    if i < 0:
        print("not found in order: %r (after offset %d)" % (p, at))
        sys.exit(1)
    at = i + len(p)
EOF
}

# The settings file of the links' stand-ins in dir (links-sim.cfg, read
# beside the program): the transcript named, the received image and the
# lines given.
links_settings() { # dir transcript [lines...]
  local d=$1 t=$2 l
  shift 2
  {
    echo "transcript = $t"
    echo "image = received.bin"
    for l in "$@"; do echo "$l"; done
  } >"$d/links-sim.cfg"
}
