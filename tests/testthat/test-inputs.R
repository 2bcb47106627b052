# The map of the inputs onto [-1, 1]: linear for uniform inputs, through
# the natural variable of any other law, or through its distribution
# function on request.

natural_fit <- function(n = 300, seed = 51, ...) {
  np <- natural_polynomial()
  set.seed(seed)
  x <- design_runs(n, np$laws)
  # Degree 3 in four inputs: 34 terms besides the constant, and with as
  # many components the PLS fit is least squares on the basis.
  fit <- pce_fit(x, np$f(x), degree = 3, laws = np$laws, ncomp = 34,
                 validation = "none", ...)
  list(np = np, x = x, fit = fit)
}

test_that("a polynomial in the natural variables is recovered exactly", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  d <- natural_fit()
  fit <- d$fit
  maps <- fit$maps
  expect_identical(vapply(maps, `[[`, "", "kind"),
                   c(x1 = "natural", x2 = "natural", x3 = "natural",
                     x4 = "affine"))
  # Unbounded natural variables are mapped from the sample's range, the
  # others from their support.
  expect_identical(c(maps$x1$a, maps$x1$b), range(d$x$x1))
  expect_identical(c(maps$x2$a, maps$x2$b), range(log(d$x$x2)))
  expect_identical(c(maps$x3$a, maps$x3$b), c(1, 4))
  # The coefficients: those of the polynomial in the Legendre basis of the
  # fit's maps.
  ends <- lapply(maps, function(m) c(m$a, m$b))
  # A uniform input is mapped from its law's support.
  ends$x4 <- fit$laws$x4$support
  ref <- d$np$legendre(ends)$array
  got <- ref * 0
  got[fit$terms + 1] <- coef(fit)
  expect_lt(max(abs(got - ref)), 1e-10 * max(abs(ref)))
  s <- sobol_indices(fit, second_order = TRUE)
  expect_natural_indices(s, d$np)
  # Every resample recovers the same polynomial: intervals of no width.
  set.seed(2)
  ci <- sobol_indices(fit, conf = 0.9, replicates = 10)
  expect_lt(max(abs(c(ci$total_lower, ci$total_upper) - ci$total)), 1e-9)
})

test_that("predict() extrapolates beyond what the fit covers, and says so", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  d <- natural_fit()
  # Runs of the laws themselves, many beyond the sample's range, are what
  # the fit is for: no warning.
  set.seed(8)
  x_law <- design_runs(20000, d$np$laws, method = "random")
  beyond <- x_law$x1 > max(d$x$x1) | x_law$x1 < min(d$x$x1) |
    x_law$x2 > max(d$x$x2) | x_law$x2 < min(d$x$x2)
  expect_gt(sum(beyond), 50)
  expect_silent(p <- predict(d$fit, x_law))
  expect_equal(unname(p), unname(d$np$f(x_law)), tolerance = 1e-9)
  # The law's mass but 1e-7 in each tail is covered; beyond, and outside
  # a bounded law's support, the polynomial is extrapolated.
  x_new <- d$x[1:4, ]
  x_new$x1[2] <- qnorm(1e-7, 0.5, 0.8, lower.tail = FALSE) + 0.01
  x_new$x2[3] <- qlnorm(1e-7, 0.3, 0.4) * 0.99
  x_new$x3[4] <- 4.1
  expect_warning(p <- predict(d$fit, x_new),
                 "3 of 4 points.*beyond the range.*rows 2, 3, 4\\)")
  # The polynomial holds beyond the range too.
  expect_equal(unname(p), unname(d$np$f(x_new)), tolerance = 1e-9)
  x_new$x1[2] <- qnorm(1e-7, 0.5, 0.8, lower.tail = FALSE) - 0.01
  x_new$x2[3] <- qlnorm(1e-7, 0.3, 0.4) * 1.01
  expect_warning(predict(d$fit, x_new), "1 of 4 points.*row 4\\)")
  expect_silent(predict(d$fit, d$x[1:4, ]))
  # log x is not finite at 0 or below: no prediction.
  x_new$x2[4] <- 0
  expect_warning(p <- predict(d$fit, x_new[4, ]), "not finite.*NA")
  expect_identical(unname(p), NA_real_)
})

test_that("uniform inputs keep their map and bits whatever `map` says", {
  set.seed(52)
  x <- runif_box(80, c(0, -1), c(2, 1))
  y <- exp(x[, 1]) * x[, 2]
  fits <- lapply(c("natural", "cdf"), function(map) {
    set.seed(3)
    pce_fit(x, y, degree = 4, lower = c(0, -1), upper = c(2, 1), map = map)
  })
  expect_identical(coef(fits[[2]]), coef(fits[[1]]))
  q2_path <- korvane:::fit_q2_path
  expect_identical(q2_path(fits[[2]]), q2_path(fits[[1]]))
  expect_identical(sobol_indices(fits[[2]]), sobol_indices(fits[[1]]))
  z <- rescale_unit(x, c(0, -1), c(2, 1))
  design <- legendre_design(z, fits[[1]]$terms[-1, ])
  expect_identical(unname(fits[[1]]$pls$x), unname(design))
})

test_that("map = \"cdf\" maps through the distribution functions", {
  d <- natural_fit(map = "cdf")
  expect_identical(unname(vapply(d$fit$maps, `[[`, "", "kind")),
                   c("cdf", "cdf", "cdf", "affine"))
  z <- law_to_unit(d$x, d$np$laws)
  design <- legendre_design(z, d$fit$terms[-1, ])
  expect_identical(unname(d$fit$pls$x), unname(design))
  expect_output(print(d$fit), "x1 ~ normal.*2 F\\(x\\) - 1")
  expect_output(print(natural_fit()$fit), "x2 ~ lognormal.*log x")
})
