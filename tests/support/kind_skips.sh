#!/usr/bin/env bash
# kind_skips.sh KIND EMULATOR... -- PROGRAM...: on this processor (the one
# the emulator makes, when one is given), which lacks the KIND scans, each
# program of tests run once per kind, run with --scan=KIND, says that it
# skipped its tests, the way CTest reads a skip, and runs none of them.
set -euo pipefail
kind=$1
shift
emulator=()
while [[ $1 != -- ]]; do
  emulator+=("$1")
  shift
done
shift
status=0
for program in "$@"; do
  # No test is selected, so only the skip can print its line.
  if ! output=$("${emulator[@]}" "$program" --scan="$kind" '--gtest_filter=-*' 2>&1); then
    echo "$program --scan=$kind failed:"
    echo "$output"
    status=1
  elif grep -q '^\[  SKIPPED \]' <<<"$output"; then
    echo "$(basename "$program"): the $kind tests skip"
  else
    echo "$(basename "$program") did not skip the $kind tests:"
    echo "$output"
    status=1
  fi
done
exit $status
