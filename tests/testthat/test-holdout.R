# Test samples, errors by number of components and the intervals of the
# indices, against plain-R references and the pls package.

holdout_data <- function(n = 40, seed = 42) {
  set.seed(seed)
  x <- matrix(rnorm(5 * n), n, 5, dimnames = list(NULL, paste0("x", 1:5)))
  list(x = x, y = 2 * x[, 1] - x[, 3] + rnorm(n, sd = 0.3))
}

test_that("validate_on() gives the test sample's Q2 and errors", {
  d <- holdout_data()
  t <- holdout_data(25, seed = 43)
  fit <- pls_fit(d$x, d$y, ncomp = 4, validation = "cv", folds = 5)
  for (a in list(NULL, 2L)) {
    v <- validate_on(fit, t$x, t$y, ncomp = a)
    k <- if (is.null(a)) fit$validation$ncomp else a
    pred <- predict(fit, t$x, ncomp = k)
    expect_identical(v$ncomp, k)
    expect_identical(v$predicted, unname(pred))
    expect_equal(v$q2, 1 - sum((t$y - pred)^2) /
                   sum((t$y - mean(t$y))^2), tolerance = 1e-14)
    expect_equal(v$rmse, sqrt(mean((t$y - pred)^2)), tolerance = 1e-14)
    expect_identical(v$max_error, max(abs(t$y - pred)))
    expect_identical(v$which_max, which.max(abs(t$y - pred)))
  }
  # A metamodel: its predict(), its own number of components.
  set.seed(1)
  x <- matrix(runif(600, -pi, pi), ncol = 3)
  f <- pce_fit(x, ishigami(x), degree = 5, lower = -pi, upper = pi)
  xt <- matrix(runif(300, -pi, pi), ncol = 3)
  yt <- ishigami(xt)
  v <- validate_on(f, xt, yt)
  pred <- predict(f, xt)
  expect_equal(v$q2, 1 - sum((yt - pred)^2) / sum((yt - mean(yt))^2),
               tolerance = 1e-14)
  expect_identical(v$fitted_q2, f$q2)
  out <- utils::capture.output(print(v))
  expect_match(out[1], "^Test sample of 100 runs \\(metamodel, [0-9]+ PLS")
  expect_match(out[2], paste0("Q2: +", korvane:::format_stats(v$q2)),
               fixed = FALSE)
  expect_match(out[4], paste0("\\(row ", v$which_max, "\\)$"))
  expect_arg_errors(list(
    list(quote(validate_on(f, xt, yt[-1])), "y_test"),
    list(quote(validate_on(f, xt, rep(1, 100))), "y_test", "two different"),
    list(quote(validate_on(f, xt[, 1:2], yt)), "x_test"),
    list(quote(validate_on(f, xt, yt, ncomp = 2)), "ncomp"),
    list(quote(validate_on(fit, t$x, t$y, ncomp = 9)), "ncomp"),
    list(quote(validate_on(lm(dist ~ speed, cars), xt, yt)), "fit")
  ))
})

test_that("rmsep() and r2() agree with the pls package", {
  skip_if_not_installed("pls")
  d <- holdout_data()
  t <- holdout_data(25, seed = 43)
  for (v in c("cv", "loo")) {
    folds <- if (v == "cv") rep_len(1:5, 40) else seq_len(40)
    fit <- pls_fit(d$x, d$y, ncomp = 4, validation = v, folds = folds)
    df <- data.frame(y = d$y)
    df$x <- d$x
    peer <- pls::plsr(y ~ x, data = df, ncomp = 4, method = "oscorespls",
                      validation = "CV", segments = split(1:40, folds))
    dn <- data.frame(y = t$y)
    dn$x <- t$x
    for (type in c("RMSEP", "R2")) {
      ours <- switch(type, RMSEP = rmsep, R2 = r2)(
        fit, "all", newdata = t$x, newy = t$y
      )
      # pls's own functions look up their helpers where they are called.
      env <- list2env(list(peer = peer, dn = dn),
                      parent = asNamespace("pls"))
      theirs <- eval(call(type, quote(peer), c("train", "CV", "test"),
                          newdata = quote(dn)), env)
      expect_s3_class(ours, c("korvane_val", "mvrVal"))
      expect_identical(dimnames(ours$val)$model, dimnames(theirs$val)$model)
      expect_identical(ours$comps, theirs$comps)
      # pls's CV error of the intercept alone is the leave-one-out one.
      same <- if (v == "loo") TRUE else
        !(row(ours$val[, 1, ]) == 2 & col(ours$val[, 1, ]) == 1)
      expect_equal(ours$val[, 1, ][same], theirs$val[, 1, ][same],
                   tolerance = 1e-10, label = paste(type, v))
    }
  }
  # The cross-validated error of the intercept alone is PRESS0.
  fit <- pls_fit(d$x, d$y, ncomp = 4, validation = "cv",
                 folds = rep_len(1:5, 40))
  expect_equal(rmsep(fit)$val["CV", 1, 1],
               sqrt(fit$validation$press0 / 40), tolerance = 1e-15)
  # Through pls's generics, when pls is loaded.
  expect_identical(pls::RMSEP(fit, "train")$val, rmsep(fit, "train")$val)
  expect_identical(pls::R2(fit, ncomp = 2)$val, r2(fit, ncomp = 2)$val)
})

