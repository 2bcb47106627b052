# --- calcHii against the plain-R reference, bit for bit ------------------

test_that("calcHii matches the reference bit for bit", {
  set.seed(21)
  cases <- expand.grid(k = c(1, 2, 7, 33), nobs = c(1, 2, 7, 301),
                       extra = c(0, 3))
  for (r in seq_len(nrow(cases))) {
    k <- cases$k[r]
    nobs <- cases$nobs[r]
    stride <- k + cases$extra[r]
    tm <- rnorm((nobs - 1) * stride + k)
    m <- rnorm(k * k) # not symmetric: the order must still match
    h0 <- rep(-1, nobs)
    got <- call_calchii(stride, k, nobs, tm, m, h0)
    expect_identical(got$h, ref_calchii(stride, k, nobs, tm, m, h0),
                     label = paste("k", k, "nobs", nobs, "stride", stride))
    expect_identical(got$T, tm)
    expect_identical(got$M, m)
  }
})

test_that("calcHii gives the small case by hand", {
  got <- call_calchii(2, 2, 2, c(1, 2, 3, 4), c(2, 1, 0.5, 3), c(0, 0))
  expect_identical(got$h, c(17, 84))
})

test_that("calcHii handles strides 0 and beyond k", {
  tm <- c(1, 2, 9, 9, 3, 4)
  m <- c(2, 1, 0.5, 3)
  # Stride 0: every observation reads the first vector.
  expect_identical(call_calchii(0, 2, 3, tm, m, double(3))$h, rep(17, 3))
  # Stride 4 skips the two 9s between the vectors.
  expect_identical(call_calchii(4, 2, 2, tm, m, double(2))$h, c(17, 84))
})

test_that("calcHii edge counts", {
  # nobs <= 0 writes nothing.
  expect_identical(call_calchii(1, 1, 0, 1, 1, c(5, 6))$h, c(5, 6))
  expect_identical(call_calchii(1, 1, -3, 1, 1, c(5, 6))$h, c(5, 6))
  # ncomp <= 0 gives zeros.
  expect_identical(call_calchii(1, 0, 2, c(1, 2), 1, c(5, 6))$h, c(0, 0))
  expect_identical(call_calchii(1, -1, 2, c(1, 2), 1, c(5, 6))$h, c(0, 0))
  # M = I gives the ordered squared norm; an infinite score gives NaN.
  set.seed(22)
  s <- rnorm(21)
  h <- call_calchii(7, 7, 3, s, diag(7), double(3))$h
  expect_identical(h, vapply(0:2, function(i) {
    ordered_sum_sq(s[i * 7 + 1:7])
  }, numeric(1)))
  s[9] <- Inf
  expect_true(is.nan(call_calchii(7, 7, 3, s, diag(7), double(3))$h[2]))
})

test_that("with M = (S'S)^-1 the values lie in [0, 1] and sum to k", {
  set.seed(23)
  for (k in c(1, 3, 7)) {
    s <- matrix(rnorm(40 * k), 40, k)
    m <- solve(crossprod(s))
    h <- call_calchii(k, k, 40, t(s), m, double(40))$h
    expect_true(all(h >= 0 & h <= 1))
    # The trace of a projection; rounding in the inverse and the sums.
    expect_equal(sum(h), k, tolerance = 1e-12)
  }
})

# --- leverage() and hatvalues() ---------------------------------------------

lev_fit <- function(seed = 24, n = 40, p = 6, k = 4) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  y <- x[, 1] - 2 * x[, 2] + rnorm(n)
  list(x = x, fit = pls_fit(x, y, ncomp = k))
}

test_that("leverage is calcHii of the scores with their inverse product", {
  d <- lev_fit()
  s <- d$fit$scores
  m <- korvane:::invert_spd(korvane:::score_crossprod(s))
  # The fixed-order inverse against LAPACK's: the same matrix to rounding.
  expect_equal(m, solve(crossprod(s)), tolerance = 1e-12,
               ignore_attr = TRUE)
  h <- leverage(d$fit)
  expect_identical(unname(h),
                   ref_calchii(4, 4, 40, as.vector(t(s)), as.vector(m),
                               double(40)))
  expect_true(all(h >= 0 & h <= 1))
  expect_equal(sum(h), 4, tolerance = 1e-12)
  expect_identical(hatvalues(d$fit), h)
})

test_that("leverage of new data uses their predicted scores", {
  d <- lev_fit()
  # Scores predicted from x against those of the fit: rounding apart.
  expect_equal(leverage(d$fit, d$x), leverage(d$fit), tolerance = 1e-10)
  newx <- rbind(d$x[1, ] * 10, d$x[2, ], NA)
  h <- leverage(d$fit, newx)
  expect_gt(h[1], 1)
  expect_true(is.na(h[3]))
  expect_equal(leverage(d$fit, newx[2, , drop = FALSE]), h[2],
               tolerance = 0, ignore_attr = TRUE)
  # Fewer components: the same as a fit with that many.
  expect_equal(leverage(d$fit, ncomp = 2),
               leverage(pls_fit(d$x, d$fit$y, ncomp = 2)),
               tolerance = 1e-14)
})

test_that("leverage rejects bad arguments", {
  d <- lev_fit()
  expect_error(leverage(list()), class = "korvane_error_arg",
               regexp = "`object`")
  expect_error(leverage(d$fit, d$x[, 1:3]), class = "korvane_error_arg",
               regexp = "`newdata`")
  expect_error(leverage(d$fit, ncomp = 5), class = "korvane_error_arg",
               regexp = "`ncomp`")
})
