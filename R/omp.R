# The sparse basis: greedy forward selection (orthogonal matching pursuit)
# on the columns of a design, its size chosen by cross-validation of the
# whole selection on a fold plan. Checks nothing.

# Length of the selection path first run on every fold; it is extended
# (not rerun) as far as the choice of size needs.
.sparse_first <- 16L

# Most design cells (runs times terms, over the folds) stacked in one
# batch of selection paths.
.batch_cells <- 2^23

# Greedy forward selection (orthogonal matching pursuit) on the columns of
# `x`: each step takes the column most correlated with the residual of the
# least-squares fit on the columns taken so far, orthogonalises it against
# them (classical Gram-Schmidt done twice, every sum in index order) and
# projects it out of the residual. Held-out rows `x_test` (centred with the
# training means) go through the same transformation, so the held-out
# predictions of every least-squares fit along the path come at no extra
# cost. The path stops at `m_max` columns.
omp_path <- function(x, y, m_max, x_test = NULL) {
  n <- nrow(x)
  x_mean <- col_sums(x) / n
  y_mean <- fsum(y) / n
  xc <- centre_scale(x, x_mean, rep(1, ncol(x)))
  norm <- sqrt(col_sums(xc * xc))
  free <- norm > 0
  norm[!free] <- 1
  m_max <- min(m_max, sum(free))
  r <- y - y_mean
  q <- matrix(0, n, m_max)
  track <- !is.null(x_test)
  if (track) {
    xt_c <- centre_scale(x_test, x_mean, rep(1, ncol(x)))
    q_test <- matrix(0, nrow(x_test), m_max)
    pred <- matrix(0, nrow(x_test), m_max)
    acc <- rep(y_mean, nrow(x_test))
  }
  k <- 0L
  taken <- integer()
  while (k < m_max && any(free)) {
    score <- abs(col_sums(xc * r)) / norm
    score[!free] <- -1
    j <- which.max(score)
    if (!(score[j] > 0)) break
    free[j] <- FALSE
    v <- xc[, j]
    if (track) v_test <- xt_c[, j]
    if (k > 0L) {
      qk <- q[, seq_len(k), drop = FALSE]
      qkt <- t(qk)
      if (track) qtt <- t(q_test[, seq_len(k), drop = FALSE])
      for (pass in 1:2) {
        cf <- tmat_vec(qk, v)
        v <- v - tmat_vec(qkt, cf)
        if (track) v_test <- v_test - tmat_vec(qtt, cf)
      }
    }
    nv <- sqrt(fsum(v * v))
    if (!(nv > 1e-8 * norm[j])) next
    k <- k + 1L
    q[, k] <- v / nv
    step <- fsum(q[, k] * r)
    r <- r - step * q[, k]
    taken <- c(taken, j)
    if (track) {
      q_test[, k] <- v_test / nv
      acc <- acc + step * q_test[, k]
      pred[, k] <- acc
    }
  }
  list(order = taken, k = k,
       pred = if (track) pred[, seq_len(k), drop = FALSE])
}

# The selection paths of omp_path() on the folds whose held-out rows are
# `tests` (integer vectors; each fold trained on the runs outside it and
# predicting the runs in it, its rows placed at `offsets` + their position
# among the stacked repeats), run side by side so
# that every step is a few calls for all the folds instead of a few per
# fold. Each fold's sums are rowsum() groups taken in the fold's row order,
# so its path has the bits omp_path() gives it alone, whichever folds share
# the batch. The storage is padded with zero columns up to the longest
# path: those add exact zeros to the sums. Returns the state, advanced by
# omp_advance().
omp_folds <- function(design, y, tests, offsets = integer(length(tests))) {
  ids <- seq_along(tests)
  all_rows <- seq_len(nrow(design))
  tr <- lapply(tests, function(test) all_rows[-test])
  te <- tests
  n_tr <- lengths(tr)
  g_tr <- rep(seq_along(ids), n_tr)
  g_te <- rep(seq_along(ids), lengths(te))
  x <- design[unlist(tr), , drop = FALSE]
  x_mean <- rowsum(x, g_tr, reorder = FALSE) / n_tr
  y_tr <- y[unlist(tr)]
  y_mean <- as.vector(rowsum(y_tr, g_tr, reorder = FALSE)) / n_tr
  xc <- x - x_mean[g_tr, , drop = FALSE]
  norm <- sqrt(rowsum(xc * xc, g_tr, reorder = FALSE))
  free <- norm > 0
  norm[!free] <- 1
  nf <- length(ids)
  list(
    ids = ids, te = te, rows = Map(`+`, te, offsets), g_tr = g_tr,
    g_te = g_te, xc = xc, norm = norm,
    xt = design[unlist(te), , drop = FALSE] - x_mean[g_te, , drop = FALSE],
    free = free, n_free = apply(free, 1L, function(f) length(which(f))),
    m = apply(free, 1L, function(f) length(which(f))),
    k = integer(nf), open = rep(TRUE, nf), r = y_tr - y_mean[g_tr],
    acc = y_mean[g_te], cap = 0L,
    q = matrix(0, length(g_tr), 0L), q_t = matrix(0, 0L, length(g_tr)),
    qt = matrix(0, 0L, length(g_te)),
    pred = matrix(0, length(g_te), 0L), order = matrix(0L, nf, 0L)
  )
}

# For every column i of `at` (a path's basis, transposed), the sum over
# the rows l, in increasing order, of at[l, i] * cf[l, group[i]]: the
# basis times the coefficients of its own fold.
basis_times <- function(at, cf, group) {
  col_sums(at * cf[, group, drop = FALSE])
}

