# Degrees above 10 on the Ishigami function: the default pce_fit() (degree
# searched up to 30) beside the same search kept to degrees 1 to 10, at 500
# and 1000 runs. Held-out 1 - Q2 on 30 000 fresh runs, the largest error on
# a first-order or total index against ishigami_indices(), the wall time of
# the fit with its indices, the degree and terms kept: medians over `reps`
# training samples. Then the floors: what NIPALS with in-place deflation
# reaches on designs whose response lies in their span, and the accuracy of
# the laws' change of basis (the factor of their orthonormal polynomials)
# up to degree 30. Run:
#   Rscript bench/high-degree.R [reps, default 3]
library(korvane)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                   value = TRUE)[1])
source(file.path(dirname(script), "common.R"))
args <- as.numeric(commandArgs(trailingOnly = TRUE))
reps <- if (length(args) >= 1) args[1] else 3
k <- asNamespace("korvane")

# The given reference (sparse LARS, corrected leave-one-out, one thread):
# held-out 1 - Q2 at its best degree and its time for one fit there.
lars <- data.frame(n = c(500, 1000), lars_err = c(1.4e-14, 9.9e-18),
                   lars_time = c(6.7, 55) / 3)
goal_err <- c(1e-13, 1e-15)
goal_idx <- 1e-7

set.seed(30000)
x_test <- matrix(runif(3 * 3e4, -pi, pi), ncol = 3)
y_test <- ishigami(x_test)
ref <- ishigami_indices()
one <- function(n, seed, degree) {
  set.seed(seed)
  x <- matrix(runif(3 * n, -pi, pi), ncol = 3)
  y <- ishigami(x)
  t <- system.time({
    fit <- pce_fit(x, y, degree = degree, lower = -pi, upper = pi,
                   quiet = TRUE)
    si <- sobol_indices(fit)
  })[[3]]
  c(err = held_out_error(predict(fit, x_test), y_test),
    idx = index_error(si, ref), time = t, degree = fit$degree,
    terms = nrow(fit$terms))
}
rows <- list()
for (i in seq_len(nrow(lars))) {
  n <- lars$n[i]
  for (what in c("default", "degrees 1-10")) {
    degree <- if (what == "default") NULL else 1:10
    res <- vapply(seq_len(reps), function(r) one(n, 100 * n + r, degree),
                  numeric(5))
    med <- apply(res, 1L, stats::median)
    rows[[length(rows) + 1L]] <- data.frame(
      n = n, search = what, err = med[["err"]], idx_err = med[["idx"]],
      time = med[["time"]], degrees = paste(res["degree", ], collapse = ","),
      terms = paste(res["terms", ], collapse = ","),
      lars_err = lars$lars_err[i], lars_time = lars$lars_time[i],
      goals = if (what == "default") {
        paste(
          c("err", "idx", "time")[!c(med[["err"]] <= goal_err[i],
                                     med[["idx"]] <= goal_idx,
                                     med[["time"]] < lars$lars_time[i])],
          collapse = ","
        )
      } else NA
    )
    print(rows[[length(rows)]], digits = 3, row.names = FALSE)
  }
}
out <- do.call(rbind, rows)
out$goals[!is.na(out$goals) & out$goals == ""] <- "all met"
cat(sprintf("\nMedians over %d training samples (err: held-out 1 - Q2 on ",
            reps), "30 000 runs; idx_err: largest first-order or total ",
    "index error; time: fit + indices, s, beside LARS's time for one fit;\n",
    "goals: those missed by the default fit, of err <= 1e-13 (500 runs) ",
    "or 1e-15 (1000 runs), idx_err <= 1e-7, time below LARS's)\n", sep = "")
print(out, digits = 3, row.names = FALSE)
for (n in lars$n) {
  d <- out[out$n == n, ]
  cat(sprintf("%d runs: held-out error %.2g times smaller than degrees 1-10\n",
              n, d$err[2] / d$err[1]))
}

# The floor of NIPALS with in-place deflation: every component of the
# centred design of the whole basis of a degree in 3 inputs on 1000 runs,
# with no stop rule, for a response in the span of its columns; the
# smallest residual sum of squares over the total. The fit's own PLS stops
# at .rss_negligible of the total, as explained to rounding level.
cat("\nNIPALS with in-place deflation, y in the span of the design:\n")
set.seed(7)
z <- matrix(runif(3000, -1, 1), ncol = 3)
for (g in c(6, 12)) {
  tm <- chaos_terms(3, g)[-1, ]
  x <- legendre_design(z, tm)
  b <- rnorm(ncol(x)) / (1 + rowSums(tm))^2
  y <- as.vector(k$tmat_vec(t(x), b))
  xc <- sweep(x, 2, colMeans(x))
  yc <- y - mean(y)
  tss <- sum(yc^2)
  prev <- tss
  rss <- numeric()
  for (a in seq_len(ncol(x))) {
    comp <- k$native_component(xc, yc, yc, numeric(ncol(x)), prev)
    xc <- comp$x
    yc <- comp$y
    prev <- comp$rss
    rss[a] <- prev
    if (!(prev > 0)) break
  }
  cat(sprintf("  degree %2d, %4d columns: smallest rss / tss %.2g after %d",
              g, ncol(x), min(rss) / tss, which.min(rss)),
      sprintf("components; the fit's PLS stops at %.0e\n",
              k$.rss_negligible))
}

# The change of basis of the natural maps: the variance of a Legendre
# expansion with standard normal coefficients read through the factor of
# the law (sum of the squared new coefficients) against a Gauss rule of 121
# nodes on its values; the largest relative error over 5 expansions.
cat("\nChange of basis, relative error of the variance through the factor:\n")
set.seed(8)
factor_error <- function(law, a, b, g) {
  l <- k$law_factor(law, a, b, g)
  rule <- k$natural_rule(law, 120L)
  p <- k$legendre_values(k$affine_to_unit(rule$t, a, b), g)
  max(replicate(5, {
    cf <- rnorm(g + 1)
    v1 <- sum(as.vector(crossprod(l, cf))[-1]^2)
    f <- as.vector(p %*% cf)
    v2 <- sum(rule$w * (f - sum(rule$w * f))^2)
    abs(v1 - v2) / v2
  }))
}
degrees <- c(10, 15, 20, 25, 30)
cases <- list(
  "normal, range +-4 sd" = list(law_normal(0, 1), -4, 4),
  "lognormal, range +-4 sd" = list(law_lognormal(0, 1), -4, 4),
  "beta(2, 5)" = list(law_beta(2, 5), 0, 1),
  "triangular" = list(law_triangular(0, 0.3, 1), 0, 1)
)
tab <- t(vapply(cases, function(cs) {
  vapply(degrees, function(g) factor_error(cs[[1]], cs[[2]], cs[[3]], g),
         numeric(1))
}, numeric(length(degrees))))
colnames(tab) <- paste("degree", degrees)
print(signif(tab, 2))
