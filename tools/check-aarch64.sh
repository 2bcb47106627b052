#!/usr/bin/env bash
# Builds the native test program and the bit check's replay for aarch64 with
# Debian's cross compiler, runs both under qemu-user, and fails unless every
# test passes and every output of the four routines has the same md5 on
# aarch64 as on this x86-64 machine.
#
# R_pow and R_pow_di come from Debian's own arm64 libR: r-base-core:arm64
# cannot be installed beside the amd64 R (apt would remove the amd64 one),
# so its package and those of the libraries it links are downloaded with a
# private apt state (nothing of the system's changes) and unpacked into a
# private root. The headers and compiler flags are that package's too.
#
# The inputs are shared with tools/check-bits.R: it records its .C calls,
# and tests/native/replay/bits_replay.cpp replays them without R, here and
# on aarch64. Installs the cross compiler, qemu-user and GoogleTest's
# sources when root.
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$PWD
export DEBIAN_FRONTEND=noninteractive

need=()
command -v aarch64-linux-gnu-g++ >/dev/null || need+=(g++-aarch64-linux-gnu)
command -v qemu-aarch64 >/dev/null || need+=(qemu-user)
[ -f /usr/src/googletest/googletest/src/gtest-all.cc ] || need+=(libgtest-dev)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "check-aarch64 needs: apt-get install ${need[*]}" >&2
    exit 1
  fi
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)
jobs=$((jobs < 8 ? jobs : 8))

echo "== Debian's arm64 libR and the libraries it links, unpacked privately"
apt_opts=(-q -o APT::Architecture=arm64 -o APT::Architectures::=arm64
  -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache"
  -o Dir::State::Status=/dev/null -o Debug::NoLocking=true)
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" \
  "$work/debs" "$work/root"
apt-get "${apt_opts[@]}" update >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; exit 1; }
# libR.so's NEEDED entries and theirs, less what the cross toolchain has.
r_version=$(dpkg-query -W -f '${Version}' r-base-core)
debs=("r-base-core=$r_version" libblas3 libreadline8 libtinfo6 libpcre2-8-0
  liblzma5 libbz2-1.0 zlib1g libtirpc3 libgssapi-krb5-2 libkrb5-3
  libk5crypto3 libcom-err2 libkrb5support0 libkeyutils1 libicu72)
(cd "$work/debs" && apt-get "${apt_opts[@]}" download "${debs[@]}") \
  >>"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$work/root"; done
sysroot=$work/root
r_lib=$sysroot/usr/lib/R/lib
lib_path=$r_lib:$sysroot/usr/lib/aarch64-linux-gnu
lib_path=$lib_path:$sysroot/usr/lib/aarch64-linux-gnu/blas
lib_path=$lib_path:$sysroot/lib/aarch64-linux-gnu
echo "   $(dpkg-deb -f "$work"/debs/r-base-core_*.deb Package Version \
  Architecture | tr '\n' ' ')"

# The flags the arm64 R compiles packages with.
makeconf_value() { # variable of the arm64 R's Makeconf
  sed -n "s/^$1 = //p" "$sysroot/etc/R/Makeconf" | sed 's/\$(LTO)//'
}
cxx="aarch64-linux-gnu-g++ $(makeconf_value CXX17STD)"
cxxflags="$(makeconf_value CXX17FLAGS) $(makeconf_value CXX17PICFLAGS)"
echo "   $cxx $cxxflags"

echo "== GoogleTest for aarch64"
gtest_src=/usr/src/googletest/googletest
mkdir -p "$work/gtest"
for f in gtest-all gtest_main; do
  aarch64-linux-gnu-g++ -std=gnu++17 -O2 -I"$gtest_src/include" \
    -I"$gtest_src" -c "$gtest_src/src/$f.cc" -o "$work/gtest/$f.o" &
done
wait
aarch64-linux-gnu-ar rcs "$work/gtest/libgtest.a" "$work/gtest/gtest-all.o"
aarch64-linux-gnu-ar rcs "$work/gtest/libgtest_main.a" \
  "$work/gtest/gtest_main.o"

