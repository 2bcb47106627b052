# The default search in 20 inputs: the Sobol' g-function with
# a = (0, 0, 1, 1, 2, 2, 4.5, 4.5, 9, 9, then 99 ten times), inputs uniform
# on [0, 1], at 200 and 1000 runs. For each sample: the degree reached and
# kept, the terms kept, the largest pool, the held-out error 1 - Q2 on
# 10 000 fresh runs, the largest error on an index against the closed
# forms, and the time of the fit. Every figure is computed here.
#
#   Rscript bench/high-dim.R [reps, default 3]
suppressPackageStartupMessages(library(korvane))
args <- as.numeric(commandArgs(trailingOnly = TRUE))
reps <- if (length(args) >= 1) args[1] else 3

a <- c(0, 0, 1, 1, 2, 2, 4.5, 4.5, 9, 9, rep(99, 10))
d <- length(a)
exact <- sobol_g_indices(a)
set.seed(1)
x_test <- matrix(runif(1e4 * d), ncol = d)
y_test <- sobol_g(x_test, a)

rows <- list()
for (n in c(200, 1000)) {
  for (k in seq_len(reps)) {
    set.seed(10 * n + k)
    x <- matrix(runif(n * d), ncol = d)
    y <- sobol_g(x, a)
    t <- system.time(
      fit <- pce_fit(x, y, lower = 0, upper = 1, quiet = TRUE)
    )[[3]]
    err <- mean((y_test - predict(fit, x_test))^2) /
      mean((y_test - mean(y_test))^2)
    s <- suppressWarnings(sobol_indices(fit))
    rows[[length(rows) + 1L]] <- data.frame(
      runs = n, sample = k, degree_reached = max(fit$search$degree),
      degree_kept = fit$degree, terms = nrow(fit$terms),
      largest_pool = max(fit$search$pool),
      held_out_error = signif(err, 3),
      index_error = signif(max(abs(c(s$first - exact$first,
                                     s$total - exact$total))), 3),
      seconds = round(t, 1)
    )
    print(rows[[length(rows)]], row.names = FALSE)
  }
}
out <- do.call(rbind, rows)
cat("\nSobol' g-function in 20 inputs, default pce_fit()\n")
print(out, row.names = FALSE)
