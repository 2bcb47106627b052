# Accuracy of the default pce_fit() (degree and basis chosen by validation)
# on the usual test problems, beside reference values measured elsewhere
# with a sparse least-angle-regression chaos (corrected leave-one-out, best
# total degree up to 10). Every argument at its default but the bounds;
# held-out 1 - Q2 on 10 000 test runs, the largest error on a first-order
# or total index, the fit's own 1 - Q2 and the wall time of the fit with
# its indices, each the median over `reps` training samples. Run:
#   Rscript bench/accuracy.R [reps, default 3]
library(korvane)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                   value = TRUE)[1])
source(file.path(dirname(script), "common.R"))
args <- as.numeric(commandArgs(trailingOnly = TRUE))
reps <- if (length(args) >= 1) args[1] else 3

lars <- accuracy_rows()
problems <- accuracy_problems()

# n independent runs of the problem's inputs.
draw <- function(p, n) as.matrix(draw_runs(p, n))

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
t_ref <- system.time({
  bh_ref <- pick_freeze(problems$borehole, n_ref)
  bh_laws_ref <- pick_freeze(problems$borehole_laws, n_ref)
})[[3]]
reference <- list(
  ishigami = ishigami_indices(),
  sobol_g = sobol_g_indices(),
  borehole = bh_ref,
  borehole_laws = bh_laws_ref
)
cat(sprintf("Borehole references: pick-freeze, %g base runs (%.1f s)\n",
            n_ref, t_ref))
for (nm in c("borehole", "borehole_laws")) {
  cat(sprintf("  %s totals: %s\n", nm,
              paste(sprintf("%.4f", reference[[nm]]$total), collapse = " ")))
}

rows <- list()
for (r in seq_len(nrow(lars))) {
  p <- problems[[lars$problem[r]]]
  n <- lars$n[r]
  set.seed(1000 + r)
  x_test <- draw(p, 1e4)
  y_test <- p$f(x_test)
  ref <- reference[[lars$problem[r]]]
  res <- vapply(seq_len(reps), function(k) {
    made <- accuracy_fit(r, k, lars, problems)
    t <- made$time
    fit <- made$fit
    si <- made$indices
    # Test runs of an unbounded law beyond the training range are covered
    # by the fit: no warning to silence.
    err <- held_out_error(predict(fit, x_test), y_test)
    idx_err <- index_error(si, ref)
    c(err = err, idx = idx_err, time = t, degree = fit$degree,
      sparse = fit$basis == "sparse", terms = nrow(fit$terms),
      said = if (is.null(fit$cv_error)) 1 - fit$q2 else fit$cv_error)
  }, numeric(7))
  med <- apply(res, 1L, stats::median)
  rows[[r]] <- data.frame(
    problem = lars$problem[r], n = n,
    err = med[["err"]], said = med[["said"]], lars_err = lars$lars_err[r],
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
            reps), "said: the fit's own 1 - Q2; ",
    "idx_err: largest first-order or total index error;\n",
    "time: fit + indices, s; degrees, sparse (how many fits kept the ",
    "sparse basis) and terms per sample)\n", sep = "")
print(out, digits = 3, row.names = FALSE)
cat(sprintf(paste0("\nRows whose own 1 - Q2 is within 3 times the held-out",
                   " error: %d of %d\n"),
            sum(abs(log(out$said / out$err)) < log(3)), nrow(out)))
cat(sprintf("Rows at or below the reference error: %d of %d\n",
            sum(out$err <= out$lars_err), nrow(out)))
timed <- !is.na(out$lars_time)
cat(sprintf("Rows faster than the reference: %d of the %d it times\n",
            sum(out$time[timed] < out$lars_time[timed]), sum(timed)))
