# `run()` (a function of no argument, drawing its own seeds) evaluated
# under the sequential plan and then with two multisession workers, small
# work sent out too; expects the two results identical. With
# `worker_options`, a list of option settings, the workers' run is done
# under each setting in turn, each result expected identical to the first.
expect_same_under_workers <- function(run, worker_options = list(list())) {
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  # Small designs stay in this process whatever the plan: make them go out.
  old_opt <- options(korvane.parallel_min_cells = 0)
  on.exit(options(old_opt), add = TRUE)
  one <- run()
  future::plan(future::multisession, workers = 2)
  for (setting in worker_options) {
    prev <- options(setting)
    two <- run()
    options(prev)
    expect_identical(two, one)
  }
}
