# The fit's Q2 is that of its whole procedure redone on each fold: checked
# against the procedure called by hand, through pce_fit() and pls_fit() on
# each fold's training runs with the other folds as their split.

# Each fold's fit by `refit(train, ids)` (the fold ids of the training
# runs), its held-out predictions, and the Q2 they give. On fewer than
# 250 runs the refits hold out half a fold each, the fold's runs taken
# in turn.
by_hand_q2 <- function(x, y, ids, refit) {
  pred <- numeric(length(y))
  press0 <- 0
  fits <- list()
  turn <- ave(seq_along(ids), ids, FUN = seq_along)
  held <- if (length(y) < 250) (ids - 1) * 2 + (turn - 1) %% 2 + 1 else ids
  for (k in sort(unique(held))) {
    test <- which(held == k)
    f <- refit(-test, ids[-test])
    fits[[k]] <- f
    pred[test] <- f$predict(x[test, , drop = FALSE])
    press0 <- press0 + sum((y[test] - mean(y[-test]))^2)
  }
  error <- sum((y - pred)^2) / press0
  e <- vapply(sort(unique(held)), function(k) {
    test <- which(held == k)
    sum((y[test] - pred[test])^2) / sum((y[test] - mean(y[-test]))^2)
  }, numeric(1))
  list(q2 = 1 - error, error = error, fits = fits, fold_error = e,
       fold_runs = as.vector(table(held)))
}

# The error of `full` held between the bounds through its refits `fits`
# (pce_fit() objects) and their errors `e` on their held-out runs: each
# refit's distance from `full` at runs made of the training inputs,
# column j of copy s shifted by s * (j - 1) steps, weighs sqrt(e) +
# sqrt(distance) for the upper one, by 1 / max(distance, that of the
# k-th nearest), k the fewest nearest refits holding out 30 runs (`runs`
# per refit); the lower one is the median of
# (sqrt(distance) - sqrt(e))^2 where positive, else 0.
by_hand_error <- function(x, y, full, fits, e, runs, pooled) {
  n <- nrow(x)
  sets <- min(10, 20000 %/% n)
  step <- max(1, n %/% (sets * ncol(x) + 1))
  xs <- do.call(rbind, lapply(seq_len(sets), function(s) {
    sapply(seq_len(ncol(x)), function(j) {
      x[(seq_len(n) + s * step * (j - 1) - 1) %% n + 1, j]
    })
  }))
  f <- predict(full, xs)
  d <- vapply(fits, function(g) mean((predict(g, xs) - f)^2), numeric(1)) /
    mean((y - mean(y))^2)
  o <- order(d)
  k <- which(cumsum(runs[o]) >= 30)[1]
  w <- 1 / pmax(d, d[o][if (is.na(k)) length(d) else k])
  upper <- (sum(w * sqrt(e)) / sum(w) + sum(w * sqrt(d)) / sum(w))^2
  lower <- median(pmax(sqrt(d) - sqrt(e), 0)^2)
  max(lower, min(pooled, upper))
}

# 60 runs of a smooth function of two inputs on [0, 1], a little noise,
# and 5 folds of them.
smooth_runs <- function() {
  set.seed(11)
  x <- matrix(runif(120), 60, 2)
  list(x = x, y = exp(x[, 1]) * (1 + x[, 2]^3) + 0.01 * rnorm(60),
       ids = rep_len(1:5, 60))
}

