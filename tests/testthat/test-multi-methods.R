# Several outputs in one call: the methods of a set, its formula interface,
# its plans, intervals, aggregates and print-outs.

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
