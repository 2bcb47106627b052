# A polynomial of degree 3 in the natural variables of a normal, a
# lognormal, a beta and a uniform input, with its Sobol' indices in closed
# form, and its coefficients in the Legendre basis of any affine maps.
#
# Inputs: x1 ~ N(mu1, s1^2), t1 = x1; x2 lognormal, t2 = log x2 ~
# N(mu2, s2^2); x3 ~ Beta(p, q) on [lo, hi], t3 = x3, with mean m3 and
# variance v3; x4 uniform on [0, 2], t4 = x4.
natural_polynomial <- function() {
  mu1 <- 0.5
  s1 <- 0.8
  mu2 <- 0.3
  s2 <- 0.4
  p <- 2
  q <- 3.5
  lo <- 1
  hi <- 4
  m3 <- lo + (hi - lo) * p / (p + q)
  v3 <- (hi - lo)^2 * p * q / ((p + q)^2 * (p + q + 1))
  laws <- list(law_normal(mu1, s1), law_lognormal(mu2, s2),
               law_beta(p, q, lo, hi), law_uniform(0, 2))
  # f = 1 + a t1 + d t1^3 + b t2^2 + c t1 t3 + e t2 t3 + g t1 t4.
  a <- 2
  d <- 0.3
  b <- -1.5
  c <- 0.7
  e <- 1.2
  g <- -0.9
  monomials <- list(list(1, c(0, 0, 0, 0)), list(a, c(1, 0, 0, 0)),
                    list(d, c(3, 0, 0, 0)), list(b, c(0, 2, 0, 0)),
                    list(c, c(1, 0, 1, 0)), list(e, c(0, 1, 1, 0)),
                    list(g, c(1, 0, 0, 1)))
  # With U_j = t_j - E t_j (U1 ~ N(0, s1^2), U2 ~ N(0, s2^2), E U3 = 0,
  # Var U3 = v3, E t4 = 1, Var U4 = 1/3), t1^3 - E t1^3 = 3 mu1^2 U1 +
  # 3 mu1 (U1^2 - s1^2) + U1^3 and t2^2 - E t2^2 = 2 mu2 U2 + U2^2 - s2^2,
  # so the ANOVA components of f are
  #   f1 = A U1 + B (U1^2 - s1^2) + d U1^3, A = a + c m3 + 3 d mu1^2 + g,
  #        B = 3 d mu1;
  #   f2 = (2 b mu2 + e m3) U2 + b (U2^2 - s2^2);
  #   f3 = (c mu1 + e mu2) U3;   f4 = g mu1 U4;
  #   f13 = c U1 U3;  f23 = e U2 U3;  f14 = g U1 U4;  the others are 0.
  # With E U^4 = 3 s^4 and E U^6 = 15 s^6 for a centred normal, and
  # Cov(U1, U1^3) = 3 s1^4, Var(U^2) = 2 s^4:
  #   D1 = A^2 s1^2 + 2 B^2 s1^4 + 15 d^2 s1^6 + 6 A d s1^4,
  #   D2 = (2 b mu2 + e m3)^2 s2^2 + 2 b^2 s2^4,
  #   D3 = (c mu1 + e mu2)^2 v3,  D4 = g^2 mu1^2 / 3,
  #   D13 = c^2 s1^2 v3,  D23 = e^2 s2^2 v3,  D14 = g^2 s1^2 / 3,
  # and E f = 1 + a mu1 + d (mu1^3 + 3 mu1 s1^2) + b (mu2^2 + s2^2) +
  # c mu1 m3 + e mu2 m3 + g mu1.
  A <- a + c * m3 + 3 * d * mu1^2 + g
  B <- 3 * d * mu1
  D1 <- A^2 * s1^2 + 2 * B^2 * s1^4 + 15 * d^2 * s1^6 + 6 * A * d * s1^4
  D2 <- (2 * b * mu2 + e * m3)^2 * s2^2 + 2 * b^2 * s2^4
  D3 <- (c * mu1 + e * mu2)^2 * v3
  D4 <- g^2 * mu1^2 / 3
  D13 <- c^2 * s1^2 * v3
  D23 <- e^2 * s2^2 * v3
  D14 <- g^2 * s1^2 / 3
  D <- D1 + D2 + D3 + D4 + D13 + D23 + D14
  mean_f <- 1 + a * mu1 + d * (mu1^3 + 3 * mu1 * s1^2) +
    b * (mu2^2 + s2^2) + c * mu1 * m3 + e * mu2 * m3 + g * mu1

  # f in the Legendre basis of z_j = (t_j - a_j) / (b_j - a_j) * 2 - 1:
  # t_j = c_j + h_j z_j, (c + h z)^k by the binomial theorem, and z^0 = P0,
  # z = P1, z^2 = (P0 + 2 P2) / 3, z^3 = (3 P1 + 2 P3) / 5.
  to_legendre <- rbind(c(1, 0, 0, 0), c(0, 1, 0, 0), c(1 / 3, 0, 2 / 3, 0),
                       c(0, 3 / 5, 0, 2 / 5))
  power_legendre <- function(k, end) {
    cj <- (end[1] + end[2]) / 2
    hj <- (end[2] - end[1]) / 2
    out <- numeric(4)
    for (m in 0:k) {
      out <- out + choose(k, m) * cj^(k - m) * hj^m * to_legendre[m + 1, ]
    }
    out
  }
  # The terms and coefficients, in a shuffled order, for the maps from
  # `ends` (one interval of t per input).
  legendre <- function(ends) {
    coef <- array(0, c(4, 4, 4, 4))
    for (mono in monomials) {
      k <- mono[[2]]
      parts <- lapply(1:4, function(j) power_legendre(k[j], ends[[j]]))
      coef <- coef + mono[[1]] * outer(outer(outer(parts[[1]], parts[[2]]),
                                             parts[[3]]), parts[[4]])
    }
    grid <- as.matrix(expand.grid(0:3, 0:3, 0:3, 0:3))
    keep <- coef[grid + 1] != 0
    terms <- grid[keep, ]
    colnames(terms) <- paste0("x", 1:4)
    shuffle <- rev(seq_len(nrow(terms)))
    list(terms = terms[shuffle, ], coefficients = coef[grid + 1][keep][shuffle],
         array = coef)
  }

  f <- function(x) {
    x <- as.matrix(x)
    t <- cbind(x[, 1], log(x[, 2]), x[, 3], x[, 4])
    out <- 0
    for (mono in monomials) {
      k <- mono[[2]]
      out <- out + mono[[1]] * t[, 1]^k[1] * t[, 2]^k[2] * t[, 3]^k[3] *
        t[, 4]^k[4]
    }
    out
  }
  names(laws) <- paste0("x", 1:4)
  list(laws = laws, f = f, D = D, mean = mean_f,
       first = c(D1, D2, D3, D4) / D,
       total = c(D1 + D13 + D14, D2 + D23, D3 + D13 + D23, D4 + D14) / D,
       second = c(0, D13, D14, D23, 0, 0) / D,
       legendre = legendre)
}

# The indices of a fit or an expansion against the closed forms.
expect_natural_indices <- function(s, np, tolerance = 1e-10) {
  expect_equal(attr(s, "variance"), np$D, tolerance = tolerance)
  expect_equal(attr(s, "mean"), np$mean, tolerance = tolerance)
  expect_equal(s$first, np$first, tolerance = tolerance)
  expect_equal(s$total, np$total, tolerance = tolerance)
  second <- attr(s, "second_order")
  expect_identical(paste(second$input1, second$input2),
                   c("x1 x2", "x1 x3", "x1 x4", "x2 x3", "x2 x4", "x3 x4"))
  expect_lt(max(abs(second$second - np$second)), tolerance)
}
