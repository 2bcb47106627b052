# The scripts around the package (test runner, benchmark), run from the
# source tree only: R CMD check does not ship them.

source_tree <- function(...) {
  path <- file.path("..", "..", ...)
  skip_if_not(file.exists(path), "not in the source tree")
  normalizePath(path)
}

# A temporary directory removed when the calling test ends.
withr_tempdir <- function(env = parent.frame()) {
  d <- tempfile("korvane-tools-")
  dir.create(d)
  do.call(on.exit, list(substitute(unlink(d, recursive = TRUE),
                                   list(d = d)), add = TRUE), envir = env)
  d
}

test_that("the benchmark skips a variant the CPU cannot run, only that", {
  skip_if(under_valgrind(), "runs the tools in child processes")
  source(source_tree("bench", "cpu.R"), local = TRUE)
  skip_on_os("windows")
  dir <- withr_tempdir()
  fake <- function(name, body) {
    f <- file.path(dir, name)
    writeLines(c("#!/bin/sh", body), f)
    Sys.chmod(f, "0755")
    f
  }
  ill <- fake("ill", "kill -ILL $$")
  ok <- fake("ok", "printf 'check\\tmultmat\\t10\\t0\\t0\\n'")
  bad <- fake("bad", "exit 3")
  said <- character()
  say <- function(m) said <<- c(said, m)
  no_avx512 <- c("sse2", "avx", "avx2", "fma", "bmi1", "bmi2")
  # Lacking AVX-512: not run (it would die of SIGILL), and said so.
  expect_null(run_variant_check(ill, "x86-64-v4 clone only",
                                isa_needs$`x86-64-v4`, no_avx512, say))
  expect_match(said, "skipping the variant \"x86-64-v4 clone only\".*avx512f")
  # Any other crash, or a failing check, stops the run.
  expect_error(run_variant_check(ill, "avx2 clone only", isa_needs$avx2,
                                 no_avx512, say), "avx2 clone only")
  expect_error(run_variant_check(bad, "default", character(), no_avx512,
                                 say), "exit 3")
  expect_identical(run_variant_check(ok, "default", character(), NULL, say),
                   "check\tmultmat\t10\t0\t0")
  cpuinfo <- file.path(dir, "cpuinfo")
  writeLines(c("processor\t: 0", "flags\t\t: fpu sse2 avx2"), cpuinfo)
  expect_identical(cpu_flags(cpuinfo), c("fpu", "sse2", "avx2"))
})

test_that("the test runner writes plain lines when not on a terminal", {
  skip_if(under_valgrind(), "runs the tools in child processes")
  runner <- source_tree("tools", "run-testthat.R")
  dir <- withr_tempdir()
  tests <- file.path(dir, "tests")
  dir.create(tests)
  writeLines(c(
    "test_that('a', for (i in 1:30) expect_true(TRUE))",
    "test_that('b', skip('not here'))"
  ), file.path(tests, "test-a.R"))
  counts <- file.path(dir, "counts")
  log <- system2(file.path(R.home("bin"), "Rscript"),
                 c(shQuote(runner), shQuote(counts), shQuote(tests)),
                 stdout = TRUE, stderr = TRUE)
  expect_false(any(grepl("\r", log, fixed = TRUE)))
  expect_lt(length(log), 15)
  expect_identical(scan(counts, quiet = TRUE), c(30, 0, 1))
})

test_that("install-deps.R says nothing when the packages are installed", {
  skip_if(under_valgrind(), "runs the tools in child processes")
  script <- source_tree("tools", "install-deps.R")
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(shQuote(script), "stats", "utils"),
                 stdout = TRUE, stderr = TRUE)
  expect_null(attr(out, "status"))
  expect_identical(out, character())
})

test_that("the layer check passes R/ and names each call to a file above", {
  skip_if(under_valgrind(), "runs the tools in child processes")
  script <- source_tree("tools", "check-layers.R")
  check <- function(root) {
    suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                             c(shQuote(script), shQuote(root)),
                             stdout = TRUE, stderr = TRUE))
  }
  expect_null(attr(check(source_tree()), "status"))
  root <- withr_tempdir()
  file.copy(source_tree("R"), root, recursive = TRUE)
  file.copy(c(source_tree("DESCRIPTION"), source_tree("NAMESPACE")), root)
  add <- function(file, lines) {
    cat(lines, file = file.path(root, "R", file), sep = "\n", append = TRUE)
  }
  add("sums.R", c(
    "up_call <- function(x) pce_fit(x)",
    # Locals and arguments named as functions of higher files are no calls.
    "up_local <- function(r2, x) {",
    "  pce_fit <- x",
    "  r2 + pce_fit",
    "}",
    "up_value <- function(x) lapply(x, sobol_indices)"
  ))
  add("pce-object.R", c(
    # print() of a "korvane_pce" runs print.korvane_pce() of pce-methods.R.
    "up_print <- function(x) if (inherits(x, \"korvane_pce\")) print(x)",
    # A list's `$` reaches no method of a class this function cannot hold.
    "up_field <- function(x) x$coefficients",
    # It holds what the functions it calls make.
    "up_made <- function(res, f, shared) print(pce_object(res, f, shared))",
    # A generic of the package calls its methods.
    "up_generic <- function(x) UseMethod(\"up_generic\")"
  ))
  add("pce.R", "up_generic.korvane_pce <- function(x) x")
  out <- check(root)
  expect_identical(attr(out, "status"), 1L)
  found <- grep("^R/", out, value = TRUE)
  expect_match(found, paste0(
    "^R/sums[.]R:[0-9]+: up_call[(][)] calls pce_fit[(][)] of R/pce[.]R|",
    "^R/sums[.]R:[0-9]+: up_value[(][)] calls sobol_indices[(][)] of ",
    "R/sobol[.]R|",
    "^R/pce-object[.]R:[0-9]+: up_(print|made)[(][)] calls print[(][)], ",
    "which dispatches to print[.]korvane_pce[(][)] of R/pce-methods[.]R|",
    "^R/pce-object[.]R:[0-9]+: generic up_generic[(][)] dispatches to ",
    "up_generic[.]korvane_pce[(][)] of R/pce[.]R"
  ))
  expect_length(found, 5)
  expect_true(any(grepl("5 call(s) to a file above the caller", out,
                        fixed = TRUE)))
})
