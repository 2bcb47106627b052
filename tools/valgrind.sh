#!/usr/bin/env bash
# Runs the testthat suite and the native test program under valgrind's
# memcheck and fails on any invalid read or write, use of an uninitialised
# value or failing test. KORVANE_LIGHT_TESTS=true makes the heavy tests
# (fuzzing, the interrupt test) smaller so that the run fits in CI.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v valgrind >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    apt-get install -y -qq valgrind >/dev/null
  else
    echo "valgrind is not installed" >&2
    exit 1
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
vg_opts=(--tool=memcheck --error-exitcode=1 --track-origins=yes
  --leak-check=no --num-callers=30
  --suppressions="$PWD/tools/valgrind.supp")
export KORVANE_LIGHT_TESTS=true
status=0

if [ -f tests/native/Makefile ]; then
  echo "== native tests under valgrind"
  make -s -C tests/native build/korvane_tests >/dev/null
  if ! valgrind "${vg_opts[@]}" --log-file="$work/native.vg" \
    tests/native/build/korvane_tests --gtest_brief=1 >"$work/native.out" 2>&1; then
    status=1
  fi
  tail -n 3 "$work/native.out"
  grep -E '^==[0-9]+== (ERROR SUMMARY|Invalid|Conditional|Use of)' \
    "$work/native.vg" | sort | uniq -c
fi

echo "== R tests under valgrind"
mkdir -p "$work/lib"
R CMD INSTALL --no-multiarch --no-docs -l "$work/lib" . \
  >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
cat >"$work/run.R" <<'EOF'
res <- as.data.frame(testthat::test_dir(
  "tests/testthat", package = "korvane", load_package = "installed",
  reporter = testthat::SummaryReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE
))
bad <- sum(res$failed) + sum(res$error)
cat("R tests:", sum(res$passed), "passed,", bad, "failed\n")
if (bad > 0) quit(status = 2)
EOF
rc=0
R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}" R --vanilla --quiet \
  -d "valgrind ${vg_opts[*]} --log-file=$work/r.vg" \
  -f "$work/run.R" >"$work/r.out" 2>&1 || rc=$?
grep -E '^R tests:|^══ Failed|^── ' "$work/r.out" || tail -n 30 "$work/r.out"
grep -E '^==[0-9]+== (ERROR SUMMARY|Invalid|Conditional|Use of)' \
  "$work/r.vg" | sort | uniq -c
if [ "$rc" != 0 ]; then
  echo "R under valgrind exited with status $rc"
  grep -B2 -A30 -E '^==[0-9]+== (Invalid|Conditional|Use of|Syscall)' \
    "$work/r.vg" | head -n 200
  status=1
fi

if [ "$status" = 0 ]; then
  echo "valgrind: no memory error in the native tests or the R tests"
fi
exit "$status"