test_that("the Q2 of a search is that of the search redone on each fold", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  d <- smooth_runs()
  x <- d$x
  y <- d$y
  ids <- d$ids
  cases <- list(
    sparse = list(degree = 1:5, basis = NULL),
    full = list(degree = 1:4, basis = "full")
  )
  for (case in names(cases)) {
    a <- cases[[case]]
    fit <- pce_fit(x, y, degree = a$degree, basis = a$basis, lower = 0,
                   upper = 1, folds = ids, quiet = TRUE)
    ref <- by_hand_q2(x, y, ids, function(train, tid) {
      f <- pce_fit(x[train, ], y[train], degree = a$degree,
                   basis = a$basis, lower = 0, upper = 1, folds = tid,
                   quiet = TRUE)
      list(fit = f, predict = function(xt) predict(f, xt))
    })
    # The refits' pooled error, and the fit's: that held between the
    # bounds through the refits.
    expect_equal(fit$refit_error, ref$error, tolerance = 1e-12, info = case)
    expect_equal(fit$cv_error,
                 by_hand_error(x, y, fit, lapply(ref$fits, `[[`, "fit"),
                               ref$fold_error, ref$fold_runs, ref$error),
                 tolerance = 1e-8, info = case)
    expect_identical(fit$q2, 1 - fit$cv_error)
    expect_length(fit$refits, 10L)
    for (k in 1:10) {
      expect_identical(fit$refits[[k]]$terms, ref$fits[[k]]$fit$terms,
                       info = case)
      expect_identical(fit$refits[[k]]$coefficients,
                       ref$fits[[k]]$fit$coefficients, info = case)
    }
    # The other Q2 values under their own names.
    expect_identical(fit$q2_pls, korvane:::fit_q2_path(fit)[fit$ncomp])
    expect_false(identical(fit$q2, fit$q2_pls))
  }
  expect_identical(fit$q2_loo, NA_real_)
})

test_that("a given basis's Q2 redoes the choice of the components", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  set.seed(12)
  x <- matrix(runif(150), 50, 3)
  y <- x[, 1] + x[, 2]^2 * x[, 3] + 0.05 * rnorm(50)
  ids <- rep_len(1:5, 50)
  fit <- pce_fit(x, y, degree = 3, lower = 0, upper = 1, folds = ids)
  design <- legendre_design(rescale_unit(x, 0, 1), chaos_terms(3, 3))[, -1]
  ref <- by_hand_q2(design, y, ids, function(train, tid) {
    p <- pls_fit(design[train, ], y[train], ncomp = ncol(design),
                 validation = "cv", folds = tid)
    list(predict = function(xt) {
      predict(p, xt, ncomp = p$validation$ncomp)
    })
  })
  expect_equal(fit$refit_error, ref$error, tolerance = 1e-10)
  # A fixed number of components chooses nothing: the PLS folds' Q2 is
  # the procedure's.
  fixed <- pce_fit(x, y, degree = 3, lower = 0, upper = 1, folds = ids,
                   ncomp = 4)
  expect_identical(fixed$q2, fixed$q2_pls)
  expect_equal(fixed$cv_error, 1 - fixed$q2, tolerance = 1e-12)
  expect_null(fixed$refits)
})

test_that("under leave-one-out the procedure is redone on ten folds", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  set.seed(12)
  x <- matrix(runif(150), 50, 3)
  y <- x[, 1] + x[, 2]^2 * x[, 3] + 0.05 * rnorm(50)
  fit <- pce_fit(x, y, degree = 3, lower = 0, upper = 1,
                 validation = "loo")
  design <- legendre_design(rescale_unit(x, 0, 1), chaos_terms(3, 3))[, -1]
  # Every tenth run a fold, each cut in two on few runs; each refit
  # chooses its components by leave-one-out on its own runs.
  ref <- by_hand_q2(design, y, rep_len(1:10, 50), function(train, tid) {
    p <- pls_fit(design[train, ], y[train], ncomp = ncol(design),
                 validation = "loo")
    list(predict = function(xt) {
      predict(p, xt, ncomp = p$validation$ncomp)
    })
  })
  expect_equal(fit$refit_error, ref$error, tolerance = 1e-10)
  expect_length(fit$refits, 20L)
})

