# Cross-validation of the component path on a fold plan: one fit per fold,
# each advanced from where it stopped, so that every component of every
# fold is computed once, and the folds (independent of each other) run
# through the future framework.

# The fit of one fold: the training rows centred and scaled on their own,
# the held-out rows carried along for their predictions.
fold_state <- function(x, y, center, scale, test) {
  xtr <- x[-test, , drop = FALSE]
  ytr <- y[-test]
  x_stats <- column_stats(xtr, center, scale)
  # A column constant in the training part is zero once centred; scaling
  # it by 1 keeps it at zero, so its coefficient is exactly zero.
  x_stats$scale[!(x_stats$scale > 0)] <- 1
  ym <- if (center) fsum(ytr) / length(ytr) else 0
  xte <- centre_scale(x[test, , drop = FALSE], x_stats$center,
                      x_stats$scale)
  pls_state(
    centre_scale(xtr, x_stats$center, x_stats$scale), ytr - ym,
    keep_scores = FALSE,
    xt_test = t(xte), y_test = y[test], y_center = ym,
    limit = component_limit(ncol(x), length(ytr), center)
  )
}

# The folds of `plan`, none fitted yet, with what their held-out errors
# need that does not depend on the fits: where each fold's predictions go
# among the repeats stacked, and PRESS0.
cv_setup <- function(x, y, center, scale, plan) {
  list(x = x, y = y, center = center, scale = scale, plan = plan,
       states = vector("list", length(plan$test)),
       rows = stacked_rows(plan), press0 = plan_press0(plan, y, center))
}

# One task of cv_advance(): a fold given by its index into `tests` (built
# where it runs) or a fold state to resume.
advance_task <- function(task, to, settle, x, y, center, scale, tests) {
  state <- if (is.list(task)) {
    task
  } else {
    fold_state(x, y, center, scale, tests[[task]])
  }
  pls_advance(state, to, settle = settle)
}

# Advances every fold, to its own settling point with `settle`, else to
# `to` components. `extra` (another state, typically the fit on all the
# data) is advanced in the calling process: towards `extra_ahead` in steps
# while it waits for the folds' workers, and to `extra_to` in any case.
cv_advance <- function(cv, to, settle = FALSE, extra = NULL,
                       extra_to = 0L, extra_ahead = extra_to) {
  todo <- which(vapply(cv$states, function(state) {
    is.null(state) || !state$done && state$k < min(to, state$limit)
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
                  tests = cv$plan$test, cells = length(cv$x),
                  while_waiting = step)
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
  plan <- cv$plan
  n <- plan$n
  reps <- plan$reps
  pred <- matrix(NA_real_, n * reps, k)
  for (i in seq_along(cv$states)) {
    pred[cv$rows[[i]], ] <- fold_predictions(cv$states[[i]], k)
  }
  out <- list(
    pred = pred, press = col_sums((rep(cv$y, reps) - pred)^2),
    press0 = cv$press0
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

# The validated Q2 of 1..k components, from cv_press().
press_q2 <- function(press) {
  1 - press$press / press$press0
}

# The number of components of the largest validated Q2, the fewest on a
# tie: pls_fit()'s suggestion and the choice of the component search.
suggest_ncomp <- function(press) {
  which.max(press_q2(press))
}

# Events of the folds' fits that ended before the components asked of them.
cv_events <- function(cv, to) {
  plan <- cv$plan
  early <- vapply(cv$states, function(state) {
    state$k < min(to, state$limit)
  }, logical(1))
  ev <- data.frame(
    fold = plan$ids[early],
    ncomp = vapply(cv$states[early], `[[`, integer(1), "k"),
    reason = vapply(cv$states[early], `[[`, character(1), "stop_reason")
  )
  if (plan$reps > 1L) {
    ev$split <- plan$repeat_of[early]
  }
  ev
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
pls_search <- function(full, cv, limit) {
  limit <- as.integer(limit)
  # While the folds run on workers, the fit on all the data goes ahead in
  # this process: the choice needs it to at least as many components.
  adv <- cv_advance(cv, limit, settle = TRUE, extra = full,
                    extra_ahead = limit)
  repeat {
    cv <- adv$cv
    full <- adv$extra
    reached <- vapply(cv$states, function(state) {
      if (state$done) limit else state$k
    }, integer(1))
    k <- min(c(reached, limit))
    best <- 0L
    if (k > 0L) {
      best <- suggest_ncomp(cv_press(cv, k))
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
    best <- suggest_ncomp(cv_press(cv, k))
  }
  list(full = full, cv = cv, best = best, explored = k)
}
