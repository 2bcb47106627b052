# pce_fit() of a field output: the Ishigami function with a = 7 s at 50
# values of s in [0, 1], on 500 runs. Fits the 50 outputs with one worker
# (the sequential plan) and with 4 multisession workers, side by side in
# this one process, checks that the two sets are identical, and compares
# the ways of sending the outputs to the workers (chunks of consecutive
# outputs of about korvane.chunk_seconds of work each, from one output a
# future to one chunk a worker). Then the accuracy of the indices
# against their closed forms, for each output and aggregated.
#
#   Rscript bench/multi-output.R           5 pairs of timings, 3 of each way
#   Rscript bench/multi-output.R --quick   1 of each
#
# Builds korvane from the working copy into a private library; every
# figure is computed here. The machine may be shared: one worker and four
# are timed alternately, and the speed-up is the median of the pairs'.

args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
reps <- if (quick) 1L else 3L
pairs <- if (quick) 1L else 5L
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                   value = TRUE)[1])
bench_dir <- normalizePath(dirname(script))
root <- dirname(bench_dir)
source(file.path(bench_dir, "common.R"))

work <- tempfile("korvane-multi-")
dir.create(work)
on.exit(unlink(work, recursive = TRUE), add = TRUE)
attach_korvane(root, work)

elapsed <- function(f) {
  invisible(gc(verbose = FALSE))
  t0 <- Sys.time()
  value <- f()
  list(time = as.numeric(Sys.time() - t0, units = "secs"), value = value)
}
median_time <- function(f) {
  runs <- lapply(seq_len(reps), function(i) elapsed(f))
  list(time = stats::median(vapply(runs, `[[`, 0, "time")),
       value = runs[[1L]]$value)
}

n <- 500
s <- seq(0, 1, length.out = 50)
set.seed(2025)
x <- matrix(stats::runif(3 * n, -pi, pi), n, 3,
            dimnames = list(NULL, c("x1", "x2", "x3")))
y <- vapply(s, function(v) ishigami(x, a = 7 * v), numeric(n))
colnames(y) <- sprintf("s%02d", seq_along(s))
fit_all <- function() {
  set.seed(1)
  pce_fit(x, y, lower = -pi, upper = pi)
}
# The laws hold their distribution functions, closures made at fit time:
# compared by what they describe.
comparable <- function(set) {
  lapply(unclass(set), function(f) {
    f$laws <- lapply(f$laws, function(l) l[c("family", "params", "support")])
    f
  })
}

cores <- parallel::detectCores()
cat(sprintf(paste0("# Several outputs: fitting a field\n\nR %s.%s on %s, ",
                   "%d cores; one process.\n\n"),
            R.version$major, R.version$minor, R.version$platform, cores))
cat("The Ishigami function with a = 7 s, s at", length(s), "points of",
    "[0, 1]:", ncol(y), "outputs of", n, "runs, every choice by",
    "cross-validation (degree searched from 1 to 10, sparse basis).\n\n")

start_workers <- function() {
  future::plan(future::multisession, workers = 4)
  # The workers start, and load korvane, before the clock does.
  invisible(future.apply::future_lapply(1:8, function(i) {
    requireNamespace("korvane", quietly = TRUE)
  }))
}
start_workers()
one_t <- four_t <- numeric(pairs)
for (i in seq_len(pairs)) {
  say("pair %d: one worker", i)
  future::plan(future::sequential)
  one <- elapsed(fit_all)
  one_t[i] <- one$time
  say("pair %d: four workers", i)
  start_workers()
  four <- elapsed(fit_all)
  four_t[i] <- four$time
}
same <- identical(comparable(one$value), comparable(four$value))
speedup <- stats::median(one_t / four_t)
goal <- 3
timing <- data.frame(
  plan = c("sequential (one worker)", "multisession, 4 workers"),
  seconds = c(paste(fmt(one_t), collapse = ", "),
              paste(fmt(four_t), collapse = ", ")),
  median = fmt(c(stats::median(one_t), stats::median(four_t))),
  identical = c("", if (same) "yes" else "**no**")
)
cat(sprintf("%d pair%s of runs, one worker then four, in turn:\n\n",
            pairs, if (pairs > 1L) "s" else ""))
