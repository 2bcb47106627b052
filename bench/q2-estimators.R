# Estimators of a default fit's own error (1 - Q2) against its held-out
# error on 10 000 fresh runs, on the rows of bench/honesty.R and
# bench/accuracy.R and on four problems of neither (smooth ones on few
# runs and one with kinks). Each sample's fit keeps, per refit, its
# held-out runs' PRESS and PRESS0 and its distance from the fit on all
# the runs (needing no response: at the fresh runs' inputs, at new
# combinations of the training inputs, at the training runs), so that
# every candidate is computed offline. "pooled" is the refits' PRESS over
# PRESS0 (the fit's `refit_error`, what it reported first); "lu_runs30"
# is what it reports now (its `cv_error`), and "lu_floor" the rule tried
# and withdrawn: lu_runs30 but, at the floor of the fit's accuracy,
# blended with its own training error (the report checks these against
# the package's own numbers where the samples were gathered with it).
# Rows below 250 runs are gathered twice: with the refits' folds cut in
# two (as the package does) and uncut, to weigh what the cut earns
# (--variants=cut gathers the first only). Each refit and the fit also
# keep their own word about themselves (training residual, PLS folds'
# error, the search's criterion, why they stopped, their degree), for the
# candidates that calibrate the fit's word on its refits; the report
# ends with every candidate against lu_runs30, row by row. Beside the
# rows of the two scripts and four outside, a cubic with a wrinkle of
# 1e-10 (poly3) stands at the floor with a flat learning curve, and a
# smooth function of two inputs (expsin2) reaches it on few runs.
# Run from the package's root, the rows in up to four processes:
#   Rscript bench/q2-estimators.R --gather --rows=ishigami200,g8_500 \
#     [--seeds=10] [--dir=/tmp/q2est] [--variants=cut] [--seed_base=30]
#   Rscript bench/q2-estimators.R --report [--dir=/tmp/q2est] \
#     [--main=pooled,lu_runs30,blend_lu_rss]
# (--gather without --rows gathers every row; --seed_base=30 gathers the
# samples of bench/honesty.R's Ishigami row, 100 and 200 those of
# bench/accuracy.R's Ishigami 200 and 500 rows.)
library(korvane)
args <- commandArgs(trailingOnly = TRUE)
source("bench/common.R")
flag <- cli_flag
dir <- flag("dir", "/tmp/q2est")
dir.create(dir, showWarnings = FALSE, recursive = TRUE)

a20 <- c(0, 0, 1, 1, 2, 2, 4.5, 4.5, 9, 9, rep(99, 10))
a8 <- c(0, 1, 4.5, 9, 99, 99, 99, 99)
bh <- borehole_bounds()
bh_laws <- Map(law_uniform, bh$lower, bh$upper)
names(bh_laws) <- bh$input
bh_laws$rw <- law_normal(0.10, 0.0161812)
bh_laws$r <- law_lognormal(7.71, 1.0056)
source("tests/testthat/helper-mixed.R")
mixed <- mixed_job()
problems <- list(
  g20 = list(d = 20, lower = 0, upper = 1, f = function(x) sobol_g(x, a20)),
  borehole = list(d = 8, lower = bh$lower, upper = bh$upper, f = borehole,
                  names = bh$input),
  borehole_laws = list(d = 8, laws = bh_laws, f = borehole),
  ishigami = list(d = 3, lower = -pi, upper = pi, f = ishigami),
  g8 = list(d = 8, lower = 0, upper = 1, f = function(x) sobol_g(x, a8)),
  mixed = list(d = 12, laws = mixed$laws, f = mixed$f),
  # Not in the project: smooth functions of 6 and 2 inputs, a Runge-like
  # one of 2 and one of 5 inputs with kinks.
  smooth6 = list(d = 6, lower = 0, upper = 1, f = function(x) {
    exp(0.7 * x[, 1] + 0.4 * x[, 2] * x[, 3]) + sin(3 * x[, 4]) * x[, 5] +
      0.3 / (1 + x[, 6]^2)
  }),
  sinexp2 = list(d = 2, lower = -1, upper = 1, f = function(x) {
    sin(2 * x[, 1]) * exp(x[, 2])
  }),
  runge2 = list(d = 2, lower = -1, upper = 1, f = function(x) {
    1 / (1 + 4 * x[, 1]^2) + x[, 2]
  }),
  kink5 = list(d = 5, lower = -1, upper = 1, f = function(x) {
    abs(x[, 1] + 0.5 * x[, 2] - 0.2) + 0.6 * pmax(x[, 3] - 0.3, 0) +
      x[, 4] * x[, 5] + 0.3 * x[, 2]^2
  }),
  poly3 = list(d = 3, lower = 0, upper = 1, f = function(x) {
    1 + x[, 1]^2 * x[, 2] + x[, 3]^3 + 1e-10 * sin(5 * x[, 1] * x[, 2])
  }),
  expsin2 = list(d = 2, lower = -1, upper = 1, f = function(x) {
    exp(0.8 * x[, 1]) + sin(2 * x[, 2])
  })
)
rows <- data.frame(
  row = c("g20_1000", "borehole100", "borehole200", "borehole_laws200",
          "borehole_laws500", "ishigami200", "ishigami500", "ishigami1000",
          "g8_500", "g8_1000", "mixed300", "smooth6_150", "kink5_300",
          "sinexp2_100", "runge2_60", "poly3_60", "poly3_150",
          "expsin2_60", "expsin2_100"),
  problem = c("g20", "borehole", "borehole", "borehole_laws",
              "borehole_laws", "ishigami", "ishigami", "ishigami", "g8",
              "g8", "mixed", "smooth6", "kink5", "sinexp2", "runge2",
              "poly3", "poly3", "expsin2", "expsin2"),
  n = c(1000, 100, 200, 200, 500, 200, 500, 1000, 500, 1000, 300, 150, 300,
        100, 60, 60, 150, 60, 100)
)

