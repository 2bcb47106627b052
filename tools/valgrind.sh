#!/usr/bin/env bash
# Runs the native test program and the testthat suite under valgrind's
# memcheck and fails on any invalid read or write, use of an uninitialised
# value or failing test.
#
# Under memcheck R runs about fifty times slower, so the run is trimmed to
# fit in CI (a few minutes on two cores):
# - KORVANE_LIGHT_TESTS=true makes the fuzzing and the interrupt test smaller;
# - KORVANE_VALGRIND_JOBS (default: the cores, at most 4) R processes,
#   each under its own valgrind, take the test files one by one from a
#   queue;
# - the test blocks listed in tools/valgrind-skip.txt are left out: each is
#   dominated by interpreted reference code, and its native calls are of the
#   kinds the other blocks and the native program already make.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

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
  --leak-check=no --suppressions="$root/tools/valgrind.supp")
# NOT_CRAN stays unset, so snapshot tests are skipped: valgrind computes
# long doubles in double precision, and R's deparse() then writes 1e308 as
# -1.00000000000000e+308, which no snapshot expects.
export KORVANE_LIGHT_TESTS=true
unset NOT_CRAN
cores=$(nproc)
jobs=${KORVANE_VALGRIND_JOBS:-$((cores < 4 ? cores : 4))}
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

# A copy of tests/testthat without the skipped blocks, and the queue of
# test files.
Rscript - "$root/tests/testthat" "$work/tests" "$root/tools/valgrind-skip.txt" \
  <<'EOF'
a <- commandArgs(trailingOnly = TRUE)
from <- a[1]; to <- a[2]
skip <- read.delim(a[3], header = FALSE, comment.char = "#",
                   col.names = c("file", "test"), stringsAsFactors = FALSE)
invisible(file.copy(file.path(from, "_snaps"), to, recursive = TRUE))
invisible(file.copy(list.files(from, "^helper.*\\.R$", full.names = TRUE),
                    to))
tests <- list.files(from, "^test.*\\.R$")
dropped <- character()
size <- integer()
for (f in tests) {
  ex <- parse(file.path(from, f), keep.source = TRUE)
  src <- attr(ex, "srcref")
  gone <- skip$test[skip$file == f]
  keep <- vapply(ex, function(e) {
    !(is.call(e) && identical(e[[1]], as.name("test_that")) &&
        is.character(e[[2]]) && e[[2]] %in% gone)
  }, logical(1))
  found <- vapply(ex[!keep], function(e) e[[2]], character(1))
  if (length(found)) {
    dropped <- c(dropped, paste0(f, ": ", found))
  }
  text <- unlist(lapply(src[keep], as.character))
  writeLines(text, file.path(to, f))
  size[f] <- sum(nchar(text))
}
missing <- setdiff(paste0(skip$file, ": ", skip$test), dropped)
if (length(missing)) {
  cat("not found, so not skipped:", missing, sep = "\n  ")
}
cat("skipped:", dropped, sep = "\n  ")
# Largest first; each process takes the next file nobody has claimed.
writeLines(names(sort(size, decreasing = TRUE)), file.path(to, "queue"))
EOF

cat >"$work/run.R" <<'EOF'
queue <- readLines("queue")
dir.create("claims", showWarnings = FALSE)
res <- NULL
for (f in queue) {
  if (!dir.create(file.path("claims", f), showWarnings = FALSE)) next
  res <- rbind(res, as.data.frame(testthat::test_file(
    f, package = "korvane", load_package = "installed",
    reporter = testthat::SummaryReporter$new(show_praise = FALSE)
  )))
}
if (is.null(res)) quit(status = 0)
bad <- sum(res$failed) + sum(res$error)
cat("R tests:", paste(unique(res$file), collapse = " "), "\n ",
    sum(res$passed), "passed,", bad, "failed,", sum(res$skipped),
    "skipped\n")
if (bad > 0) quit(status = 2)
EOF

pids=()
for g in $(seq 1 "$jobs"); do
  (cd "$work/tests" &&
    R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}" R --vanilla --quiet \
      -d "valgrind ${vg_opts[*]} --log-file=$work/r-$g.vg" \
      -f "$work/run.R" >"$work/r-$g.out" 2>&1) &
  pids+=("$g:$!")
done
for entry in "${pids[@]}"; do
  g=${entry%%:*}
  rc=0
  wait "${entry#*:}" || rc=$?
  echo "-- process $g"
  grep -A1 -E '^R tests:' "$work/r-$g.out" || true
  grep -E '^── [0-9]+\. (Failure|Error)' "$work/r-$g.out" || true
  summarise_log "$work/r-$g.vg"
  if [ "$rc" != 0 ]; then
    echo "R under valgrind exited with status $rc"
    tail -n 30 "$work/r-$g.out"
    show_errors "$work/r-$g.vg"
    status=1
  fi
done

if [ "$status" = 0 ]; then
  echo "valgrind: no memory error in the native tests or the R tests"
fi
exit "$status"
