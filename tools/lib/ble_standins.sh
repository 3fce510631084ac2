# shellcheck shell=bash
# Sourced by tools/lib/wine.sh, whose prefixes for Bluetooth LE (the part
# ble=PROGRAM) are made with it. The loader takes
# BluetoothAPIs.dll, setupapi.dll and cfgmgr32.dll from the system folder by
# full path, so the stand-ins of sim/ go into the system folder of the prefix
# in $WINEPREFIX (see sim/README.md): a prefix set aside for them.

# Once per prefix and program (a setting of wine_prefix, under its lock):
# the stand-ins native for that program only (default plinsor.exe), and its
# Windows version at 10, so that the loader offers the link. Returns non-zero when a setting could not be
# made.
ble_standins_setup() { # [PROGRAM]
  local program=${1:-plinsor.exe} mark=ble
  [ "$program" = plinsor.exe ] || mark+=-$program
  wine_prefix_once "$mark" ble_standins_settings "$program" && wine_prefix_saved
}

ble_standins_settings() { # PROGRAM
  local k="HKCU\\Software\\Wine\\AppDefaults\\$1" name
  wine_reg add "$k" /v Version /d win10 /f || return 1
  for name in bluetoothapis setupapi cfgmgr32; do
    wine_reg add "$k\\DllOverrides" /v $name /d native /f || return 1
  done
}

# Wine's own libraries carry this text where a program's DOS stub would be.
ble_is_wine_dll() { # file
  [ "$(dd if="$1" bs=1 skip=64 count=16 2>/dev/null | tr -d '\0')" = "Wine builtin DLL" ]
}

ble_exports() { # file: its export names, one a line
  objdump -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort
}

# Puts the stand-ins of build tree BIN, built for ARCH (i686 or x86_64), into
# the prefix's system folder for that architecture, each over the file of
# that name. Wine's own setupapi.dll and cfgmgr32.dll are kept beside them as
# NAME_wine.dll (again whenever a prefix update has put Wine's back), for the
# stand-ins to pass on what is not theirs. Says why and returns non-zero
# when that copy is missing or offers a name the stand-in does not.
ble_standins_install() { # BIN ARCH
  local bin=$1 sys name target missing
  sys=$WINEPREFIX/drive_c/windows/$([ "$2" = i686 ] && echo syswow64 || echo system32)
  for name in BluetoothAPIs setupapi cfgmgr32; do
    target=$(find "$sys" -maxdepth 1 -iname "$name.dll" | head -1)
    [ -n "$target" ] || target=$sys/$name.dll
    if [ "$name" != BluetoothAPIs ]; then
      if ble_is_wine_dll "$target"; then cp --remove-destination "$target" "$sys/${name}_wine.dll"; fi
      if ! ble_is_wine_dll "$sys/${name}_wine.dll"; then
        echo "no copy of Wine's $name.dll in $sys"
        return 1
      fi
      missing=$(comm -23 <(ble_exports "$sys/${name}_wine.dll") <(ble_exports "$bin/sim/$name.dll") | head -5 | tr '\n' ' ')
      if [ -n "$missing" ]; then
        echo "the stand-in $name.dll lacks exports of Wine's: $missing"
        return 1
      fi
    fi
    cp --remove-destination "$bin/sim/$name.dll" "$target" || return 1
  done
}