draw <- function(p, n) as.matrix(draw_runs(p, n))

# The refits' plan and items, caught as the fit computes its error.
caught <- new.env()
original_error <- korvane:::procedure_error
assignInNamespace("procedure_error", function(plan, y, items, ...) {
  caught$plan <- plan
  caught$y <- y
  caught$items <- items
  original_error(plan, y, items, ...)
}, "korvane")

# Each refit's own word about itself, caught where it is made: its PLS
# folds' error (PRESS over PRESS0 at its components, on terms its search
# chose on those runs), why its PLS fit and its search stopped, its
# degree and its training residual over the training runs' variance.
original_item <- korvane:::procedure_item
assignInNamespace("procedure_item", function(i, z, y, s, ...) {
  out <- original_item(i, z, y, s, ...)
  if (i > 0L && is.null(out$pending) && !is.null(caught$fits)) {
    caught$fits[[i]] <- caught$last
  }
  out
}, "korvane")
original_worker <- korvane:::worker_fit
assignInNamespace("worker_fit", function(z, y, s, ...) {
  res <- original_worker(z, y, s, ...)
  if (!is.null(res$fit)) {
    caught$last <- fit_word(res$fit, y)
  } else if (is.null(res$pending)) {
    caught$last <- NULL
  }
  res
}, "korvane")
fit_word <- function(fit, y) {
  stops <- fit$search$stopped
  stops <- stops[!is.na(stops)]
  list(pls_err = korvane:::pls_cv_error(fit$pls, fit$ncomp),
       pls_stop = fit$pls$stop_reason,
       search_stop = if (length(stops)) stops[length(stops)] else "none",
       degree = fit$degree,
       rss = sum(fit$residuals^2) / sum((y - mean(y))^2))
}

# The corrected leave-one-out criterion of the search (PRESS of the
# least-squares fit on the terms, times n / (n - k - 1) (1 + (1 + tr) /
# n)) over the leave-one-out PRESS of the mean, for the terms of `model`
# on the runs `x`, `y`: what the fit's q2_loo rounds away near 1.
loo_criterion <- function(fit, model, x, y) {
  n <- length(y)
  yc <- y - mean(y)
  press0 <- sum((yc / (1 - 1 / n))^2)
  if (is.null(model) || nrow(model$terms) < 2L) {
    return(1)
  }
  z <- korvane:::newdata_points(fit, x, "x", nrow(model$terms))
  xd <- korvane:::design_matrix(z, model$terms[-1L, , drop = FALSE],
                                names(fit$laws))
  xc <- sweep(xd, 2L, colMeans(xd))
  qx <- qr(xc)
  k <- qx$rank
  q <- qr.Q(qx)[, seq_len(k), drop = FALSE]
  r <- qr.resid(qx, yc)
  h <- rowSums(q^2) + 1 / n
  rinv <- backsolve(qr.R(qx)[seq_len(k), seq_len(k), drop = FALSE],
                    diag(k))
  piv <- qx$pivot[seq_len(k)]
  tr <- sum(colSums(xc[, piv, drop = FALSE]^2) * rowSums(rinv^2))
  press <- sum((r / (1 - h))^2)
  press * (n / (n - k - 1)) * (1 + (1 + tr) / n) / press0
}

# A refit's predictions at the points `x`, through the full fit's maps.
refit_predict <- function(fit, model, x) {
  if (is.null(model)) {
    return(NULL)
  }
  z <- korvane:::newdata_points(fit, x, "x", nrow(model$terms))
  design <- korvane:::design_matrix(z, model$terms[-1L, , drop = FALSE],
                                    names(fit$laws))
  b <- model$coefficients
  drop(b[1L] + design %*% b[-1L])
}

