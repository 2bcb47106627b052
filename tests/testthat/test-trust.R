# Intervals on the indices, warnings on the fit, and the report of the
# fits behind it.

trust_ishigami <- function(n, degree, seed = 1, ...) {
  set.seed(seed)
  x <- matrix(runif(3 * n, -pi, pi), ncol = 3)
  pce_fit(x, ishigami(x), degree = degree, lower = -pi, upper = pi, ...)
}

test_that("without conf, sobol_indices() gives the indices alone", {
  fit <- trust_ishigami(200, 6)
  s <- sobol_indices(fit, second_order = TRUE)
  expect_identical(names(s), c("input", "first", "total"))
  expect_null(attr(s, "conf"))
  expect_identical(names(attr(s, "second_order")),
                   c("input1", "input2", "second"))
})

test_that("an exactly representable model has intervals of zero width", {
  # Every resample keeps more distinct runs than terms, so each refit with
  # all the components is least squares on the basis and recovers the
  # expansion to rounding: the intervals shrink onto the estimates.
  set.seed(7)
  x <- matrix(runif(120), ncol = 2)
  z <- 2 * x - 1
  y <- 1 + z[, 1] + 0.5 * z[, 1] * z[, 2] + 0.25 * (3 * z[, 2]^2 - 1) / 2
  fit <- pce_fit(x, y, degree = 2, lower = 0, upper = 1, ncomp = 5)
  set.seed(8)
  s <- sobol_indices(fit, second_order = TRUE, conf = 0.9, replicates = 20)
  # The closed form: variances 1/3, 0.25/9 and 0.0625/5 of the terms.
  v <- c(1 / 3, 0.25 / 9, 0.0625 / 5)
  expect_equal(s$first, c(v[1], v[3]) / sum(v), tolerance = 1e-10)
  for (col in c("first", "total")) {
    expect_equal(s[[paste0(col, "_lower")]], s[[col]], tolerance = 1e-9)
    expect_equal(s[[paste0(col, "_upper")]], s[[col]], tolerance = 1e-9)
  }
  so <- attr(s, "second_order")
  expect_equal(so$second_lower, so$second, tolerance = 1e-9)
  expect_equal(so$second_upper, so$second, tolerance = 1e-9)
  expect_identical(attr(s, "replicates"), 20L)
  expect_identical(attr(s, "conf"), 0.9)
})

test_that("intervals are percentiles of refits with the fit's choices", {
  fit <- trust_ishigami(200, 6)
  set.seed(11)
  s <- sobol_indices(fit, second_order = TRUE, conf = 0.8, replicates = 30)
  # A plain-R reference of the refits would need the parallel RNG streams;
  # the structure of the result is checked instead, against itself.
  for (col in c("first", "total")) {
    lo <- s[[paste0(col, "_lower")]]
    hi <- s[[paste0(col, "_upper")]]
    expect_true(all(lo >= 0 & lo < hi & hi <= 1))
  }
  # A wider level widens every interval.
  set.seed(11)
  w <- sobol_indices(fit, second_order = TRUE, conf = 0.95,
                     replicates = 30)
  expect_true(all(w$total_lower <= s$total_lower))
  expect_true(all(w$total_upper >= s$total_upper))
  expect_identical(w$total, s$total)
})

test_that("intervals follow the caller's seed", {
  fit <- trust_ishigami(200, 6)
  set.seed(3)
  a <- sobol_indices(fit, second_order = TRUE, conf = 0.95, replicates = 12)
  set.seed(3)
  b <- sobol_indices(fit, second_order = TRUE, conf = 0.95, replicates = 12)
  set.seed(4)
  c2 <- sobol_indices(fit, second_order = TRUE, conf = 0.95, replicates = 12)
  expect_identical(a, b)
  expect_false(identical(a$total_lower, c2$total_lower))
})

test_that("intervals are the same with one and with two workers", {
  skip_on_cran()
  fit <- trust_ishigami(200, 6)
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  set.seed(5)
  one <- sobol_indices(fit, second_order = TRUE, conf = 0.95,
                       replicates = 10)
  future::plan(future::multisession, workers = 2)
  set.seed(5)
  two <- sobol_indices(fit, second_order = TRUE, conf = 0.95,
                       replicates = 10)
  expect_identical(one, two)
})

test_that("intervals are printed beside the estimates and drawn", {
  fit <- trust_ishigami(200, 6)
  set.seed(6)
  s <- sobol_indices(fit, second_order = TRUE, conf = 0.95, replicates = 10)
  out <- utils::capture.output(print(s))
  expect_match(out[2], "95% bootstrap percentile intervals from 10 refits",
               fixed = TRUE)
  row <- out[grepl("^ +x2 ", out)][1]
  bounds <- formatC(c(s$first[2], s$first_lower[2], s$first_upper[2]),
                    format = "f", digits = 4)
  expect_match(row, paste0(bounds[1], " [", bounds[2], ", ", bounds[3], "]"),
               fixed = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(plot(s), s)
})

test_that("conf and replicates are checked", {
  fit <- trust_ishigami(100, 3)
  cases <- list(
    list(quote(sobol_indices(fit, conf = 1)), "conf"),
    list(quote(sobol_indices(fit, conf = 0)), "conf"),
    list(quote(sobol_indices(fit, conf = "0.9")), "conf"),
    list(quote(sobol_indices(fit, conf = 0.9, replicates = 1)),
         "replicates"),
    list(quote(sobol_indices(fit, conf = 0.9, replicates = 2.5)),
         "replicates")
  )
  for (case in cases) {
    cnd <- expect_error(suppressWarnings(eval(case[[1]])),
                        class = "korvane_error_arg")
    expect_identical(cnd$arg, case[[2]])
  }
})
