# --- The component routine against the plain-R reference, bit for bit ----

component_outputs <- c("x", "y", "w", "wold", "c", "u", "t", "p", "dw",
                       "uscale", "rss")

# Random inputs for one call; `start` picks the starting values.
component_case <- function(n, p, start, seed) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  y <- rnorm(n) + if (p > 0) x[, 1] else 0
  switch(start,
    default = list(x = x, y = y, u = y, wold = numeric(p),
                   uscale = sum(y^2)),
    random = list(x = x, y = y, u = rnorm(n), wold = rnorm(p),
                  uscale = runif(1, 0.5, 4)),
    negative = list(x = x, y = y, u = y, wold = numeric(p),
                    uscale = -sum(y^2))
  )
}

run_both <- function(cs) {
  n <- nrow(cs$x)
  p <- ncol(cs$x)
  # Output arrays start as garbage that the routine must overwrite.
  args <- list(n, p, as.vector(cs$x), cs$y, rep(7, p), cs$wold, 7, cs$u,
               rep(7, n), rep(7, p), rep(7, p), cs$uscale, 7)
  list(
    native = do.call(call_boucleregpls, args),
    ref = do.call(ref_boucleregpls, args)
  )
}

test_that("boucleregpls matches the reference bit for bit", {
  skip_if(under_valgrind(), "slow R reference; other blocks run boucleregpls")
  sizes <- rbind(c(1, 1), c(2, 1), c(1, 2), c(2, 7), c(7, 2), c(7, 7),
                 c(33, 7), c(7, 33), c(33, 33), c(301, 13), c(257, 1))
  seed <- 0
  for (k in seq_len(nrow(sizes))) {
    for (start in c("default", "random", "negative")) {
      seed <- seed + 1
      cs <- component_case(sizes[k, 1], sizes[k, 2], start, seed)
      r <- run_both(cs)
      for (nm in component_outputs) {
        expect_identical(r$native[[nm]], r$ref[[nm]],
                         label = paste(nm, "for", sizes[k, 1], "x",
                                       sizes[k, 2], start))
      }
    }
  }
})

test_that("pls_component returns the routine's outputs", {
  cs <- component_case(33, 7, "random", 99)
  r <- run_both(cs)$ref
  got <- pls_component(cs$x, cs$y, u = cs$u, wold = cs$wold,
                       uscale = cs$uscale)
  expect_named(got, c("w", "wold", "c", "u", "t", "p", "dw", "rss", "x",
                      "y"))
  for (nm in setdiff(names(got), "x")) {
    expect_identical(got[[nm]], r[[nm]], label = nm)
  }
  expect_identical(got$x, matrix(r$x, 33, 7))
  # wold of length 1 is recycled over the columns.
  expect_identical(pls_component(cs$x, cs$y, wold = 0.25),
                   pls_component(cs$x, cs$y, wold = rep(0.25, 7)))
})

test_that("negating uscale negates the run", {
  pos <- run_both(component_case(33, 7, "default", 5))$native
  neg <- run_both(component_case(33, 7, "negative", 5))$native
  expect_gt(pos$c, 0)
  for (nm in c("w", "t", "c", "u")) {
    expect_identical(neg[[nm]], -pos[[nm]], label = nm)
  }
  expect_identical(neg$rss, pos$rss)
})

