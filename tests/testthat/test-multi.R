# Several outputs in one call: each output's metamodel is the single-output
# fit of that output, its indices those of that fit, and the aggregated
# indices the variance-weighted ones.

# The Ishigami function with a = 7 s at the values `s`: one column each.
ishigami_field <- function(n, s, seed = 1) {
  set.seed(seed)
  x <- matrix(runif(3 * n, -pi, pi), ncol = 3,
              dimnames = list(NULL, c("x1", "x2", "x3")))
  y <- vapply(s, function(v) ishigami(x, a = 7 * v), numeric(n))
  colnames(y) <- paste0("s", seq_along(s))
  list(x = x, y = y, s = s)
}

# A metamodel without what two fits cannot share: the closures of the
# laws (made at fit time, compared by what they describe) and, when asked,
# the call.
comparable <- function(fit, call = TRUE) {
  fit$laws <- lapply(fit$laws, function(l) l[c("family", "params",
                                               "support")])
  if (!call) fit$call <- NULL
  fit
}

comparable_set <- function(set, call = TRUE) {
  lapply(unclass(set), comparable, call = call)
}

# The warnings and messages an expression gives, and its value.
conditions <- function(expr) {
  warnings <- messages <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  }, message = function(m) {
    messages <<- c(messages, conditionMessage(m))
    invokeRestart("muffleMessage")
  })
  list(value = value, warnings = warnings, messages = messages)
}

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

test_that("the methods of a set are those of its outputs", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  skip_on_cran()
  d <- ishigami_field(150, c(0.2, 0.6, 1))
  set.seed(6)
  fit <- pce_fit(d$x, d$y, degree = 8, lower = -pi, upper = pi)
  x_new <- matrix(runif(30, -pi, pi), ncol = 3,
                  dimnames = list(NULL, colnames(d$x)))
  p <- predict(fit, x_new)
  expect_identical(dim(p), c(10L, 3L))
  expect_identical(colnames(p), colnames(d$y))
  for (j in 1:3) {
    expect_identical(unname(p[, j]), unname(predict(fit[[j]], x_new)))
    expect_identical(coef(fit)[[j]], coef(fit[[j]]))
    expect_identical(unname(fitted(fit)[, j]), unname(fitted(fit[[j]])))
    expect_identical(unname(residuals(fit)[, j]),
                     unname(residuals(fit[[j]])))
  }
  expect_identical(predict(fit), fitted(fit))
  expect_identical(names(coef(fit)), colnames(d$y))
  # One extrapolation warning for all the outputs.
  x_out <- x_new
  x_out[2, 1] <- 4
  expect_length(conditions(predict(fit, x_out))$warnings, 1L)
  expect_identical(fit$s2, fit[["s2"]])
  expect_identical(fit[[2]], fit[["s2"]])
  expect_identical(names(fit), colnames(d$y))
  sub <- fit[c("s3", "s1")]
  expect_s3_class(sub, "korvane_pce_set")
  expect_identical(names(sub), c("s3", "s1"))
  expect_identical(sub[["s1"]], fit[["s1"]])
  expect_arg_errors(list(
    list(quote(fit[["s9"]]), "i", "no 's9'"),
    list(quote(fit$s), "name", "no 's'"),
    list(quote(fit[[4]]), "i"),
    list(quote(fit["s9"]), "i"),
    list(quote(predict(fit, x_new[, 1:2])), "newdata"),
    list(quote(coef(fit, 1)), "..."),
    list(quote(plot(fit, which = 3)), "which"),
    list(quote(plot(fit, at = 1:2)), "at"),
    list(quote(update(sub)), "object")
  ))

  out <- utils::capture.output(print(fit))
  expect_match(out[1], "Polynomial chaos metamodels of 3 outputs")
  rows <- out[grepl("^ +s[0-9] ", out)]
  expect_length(rows, 3L)
  for (j in 1:3) {
    f <- fit[[j]]
    expect_match(rows[j], paste0("^ +s", j, " +", korvane:::format_stats(
      f$q2), " +", f$degree, " +", nrow(f$terms), " +", f$ncomp))
  }
  sm <- summary(fit)
  expect_identical(sm$outputs$q2, unname(vapply(unclass(fit), `[[`, 0,
                                                "q2")))
  for (j in 1:3) {
    s1 <- sobol_indices(fit[[j]])
    expect_identical(sm$outputs$variance[j], attr(s1, "variance"))
    expect_identical(sm$outputs$mean[j], attr(s1, "mean"))
  }
  expect_output(print(sm), "Outputs \\(mean and variance")

  # update() refits the whole call, as for one output.
  # Degree 4 is poor: its warning is tested elsewhere.
  set.seed(7)
  up <- suppressWarnings(update(fit, degree = 4))
  set.seed(7)
  direct <- suppressWarnings(pce_fit(d$x, d$y, degree = 4, lower = -pi,
                                     upper = pi))
  expect_identical(comparable_set(up), comparable_set(direct))
  # An output's metamodel refits that output alone.
  expect_identical(deparse(fit[["s2"]]$call$y), "d$y[, \"s2\"]")
  set.seed(8)
  one <- update(fit[["s2"]], degree = 3)
  set.seed(8)
  expect_identical(comparable(one), comparable(
    pce_fit(d$x, d$y[, "s2"], degree = 3, lower = -pi, upper = pi)
  ))

  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  for (w in 1:2) {
    expect_identical(withVisible(plot(fit, which = w, at = d$s)),
                     list(value = fit, visible = FALSE))
  }
})