test_that("rmsep() and r2() of a metamodel are those of its PLS fit", {
  set.seed(2)
  x <- matrix(runif(600, -pi, pi), ncol = 3)
  f <- pce_fit(x, ishigami(x), degree = 5, lower = -pi, upper = pi)
  xt <- matrix(runif(300, -pi, pi), ncol = 3)
  yt <- ishigami(xt)
  r <- r2(f, "all", newdata = xt, newy = yt, ncomp = c(2, f$ncomp))
  expect_identical(dimnames(r$val)$estimate, c("train", "CV", "test"))
  expect_equal(r$val["train", 1, 3], f$r2, tolerance = 1e-12)
  expect_equal(r$val["test", 1, 3], validate_on(f, xt, yt)$q2,
               tolerance = 1e-12)
  pred <- predict(f, xt)
  expect_equal(rmsep(f, newdata = xt, newy = yt, ncomp = f$ncomp)$val[1, 1, 2],
               sqrt(mean((yt - pred)^2)), tolerance = 1e-13)
  # CV R2 divides by the total sum of squares, Q2 by PRESS0.
  press <- unname(f$pls$validation$press[f$ncomp])
  yf <- korvane:::fit_response(f)
  expect_equal(r$val["CV", 1, 3], 1 - press / sum((yf - mean(yf))^2),
               tolerance = 1e-12)
  expect_output(print(r), "R2 \\(coefficient of determination\\)")
  fn <- pce_fit(x, ishigami(x), degree = 3, lower = -pi, upper = pi,
                ncomp = 4, validation = "none")
  expect_identical(dimnames(rmsep(fn)$val)$estimate, "train")
  expect_arg_errors(list(
    list(quote(rmsep(fn, "CV")), "estimate", "not validated"),
    list(quote(rmsep(f, "test")), "newdata"),
    list(quote(rmsep(f, "bogus")), "estimate"),
    list(quote(rmsep(f, newdata = xt)), "newy"),
    list(quote(r2(f, ncomp = 0)), "ncomp"),
    list(quote(r2(f, ncmp = 2)), "...")
  ))
  # A single test run has no spread to divide by: said so, where a matrix
  # of its predictions used to lose its row ("incorrect number of
  # dimensions").
  p <- pls_fit(x, ishigami(x), ncomp = 3)
  one <- xt[1, , drop = FALSE]
  expect_arg_errors(list(
    list(quote(validate_on(f, one, yt[1])), "y_test", "two different"),
    list(quote(validate_on(p, one, yt[1])), "y_test", "two different"),
    list(quote(rmsep(f, newdata = one, newy = yt[1])), "newy",
         "two different"),
    list(quote(r2(p, newdata = one, newy = yt[1])), "newy", "two different"),
    list(quote(rmsep(lm(yt ~ xt))), "object", "class \"lm\""),
    list(quote(r2(xt)), "object", "double matrix")
  ))
  # Two runs are a test sample.
  expect_identical(validate_on(f, xt[1:2, ], yt[1:2])$n, 2L)
  expect_identical(
    rmsep(f, newdata = xt[1:2, ], newy = yt[1:2], ncomp = f$ncomp)$val[1, 1, 2],
    sqrt(((predict(f, xt[1:2, ]) - yt[1:2])^2 %*% c(1, 1))[1] / 2)
  )
})

test_that("confint() gives the intervals of the indices, lm-style", {
  set.seed(3)
  x <- matrix(runif(600, -pi, pi), ncol = 3)
  f <- pce_fit(x, ishigami(x), degree = 6, lower = -pi, upper = pi)
  set.seed(4)
  s <- sobol_indices(f, second_order = TRUE, conf = 0.9, replicates = 10)
  ci <- confint(s)
  second <- attr(s, "second_order")
  expect_identical(colnames(ci), c("5 %", "95 %"))
  expect_identical(rownames(ci), c(
    paste("first", s$input), paste("total", s$input),
    paste0("second ", second$input1, ":", second$input2)
  ))
  expect_identical(unname(ci[, 1]), c(s$first_lower, s$total_lower,
                                      second$second_lower))
  expect_identical(unname(ci[, 2]), c(s$first_upper, s$total_upper,
                                      second$second_upper))
  expect_identical(confint(s, c("total x2", "first x1")),
                   ci[c("total x2", "first x1"), ])
  expect_identical(confint(s, 4:5), ci[4:5, ])
  # The column labels of lm's.
  expect_identical(colnames(confint(s)), colnames(confint(lm(dist ~ speed,
                                                             cars),
                                                          level = 0.9)))
  expect_arg_errors(list(
    list(quote(confint(sobol_indices(f))), "object", "no intervals"),
    list(quote(confint(s, level = 0.95)), "level", "conf = 0.95"),
    list(quote(confint(s, "first x9")), "parm", "not there"),
    list(quote(confint(s, 20)), "parm"),
    list(quote(confint(s, levl = 0.9)), "...")
  ))
})

test_that("plot() of a table loads pls to draw it", {
  # pls's method for the table is registered once pls is loaded: in a
  # session that had not loaded it, plot() stopped in plot.default().
  skip_if_not_installed("pls")
  skip_if(under_valgrind(), "runs R in a child process")
  out <- child_rscript(c(
    "suppressPackageStartupMessages(library(korvane))",
    "set.seed(1)",
    "x <- matrix(runif(120), ncol = 3)",
    "f <- pls_fit(x, x[, 1] + x[, 2]^2, ncomp = 2, validation = 'cv')",
    "grDevices::pdf(NULL)",
    "plot(r2(f))",
    "cat('drawn\\n')"
  ))
  expect_identical(out, "drawn")
})