echo "== native test program and replay for aarch64"
build=$work/build-aarch64
make -s -C tests/native -j"$jobs" BUILD="$build" \
  CXX="$cxx" CXXFLAGS="$cxxflags" \
  CPPFLAGS="-I$sysroot/usr/share/R/include -DNDEBUG" \
  R_LDFLAGS="-L$r_lib -lR -Wl,-rpath-link,$lib_path" R_LIBDIR="$r_lib" \
  GTEST_CPPFLAGS="-isystem $gtest_src/include" \
  GTEST_LIBS="-L$work/gtest -lgtest_main -lgtest -lpthread" \
  "$build/korvane-tests" "$build/bits-replay" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; exit 1; }
file -b "$build/korvane-tests" | cut -d, -f1-2 | sed 's/^/   /'
# fp_strict.h forbids contraction; on aarch64 GCC would otherwise fuse.
fused=$(aarch64-linux-gnu-objdump -d "$build"/lib/*.o |
  grep -c -E '\s(fmadd|fmsub|fnmadd|fnmsub|fmla|fmls)\s' || true)
echo "   fused multiply-adds in the library's aarch64 code: $fused"
status=0
[ "$fused" = 0 ] || status=1

cat >"$work/aarch64" <<EOF
#!/bin/sh
exec qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=$lib_path "\$@"
EOF
chmod +x "$work/aarch64"
# Which libR the program loads under qemu.
"$work/aarch64" -E LD_TRACE_LOADED_OBJECTS=1 "$build/korvane-tests" |
  grep -E 'libR\.so' | sed -E "s|$work|<work>|; s/^\s*/   loads /"

echo "== native tests on aarch64 (qemu-user)"
cat >"$work/tests-aarch64" <<EOF
#!/bin/sh
exec "$work/aarch64" "$build/korvane-tests" "\$@"
EOF
chmod +x "$work/tests-aarch64"
sh tests/native/run-tests.sh "$work/tests-aarch64" "$build" || status=1

echo "== the bit check's calls on x86-64 (R and replay) and aarch64 (replay)"
mkdir -p "$work/lib"
R CMD INSTALL --preclean --no-multiarch --no-docs -l "$work/lib" . \
  >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
Rscript tools/check-bits.R "$work/lib" "$work/x86-64-R.txt" \
  "$work/record.bin"
make -s -C tests/native -j"$jobs" BUILD="$work/build-x86-64" \
  "$work/build-x86-64/bits-replay" >"$work/build-x86.log" 2>&1 ||
  { cat "$work/build-x86.log"; exit 1; }

digests() { # directory written by bits-replay: "md5 name" lines
  while IFS=$'\t' read -r f name; do
    echo "$(md5sum <"$1/$f" | cut -d' ' -f1) $name"
  done <"$1/names.txt"
}
replay() { # name, command...
  local name=$1
  shift
  mkdir -p "$work/out-$name"
  "$@" "$work/record.bin" "$work/out-$name" | sed 's/^/   /'
  digests "$work/out-$name" >"$work/$name.txt"
}
replay x86-64 "$work/build-x86-64/bits-replay"
replay aarch64 "$work/aarch64" "$build/bits-replay"

echo "== digests: x86-64, aarch64, output"
paste -d' ' <(cut -d' ' -f1 "$work/x86-64.txt") "$work/aarch64.txt" |
  sed 's/^/   /'
combined() { cut -d' ' -f1 "$1" | md5sum | cut -d' ' -f1; }
for f in x86-64-R x86-64 aarch64; do
  printf '   %-9s %s outputs, combined md5 %s\n' "$f" \
    "$(wc -l <"$work/$f.txt")" "$(combined "$work/$f.txt")"
done
if ! diff -q "$work/x86-64-R.txt" "$work/x86-64.txt" >/dev/null; then
  echo "FAIL: the replay on x86-64 differs from check-bits.R in R:"
  diff "$work/x86-64-R.txt" "$work/x86-64.txt" | grep '^[<>]' | head -n 20
  status=1
fi
if ! diff -q "$work/x86-64.txt" "$work/aarch64.txt" >/dev/null; then
  echo "FAIL: outputs differ between x86-64 and aarch64:"
  diff "$work/x86-64.txt" "$work/aarch64.txt" | grep '^>' | sed 's/^> /   /'
  status=1
fi
if [ "$status" = 0 ]; then
  echo "check-aarch64: native tests pass on aarch64, and all" \
    "$(wc -l <"$work/aarch64.txt") outputs are identical to x86-64's"
fi
exit "$status"
