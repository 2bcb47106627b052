# Cross-validation of the component path: one fit per fold, each advanced
# from where it stopped, so that every component of every fold is computed
# once, and the folds (independent of each other) run through the future
# framework.

# Fold ids from `folds` (a count, drawn with sample(), or a vector of ids).
make_folds <- function(folds, n, validation) {
  if (validation == "loo") {
    return(seq_len(n))
  }
  if (length(folds) == 1L) {
    k <- check_count(folds, "folds", min = 2)
    if (k > n) {
      abort_arg("folds", paste0("must not exceed the number of ",
                                "observations (", n, "), not ", k, "."))
    }
    return(sample(rep_len(seq_len(k), n)))
  }
  if (!(is.numeric(folds) || is.factor(folds)) || length(folds) != n ||
      anyNA(folds)) {
    abort_arg("folds", paste0(
      "must be a single number of folds or a vector of ", n,
      " fold ids without missing values."
    ))
  }
  ids <- as.integer(factor(folds))
  if (max(ids) < 2L) {
    abort_arg("folds", "must define at least two folds.")
  }
  ids
}

# Column-wise centring and scaling. Subtracting 0 and dividing by 1 are
# exact identities on finite data, so they are skipped: an unscaled fit
# makes one pass over x.
centre_scale <- function(x, center, scale) {
  n <- nrow(x)
  if (any(center != 0)) {
    x <- x - rep(center, each = n)
  }
  if (any(scale != 1)) {
    x <- x / rep(scale, each = n)
  }
  x
}

# Centres and scales of the columns (scale: sd with n - 1, as is usual).
column_stats <- function(x, center, scale) {
  n <- nrow(x)
  p <- ncol(x)
  m <- if (center || scale) col_sums(x) / n else numeric(p)
  s <- rep(1, p)
  if (scale) {
    dev <- col_sums(centre_scale(x, m, s)^2)
    s <- sqrt(dev / (n - 1))
  }
  if (!center) m <- numeric(p)
  list(center = m, scale = s)
}

# The fit of one fold: the training rows centred and scaled on their own,
# the held-out rows carried along for their predictions.
fold_state <- function(x, y, center, scale, test) {
  xtr <- x[!test, , drop = FALSE]
  ytr <- y[!test]
  st <- column_stats(xtr, center, scale)
  # A column constant in the training part is zero once centred; scaling
  # it by 1 keeps it at zero, so its coefficient is exactly zero.
  st$scale[!(st$scale > 0)] <- 1
  ym <- if (center) fsum(ytr) / length(ytr) else 0
  xte <- centre_scale(x[test, , drop = FALSE], st$center, st$scale)
  s <- pls_state(
    centre_scale(xtr, st$center, st$scale), ytr - ym, keep_scores = FALSE,
    xt_test = t(xte), y_test = y[test], y_center = ym,
    limit = min(length(ytr) - as.integer(center), ncol(x))
  )
  s$test <- which(test)
  s
}

# Deflated copies of x kept by every fold beyond this many bytes are
# dropped after each round, and such folds are refitted from the start when
# they must go further (leave-one-out on large samples).
.fold_memory_budget <- 2^30

# `fold_id` is a vector of fold ids, or a matrix of them with one column
# per repeat of the cross-validation: every fold of every repeat is a fit
# of its own, and each row is held out once per repeat.
cv_setup <- function(x, y, center, scale, fold_id) {
  ft <- fold_tests(fold_id)
  list(
    x = x, y = y, center = center, scale = scale, fold_id = fold_id,
    ids = ft$ids, repeat_of = ft$repeat_of, tests = ft$tests,
    states = vector("list", length(ft$ids))
  )
}

# The folds of every repeat: their ids (within the repeat), the repeat of
# each and its held-out rows (logical).
fold_tests <- function(fold_id) {
  m <- matrix(fold_id, ncol = NCOL(fold_id))
  per <- lapply(seq_len(ncol(m)), function(r) sort(unique(m[, r])))
  ids <- unlist(per)
  repeat_of <- rep(seq_len(ncol(m)), lengths(per))
  tests <- Map(function(f, r) m[, r] == f, ids, repeat_of)
  list(ids = ids, repeat_of = repeat_of, tests = unname(tests))
}

