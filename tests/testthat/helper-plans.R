# `run()` (a function of no argument, drawing its own seeds) evaluated
# under the sequential plan and then with two multisession workers, small
# work sent out too; expects the two results identical.
expect_same_under_workers <- function(run) {
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  # Small designs stay in this process whatever the plan: make them go out.
  old_opt <- options(korvane.parallel_min_cells = 0)
  on.exit(options(old_opt), add = TRUE)
  one <- run()
  future::plan(future::multisession, workers = 2)
  two <- run()
  expect_identical(two, one)
}
