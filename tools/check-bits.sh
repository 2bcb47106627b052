#!/usr/bin/env bash
# Builds korvane with several compilers and flag sets, runs the same seeded
# inputs through its routines in each build (tools/check-bits.R) and fails
# if any output differs by a single bit from the build with R's default
# flags. Flags go in a private Makevars file given by R_MAKEVARS_USER; the
# package's own src/Makevars is never touched.
#
# One build is expected to differ: clang with an explicit -ffp-contract=fast
# overrides the library's pragma against contraction. There the load-time
# canary must warn; if it stays silent, the check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
pkg=$(pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name | C++ compiler | flags | preprocessor flags | expectation (same, or
# contracted). The kernels may be built as clones per instruction set with
# a run-time choice (KORVANE_CLONES); the single-target builds pin each
# path, and KORVANE_SCALAR builds the plain loops.
builds=(
  "default||||"
  "gcc-O3-native|g++|-O3 -march=native||same"
  "gcc-fp-contract-fast|g++|-O2 -march=native -ffp-contract=fast||same"
  "gcc-single-x86-64|g++|-O2|-DKORVANE_CLONES=|same"
  "gcc-single-haswell|g++|-O2 -march=haswell|-DKORVANE_CLONES=|same"
  "gcc-scalar|g++|-O2|-DKORVANE_SCALAR|same"
  "clang-O2|clang++|-O2||same"
  "clang-O3-native|clang++|-O3 -march=native||same"
  "clang-fp-contract-fast|clang++|-O2 -march=native -ffp-contract=fast||contracted"
)

build_one() {
  local name=$1 cxx=$2 flags=$3 cppflags=$4
  local mk="$work/Makevars-$name" lib="$work/lib-$name" src="$work/src-$name"
  : >"$mk"
  if [ -n "$cxx" ]; then
    printf 'CXX = %s\nCXX17 = %s\nCXX17STD = -std=gnu++17\n' \
      "$cxx" "$cxx" >>"$mk"
  fi
  if [ -n "$flags" ]; then
    printf 'CXXFLAGS = %s\nCXX17FLAGS = %s\n' "$flags" "$flags" >>"$mk"
  fi
  if [ -n "$cppflags" ]; then
    printf 'CPPFLAGS = %s\n' "$cppflags" >>"$mk"
  fi
  mkdir -p "$lib" "$src"
  # A clean copy, so no object file of another build is reused.
  cp -r DESCRIPTION NAMESPACE R src "$src/"
  [ -d inst ] && cp -r inst "$src/"
  rm -f "$src"/src/*.o "$src"/src/*.so
  R_MAKEVARS_USER="$mk" R CMD INSTALL --no-multiarch --no-docs \
    -l "$lib" "$src" >"$work/install-$name.log" 2>&1 ||
    { cat "$work/install-$name.log"; return 1; }
}

status=0
for build in "${builds[@]}"; do
  IFS='|' read -r name cxx flags cppflags expect <<<"$build"
  echo "== $name: ${cxx:-R default compiler} ${flags:-R default flags}" \
    "$cppflags"
  build_one "$name" "$cxx" "$flags" "$cppflags"
  # Show the compile line actually used, to prove the flags took effect.
  grep -m1 -E ' -c +pls\.cpp' "$work/install-$name.log" | sed 's/^/   /'
  Rscript tools/check-bits.R "$work/lib-$name" "$work/digests-$name.txt"
  if [ "$name" = default ]; then
    sed 's/^/   /' "$work/digests-default.txt"
    continue
  fi
  ndiff=$(diff "$work/digests-default.txt" "$work/digests-$name.txt" |
    grep -c '^>' || true)
  warned=$(grep -c . "$work/digests-$name.txt.warnings" || true)
  case "$expect" in
    same)
      if [ "$ndiff" != 0 ]; then
        echo "FAIL: $ndiff outputs differ from the default build:"
        diff "$work/digests-default.txt" "$work/digests-$name.txt" |
          grep '^>' | sed 's/^> /   /'
        status=1
      elif [ "$warned" != 0 ]; then
        echo "FAIL: the load-time canary warned on a build without contraction"
        status=1
      else
        echo "   all outputs identical to the default build"
      fi
      ;;
    contracted)
      echo "   $ndiff outputs differ from the default build (contraction)"
      if [ "$ndiff" != 0 ] && [ "$warned" = 0 ]; then
        echo "FAIL: results changed but the load-time canary stayed silent"
        status=1
      elif [ "$ndiff" != 0 ]; then
        echo "   the load-time canary warned, as it must"
      elif [ "$warned" != 0 ]; then
        echo "FAIL: the canary warned but no output differs"
        status=1
      else
        echo "   note: this compiler contracted nothing; canary not exercised"
      fi
      ;;
  esac
done
if [ "$status" = 0 ]; then
  echo "check-bits: every build agrees bit for bit with the default one," \
    "except where contraction was forced and the canary warned"
fi
exit "$status"