test_that("degenerate counts behave as the routine documents", {
  # npred = 0: one pass, no weights; t is zero and c = 0/0.
  y <- c(1, -2, 3)
  r <- call_boucleregpls(3, 0, double(0), y, 7, 7, 7, y, rep(7, 3), 7, 7,
                         sum(y^2), 7)
  expect_identical(r$t, rep(0, 3))
  expect_true(is.nan(r$c))
  expect_true(is.nan(r$rss))
  expect_true(all(is.nan(r$y)))
  expect_true(all(is.nan(r$u)))
  expect_identical(c(r$w, r$wold, r$p, r$dw), rep(7, 4))
  ref <- ref_boucleregpls(3, 0, double(0), y, 7, 7, 7, y, rep(7, 3), 7, 7,
                          sum(y^2), 7)
  expect_identical(ref$passes, 1L)
  for (nm in component_outputs) {
    expect_identical(r[[nm]], ref[[nm]], label = nm)
  }

  # nobs = 0: weights 0/0, all 3001 passes; p, c and rss are zero.
  r <- call_boucleregpls(0, 2, double(0), double(0), c(7, 7), c(7, 7), 7,
                         double(0), double(0), c(7, 7), c(7, 7), 1, 7)
  expect_identical(r$p, c(0, 0))
  expect_identical(c(r$c, r$rss), c(0, 0))
  expect_true(all(is.nan(c(r$w, r$wold, r$dw))))
  ref <- ref_boucleregpls(0, 2, double(0), double(0), c(7, 7), c(7, 7), 7,
                          double(0), double(0), c(7, 7), c(7, 7), 1, 7)
  expect_identical(ref$passes, 3001L)
  for (nm in component_outputs) {
    expect_identical(r[[nm]], ref[[nm]], label = nm)
  }
})

test_that("a NaN in x runs the iteration to its cap and matches", {
  cs <- component_case(7, 2, "default", 11)
  cs$x[3, 2] <- NaN
  r <- run_both(cs)
  expect_identical(r$ref$passes, 3001L)
  for (nm in component_outputs) {
    expect_identical(r$native[[nm]], r$ref[[nm]], label = nm)
  }
})

# --- Properties of one component -----------------------------------------

test_that("rss is the ordered sum of squares of the deflated response", {
  for (seed in 1:5) {
    cs <- component_case(257, 13, "random", seed)
    got <- pls_component(cs$x, cs$y, cs$u, cs$wold, cs$uscale)
    expect_identical(got$rss, ordered_sum_sq(got$y))
  }
})

test_that("deflation leaves x and y orthogonal to the scores", {
  ulp <- 2^-52
  for (seed in 1:5) {
    cs <- component_case(301, 13, "default", seed)
    got <- pls_component(cs$x, cs$y)
    tn <- sqrt(sum(got$t^2))
    # A few ulps of |t| |x_j|, with x_j the column before deflation.
    bound <- 8 * ulp * tn * sqrt(colSums(cs$x^2))
    expect_true(all(abs(colSums(got$t * got$x)) <= bound))
    expect_lte(abs(sum(got$t * got$y)), 8 * ulp * tn * sqrt(sum(cs$y^2)))

    second <- pls_component(got$x, got$y)
    t2n <- sqrt(sum(second$t^2))
    expect_lte(abs(sum(got$t * second$t)), 8 * ulp * tn * t2n)
  }
})

test_that("pls_fit chains components from the deflated response", {
  set.seed(31)
  x <- matrix(rnorm(33 * 7), 33, 7)
  y <- x[, 2] - x[, 5] + rnorm(33)
  fit <- pls_fit(x, y, ncomp = 3)
  xa <- sweep(x, 2, apply(x, 2, ordered_mean))
  ya <- y - ordered_mean(y)
  for (a in 1:3) {
    # u = deflated y, wold = 0, uscale = its squared norm.
    comp <- pls_component(xa, ya)
    expect_identical(unname(fit$weights[, a]), unname(comp$w))
    expect_identical(unname(fit$scores[, a]), comp$t)
    expect_identical(unname(fit$loadings[, a]), unname(comp$p))
    expect_identical(unname(fit$yloadings[a]), comp$c)
    expect_identical(unname(fit$rss[a]), comp$rss)
    xa <- comp$x
    ya <- comp$y
  }
})

# --- pls_fit against the pls package --------------------------------------

peer_data <- function(n = 60, p = 9, seed = 7) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p) %*% matrix(runif(p * p), p, p)
  x[, 2] <- x[, 2] * 100 + 5
  colnames(x) <- paste0("v", seq_len(p))
  y <- drop(x[, 1:3] %*% c(1, 0.02, -2)) + rnorm(n, sd = 0.5)
  list(x = x, y = y)
}

