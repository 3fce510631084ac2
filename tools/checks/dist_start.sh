#!/usr/bin/env bash
# The release zips start where users run them: each zip is built
# (tools/dist.sh), checked against its SHA256SUMS, unpacked into an empty
# folder, and its plinsor.exe must open its main window and close again, and
# its plinsorc.exe answer --help and a check without a transceiver, under
# Wine set to Windows XP (a 32-bit prefix: Wine takes "winxp" only there)
# and set to Windows 10 (a 64-bit prefix, which runs both zips).
#
# Then the same for signed zips: a throwaway self-signed certificate and key
# (a random password, made here and gone at the end), tools/dist.sh signs
# with them, and every exe must pass osslsigncode verify with an SHA-1
# signature and a nested SHA-256 one before it is started.
#
# Prefixes of their own: build/wineprefix-xp and build/wineprefix-win10.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${PLINSOR_BUILD_ROOT:-$root/build}
dist=${PLINSOR_DIST_DIR:-$build/dist}
status=0

PLINSOR_BUILD_ROOT=$build PLINSOR_DIST_DIR=$dist bash "$root/tools/dist.sh" win32 win64 >/dev/null \
  || { echo "FAIL tools/dist.sh"; exit 1; }
cmake --build "$build/win32" -j "${PLINSOR_JOBS:-8}" --target uidriver >/dev/null \
  || { echo "FAIL build of uidriver"; exit 1; }