# Points made of the training runs' inputs with no response: column j of
# set m taken from the runs shifted cyclically by m * j rows, so that each
# input keeps its sample's values and the runs are new combinations.
shifted_runs <- function(x, sets = 10L) {
  n <- nrow(x)
  step <- max(1L, n %/% (sets * ncol(x) + 1L))
  out <- lapply(seq_len(sets), function(m) {
    vapply(seq_len(ncol(x)), function(j) {
      x[(seq_len(n) + m * step * (j - 1L) - 1L) %% n + 1L, j]
    }, numeric(n))
  })
  out <- do.call(rbind, out)
  colnames(out) <- colnames(x)
  out
}

# One sample: the fit, its held-out error and, per refit, what the
# candidates need.
gather_one <- function(p, n, seed, x_test, y_test) {
  set.seed(seed)
  x <- draw(p, n)
  y <- p$f(x)
  caught$plan <- NULL
  caught$fits <- list()
  fit <- if (is.null(p$laws)) {
    pce_fit(x, y, lower = p$lower, upper = p$upper, quiet = TRUE)
  } else {
    pce_fit(x, y, laws = p$laws, quiet = TRUE)
  }
  v_test <- mean((y_test - mean(y_test))^2)
  f_test <- predict(fit, x_test)
  f_train <- fit$fitted.values
  held <- mean((y_test - f_test)^2) / v_test
  plan <- caught$plan
  ys <- caught$y
  scale <- ys[1L] / y[1L]
  v_train <- mean((y - mean(y))^2)
  x_shift <- shifted_runs(x)
  f_shift <- predict(fit, x_shift)
  per <- do.call(rbind, lapply(seq_along(plan$test), function(i) {
    test <- plan$test[[i]]
    it <- caught$items[[i]]
    pred <- it$pred / scale
    g_test <- refit_predict(fit, it$model, x_test)
    g_train <- refit_predict(fit, it$model, x)
    g_shift <- refit_predict(fit, it$model, x_shift)
    if (is.null(g_test)) {
      g_test <- rep(mean(y[-test]), length(y_test))
      g_train <- rep(mean(y[-test]), length(y))
      g_shift <- rep(mean(y[-test]), nrow(x_shift))
    }
    word <- if (i <= length(caught$fits)) caught$fits[[i]]
    data.frame(
      refit = i, ntest = length(test),
      press = sum((y[test] - pred)^2),
      press0 = sum((y[test] - mean(y[-test]))^2),
      fresh = mean((y_test - g_test)^2) / v_test,
      d_fresh = mean((g_test - f_test)^2) / v_test,
      d_train = mean((g_train - f_train)^2) / v_train,
      d_held = mean((g_train[test] - f_train[test])^2) / v_train,
      d_shift = mean((g_shift - f_shift)^2) / v_train,
      terms = if (is.null(it$model)) 1L else nrow(it$model$terms),
      crit = loo_criterion(fit, it$model, x[-test, , drop = FALSE],
                           y[-test]),
      pls_err = word$pls_err %||% NA_real_,
      rss = word$rss %||% NA_real_,
      pls_stop = word$pls_stop %||% "none",
      search_stop = word$search_stop %||% "none",
      degree = word$degree %||% NA_integer_
    )
  }))
  own <- fit_word(fit, y)
  own$crit <- loo_criterion(fit, fit, x, y)
  list(seed = seed, n = n, held = held, said = fit$cv_error,
       pooled = fit$refit_error,
       pls = 1 - fit$q2_pls, loo = 1 - fit$q2_loo, terms = nrow(fit$terms),
       degree = fit$degree, per = per, x = x, y = y,
       refits = fit$refits, test = plan$test, own = own,
       model = fit[c("terms", "coefficients", "ncomp")])
}
`%||%` <- function(a, b) if (is.null(a)) b else a

if ("--gather" %in% args) {
  seeds <- as.integer(flag("seeds", "10"))
  want <- strsplit(flag("rows", paste(rows$row, collapse = ",")), ",")[[1]]
  for (rw in want) {
    r <- which(rows$row == rw)
    p <- problems[[rows$problem[r]]]
    # --seed_base=B: the samples of seeds B + 1, B + 2, ... (those of
    # another script's row), in files tagged with it.
    base <- as.integer(flag("seed_base", as.character(100 * r)))
    tag <- if (base == 100 * r) "" else paste0("_s", base)
    set.seed(5000 + r)
    x_test <- draw(p, 1e4)
    y_test <- p$f(x_test)
    variants <- if (rows$n[r] < 250) c("cut", "uncut") else "cut"
    variants <- intersect(variants, strsplit(flag("variants", "cut,uncut"),
                                             ",")[[1]])
    for (v in variants) {
      assignInNamespace(".refit_split_below",
                        if (v == "cut") 250L else 0L, "korvane")
      t0 <- proc.time()[[3]]
      out <- list()
      for (k in seq_len(seeds)) {
        out[[k]] <- gather_one(p, rows$n[r], base + k, x_test, y_test)
        saveRDS(out, file.path(dir, paste0(rw, tag, "-", v, ".rds")))
      }
      cat(sprintf("%s %s: %d samples, %.0f s\n", rw, v, seeds,
                  proc.time()[[3]] - t0))
    }
  }
  quit(save = "no")
}