test_that("pls_fit agrees with pls::plsr, scaled or not", {
  skip_if_not_installed("pls")
  cases <- list(
    list(scale = FALSE, seed = 7, k = 6),
    list(scale = TRUE, seed = 8, k = 5)
  )
  # Same algorithm, different order of rounding (BLAS products there).
  tol <- 1e-10
  for (case in cases) {
    d <- peer_data(seed = case$seed)
    k <- case$k
    fit <- pls_fit(d$x, d$y, ncomp = k, scale = case$scale)
    peer <- pls::plsr(d$y ~ d$x, ncomp = k, method = "oscorespls",
                      scale = case$scale)
    label <- paste0("scale = ", case$scale)
    if (case$scale) {
      expect_lt(max_rel_diff(fit$x_scale, peer$scale), 1e-14)
    } else {
      expect_true(all(fit$x_scale == 1))
      expect_lt(max_rel_diff(fit$intercept, vapply(seq_len(k), function(a) {
        drop(coef(peer, ncomp = a, intercept = TRUE))[1]
      }, numeric(1))), tol)
    }
    expect_lt(max_rel_diff(fit$scores, pls::scores(peer)), tol, label = label)
    expect_lt(max_rel_diff(fit$loadings, pls::loadings(peer)), tol,
              label = label)
    expect_lt(max_rel_diff(fit$weights, pls::loading.weights(peer)), tol,
              label = label)
    expect_lt(max_rel_diff(fit$yloadings, drop(pls::Yloadings(peer))), tol,
              label = label)
    # pls keeps its coefficients in the units of the scaled predictors.
    expect_lt(max_rel_diff(fit$coefficients * fit$x_scale,
                           drop(coef(peer, ncomp = seq_len(k)))), tol,
              label = label)
    expect_lt(max_rel_diff(predict(fit, ncomp = seq_len(k)),
                           drop(fitted(peer))), tol, label = label)
    newx <- d$x[1:10, ] * 1.5
    expect_lt(max_rel_diff(predict(fit, newx, ncomp = 1:k),
                           drop(predict(peer, newdata = newx))), tol,
              label = label)
  }
})

# --- Closed forms --------------------------------------------------------

test_that("one predictor gives the least-squares slope", {
  set.seed(3)
  x <- matrix(rnorm(25, 4), 25, 1)
  y <- 2 * x[, 1] + rnorm(25)
  fit <- pls_fit(x, y)
  xc <- x[, 1] - mean(x)
  slope <- sum(xc * (y - mean(y))) / sum(xc^2)
  # Two formulas for the same number: a few ulps apart.
  expect_equal(unname(coef(fit)),
               c(mean(y) - slope * mean(x), slope), tolerance = 1e-13)
  expect_identical(fit$ncomp, 1L)
})

test_that("with all components the coefficients are least squares", {
  set.seed(4)
  x <- matrix(rnorm(120), 30, 4)
  y <- drop(x %*% c(1, -1, 0.5, 2)) + rnorm(30)
  fit <- pls_fit(x, y, ncomp = 4, scale = TRUE)
  ols <- stats::lm.fit(cbind(1, x), y)$coefficients
  # Different algebra for the same solution of a well-conditioned system.
  expect_equal(unname(coef(fit)), unname(ols), tolerance = 1e-10)
})

test_that("a constant column gets a zero coefficient without scaling", {
  set.seed(5)
  x <- cbind(matrix(rnorm(60), 20, 3), 4)
  y <- x[, 1] + rnorm(20)
  fit <- pls_fit(x, y, ncomp = 3)
  expect_identical(unname(fit$coefficients[4, ]), rep(0, 3))
  expect_true(all(is.finite(fit$coefficients)))
})

# --- The fitted object and its methods ----------------------------------

