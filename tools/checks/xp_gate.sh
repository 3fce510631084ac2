#!/usr/bin/env bash
# Release gate: the Windows executables must start on Windows XP SP3 (i686)
# and on XP x64 / Server 2003 (x86_64).
#
# An import that the old DLLs lack stops the program before its first line
# runs ("procedure entry point ... could not be located"), and no Wine test
# notices, because Wine has every function. So this check reads the import
# tables (objdump -p) and requires, per executable:
#   - PE32 (i686) or PE32+ (x86_64), subsystem version 5.01 (5.01 or 5.02 on
#     x86_64: XP x64 is 5.2), no delay-load imports, no imports by ordinal;
#   - load-time imports only from system DLLs that XP has;
#   - no function known to be Vista-or-later (the list below, named
#     explicitly so that the failure says why);
#   - every imported function in the reviewed allow-list of the architecture
#     (xp_imports_i686.txt, xp_imports_x86_64.txt). A new import fails the
#     gate until someone has checked that the old system exports it and has
#     added it to the list.
#
# Usage: xp_gate.sh                  check the win32 and win64 builds
#        xp_gate.sh --list EXE       print EXE's imports in allow-list form
#        xp_gate.sh --check ARCH EXE check one file (ARCH i686 or x86_64)
# PLINSOR_BUILD_ROOT (default build) holds the win32/ and win64/ build trees.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${PLINSOR_BUILD_ROOT:-$root/build}

# Load-time DLLs that Windows XP SP3 and XP x64 ship in the system folder.
system_dlls="kernel32.dll user32.dll gdi32.dll comdlg32.dll shell32.dll comctl32.dll ws2_32.dll
msvcrt.dll winmm.dll advapi32.dll setupapi.dll ole32.dll oleaut32.dll shlwapi.dll version.dll"

# Vista-and-later functions, as "PATTERN|DLL-PATTERN|why". Each must be
# reached through GetProcAddress where it is wanted at all.
forbidden_common='GetTickCount64|*|Vista and later; use GetTickCount with wrap-safe compares
CM_Get_DevNode_Property*|*|Vista and later; look it up in cfgmgr32.dll at run time
BluetoothGATT*|*|Windows 8 and later; look the GATT functions up at run time
SetDefaultDllDirectories|*|Windows 8 (Vista/7 only with KB2533623); run-time lookup only
AddDllDirectory|*|Windows 8 (Vista/7 only with KB2533623)
RemoveDllDirectory|*|Windows 8 (Vista/7 only with KB2533623)
*SRWLock*|*|Vista and later
*ConditionVariable*|*|Vista and later
InitOnce*|*|Vista and later
InitializeCriticalSectionEx|*|Vista and later
GetFileInformationByHandleEx|*|Vista and later
SetFileInformationByHandle|*|Vista and later
CancelIoEx|*|Vista and later
CreateSymbolicLink*|*|Vista and later
GetFinalPathNameByHandle*|*|Vista and later
QueryFullProcessImageName*|*|Vista and later
GetSystemTimePreciseAsFileTime|*|Windows 8 and later
GetLocaleInfoEx|*|Vista and later
LCMapStringEx|*|Vista and later
CompareStringEx|*|Vista and later
CreateEventEx*|*|Vista and later
CreateMutexEx*|*|Vista and later
CreateSemaphoreEx*|*|Vista and later
GetErrorMode|*|Vista and later
SetThreadErrorMode|*|Windows 7 and later
*_s|msvcrt.dll|the secure CRT functions are missing from XP'"'"'s msvcrt.dll
_fseeki64|msvcrt.dll|missing from XP'"'"'s msvcrt.dll
_ftelli64|msvcrt.dll|missing from XP'"'"'s msvcrt.dll
api-ms-*|*|UCRT: the api-ms-win-crt DLLs are missing on XP'
# Server 2003 (and so XP x64) added these; 32-bit XP lacks them.
forbidden_i686='Fls*|kernel32.dll|Server 2003 and later; missing on 32-bit XP
RegGetValue*|advapi32.dll|missing on 32-bit XP
GetThreadId|kernel32.dll|missing on 32-bit XP'

