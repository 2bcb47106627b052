#!/usr/bin/env bash
# Fits tools/check-blas.R's models natively and under valgrind, and fails if
# any result differs by a bit. Valgrind computes the x87's long doubles in
# double precision, as on aarch64 (where long double is a plain double):
# any long-double sum left on the numeric path (R's sum(), colSums(),
# colMeans(), rowSums(), mean()) shows up here as a difference.
#
# valgrind runs with --tool=none: the arithmetic is valgrind's either way,
# and without memcheck the fits take seconds. The data the models are fitted
# to are compared first, so that a difference is the fits'.
set -euo pipefail
cd "$(dirname "$0")/.."

. tools/lib.sh
need_command valgrind valgrind

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/lib"
R CMD INSTALL --preclean --no-multiarch --no-docs -l "$work/lib" . \
  >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
export R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}"
blas_dir=$(Rscript -e 'cat(dirname(sessionInfo()$BLAS))')

echo "== native"
Rscript tools/check-blas.R "$work/native.txt" "$blas_dir" \
  "$work/native-inputs.txt"
echo "== under valgrind (long double computed as double)"
R --vanilla --quiet -d "valgrind --tool=none --log-file=$work/valgrind.log" \
  -f tools/check-blas.R \
  --args "$work/valgrind.txt" "$blas_dir" "$work/valgrind-inputs.txt" \
  >"$work/valgrind.out" 2>&1 || { tail -n 30 "$work/valgrind.out"; exit 1; }
grep -E '^[0-9]+ results, combined md5' "$work/valgrind.out"

if ! diff -q "$work/native-inputs.txt" "$work/valgrind-inputs.txt" \
  >/dev/null; then
  echo "FAIL: the data themselves differ under valgrind:"
  diff "$work/native-inputs.txt" "$work/valgrind-inputs.txt" |
    grep -E '^[<>]' | sed 's/^/   /'
  exit 1
fi
echo "   the $(wc -l <"$work/native-inputs.txt") data sets are identical"

if ! diff -q <(cut -d' ' -f2- "$work/native.txt") \
  <(cut -d' ' -f2- "$work/valgrind.txt") >/dev/null; then
  echo "FAIL: the two runs did not produce the same list of results" >&2
  exit 1
fi
n=$(wc -l <"$work/native.txt")
ndiff=$(paste -d' ' <(cut -d' ' -f1 "$work/native.txt") \
  <(cut -d' ' -f1 "$work/valgrind.txt") | awk '$1 != $2' | wc -l)
if [ "$ndiff" != 0 ]; then
  echo "FAIL: $ndiff of $n results differ (native md5, valgrind md5, result):"
  paste -d' ' <(cut -d' ' -f1 "$work/native.txt") "$work/valgrind.txt" |
    awk '$1 != $2' | sed 's/^/   /'
  exit 1
fi
echo "check-long-double: all $n results identical with long double as double"