test_that("a fit to rounding keeps its error where its Q2 rounds to 1", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  set.seed(3)
  x <- matrix(runif(120), 60, 2)
  y <- 1 + x[, 1] - 2 * x[, 1] * x[, 2]^2
  ids <- rep_len(1:5, 60)
  fit <- pce_fit(x, y, lower = 0, upper = 1, folds = ids, quiet = TRUE)
  ref <- by_hand_q2(x, y, ids, function(train, tid) {
    f <- pce_fit(x[train, ], y[train], lower = 0, upper = 1, folds = tid,
                 quiet = TRUE)
    list(predict = function(xt) predict(f, xt))
  })
  expect_identical(fit$q2, 1)
  expect_gt(fit$cv_error, 0)
  expect_lt(fit$cv_error, 1e-20)
  # The ratio, not 1 - Q2: the same sums in another order agree to a few
  # units in the last place of the ratio itself (compared as a ratio:
  # below the tolerance, expect_equal() compares differences).
  expect_equal(fit$refit_error / ref$error, 1, tolerance = 1e-6)
  shown <- format(signif(fit$cv_error, 2))
  expect_match(capture.output(print(fit))[3L],
               paste0("Q2 = 1 - ", shown, " (5-fold"), fixed = TRUE)
  expect_match(capture.output(print(summary(fit))), paste0("1 - ", shown),
               fixed = TRUE, all = FALSE)
  # So does a test sample's Q2.
  x_test <- matrix(runif(200), 100, 2)
  y_test <- 1 + x_test[, 1] - 2 * x_test[, 1] * x_test[, 2]^2
  v <- validate_on(fit, x_test, y_test)
  expect_equal(v$error / (sum((y_test - predict(fit, x_test))^2) /
                            sum((y_test - mean(y_test))^2)),
               1, tolerance = 1e-6)
  expect_identical(v$fitted_error, fit$cv_error)
  expect_match(capture.output(print(v))[2L],
               paste0("Q2: +1 - ", format(signif(v$error, 2)), " "))
})

test_that("the procedure's refits are the same whatever the future plan", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  skip_on_cran()
  set.seed(15)
  x <- matrix(runif(240, -pi, pi), ncol = 3)
  y <- ishigami(x)
  expect_same_under_workers(function() {
    set.seed(4)
    fit <- pce_fit(x, y, lower = -pi, upper = pi)
    set.seed(5)
    s <- sobol_indices(fit, conf = 0.9, replicates = 10)
    list(fit[c("coefficients", "terms", "ncomp", "q2", "refits")], s)
  })
})

test_that("refits = FALSE keeps the fit and reports the PLS folds' Q2", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  d <- smooth_runs()
  x <- d$x
  y <- d$y
  ids <- d$ids
  same <- c("coefficients", "terms", "ncomp", "search", "q2_pls", "q2_loo")
  full <- pce_fit(x, y, lower = 0, upper = 1, folds = ids, quiet = TRUE)
  fast <- pce_fit(x, y, lower = 0, upper = 1, folds = ids, quiet = TRUE,
                  refits = FALSE)
  expect_identical(fast[same], full[same])
  expect_null(fast$refits)
  expect_identical(fast$q2, fast$q2_pls)
  expect_identical(fast$cv_error, pls_cv_error(fast$pls, fast$ncomp))
  expect_output(print(fast),
                "(5-fold cross-validated, choices made on all the runs)",
                fixed = TRUE)
  # Its intervals are the bootstrap's: narrower than those widened by
  # the refits' spread, on the same resamples.
  set.seed(3)
  s_fast <- sobol_indices(fast, conf = 0.9, replicates = 20)
  set.seed(3)
  s_full <- sobol_indices(full, conf = 0.9, replicates = 20)
  expect_identical(s_fast$first, s_full$first)
  expect_true(all(s_fast$first_upper - s_fast$first_lower <=
                    s_full$first_upper - s_full$first_lower))
  # Each output of a set alike.
  set <- pce_fit(x, cbind(a = y, b = y^2), lower = 0, upper = 1,
                 folds = ids, quiet = TRUE, refits = FALSE)
  expect_identical(set$a[same], fast[same])
  expect_null(set$b$refits)
  for (bad in list(NA, "no", c(TRUE, FALSE))) {
    expect_error(pce_fit(x, y, lower = 0, upper = 1, refits = bad),
                 "`refits` must be TRUE or FALSE", fixed = TRUE)
  }
})

