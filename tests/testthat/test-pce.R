test_that("the Ishigami metamodel gets the indices and a held-out Q2", {
  set.seed(20261221)
  x <- runif_box(500, rep(-pi, 3), rep(pi, 3))
  # A fixed number of components keeps the test fast; anything from 15 to
  # 80 passes on this sample, and cross-validation picks within that range.
  fit <- pce_fit(x, ishigami(x), degree = 8, lower = -pi, upper = pi,
                 ncomp = 30, validation = "none")
  x_test <- runif_box(2000, rep(-pi, 3), rep(pi, 3))
  y_test <- ishigami(x_test)
  expect_gt(q2_ref(y_test, predict(fit, x_test)), 0.995)
  s <- sobol_indices(fit)
  exact <- ishigami_indices()
  expect_lt(max(abs(s$first - exact$first)), 0.01)
  expect_lt(max(abs(s$total - exact$total)), 0.01)
})

test_that("the number of components is the one of largest CV Q2", {
  set.seed(5)
  x <- runif_box(120, c(0, 0), c(1, 2))
  y <- exp(x[, 1]) * sin(x[, 2]) + 0.05 * rnorm(120)
  fit <- pce_fit(x, y, degree = 5, lower = c(0, 0), upper = c(1, 2),
                 folds = 5)
  q2 <- unname(fit$pls$validation$q2)
  expect_identical(fit$ncomp, which.max(q2))
  expect_identical(fit$q2_pls, max(q2))
  expect_identical(fit$r2, unname(fit$pls$r2[fit$ncomp]))
  # The choice is settled: components were explored past it, none of which
  # beats it, unless the basis allows no more.
  explored <- length(q2)
  expect_true(explored > fit$ncomp || explored == nrow(fit$terms) - 1L)
  expect_true(all(q2[-seq_len(fit$ncomp)] <= q2[fit$ncomp]))
  # The rounds share one split: the explored Q2 are those of a single fit
  # with as many components on the same folds.
  design <- legendre_design(rescale_unit(x, c(0, 0), c(1, 2)),
                            fit$terms[-1, , drop = FALSE])
  ref <- pls_fit(design, y, ncomp = explored, validation = "cv",
                 folds = fit$pls$validation$folds)
  expect_identical(unname(ref$validation$q2), q2)
  expect_identical(sort(unique(fit$pls$validation$folds)), 1:5)
})

test_that("coefficients are the PLS ones on the rescaled design", {
  set.seed(6)
  lower <- c(-2, 5)
  upper <- c(3, 6)
  x <- runif_box(60, lower, upper)
  y <- x[, 1]^2 * x[, 2] + cos(x[, 2])
  fit <- pce_fit(x, y, degree = 4, lower = lower, upper = upper, ncomp = 6,
                 validation = "none")
  terms <- chaos_terms(2, 4)
  design <- legendre_design(rescale_unit(x, lower, upper),
                            terms[-1, , drop = FALSE])
  ref <- pls_fit(design, y, ncomp = 6)
  expect_identical(unname(coef(fit)),
                   unname(c(ref$intercept[6], ref$coefficients[, 6])))
  expect_identical(unname(fit$terms), unname(terms))
  expect_identical(fit$ncomp, 6L)
  expect_identical(fit$q2, NA_real_)
})

