#!/usr/bin/env bash
# Reproducibility: the same sources must give the same release zip. Builds
# the distribution twice, each time in a fresh build tree under its own
# temporary path (so that neither a stale object nor the build path can make
# the two agree or differ), and compares the zips byte for byte.
#
# repro.sh [PRESET...]   default win32 and win64
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(win32 win64)

work=$(mktemp -d "${TMPDIR:-/tmp}/plinsor-repro.XXXXXX")
trap 'rm -rf "$work"' EXIT
for run in a b; do
  # Unsigned: a signature holds its signing time.
  if ! env -u PLINSOR_SIGN_CERT -u PLINSOR_SIGN_KEY -u PLINSOR_SIGN_KEY_PASS \
       PLINSOR_BUILD_ROOT=$work/$run PLINSOR_DIST_DIR=$work/dist-$run \
       bash "$root/tools/dist.sh" "${presets[@]}" >"$work/$run.log" 2>&1; then
    echo "FAIL: build $run of the distribution failed"
    tail -n 40 "$work/$run.log"
    exit 1
  fi
done

status=0
for preset in "${presets[@]}"; do
  for run in a b; do
    ls "$work/dist-$run"/plinsor-*-"$preset".zip >/dev/null 2>&1 \
      || { echo "FAIL: build $run of the distribution wrote no $preset zip"; status=1; }
  done
done
for zip in "$work"/dist-a/*.zip; do
  [ -f "$zip" ] || continue
  name=$(basename "$zip")
  other=$work/dist-b/$name
  if cmp -s "$zip" "$other"; then
    echo "ok   $name: identical in both builds ($(stat -c %s "$zip") bytes, sha256 $(sha256sum "$zip" | cut -c1-16))"
  else
    echo "FAIL $name differs between two builds of the same sources"
    for f in plinsor.exe plinsorc.exe plinsor.htm plinsorc.txt; do
      mkdir -p "$work/x-a" "$work/x-b"
      unzip -q -o "$zip" -d "$work/x-a"
      unzip -q -o "$other" -d "$work/x-b"
      cmp "$work/x-a/$f" "$work/x-b/$f" || cmp -l "$work/x-a/$f" "$work/x-b/$f" | head -5
    done
    status=1
  fi
done
if cmp -s "$work/dist-a/SHA256SUMS" "$work/dist-b/SHA256SUMS"; then
  echo "ok   SHA256SUMS: identical in both builds"
else
  echo "FAIL SHA256SUMS differs between two builds of the same sources"
  status=1
fi
exit $status