cat(md_table(timing), sep = "\n")
cat(sprintf(paste0("Speed-up of each pair: %s. Goal: 4 workers at least ",
                   "%g times faster than one: median %s (%s).\n\n"),
            paste(fmt(one_t / four_t), collapse = ", "), goal, fmt(speedup),
            verdict(speedup >= goal && same)))

# The ways of sending the outputs out, on the same prepared inputs:
# chunks of consecutive outputs of about `seconds` of work each.
say("chunks of the outputs")
cat(sprintf(paste0("The ways of sending the outputs to the 4 workers ",
                   "(median of %d; speed-up over the median of one ",
                   "worker):\n\n"), reps))
set.seed(1)
z <- rescale_unit(x, -pi, pi)
plan_cv <- korvane:::fold_plan(korvane:::draw_splits(10, n, "cv"), "cv")
cols <- lapply(seq_len(ncol(y)), function(j) y[, j])
names(cols) <- colnames(y)
settings <- korvane:::fit_settings(1:10, 1, 3, "sparse", plan = plan_cv,
                                   inputs = colnames(z))
cells <- n * korvane:::largest_basis(n, settings)
ways <- list("one output a future" = 0, "chunks of 0.25 s" = 0.25,
             "chunks of 1 s" = 1, "chunks of 2 s" = 2,
             "one chunk a worker" = Inf)
chosen <- korvane:::chunk_seconds()
way_times <- vapply(ways, function(seconds) {
  old <- options(korvane.chunk_seconds = seconds)
  on.exit(options(old))
  median_time(function() {
    korvane:::fit_output_columns(cols, z, settings, cells = cells)
  })$time
}, numeric(1))
cat(md_table(data.frame(
  futures = names(ways),
  seconds = fmt(way_times),
  speedup = fmt(stats::median(one_t) / way_times),
  used = ifelse(unlist(ways) == chosen, "<- pce_fit()", "")
)), sep = "\n")
cat("\n")
future::plan(future::sequential)

# Accuracy against the closed forms.
say("indices")
ind <- sobol_indices(one$value)
exact <- lapply(s, function(v) ishigami_indices(a = 7 * v))
first_exact <- t(vapply(exact, `[[`, numeric(3), "first"))
total_exact <- t(vapply(exact, `[[`, numeric(3), "total"))
v_exact <- vapply(exact, attr, 0, "variance")
agg_first <- colSums(first_exact * v_exact) / sum(v_exact)
agg_total <- colSums(total_exact * v_exact) / sum(v_exact)
err_out <- max(abs(ind$first - first_exact), abs(ind$total - total_exact))
err_agg <- max(abs(ind$aggregated$first - agg_first),
               abs(ind$aggregated$total - agg_total))
q2 <- vapply(unclass(one$value), `[[`, 0, "q2")
cat(md_table(data.frame(
  what = c("largest error of an output's index (first or total)",
           "largest error of an aggregated index",
           "lowest validated Q2 of an output"),
  value = c(format(err_out, digits = 2), format(err_agg, digits = 2),
            format(min(q2), digits = 7)),
  goal = c("0.005", "0.005", ""),
  verdict = c(verdict(err_out <= 0.005), verdict(err_agg <= 0.005), "")
)), sep = "\n")
cat(md_table(data.frame(
  input = ind$aggregated$input,
  first = fmt(ind$aggregated$first, 4), first_exact = fmt(agg_first, 4),
  total = fmt(ind$aggregated$total, 4), total_exact = fmt(agg_total, 4)
)), sep = "\n")