test_that("predict() in the original units is the expansion by hand", {
  set.seed(7)
  lower <- c(-1, 100, 0)
  upper <- c(4, 250, 0.5)
  x <- runif_box(150, lower, upper)
  y <- sin(x[, 1]) + (x[, 2] / 100)^2 * x[, 3] + x[, 1] * x[, 3]
  fit <- pce_fit(x, y, degree = 5, lower = lower, upper = upper)
  x_new <- runif_box(40, lower, upper)
  by_hand <- expansion_ref(to_unit_ref(x_new, lower, upper), fit$terms,
                           coef(fit))
  # Recurrence against closed forms, and another order of the sum.
  expect_equal(unname(predict(fit, x_new)), by_hand, tolerance = 1e-12)
  # One set of fitted values: the predictions at the training runs, those
  # of the PLS model behind the expansion.
  expect_identical(predict(fit), fitted(fit))
  expect_identical(predict(fit, x), fitted(fit))
  expect_identical(unname(fitted(fit)),
                   unname(fitted(fit$pls, ncomp = fit$ncomp)))
  expect_equal(unname(fitted(fit)),
               expansion_ref(to_unit_ref(x, lower, upper), fit$terms,
                             coef(fit)), tolerance = 1e-12)
  expect_identical(residuals(fit), y - fitted(fit))
  # The response and the runs, held once (in the PLS fit) and read back.
  expect_identical(korvane:::fit_response(fit), y)
  expect_identical(nobs(fit), 150L)
  # Outside the bounds: extrapolated, with a warning.
  x_out <- x_new[1:3, ]
  x_out[2, 3] <- 0.7
  expect_warning(p_out <- predict(fit, x_out), "1 of 3 points")
  expect_equal(unname(p_out),
               expansion_ref(to_unit_ref(x_out, lower, upper), fit$terms,
                             coef(fit)), tolerance = 1e-12)
  cnd <- expect_error(predict(fit, x_new[, 1:2]), class = "korvane_error_arg")
  expect_identical(cnd$arg, "newdata")
})

test_that("data frames and formulas give the matrix fit", {
  set.seed(8)
  x <- runif_box(90, c(0, 0), c(1, 1))
  y <- x[, 1] * exp(x[, 2])
  df <- data.frame(temp = x[, 1], load = x[, 2])
  # The same seed before each fit, for the same split into folds.
  set.seed(80)
  fit_m <- pce_fit(x, y, degree = 3, lower = 0, upper = 1)
  set.seed(80)
  fit_df <- pce_fit(df, y, degree = 3, lower = 0, upper = 1)
  set.seed(80)
  fit_f <- pce_fit(y ~ temp + load, data = cbind(df, y = y), degree = 3,
                   lower = 0, upper = 1)
  expect_identical(unname(coef(fit_df)), unname(coef(fit_m)))
  expect_identical(coef(fit_f), coef(fit_df))
  expect_identical(colnames(fit_df$terms), c("temp", "load"))
  expect_identical(sobol_indices(fit_df)$input, c("temp", "load"))
  x_new <- runif_box(10, c(0, 0), c(1, 1))
  df_new <- data.frame(load = x_new[, 2], temp = x_new[, 1], other = 1)
  # Columns found by name, whatever their order.
  expect_identical(unname(predict(fit_df, df_new)),
                   unname(predict(fit_m, x_new)))
  expect_identical(unname(predict(fit_f, df_new)),
                   unname(predict(fit_m, x_new)))
  cnd <- expect_error(predict(fit_f, x_new), class = "korvane_error_arg")
  expect_identical(cnd$arg, "newdata")
  cnd <- expect_error(pce_fit(y ~ ., data = list(y = y)),
                      class = "korvane_error_arg")
  expect_identical(cnd$arg, "data")
  df_na <- cbind(df, y = y)
  df_na$temp[4] <- NA
  cnd <- expect_error(pce_fit(y ~ ., data = df_na, lower = 0, upper = 1),
                      class = "korvane_error_arg", regexp = "missing")
  # The fault is in `data`, not in the formula passed as `x`.
  expect_identical(cnd$arg, "data")
  # A missing input gives a missing prediction, the others are kept.
  p_na <- predict(fit_f, df_na[1:5, ])
  expect_identical(unname(is.na(p_na)), c(FALSE, FALSE, FALSE, TRUE, FALSE))
  expect_identical(unname(p_na[-4]), unname(predict(fit_m, x[-4, ][1:4, ])))
})

