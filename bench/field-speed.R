# The cost of a field: the 12-input job of mixed laws
# (tests/testthat/helper-mixed.R) at 300 runs of design_runs(), with K
# outputs that move from the job to a rougher variant of it,
#   y_k = f(x) (1 + s_k) + s_k sin(pi x8) + (1 - s_k) (x9 - 5.5)^2,
# s_k = (k - 1) / (K - 1), fitted by one pce_fit(x, Y): on one core
# (the sequential plan), then on 4 multisession workers, whose fit must be
# identical() to the first. With --no-refits, pce_fit(refits = FALSE) as
# well, on one core. Every figure is computed here.
#
#   Rscript bench/field-speed.R [--outputs=100] [--workers=4] [--no-refits]
suppressPackageStartupMessages(library(korvane))
args <- commandArgs(trailingOnly = TRUE)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                   value = TRUE)[1L])
source(file.path(dirname(script), "common.R"))
flag <- cli_flag
k_out <- as.integer(flag("outputs", "100"))
workers <- as.integer(flag("workers", "4"))
root <- dirname(dirname(normalizePath(script)))
source(file.path(root, "tests", "testthat", "helper-mixed.R"))

job <- mixed_job()
set.seed(1)
x <- design_runs(300, job$laws)
base <- job$f(x)
s <- if (k_out > 1L) (seq_len(k_out) - 1) / (k_out - 1) else 0
y <- vapply(s, function(sk) {
  base * (1 + sk) + sk * sin(pi * x[, 8]) + (1 - sk) * (x[, 9] - 5.5)^2
}, numeric(nrow(x)))
colnames(y) <- sprintf("y%03d", seq_len(k_out))

# Each call draws its folds from the same seed.
timed <- function(...) {
  set.seed(2)
  t <- system.time(fit <- pce_fit(x, y, quiet = TRUE, ...))[[3L]]
  list(time = t, fit = fit)
}
future::plan("sequential")
one <- timed()
rows <- data.frame(call = "default, one core", outputs = k_out,
                   seconds = round(one$time, 1),
                   per_output = round(one$time / k_out, 2))
if ("--no-refits" %in% args) {
  lean <- timed(refits = FALSE)
  rows <- rbind(rows, data.frame(call = "refits = FALSE, one core",
                                 outputs = k_out,
                                 seconds = round(lean$time, 1),
                                 per_output = round(lean$time / k_out, 2)))
}
future::plan("multisession", workers = workers)
many <- timed()
future::plan("sequential")
rows <- rbind(rows, data.frame(call = sprintf("default, %d workers", workers),
                               outputs = k_out,
                               seconds = round(many$time, 1),
                               per_output = round(many$time / k_out, 2)))
print(rows, row.names = FALSE)
cat(sprintf("speed-up of %d workers over one: %.2f\n", workers,
            one$time / many$time))
cat("fits identical across the plans:",
    identical(unclass(one$fit), unclass(many$fit)), "\n")
q <- vapply(unclass(one$fit), function(f) {
  if (is.null(f$cv_error)) 1 - f$q2 else f$cv_error
}, numeric(1))
cat(sprintf("said 1 - Q2 over the outputs: median %.3g, range %.3g to %.3g\n",
            stats::median(q), min(q), max(q)))
