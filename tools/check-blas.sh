#!/usr/bin/env bash
# Fits korvane's models on fixed data under R's reference BLAS and under
# OpenBLAS (tools/check-blas.R) and fails if any coefficient, fitted value,
# prediction or index differs by a single bit. Each R process is pointed at
# its BLAS through R_LD_LIBRARY_PATH, which R's start-up script puts first
# on the library path, and the script checks with sessionInfo() that it is
# the one in use; the system's BLAS alternative is left as it was.
set -euo pipefail
cd "$(dirname "$0")/.."

lib_dir_of() { # package, file name: the directory holding that file
  dpkg -L "$1" 2>/dev/null | grep -m1 "/$2\$" | xargs -r dirname
}

if ! dpkg -s libopenblas0-pthread >/dev/null 2>&1; then
  if [ "$(id -u)" != 0 ]; then
    echo "libopenblas0-pthread is not installed" >&2
    exit 1
  fi
  # Installing OpenBLAS makes it the system's default BLAS: put back the
  # alternatives in force before, so that nothing else changes.
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null ||
    gcc -print-multiarch)
  saved=()
  for alt in libblas.so.3 liblapack.so.3; do
    name="$alt-$multiarch"
    cur=$(update-alternatives --query "$name" 2>/dev/null |
      sed -n 's/^Value: //p')
    [ -n "$cur" ] && saved+=("$name|$cur")
  done
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends libopenblas0-pthread >/dev/null
  for s in "${saved[@]}"; do
    update-alternatives --set "${s%%|*}" "${s#*|}" >/dev/null
  done
fi

ref_blas=$(lib_dir_of libblas3 libblas.so.3)
ref_lapack=$(lib_dir_of liblapack3 liblapack.so.3)
open_blas=$(lib_dir_of libopenblas0-pthread libblas.so.3)
r_lib="$(R RHOME)/lib"
for d in "$ref_blas" "$ref_lapack" "$open_blas"; do
  [ -n "$d" ] || { echo "could not find a BLAS/LAPACK directory" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/lib"
R CMD INSTALL --preclean --no-multiarch --no-docs -l "$work/lib" . \
  >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }

run() { # name, R_LD_LIBRARY_PATH, expected BLAS directory
  echo "== $1"
  R_LD_LIBRARY_PATH="$2" OPENBLAS_NUM_THREADS=2 \
    R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}" \
    Rscript tools/check-blas.R "$work/$1.txt" "$3"
}
run reference "$ref_blas:$ref_lapack:$r_lib" "$ref_blas"
run openblas "$open_blas:$r_lib" "$open_blas"

echo "== digests (reference BLAS)"
sed 's/^/   /' "$work/reference.txt"
n_control=$(diff "$work/reference.txt.control" "$work/openblas.txt.control" |
  grep -c '^>' || true)
echo "== control: $n_control of 3 BLAS-backed products of R differ" \
  "between the two libraries"
diff "$work/reference.txt.control" "$work/openblas.txt.control" |
  grep -E '^[<>]' | sed 's/^/   /' || true
if ! diff "$work/reference.txt" "$work/openblas.txt" >"$work/diff.txt"; then
  echo "FAIL: results differ between the reference BLAS and OpenBLAS:"
  grep '^>' "$work/diff.txt" | sed 's/^> /   /'
  exit 1
fi
echo "check-blas: every result is identical under both BLAS libraries"
