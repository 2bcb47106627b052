# Several outputs in one call: each output's metamodel is the single-output
# fit of that output, its indices those of that fit, and the aggregated
# indices the variance-weighted ones.

test_that("a field's indices, output by output and aggregated, are exact", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  skip_on_cran()
  d <- ishigami_field(500, c(0, 0.2, 0.45, 0.7, 1))
  set.seed(2)
  fit <- pce_fit(d$x, d$y, lower = -pi, upper = pi)
  expect_s3_class(fit, "korvane_pce_set")
  s <- sobol_indices(fit, second_order = TRUE)
  exact <- lapply(d$s, function(v) ishigami_indices(a = 7 * v))
  v <- vapply(exact, attr, numeric(1), "variance")
  for (k in seq_along(d$s)) {
    expect_lt(max(abs(s$outputs[[k]]$first - exact[[k]]$first)), 0.005)
    expect_lt(max(abs(s$outputs[[k]]$total - exact[[k]]$total)), 0.005)
  }
  expect_identical(unname(s$first[2, ]), s$outputs[[2]]$first)
  # The closed form of the aggregate: partial variances summed over the
  # outputs, over the sum of their variances.
  agg <- function(col) {
    colSums(t(vapply(exact, `[[`, numeric(3), col)) * v) / sum(v)
  }
  expect_lt(max(abs(s$aggregated$first - agg("first"))), 0.005)
  expect_lt(max(abs(s$aggregated$total - agg("total"))), 0.005)
  v13 <- vapply(exact, function(e) attr(e, "second_order")$second[2], 0) * v
  second <- attr(s$aggregated, "second_order")
  expect_lt(abs(second$second[2] - sum(v13) / sum(v)), 0.005)
  expect_equal(attr(s$aggregated, "variance"), sum(s$variance),
               tolerance = 1e-14)
})

test_that("each output's metamodel is the fit of that output alone", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  skip_on_cran()
  d <- ishigami_field(160, c(0.3, 1))
  cases <- list(
    list(args = list(), pick = function(y, j) y[, j]),
    list(args = list(degree = 4, basis = "full"),
         pick = function(y, j) y[, j]),
    list(args = list(degree = 5, ncomp = 6, validation = "none"),
         pick = function(y, j) y[, j])
  )
  for (case in cases) {
    # Some of these fits are poor: their warnings are tested elsewhere.
    set.seed(3)
    set <- suppressWarnings(do.call(pce_fit, c(
      list(d$x, d$y, lower = -pi, upper = pi), case$args
    )))
    for (j in 1:2) {
      set.seed(3)
      one <- do.call(pce_fit, c(list(d$x, d$y[, j], lower = -pi,
                                     upper = pi), case$args))
      expect_identical(comparable(set[[j]], call = FALSE),
                       comparable(one, call = FALSE))
    }
  }
  # The last case has no validation to report.
  expect_output(print(summary(set)), "Q2: +not validated")
  expect_output(print(set), "no validation")
  # A data frame of outputs is the matrix.
  set.seed(3)
  by_df <- pce_fit(d$x, as.data.frame(d$y), lower = -pi, upper = pi)
  set.seed(3)
  by_m <- pce_fit(d$x, d$y, lower = -pi, upper = pi)
  expect_identical(comparable_set(by_df, call = FALSE),
                   comparable_set(by_m, call = FALSE))
})

test_that("outputs whose squares overflow or underflow fit each exactly", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  d <- ishigami_field(120, c(0.3, 1))
  e <- c(900, -700)
  ys <- d$y * rep(2^e, each = nrow(d$y))
  set.seed(2)
  set <- pce_fit(d$x, ys, degree = 6, lower = -pi, upper = pi)
  for (j in 1:2) {
    set.seed(2)
    one <- pce_fit(d$x, ys[, j], degree = 6, lower = -pi, upper = pi)
    expect_identical(comparable(set[[j]], call = FALSE),
                     comparable(one, call = FALSE))
    set.seed(2)
    plain <- pce_fit(d$x, d$y[, j], degree = 6, lower = -pi, upper = pi)
    expect_identical(coef(set[[j]]), coef(plain) * 2^e[j])
    expect_identical(korvane:::fit_response(set[[j]]), ys[, j])
  }
})

test_that("one output, as a vector or one column, is today's metamodel", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  d <- ishigami_field(120, 1)
  fits <- lapply(list(d$y[, 1], d$y, as.data.frame(d$y)), function(y) {
    set.seed(4)
    pce_fit(d$x, y, degree = 5, lower = -pi, upper = pi)
  })
  for (f in fits) {
    expect_s3_class(f, "korvane_pce")
    expect_identical(comparable(f, call = FALSE),
                     comparable(fits[[1]], call = FALSE))
    expect_identical(utils::capture.output(print(f)),
                     utils::capture.output(print(fits[[1]])))
  }
})

