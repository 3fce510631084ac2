#!/usr/bin/env bash
# dist.sh [PRESET...]: builds the release and writes one zip per Windows
# target, build/dist/plinsor-<version>-win32.zip and -win64.zip, each holding
# plinsor.exe and plinsor.htm.
#
# The zips are reproducible: the link leaves the PE time stamp out, and the
# entries get a fixed date, fixed permissions, a fixed order and no extra
# fields (uid/gid, extended times), so the same sources give the same bytes.
#
# PLINSOR_BUILD_ROOT (default build) holds the build trees (win32/, win64/;
# configured from the presets when missing), PLINSOR_DIST_DIR (default
# <build root>/dist) receives the zips.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${PLINSOR_BUILD_ROOT:-$root/build}
dist=${PLINSOR_DIST_DIR:-$build/dist}
jobs=${PLINSOR_JOBS:-8}
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(win32 win64)

version=$(sed -n 's/^project(plinsor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "dist: no version in CMakeLists.txt" >&2; exit 1; }
stamp="2026-01-01 00:00:00" # every entry's date, in UTC
help=app/plinsor.htm
[ -f "$help" ] || { echo "dist: $help is missing" >&2; exit 1; }

mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
for preset in "${presets[@]}"; do
  case $preset in win32 | win64) ;; *) echo "dist: no Windows preset $preset" >&2; exit 1 ;; esac
  tree=$build/$preset
  if [ ! -f "$tree/build.ninja" ]; then
    cmake --preset "$preset" -B "$tree" >/dev/null
  fi
  cmake --build "$tree" -j "$jobs" --target plinsor >/dev/null

  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' EXIT
  cp "$tree/app/plinsor.exe" "$help" "$stage/"
  chmod 644 "$stage/plinsor.exe" "$stage/plinsor.htm"
  TZ=UTC touch -d "$stamp" "$stage/plinsor.exe" "$stage/plinsor.htm"

  zip=$dist/plinsor-$version-$preset.zip
  rm -f "$zip.part"
  (cd "$stage" && TZ=UTC zip -q -X -D "$zip.part" plinsor.exe plinsor.htm)
  mv -f "$zip.part" "$zip"
  rm -rf "$stage"
  trap - EXIT
  echo "$zip: $(stat -c %s "$zip") bytes, sha256 $(sha256sum "$zip" | cut -c1-16)"
done
