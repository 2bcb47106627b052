# Runs tests/testthat against the installed korvane and writes
# "passed failed skipped" to the file named by the first argument.
Sys.setenv(NOT_CRAN = "true")  # run snapshot and skip_on_cran tests too
out <- commandArgs(trailingOnly = TRUE)[1]
res <- as.data.frame(testthat::test_dir(
  "tests/testthat",
  package = "korvane", load_package = "installed",
  reporter = testthat::ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE
))
n_fail <- sum(res$failed) + sum(res$error)
cat(sum(res$passed), n_fail, sum(res$skipped), "\n", file = out)