test_that("bounds must contain the sample", {
  set.seed(9)
  x <- runif_box(50, c(0, 0), c(1, 1))
  y <- x[, 1] + x[, 2]
  fit_bounds <- function(...) {
    pce_fit(x, y, degree = 2, ncomp = 2, validation = "none", ...)
  }
  expect_message(fit <- fit_bounds(), "range of the sample")
  expect_identical(unname(fit$lower), apply(x, 2, min))
  expect_identical(unname(fit$upper), apply(x, 2, max))
  expect_message(fit <- fit_bounds(lower = 0), "`upper`")
  expect_identical(unname(fit$lower), c(0, 0))

  cases <- list(
    list(list(lower = 0.1, upper = 1), "lower", "input 'x1'|input 'x2'"),
    list(list(lower = c(0, 0.5), upper = 1), "lower", "input 'x2'"),
    list(list(lower = 0, upper = c(1, 0.9)), "upper", "above it"),
    list(list(lower = 0, upper = c(1, 0)), "upper", "above `lower`"),
    list(list(lower = c(0, 0, 0), upper = 1), "lower", "length 1 or 2"),
    list(list(lower = NA_real_, upper = 1), "lower", "missing"),
    list(list(lower = 0, upper = Inf), "upper", "finite")
  )
  for (case in cases) {
    expect_arg_error(do.call(fit_bounds, case[[1]]), case[[2]], case[[3]],
                     label = case[[3]])
  }
  x[, 2] <- 0.5
  cnd <- suppressMessages(expect_error(
    pce_fit(x, y, degree = 2), class = "korvane_error_arg",
    regexp = "constant input"
  ))
  expect_identical(cnd$arg, "x")
})

test_that("pce_fit() validates its arguments, naming them", {
  set.seed(10)
  x <- runif_box(40, c(0, 0), c(1, 1))
  y <- x[, 1] - x[, 2]
  cases <- list(
    list(list(x = "a"), "x"),
    list(list(x = cbind(x, NA)), "x"),
    list(list(x = data.frame(a = letters[1:40], b = 1)), "x"),
    list(list(y = y[-1]), "y"),
    list(list(y = replace(y, 3, NA)), "y"),
    list(list(degree = 0), "degree"),
    list(list(degree = 31), "degree"),
    list(list(degree = 2.5), "degree"),
    list(list(q = 0), "q"),
    list(list(q = 1.5), "q"),
    list(list(max_interaction = 3), "max_interaction"),
    list(list(ncomp = 0), "ncomp"),
    list(list(ncomp = 100), "ncomp"),
    list(list(ncomp = NULL, validation = "none"), "ncomp"),
    list(list(validation = "bootstrap"), "validation"),
    list(list(folds = 1), "folds"),
    list(list(folds = "ten"), "folds"),
    list(list(lower = "0"), "lower"),
    list(list(unknown = 1), "...")
  )
  base <- list(x = x, y = y, degree = 2, lower = 0, upper = 1)
  for (case in cases) {
    args <- utils::modifyList(base, case[[1]], keep.null = TRUE)
    expect_arg_error(do.call(pce_fit, args), case[[2]],
                     label = names(case[[1]])[1])
  }
})

test_that("print, summary and plot describe the fit", {
  set.seed(12)
  x <- runif_box(200, c(-1, -1), c(1, 1))
  y <- x[, 1] + 2 * x[, 2]^2 + 0.5 * x[, 1] * x[, 2]
  fit <- pce_fit(x, y, degree = 3, lower = -1, upper = 1, folds = 4)
  expect_output(print(fit), "10 terms")
  expect_output(print(fit), "4-fold cross-validated")
  s <- summary(fit, n_terms = 3)
  expect_s3_class(s, "summary.korvane_pce")
  expect_identical(s$n_terms, 10L)
  # 2 x2^2 = (4 P2(x2) + 2) / 3 carries the most variance, (4/3)^2 / 5,
  # against 1 / 3 for x1.
  expect_identical(s$largest$term[1], colnames(legendre_design(
    matrix(0, 1, 2), matrix(c(0L, 2L), 1)
  )))
  expect_equal(sum(s$largest$share), 1, tolerance = 1e-8)
  expect_output(print(s), "Largest terms")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (which in 1:4) {
    expect_identical(withVisible(plot(fit, which = which)),
                     list(value = fit, visible = FALSE))
  }
  cnd <- expect_error(plot(fit, which = 5), class = "korvane_error_arg")
  expect_identical(cnd$arg, "which")
})

