# Accuracy of the default pce_fit() (degree and basis chosen by validation)
# on the usual test problems, beside reference values measured elsewhere
# with a sparse least-angle-regression chaos (corrected leave-one-out, best
# total degree up to 10). Every argument at its default but the bounds;
# held-out 1 - Q2 on 10 000 test runs, the largest error on a first-order
# or total index, and the wall time of the fit with its indices, each the
# median over `reps` training samples. Run:
#   Rscript bench/accuracy.R [reps, default 3]
library(korvane)
args <- as.numeric(commandArgs(trailingOnly = TRUE))
reps <- if (length(args) >= 1) args[1] else 3

# The given reference values (sparse LARS): held-out 1 - Q2 at its best
# degree, and its fit time at that degree.
lars <- data.frame(
  problem = c("ishigami", "ishigami", "ishigami", "sobol_g", "sobol_g",
              "borehole", "borehole"),
  n = c(200, 500, 1000, 500, 1000, 100, 200),
  lars_err = c(2.8e-6, 2.5e-6, 2.2e-6, 0.017, 0.012, 2.0e-4, 3.2e-5),
  lars_time = c(0.37, 2.0, 9.1, 12, 120, 0.14, 1.8)
)

bh <- borehole_bounds()
problems <- list(
  ishigami = list(
    d = 3, lower = rep(-pi, 3), upper = rep(pi, 3), f = ishigami,
    names = NULL
  ),
  sobol_g = list(
    d = 8, lower = rep(0, 8), upper = rep(1, 8), f = sobol_g, names = NULL
  ),
  borehole = list(
    d = 8, lower = bh$lower, upper = bh$upper, f = borehole,
    names = bh$input
  )
)

draw <- function(p, n) {
  u <- matrix(runif(n * p$d), n, p$d)
  x <- u * rep(p$upper - p$lower, each = n) + rep(p$lower, each = n)
  colnames(x) <- p$names
  x
}

# Pick-freeze estimates on `n_base` base runs: Saltelli's first-order and
# Jansen's total estimators.
pick_freeze <- function(p, n_base) {
  a <- draw(p, n_base)
  b <- draw(p, n_base)
  ya <- p$f(a)
  yb <- p$f(b)
  v <- var(c(ya, yb))
  idx <- vapply(seq_len(p$d), function(i) {
    abi <- a
    abi[, i] <- b[, i]
    yabi <- p$f(abi)
    c(mean(yb * (yabi - ya)) / v, mean((ya - yabi)^2) / 2 / v)
  }, numeric(2))
  list(first = idx[1, ], total = idx[2, ])
}

set.seed(20240601)
n_ref <- 1e6
t_ref <- system.time(bh_ref <- pick_freeze(problems$borehole, n_ref))[[3]]
reference <- list(
  ishigami = ishigami_indices(),
  sobol_g = sobol_g_indices(),
  borehole = bh_ref
)
cat(sprintf("Borehole reference: pick-freeze, %g base runs (%.1f s)\n",
            n_ref, t_ref))
cat(sprintf("  totals: %s\n", paste(sprintf("%.4f", bh_ref$total),
                                    collapse = " ")))

rows <- list()
for (r in seq_len(nrow(lars))) {
  p <- problems[[lars$problem[r]]]
  n <- lars$n[r]
  set.seed(1000 + r)
  x_test <- draw(p, 1e4)
  y_test <- p$f(x_test)
  ref <- reference[[lars$problem[r]]]
  res <- vapply(seq_len(reps), function(k) {
    set.seed(100 * r + k)
    x <- draw(p, n)
    y <- p$f(x)
    t <- system.time({
      fit <- pce_fit(x, y, lower = p$lower, upper = p$upper)
      si <- sobol_indices(fit)
    })[[3]]
    err <- mean((y_test - predict(fit, x_test))^2) /
      mean((y_test - mean(y_test))^2)
    idx_err <- max(abs(c(si$first - ref$first, si$total - ref$total)))
    c(err = err, idx = idx_err, time = t, degree = fit$degree,
      sparse = fit$basis == "sparse", terms = nrow(fit$terms))
  }, numeric(6))
  med <- apply(res, 1L, stats::median)
  rows[[r]] <- data.frame(
    problem = lars$problem[r], n = n,
    err = med[["err"]], lars_err = lars$lars_err[r],
    idx_err = med[["idx"]], time = med[["time"]],
    lars_time = lars$lars_time[r],
    degrees = paste(res["degree", ], collapse = ","),
    sparse = sum(res["sparse", ]), terms = paste(res["terms", ],
                                                 collapse = ",")
  )
  print(rows[[r]], digits = 3, row.names = FALSE)
}
out <- do.call(rbind, rows)
cat(sprintf("\nMedians over %d training samples (err: held-out 1 - Q2; ",
            reps), "idx_err: largest first-order or total index error;\n",
    "time: fit + indices, s; degrees, sparse (how many fits kept the ",
    "sparse basis) and terms per sample)\n", sep = "")
print(out, digits = 3, row.names = FALSE)
cat(sprintf("\nRows at or below the reference error: %d of %d\n",
            sum(out$err <= out$lars_err), nrow(out)))
