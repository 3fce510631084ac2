#!/usr/bin/env bash
# Layering: the program is built in layers, each a folder, each including
# only from the layers below it:
#   platform (0) -> core (1) -> link (2) -> protocol (3) -> app (4)
# This check reads every #include of the .h/.cpp files in those folders and
# fails, listing file:line and the include, when a file
#   - includes a header of a layer above its own, or one of sim/, tests/ or
#     tools/ (they stand beside the layers and may include them, not the
#     other way round);
#   - is in platform/ and includes any program header not in platform/;
#   - is in core/ or protocol/ and includes a Windows header: those two are
#     the portable core and build natively;
#   - includes "..." that resolves neither against the repository root nor
#     against its own folder (a typo must not pass as a system header).
# Includes are written from the root ("core/log.h"); a bare name is the
# file's own folder. A self-test runs first: a clean tree must pass, and
# copies of this tree with one bad include planted must each fail on it.
#
# Usage: layers.sh [--self-test-only]
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
layer_dirs=(platform core link protocol app)

# The header search paths of the native and the Windows compilers: a header
# only the Windows one finds is a Windows header, whatever its name.
search_paths() { # COMPILER
  command -v "$1" >/dev/null || return 0
  echo | "$1" -xc++ -E -Wp,-v - 2>&1 >/dev/null |
    awk '/^#include <...> search starts here:/ { on = 1; next } /^End of search list/ { on = 0 } on { print $1 }'
}
native_paths=$(search_paths g++)
windows_paths=$(search_paths i686-w64-mingw32-g++)
export LAYERS_NATIVE_PATHS=$native_paths LAYERS_WINDOWS_PATHS=$windows_paths

# check_tree DIR: prints the findings and a summary; exits 1 on any finding.
check_tree() {
  python3 - "$1" <<'EOF'
import os, re, sys

root = sys.argv[1]
layers = ["platform", "core", "link", "protocol", "app"]
rank = {name: i for i, name in enumerate(layers)}
beside = ("sim", "tests", "tools")
sources = (".h", ".hpp", ".c", ".cc", ".cpp")
include = re.compile(r'\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')

# Known by name, for machines without one of the compilers.
windows_names = {
    "windows.h", "windef.h", "winbase.h", "winuser.h", "wingdi.h", "winnt.h", "winerror.h",
    "winreg.h", "winver.h", "winsock.h", "winsock2.h", "ws2tcpip.h", "ws2bth.h", "ws2def.h",
    "mswsock.h", "af_irda.h", "commctrl.h", "commdlg.h", "cderr.h", "shellapi.h", "shlobj.h",
    "shlwapi.h", "setupapi.h", "cfgmgr32.h", "devguid.h", "initguid.h", "dbt.h", "objbase.h",
    "ole2.h", "mmsystem.h", "bluetoothapis.h", "bluetoothleapis.h", "bthdef.h", "bthsdpdef.h",
    "tchar.h", "io.h", "direct.h", "process.h", "conio.h",
}
native_paths = os.environ.get("LAYERS_NATIVE_PATHS", "").split()
windows_paths = os.environ.get("LAYERS_WINDOWS_PATHS", "").split()

def found_in(paths, name):
    return any(os.path.isfile(os.path.join(p, name)) for p in paths)

def windows_header(name):
    if os.path.basename(name).lower() in windows_names:
        return True
    return found_in(windows_paths, name) and not found_in(native_paths, name)

def resolve(own_dir, name, quoted):
    """The repository file an include names, relative to the root, or None."""
    candidates = [os.path.join(own_dir, name), name] if quoted else [name]
    for c in candidates:
        c = os.path.normpath(c)
        if c.startswith("..") or os.path.isabs(c):
            continue
        if os.path.isfile(os.path.join(root, c)):
            return c
    return None

files = []
missing = []
for layer in layers:
    top = os.path.join(root, layer)
    if not os.path.isdir(top):
        missing.append(layer + "/")
        continue
    for folder, subdirs, names in os.walk(top):
        subdirs.sort()
        for n in sorted(names):
            if n.endswith(sources):
                files.append(os.path.relpath(os.path.join(folder, n), root))

findings = []
checked = 0
for f in files:
    own = f.split(os.sep)[0]
    with open(os.path.join(root, f), encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, 1):
            m = include.match(line)
            if not m:
                continue
            checked += 1
            quoted = m.group(1) is not None
            name = m.group(1) if quoted else m.group(2)
            shown = '#include "%s"' % name if quoted else "#include <%s>" % name
            why = None
            target = resolve(os.path.dirname(f), name, quoted)
            if target is not None:
                to = target.split(os.sep)[0] if os.sep in target else ""
                if to in beside:
                    why = "%s/ stands beside the layers; the program does not include it" % to
                elif to not in rank:
                    why = "%s is in none of the layers" % target
                elif own == "platform" and to != "platform":
                    why = "platform/ includes only its own headers, not %s" % target
                elif rank[to] > rank[own]:
                    why = "%s/ (layer %d) is above %s/ (layer %d)" % (to, rank[to], own, rank[own])
            elif own in ("core", "protocol") and windows_header(name):
                why = "a Windows header in %s/, which builds natively" % own
            elif quoted:
                why = "found neither from the repository root nor in %s/" % os.path.dirname(f)
            if why:
                findings.append("FAIL %s:%d: %s: %s" % (f, number, shown, why))

for line in findings:
    print(line)
note = " (no %s)" % ", ".join(missing) if missing else ""
print("layers: %d files read, %d includes checked, %d failure(s)%s"
      % (len(files), checked, len(findings), note))
sys.exit(1 if findings else 0)
EOF
}

