#!/bin/sh
# Runs the test program and writes "PASSED FAILED" (numbers of tests) into
# BUILD/counts.txt. The full output goes to BUILD/tests.log; the console gets
# the failures and the summary. Exits non-zero if any test failed or the
# program died.
program=$1
build=$2
log=$build/tests.log
counts=$build/counts.txt
rm -f "$counts"

"$program" --gtest_color=no >"$log" 2>&1
status=$?

passed=$(grep -c '^\[       OK \] ' "$log")
failed=$(grep -c -E '^\[  FAILED  \] .* \([0-9]+ ms\)$' "$log")
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
  # The program died inside a test (or before any): count that one.
  failed=1
fi
echo "$passed $failed" >"$counts"

if [ "$status" -ne 0 ] || [ "$failed" -ne 0 ]; then
  grep -v -E '^\[ (RUN      |      OK) \] ' "$log"
  echo "native tests: $passed passed, $failed failed (exit status $status)"
  exit 1
fi
grep -E '^\[==========\] .* ran\.' "$log"
echo "native tests: $passed passed, $failed failed"
