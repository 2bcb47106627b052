# Intervals on the indices, warnings on the fit, and the report of the
# fits behind it.

trust_ishigami <- function(n, degree, seed = 1, ...) {
  set.seed(seed)
  x <- matrix(runif(3 * n, -pi, pi), ncol = 3)
  pce_fit(x, ishigami(x), degree = degree, lower = -pi, upper = pi, ...)
}

# The `v` of every abline() call a plot makes.
plot_marks <- function(draw) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  draw()
  ops <- grDevices::recordPlot()[[1]]
  v <- lapply(ops, function(op) {
    args <- op[[2]]
    if (identical(args[[1]]$name, "C_abline")) args[[5]]
  })
  as.integer(unlist(v))
}

test_that("without conf, sobol_indices() gives the indices alone", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  fit <- trust_ishigami(200, 6)
  s <- sobol_indices(fit, second_order = TRUE)
  expect_identical(names(s), c("input", "first", "total"))
  expect_null(attr(s, "conf"))
  expect_identical(names(attr(s, "second_order")),
                   c("input1", "input2", "second"))
})

test_that("an exactly representable model has intervals of zero width", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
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
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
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

# The first-order and total indices of the expansion `coef` on the
# uniform Legendre terms `terms`, in plain R.
uniform_indices <- function(terms, coef) {
  v <- coef^2 * apply(1 / (2 * terms + 1), 1, prod)
  v[rowSums(terms) == 0] <- 0
  only <- rowSums(terms > 0) == 1
  rbind(first = colSums(v * (terms > 0 & only)),
        total = colSums(v * (terms > 0))) / sum(v)
}

test_that("normal and percentile intervals are those of the refits", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  fit <- trust_ishigami(200, 6)
  # The folds' refits of the whole fit (here, of its number of
  # components): the grouped jackknife's spread.
  per_fold <- vapply(fit$refits, function(r) {
    uniform_indices(r$terms, r$coefficients)
  }, matrix(0, 2, 3))
  k <- length(fit$refits)
  sd_jack <- apply(per_fold, 1:2, function(v) {
    sqrt((k - 1) / k * sum((v - mean(v))^2))
  })
  set.seed(12)
  boot <- korvane:::bootstrap_indices(fit, 25, FALSE)
  set.seed(12)
  nrm <- sobol_indices(fit, conf = 0.9, replicates = 25)
  set.seed(12)
  pct <- sobol_indices(fit, conf = 0.9, replicates = 25,
                       interval = "percentile")
  z <- stats::qnorm(0.95)
  for (col in c("first", "total")) {
    # sd() accumulates in long double, the intervals in double.
    sd_ref <- pmax(apply(boot[[col]], 2, stats::sd), sd_jack[col, ])
    expect_equal(nrm[[paste0(col, "_lower")]],
                 pmax(0, nrm[[col]] - z * sd_ref), tolerance = 1e-10)
    expect_equal(nrm[[paste0(col, "_upper")]],
                 pmin(1, nrm[[col]] + z * sd_ref), tolerance = 1e-10)
    q <- apply(boot[[col]], 2, stats::quantile, probs = c(0.05, 0.95),
               names = FALSE)
    half <- z * sd_jack[col, ]
    expect_equal(pct[[paste0(col, "_lower")]],
                 pmax(0, pmin(q[1, ], pct[[col]] - half)), tolerance = 1e-10)
    expect_equal(pct[[paste0(col, "_upper")]],
                 pmin(1, pmax(q[2, ], pct[[col]] + half)), tolerance = 1e-10)
  }
  # The folds' spread widens some of them here, and the print-out says
  # whence the intervals come.
  expect_true(any(sd_jack > apply(boot$total, 2, stats::sd)))
  expect_output(print(nrm), paste("widened to the spread of the whole fit",
                                  "redone on", k, "folds"), fixed = TRUE)
})

test_that("intervals follow the caller's seed", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  # A fit that chose nothing: its intervals are the bootstrap's alone.
  fit <- trust_ishigami(200, 6, ncomp = 12)
  expect_null(fit$refits)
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
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  skip_on_cran()
  fit <- trust_ishigami(200, 6)
  expect_same_under_workers(function() {
    set.seed(5)
    sobol_indices(fit, second_order = TRUE, conf = 0.95, replicates = 10)
  })
})