test_that("predict on the training data gives the fitted values", {
  d <- peer_data(n = 40, p = 6, seed = 9)
  for (scale in c(FALSE, TRUE)) {
    fit <- pls_fit(d$x, d$y, ncomp = 4, scale = scale)
    # One set of fitted values: the predictions at the training rows.
    expect_identical(predict(fit, d$x, ncomp = 1:4),
                     predict(fit, ncomp = 1:4))
    expect_identical(predict(fit, d$x, ncomp = 2), fitted(fit, ncomp = 2))
    expect_identical(fitted(fit), fitted(fit, ncomp = 4))
    expect_identical(residuals(fit, ncomp = 3), d$y - fitted(fit, 3))
    expect_identical(nobs(fit), 40L)
    # The scores of the rows against the NIPALS ones, X b + intercept
    # against the sum of t_a c_a: rounding apart.
    expect_equal(predict(fit, d$x, type = "scores"), fit$scores,
                 tolerance = 1e-12, ignore_attr = TRUE)
    sum_tc <- mean(d$y) + t(apply(fit$scores %*% diag(fit$yloadings), 1,
                                  cumsum))
    expect_equal(predict(fit, ncomp = 1:4), sum_tc, tolerance = 1e-12,
                 ignore_attr = TRUE)
    resid <- d$y - predict(fit, ncomp = 1:4)
    expect_equal(fit$r2, 1 - colSums(resid^2) /
                   sum((d$y - mean(d$y))^2), tolerance = 1e-12,
                 ignore_attr = TRUE)
  }
  # Columns are matched by name when newdata has the same names.
  fit <- pls_fit(d$x, d$y, ncomp = 3)
  expect_identical(predict(fit, d$x[, 6:1]), predict(fit, d$x))
  expect_identical(predict(fit, as.data.frame(d$x)), predict(fit, d$x))
})

test_that("print, summary, plot and coef work", {
  d <- peer_data(n = 30, p = 4, seed = 10)
  fit <- pls_fit(d$x, d$y, ncomp = 3, validation = "loo")
  expect_output(print(fit), "Suggested number of components \\(loo\\)")
  s <- summary(fit)
  expect_s3_class(s, "summary.korvane_pls")
  expect_identical(s$table$q2, unname(fit$validation$q2))
  expect_output(print(s), "Coefficients with")
  b <- coef(fit, ncomp = 2)
  expect_named(b, c("(Intercept)", colnames(d$x)))
  expect_identical(unname(b[-1]), unname(fit$coefficients[, 2]))
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(fit), fit)
  expect_identical(plot(fit, which = "fitted", ncomp = 1), fit)
})

test_that("the default number of components is min(n - 1, p, 10)", {
  set.seed(12)
  x <- matrix(rnorm(5 * 30), 5, 30)
  y <- rnorm(5)
  expect_identical(pls_fit(x, y)$ncomp_requested, 4L)
  x <- matrix(rnorm(100 * 30), 100, 30)
  expect_identical(pls_fit(x, x[, 1] + rnorm(100))$ncomp_requested, 10L)
})

# --- Early stop -----------------------------------------------------------

test_that("a response explained by one component stops the fit", {
  h <- hadamard(4)
  x <- h[, 2:4]
  y <- 3 * h[, 2]
  expect_message(fit <- pls_fit(x, y, ncomp = 3), "explained")
  expect_identical(fit$ncomp, 1L)
  expect_identical(fit$stop_reason, "explained")
  expect_true(all(is.finite(unlist(fit[c("coefficients", "scores")]))))
  expect_equal(unname(coef(fit)), c(0, 3, 0, 0), tolerance = 1e-14)
})

test_that("a residual orthogonal to the predictors stops the fit", {
  h <- hadamard(4)
  # After the first component the residual is h[, 5], orthogonal to every
  # column of x exactly; the remaining columns are orthogonal to it too.
  x <- cbind(h[, 2], h[, 3] * 1e-3)
  y <- 2 * h[, 2] + h[, 5]
  expect_message(fit <- pls_fit(x, y, ncomp = 2), "no covariance")
  expect_identical(fit$ncomp, 1L)
  expect_identical(fit$stop_reason, "no_covariance")
  # Not a single component when y is orthogonal to x from the start.
  expect_error(pls_fit(x, h[, 5], ncomp = 2), class = "korvane_error_arg",
               regexp = "`y` has no component that can be fitted: .* no cov")
})

