# The map of an unbounded law's natural variable: from the sample's range
# (as it was) or over the law's quantiles to a tail probability, widened to
# the sample (as it is). On the borehole function with its classical laws
# (rw normal, r lognormal), the rows and seeds of bench/accuracy.R's
# "borehole_laws": held-out 1 - Q2 on 10 000 random runs, the largest
# error on a first-order or total index (against pick-freeze on 1e6 base
# runs) and how many test runs predict() calls extrapolated, medians over
# `reps` training samples. The map of the sample's range is the quantile
# map at tail probability 1/2 (the median, moved out to the sample). Run:
#   Rscript bench/unbounded-maps.R [reps, default 3]
library(korvane)
args <- as.numeric(commandArgs(trailingOnly = TRUE))
reps <- if (length(args) >= 1) args[1] else 3
tails <- c(sample = 0.5, q2 = 1e-2, q3 = 1e-3, q4 = 1e-4)

bh <- borehole_bounds()
laws <- Map(law_uniform, bh$lower, bh$upper)
names(laws) <- bh$input
laws$rw <- law_normal(0.10, 0.0161812)
laws$r <- law_lognormal(7.71, 1.0056)
draw <- function(n) as.matrix(design_runs(n, laws, method = "random"))

# Pick-freeze references: Saltelli's first-order, Jansen's total.
set.seed(20240601)
n_ref <- 1e6
ref_a <- draw(n_ref)
ref_b <- draw(n_ref)
ya <- borehole(ref_a)
yb <- borehole(ref_b)
v <- var(c(ya, yb))
ref <- vapply(seq_len(8), function(i) {
  abi <- ref_a
  abi[, i] <- ref_b[, i]
  yabi <- borehole(abi)
  c(mean(yb * (yabi - ya)) / v, mean((ya - yabi)^2) / 2 / v)
}, numeric(2))

with_tail <- function(p, expr) {
  old <- korvane:::.map_tail
  utils::assignInNamespace(".map_tail", p, "korvane")
  on.exit(utils::assignInNamespace(".map_tail", old, "korvane"))
  expr
}

rows <- list()
for (r in 8:9) {
  n <- c(200, 500)[r - 7]
  set.seed(1000 + r)
  x_test <- draw(1e4)
  y_test <- borehole(x_test)
  for (map in names(tails)) {
    res <- vapply(seq_len(reps), function(k) {
      set.seed(100 * r + k)
      x <- draw(n)
      y <- borehole(x)
      with_tail(tails[[map]], {
        fit <- pce_fit(x, y, laws = laws, quiet = TRUE)
        si <- sobol_indices(fit)
      })
      warned <- 0
      pred <- withCallingHandlers(predict(fit, x_test), warning = function(w) {
        warned <<- as.numeric(sub(" of .*", "", conditionMessage(w)))
        invokeRestart("muffleWarning")
      })
      c(err = mean((y_test - pred)^2) / mean((y_test - mean(y_test))^2),
        idx = max(abs(c(si$first - ref[1, ], si$total - ref[2, ]))),
        worst = max(abs(y_test - pred)), warned = warned)
    }, numeric(4))
    med <- apply(res, 1L, stats::median)
    rows[[length(rows) + 1L]] <- data.frame(
      n = n, map = map, err = med[["err"]], idx_err = med[["idx"]],
      worst = med[["worst"]], warned = med[["warned"]],
      errs = paste(format(res["err", ], digits = 3), collapse = " ")
    )
  }
}
out <- do.call(rbind, rows)
cat(sprintf(paste0("Medians over %d training samples (err: held-out 1 - Q2;",
                   " idx_err: largest index error; worst: largest\n",
                   "absolute test error; warned: test runs of 10 000 ",
                   "extrapolated; errs: each sample's 1 - Q2)\n"), reps))
print(out, digits = 3, row.names = FALSE)
both <- split(out$err, out$n)
cat(sprintf("Rows where the quantile map's error is above the sample's: %d of %d\n",
            sum(vapply(both, function(e) e[2] > e[1], logical(1))),
            length(both)))
