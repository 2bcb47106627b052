# The split of the runs into cross-validation folds: drawn once by the
# function the user called, then passed whole to every fit that validates
# on it (the component search, the selection paths, every candidate of a
# search), so that their errors compare like for like.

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

# `repeats` splits drawn one after the other, the first as make_folds()
# draws it alone: a vector for one split, else a matrix, one column each.
draw_splits <- function(folds, n, validation, repeats = 1L) {
  fold_id <- make_folds(folds, n, validation)
  if (repeats > 1L) {
    fold_id <- cbind(fold_id, vapply(seq_len(repeats - 1L), function(r) {
      make_folds(folds, n, validation)
    }, integer(n)), deparse.level = 0L)
  }
  fold_id
}

# The plan of a split: every fold of every repeat is a fit of its own,
# trained on the runs outside it; each run is held out once per repeat.
# `method` is "cv" or "loo", `ids` the folds' ids within their repeat,
# `repeat_of` their repeat, `test` their held-out rows (increasing),
# `n_train` the size of the smallest training set.
fold_plan <- function(fold_id, method) {
  m <- matrix(fold_id, ncol = NCOL(fold_id))
  per <- lapply(seq_len(ncol(m)), function(r) sort(unique(m[, r])))
  ids <- unlist(per)
  repeat_of <- rep(seq_len(ncol(m)), lengths(per))
  test <- unname(Map(function(f, r) which(m[, r] == f), ids, repeat_of))
  n <- nrow(m)
  structure(
    list(method = method, fold_id = fold_id, n = n, reps = ncol(m),
         ids = ids,
         repeat_of = repeat_of, test = test,
         n_train = n - max(lengths(test))),
    class = "korvane_folds"
  )
}

# The row of each fold's held-out runs among the repeats stacked one
# after the other (run i of repeat r at (r - 1) n + i).
stacked_rows <- function(plan) {
  Map(function(rows, r) rows + (r - 1L) * plan$n, plan$test, plan$repeat_of)
}

# The stacked rows that the folds of `plan` hold out, in increasing order:
# all of them, unless the plan keeps some of a split's folds only (as the
# refits of many runs do).
held_rows <- function(plan) {
  sort(unlist(stacked_rows(plan)))
}

# The PRESS of held-out predictions given one matrix (or vector) per fold
# of `plan`, a column per model: each fold's rows placed among the repeats
# stacked, the squared errors of each column summed in order.
stacked_press <- function(plan, y, preds) {
  rows <- stacked_rows(plan)
  pred <- matrix(NA_real_, plan$n * plan$reps, NCOL(preds[[1L]]))
  for (i in seq_along(preds)) {
    pred[rows[[i]], ] <- preds[[i]]
  }
  held <- held_rows(plan)
  col_sums((rep(y, plan$reps)[held] - pred[held, , drop = FALSE])^2)
}

# PRESS0: the squared errors of predicting every held-out run by the mean
# of its fold's training runs (by 0 without centring), summed over the
# repeats stacked in order.
plan_press0 <- function(plan, y, center = TRUE) {
  pred0 <- numeric(plan$n * plan$reps)
  if (center) {
    rows <- stacked_rows(plan)
    for (i in seq_along(plan$test)) {
      pred0[rows[[i]]] <- train_mean(y, plan$test[[i]])
    }
  }
  held <- held_rows(plan)
  fsum((rep(y, plan$reps)[held] - pred0[held])^2)
}

# The mean of y outside the held-out rows.
train_mean <- function(y, test) {
  train <- y[-test]
  fsum(train) / length(train)
}

# The most components a PLS fit of n runs on p columns can have: the
# centred data have rank at most n - 1.
component_limit <- function(p, n, center = TRUE) {
  min(p, n - as.integer(center))
}