# copy_tree DEST: a copy of the checked folders of this tree, and links to
# the folders beside them (only their headers' presence matters).
copy_tree() {
  local d
  mkdir -p "$1"
  for d in "${layer_dirs[@]}"; do
    if [ -d "$root/$d" ]; then cp -r "$root/$d" "$1/"; fi
  done
  for d in sim tests tools; do
    if [ -d "$root/$d" ]; then ln -s "$root/$d" "$1/$d"; fi
  done
}

# first TREE FOLDER PATTERN: the first file of TREE/FOLDER named PATTERN,
# relative to TREE; none, and it fails.
first() {
  local f
  f=$(cd "$1" && find "$2" -name "$3" 2>/dev/null | sort | head -n 1)
  [ -n "$f" ] && echo "$f"
}

# plant LABEL FILE LINE REASON: appends LINE to FILE in a fresh copy of the
# tree; the check must fail and name FILE, the line's number and REASON.
plant() {
  local label=$1 file=$2 text=$3 reason=$4 t out n
  t=$tmp/plant-$label
  copy_tree "$t"
  mkdir -p "$t/$(dirname "$file")"
  touch "$t/$file"
  [ -s "$t/$file" ] && [ -n "$(tail -c 1 "$t/$file")" ] && echo >>"$t/$file"
  echo "$text" >>"$t/$file"
  n=$(wc -l <"$t/$file")
  if out=$(check_tree "$t"); then
    echo "FAIL self-test: $label passed: $file:$n: $text"; echo "$out"; return 1
  fi
  if ! grep -F "FAIL $file:$n: $text: " <<<"$out" | grep -qF "$reason"; then
    echo "FAIL self-test: $label not reported as \"$reason\" at $file:$n"; echo "$out"; return 1
  fi
  echo "ok   self-test: $label is caught ($file:$n: $text)"
}

self_test() {
  local rc=0 out
  tmp=$(mktemp -d)
  # A clean tree: every layer, a bare-name include, a relative one, system
  # headers where they belong.
  local c=$tmp/clean
  mkdir -p "$c/platform" "$c/core" "$c/link" "$c/protocol" "$c/app"
  printf '#include <stdint.h>\n' >"$c/platform/os.h"
  printf '#include "platform/os.h"\n#include <windows.h>\n' >"$c/platform/os_win32.cpp"
  printf '#include "platform/os.h"\n' >"$c/core/log.h"
  printf '#include "log.h"\n#include <stdio.h>\n' >"$c/core/log.cpp"
  printf '#include "core/log.h"\n#include <winsock2.h>\n' >"$c/link/link.cpp"
  printf '#include "../link/link.h"\n' >"$c/protocol/machine.cpp"
  printf '#include "core/log.h"\n' >"$c/link/link.h"
  printf '#include "protocol/machine.h"\n#include "link/link.h"\n#include <commctrl.h>\n' >"$c/app/main.cpp"
  printf '#include <string.h>\n' >"$c/protocol/machine.h"
  if out=$(check_tree "$c"); then
    echo "ok   self-test: a clean tree passes"
  else
    echo "FAIL self-test: a clean tree fails"; echo "$out"; rc=1
  fi

  # What to plant where, from this tree; a layer that does not exist yet
  # gets a file of its own.
  local l core_file platform_file link_file protocol_file app_file
  for l in "${layer_dirs[@]}"; do
    printf -v "${l}_file" '%s' "$(first "$root" "$l" '*.cpp' || echo "$l/plant.cpp")"
  done
  local app_header program_header sim_header
  app_header=$(first "$root" app '*.h')
  program_header=$(first "$root" core '*.h' || first "$root" link '*.h')
  sim_header=$(first "$root" sim '*.h' || first "$root" tests '*.h')
  if [ -z "$app_header" ] || [ -z "$program_header" ] || [ -z "$sim_header" ]; then
    echo "FAIL self-test: no header of app/, of core/ or link/, or of sim/ or tests/ to plant"
    rm -rf "$tmp"; return 1
  fi
  plant upward "$core_file" "#include \"$app_header\"" "is above core/" || rc=1
  plant relative-upward "$protocol_file" "#include \"../$app_header\"" "is above protocol/" || rc=1
  plant platform "$platform_file" "#include \"$program_header\"" "platform/ includes only its own" || rc=1
  plant windows-core "$core_file" "#include <windows.h>" "Windows header in core/" || rc=1
  plant windows-protocol "$protocol_file" "#include <WinSock2.h>" "Windows header in protocol/" || rc=1
  plant beside "$app_file" "#include \"$sim_header\"" "stands beside the layers" || rc=1
  plant typo "$link_file" "#include \"link/no_such_header.h\"" "found neither" || rc=1
  rm -rf "$tmp"
  return $rc
}

status=0
self_test || status=1
[ "${1:-}" = --self-test-only ] && exit $status
check_tree "$root" || status=1
exit $status
