# The 12-input job of mixed laws (normal, lognormal, uniform and beta
# inputs; tests/testthat/helper-mixed.R, closed-form indices) at 300 runs:
# design_runs() -> pce_fit(x, y) without `laws =`, the design carrying its
# laws, against the same runs as a plain data frame, whose inputs are
# then taken as uniform on their ranges. The largest error on a
# first-order or total index, and the fit's time, over `seeds` designs.
# Run from the package's root:
#   Rscript bench/mixed-laws.R [seeds, default 5]
library(korvane)
args <- as.numeric(commandArgs(trailingOnly = TRUE))
seeds <- seq_len(if (length(args) >= 1) args[1] else 5)
source("tests/testthat/helper-mixed.R")
job <- mixed_job()

rows <- lapply(seeds, function(seed) {
  set.seed(seed)
  x <- design_runs(300, job$laws)
  y <- job$f(x)
  err <- function(fit) {
    s <- sobol_indices(fit)
    max(abs(c(s$first - job$first, s$total - job$total)))
  }
  set.seed(100 + seed)
  t <- system.time(fit <- pce_fit(x, y, quiet = TRUE))[[3]]
  set.seed(100 + seed)
  plain <- suppressMessages(pce_fit(as.data.frame(unclass(x)), y,
                                    quiet = TRUE))
  data.frame(seed = seed, design = err(fit), plain = err(plain),
             time = t, degree = fit$degree, terms = nrow(fit$terms))
})
out <- do.call(rbind, rows)
cat("Largest index error (design: pce_fit(x, y) on the design; plain: on",
    "the same runs\nwithout their laws); time: the design's fit, s\n")
print(out, digits = 3, row.names = FALSE)
cat(sprintf("Median: design %.2g, plain %.2g; designs within 0.005: %d of %d\n",
            median(out$design), median(out$plain), sum(out$design <= 0.005),
            nrow(out)))