[ -f "$build/win32/tools/uidriver.exe" ] || { echo "FAIL the UI driver is missing after the build"; exit 1; }
version=$(sed -n 's/^project(plinsor VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

. "$root/tools/lib/session.sh"
wine_tree "$build/win32" plinsor.exe || { echo "FAIL no Windows build in $build/win32"; exit 1; }
session_scratch dist-start
session_display 53 90

# prefix DIR ARCH WINVER: creates the prefix once and sets its Windows version.
prefix() { (wine_prefix "$1" "$2" "winver=$3"); }

# starts ZIP PREFIX LABEL: the unpacked exe opens its window and closes.
starts() {
  local zip=$1 pfx=$2 label=$3
  local dir=$work/$label
  mkdir -p "$dir"
  unzip -q "$zip" -d "$dir" || { echo "FAIL $label: cannot unpack $(basename "$zip")"; return 1; }
  [ -f "$dir/plinsor.exe" ] && [ -f "$dir/plinsor.htm" ] \
    || { echo "FAIL $label: the zip does not hold plinsor.exe and plinsor.htm"; return 1; }
  export WINEPREFIX=$pfx
  wine_start --in "$dir" "$dir.run" plinsor.exe
  wine_drv wait-window 90 window-rect close wait-gone 30
  wine_finish "$dir.run"
  if grep -q "Tavirelo Firmware Loader $version" <<<"$out" && grep -qx gone <<<"$out"; then
    echo "ok   $label: $(basename "$zip") starts, shows its window and closes"
  else
    echo "FAIL $label: $(basename "$zip") did not start and close: $out"
    return 1
  fi
  # The console loader: its help, and a check that finds no transceiver.
  local rc help check
  help=$(cd "$dir" && wine_run plinsorc.exe --help 2>&1 | tr -d '\r'; exit "${PIPESTATUS[0]}")
  rc=$?
  check=$(cd "$dir" && wine_run plinsorc.exe check L=usb --log check.log 2>&1 >/dev/null | tr -d '\r';
          exit "${PIPESTATUS[0]}")
  local checkRc=$?
  if [ $rc -eq 0 ] && grep -q "^PLINSOR $version" <<<"$help" && [ $checkRc -eq 5 ] && [ "$check" = "Cannot connect." ]; then
    echo "ok   $label: plinsorc.exe answers --help and a check without a transceiver (exit code 5)"
  else
    echo "FAIL $label: plinsorc.exe: --help gave $rc [$(head -n 1 <<<"$help")], the check $checkRc [$check]"
    return 1
  fi
}

# The zips of DIST against the SHA256SUMS beside them.
sums() { # DIST LABEL
  local out
  if out=$(cd "$1" && sha256sum -c SHA256SUMS 2>&1) && [ "$(grep -c ': OK$' <<<"$out")" = 2 ]; then
    echo "ok   $2: SHA256SUMS matches both zips"
  else
    echo "FAIL $2: SHA256SUMS: $out"
    return 1
  fi
}

# Both exes of each zip in DIST carry an SHA-1 signature and a nested
# SHA-256 one, made with CERT, and both verify.
verified() { # DIST CERT
  local zip exe out digests status=0
  for zip in "$1"/plinsor-"$version"-win32.zip "$1"/plinsor-"$version"-win64.zip; do
    local dir=$work/verify-$(basename "$zip" .zip)
    mkdir -p "$dir"
    unzip -q -o "$zip" -d "$dir" || { echo "FAIL cannot unpack $zip"; status=1; continue; }
    for exe in plinsor.exe plinsorc.exe; do
      out=$(osslsigncode verify -CAfile "$2" -in "$dir/$exe" 2>&1)
      local rc=$?
      digests=$(sed -n 's/^Message digest algorithm  *: *//p' <<<"$out" | tr -d ' ' | paste -sd ' ')
      if [ $rc -eq 0 ] && [ "$digests" = "SHA1 SHA256" ]; then
        echo "ok   $(basename "$zip") $exe: signed SHA-1, then SHA-256 nested, both verify"
      else
        echo "FAIL $(basename "$zip") $exe: osslsigncode verify gave $rc, signatures [$digests]"
        tail -n 5 <<<"$out"
        status=1
      fi
    done
  done
  return $status
}

xp=$root/build/wineprefix-xp
win10=$root/build/wineprefix-win10
xpReady=0 win10Ready=0
if prefix "$xp" win32 winxp; then xpReady=1; else echo "FAIL cannot prepare the Windows XP prefix $xp"; status=1; fi
if prefix "$win10" win64 win10; then win10Ready=1; else echo "FAIL cannot prepare the Windows 10 prefix $win10"; status=1; fi

# starts_all DIST KIND: every zip of DIST where it runs.
starts_all() {
  local d=$1 kind=$2 rc=0
  if [ $xpReady -eq 1 ]; then
    starts "$d/plinsor-$version-win32.zip" "$xp" "$kind-winxp-win32" || rc=1
  fi
  if [ $win10Ready -eq 1 ]; then
    starts "$d/plinsor-$version-win32.zip" "$win10" "$kind-win10-win32" || rc=1
    starts "$d/plinsor-$version-win64.zip" "$win10" "$kind-win10-win64" || rc=1
  fi
  return $rc
}

sums "$dist" unsigned || status=1
starts_all "$dist" unsigned || status=1

# Signed with a certificate made for this run only.
keys=$work/keys
mkdir -p "$keys"
PLINSOR_SIGN_KEY_PASS=$(openssl rand -hex 16)
export PLINSOR_SIGN_KEY_PASS
if ! openssl req -x509 -newkey rsa:2048 -keyout "$keys/key.pem" -passout env:PLINSOR_SIGN_KEY_PASS \
     -out "$keys/cert.pem" -days 2 -subj "/CN=PLINSOR throwaway test signer" \
     -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1; then
  echo "FAIL openssl could not make the throwaway certificate"
  exit 1
fi
signed=$work/signed-dist
if PLINSOR_BUILD_ROOT=$build PLINSOR_DIST_DIR=$signed PLINSOR_SIGN_CERT=$keys/cert.pem \
   PLINSOR_SIGN_KEY=$keys/key.pem bash "$root/tools/dist.sh" win32 win64 >"$work/signed.log" 2>&1; then
  sums "$signed" signed || status=1
  verified "$signed" "$keys/cert.pem" || status=1
  starts_all "$signed" signed || status=1
else
  echo "FAIL tools/dist.sh with a certificate:"
  tail -n 20 "$work/signed.log"
  status=1
fi
exit $status