# Carries every fold of `st` on to `len` columns (fewer where its path
# ends), each step that of omp_path().
omp_advance <- function(st, len) {
  if (st$cap < len) {
    pad <- len - st$cap
    st$q <- cbind(st$q, matrix(0, nrow(st$q), pad))
    st$q_t <- rbind(st$q_t, matrix(0, pad, ncol(st$q_t)))
    st$qt <- rbind(st$qt, matrix(0, pad, ncol(st$qt)))
    st$pred <- cbind(st$pred, matrix(0, nrow(st$pred), pad))
    st$order <- cbind(st$order, matrix(0L, nrow(st$order), pad))
    st$cap <- len
  }
  g_tr <- st$g_tr
  g_te <- st$g_te
  lim <- pmin(st$m, len)
  repeat {
    act <- st$open & st$k < lim & st$n_free > 0L
    if (!any(act)) break
    score <- abs(rowsum(st$xc * st$r, g_tr, reorder = FALSE)) / st$norm
    score[!st$free] <- -1
    j <- max.col(score, ties.method = "first")
    jj <- cbind(seq_along(j), j)
    top <- score[jj]
    st$open[act & !(top > 0)] <- FALSE
    act <- act & top > 0
    if (!any(act)) next
    st$free[jj[act, , drop = FALSE]] <- FALSE
    st$n_free[act] <- st$n_free[act] - 1L
    v <- st$xc[cbind(seq_along(g_tr), j[g_tr])]
    vt <- st$xt[cbind(seq_along(g_te), j[g_te])]
    for (pass in 1:2) {
      cf <- t(rowsum(st$q * v, g_tr, reorder = FALSE))
      v <- v - basis_times(st$q_t, cf, g_tr)
      vt <- vt - basis_times(st$qt, cf, g_te)
    }
    nv <- sqrt(as.vector(rowsum(v * v, g_tr, reorder = FALSE)))
    ok <- act & nv > 1e-8 * st$norm[jj]
    if (!any(ok)) next
    st$k[ok] <- st$k[ok] + 1L
    qv <- v / nv[g_tr]
    step <- as.vector(rowsum(qv * st$r, g_tr, reorder = FALSE))
    rows <- which(ok[g_tr])
    st$q[cbind(rows, st$k[g_tr[rows]])] <- qv[rows]
    st$q_t[cbind(st$k[g_tr[rows]], rows)] <- qv[rows]
    st$r[rows] <- st$r[rows] - step[g_tr[rows]] * qv[rows]
    rt <- which(ok[g_te])
    qtv <- vt[rt] / nv[g_te[rt]]
    at <- cbind(rt, st$k[g_te[rt]])
    st$qt[at[, 2:1, drop = FALSE]] <- qtv
    st$acc[rt] <- st$acc[rt] + step[g_te[rt]] * qtv
    st$pred[at] <- st$acc[rt]
    st$order[cbind(which(ok), st$k[ok])] <- j[ok]
  }
  st
}

# The sparse fit at one degree. Its size is chosen by cross-validation of
# the whole selection: on each fold the greedy path is run on the training
# rows alone, and the held-out error of every size summed over the folds
# (a fold whose path ended early predicts with its last fit). The size of
# smallest error (the fewest within 1e-12 PRESS0 of it), among those
# every fold reached, is then selected on all the runs. Its `q2` is the
# cross-validated one of the selection (the columns were not chosen on the
# held-out rows); NULL when nothing is kept. The PLS fit of the columns
# is left to the caller, which needs it for the chosen candidate only.
select_sparse <- function(design, y, plan) {
  m_max <- selection_limit(ncol(design), plan$n_train)
  n <- plan$n
  press0 <- plan_press0(plan, y)
  # Every fold runs to a common length, longer while the best size is not
  # followed by search_margin() sizes that do not beat it.
  len <- min(m_max, .sparse_first)
  # The folds in as few batches as keep a batch's design within
  # .batch_cells (leave-one-out stacks n copies of the design), and in at
  # least one batch per worker when they go out to workers.
  units <- seq_along(plan$test)
  cells <- as.double(n) * ncol(design)
  n_chunk <- min(length(units), max(
    if (use_workers(length(units), cells)) future::nbrOfWorkers() else 1L,
    ceiling(length(units) * cells / .batch_cells)
  ))
  chunks <- split(units, ceiling(seq_along(units) * n_chunk / length(units)))
  offsets <- (plan$repeat_of - 1L) * n
  states <- map_fits(chunks, function(ch) {
    omp_advance(omp_folds(design, y, plan$test[ch], offsets[ch]), len)
  }, cells = cells)
  repeat {
    reach <- min(vapply(states, function(st) min(st$k), integer(1)))
    if (reach < 1L) {
      return(NULL)
    }
    pred <- matrix(NA_real_, n * plan$reps, reach)
    for (st in states) {
      pred[unlist(st$rows), ] <- st$pred[, seq_len(reach), drop = FALSE]
    }
    press <- col_sums((rep(y, plan$reps) - pred)^2)
    # The fewest columns within rounding of the smallest error: an exact
    # fit leaves only rounding noise to choose among larger ones.
    m <- which(press <= min(press) + 1e-12 * press0)[1]
    if (reach < len || len >= m_max || len - m >= search_margin(m)) break
    len <- min(m_max, m + search_margin(m))
    states <- map_fits(states, omp_advance, len, cells = cells)
  }
  list(cols = sort(omp_path(design, y, m)$order),
       q2 = 1 - press[m] / press0)
}

# The longest selection path on a training set of `n_train` runs: it
# keeps a run for the mean and one to spare.
selection_limit <- function(p, n_train) {
  min(p, n_train - 2L)
}
