# How often the bootstrap interval of sobol_indices(conf = 0.95) covers the
# analytic Sobol' indices of the Ishigami function, over independent
# samples. Each sample gets its own fit (degree 8, the number of components
# chosen by its own cross-validation); the refits keep that number. Also
# prints the mean estimate and the mean width, so that a low coverage can
# be read as bias (the interval away from the truth) or as narrowness.
# Run:
#   Rscript bench/coverage.R [repetitions, default 30] [refits, default 100]
#     [workers, default 2]
# The figures do not depend on the number of workers.
library(korvane)
args <- as.numeric(commandArgs(trailingOnly = TRUE))
reps <- if (length(args) >= 1) args[1] else 30
refits <- if (length(args) >= 2) args[2] else 100
workers <- if (length(args) >= 3) args[3] else 2
sizes <- c(200, 500)
degree <- 8
conf <- 0.95
kinds <- c("normal", "percentile")

if (workers > 1) {
  future::plan(future::multisession, workers = workers)
} else {
  future::plan(future::sequential)
}

truth <- ishigami_indices()
truth_so <- attr(truth, "second_order")
labels <- c(paste0("first ", truth$input), paste0("total ", truth$input),
            paste0("second ", truth_so$input1, ":", truth_so$input2))
true_v <- c(truth$first, truth$total, truth_so$second)

one_sample <- function(n, seed) {
  set.seed(seed)
  x <- matrix(runif(3 * n, -pi, pi), ncol = 3)
  fit <- pce_fit(x, ishigami(x), degree = degree, lower = -pi, upper = pi,
                 quiet = TRUE)
  # Both kinds of interval from the same refits.
  s0 <- suppressWarnings(sobol_indices(fit, second_order = TRUE))
  boot <- korvane:::bootstrap_indices(fit, refits, TRUE)
  out <- list(q2 = fit$q2, ncomp = fit$ncomp)
  for (kind in kinds) {
    s <- korvane:::add_intervals(s0, boot, conf, kind)
    so <- attr(s, "second_order")
    out[[kind]] <- list(
      est = c(s$first, s$total, so$second),
      lower = c(s$first_lower, s$total_lower, so$second_lower),
      upper = c(s$first_upper, s$total_upper, so$second_upper)
    )
  }
  out
}

cat(sprintf(paste0("Ishigami, degree %d, %d samples per size, %d refits ",
                   "each, %g%% intervals, %d worker(s)\n"),
            degree, reps, refits, 100 * conf, workers))
for (n in sizes) {
  t <- system.time(res <- lapply(seq_len(reps), function(r) {
    one_sample(n, 1000 * n + r)
  }))
  q2 <- vapply(res, `[[`, numeric(1), "q2")
  ncomp <- vapply(res, `[[`, integer(1), "ncomp")
  cat(sprintf(paste0("\n%d runs (%.0f s): Q2 median %.4f [min %.4f], ",
                     "ncomp median %g [%d to %d]\n"),
              n, t[["elapsed"]], stats::median(q2), min(q2),
              stats::median(ncomp), min(ncomp), max(ncomp)))
  for (kind in kinds) {
    part <- lapply(res, `[[`, kind)
    est <- do.call(rbind, lapply(part, `[[`, "est"))
    lower <- do.call(rbind, lapply(part, `[[`, "lower"))
    upper <- do.call(rbind, lapply(part, `[[`, "upper"))
    truth_m <- matrix(true_v, nrow(est), ncol(est), byrow = TRUE)
    covered <- lower <= truth_m & truth_m <= upper
    cat(sprintf("%s intervals\n", kind))
    tab <- data.frame(
      index = labels,
      true = sprintf("%.4f", true_v),
      mean_estimate = sprintf("%.4f", colMeans(est)),
      mean_width = sprintf("%.4f", colMeans(upper - lower)),
      coverage = sprintf("%.2f", colMeans(covered))
    )
    print(tab, row.names = FALSE, right = TRUE)
    cat(sprintf("all indices: coverage %.2f\n", mean(covered)))
  }
}
