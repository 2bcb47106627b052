# Runs the testthat tests against the installed korvane and writes
# "passed failed skipped" to the file named by the first argument; the
# second, if given, is the test directory (default tests/testthat).
# On a terminal the progress reporter redraws its line; redirected to a
# file, as in CI, it would leave one line per redraw, so a reporter that
# writes plain lines (one per test file, then the problems) is used.
Sys.setenv(NOT_CRAN = "true")  # run snapshot and skip_on_cran tests too
# The files run in parallel processes (DESCRIPTION's Config/testthat), as
# many as there are cores, at most 8, unless TESTTHAT_CPUS says otherwise.
if (!nzchar(Sys.getenv("TESTTHAT_CPUS"))) {
  cores <- parallel::detectCores()
  Sys.setenv(TESTTHAT_CPUS = max(1L, min(8L, if (is.na(cores)) 1L else cores)))
}
# Every failure is listed, not only the first ten.
options(testthat.progress.max_fails = Inf,
        testthat.summary.max_reports = Inf)
args <- commandArgs(trailingOnly = TRUE)
out <- args[1]
dir <- if (length(args) > 1L) args[2] else "tests/testthat"
reporter <- if (isatty(stdout())) {
  testthat::ProgressReporter$new(show_praise = FALSE)
} else {
  testthat::SummaryReporter$new(show_praise = FALSE)
}
res <- as.data.frame(testthat::test_dir(
  dir,
  package = "korvane", load_package = "installed",
  reporter = reporter,
  stop_on_failure = FALSE
))
n_fail <- sum(res$failed) + sum(res$error)
cat(sum(res$passed), n_fail, sum(res$skipped), "\n", file = out)