test_that("intervals are printed beside the estimates and drawn", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  fit <- trust_ishigami(200, 6)
  set.seed(6)
  s <- sobol_indices(fit, second_order = TRUE, conf = 0.95, replicates = 10)
  out <- utils::capture.output(print(s))
  expect_match(out[2], "^From a metamodel of 200 runs: ")
  expect_true(any(startsWith(out,
                             "95% bootstrap normal intervals from 10 refits")))
  # The columns of the field's tools, in their order, for every kind.
  heads <- grep("original", out, value = TRUE, fixed = TRUE)
  expect_length(heads, 3L)
  expect_match(heads, paste0("original +bias +std\\. error +",
                             "min\\. c\\.i\\. +max\\. c\\.i\\."))
  row <- out[grepl("^ +x2 ", out)][1]
  cells <- formatC(c(s$first[2], s$first_bias[2], s$first_se[2],
                     s$first_lower[2], s$first_upper[2]),
                   format = "f", digits = 4)
  expect_match(row, paste0(cells, collapse = " +"))
  # The normal interval is the estimate plus or minus z times the
  # standard error shown, clipped to [0, 1].
  z <- stats::qnorm(0.975)
  expect_equal(s$total_lower, pmax(0, s$total - z * s$total_se),
               tolerance = 1e-12)
  expect_equal(s$total_upper, pmin(1, s$total + z * s$total_se),
               tolerance = 1e-12)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(plot(s), s)
})

test_that("conf and replicates are checked", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  fit <- trust_ishigami(100, 3)
  cases <- list(
    list(quote(sobol_indices(fit, conf = 1)), "conf"),
    list(quote(sobol_indices(fit, conf = 0)), "conf"),
    list(quote(sobol_indices(fit, conf = "0.9")), "conf"),
    list(quote(sobol_indices(fit, conf = 0.9, replicates = 1)),
         "replicates"),
    list(quote(sobol_indices(fit, conf = 0.9, replicates = 2.5)),
         "replicates"),
    # Without `conf` too: a wrong value is not silently ignored.
    list(quote(sobol_indices(fit, replicates = -1)), "replicates"),
    list(quote(sobol_indices(fit, replicates = "many")), "replicates"),
    list(quote(sobol_indices(fit, interval = "basic")), "interval")
  )
  for (case in cases) {
    expect_arg_error(suppressWarnings(eval(case[[1]])), case[[2]],
                     label = deparse1(case[[1]]))
  }
})

test_that("a poor fit is warned of in plain words, a good one is not", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  # Degree 3 cannot follow the Ishigami function: Q2 is about 0.4.
  poor <- trust_ishigami(300, 3)
  expect_lt(poor$q2, 0.9)
  pct <- paste0(formatC(100 * poor$q2, format = "f", digits = 1), "%")
  msg <- paste0("explains only ", pct, " of the variance of new runs")
  expect_warning(sobol_indices(poor), msg, fixed = TRUE)
  expect_warning(summary(poor), msg, fixed = TRUE)
  good <- trust_ishigami(200, 6)
  expect_gt(good$q2, 0.9)
  expect_no_warning(sobol_indices(good))
  expect_no_warning(summary(good))
})

test_that("a number of components at the edge of its search is warned of", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  # Fewer runs than terms: the held-out error keeps falling up to the
  # largest number the training sets allow.
  set.seed(1)
  x <- matrix(runif(100), ncol = 2)
  fit <- pce_fit(x, 1 / (1 + x[, 1]^2 + x[, 2]), degree = 10, lower = 0,
                 upper = 1)
  expect_gt(fit$q2, 0.9)
  expect_identical(fit$ncomp, fit$pls$ncomp)
  expect_lt(fit$ncomp, nrow(fit$terms) - 1L)
  msg <- paste0("The number of components chosen, ", fit$ncomp,
                ", is the largest the search could explore")
  expect_warning(sobol_indices(fit), msg, fixed = TRUE)
  expect_warning(summary(fit), msg, fixed = TRUE)
  # All the terms is least squares on the basis, not an edge.
  ls_fit <- pce_fit(x, x[, 1] + x[, 2], degree = 1, lower = 0, upper = 1)
  expect_identical(ls_fit$ncomp, 2L)
  expect_no_warning(sobol_indices(ls_fit))
})

test_that("a selection the runs stopped has a Q2 that is not optimistic", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  skip_on_cran()
  # The g-function in 20 inputs on 400 runs: the path wants more terms
  # than a third of the runs; the criterion, and the folds' Q2 of the PLS
  # fit on the terms selected with every run, are several times too
  # optimistic on fresh runs. The Q2 of the whole fit redone on each fold
  # is not, and says the metamodel is poor.
  a <- c(0, 0, 1, 1, 2, 2, 4.5, 4.5, 9, 9, rep(99, 10))
  set.seed(42)
  x <- matrix(runif(400 * 20), ncol = 20)
  y <- sobol_g(x, a)
  set.seed(2)
  fit <- pce_fit(x, y, lower = 0, upper = 1, quiet = TRUE)
  expect_identical(nrow(fit$terms) - 1L, 400L %/% 3L)
  expect_gt(fit$q2_pls, 0.9)
  expect_lt(fit$q2, 0.9)
  set.seed(3)
  x_new <- matrix(runif(2000 * 20), ncol = 20)
  y_new <- sobol_g(x_new, a)
  err <- mean((y_new - predict(fit, x_new))^2) /
    mean((y_new - mean(y_new))^2)
  expect_gt(err, 3 * (1 - fit$q2_pls))
  expect_lt(abs(log(err / (1 - fit$q2))), log(3))
  msg <- "by the Q2 of its whole fit redone on each fold"
  expect_warning(sobol_indices(fit), msg, fixed = TRUE)
  expect_warning(summary(fit), msg, fixed = TRUE)
  expect_output(print(fit), "intervals omit its bias", fixed = TRUE)
  # Two outputs, one of them this one: the set names it, and its
  # metamodel is the one fitted alone.
  set_msg <- "1 of the 2 outputs explain less than 90.0%"
  set.seed(2)
  expect_warning(
    set <- pce_fit(x, cbind(g = y, lin = x[, 1] + x[, 2]), lower = 0,
                   upper = 1, quiet = TRUE),
    set_msg, fixed = TRUE
  )
  expect_identical(set[["g"]]$q2, fit$q2)
  expect_identical(set[["g"]]$refits, fit$refits)
  expect_warning(sobol_indices(set), "each fold: 'g' (Q2 = ",
                 fixed = TRUE)
})

