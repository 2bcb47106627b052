# Inputs and outputs at the edges of what doubles and laws hold: each
# either computed right or refused by name, never NaN or a bare R error.

edge_fixture <- local({
  base <- three_input_fit(seed = 33, n = 150, interaction = 0.2, degree = 5)
  x_test <- matrix(runif(150, -pi, pi), ncol = 3,
                   dimnames = list(NULL, colnames(base$x)))
  c(base, list(x_test = x_test))
})

test_that("aggregated indices stay finite where a variance overflows", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  x <- edge_fixture$x
  y <- edge_fixture$y
  set <- pce_fit(x, cbind(a = y * 1e200, b = y), degree = 5, lower = -pi,
                 upper = pi, quiet = TRUE)
  s <- sobol_indices(set)
  expect_true(is.infinite(attr(s$aggregated, "variance")))
  # b weighs nothing beside a: the aggregate is a's own, to rounding.
  expect_true(all(is.finite(s$aggregated$first)))
  expect_equal(s$aggregated$first, s$outputs$a$first, tolerance = 1e-12)
  expect_equal(s$aggregated$total, s$outputs$a$total, tolerance = 1e-12)
  # Outputs of equal variance on scales 2^600 apart weigh alike.
  same <- pce_fit(x, cbind(a = y * 2^600, b = y * 2^600), degree = 5,
                  lower = -pi, upper = pi, quiet = TRUE)
  s_same <- sobol_indices(same)
  expect_true(is.infinite(attr(s_same$aggregated, "variance")))
  expect_equal(s_same$aggregated$first, s_same$outputs$a$first,
               tolerance = 1e-14)
  set.seed(4)
  b <- sobol_indices(set, conf = 0.9, replicates = 4)
  expect_true(all(is.finite(unlist(confint(b)))))
})

test_that("a test run with a missing input is named, not turned into NA", {
  fit <- edge_fixture$fit
  x_test <- edge_fixture$x_test
  y_test <- predict(fit, x_test) + rnorm(nrow(x_test), sd = 0.01)
  x_test[15, "x2"] <- NA
  expect_arg_errors(list(
    list(quote(validate_on(fit, x_test, y_test)), "x_test",
         "input 'x2', row 15\\."),
    list(quote(r2(fit, newdata = x_test, newy = y_test)), "newdata",
         "input 'x2', row 15\\."),
    list(quote(rmsep(fit, newdata = x_test, newy = y_test)), "newdata",
         "row 15"),
    list(quote(validate_on(fit$pls, legendre_design(
      rescale_unit(x_test, -pi, pi), fit$terms)[, -1], y_test)), "x_test",
      "row 15")
  ))
  # predict() still gives NA there, as documented.
  expect_true(is.na(predict(fit, x_test[15, , drop = FALSE])))
})

test_that("an infinite input is refused by name, not predicted as NaN", {
  fit <- edge_fixture$fit
  x_test <- edge_fixture$x_test[1:5, ]
  x_test[4, "x1"] <- Inf
  expect_arg_error(predict(fit, x_test), "newdata",
                   "infinite values.*input 'x1', row 4\\.")
  x_test[4, "x1"] <- -Inf
  expect_arg_error(validate_on(fit, x_test, ishigami(x_test)), "x_test",
                   "input 'x1', row 4")
})

test_that("subnormal outputs are refused by name", {
  x <- edge_fixture$x
  y <- edge_fixture$y
  expect_arg_errors(list(
    list(quote(pce_fit(x, y * 1e-310, degree = 3, lower = -pi, upper = pi)),
         "y", "smallest normal double"),
    list(quote(pce_fit(x, cbind(a = y, b = y * 1e-310), degree = 3,
                       lower = -pi, upper = pi)),
         "y", "output 'b'.*smallest normal double"),
    list(quote(pls_fit(x, y * 1e-310, ncomp = 2)), "y",
         "smallest normal double"),
    list(quote(pls_fit(x * 1e-310, y, ncomp = 2)), "x",
         "smallest normal double")
  ))
  # Small but normal outputs fit, scaled back bit for bit.
  set.seed(5)
  f1 <- pce_fit(x, y, degree = 3, lower = -pi, upper = pi, quiet = TRUE)
  set.seed(5)
  f2 <- pce_fit(x, y * 2^-1000, degree = 3, lower = -pi, upper = pi,
                quiet = TRUE)
  expect_identical(coef(f2), coef(f1) * 2^-1000)
})