test_that("a rank-deficient x stops when its columns are used up", {
  set.seed(13)
  a <- rnorm(50)
  b <- rnorm(50)
  x <- cbind(a, 2 * a, b, a - b)
  y <- a + b + rnorm(50)
  expect_message(fit <- pls_fit(x, y, ncomp = 4), "no covariance")
  expect_identical(fit$ncomp, 2L)
  expect_true(all(is.finite(fit$coefficients)))
})

# --- Cross-validation ----------------------------------------------------

test_that("PRESS equals a refit on each fold by hand", {
  d <- peer_data(n = 37, p = 5, seed = 14)
  folds <- rep_len(1:4, 37)
  for (scale in c(FALSE, TRUE)) {
    fit <- pls_fit(d$x, d$y, ncomp = 3, scale = scale, validation = "cv",
                   folds = folds)
    press <- numeric(3)
    press0 <- 0
    for (f in 1:4) {
      test <- folds == f
      sub <- pls_fit(d$x[!test, ], d$y[!test], ncomp = 3, scale = scale)
      pred <- predict(sub, d$x[test, ], ncomp = 1:3)
      press <- press + colSums((d$y[test] - pred)^2)
      press0 <- press0 + sum((d$y[test] - mean(d$y[!test]))^2)
    }
    # Held-out predictions through X R c there, X b here: rounding apart.
    expect_equal(unname(fit$validation$press), unname(press),
                 tolerance = 1e-12)
    expect_equal(unname(fit$validation$q2), unname(1 - press / press0),
                 tolerance = 1e-12)
    expect_identical(fit$validation$ncomp,
                     unname(which.max(1 - press / press0)))
  }
})

test_that("leave-one-out is cross-validation with n folds", {
  d <- peer_data(n = 15, p = 4, seed = 15)
  loo <- pls_fit(d$x, d$y, ncomp = 3, validation = "loo")
  cv <- pls_fit(d$x, d$y, ncomp = 3, validation = "cv", folds = 1:15)
  expect_identical(loo$validation$press, cv$validation$press)
})

test_that("random folds follow the RNG state", {
  d <- peer_data(n = 30, p = 4, seed = 16)
  set.seed(1)
  a <- pls_fit(d$x, d$y, ncomp = 3, validation = "cv", folds = 5)
  set.seed(1)
  b <- pls_fit(d$x, d$y, ncomp = 3, validation = "cv", folds = 5)
  expect_identical(a$validation, b$validation)
  expect_setequal(a$validation$folds, 1:5)
})

# --- Argument checks --------------------------------------------------------

test_that("pls_component rejects bad arguments, naming them", {
  x <- matrix(rnorm(12), 4, 3)
  y <- rnorm(4)
  xna <- x
  xna[2] <- NA
  cases <- list(
    list(quote(pls_component("a", y)), "x"),
    list(quote(pls_component(xna, y)), "x"),
    list(quote(pls_component(x[0, , drop = FALSE], y[0])), "x"),
    list(quote(pls_component(x[, 0, drop = FALSE], y)), "x"),
    list(quote(pls_component(x * Inf, y)), "x"),
    list(quote(pls_component(x, y[-1])), "y"),
    list(quote(pls_component(x, c(y[-1], NA))), "y"),
    list(quote(pls_component(x, y, u = 1:3)), "u"),
    list(quote(pls_component(x, y, wold = c(1, 2))), "wold"),
    list(quote(pls_component(x, y, wold = NA)), "wold"),
    list(quote(pls_component(x, y, uscale = 0)), "uscale"),
    list(quote(pls_component(x, y, uscale = c(1, 2))), "uscale"),
    list(quote(pls_component(x, y, uscale = NaN)), "uscale")
  )
  expect_arg_errors(cases)
})

