#!/usr/bin/env bash
# Runs the native test program and the testthat suite under valgrind's
# memcheck and fails on any invalid read or write, use of an uninitialised
# value or failing test.
#
# Under memcheck R runs about fifty times slower, so the run is trimmed to
# fit in CI (a few minutes on two cores):
# - KORVANE_LIGHT_TESTS=true makes the fuzzing and the interrupt test smaller;
# - KORVANE_VALGRIND_JOBS R processes (default: the cores, at most 8), each
#   under its own valgrind, share out the test files;
# - KORVANE_VALGRIND=true makes skip_if(under_valgrind()) leave out the
#   blocks dominated by interpreted reference code whose native calls the
#   other blocks and the native program already make.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

. tools/lib.sh
need_command valgrind valgrind

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# qrng's Sobol' generator keeps its direction numbers, 2 MiB, in one stack
# frame: above memcheck's default largest frame, which it would take for a
# switch of stacks and then report every access in it.
vg_opts=(--tool=memcheck --error-exitcode=1 --track-origins=yes
  --leak-check=no --max-stackframe=4194304
  --suppressions="$root/tools/valgrind.supp")
# NOT_CRAN stays unset, so snapshot tests are skipped: valgrind computes
# long doubles in double precision, and R's deparse() then writes 1e308 as
# -1.00000000000000e+308, which no snapshot expects.
export KORVANE_LIGHT_TESTS=true
unset NOT_CRAN
cores=$(nproc)
jobs=${KORVANE_VALGRIND_JOBS:-$((cores < 8 ? cores : 8))}
status=0

summarise_log() { # valgrind log: the error summary and the kinds of error
  grep -E '^==[0-9]+== (ERROR SUMMARY|Invalid|Conditional|Use of|Syscall)' \
    "$1" | sed -E 's/^==[0-9]+== /   /' | sort | uniq -c
}
show_errors() {
  grep -B2 -A30 -E '^==[0-9]+== (Invalid|Conditional|Use of|Syscall)' \
    "$1" | head -n 200
}

if [ -f tests/native/Makefile ]; then
  echo "== native tests under valgrind"
  make -s -C tests/native build/korvane-tests >"$work/native-build.log" 2>&1 ||
    { cat "$work/native-build.log"; exit 1; }
  if valgrind "${vg_opts[@]}" --log-file="$work/native.vg" \
    tests/native/build/korvane-tests >"$work/native.out" 2>&1; then
    grep -E '^\[  PASSED  \]|^\[==========\] .* ran' "$work/native.out"
  else
    grep -E '^\[  FAILED  \]|^\[  PASSED  \]' "$work/native.out" | tail -n 20
    show_errors "$work/native.vg"
    status=1
  fi
  summarise_log "$work/native.vg"
fi

echo "== R tests under valgrind ($jobs processes)"
mkdir -p "$work/lib" "$work/tests"
R CMD INSTALL --preclean --no-multiarch --no-docs -l "$work/lib" . \
  >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }

# KORVANE_VALGRIND_JOBS R processes, each under its own valgrind, in a copy
# of the tests (nothing is written into the tree). Starting R and loading
# the packages under memcheck costs about half a minute, so each process
# runs many files: it goes through them all, largest first, and runs each
# one no other process has claimed yet (a directory made per file: only
# one process can make it).
cp -r tests/testthat/. "$work/tests/"
mkdir -p "$work/claimed"
export KORVANE_VALGRIND=true work
export R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}"
export VG="valgrind ${vg_opts[*]}"
run_files() { # test files; R's output in $work/r-$$.out, its log .vg
  R --vanilla --quiet -d "$VG --log-file=$work/r-$$.vg" -e "
    for (f in commandArgs(TRUE)) {
      if (!dir.create(file.path('$work', 'claimed', f), showWarnings = FALSE)) next
      t0 <- proc.time()[['elapsed']]
      r <- as.data.frame(testthat::test_file(f, package = 'korvane',
        load_package = 'installed',
        reporter = testthat::SummaryReporter\$new(show_praise = FALSE)))
      bad <- sum(r\$failed) + sum(r\$error)
      cat('R tests:', paste0(f, ':'), sum(r\$passed), 'passed,', bad,
          'failed,', sum(r\$skipped), 'skipped,',
          round(proc.time()[['elapsed']] - t0), 's\n')
      if (bad == 0) file.create(file.path('$work', paste0(f, '.ok')))
    }" --args "$@" >"$work/r-$$.out" 2>&1 || true
}
export -f run_files
# One line of every file per process (xargs would join a line that ends
# in a blank to the next).
(cd "$work/tests" && files=$(ls -S test-*.R | paste -sd ' ') &&
  for k in $(seq "$jobs"); do echo "$files"; done |
  xargs -P "$jobs" -L 1 bash -c 'run_files "$@"' run_files)
cat "$work"/r-*.out | grep -E '^R tests:' || true
cat "$work"/r-*.out | grep -E '^── [0-9]+\. (Failure|Error)' || true
for log in "$work"/r-*.vg; do
  if grep -qE '^==[0-9]+== (Invalid|Conditional|Use of|Syscall)' "$log"; then
    summarise_log "$log"
    show_errors "$log"
    status=1
  fi
done
for f in $(cd "$work/tests" && ls test-*.R); do
  if ! [ -f "$work/$f.ok" ]; then
    echo "R under valgrind failed on $f"
    grep -h -B2 -A20 "$f" "$work"/r-*.out | tail -n 30
    status=1
  fi
done

if [ "$status" = 0 ]; then
  echo "valgrind: no memory error in the native tests or the R tests"
fi
exit "$status"
