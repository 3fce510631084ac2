# shellcheck shell=bash
# shellcheck disable=SC2154 # $d, $at, $log, $mkimage of the steps: the runner's and its set's
# Sourced by tests/runner.sh after lanes.sh: the checks every case is
# written with, and the steps every set of rows shares. A failure counts in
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

in_order() { # file texts...: each fixed text (\n-style escapes) found after the one before
  python3 "$session_root/tools/log_reader.py" in-order "$@"
}

# ---- the steps every set of rows shares (tests/runner.sh) -----------------
# A row's files by the names its steps give them: the log, the transcripts
# and outputs in the row's folder $d, else a path in it.
case_file() { # name
  case $1 in
    log) echo "$log" ;;
    transcript) echo "$d/transcript.txt" ;;
    links) echo "$d/links.txt" ;;
    *) echo "$d/$1" ;;
  esac
}

step_image() { # BLOCKS [FILE [VERSION NAME]]: an image of BLOCKS blocks in the row's folder
  local f=$d/${2:-fw.bin}
  mkdir -p "$(dirname "$f")"
  python3 "$mkimage" "$f" "$1" ${3:+"$3"} ${4:+"$4"}
}

step_poke() { # FILE OFFSET TEXT: TEXT written over the file at OFFSET
  printf '%s' "$3" | dd of="$d/$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}

step_write() { # FILE TEXT: the file in the row's folder holds TEXT and a line end
  mkdir -p "$(dirname "$d/$1")"
  printf '%s\n' "$2" >"$d/$1"
}

step_has() { # [-i] FILE PATTERN: a line matches (grep's pattern)
  local opt=
  [ "$1" = -i ] && { opt=-i; shift; }
  grep -q $opt -- "$2" "$(case_file "$1")" 2>/dev/null || fail "${at}$1 holds no [$2]"
}

step_lacks() { # FILE PATTERN: no line matches (a missing file matches none)
  if grep -q -- "$2" "$(case_file "$1")" 2>/dev/null; then fail "${at}$1 holds [$2]"; fi
}

step_count() { # [GREP-OPTIONS] FILE PATTERN N: N lines match
  local opts=()
  while [[ $1 == -* ]]; do opts+=("$1"); shift; done
  expect_eq "${at}lines of $1 with [$2]" "$3" "$(grep -c "${opts[@]}" -- "$2" "$(case_file "$1")" 2>/dev/null)"
}

step_order() { # FILE TEXTS...: each text (\n, \t escapes) found after the one before
  local f=$1
  shift
  in_order "$(case_file "$f")" "$@" || fail "${at}$f out of order"
}

step_ends() { # FILE TEXT: the file's last bytes are TEXT (\n escapes)
  local want got
  want=$(printf '%b' "$2"; echo x)
  want=${want%x}
  got=$(tail -c "${#want}" "$(case_file "$1")" 2>/dev/null; echo x)
  expect_eq "${at}the end of $1" "$want" "${got%x}"
}

step_same() { # BYTES [RECEIVED [IMAGE]]: the device received the image's first BYTES
  head -c "$1" "$d/${3:-fw.bin}" | cmp -s - "$d/${2:-received.bin}" || fail "${at}image received differs"
}

step_fresh() { # the shared log of the prefix removed: this row's alone
  rm -f "$log"
}

step_matches() { # FILE REGEX: the whole file matches (Python's re)
  python3 -c 'import re, sys; sys.exit(0 if re.fullmatch(sys.argv[2], open(sys.argv[1]).read()) else 1)' \
    "$(case_file "$1")" "$2" 2>/dev/null || fail "${at}$1 is not [$2]"
}

step_absent() { # FILE: no such file in the row's folder
  [ -e "$(case_file "$1")" ] && fail "${at}$1 exists"
  return 0
}

step_remove() { # FILE: taken out of the row's folder
  rm -f "$d/$1"
}

step_install() { # SUB "SETTINGS": the set's files in the row's folder SUB, the settings lines parted by ';'
  local settings=()
  [ -z "$2" ] || IFS=';' read -r -a settings <<<"$2"
  set_install "$d/$1" "${settings[@]}"
}