test_that("searches shared by the refits give each its own search's bits", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  skip_on_cran()
  ns <- asNamespace("korvane")
  # On 260 runs in 4 folds, a refit's inner fold (all but two folds) is
  # another refit's; on 60 noisy runs, halves of folds, whose refits
  # share the fit on all the runs' fold searches.
  set.seed(3)
  g6 <- matrix(runif(6 * 260, -1, 1), ncol = 6)
  set.seed(15)
  z <- matrix(runif(180, -1, 1), ncol = 3)
  cases <- list(
    g6 = list(z = g6, y = sobol_g((g6 + 1) / 2, c(0, 1, 2, 9, 99, 99)) +
                0.02 * rnorm(260), ids = rep_len(1:4, 260)),
    ishigami = list(z = z, y = ishigami(pi * z) + 0.01 * rnorm(60),
                    ids = rep_len(1:5, 60))
  )
  for (nm in names(cases)) {
    a <- cases[[nm]]
    colnames(a$z) <- paste0("x", seq_len(ncol(a$z)))
    plan <- ns$fold_plan(a$ids, "cv")
    s <- ns$fit_settings(1:10, 1, ncol(a$z), "sparse", plan = plan,
                         inputs = colnames(a$z))
    args <- list(z = a$z, y = a$y, s = s, outer = ns$procedure_folds(s))
    items <- c(0L, seq_along(args$outer$test))
    # Each item of the procedure on its own, and in stages.
    own <- lapply(items, function(i) do.call(ns$procedure_item,
                                             c(list(i), args)))
    first <- lapply(items, function(i) {
      do.call(ns$procedure_item, c(list(i), args, list(defer = TRUE)))
    })
    waiting <- vapply(first, function(o) !is.null(o$pending), logical(1))
    expect_gt(sum(waiting), 1L)
    expect_identical(ns$procedure_searches(first, args, cells = 0), own,
                     info = nm)
  }
})

test_that("the fit's error follows the fit, not the mean of its refits", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  # 100 Ishigami runs: a few refits are far worse than the rest, and their
  # pooled error is that of the worst, tens of times the fit's own.
  set.seed(2)
  x <- matrix(runif(300, -pi, pi), ncol = 3)
  fit <- pce_fit(x, ishigami(x), lower = -pi, upper = pi, folds = 5,
                 quiet = TRUE)
  set.seed(99)
  x_test <- matrix(runif(6e4, -pi, pi), ncol = 3)
  y_test <- ishigami(x_test)
  held <- mean((y_test - predict(fit, x_test))^2) /
    mean((y_test - mean(y_test))^2)
  expect_gt(fit$refit_error / held, 10)
  expect_lt(abs(log(fit$cv_error / held)), log(3))
  expect_identical(fit$q2, 1 - fit$cv_error)
  # 100 runs of a smooth function whose fit is worse than most of its
  # refits: their pooled error is optimistic, their distances from the
  # fit are not.
  set.seed(1)
  x <- matrix(runif(200, -1, 1), ncol = 2)
  f <- function(x) sin(2 * x[, 1]) * exp(x[, 2])
  fit <- pce_fit(x, f(x), lower = -1, upper = 1, folds = 5, quiet = TRUE)
  x_test <- matrix(runif(4e4, -1, 1), ncol = 2)
  y_test <- f(x_test)
  held <- mean((y_test - predict(fit, x_test))^2) /
    mean((y_test - mean(y_test))^2)
  expect_lt(fit$refit_error / held, 1 / 10)
  expect_lt(abs(log(fit$cv_error / held)), log(3))
})