test_that("pls_fit rejects bad arguments, naming them", {
  set.seed(17)
  x <- matrix(rnorm(40), 10, 4)
  y <- rnorm(10)
  xc <- cbind(x, 1)
  cases <- list(
    list(quote(pls_fit(letters, y)), "x"),
    list(quote(pls_fit(x[1, , drop = FALSE], y[1])), "x"),
    list(quote(pls_fit(replace(x, 3, NA), y)), "x"),
    list(quote(pls_fit(xc, y, scale = TRUE)), "x"),
    list(quote(pls_fit(matrix(2, 10, 3), y)), "x"),
    list(quote(pls_fit(x, y[-1])), "y"),
    list(quote(pls_fit(x, rep(2, 10))), "y"),
    list(quote(pls_fit(x, replace(y, 2, Inf))), "y"),
    list(quote(pls_fit(x, y, ncomp = 0)), "ncomp"),
    list(quote(pls_fit(x, y, ncomp = 5)), "ncomp"),
    list(quote(pls_fit(x, y, ncomp = 1.5)), "ncomp"),
    list(quote(pls_fit(x, y, center = NA)), "center"),
    list(quote(pls_fit(x, y, scale = "yes")), "scale"),
    list(quote(pls_fit(x, y, validation = "bootstrap")), "validation"),
    list(quote(pls_fit(x, y, validation = "cv", folds = 11)), "folds"),
    list(quote(pls_fit(x, y, validation = "cv", folds = 1)), "folds"),
    list(quote(pls_fit(x, y, validation = "cv", folds = rep(1, 10))),
         "folds"),
    list(quote(pls_fit(x, y, validation = "cv", folds = 1:9)), "folds")
  )
  expect_arg_errors(cases)
})

test_that("data near the ends of the range fit as the same data scaled", {
  # Squares of such data overflow or lose every bit to underflow; scaling
  # by a power of two is exact, so the fit is the same fit scaled.
  set.seed(2)
  x <- matrix(rnorm(200), 40, 5)
  y <- x[, 1] - x[, 2] + rnorm(40, sd = 0.1)
  ref <- pls_fit(x, y, ncomp = 3)
  for (e in c(-1000, -520, 520, 1000)) {
    fx <- pls_fit(x * 2^e, y, ncomp = 3)
    expect_identical(fx$weights, ref$weights)
    expect_identical(fx$scores, ref$scores * 2^e)
    expect_identical(fx$coefficients, ref$coefficients / 2^e)
    fy <- pls_fit(x, y * 2^e, ncomp = 3)
    expect_identical(fy$weights, ref$weights)
    expect_identical(predict(fy, ncomp = 1:3),
                     predict(ref, ncomp = 1:3) * 2^e)
    # R2 used to be NaN here: the sums of squares in the units of y.
    expect_identical(fy$r2, ref$r2)
  }
  # So were Q2, the suggested number of components and the tables of
  # rmsep() and r2(); the fit's own sums stay Inf, so those tables take
  # their sums again in scaled units.
  set.seed(3)
  ref <- pls_fit(x, y, ncomp = 3, validation = "cv", folds = 5)
  for (e in c(-1000, 1000)) {
    set.seed(3)
    fy <- pls_fit(x, y * 2^e, ncomp = 3, validation = "cv", folds = 5)
    expect_identical(fy$validation$q2, ref$validation$q2)
    expect_identical(fy$validation$ncomp, ref$validation$ncomp)
    x_new <- x[1:10, ] + 0.1
    y_new <- y[1:10] + 0.1
    for (type in c("r2", "rmsep")) {
      unit <- if (type == "rmsep") 2^e else 1
      got <- get(type)(fy, "all", newdata = x_new, newy = y_new * 2^e)$val
      want <- get(type)(ref, "all", newdata = x_new, newy = y_new)$val
      expect_identical(got["test", , ] / unit, want["test", , ])
      expect_equal(got / unit, want, tolerance = 1e-13)
    }
  }
  # Scales that are not powers of two fit too.
  expect_identical(pls_fit(x * 1e-154, y, ncomp = 3)$ncomp, 3L)
  expect_identical(pls_fit(x, y * 1e-157, ncomp = 3)$ncomp, 3L)
})