test_that("a bad output is named before anything is fitted", {
  d <- ishigami_field(40, c(0, 0.5, 1))
  y <- d$y
  bad <- function(col, row, value) {
    y[row, col] <- value
    y
  }
  flat <- y
  flat[, 2] <- 3
  two_flat <- flat
  two_flat[, 3] <- -1
  dup <- y
  colnames(dup) <- c("a", "b", "a")
  blank <- y
  colnames(blank) <- c("a", "", "c")
  cases <- list(
    list(flat, "has a constant output, 's2': there is nothing to fit"),
    list(two_flat, "has 2 constant outputs, 's2', 's3'"),
    list(bad(3, 7, NA), "has an output with missing values, 's3'"),
    list(bad(1, 2, NaN), "missing values, 's1'"),
    list(bad(2, 5, Inf), "has an output with infinite values, 's2'"),
    list(dup, "two columns named 'a' \\(columns 1 and 3\\)"),
    list(blank, "column without a name \\(column 2\\)"),
    list(y[-1, ], "must have 40 rows"),
    list(y[, 0], "at least one column"),
    list(cbind(y, s4 = "a"), "numeric")
  )
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  steps <- 0
  for (case in cases) {
    withCallingHandlers(
      expect_arg_error(pce_fit(d$x, case[[1]], lower = -pi, upper = pi),
                       "y", case[[2]]),
      progression = function(cond) steps <<- steps + 1
    )
  }
  # The checks come before the search reports its first step; a fit of
  # good outputs does report.
  expect_identical(steps, 0)
  withCallingHandlers(
    suppressWarnings(pce_fit(d$x, y, degree = 1:2, lower = -pi, upper = pi)),
    progression = function(cond) steps <<- steps + 1
  )
  expect_gt(steps, 0)
  df <- data.frame(d$x, a = y[, 1], b = 2)
  expect_arg_error(pce_fit(cbind(a, b) ~ ., data = df, lower = -pi,
                           upper = pi),
                   "data", paste0("response, 'cbind\\(a, b\\)', that has ",
                                  "a constant output, 'b'"))
})

test_that("outputs that cannot be fitted are named, the first five", {
  failure <- asNamespace("korvane")$worker_failure
  many <- failure(list(failure = "no_candidate"), 3, paste0("s", 1:7))
  expect_identical(many$arg, "x")
  expect_match(many$problem,
               "of 7 outputs, 's1', 's2', 's3', 's4', 's5' and 2 more:",
               fixed = TRUE)
  one <- failure(list(failure = "no_component", reason = "ncomp"), 3, "s2")
  expect_identical(one$arg, "y")
  expect_match(one$problem, "^has an output, 's2', with no variation")
})

test_that("poor outputs are named in one warning, early fits in one message", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  d <- ishigami_field(150, c(1, 0.5))
  set.seed(5)
  y <- cbind(smooth = d$x[, 1] + d$x[, 2]^2, d$y, linear = d$x[, 3])
  # Degree 3 cannot follow the Ishigami function with a > 0.
  got <- conditions(pce_fit(d$x, y, degree = 3, lower = -pi, upper = pi))
  q2 <- vapply(unclass(got$value), `[[`, numeric(1), "q2")
  poor <- names(q2)[q2 < 0.9]
  expect_identical(poor, c("s1", "s2"))
  expect_length(got$warnings, 1L)
  expect_match(got$warnings, "The metamodels of 2 of the 4 outputs",
               fixed = TRUE)
  for (o in poor) {
    expect_match(got$warnings, paste0("'", o, "' (Q2 = ",
                                      format(round(q2[[o]], 4)), ")"),
                 fixed = TRUE)
  }
  expect_false(grepl("'smooth'|'linear'", got$warnings))
  # summary() and sobol_indices() say it again, once.
  expect_length(conditions(summary(got$value))$warnings, 1L)
  expect_length(conditions(sobol_indices(got$value))$warnings, 1L)

  # One run differs from the others in two outputs: a fold trains on a
  # constant response. One message, naming both.
  n <- 30
  x <- matrix(seq(0.01, 0.99, length.out = 2 * n), ncol = 2)
  spike <- c(1, rep(0, n - 1))
  y <- cbind(a = spike, b = x[, 1] + x[, 2], c = rev(spike))
  set.seed(1)
  got <- conditions(pce_fit(x, y, degree = 2, lower = 0, upper = 1))
  expect_length(got$messages, 1L)
  expect_match(got$messages,
               "The cross-validation fits of 2 of the 3 outputs ended early",
               fixed = TRUE)
  expect_match(got$messages, "'a' (1 of 10 fits, at 0 components)",
               fixed = TRUE)
  expect_match(got$messages, "'c' (1 of 10 fits, at 0 components)",
               fixed = TRUE)
  expect_match(got$value[["a"]]$events, "The final model's Q2 is affected",
               fixed = TRUE)
  # What it means is said once, for both.
  expect_length(gregexpr("predict the held-out runs", got$messages,
                         fixed = TRUE)[[1L]], 1L)
  expect_match(got$messages, "The Q2 of 'a', 'c' is affected", fixed = TRUE)
  set.seed(1)
  quiet <- conditions(pce_fit(x, y, degree = 2, lower = 0, upper = 1,
                              quiet = TRUE))
  expect_length(quiet$messages, 0L)
  expect_identical(comparable_set(quiet$value, call = FALSE),
                   comparable_set(got$value, call = FALSE))
})

