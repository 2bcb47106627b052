# Which design of runs serves a metamodel best: the held-out error 1 - Q2
# of pce_fit(x, y, laws = laws), every choice left to its cross-validation,
# on the borehole function with the uniform laws of borehole_bounds(), for
# each method of design_runs(), over independent seeds. The test sample is
# 10,000 random runs, the same for every fit. The figures of the section
# "Which design" of ?design_runs come from this script.
# Run:
#   Rscript bench/designs.R [seeds, default 11] [workers, default 2]
# Each fit runs in its own worker; the figures do not depend on how many.
library(korvane)
args <- as.numeric(commandArgs(trailingOnly = TRUE))
seeds <- seq_len(if (length(args) >= 1) args[1] else 11)
workers <- if (length(args) >= 2) args[2] else 2
sizes <- c(200, 256)
methods <- c("lhs", "sobol", "halton", "random")

b <- borehole_bounds()
laws <- Map(law_uniform, b$lower, b$upper)
names(laws) <- b$input
set.seed(999)
x_test <- design_runs(10000, laws, method = "random")
y_test <- borehole(x_test)

runs <- expand.grid(seed = seeds, method = methods, n = sizes,
                    stringsAsFactors = FALSE)
held_out_error <- function(i) {
  run <- runs[i, ]
  set.seed(run$seed)
  x <- design_runs(run$n, laws, method = run$method)
  fit <- suppressWarnings(pce_fit(x, borehole(x), laws = laws,
                                  quiet = TRUE))
  mean((y_test - predict(fit, x_test))^2) /
    mean((y_test - mean(y_test))^2)
}
errors <- if (workers > 1) {
  unlist(parallel::mclapply(seq_len(nrow(runs)), held_out_error,
                            mc.cores = workers))
} else {
  vapply(seq_len(nrow(runs)), held_out_error, numeric(1))
}
runs$error <- errors

cat("Borehole, uniform inputs; held-out 1 - Q2 over", length(seeds),
    "seeds\n")
cat(sprintf("%6s %-7s %10s %10s %10s\n", "runs", "design", "median",
            "min", "max"))
for (n in sizes) {
  for (m in methods) {
    e <- runs$error[runs$n == n & runs$method == m]
    cat(sprintf("%6d %-7s %10.2e %10.2e %10.2e\n", n, m, median(e),
                min(e), max(e)))
  }
}