test_that("a lognormal run at 0 is outside its open support, named so", {
  set.seed(2)
  x <- cbind(a = rlnorm(60), b = runif(60))
  y <- x[, 1] + x[, 2]^2
  laws <- list(a = law_lognormal(0, 1), b = law_uniform(0, 1))
  for (v in c(0, -1)) {
    x[3, 1] <- v
    for (map in c("natural", "cdf")) {
      expect_arg_error(pce_fit(x, y, laws = laws, degree = 2, map = map),
                       "x", paste0("outside the support of their law, ",
                                   "\\(0, Inf\\): input 'a', row 3\\."))
    }
  }
  # The closed end of a bounded law is in its support.
  x[3, 1] <- 1
  x[5, 2] <- 0
  expect_s3_class(pce_fit(x, y, laws = laws, degree = 2, quiet = TRUE),
                  "korvane_pce")
})

test_that("test errors stay finite where an output's squares overflow", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  x <- edge_fixture$x
  y <- edge_fixture$y
  x_test <- edge_fixture$x_test
  y_test <- predict(edge_fixture$fit, x_test) + 0.01 * x_test[, 1]
  fits <- lapply(c(1, 2^1000), function(f) {
    set.seed(6)
    pce_fit(x, y * f, degree = 5, lower = -pi, upper = pi, quiet = TRUE,
            refits = FALSE)
  })
  # Q2 came back NaN and the RMSE Inf, without a condition.
  v <- lapply(1:2, function(i) {
    validate_on(fits[[i]], x_test, y_test * c(1, 2^1000)[i])
  })
  expect_identical(v[[2]]$q2, v[[1]]$q2)
  expect_identical(v[[2]]$rmse / 2^1000, v[[1]]$rmse)
  set <- pce_fit(x, cbind(a = y, b = y * 2^1000), degree = 5, lower = -pi,
                 upper = pi, quiet = TRUE, refits = FALSE)
  vs <- validate_on(set, x_test, cbind(a = y_test, b = y_test * 2^1000))
  expect_identical(vs$outputs$q2[2], vs$outputs$q2[1])
  expect_identical(vs$outputs$rmse[2] / 2^1000, vs$outputs$rmse[1])
  for (type in c("r2", "rmsep")) {
    unit <- if (type == "rmsep") 2^1000 else 1
    tab <- lapply(1:2, function(i) {
      get(type)(fits[[i]], "all", newdata = x_test,
                newy = y_test * c(1, 2^1000)[i])$val
    })
    expect_true(all(is.finite(tab[[2]])))
    expect_identical(tab[[2]]["test", , ] / unit, tab[[1]]["test", , ])
    expect_equal(tab[[2]] / unit, tab[[1]], tolerance = 1e-12)
  }
})

test_that("the borehole function refuses radii it cannot take the log of", {
  b <- borehole_bounds()
  mid <- matrix((b$lower + b$upper) / 2, 4, 8, byrow = TRUE,
                dimnames = list(NULL, b$input))
  ok <- borehole(mid)
  expect_true(all(is.finite(ok)))
  x <- mid
  x[2, "rw"] <- -0.1
  x[4, "r"] <- x[4, "rw"]
  # NaN at row 2 and Inf at row 4, without a condition.
  expect_arg_error(borehole(x), "x", "radii .*: not so at rows 2, 4\\.")
  x <- mid
  x[3, "r"] <- NA
  expect_identical(is.na(borehole(x)), c(FALSE, FALSE, TRUE, FALSE))
})