objdump_for() {
  case $1 in
    i686) echo i686-w64-mingw32-objdump ;;
    x86_64) echo x86_64-w64-mingw32-objdump ;;
  esac
}

# Prints "dll function" per import (DLL in lower case), "dll #ordinal" for an
# import by ordinal.
list_imports() {
  "$1" -p "$2" | awk '
    /^\tDLL Name: / { dll = tolower($3); inlist = 0; next }
    /^\tvma: *Hint\/Ord Member-Name/ { inlist = 1; next }
    inlist && /^\t[0-9a-f]+\t/ {
      if (NF >= 3) print dll, $3; else print dll, "#" $2
      next
    }
    inlist && /^$/ { inlist = 0 }'
}

matches() { # matches NAME PATTERN
  # shellcheck disable=SC2053
  [[ $1 == $2 ]]
}

# check ARCH EXE: prints findings, returns 1 on any failure.
check() {
  local arch=$1 exe=$2 od list fail=0
  od=$(objdump_for "$arch")
  list=$here/xp_imports_$arch.txt
  if ! command -v "$od" >/dev/null; then
    echo "FAIL $exe: $od not found"; return 1
  fi
  local head
  head=$("$od" -p "$exe" 2>&1) || { echo "FAIL $exe: not a PE file"; echo "$head" | head -3; return 1; }

  local want_format want_magic minors
  if [ "$arch" = i686 ]; then
    want_format=pei-i386; want_magic=PE32; minors="1"
  else
    want_format=pei-x86-64; want_magic=PE32+; minors="1 2"
  fi
  local magic
  magic=$(awk '/^Magic/ { print $3 }' <<<"$head")
  grep -q "file format $want_format\$" <<<"$head" || { echo "FAIL $exe: not $want_format"; fail=1; }
  [ "$magic" = "($want_magic)" ] || { echo "FAIL $exe: not $want_magic"; fail=1; }
  local major minor
  major=$(awk '/^MajorSubsystemVersion/ { print $2 }' <<<"$head")
  minor=$(awk '/^MinorSubsystemVersion/ { print $2 }' <<<"$head")
  if [ "$major" != 5 ] || ! grep -qw -- "$minor" <<<"$minors"; then
    echo "FAIL $exe: subsystem version $major.$minor (XP needs 5.$(echo "$minors" | tr ' ' '/'))"
    fail=1
  fi
  if grep -qE '^Entry d [0-9a-f]*[1-9a-f][0-9a-f]* ' <<<"$head"; then
    echo "FAIL $exe: has delay-load imports, which this gate does not read"; fail=1
  fi

  local imports
  imports=$(list_imports "$od" "$exe")
  if [ -z "$imports" ]; then
    echo "FAIL $exe: no imports found (objdump output not understood?)"; return 1
  fi

  local forbidden="$forbidden_common"
  [ "$arch" = i686 ] && forbidden="$forbidden"$'\n'"$forbidden_i686"
  local allowed
  allowed=$(grep -v '^[[:space:]]*#' "$list" | awk 'NF == 2 { print tolower($1), $2 }' | sort -u)

  local dll fn line pat dpat why
  while read -r dll fn; do
    if ! grep -qxF -- "$dll" <<<"$(tr ' ' '\n' <<<"$system_dlls")"; then
      echo "FAIL $exe: imports $fn from $dll, which is not a system DLL of XP"; fail=1
      continue
    fi
    if [[ $fn == \#* ]]; then
      echo "FAIL $exe: imports ordinal ${fn#\#} from $dll; import by name so it can be checked"; fail=1
      continue
    fi
    local bad=0
    while IFS='|' read -r pat dpat why; do
      [ -n "$pat" ] || continue
      if matches "$fn" "$pat" && matches "$dll" "$dpat"; then
        echo "FAIL $exe: imports $fn from $dll: $why"; fail=1; bad=1; break
      fi
    done <<<"$forbidden"
    [ $bad -eq 1 ] && continue
    if ! grep -qxF -- "$dll $fn" <<<"$allowed"; then
      echo "FAIL $exe: new import $fn from $dll is not in $(basename "$list");" \
           "add it only once it is known to exist on the oldest target"
      fail=1
    fi
  done <<<"$imports"

  local summary
  summary=$(awk '{ n[$1]++ } END { for (d in n) printf "%s %d, ", d, n[d] }' <<<"$imports" | sed 's/, $//')
  if [ $fail -eq 0 ]; then
    echo "ok   $exe: $want_magic, subsystem $major.$minor, imports: $summary"
  fi
  return $fail
}

# The gate must itself catch what it is for: probe executables with a
# Vista import, an unreviewed import and a Vista subsystem must each fail.
self_test() {
  local t rc=0 out
  t=$(mktemp -d)
  printf '%s\n' '#define _WIN32_WINNT 0x0600' '#include <windows.h>' \
    'int main(void) { return (int)GetTickCount64(); }' >"$t/vista.c"
  printf '%s\n' '#include <windows.h>' 'int main(void) { return Beep(440, 1); }' >"$t/beep.c"
  printf '%s\n' 'int main(void) { return 0; }' >"$t/plain.c"
  for arch in i686 x86_64; do
    local cc=$arch-w64-mingw32-gcc
    "$cc" -O2 -static -Wl,--major-subsystem-version,5 -Wl,--minor-subsystem-version,1 \
      -o "$t/vista-$arch.exe" "$t/vista.c" &&
    "$cc" -O2 -static -Wl,--major-subsystem-version,5 -Wl,--minor-subsystem-version,1 \
      -o "$t/beep-$arch.exe" "$t/beep.c" &&
    "$cc" -O2 -static -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,0 \
      -o "$t/six-$arch.exe" "$t/plain.c" || { echo "FAIL self-test: cannot build the probes"; rc=1; continue; }
    out=$(check $arch "$t/vista-$arch.exe")
    grep -q "imports GetTickCount64 from kernel32.dll: Vista" <<<"$out" \
      || { echo "FAIL self-test: a GetTickCount64 import passed ($arch)"; echo "$out"; rc=1; }
    out=$(check $arch "$t/beep-$arch.exe")
    grep -q "new import Beep from kernel32.dll" <<<"$out" \
      || { echo "FAIL self-test: an unreviewed import passed ($arch)"; echo "$out"; rc=1; }
    out=$(check $arch "$t/six-$arch.exe")
    grep -q "subsystem version 6.0" <<<"$out" \
      || { echo "FAIL self-test: subsystem 6.0 passed ($arch)"; echo "$out"; rc=1; }
  done
  rm -rf "$t"
  [ $rc -eq 0 ] && echo "ok   self-test: Vista import, unreviewed import and subsystem 6.0 are caught"
  return $rc
}

case ${1:-} in
  --self-test)
    self_test; exit $? ;;
  --list)
    list_imports "$(objdump_for x86_64)" "$2" | sort -u # reads PE32 too
    exit 0 ;;
  --check)
    check "$2" "$3"; exit $? ;;
esac

# The executables that ship: a missing one means the build is broken or was
# not run, and fails the gate.
status=0
self_test || status=1
for arch in i686 x86_64; do
  [ $arch = i686 ] && tree=$build/win32 || tree=$build/win64
  for exe in "$tree/app/plinsor.exe" "$tree/app/plinsorc.exe" "$tree/tools/imgtool/imgtool.exe"; do
    if [ ! -f "$exe" ]; then
      echo "FAIL $exe is missing: build the $(basename "$tree") preset first"
      status=1
      continue
    fi
    check $arch "$exe" || status=1
  done
done
exit $status
