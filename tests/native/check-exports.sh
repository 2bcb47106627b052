#!/bin/sh
# Checks that the shared library exports, as defined dynamic symbols, exactly
# its registration entry point, the registered routines, the kernels and the
# weight iteration, all under their plain C names (nothing mangled).
lib=$1
expected="Cpolleg2 R_init_korvane TCpolleg2 bouclewhile boucleregpls calcHii
multXmoins multmat multmat2 multpps multppsc multsom"
# Symbols the linker defines in every shared object are not ours.
actual=$(nm -D --defined-only "$lib" | awk '
  $3 !~ /^(_init|_fini|__bss_start|_edata|_end)$/ { print $3 }' | sort)
want=$(printf '%s\n' $expected | sort)
functions=$(nm -D --defined-only "$lib" | awk '$2 == "T" { print $3 }' | sort)

if [ "$actual" != "$want" ]; then
  echo "exports of $lib differ from the expected set:"
  printf '%s\n' "$want" >"$lib.want"
  printf '%s\n' "$actual" | diff "$lib.want" - | sed 's/^/  /'
  exit 1
fi
missing=$(printf '%s\n' "$want" | grep -v -x -F "$functions")
if [ -n "$missing" ]; then
  echo "not exported as functions from $lib:" $missing
  exit 1
fi
echo "exports: the $(printf '%s\n' "$want" | wc -l) expected C symbols, no others"
