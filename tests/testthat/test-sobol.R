test_that("indices of a known Legendre expansion come out exactly", {
  tm <- known_expansion$terms
  cf <- known_expansion$coef
  colnames(tm) <- c("a", "b", "c")
  # Term variances c^2 / prod(2 g + 1), written out by hand.
  v <- c(
    x1 = 2^2 / 3, x2 = 0.5^2 / 5, x13 = 0.75^2 / 9, x3 = 0.3^2 / 7,
    x123 = 0.2^2 / 27
  )
  total_v <- sum(v)
  s <- korvane:::expansion_indices(tm, cf, second_order = TRUE)
  expect_s3_class(s, "korvane_sobol")
  expect_identical(s$input, c("a", "b", "c"))
  # Same sums in a different order: equal to rounding only.
  expect_equal(attr(s, "variance"), total_v, tolerance = 1e-15)
  expect_equal(s$first, unname(c(v["x1"], v["x2"], v["x3"])) / total_v,
               tolerance = 1e-14)
  expect_equal(s$total, unname(c(
    v["x1"] + v["x13"] + v["x123"], v["x2"] + v["x123"],
    v["x13"] + v["x3"] + v["x123"]
  )) / total_v, tolerance = 1e-14)
  second <- attr(s, "second_order")
  expect_identical(second$input1, c("a", "a", "b"))
  expect_identical(second$input2, c("b", "c", "c"))
  expect_equal(second$second, c(0, unname(v["x13"]) / total_v, 0),
               tolerance = 1e-14)
  expect_identical(attr(s, "mean"), 1.5)
})

test_that("a metamodel of a polynomial in the basis recovers it exactly", {
  set.seed(11)
  lower <- c(0, -1, 10)
  upper <- c(2, 3, 11)
  x <- runif_box(80, lower, upper)
  tm <- known_expansion$terms
  y <- expansion_ref(to_unit_ref(x, lower, upper), tm, known_expansion$coef)
  # Every component: PLS then spans the whole design and is least squares.
  fit <- pce_fit(x, y, degree = 3, lower = lower, upper = upper,
                 ncomp = 19, validation = "none")
  cf <- coef(fit)
  rows <- vapply(seq_len(nrow(tm)), function(k) term_row(fit$terms, tm[k, ]),
                 integer(1))
  # Least squares through NIPALS deflation: exact up to accumulated
  # rounding, far below any modelling error.
  expect_equal(unname(cf[rows]), known_expansion$coef, tolerance = 1e-12)
  expect_lt(max(abs(cf[-rows])), 1e-12)
  s <- sobol_indices(fit, second_order = TRUE)
  # The metamodel the indices come from, for their print-out.
  expect_match(attr(s, "source"), "^From a metamodel of 80 runs: ")
  attr(s, "source") <- NULL
  expect_equal(unclass(s),
               unclass(korvane:::expansion_indices(
                 tm, known_expansion$coef, second_order = TRUE
               )), tolerance = 1e-12)
})

test_that("analytic indices match the published values", {
  ish <- ishigami_indices()
  # Published to four decimals.
  expect_lt(max(abs(ish$first - c(0.3139, 0.4424, 0))), 5e-5)
  expect_lt(max(abs(ish$total - c(0.5576, 0.4424, 0.2437))), 5e-5)
  expect_identical(ish$first[3], 0)
  # The only interaction is x1:x3, so first order plus it is everything.
  second <- attr(ish, "second_order")
  expect_equal(sum(ish$first) + sum(second$second), 1, tolerance = 1e-15)
  expect_equal(attr(ish, "variance"),
               7^2 / 8 + 0.1 * pi^4 / 5 + 0.1^2 * pi^8 / 18 + 1 / 2,
               tolerance = 1e-15)

  g <- sobol_g_indices()
  expect_lt(max(abs(g$first[1:4] - c(0.7162, 0.1790, 0.0237, 0.0072))),
            5e-5)
})