# Maps `fun` over independent items through the future framework when the
# plan has more than one worker, else with lapply(); the result does not
# depend on which. Items go out one future each, a new one as soon as a
# worker is free, so that items of uneven cost spread over the workers;
# meanwhile the calling process runs `while_waiting()` (a step of other
# work, returning FALSE when it has none left). Arguments in `...` go to
# every call.
map_fits <- function(items, fun, ..., while_waiting = NULL,
                     parallel = TRUE) {
  workers <- future::nbrOfWorkers()
  if (!parallel || length(items) < 2L || workers < 2L) {
    return(lapply(items, fun, ...))
  }
  args <- list(...)
  launch <- function(item) {
    future::future(do.call(fun, c(list(item), args)),
                   globals = list(fun = fun, item = item, args = args),
                   packages = "korvane", seed = NULL)
  }
  out <- vector("list", length(items))
  pending <- seq_along(items)
  running <- list()
  busy <- !is.null(while_waiting)
  repeat {
    while (length(running) < workers && length(pending)) {
      running[[as.character(pending[1L])]] <- launch(items[[pending[1L]]])
      pending <- pending[-1L]
    }
    done <- vapply(running, future::resolved, logical(1))
    for (id in names(running)[done]) {
      out[[as.integer(id)]] <- future::value(running[[id]])
      running[[id]] <- NULL
    }
    if (!length(running) && !length(pending)) {
      return(out)
    }
    if (!any(done)) {
      busy <- busy && isTRUE(while_waiting())
      if (!busy) Sys.sleep(0.002)
    }
  }
}

# Designs smaller than this many cells (option korvane.parallel_min_cells)
# are cross-validated in the calling process whatever the plan: their folds
# cost less than shipping them to a worker and back.
parallel_min_cells <- function() {
  getOption("korvane.parallel_min_cells", 2^17)
}

# One task of cv_advance(): a fold given by its index into `tests` (built
# where it runs) or a fold state to resume.
advance_task <- function(s, to, settle, x, y, center, scale, tests) {
  if (!is.list(s)) {
    s <- fold_state(x, y, center, scale, tests[[s]])
  }
  pls_advance(s, to, settle = settle)
}

# Advances every fold, to its own settling point with `settle`, else to
# `to` components. `extra` (another state, typically the fit on all the
# data) is advanced in the calling process: towards `extra_ahead` in steps
# while it waits for the folds' workers, and to `extra_to` in any case.
cv_advance <- function(cv, to, settle = FALSE, extra = NULL,
                       extra_to = 0L, extra_ahead = extra_to) {
  todo <- which(vapply(cv$states, function(s) {
    is.null(s) || !s$done && s$k < min(to, s$limit)
  }, logical(1)))
  tasks <- lapply(todo, function(i) {
    if (is.null(cv$states[[i]])) i else cv$states[[i]]
  })
  step <- NULL
  if (!is.null(extra)) {
    step <- function() {
      if (extra$done || extra$k >= min(extra_ahead, extra$limit)) {
        return(FALSE)
      }
      extra <<- pls_advance(extra, min(extra$k + 8L, extra_ahead))
      TRUE
    }
  }
  out <- map_fits(tasks, advance_task, to = to, settle = settle,
                  x = cv$x, y = cv$y, center = cv$center, scale = cv$scale,
                  tests = cv$tests, while_waiting = step,
                  parallel = length(cv$x) >= parallel_min_cells())
  cv$states[todo] <- out
  if (!is.null(extra)) {
    extra <- pls_advance(extra, extra_to)
  }
  list(cv = cv, extra = extra)
}