test_that("the formula interface takes cbind() of the outputs", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  skip_on_cran()
  d <- ishigami_field(120, c(0.5, 1))
  df <- data.frame(d$x, hot = d$y[, 1], cold = d$y[, 2], junk = 1)
  set.seed(9)
  fit <- pce_fit(cbind(hot, cold) ~ . - junk, data = df, degree = 8,
                 lower = -pi, upper = pi)
  expect_identical(names(fit), c("hot", "cold"))
  expect_identical(format(formula(fit)), "cbind(hot, cold) ~ x1 + x2 + x3")
  expect_identical(format(formula(fit[["cold"]])), "cold ~ x1 + x2 + x3")
  set.seed(9)
  alone <- pce_fit(cold ~ x1 + x2 + x3, data = df, degree = 8,
                   lower = -pi, upper = pi)
  expect_identical(comparable(fit[["cold"]], call = FALSE),
                   comparable(alone, call = FALSE))
  expect_identical(predict(fit, df[1:4, ])[, "cold"],
                   predict(alone, df[1:4, ]))
  # Without x3 the metamodels are poor.
  set.seed(10)
  up <- suppressWarnings(update(fit, . ~ . - x3))
  expect_identical(format(formula(up)), "cbind(hot, cold) ~ x1 + x2")
  set.seed(10)
  one <- update(fit[["hot"]], . ~ . - x3)
  expect_identical(format(formula(one)), "hot ~ x1 + x2")
  expect_identical(comparable(one, call = FALSE),
                   comparable(up[["hot"]], call = FALSE))
})

test_that("the outputs' fits are the same whatever the plan", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  skip_on_cran()
  d <- ishigami_field(150, seq(0, 1, length.out = 5))
  fits <- function() {
    set.seed(11)
    fit <- pce_fit(d$x, d$y, lower = -pi, upper = pi)
    set.seed(12)
    s <- sobol_indices(fit, conf = 0.9, replicates = 8, second_order = TRUE)
    list(comparable_set(fit), s)
  }
  expect_same_under_workers(fits)
})

test_that("a set's intervals are its outputs' own, on shared resamples", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  d <- ishigami_field(200, c(0.4, 1))
  set.seed(13)
  fit <- pce_fit(d$x, d$y, degree = 6, lower = -pi, upper = pi)
  for (interval in c("normal", "percentile")) {
    set.seed(14)
    s <- sobol_indices(fit, second_order = TRUE, conf = 0.9,
                       replicates = 15, interval = interval)
    for (j in 1:2) {
      set.seed(14)
      expect_identical(s$outputs[[j]], sobol_indices(
        fit[[j]], second_order = TRUE, conf = 0.9, replicates = 15,
        interval = interval
      ))
    }
    expect_identical(s$total_lower[2, ], setNames(s$outputs[[2]]$total_lower,
                                                  s$aggregated$input))
    agg <- s$aggregated
    expect_identical(attr(agg, "replicates"), 15L)
    for (col in c("first", "total")) {
      lo <- agg[[paste0(col, "_lower")]]
      hi <- agg[[paste0(col, "_upper")]]
      expect_true(all(lo >= 0 & lo <= hi & hi <= 1))
    }
  }
  # Without conf, each output's indices are its metamodel's.
  s <- sobol_indices(fit)
  expect_identical(s$outputs$s1, sobol_indices(fit$s1))
  expect_null(attr(s$aggregated, "conf"))
  expect_arg_error(sobol_indices(fit, conf = 2), "conf")
})