test_that("folds that end early are reported once, and quiet hushes it", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  # One run differs from the others: the fold that holds it out trains on
  # a constant response and ends before its first component.
  n <- 30
  x <- matrix(seq(0.01, 0.99, length.out = 2 * n), ncol = 2)
  y <- c(1, rep(0, n - 1))
  msgs <- character()
  set.seed(1)
  fit <- withCallingHandlers(
    pce_fit(x, y, degree = 2, lower = 0, upper = 1),
    message = function(m) {
      msgs <<- c(msgs, conditionMessage(m))
      invokeRestart("muffleMessage")
    }
  )
  ev <- fit$pls$validation$events
  expect_identical(nrow(ev), 1L)
  expect_identical(ev$ncomp, 0L)
  expect_length(msgs, 1L)
  expect_match(msgs, "1 of the 10 cross-validation fits ended early, at 0",
               fixed = TRUE)
  expect_match(msgs, "The final model's Q2 is affected", fixed = TRUE)
  expect_identical(fit$events, sub("\n$", "", msgs))
  set.seed(1)
  expect_no_message(
    hushed <- pce_fit(x, y, degree = 2, lower = 0, upper = 1, quiet = TRUE)
  )
  expect_identical(hushed$events, fit$events)
  expect_identical(hushed$coefficients, fit$coefficients)
})

test_that("folds that reached the final model's components are not said", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  # Two folds explained their training runs to rounding at the final
  # model's 51 components: nothing the fit reports depends on them.
  set.seed(4)
  x <- matrix(runif(900, -pi, pi), ncol = 3)
  expect_no_message(
    fit <- pce_fit(x, ishigami(x), lower = -pi, upper = pi, refits = FALSE)
  )
  ev <- fit$pls$validation$events
  expect_gt(nrow(ev), 0L)
  expect_true(all(ev$ncomp >= fit$ncomp))
  expect_match(fit$events, "The final model is not affected", fixed = TRUE)
  expect_null(korvane:::fit_events_notice(korvane:::fit_event_record(fit)))
})

test_that("a fit with nothing to report says nothing", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  expect_no_message(fit <- trust_ishigami(200, 6))
  expect_null(fit$events)
  cnd <- expect_error(trust_ishigami(50, 2, quiet = NA),
                      class = "korvane_error_arg")
  expect_identical(cnd$arg, "quiet")
})

test_that("fewer components than asked is reported as affecting the model", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  # Two copies of one input: the design has rank 1 and one component
  # explains a response linear in it.
  set.seed(2)
  x <- matrix(runif(40), ncol = 1)
  x <- cbind(x, x)
  expect_message(
    fit <- pce_fit(x, x[, 1], degree = 1, lower = 0, upper = 1, ncomp = 2,
                   validation = "none"),
    paste("^Stopping before component 2: the response is explained to",
          "rounding level\\. The metamodel has 1 of the 2 components")
  )
  expect_identical(fit$ncomp, 1L)
})

test_that("one number of components: object, print-out and plots agree", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  for (ncomp in list(NULL, 7L)) {
    fit <- trust_ishigami(200, 6, ncomp = ncomp)
    k <- fit$ncomp
    expect_identical(fit$pls$validation$ncomp, k)
    out <- utils::capture.output(print(fit))
    expect_match(grep("PLS component", out, value = TRUE)[1],
                 paste0("^  ", k, " PLS components"))
    pls_out <- utils::capture.output(print(fit$pls))
    expect_match(pls_out[length(pls_out)], paste0(": ", k, "$"))
    expect_identical(summary(fit$pls)$ncomp_coef, k)
    # The vertical lines the plots draw, read from the display list.
    expect_identical(plot_marks(function() plot(fit, which = 2)), k)
    expect_identical(plot_marks(function() plot(fit$pls)), k)
  }
})
