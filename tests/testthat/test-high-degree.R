# Degrees past the native routine's: the recurrence's columns, the bases,
# the search going on while it gains, and the laws' factors.

test_that("columns past degree 10 follow the recurrence bit for bit", {
  set.seed(3)
  x <- cbind(runif(40, -1, 1), c(special_values[1:10], runif(30, -1, 1)),
             runif(40, -1, 1))
  terms <- rbind(
    c(11, 0, 0), c(0, 30, 0), c(12, 3, 0), c(2, 0, 17), c(10, 10, 10),
    c(0, 0, 0), c(1, 29, 0), c(0, 0, 20)
  )
  got <- legendre_design(x, terms)
  expect_same_bits(got, ref_design(x, terms))
  # The terms within degree 10 keep the native routine's bits whatever the
  # others.
  low <- apply(terms, 1, max) <= 10
  expect_identical(got[, low], legendre_design(x, terms[low, ]))
  expect_identical(colnames(got)[1:3], c("x1^11", "x2^30", "x1^12*x2^3"))
})

test_that("the recurrence's values are the Legendre polynomials", {
  v <- c(-1, 1, 0, -0.3, 0.71, 0.999)
  g <- 11:30
  d <- unname(legendre_design(cbind(v), matrix(g)))
  expect_identical(d[1, ], (-1)^g)
  expect_identical(d[2, ], rep(1, length(g)))
  # P_g(0) = (-1)^(g/2) choose(g, g/2) / 2^g for even g, 0 for odd.
  p0 <- numeric(length(g))
  even <- g %% 2 == 0
  h <- g[even] / 2
  p0[even] <- (-1)^h * choose(g[even], h) / 2^g[even]
  expect_equal(d[3, ], p0, tolerance = 1e-13)
  # The recurrence from P_0 and P_1, whose error grows with the degree
  # only by rounding: the closed forms that seed the package's cost a
  # little more near the ends of [-1, 1].
  from_start <- function(gg, x) {
    prev <- 1
    cur <- x
    for (k in seq_len(gg - 1L)) {
      nxt <- ((2 * k + 1) * x * cur - k * prev) / (k + 1)
      prev <- cur
      cur <- nxt
    }
    cur
  }
  for (i in 4:6) {
    expect_equal(d[i, ], vapply(g, from_start, numeric(1), x = v[i]),
                 tolerance = 1e-12)
  }
})

test_that("bases and designs take degrees up to 30 and refuse more", {
  expect_identical(nrow(chaos_terms(2, 30)), as.integer(choose(32, 2)))
  # The early cut of q-norm patterns keeps exactly the terms of the filter.
  full <- chaos_terms(4, 14)
  qn <- rowSums(full^0.5)^2
  expect_identical(chaos_terms(4, 14, q = 0.5),
                   full[qn <= 14 * (1 + 1e-10), , drop = FALSE])
  expect_identical(nrow(chaos_terms(3, 21, q = 0.4)),
                   sum(rowSums(chaos_terms(3, 21)^0.4)^2.5 <=
                         21 * (1 + 1e-10)))
  expect_error(chaos_terms(2, 31), "`degree` must be",
               class = "korvane_error_arg")
  expect_error(legendre_design(matrix(0.5, 1, 2), matrix(c(31, 0), 1)),
               "degrees from 0 to 30; term 1 \\(x1\\^31\\)",
               class = "korvane_error_arg")
  expect_error(pce_fit(matrix(runif(20), 10), 1:10, degree = 31),
               "`degree` must be", class = "korvane_error_arg")
})

test_that("the search goes past degree 10 and stops at the fit's floor", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  set.seed(11)
  x <- matrix(runif(150, -1, 1), ncol = 1)
  f <- function(x) exp(x[, 1]) * cos(2 * x[, 1])
  fit <- pce_fit(x, f(x), lower = -1, upper = 1, quiet = TRUE)
  expect_gt(fit$degree, 10L)
  s <- fit$search
  expect_identical(s$stopped,
                   c(rep(NA_character_, nrow(s) - 1L),
                     "error at the floor of the fit"))
  xt <- matrix(seq(-1, 1, length.out = 501), ncol = 1)
  err <- mean((f(xt) - predict(fit, xt))^2) / var(f(xt))
  expect_lt(err, 1e-18)
  # The same fit asked for degrees up to 10 stops there, far less accurate.
  low <- pce_fit(x, f(x), degree = 1:10, lower = -1, upper = 1, quiet = TRUE)
  expect_gt(mean((f(xt) - predict(low, xt))^2) / var(f(xt)), 1e3 * err)
})

