# One task timed under two versions of korvane: this working copy and a
# git revision (default HEAD), each installed into a private library and
# run in its own R processes, alternately, `reps` times.
#
#   Rscript bench/side-by-side.R [--rev REV] [--reps N] TASK
#
# TASK names a block below. Prints the median wall time of each version,
# their ratio, and whether the results are identical.

args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  i <- match(name, args)
  if (is.na(i)) default else args[i + 1L]
}
rev <- opt("--rev", "HEAD")
reps <- as.integer(opt("--reps", "5"))
task <- args[length(args)]
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                   value = TRUE)[1])
bench_dir <- normalizePath(dirname(script))
root <- dirname(bench_dir)
source(file.path(bench_dir, "common.R"))

tasks <- list(
  # sobol_indices(fit, conf = 0.95) on the README's 1000-run Ishigami fit.
  bootstrap = quote({
    set.seed(1)
    x <- matrix(runif(3000, -pi, pi), ncol = 3)
    colnames(x) <- c("x1", "x2", "x3")
    fit <- pce_fit(x, ishigami(x), lower = -pi, upper = pi)
    set.seed(2)
    t0 <- proc.time()[["elapsed"]]
    s <- sobol_indices(fit, conf = 0.95)
    list(time = proc.time()[["elapsed"]] - t0, result = unclass(s))
  }),
  # The default borehole fits of bench/accuracy.R at 100 runs, its three
  # training samples, with their indices.
  borehole100 = quote({
    bh <- borehole_bounds()
    t0 <- proc.time()[["elapsed"]]
    fits <- lapply(601:603, function(seed) {
      set.seed(seed)
      u <- matrix(runif(800), 100, 8)
      x <- u * rep(bh$upper - bh$lower, each = 100) +
        rep(bh$lower, each = 100)
      colnames(x) <- bh$input
      fit <- pce_fit(x, borehole(x), lower = bh$lower, upper = bh$upper)
      sobol_indices(fit)
      fit$coefficients
    })
    list(time = proc.time()[["elapsed"]] - t0, result = fits)
  }),
  # The README's default 1000-run Ishigami fit.
  fit = quote({
    set.seed(1)
    x <- matrix(runif(3000, -pi, pi), ncol = 3)
    colnames(x) <- c("x1", "x2", "x3")
    set.seed(2)
    t0 <- proc.time()[["elapsed"]]
    fit <- pce_fit(x, ishigami(x), lower = -pi, upper = pi)
    list(time = proc.time()[["elapsed"]] - t0, result = fit$coefficients)
  })
)
if (!task %in% names(tasks)) {
  stop("TASK must be one of ", paste(names(tasks), collapse = ", "),
       call. = FALSE)
}

work <- tempfile("korvane-side-")
dir.create(work)
on.exit(unlink(work, recursive = TRUE), add = TRUE)
old_src <- file.path(work, "old")
dir.create(old_src)
invisible(run("git", c("-C", shQuote(root), "archive", "--format=tar",
             "-o", shQuote(file.path(work, "old.tar")), rev)))
utils::untar(file.path(work, "old.tar"), exdir = old_src)
libs <- c(old = file.path(work, "lib-old"), new = file.path(work, "lib-new"))
install_korvane(old_src, libs[["old"]], "--no-multiarch")
install_korvane(root, libs[["new"]], "--no-multiarch")

one <- function(lib) {
  out <- file.path(work, "out.rds")
  code <- c(sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
            "suppressPackageStartupMessages(library(korvane))",
            sprintf("res <- suppressMessages(suppressWarnings(%s))",
                    paste(deparse(tasks[[task]]), collapse = "\n")),
            sprintf("saveRDS(res, %s)", deparse(out)))
  file <- file.path(work, "task.R")
  writeLines(code, file)
  run(file.path(R.home("bin"), "Rscript"), shQuote(file))
  readRDS(out)
}
times <- matrix(NA_real_, reps, 2, dimnames = list(NULL, names(libs)))
results <- list()
for (r in seq_len(reps)) {
  for (v in names(libs)) {
    res <- one(libs[[v]])
    times[r, v] <- res$time
    results[[v]] <- res$result
  }
}
med <- apply(times, 2, stats::median)
cat(sprintf("task %s, %d runs each, alternating; %s against %s\n", task,
            reps, "this working copy", rev))
cat(sprintf("median s: %s %.3f, working copy %.3f; speed-up %.2fx\n", rev,
            med[["old"]], med[["new"]], med[["old"]] / med[["new"]]))
cat("identical results:", identical(results$old, results$new), "\n")