# The candidates, each a function of one sample's refits `per` (and the
# sample `s`): an estimate of the fit's held-out 1 - Q2. e: each refit's
# held-out PRESS over its PRESS0; d: its mean squared difference from the
# fit on all the runs (over the response's variance), needing no response.
# By the triangle inequality the fit's error is at most
# (sqrt(e_i) + sqrt(d_i))^2 for every refit i, its true e_i and d_i given.
bound <- function(e, d, w) {
  w <- w / sum(w)
  sum(w * sqrt(e) + w * sqrt(d))^2
}
near <- function(per, d, share = 0.5) {
  k <- max(1L, ceiling(share * nrow(per)))
  keep <- order(d)[seq_len(k)]
  e <- sum(per$press[keep]) / sum(per$press0[keep])
  (sqrt(e) + sqrt(mean(d[keep])))^2
}
tiny <- function(d) pmax(d, 1e-300)
fold_e <- function(per) per$press / per$press0
pooled <- function(per) sum(per$press) / sum(per$press0)
candidates <- list(
  pooled = function(per, s) pooled(per),
  pls_folds = function(per, s) s$pls,
  median_fold = function(per, s) stats::median(fold_e(per))
)
# Each distance: on the fresh runs' inputs (what the bound needs), on new
# combinations of the training runs' inputs (shifted_runs()), on the
# training runs.
for (dk in c("fresh", "shift", "train")) {
  local({
    col <- paste0("d_", dk)
    candidates[[paste0("min_bound_", dk)]] <<- function(per, s) {
      min((sqrt(fold_e(per)) + sqrt(per[[col]]))^2)
    }
    candidates[[paste0("w1_bound_", dk)]] <<- function(per, s) {
      bound(fold_e(per), per[[col]], 1 / tiny(per[[col]]))
    }
    candidates[[paste0("whalf_bound_", dk)]] <<- function(per, s) {
      bound(fold_e(per), per[[col]], 1 / sqrt(tiny(per[[col]])))
    }
    candidates[[paste0("near_half_", dk)]] <<- function(per, s) {
      near(per, per[[col]])
    }
    candidates[[paste0("min_pooled_w1_", dk)]] <<- function(per, s) {
      min(pooled(per), bound(fold_e(per), per[[col]], 1 / tiny(per[[col]])))
    }
  })
}
# The bound where the refits' distances from the fit spread (the
# procedure's outcome spreads: its mean is not the fit's error), else the
# pooled error; the spread as the median distance over the smallest, or
# the largest over the smallest.
spread_switch <- function(per, stat, above) {
  d <- per$d_shift
  b <- bound(fold_e(per), d, 1 / tiny(d))
  if (stat(d) / max(min(d), 1e-300) > above) b else pooled(per)
}
candidates$switch_med3 <- function(per, s) {
  spread_switch(per, stats::median, 3)
}
candidates$switch_med10 <- function(per, s) {
  spread_switch(per, stats::median, 10)
}
candidates$switch_max100 <- function(per, s) spread_switch(per, max, 100)
candidates$geo_pooled_w1 <- function(per, s) {
  d <- per$d_shift
  sqrt(pooled(per) * bound(fold_e(per), d, 1 / tiny(d)))
}
# The same triangle from below: the fit's error is at least
# (sqrt(d_i) - sqrt(e_i))^2 where d_i > e_i (a refit nearer the truth
# than the fit is); its median, or largest, over the refits raises
# min_pooled_w1_shift.
lower <- function(per) {
  e <- fold_e(per)
  d <- per$d_shift
  pmax(sqrt(d) - sqrt(e), 0)^2
}
candidates$lu_median <- function(per, s) {
  max(stats::median(lower(per)), candidates$min_pooled_w1_shift(per, s))
}
candidates$lu_max <- function(per, s) {
  max(max(lower(per)), candidates$min_pooled_w1_shift(per, s))
}
# The upper bound with the weights of the nearest refits evened: 1 /
# max(d_i, d_(k)), d_(k) the k-th smallest distance, k a share of the
# refits, so that no one refit's few held-out runs decide it.
lu_floor <- function(per, share) {
  e <- fold_e(per)
  d <- per$d_shift
  k <- max(1L, ceiling(share * length(d)))
  up <- bound(e, d, 1 / tiny(pmax(d, sort(d)[k])))
  max(stats::median(lower(per)), min(pooled(per), up))
}
candidates$lu_floor4 <- function(per, s) lu_floor(per, 1 / 4)
# The same with k the fewest nearest refits whose held-out runs number at
# least `runs` together.
lu_runs <- function(per, runs) {
  e <- fold_e(per)
  d <- per$d_shift
  o <- order(d)
  k <- min(length(d), which(cumsum(per$ntest[o]) >= runs)[1L], na.rm = TRUE)
  up <- bound(e, d, 1 / tiny(pmax(d, d[o][k])))
  max(stats::median(lower(per)), min(pooled(per), up))
}
candidates$lu_runs30 <- function(per, s) lu_runs(per, 30)
# The same with weights 1 / max(d_i, d_k)^2, or with the k nearest refits
# alone.
lu_runs_w <- function(per, runs, power) {
  e <- fold_e(per)
  d <- per$d_shift
  o <- order(d)
  k <- min(length(d), which(cumsum(per$ntest[o]) >= runs)[1L], na.rm = TRUE)
  w <- if (is.finite(power)) 1 / tiny(pmax(d, d[o][k]))^power else
    as.double(d <= d[o][k])
  up <- bound(e, d, w)
  max(stats::median(lower(per)), min(pooled(per), up))
}
candidates$lu_runs30_w2 <- function(per, s) lu_runs_w(per, 30, 2)
candidates$lu_runs30_near <- function(per, s) lu_runs_w(per, 30, Inf)
candidates$lu_runs60 <- function(per, s) lu_runs(per, 60)
candidates$lu_floor2 <- function(per, s) lu_floor(per, 1 / 2)
# The fit's own word about itself (its PLS folds' error, its search's
# criterion, its training residual: each optimistic, since the fit chose
# its terms on the runs it scores) knows where the fit is on the learning
# curve, which the refits on fewer runs miss where the curve is steep.
# Its optimism is a property of the procedure that the refits measure:
# their held-out error over their own word, pooled. Where a word is 0
# (exactly explained), the refits' ratio stands in for nothing: NA.
word_of <- function(per, s, w) {
  list(own = s$own[[w]], per = per[[w]])
}
calibrated <- function(per, s, w, how = "pooled") {
  x <- word_of(per, s, w)
  if (is.null(x$own) || !is.finite(x$own) || !all(is.finite(x$per)) ||
      any(x$per <= 0)) {
    return(NA_real_)
  }
  ratio <- switch(how,
    pooled = sum(per$press) / sum(x$per * per$press0),
    median = stats::median(fold_e(per) / x$per),
    mean = sum(per$press0 * fold_e(per) / x$per) / sum(per$press0),
    near = {
      d <- per$d_shift
      o <- order(d)
      k <- min(length(d), which(cumsum(per$ntest[o]) >= 30)[1L],
               na.rm = TRUE)
      wt <- 1 / tiny(pmax(d, d[o][k]))
      sum(wt * per$press) / sum(wt * x$per * per$press0)
    }
  )
  x$own * ratio
}
# The refits whose own word is nearest the fit's are its peers (they
# reached where it stands): their pooled error, each refit weighed by
# the smaller of its word and the fit's over the larger.
peers <- function(per, s, w) {
  x <- word_of(per, s, w)
  if (is.null(x$own) || !is.finite(x$own) || !all(is.finite(x$per))) {
    return(NA_real_)
  }
  wt <- pmin(x$per, x$own) / pmax(x$per, x$own, 1e-300)
  if (!(sum(wt) > 0)) {
    return(pooled(per))
  }
  sum(wt * per$press) / sum(wt * per$press0)
}
# How the refits' held-out errors go with their words: the slope b of
# log e_i on log c_i (least squares, held to [0, 1]: a word may tell
# nothing, b = 0, or carry the error's changes whole, b = 1), and the
# pooled error moved from the refits' mean word to the fit's along it.
slope <- function(per, s, w, clamp = c(0, 1)) {
  x <- word_of(per, s, w)
  e <- fold_e(per)
  if (is.null(x$own) || !is.finite(x$own) || !(x$own > 0) ||
      !all(is.finite(x$per)) || any(x$per <= 0) || any(e <= 0)) {
    return(NA_real_)
  }
  lc <- log(x$per)
  le <- log(e)
  vc <- sum((lc - mean(lc))^2)
  b <- if (vc > 0) sum((lc - mean(lc)) * (le - mean(le))) / vc else 0
  b <- min(max(b, clamp[1]), clamp[2])
  pooled(per) * exp(b * (log(x$own) - mean(lc)))
}
# The share of the spread of the refits' log errors that their log words
# explain (the squared correlation, 0 where either does not spread): how
# far the fit's word speaks for its error. The estimate moves from the
# pooled error to the calibrated one by that share, in logs.
explained <- function(per, s, w) {
  x <- word_of(per, s, w)
  e <- fold_e(per)
  if (!all(is.finite(x$per)) || any(x$per <= 0) || any(e <= 0)) {
    return(0)
  }
  lc <- log(x$per) - mean(log(x$per))
  le <- log(e) - mean(log(e))
  if (!(sum(lc^2) > 0 && sum(le^2) > 0)) {
    return(0)
  }
  sum(lc * le)^2 / (sum(lc^2) * sum(le^2))
}
blend <- function(a, b, r2) {
  if (is.na(b)) a else exp((1 - r2) * log(a) + r2 * log(b))
}
# Either in the place of the pooled error within the bounds of lu_runs30,
# or below it.
lu_with <- function(per, est, below = FALSE) {
  e <- fold_e(per)
  d <- per$d_shift
  o <- order(d)
  k <- min(length(d), which(cumsum(per$ntest[o]) >= 30)[1L], na.rm = TRUE)
  up <- bound(e, d, 1 / tiny(pmax(d, d[o][k])))
  mid <- if (is.na(est)) pooled(per) else if (below) {
    min(pooled(per), est)
  } else {
    est
  }
  max(stats::median(lower(per)), min(mid, up))
}
for (w in c("crit", "pls_err", "rss")) {
  local({
    word <- w
    tag <- c(crit = "crit", pls_err = "pls", rss = "rss")[[w]]
    candidates[[paste0("cal_", tag)]] <<- function(per, s) {
      calibrated(per, s, word)
    }
    candidates[[paste0("calmed_", tag)]] <<- function(per, s) {
      calibrated(per, s, word, "median")
    }
    candidates[[paste0("calmean_", tag)]] <<- function(per, s) {
      calibrated(per, s, word, "mean")
    }
    candidates[[paste0("calnear_", tag)]] <<- function(per, s) {
      calibrated(per, s, word, "near")
    }
    candidates[[paste0("lu_calnear_", tag)]] <<- function(per, s) {
      lu_with(per, calibrated(per, s, word, "near"))
    }
    candidates[[paste0("lu_calmed_", tag)]] <<- function(per, s) {
      lu_with(per, calibrated(per, s, word, "median"))
    }
    candidates[[paste0("slope_", tag)]] <<- function(per, s) {
      slope(per, s, word)
    }
    candidates[[paste0("lu_slope_", tag)]] <<- function(per, s) {
      lu_with(per, slope(per, s, word))
    }
    candidates[[paste0("lu_blend_", tag)]] <<- function(per, s) {
      lu_with(per, blend(pooled(per), calibrated(per, s, word),
                         explained(per, s, word)))
    }
    candidates[[paste0("lu_blendnear_", tag)]] <<- function(per, s) {
      lu_with(per, blend(pooled(per), calibrated(per, s, word, "near"),
                         explained(per, s, word)))
    }
    candidates[[paste0("blend_lu_", tag)]] <<- function(per, s) {
      blend(candidates$lu_runs30(per, s),
            lu_with(per, calibrated(per, s, word, "near")),
            explained(per, s, word))
    }
    candidates[[paste0("peer_", tag)]] <<- function(per, s) {
      peers(per, s, word)
    }
    candidates[[paste0("lu_cal_", tag)]] <<- function(per, s) {
      lu_with(per, calibrated(per, s, word))
    }
    candidates[[paste0("lu_calbelow_", tag)]] <<- function(per, s) {
      lu_with(per, calibrated(per, s, word), below = TRUE)
    }
    candidates[[paste0("lu_peer_", tag)]] <<- function(per, s) {
      lu_with(per, peers(per, s, word))
    }
  })
}
# The two words together: the calibrated estimates of the training
# residual and of the PLS folds' error in their geometric mean, moved to
# by the smaller of their shares.
candidates$blend_lu_two <- function(per, s) {
  a <- lu_with(per, calibrated(per, s, "rss", "near"))
  b <- lu_with(per, calibrated(per, s, "pls_err", "near"))
  blend(candidates$lu_runs30(per, s), sqrt(a * b),
        min(explained(per, s, "rss"), explained(per, s, "pls_err")))
}
# Two words must agree to lower the estimate: the larger of the blends
# of the training residual and of the search's criterion, or the median
# of the three words' blends.
candidates$blend_lu_agree <- function(per, s) {
  max(candidates$blend_lu_rss(per, s), candidates$blend_lu_crit(per, s))
}
candidates$blend_lu_med3 <- function(per, s) {
  stats::median(c(candidates$blend_lu_rss(per, s),
                  candidates$blend_lu_crit(per, s),
                  candidates$blend_lu_pls(per, s)))
}
candidates$blend_lu_med_rp <- function(per, s) {
  stats::median(c(candidates$blend_lu_rss(per, s),
                  candidates$blend_lu_pls(per, s),
                  candidates$lu_runs30(per, s)))
}
# A word lowers the estimate from lu_runs30, but not below the largest
# lower end of the triangle (sqrt(d_i) - sqrt(e_i))^2 over the refits: a
# refit nearer the truth than the fit bounds the fit's error from below,
# whatever the fit's word says.
held_up <- function(per, s, est) {
  lu <- candidates$lu_runs30(per, s)
  max(est, min(lu, max(lower(per))))
}
for (cn in c("blend_lu_rss", "blend_lu_med3", "blend_lu_med_rp",
             "blend_lu_crit", "blend_lu_pls", "lu_calnear_rss")) {
  local({
    base <- cn
    candidates[[paste0("up_", base)]] <<- function(per, s) {
      held_up(per, s, candidates[[base]](per, s))
    }
  })
}
# The word only where the fit stands at the floor of its accuracy, where
# the refits on fewer runs miss it more often than the fit: its search
# stopped there ("error at the floor of the fit"), or also where its PLS
# fit stopped as explained to rounding level.
at_floor <- function(s, pls = FALSE) {
  identical(s$own$search_stop, "error at the floor of the fit") ||
    (pls && identical(s$own$pls_stop, "explained"))
}
for (cn in c("blend_lu_rss", "blend_lu_med3", "blend_lu_med_rp",
             "blend_lu_pls", "lu_blendnear_rss", "lu_calnear_rss",
             "lu_cal_rss", "lu_calmed_rss", "calnear_rss")) {
  local({
    base <- cn
    candidates[[paste0("floor_", base)]] <<- function(per, s) {
      if (at_floor(s)) candidates[[base]](per, s) else
        candidates$lu_runs30(per, s)
    }
    candidates[[paste0("floorpls_", base)]] <<- function(per, s) {
      if (at_floor(s, TRUE)) candidates[[base]](per, s) else
        candidates$lu_runs30(per, s)
    }
  })
}
# The same with the refits' optimism pooled over them all (each by its
# PRESS), not weighted by their nearness to the fit.
candidates$floorpls_blendpool_lu_rss <- function(per, s) {
  if (!at_floor(s, TRUE)) {
    return(candidates$lu_runs30(per, s))
  }
  blend(candidates$lu_runs30(per, s),
        lu_with(per, calibrated(per, s, "rss")), explained(per, s, "rss"))
}
# The floor rule as it was built, then withdrawn (it made the expsin2
# rows worse): floorpls_blendpool_lu_rss.
candidates$lu_floor <- function(per, s) {
  candidates$floorpls_blendpool_lu_rss(per, s)
}
# Not estimators (they use the fresh responses): the refits' mean and
# median error on fresh runs, what the pooled PRESS estimates.
candidates$oracle_refit_mean <- function(per, s) mean(per$fresh)
candidates$oracle_refit_median <- function(per, s) stats::median(per$fresh)