test_that("g-function indices agree with quadrature and inclusion-exclusion", {
  a <- c(0, 0.5, 3, 9)
  # Partial variances by numerical integration, independently of the
  # closed form.
  vj <- vapply(a, function(aj) {
    stats::integrate(function(x) ((abs(4 * x - 2) + aj) / (1 + aj) - 1)^2,
                     0, 1, rel.tol = 1e-12)$value
  }, numeric(1))
  v <- prod(1 + vj) - 1
  # Total index as one minus the share of everything without input j.
  total <- vapply(seq_along(a), function(j) {
    1 - (prod(1 + vj[-j]) - 1) / v
  }, numeric(1))
  g <- sobol_g_indices(a)
  expect_equal(g$first, vj / v, tolerance = 1e-10)
  expect_equal(g$total, total, tolerance = 1e-10)
  expect_equal(attr(g, "variance"), v, tolerance = 1e-10)
})

test_that("test functions evaluate their formulas", {
  x <- rbind(c(0, 0, 0), c(pi / 2, pi / 2, 2), c(-pi / 2, pi / 6, pi))
  expect_equal(ishigami(x), c(0, 1 + 7 + 0.1 * 16, -1 + 7 / 4 - 0.1 * pi^4),
               tolerance = 1e-15)
  expect_equal(ishigami(x, a = 1, b = 0), sin(x[, 1]) + sin(x[, 2])^2,
               tolerance = 1e-15)
  u <- rbind(c(0.5, 0.5), c(0, 1), c(0.25, 0.9))
  expect_equal(sobol_g(u, a = c(0, 1)),
               c(0, 2 * 3 / 2, 1 * (1.6 + 1) / 2), tolerance = 1e-15)
})

test_that("test functions and sobol_indices() validate their arguments", {
  cases <- list(
    list(quote(ishigami(matrix(0, 2, 2))), "x"),
    list(quote(ishigami(matrix(0, 2, 3), a = NA)), "a"),
    list(quote(ishigami(matrix(0, 2, 3), b = "1")), "b"),
    list(quote(sobol_g(matrix(0, 2, 3), a = c(1, 2))), "x"),
    list(quote(sobol_g_indices(a = c(1, -1))), "a"),
    list(quote(sobol_g_indices(a = numeric())), "a"),
    list(quote(sobol_indices(list(terms = 1))), "fit"),
    list(quote(sobol_indices(lm(dist ~ speed, cars))), "fit")
  )
  expect_arg_errors(cases)
  set.seed(1)
  x <- matrix(runif(60), ncol = 2)
  fit <- pce_fit(x, x[, 1] + x[, 2]^2, degree = 2, lower = 0, upper = 1,
                 ncomp = 2, validation = "none")
  cnd <- expect_error(sobol_indices(fit, second_order = NA),
                      class = "korvane_error_arg")
  expect_identical(cnd$arg, "second_order")
})

test_that("indices print and plot", {
  expect_output(print(ishigami_indices()), paste0(
    "total variance 13.84.*\n +x1 +0.3139 +0.5576\n +x2 +0.4424 +0.4424\n",
    " +x3 +0.0000 +0.2437\n.*Second-order.*x1 +x3 +0.2437"
  ))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  s <- ishigami_indices()
  expect_identical(withVisible(plot(s, reference = s)),
                   list(value = s, visible = FALSE))
  cnd <- expect_error(plot(s, reference = sobol_g_indices()),
                      class = "korvane_error_arg")
  expect_identical(cnd$arg, "reference")
})

test_that("borehole() matches its formula at known points", {
  b <- borehole_bounds()
  mid <- (b$lower + b$upper) / 2
  x <- rbind(mid, b$lower, b$upper, deparse.level = 0)
  colnames(x) <- b$input
  # Written out for each point, in the textbook form.
  ref <- apply(x, 1, function(v) {
    lr <- log(v[["r"]] / v[["rw"]])
    2 * pi * v[["Tu"]] * (v[["Hu"]] - v[["Hl"]]) /
      (lr * (1 + 2 * v[["L"]] * v[["Tu"]] / (lr * v[["rw"]]^2 * v[["Kw"]]) +
               v[["Tu"]] / v[["Tl"]]))
  })
  expect_equal(borehole(x), unname(ref), tolerance = 1e-14)
  # Named columns are matched by name, in any order.
  expect_identical(borehole(x[, rev(b$input)]), borehole(x))
  expect_error(borehole(x[, 1:7]), class = "korvane_error_arg")
})
