# How much the number of components chosen by cross-validation moves with
# the split of the runs into folds, and whether repeated cross-validation
# (`repeats` splits, their held-out errors summed) steadies it. On one fixed
# sample of each function (uniform inputs), the whole basis is fitted with
# the fold splits drawn from seeds 1..10; for each number of repeats the
# table gives the spread over the seeds of the number of components chosen
# and of the Q2 of the metamodel on fresh runs, and the median time of a
# fit (sequential plan).
# Run:
#   R CMD INSTALL -l /tmp/lib . && R_LIBS=/tmp/lib \
#     Rscript bench/ncomp-stability.R [seeds, default 10] [fresh runs,
#     default 10000]
library(korvane)
args <- as.numeric(commandArgs(trailingOnly = TRUE))
n_seeds <- if (length(args) >= 1) args[1] else 10
n_fresh <- if (length(args) >= 2) args[2] else 10000
repeats <- c(1, 3, 5)
n <- 200
future::plan(future::sequential)

bh <- borehole_bounds()
cases <- list(
  list(name = "Ishigami", degree = 8, lower = rep(-pi, 3),
       upper = rep(pi, 3), f = ishigami),
  list(name = "borehole", degree = 3, lower = bh$lower, upper = bh$upper,
       f = borehole)
)

runs <- function(m, case) {
  d <- length(case$lower)
  u <- matrix(runif(m * d), ncol = d)
  x <- sweep(sweep(u, 2, case$upper - case$lower, "*"), 2, case$lower, "+")
  colnames(x) <- if (case$name == "borehole") bh$input else NULL
  x
}

q2_fresh <- function(fit, x, y) {
  1 - sum((y - predict(fit, x))^2) / sum((y - mean(y))^2)
}

# min, median, max with `digits` decimals, sd with `sd_digits`.
spread <- function(v, digits, sd_digits = digits) {
  f <- function(u, k) formatC(u, format = "f", digits = k)
  c(f(min(v), digits), f(stats::median(v), digits), f(max(v), digits),
    f(stats::sd(v), sd_digits))
}

# Q2 close to 1 is read as its error 1 - Q2, to 3 significant digits.
spread_raw <- function(v) c(min(v), stats::median(v), max(v), stats::sd(v))
err <- function(v) formatC(v, format = "g", digits = 3)

rows <- list()
for (case in cases) {
  set.seed(20240)
  x <- runs(n, case)
  y <- case$f(x)
  x_new <- runs(n_fresh, case)
  y_new <- case$f(x_new)
  for (r in repeats) {
    res <- vapply(seq_len(n_seeds), function(seed) {
      set.seed(seed)
      t <- system.time(fit <- pce_fit(
        x, y, degree = case$degree, lower = case$lower, upper = case$upper,
        basis = "full", repeats = r, quiet = TRUE
      ))[["elapsed"]]
      c(ncomp = fit$ncomp, q2_cv = fit$q2, q2_new = q2_fresh(fit, x_new, y_new),
        time = t)
    }, numeric(4))
    rows[[length(rows) + 1L]] <- c(
      case$name, case$degree, r, spread(res["ncomp", ], 0, 1),
      err(spread_raw(1 - res["q2_new", ])),
      err(stats::median(1 - res["q2_cv", ])),
      formatC(stats::median(res["time", ]), format = "f", digits = 2)
    )
  }
}
tab <- do.call(rbind, rows)
head <- c("function", "degree", "repeats", "ncomp min", "ncomp median",
          "ncomp max", "ncomp sd", "1-Q2 fresh min", "1-Q2 fresh median",
          "1-Q2 fresh max", "1-Q2 fresh sd", "1-Q2 cv median",
          "time (s)")
cat("Fold splits from seeds 1..", n_seeds, ", ", n, " runs, ", n_fresh,
    " fresh runs for Q2 fresh (1-Q2 fresh min is the best fit); ", future::nbrOfWorkers(),
    " worker; time: median elapsed seconds per fit\n\n", sep = "")
cat("|", paste(head, collapse = " | "), "|\n")
cat("|", paste(rep("---", length(head)), collapse = " | "), "|\n")
for (i in seq_len(nrow(tab))) {
  cat("|", paste(tab[i, ], collapse = " | "), "|\n")
}