if ("--report" %in% args) {
  options(width = max(getOption("width"), 160L))
  files <- sort(list.files(dir, "\\.rds$", full.names = TRUE))
  tab <- list()
  for (fl in files) {
    key <- sub("\\.rds$", "", basename(fl))
    samples <- readRDS(fl)
    held <- vapply(samples, `[[`, 0, "held")
    for (cn in names(candidates)) {
      est <- vapply(samples, function(s) candidates[[cn]](s$per, s), 0)
      lr <- log10(est / held)
      tab[[length(tab) + 1L]] <- data.frame(
        row = key, candidate = cn, samples = length(held),
        med_abs = stats::median(abs(lr)), max_abs = max(abs(lr)),
        worst_opt = min(est / held), worst_pess = max(est / held),
        within3 = sum(abs(lr) < log10(3))
      )
    }
  }
  tab <- do.call(rbind, tab)
  # The package's own numbers beside their reconstruction here, where the
  # samples were gathered with this estimator (they carry refit_error).
  for (fl in files) {
    samples <- readRDS(fl)
    if (is.null(samples[[1L]]$pooled)) next
    dev <- vapply(samples, function(s) {
      c(abs(log10(s$pooled / pooled(s$per))),
        abs(log10(s$said / candidates$lu_runs30(s$per, s))),
        if (is.null(s$own)) NA else
          abs(log10(s$said / candidates$lu_floor(s$per, s))))
    }, numeric(3))
    cat(sprintf(paste0("%s: the package's numbers against their ",
                       "reconstruction, largest |log10|: pooled %.1e, ",
                       "lu_runs30 %.1e, lu_floor %.1e\n"),
                basename(fl), max(dev[1, ]), max(dev[2, ]), max(dev[3, ])))
  }
  wide <- function(v) {
    m <- tapply(tab[[v]], list(tab$row, tab$candidate), identity)
    m[, names(candidates)]
  }
  short <- c(pooled = "pooled", pls_folds = "pls", median_fold = "med",
             min_bound_fresh = "minB_f", w1_bound_fresh = "w1B_f",
             whalf_bound_fresh = "whB_f", near_half_fresh = "nearB_f",
             min_pooled_w1_fresh = "min_pw1_f", min_bound_shift = "minB_s",
             w1_bound_shift = "w1B_s", whalf_bound_shift = "whB_s",
             near_half_shift = "nearB_s", min_pooled_w1_shift = "min_pw1_s",
             min_bound_train = "minB_t", w1_bound_train = "w1B_t",
             whalf_bound_train = "whB_t", near_half_train = "nearB_t",
             min_pooled_w1_train = "min_pw1_t",
             switch_med3 = "sw_med3", switch_med10 = "sw_med10",
             switch_max100 = "sw_max100", geo_pooled_w1 = "geo_pw1",
             lu_median = "lu_med", lu_max = "lu_max",
             lu_floor4 = "lu_fl4", lu_floor2 = "lu_fl2",
             lu_runs30 = "lu_r30", lu_runs60 = "lu_r60",
             lu_runs30_w2 = "lu_r30w2", lu_runs30_near = "lu_r30n",
             oracle_refit_mean = "orc_mean", oracle_refit_median = "orc_med")
  for (v in c("max_abs", "med_abs", "worst_opt", "within3")) {
    m <- wide(v)
    colnames(m) <- ifelse(is.na(short[colnames(m)]), colnames(m),
                          short[colnames(m)])
    cat("\n", v, " per row (", switch(v,
      max_abs = "largest |log10(said / held-out)|",
      med_abs = "median |log10(said / held-out)|",
      worst_opt = "smallest said / held-out: the worst optimism",
      within3 = "samples within 3x"), ")\n", sep = "")
    print(m[, 1:10], digits = 2)
    print(m[, 11:ncol(m)], digits = 2)
  }
  cat("\nThe main candidates, per row: max and median |log10(said /",
      "held-out)|, the worst optimism, samples within 3x\n")
  main <- strsplit(flag("main", paste0(
    "pooled,lu_median,lu_runs30,lu_runs30_w2,lu_runs30_near"
  )), ",")[[1]]
  for (v in c("max_abs", "med_abs", "worst_opt", "within3")) {
    m <- wide(v)[, main]
    cat("\n", v, "\n", sep = "")
    print(m, digits = 2)
  }
  # As bench/accuracy.R reads a row: its median said over its median
  # held-out error.
  cat("\nMedian said over median held-out, per row (bench/accuracy.R's",
      "reading)\n")
  med <- do.call(rbind, lapply(files, function(fl) {
    samples <- readRDS(fl)
    held <- stats::median(vapply(samples, `[[`, 0, "held"))
    data.frame(row = sub("\\.rds$", "", basename(fl)),
               pooled = stats::median(vapply(samples, function(s) {
                 pooled(s$per)
               }, 0)) / held,
               lu_runs30 = stats::median(vapply(samples, function(s) {
                 candidates$lu_runs30(s$per, s)
               }, 0)) / held,
               lu_floor = stats::median(vapply(samples, function(s) {
                 candidates$lu_floor(s$per, s)
               }, 0)) / held)
  }))
  print(med, digits = 3, row.names = FALSE)
  cut <- !grepl("-uncut$", tab$row)
  agg <- do.call(rbind, lapply(split(tab[cut, ], tab$candidate[cut]),
                               function(a) {
    data.frame(candidate = a$candidate[1], rows = nrow(a),
               worst_med_abs = max(a$med_abs), max_abs = max(a$max_abs),
               worst_opt = min(a$worst_opt), worst_pess = max(a$worst_pess),
               within3 = sum(a$within3), samples = sum(a$samples))
  }))
  agg <- agg[match(names(candidates), agg$candidate), ]
  cat("\nOver the rows as the package fits them (folds cut below 250",
      "runs)\n")
  print(agg, digits = 3, row.names = FALSE)
  # Each candidate against what the fit reports: the rows it makes worse
  # (fewer samples within 3x, a larger largest |log10|, a worse worst
  # optimism) and better, over the rows as the package fits them.
  ref <- tab[cut & tab$candidate == "lu_runs30", ]
  vs <- do.call(rbind, lapply(setdiff(names(candidates), "lu_runs30"),
                              function(cn) {
    a <- tab[cut & tab$candidate == cn, ]
    a <- a[match(ref$row, a$row), ]
    data.frame(
      candidate = cn,
      within3 = sum(a$within3) - sum(ref$within3),
      fewer_within3 = sum(a$within3 < ref$within3),
      larger_max = sum(a$max_abs > ref$max_abs + 1e-9),
      smaller_max = sum(a$max_abs < ref$max_abs - 1e-9),
      worse_opt = sum(a$worst_opt < ref$worst_opt - 1e-9),
      worse_opt_beyond3 = sum(a$worst_opt < pmin(ref$worst_opt, 1 / 3) -
                                1e-9),
      ishigami_within3 = sum(a$within3[grepl("^ishigami", a$row)]),
      ishigami_max = max(a$max_abs[grepl("^ishigami", a$row)])
    )
  }))
  cat("\nAgainst lu_runs30 (what the fit reports),",
      "rows made worse or",
      "better; lu_runs30 itself:", sum(ref$within3), "samples within 3x,",
      sum(ref$within3[grepl("^ishigami", ref$row)]), "of them Ishigami,",
      "Ishigami's largest |log10|",
      format(max(ref$max_abs[grepl("^ishigami", ref$row)]), digits = 3),
      "
")
  print(vs[order(-vs$within3), ], digits = 3, row.names = FALSE)
  both <- sub("-uncut$", "", tab$row[!cut])
  if (length(both)) {
    cat("\nCut against uncut folds below 250 runs\n")
    for (cn in c("pooled", "lu_runs30")) {
      cat(cn, "\n")
      pc <- tab[tab$candidate == cn, ]
      print(pc[sub("-(cut|uncut)$", "", pc$row) %in% both, -2L],
            digits = 3, row.names = FALSE)
    }
  }
}
