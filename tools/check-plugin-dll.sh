#!/usr/bin/env bash
# Checks a built plug-in library's tables: it must export the Lister functions (.wlx64, .wlx) or
# the content functions (.wdx64, .wdx) under their undecorated names (and nothing else), and
# import only Windows system libraries.
# Usage: tools/check-plugin-dll.sh Velmora.wlx64|Velmora.wlx|Velmora.wdx64|Velmora.wdx [...]
set -euo pipefail

lister="ListCloseWindow ListGetDetectString ListGetPreviewBitmap ListGetPreviewBitmapW ListLoad ListLoadNext"
lister+=" ListLoadNextW ListLoadW"
lister+=" ListSearchText ListSearchTextW ListSendCommand"
content="ContentGetDetectString ContentGetSupportedField ContentGetSupportedFieldFlags ContentGetValue"
content+=" ContentGetValueW ContentSetDefaultParams ContentStopGetValue ContentStopGetValueW"
# Libraries every Windows installation has; anything else (libstdc++-6.dll, libgcc_s_*.dll,
# libwinpthread-1.dll, zlib1.dll, ...) would have to be shipped beside the plug-in.
system_dlls="kernel32.dll user32.dll gdi32.dll comctl32.dll comdlg32.dll shell32.dll ole32.dll oleaut32.dll
windowscodecs.dll advapi32.dll msvcrt.dll"

status=0
for dll in "$@"; do
  case "$dll" in
    *.wlx64) objdump=x86_64-w64-mingw32-objdump expected=$lister ;;
    *.wlx) objdump=i686-w64-mingw32-objdump expected=$lister ;;
    *.wdx64) objdump=x86_64-w64-mingw32-objdump expected=$content ;;
    *.wdx) objdump=i686-w64-mingw32-objdump expected=$content ;;
    *) echo "FAIL $dll: none of .wlx64, .wlx, .wdx64, .wdx"; status=1; continue ;;
  esac
  if [ ! -f "$dll" ]; then
    echo "FAIL $dll: missing"
    status=1
    continue
  fi
  tables=$("$objdump" -p "$dll")
  # The names follow the "[Ordinal/Name Pointer] Table" heading as "[   n] Name".
  exports=$(printf '%s\n' "$tables" | awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next}
    on && /^\t\[ *[0-9]+\] /{sub(/^\t\[ *[0-9]+\] /, ""); print; next} on && NF==0 {on=0}' | sort | tr '\n' ' ')
  imports=$(printf '%s\n' "$tables" | awk '/DLL Name:/{print tolower($3)}' | sort -u | tr '\n' ' ')
  for name in $expected; do
    if ! printf ' %s' "$exports" | grep -q " $name "; then
      echo "FAIL $dll: export $name missing (exports: $exports)"
      status=1
    fi
  done
  for name in $exports; do
    case " $expected " in
      *" $name "*) ;;
      *) echo "FAIL $dll: unexpected or decorated export $name"; status=1 ;;
    esac
  done
  if [ -z "$imports" ]; then
    echo "FAIL $dll: no import table read"
    status=1
  fi
  for name in $imports; do
    case " $(echo $system_dlls) " in
      *" $name "*) ;;
      *) echo "FAIL $dll: imports $name, which is not a Windows system library"; status=1 ;;
    esac
  done
  [ $status -eq 0 ] && echo "ok $dll: exports $exports; imports $imports"
done
exit $status