test_that("the fit's failures name an argument the caller gave", {
  set.seed(14)
  # Degree 6 in 100 inputs is a basis of 1.6e9 terms: `degree` is at fault.
  x <- matrix(runif(50 * 100), 50, 100)
  expect_arg_error(pce_fit(x, x[, 1], degree = 6, lower = 0, upper = 1),
                   "degree", "is too large")
  # Two runs leave no training run for a component: the runs are at
  # fault, not the degree the caller never gave.
  x <- matrix(runif(6), 2, 3)
  expect_arg_error(pce_fit(x, x[, 1] + x[, 2]^2, lower = 0, upper = 1),
                   "x", "too few rows \\(2\\)")
  # No runs: one error, no warning on the way.
  expect_no_warning(expect_arg_error(
    pce_fit(x[0, ], numeric(), lower = 0, upper = 1), "x", "2 rows"
  ))
  # Three runs: the selection keeps no term, and says so of the runs.
  x <- matrix(runif(9), 3, 3)
  expect_arg_error(pce_fit(x, x[, 1] + x[, 2]^2, lower = 0, upper = 1),
                   "x", "too few rows \\(3\\) for a search")
  # Enough runs, but one holds a failed simulation's value: the message
  # says that the output can be at fault, not the runs alone.
  set.seed(8)
  x <- matrix(runif(300, -pi, pi), 100, 3)
  y <- ishigami(x)
  y[5] <- 1e6
  expect_arg_error(pce_fit(x, y, lower = -pi, upper = pi, refits = FALSE),
                   "x", "selection keeps no term.*an outlying run")
})

test_that("responses whose squares overflow or underflow fit exactly", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  set.seed(15)
  x <- runif_box(80, c(-1, -1), c(1, 1))
  y <- exp(x[, 1]) * (1 + x[, 2]^2)
  set.seed(1)
  ref <- pce_fit(x, y, degree = 4, lower = -1, upper = 1)
  for (e in c(-700, -520, 515, 900)) {
    set.seed(1)
    fit <- pce_fit(x, y * 2^e, degree = 4, lower = -1, upper = 1)
    expect_identical(fit$coefficients, ref$coefficients * 2^e)
    expect_identical(korvane:::fit_q2_path(fit), korvane:::fit_q2_path(ref))
    expect_identical(fitted(fit), fitted(ref) * 2^e)
    expect_identical(korvane:::fit_response(fit), y * 2^e)
    expect_identical(predict(fit, x[1:5, ]), predict(ref, x[1:5, ]) * 2^e)
    expect_identical(sobol_indices(fit)$total, sobol_indices(ref)$total)
  }
  # Scales that are not powers of two fit too, searched.
  for (s in c(1.3e154, 1e-200)) {
    set.seed(1)
    fit <- pce_fit(x, y * s, lower = -1, upper = 1)
    expect_gt(fit$q2, 0.999)
  }
})

test_that("predict() refuses what it would otherwise ignore", {
  set.seed(16)
  x <- runif_box(40, c(0, 0), c(1, 1))
  fit <- pce_fit(x, x[, 1] + x[, 2], degree = 2, lower = 0, upper = 1,
                 ncomp = 2, validation = "none")
  expect_arg_error(predict(fit, nwedata = x[1:2, ]), "...", "nwedata")
  expect_arg_error(predict(fit, x, interval = "prediction"), "...",
                   "interval")
  expect_arg_error(predict(fit, x, se.fit = TRUE), "...", "se.fit")
})
