#!/usr/bin/env bash
# dist.sh [PRESET...]: builds the release and writes one zip per Windows
# target, build/dist/plinsor-<version>-win32.zip and -win64.zip, each holding
# plinsor.exe, plinsorc.exe, the help page plinsor.htm and the console
# loader's guide plinsorc.txt, and SHA256SUMS beside them with
# the SHA-256 of each zip this run wrote.
#
# Unsigned, the zips are reproducible: the link leaves the PE time stamp out,
# and the entries get a fixed date, fixed permissions, a fixed order and no
# extra fields (uid/gid, extended times), so the same sources give the same
# bytes.
#
# Signed: given a code-signing certificate and its key, both exes are signed
# with osslsigncode twice, an SHA-1 signature first (all that XP SP3 checks)
# and then a nested SHA-256 one (what Windows 10 and 11 want). A signature
# holds its signing time, so signed zips differ from run to run.
#   PLINSOR_SIGN_CERT       the certificate, with its chain (PEM or DER)
#   PLINSOR_SIGN_KEY        its private key (PEM or DER); never a file of
#                           the repository
#   PLINSOR_SIGN_KEY_PASS   the key's password, if it has one; handed to
#                           osslsigncode through a pipe, never as an argument
#                           or a file
#   PLINSOR_SIGN_TIMESTAMP  an RFC 3161 time-stamp server's URL (optional),
#                           so that the signatures outlive the certificate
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

cert=${PLINSOR_SIGN_CERT:-}
key=${PLINSOR_SIGN_KEY:-}
signing=0
if [ -n "$cert" ] || [ -n "$key" ]; then
  [ -n "$cert" ] && [ -n "$key" ] || { echo "dist: signing needs both PLINSOR_SIGN_CERT and PLINSOR_SIGN_KEY" >&2; exit 1; }
  [ -f "$cert" ] || { echo "dist: no certificate file $cert" >&2; exit 1; }
  [ -f "$key" ] || { echo "dist: no key file $key" >&2; exit 1; }
  if git -C "$root" ls-files --error-unmatch -- "$(realpath "$key")" >/dev/null 2>&1; then
    echo "dist: the signing key $key is a file of the repository; keys come from outside it" >&2
    exit 1
  fi
  command -v osslsigncode >/dev/null || { echo "dist: osslsigncode is missing (tools/setup.sh)" >&2; exit 1; }
  signing=1
fi

# osslsigncode sign ARGS..., with the key's password, if any, read from a
# pipe that only this command sees.
sign_once() {
  if [ -n "${PLINSOR_SIGN_KEY_PASS:-}" ]; then
    osslsigncode sign -readpass <(printf '%s' "$PLINSOR_SIGN_KEY_PASS") "$@"
  else
    osslsigncode sign "$@"
  fi
}

# sign_twice EXE: the SHA-1 signature, then the SHA-256 one nested in it.
sign_twice() {
  local exe=$1 ts=() nest=() digest from=$1
  if [ -n "${PLINSOR_SIGN_TIMESTAMP:-}" ]; then ts=(-ts "$PLINSOR_SIGN_TIMESTAMP"); fi
  for digest in sha1 sha256; do
    rm -f "$exe.$digest"
    sign_once -certs "$cert" -key "$key" -h "$digest" "${nest[@]}" "${ts[@]}" \
      -n "Tavirelo Firmware Loader $version" -in "$from" -out "$exe.$digest" >/dev/null ||
      { echo "dist: signing $(basename "$exe") ($digest) failed" >&2; return 1; }
    from=$exe.$digest
    nest=(-nest)
  done
  mv -f "$exe.sha256" "$exe"
  rm -f "$exe.sha1"
}

mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
made=()
for preset in "${presets[@]}"; do
  case $preset in win32 | win64) ;; *) echo "dist: no Windows preset $preset" >&2; exit 1 ;; esac
  tree=$build/$preset
  if [ ! -f "$tree/build.ninja" ]; then
    cmake --preset "$preset" -B "$tree" >/dev/null
  fi
  cmake --build "$tree" -j "$jobs" --target plinsor plinsorc >/dev/null
  # The help page and the console guide as the build wrote them, with the
  # version filled in.
  help=$tree/app/plinsor.htm guide=$tree/app/plinsorc.txt
  for doc in "$help" "$guide"; do
    [ -f "$doc" ] || { echo "dist: $doc is missing" >&2; exit 1; }
  done

  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' EXIT
  cp "$tree/app/plinsor.exe" "$tree/app/plinsorc.exe" "$help" "$guide" "$stage/"
  if [ $signing -eq 1 ]; then
    sign_twice "$stage/plinsor.exe"
    sign_twice "$stage/plinsorc.exe"
  fi
  files=(plinsor.exe plinsorc.exe plinsor.htm plinsorc.txt)
  (cd "$stage" && chmod 644 "${files[@]}" && TZ=UTC touch -d "$stamp" "${files[@]}")

  name=plinsor-$version-$preset.zip
  zip=$dist/$name
  rm -f "$zip.part"
  (cd "$stage" && TZ=UTC zip -q -X -D "$zip.part" "${files[@]}")
  mv -f "$zip.part" "$zip"
  rm -rf "$stage"
  trap - EXIT
  made+=("$name")
  echo "$zip: $(stat -c %s "$zip") bytes, sha256 $(sha256sum "$zip" | cut -c1-16)$([ $signing -eq 1 ] && echo ', signed')"
done
(cd "$dist" && sha256sum "${made[@]}" >SHA256SUMS.part && mv -f SHA256SUMS.part SHA256SUMS)
