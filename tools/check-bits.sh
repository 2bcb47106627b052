#!/usr/bin/env bash
# Builds korvane with the compilers and flag sets of tools/variants.txt and
# fails if, in any build, a fast kernel or the design matrix differs by a
# single bit from the literal loops (tools/check-bits-native.cpp), the
# library holds an FMA instruction, or one of the seeded inputs run through
# its routines (tools/check-bits.R) gives an output that differs from the
# build with R's default flags. Flags go in a private Makevars file given
# by R_MAKEVARS_USER; the package's own src/Makevars is never touched.
#
# One build is expected to differ: clang with an explicit -ffp-contract=fast
# overrides the library's pragma against contraction. There the load-time
# canary must warn; if it stays silent, the check fails. A build pinned to
# instructions this CPU lacks is skipped, with a line that says so.
set -euo pipefail
cd "$(dirname "$0")/.."
pkg=$(pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The builds, from tools/variants.txt (its header says what the fields mean).
builds=()
while IFS= read -r line; do
  case "$line" in '' | '#'*) continue ;; esac
  builds+=("$line")
done <tools/variants.txt

# A build pinned to instructions this CPU lacks would die of SIGILL: the
# instruction sets it lacks (bench/cpu.R), empty when it can run here.
lacking() { # needs
  [ -n "$1" ] || return 0
  Rscript -e 'source("bench/cpu.R")
    cat(setdiff(isa_needs[[commandArgs(TRUE)]], cpu_flags()))' "$1"
}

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
    -l "$lib" "$src" >"$work/install-$name.log" 2>&1 || return 1
  # The library's objects of this build, against the literal loops.
  $rcxx -o "$work/native-$name" "$src/src/pls.o" "$src/src/legendre.o" \
    "$work/check-bits-native.o" $rldflags >>"$work/install-$name.log" 2>&1
}

# The native check's own file, with R's compiler and flags, once.
rcxx="$(R CMD config CXX17) $(R CMD config CXX17STD)"
rldflags="$(R CMD config --ldflags) -Wl,-rpath,$(R RHOME)/lib"
# shellcheck disable=SC2086
$rcxx $(R CMD config CPPFLAGS) $(R CMD config --cppflags) -DNDEBUG -Isrc \
  $(R CMD config CXX17FLAGS) $(R CMD config CXX17PICFLAGS) \
  -c tools/check-bits-native.cpp -o "$work/check-bits-native.o"

# Every build at once: each is one compiler process at a time.
declare -A skipped
pids=()
for build in "${builds[@]}"; do
  IFS='|' read -r name cxx flags cppflags expect needs <<<"$build"
  miss=$(lacking "$needs")
  if [ -n "$miss" ]; then
    skipped[$name]=$miss
    continue
  fi
  build_one "$name" "$cxx" "$flags" "$cppflags" &
  pids+=("$name:$!")
done
declare -A built
for entry in "${pids[@]}"; do
  if wait "${entry#*:}"; then built[${entry%%:*}]=1; fi
done

# FMA instructions in a build's library: none may be there unless
# contraction was forced.
fma_count() {
  objdump -d --no-show-raw-insn "$1" | grep -cE '\svf(n)?m(add|sub)' || true
}

status=0
for build in "${builds[@]}"; do
  IFS='|' read -r name cxx flags cppflags expect needs <<<"$build"
  echo "== $name: ${cxx:-R default compiler} ${flags:-R default flags}" \
    "$cppflags"
  if [ -n "${skipped[$name]:-}" ]; then
    echo "   skipped: this CPU lacks ${skipped[$name]}"
    continue
  fi
  if [ -z "${built[$name]:-}" ]; then
    cat "$work/install-$name.log"
    echo "FAIL: the build failed"
    status=1
    continue
  fi
  # Show the compile line actually used, to prove the flags took effect.
  grep -m1 -E ' -c +pls\.cpp' "$work/install-$name.log" | sed 's/^/   /'
  so="$work/lib-$name/korvane/libs/korvane.so"
  if [ "$name" = default ]; then
    echo "   clones in the library:" $(nm "$so" |
      grep -oE '\.(avx2|arch_x86_64_v4|default)$' | sort | uniq -c |
      awk '{ printf "%s %s,", $1, substr($2, 2) }' | sed 's/,$//')
  fi
  fma=0
  if command -v objdump >/dev/null; then fma=$(fma_count "$so"); fi
  echo "   FMA instructions in the library: $fma"
  if "$work/native-$name" >"$work/native-$name.txt"; then
    echo "   fast kernels and design matrix identical to the literal loops" \
      "($(awk '{ n += $3; nan += $5 } END { print n " values, " nan }' \
        "$work/native-$name.txt") NaNs of another payload)"
  elif [ "$expect" != contracted ]; then
    echo "FAIL: fast paths differ from the literal loops:"
    awk '$4 != 0' "$work/native-$name.txt" | sed 's/^/   /'
    status=1
  else
    echo "   the fast paths differ from the literal loops (contraction)"
  fi
  Rscript tools/check-bits.R "$work/lib-$name" "$work/digests-$name.txt"
  if [ "$name" = default ]; then
    sed 's/^/   /' "$work/digests-default.txt"
    if [ "$fma" != 0 ]; then
      echo "FAIL: FMA instructions in the default build"
      status=1
    fi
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
      elif [ "$fma" != 0 ]; then
        echo "FAIL: FMA instructions in a build without contraction"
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
