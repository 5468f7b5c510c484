#!/usr/bin/env bash
# own_symbols.sh SOURCE OBJECT...: the object compiled from src/SOURCE.cpp
# defines, with external linkage, only the kind's table (scan::KIND::kind),
# and no weak symbol that holds code. Two kinds of data symbol are the
# tools' own and hold no code: the unwinder's pointer to the C++ runtime's
# personality routine (DW.ref.*), and AddressSanitizer's markers (__odr_asan*).
set -euo pipefail
source=$1
shift
object=
for file in "$@"; do
  case $file in */"$source".cpp.o | */"$source".cpp.obj) object=$file ;; esac
done
[[ -n $object ]] || { echo "no object of $source among the objects"; exit 1; }
symbols=$(nm --defined-only --extern-only -C "$object" | grep -Ev ' (DW\.ref\.|__odr_asan)' || true)
echo "$symbols"
others=$(grep -Ev ' scan::[a-z0-9]+::kind$' <<<"$symbols" || true)
if [[ -n $others ]]; then
  echo "symbols that other code could be linked to:"
  echo "$others"
  exit 1
fi