# Held-out predictions, PRESS and PRESS0 for 1..k components. With
# repeats, the errors of every repeat's held-out predictions are summed
# (the repeats stacked, in order) and `pred` is their mean over repeats.
cv_press <- function(cv, k) {
  n <- length(cv$y)
  reps <- NCOL(cv$fold_id)
  pred <- matrix(NA_real_, n * reps, k)
  pred0 <- numeric(n * reps)
  for (i in seq_along(cv$states)) {
    s <- cv$states[[i]]
    rows <- s$test + (cv$repeat_of[i] - 1L) * n
    pred[rows, ] <- fold_predictions(s, k)
    pred0[rows] <- s$y_center
  }
  y <- rep(cv$y, reps)
  out <- list(
    pred = pred, press = col_sums((y - pred)^2),
    press0 = fsum((y - pred0)^2)
  )
  if (reps > 1L) {
    acc <- pred[seq_len(n), , drop = FALSE]
    for (r in seq_len(reps - 1L)) {
      acc <- acc + pred[r * n + seq_len(n), , drop = FALSE]
    }
    out$pred <- acc / reps
  }
  out
}

# Events of the folds' fits that ended before the components asked of them.
cv_events <- function(cv, to) {
  ev <- lapply(seq_along(cv$states), function(i) {
    s <- cv$states[[i]]
    if (s$k < min(to, s$limit)) {
      data.frame(fold = cv$ids[i], ncomp = s$k, reason = s$stop_reason)
    }
  })
  ev <- do.call(rbind, c(list(data.frame(fold = integer(), ncomp = integer(),
                                         reason = character())), ev))
  if (NCOL(cv$fold_id) > 1L) {
    done <- vapply(cv$states, function(s) s$k < min(to, s$limit), logical(1))
    ev$split <- cv$repeat_of[done]
  }
  ev
}

# Suggested number of components: the smallest whose PRESS is within
# `margin` (relative) of the smallest PRESS.
suggest_ncomp <- function(press, margin = 0.05) {
  which(press <= (1 + margin) * min(press))[1]
}

# The components to explore past the best before the best counts as
# settled.
search_margin <- function(best) {
  max(8L, as.integer(ceiling(best / 2)))
}

# The component search of pce_fit(). Each fold runs until its own number
# of components of smallest held-out error is followed by search_margin()
# components that do not beat it (or it reaches the limit, or has nothing
# left to fit). The choice is the number of largest Q2 over the components
# every fold has reached; it is settled when it is followed by
# search_margin() components that do not beat it, or the limit is reached,
# or the fit on all the data has nothing left to fit. Otherwise the folds
# go on to what would settle it and the choice is made again. Then the fit
# on all the data is carried to the components explored.
pls_search <- function(full, cv, limit, progress = NULL) {
  limit <- as.integer(limit)
  # While the folds run on workers, the fit on all the data goes ahead in
  # this process: the choice needs it to at least as many components.
  adv <- cv_advance(cv, limit, settle = TRUE, extra = full,
                    extra_ahead = limit)
  repeat {
    cv <- adv$cv
    full <- adv$extra
    reached <- vapply(cv$states, function(s) {
      if (s$done) limit else s$k
    }, integer(1))
    k <- min(c(reached, limit))
    if (!is.null(progress)) progress(k)
    best <- 0L
    if (k > 0L) {
      pr <- cv_press(cv, k)
      best <- which.max(1 - pr$press / pr$press0)
    }
    if (k == 0L || k - best >= search_margin(best) || k >= limit) {
      full <- pls_advance(full, k)
      break
    }
    target <- best + search_margin(best)
    # Whether the fit on all the data ends before the components the folds
    # reached, whatever it reached ahead while it waited for them.
    full <- pls_advance(full, k)
    if (full$done && full$k < k) {
      break
    }
    adv <- cv_advance(cv, target, extra = full, extra_to = target)
  }
  k <- min(k, full$k)
  if (k == 0L) {
    return(list(full = full, cv = cv, best = 0L, explored = 0L))
  }
  if (best > k) {
    pr <- cv_press(cv, k)
    best <- which.max(1 - pr$press / pr$press0)
  }
  list(full = full, cv = cv, best = best, explored = k)
}
