#!/usr/bin/env bash
# Runs korvane's whole test suite: the native test program, then the R tests
# against a freshly installed copy of the package. Installs what it needs
# first (Debian packages when run as root, R packages from CRAN).
set -euo pipefail
cd "$(dirname "$0")/.."

if ! [ -f /usr/include/gtest/gtest.h ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq && apt-get install -y -qq libgtest-dev >/dev/null
  else
    echo "The native tests need GoogleTest: sudo apt-get install libgtest-dev" >&2
    exit 1
  fi
fi
Rscript tools/install-deps.R testthat pls future future.apply progressr qrng

lib=$(mktemp -d)
trap 'rm -rf "$lib"' EXIT

echo "== native tests"
make -s -C tests/native run
read -r n_pass n_fail <tests/native/build/counts.txt

echo "== R tests"
R CMD INSTALL --preclean --no-multiarch -l "$lib" . >"$lib/install.log" 2>&1 ||
  { cat "$lib/install.log"; exit 1; }
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript tools/run-testthat.R "$lib/counts.txt"
read -r r_pass r_fail r_skip <"$lib/counts.txt"

echo "native: $n_pass passed, $n_fail failed"
echo "R: $r_pass passed, $r_fail failed, $r_skip skipped"
echo "all: $((n_pass + r_pass)) passed, $((n_fail + r_fail)) failed, $r_skip skipped"
[ "$n_fail" = 0 ] && [ "$r_fail" = 0 ]