test_that("a bounded law's factor goes to the fit's degree", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  laws <- list(a = law_beta(2, 5), b = law_uniform(-1, 1))
  set.seed(5)
  x <- as.matrix(design_runs(300, laws, method = "random"))
  f <- function(x) exp(3 * x[, 1]) + sin(2 * x[, 2])
  fit <- pce_fit(x, f(x), laws = laws, quiet = TRUE)
  expect_gt(fit$degree, 10L)
  expect_gt(nrow(fit$maps$a$factor), 11L)
  # Independent oracle: the variance of exp(3 a) under the beta law by
  # integrate(); sin(2 b) has variance (1 - sin(4) / 4) / 2 under U(-1, 1).
  m1 <- integrate(function(t) exp(3 * t) * dbeta(t, 2, 5), 0, 1,
                  rel.tol = 1e-13)$value
  m2 <- integrate(function(t) exp(6 * t) * dbeta(t, 2, 5), 0, 1,
                  rel.tol = 1e-13)$value
  va <- m2 - m1^2
  vb <- (1 - sin(4) / 4) / 2
  s <- sobol_indices(fit)
  expect_equal(unname(s$first), c(va, vb) / (va + vb), tolerance = 1e-9)
  expect_equal(unname(s$total), c(va, vb) / (va + vb), tolerance = 1e-9)
})

test_that("an unbounded law mapped by its natural variable stays within 10", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  laws <- list(a = law_normal(0, 1), b = law_uniform(0, 1))
  set.seed(2)
  x <- as.matrix(design_runs(120, laws, method = "random"))
  y <- exp(0.5 * x[, 1]) + x[, 2]
  fit <- pce_fit(x, y, laws = laws, quiet = TRUE)
  expect_lte(max(fit$search$degree), 10L)
  expect_error(pce_fit(x, y, laws = laws, degree = 12, quiet = TRUE),
               "must be at most 10 with input 'a'",
               class = "korvane_error_arg")
  # Through the distribution function the terms stay orthogonal.
  expect_no_error(pce_fit(x, y, laws = laws, degree = 12, map = "cdf",
                          quiet = TRUE))
})

test_that("the truncated normal's rule integrates degree-30 Gram matrices", {
  law <- law_truncnorm(0.2, 0.5, -1, 2)
  g <- korvane:::law_gram(law, -1, 2, 30)
  dens <- function(t) {
    dnorm(t, 0.2, 0.5) / (pnorm(2, 0.2, 0.5) - pnorm(-1, 0.2, 0.5))
  }
  p <- function(k, t) {
    legendre_design(cbind((t + 1) / 3 * 2 - 1), matrix(k))[, 1]
  }
  for (ij in list(c(30, 30), c(29, 27), c(30, 0), c(12, 25))) {
    ref <- integrate(function(t) p(ij[1], t) * p(ij[2], t) * dens(t), -1, 2,
                     rel.tol = 1e-13, subdivisions = 500)$value
    expect_equal(g[ij[1] + 1, ij[2] + 1], ref, tolerance = 1e-10)
  }
})

test_that("a search past degree 10 that the budget cannot hold stops at 10", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  set.seed(9)
  x <- matrix(runif(600, -1, 1), ncol = 3)
  y <- exp(x[, 1]) * cos(2 * x[, 2]) + x[, 3]
  s <- korvane:::fit_settings(1:10, 1, 3, "sparse",
                              inputs = paste0("x", 1:3))
  low <- korvane:::fit_memory_bytes(200, s, 10)
  s$degrees <- 1:30
  high <- korvane:::fit_memory_bytes(200, s, 10)
  expect_gt(high, low)
  old <- options(korvane.max_memory = (low + high) / 2)
  on.exit(options(old), add = TRUE)
  set.seed(1)
  fit <- pce_fit(x, y, lower = -1, upper = 1, quiet = TRUE)
  expect_lte(max(fit$search$degree), 10L)
  set.seed(1)
  ten <- pce_fit(x, y, degree = 1:10, lower = -1, upper = 1, quiet = TRUE)
  expect_identical(coef(fit), coef(ten))
  # Degrees given past 10 alone are not cut.
  expect_identical(pce_fit(x, y, degree = 11:12, lower = -1, upper = 1,
                           quiet = TRUE)$search$degree[1], 11L)
  options(korvane.max_memory = low / 2)
  expect_error(pce_fit(x, y, lower = -1, upper = 1), "`x`",
               class = "korvane_error_arg")
})