test_that("outputs in the basis give the closed-form aggregate, no spread", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  # Each refit with all the components is least squares on the basis and
  # recovers the expansions to rounding.
  set.seed(15)
  x <- matrix(runif(120), ncol = 2)
  z <- 2 * x - 1
  p2 <- (3 * z[, 2]^2 - 1) / 2
  y <- cbind(a = 1 + z[, 1] + 0.5 * z[, 1] * z[, 2],
             b = 2 * p2 - z[, 2],
             c = 3 * z[, 1] + p2)
  fit <- pce_fit(x, y, degree = 2, lower = 0, upper = 1, ncomp = 5)
  set.seed(16)
  s <- sobol_indices(fit, conf = 0.9, replicates = 10, second_order = TRUE)
  # Term variances c^2 / prod(2 g + 1): partial variances of x1, x2 and
  # the pair, by output.
  parts <- rbind(a = c(1 / 3, 0, 0.25 / 9), b = c(0, 4 / 5 + 1 / 3, 0),
                 c = c(3, 1 / 5, 0))
  v <- rowSums(parts)
  expect_equal(unname(s$variance), unname(v), tolerance = 1e-10)
  expect_equal(s$aggregated$first, colSums(parts[, 1:2]) / sum(v),
               tolerance = 1e-10)
  expect_equal(s$aggregated$total,
               (colSums(parts[, 1:2]) + sum(parts[, 3])) / sum(v),
               tolerance = 1e-10)
  expect_equal(attr(s$aggregated, "second_order")$second,
               sum(parts[, 3]) / sum(v), tolerance = 1e-10)
  for (col in c("first", "total")) {
    expect_equal(s$aggregated[[paste0(col, "_lower")]], s$aggregated[[col]],
                 tolerance = 1e-9)
    expect_equal(s$aggregated[[paste0(col, "_upper")]], s$aggregated[[col]],
                 tolerance = 1e-9)
  }
})

test_that("a set's indices print the aggregate first and plot", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  d <- ishigami_field(150, c(0, 0.5, 1))
  set.seed(17)
  fit <- pce_fit(d$x, d$y, degree = 6, lower = -pi, upper = pi)
  set.seed(18)
  s <- sobol_indices(fit, conf = 0.95, replicates = 10)
  out <- utils::capture.output(print(s))
  expect_match(out[1], "Sobol' indices of 3 outputs")
  expect_match(out[2], "^Call: sobol_indices\\(fit = fit, conf = 0.95")
  expect_match(out[3], "From the metamodels of 3 outputs on 150 runs",
               fixed = TRUE)
  expect_match(out[4], "^Aggregated")
  expect_match(out[5], "95% bootstrap normal intervals from 10 refits")
  agg <- s$aggregated
  row <- out[grepl("^ +x1 ", out)][1]
  cells <- formatC(c(agg$first[1], agg$first_bias[1], agg$first_se[1],
                     agg$first_lower[1], agg$first_upper[1]),
                   format = "f", digits = 4)
  expect_match(row, paste0(cells, collapse = " +"))
  by <- out[grepl("^ +s[0-9] ", out)]
  expect_length(by, 3L)
  expect_match(by[3], formatC(s$total[3, "x3"], format = "f", digits = 4),
               fixed = TRUE)
  short <- utils::capture.output(print(s, n_outputs = 2))
  expect_true(any(grepl("Range over the 3 outputs", short, fixed = TRUE)))
  expect_false(any(grepl("^ +s[0-9] ", short)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(withVisible(plot(s, at = d$s)),
                   list(value = s, visible = FALSE))
  expect_identical(plot(sobol_indices(fit)), sobol_indices(fit))
  expect_arg_error(plot(s, col = "red"), "col")
})
