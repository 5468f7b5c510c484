#!/usr/bin/env bash
# fault_coverage.sh PROGRAM FAULT_LIBRARY: every file call that the program
# imports is one that the fault library (io_faults_calls.cpp) interposes,
# so that the fault tests meet each one.
set -euo pipefail
program=$1
library=$2
for tool in nm c++filt; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (package binutils)"; exit 77; }
done
# The calls that touch no file:
not_file_calls='^(_Z.*|_ITM_.*|_Unwind_.*|__cxa_.*|__gxx_personality_v0|__gmon_start__|'\
'__libc_start_main|__libc_current_sigrt(max|min)|__errno_location|__stack_chk_fail|atexit|'\
'__(mem|stp|str)[a-z]*_chk|__v?sn?printf_chk|'\
'abort|exit|free|malloc|getpid|geteuid|getrlimit|uname|raise|signal|sig(action|addset|delset|emptyset|ismember|procmask)|'\
'mem(chr|cmp|cpy|move|set)|str(chr|cmp|cspn|len|ncmp|rchr|spn))$'
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
nm -D --undefined-only "$program" | awk '{ sub(/@.*/, "", $NF); print $NF }' | sort -u \
  >"$scratch/imported"
nm -D --defined-only "$library" | awk '{ print $NF }' | sort -u >"$scratch/interposed"
comm -23 "$scratch/imported" "$scratch/interposed" >"$scratch/passed-by"
if grep -Ev "$not_file_calls" "$scratch/passed-by" ||
  grep '^_Z' "$scratch/passed-by" | c++filt |
  grep -E 'filesystem|fstream|filebuf|iostream|std::c(in|out|err)'; then
  echo "the program imports these file calls, which the fault library" \
    "(tests/support/io_faults_calls.cpp) does not interpose; a call that touches no file goes" \
    "into not_file_calls in tests/support/fault_coverage.sh"
  exit 1
fi
echo "every file call of the program passes through the fault library"