test_that("on many runs the procedure is redone on some of its folds", {
  ns <- asNamespace("korvane")
  # The rule by hand: from 1000 runs of a cross-validation, the fewest of
  # a split's folds (at least 2) that hold out 500 runs in all, spread
  # from the first to the last; a refit with 8 or more folds of its own
  # validates on them merged in pairs (1 and 2, 3 and 4, ...).
  cases <- list(
    list(n = 2000, k = 10, reps = 1, picks = c(1, 6, 10)),
    list(n = 4000, k = 10, reps = 1, picks = c(1, 10)),
    list(n = 2000, k = 9, reps = 1, picks = c(1, 5, 9)),
    list(n = 2000, k = 10, reps = 2, picks = c(1, 10)),
    list(n = 20000, k = 20, reps = 1, picks = c(1, 20)),
    list(n = 3000, k = 5, reps = 1, picks = c(1, 5)),
    list(n = 2000, k = 3, reps = 1, picks = c(1, 3)),
    list(n = 1000, k = 10, reps = 1, picks = c(1, 3, 6, 8, 10)),
    list(n = 999, k = 10, reps = 1, picks = NULL),
    list(n = 2000, k = 2, reps = 1, picks = NULL)
  )
  set.seed(4)
  for (a in cases) {
    ids <- sapply(seq_len(a$reps), function(r) sample(rep_len(1:a$k, a$n)))
    plan <- ns$fold_plan(if (a$reps == 1) ids[, 1] else ids, "cv")
    outer <- ns$some_folds(plan)
    info <- paste(a$n, "runs,", a$k, "folds,", a$reps, "splits")
    if (is.null(a$picks)) {
      expect_identical(outer, plan, info = info)
      next
    }
    test <- list()
    for (r in seq_len(a$reps)) {
      for (g in a$picks) {
        test[[length(test) + 1]] <- which(ids[, r] == g)
      }
    }
    expect_identical(outer$test, test, info = info)
    expect_identical(outer$repeat_of, rep(seq_len(a$reps),
                                          each = length(a$picks)))
    expect_identical(outer$groups, as.integer(a$k), info = info)
    expect_identical(outer$pairs, a$k >= 9, info = info)
    inner <- ns$inner_plan(plan, test[[1]], outer$pairs)
    own <- apply(ids[-test[[1]], , drop = FALSE], 2, function(v) {
      v <- as.integer(factor(v))
      if (a$k >= 9) (v + 1) %/% 2 else v
    })
    expect_equal(matrix(inner$fold_id, ncol = a$reps), own, info = info)
  }
  loo <- ns$fold_plan(seq_len(2000), "loo")
  expect_identical(ns$some_folds(loo), loo)
  # The grouped jackknife over k of a split's g folds: the sum of squares
  # over all g taken as (g - 1) / (k - 1) times that of the k.
  m <- matrix(c(1, 4, 2, 8, 3, 5), 3)
  dev <- colSums(sweep(m, 2, colMeans(m))^2)
  expect_equal(ns$jackknife_sd(m, rep(1, 3), 5),
               sqrt(4 / 5 * 4 / 2 * dev))
  expect_equal(ns$jackknife_sd(m, rep(1, 3), 3),
               ns$jackknife_sd(m, rep(1, 3)))
})

test_that("a fit of many runs keeps its metamodel, its Q2 from some refits", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  set.seed(21)
  x <- matrix(runif(4000), 2000, 2)
  y <- sin(3 * x[, 1]) * (1 + x[, 2]^2) + 0.01 * rnorm(2000)
  ids <- rep_len(1:10, 2000)
  fit <- pce_fit(x, y, degree = 1:6, lower = 0, upper = 1, folds = ids,
                 quiet = TRUE)
  plain <- pce_fit(x, y, degree = 1:6, lower = 0, upper = 1, folds = ids,
                   refits = FALSE, quiet = TRUE)
  for (part in c("coefficients", "terms", "ncomp", "search", "q2_pls")) {
    expect_identical(fit[[part]], plain[[part]], info = part)
  }
  # Folds 1, 6 and 10 of the ten, each refitted with the other folds in
  # pairs as its split.
  refits <- lapply(c(1, 6, 10), function(g) {
    test <- which(ids == g)
    own <- (as.integer(factor(ids[-test])) + 1) %/% 2
    f <- pce_fit(x[-test, ], y[-test], degree = 1:6, lower = 0, upper = 1,
                 folds = own, refits = FALSE, quiet = TRUE)
    list(test = test, fit = f, pred = predict(f, x[test, ]),
         press0 = sum((y[test] - mean(y[-test]))^2))
  })
  e <- vapply(refits, function(r) {
    sum((y[r$test] - r$pred)^2) / r$press0
  }, numeric(1))
  pooled <- sum(vapply(refits, function(r) sum((y[r$test] - r$pred)^2),
                       numeric(1))) /
    sum(vapply(refits, `[[`, numeric(1), "press0"))
  expect_length(fit$refits, 3L)
  for (k in 1:3) {
    expect_identical(fit$refits[[k]]$terms, refits[[k]]$fit$terms)
    expect_identical(fit$refits[[k]]$coefficients,
                     refits[[k]]$fit$coefficients)
  }
  expect_equal(fit$refit_error, pooled, tolerance = 1e-12)
  expect_equal(fit$cv_error,
               by_hand_error(x, y, fit, lapply(refits, `[[`, "fit"), e,
                             rep(200, 3), pooled),
               tolerance = 1e-8)
  expect_identical(fit$q2, 1 - fit$cv_error)
  expect_output(print(fit), "whole fit redone on 3 of its 10 folds")
})
