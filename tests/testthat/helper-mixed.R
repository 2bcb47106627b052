# A 12-input job of mixed laws (three each of normal, lognormal, uniform
# and beta inputs) whose Sobol' indices are closed-form: a polynomial of
# degree 2 in the standardised inputs u_j (mean 0, variance 1,
# independent), f = sum_j a_j u_j + c (u_1^2 - 1) + b_14 u_1 u_4 +
# b_27 u_2 u_7 + b_5,10 u_5 u_10. With u_1 normal, Var(u_1^2) = 2; the
# terms are then orthogonal, and each index is its terms' squares over
# the variance. The lognormal inputs enter as themselves, not as their
# logs (the natural variables of their maps), so the fit is no exact
# polynomial.
mixed_job <- function() {
  laws <- list(
    x1 = law_normal(1, 0.2), x2 = law_normal(-3, 2), x3 = law_normal(10, 1),
    x4 = law_lognormal(0.5, 0.3), x5 = law_lognormal(2, 0.5),
    x6 = law_lognormal(-1, 0.2),
    x7 = law_uniform(0, 4), x8 = law_uniform(-1, 1), x9 = law_uniform(5, 6),
    x10 = law_beta(2, 5), x11 = law_beta(3, 3, 1, 3),
    x12 = law_beta(0.8, 1.5, -2, 2)
  )
  standardise <- function(x) {
    vapply(seq_along(laws), function(j) {
      law <- laws[[j]]
      p <- law$params
      v <- x[, j]
      switch(law$family,
        normal = (v - p[["mean"]]) / p[["sd"]],
        lognormal = {
          m <- exp(p[["meanlog"]] + p[["sdlog"]]^2 / 2)
          (v - m) / (m * sqrt(expm1(p[["sdlog"]]^2)))
        },
        uniform = (v - (p[["min"]] + p[["max"]]) / 2) /
          ((p[["max"]] - p[["min"]]) / sqrt(12)),
        beta = {
          s <- p[["shape1"]] + p[["shape2"]]
          w <- p[["max"]] - p[["min"]]
          (v - p[["min"]] - w * p[["shape1"]] / s) /
            (w * sqrt(p[["shape1"]] * p[["shape2"]] / (s^2 * (s + 1))))
        }
      )
    }, numeric(nrow(x)))
  }
  a <- c(3, 1.5, 1, 2, 0.8, 0.5, 1.2, 0.3, 0.9, 0.6, 0.2, 0.1)
  c2 <- 0.7
  b <- c(b14 = 1.1, b27 = 0.9, b510 = 0.6)
  f <- function(x) {
    u <- standardise(as.matrix(x))
    drop(u %*% a) + c2 * (u[, 1]^2 - 1) + b[["b14"]] * u[, 1] * u[, 4] +
      b[["b27"]] * u[, 2] * u[, 7] + b[["b510"]] * u[, 5] * u[, 10]
  }
  quad <- c(2 * c2^2, rep(0, 11))
  inter <- numeric(12)
  inter[c(1, 4)] <- inter[c(1, 4)] + b[["b14"]]^2
  inter[c(2, 7)] <- inter[c(2, 7)] + b[["b27"]]^2
  inter[c(5, 10)] <- inter[c(5, 10)] + b[["b510"]]^2
  v <- sum(a^2) + 2 * c2^2 + sum(b^2)
  names(laws) <- paste0("x", 1:12)
  list(laws = laws, f = f,
       first = stats::setNames((a^2 + quad) / v, names(laws)),
       total = stats::setNames((a^2 + quad + inter) / v, names(laws)))
}