test_that("methods reject bad arguments, naming them", {
  set.seed(18)
  x <- matrix(rnorm(40), 10, 4)
  fit <- pls_fit(x, x[, 1] + rnorm(10), ncomp = 2)
  expect_error(coef(fit, ncomp = 3), class = "korvane_error_arg",
               regexp = "`ncomp`")
  expect_error(predict(fit, x[, 1:3]), class = "korvane_error_arg",
               regexp = "`newdata`")
  expect_error(predict(fit, x, ncomp = c(1, 0)), class = "korvane_error_arg",
               regexp = "`ncomp`")
  expect_error(predict(fit, "a"), class = "korvane_error_arg",
               regexp = "`newdata`")
})

test_that("n = 1 without centring fits one exact component", {
  x <- matrix(c(1, 2, 2), 1, 3)
  fit <- pls_fit(x, 6, center = FALSE)
  expect_identical(fit$ncomp, 1L)
  expect_equal(unname(fitted(fit)), 6, tolerance = 1e-15)
  expect_error(pls_fit(x, 6), class = "korvane_error_arg", regexp = "`x`")
})

test_that("pls_component refuses x without a direction to follow", {
  x <- matrix(0, 5, 3)
  y <- c(1, -2, 0.5, 3, -1)
  # All zero: the weights would be 0/0.
  expect_arg_error(pls_component(x, y), "x", "all zero")
  # Columns orthogonal to u: t(x) %*% u is zero.
  h <- hadamard(3)
  xo <- h[, 2:3]
  yo <- h[, 4]
  expect_arg_error(pls_component(xo, yo), "y", "no finite weights")
  expect_arg_error(pls_component(xo, h[, 2], u = yo), "u",
                   "no finite weights")
  # A column that is not zero is enough.
  x[2, 3] <- 1
  expect_true(all(is.finite(pls_component(x, y)$w)))
})

test_that("pls_fit() suggests the number of largest Q2, as pce_fit()", {
  set.seed(42)
  x <- matrix(rnorm(200), 40, 5, dimnames = list(NULL, paste0("x", 1:5)))
  y <- 2 * x[, 1] - x[, 3] + rnorm(40, sd = 0.3)
  fit <- pls_fit(x, y, ncomp = 4, validation = "cv", folds = 5)
  q2 <- unname(fit$validation$q2)
  expect_identical(fit$validation$ncomp, which.max(q2))
  # A case where the rule matters: 3 components are within 5% of the
  # smallest PRESS, but Q2 is largest at 4.
  press <- fit$validation$press
  expect_identical(unname(which(press <= 1.05 * min(press))[1]), 3L)
  expect_identical(fit$validation$ncomp, 4L)
  expect_output(print(fit), "Suggested number of components \\(cv\\): 4")
  # The same folds through pce_fit()'s search choose alike: a design of
  # one-term "basis" columns is x itself when the inputs are degree-1
  # Legendre terms on [-1, 1].
  u <- (x - min(x)) / (max(x) - min(x)) * 2 - 1
  set.seed(7)
  folds <- sample(rep_len(1:5, 40))
  p <- pls_fit(u, y, ncomp = 5, validation = "cv", folds = folds)
  set.seed(7)
  m <- pce_fit(u, y, degree = 1, lower = -1, upper = 1, folds = 5)
  expect_identical(m$pls$validation$folds, p$validation$folds)
  expect_identical(m$ncomp, p$validation$ncomp)
  # A tie goes to the fewest.
  expect_identical(korvane:::suggest_ncomp(list(press = c(3, 1, 1, 2),
                                                press0 = 4)), 2L)
})
