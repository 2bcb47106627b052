# The basis chosen by validation: the total degree searched upwards, and at
# each degree the whole basis against sparse subsets of it, every candidate
# fitted by the PLS component search on the same split of the runs, so that
# their validated Q2 compare like for like. Checks nothing: pce_fit() does.

# Degrees in a row whose best Q2 does not beat the best so far before the
# search stops.
.degree_patience <- 2L

# Largest basis tried, in terms per run: past it the design costs more than
# a sparse fit can use.
.terms_per_run <- 10

# Length of the selection path first run on every fold; it is extended
# (not rerun) as far as the choice of size needs.
.sparse_first <- 16L

# Most design cells (runs times terms, over the folds) stacked in one
# batch of selection paths.
.batch_cells <- 2^23

# How far behind the best candidate (in 1 - Q2) the whole basis may fall,
# at one degree, and at .degree_patience degrees in a row, before it is no
# longer fitted beside sparse candidates.
.full_behind <- 5
.full_lag <- 1.5

# The PLS component search on `design`; its Q2 is -Inf when nothing could
# be fitted.
select_fit <- function(design, y, fold_id, validation, n_train) {
  limit <- min(ncol(design), n_train - 1L)
  pls <- pce_pls_worker(design, y, limit, fold_id, validation, TRUE)
  q2 <- if (pls$ncomp == 0L) -Inf else pls$validation$q2[[
    pls$validation$ncomp
  ]]
  list(pls = pls, q2 = q2)
}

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
# `tests` (logical vectors; each fold trained on the runs outside it and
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
  tr <- lapply(tests, function(test) which(!test))
  te <- lapply(tests, which)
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
    ids = ids, te = te, rows = Map(`+`, te, offsets), g_tr = g_tr, g_te = g_te, xc = xc, norm = norm,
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
select_sparse <- function(design, y, fold_id, validation, n_train) {
  m_max <- min(ncol(design), n_train - 2L)
  # Repeated splits are stacked: every row once per repeat.
  ft <- fold_tests(fold_id)
  n <- length(y)
  reps <- NCOL(fold_id)
  press0 <- fsum(vapply(ft$tests, function(test) {
    fsum((y[test] - fsum(y[!test]) / sum(!test))^2)
  }, numeric(1)))
  # Every fold runs to a common length, longer while the best size is not
  # followed by search_margin() sizes that do not beat it.
  len <- min(m_max, .sparse_first)
  # The folds in one batch, or one batch per worker, or as many batches as
  # keep a batch's design within .batch_cells (leave-one-out stacks n
  # copies of the design).
  units <- seq_along(ft$tests)
  n_chunk <- min(length(units), max(
    future::nbrOfWorkers(),
    ceiling(as.double(length(units)) * n * ncol(design) / .batch_cells)
  ))
  chunks <- split(units, ceiling(seq_along(units) * n_chunk / length(units)))
  states <- map_fits(chunks, function(ch) {
    omp_advance(omp_folds(design, y, ft$tests[ch],
                          (ft$repeat_of[ch] - 1L) * n), len)
  })
  repeat {
    reach <- min(vapply(states, function(st) min(st$k), integer(1)))
    if (reach < 1L) {
      return(NULL)
    }
    pred <- matrix(NA_real_, n * reps, reach)
    for (st in states) {
      pred[unlist(st$rows), ] <- st$pred[, seq_len(reach), drop = FALSE]
    }
    press <- col_sums((rep(y, reps) - pred)^2)
    # The fewest columns within rounding of the smallest error: an exact
    # fit leaves only rounding noise to choose among larger ones.
    m <- which(press <= min(press) + 1e-12 * press0)[1]
    if (reach < len || len >= m_max || len - m >= search_margin(m)) break
    len <- min(m_max, m + search_margin(m))
    states <- map_fits(states, omp_advance, len)
  }
  list(cols = sort(omp_path(design, y, m)$order),
       q2 = 1 - press[m] / press0)
}

# The search of pce_fit(): `degrees` tried in increasing order (one, when
# the degree is given), each with the bases `basis` allows ("full", "sparse"
# or "auto" for both). Stops after .degree_patience degrees in a row whose
# best Q2 does not beat the best so far, or before a basis of more than
# .terms_per_run terms per run. Returns the chosen fit (its terms with the
# constant row first, its design without it, its PLS fit) and the table of
# every candidate tried.
select_basis <- function(z, y, degrees, q, max_interaction, inputs, basis,
                         fold_id, validation, n_train) {
  n <- length(y)
  tried <- list()
  best <- NULL
  misses <- 0L
  full_misses <- 0L
  full_lags <- 0L
  full_behind <- FALSE
  full_best <- -Inf
  for (g in degrees) {
    terms <- chaos_terms(ncol(z), g, q = q, max_interaction = max_interaction)
    colnames(terms) <- inputs
    nterm <- nrow(terms) - 1L
    if (nterm < 1L) next
    too_big <- nterm > .terms_per_run * n
    if (length(degrees) > 1L && too_big && !is.null(best)) break
    check_index_limit(as.double(n) * nterm, "degree", paste0(
      "the size of the design (", n, " runs times ", nterm, " terms)"
    ))
    design <- legendre_design(z, terms[-1L, , drop = FALSE])
    cands <- list()
    if (basis != "full") {
      cands$sparse <- select_sparse(design, y, fold_id, validation,
                                    n_train)
    }
    # The whole basis gets worse past its best degree, and costs the most
    # to fit: it is not fitted again once it has not improved on itself for
    # .degree_patience degrees in a row; beside sparse candidates, nor once
    # its error 1 - Q2 is more than .full_behind times the best one's, or
    # more than .full_lag times at .degree_patience degrees in a row, nor
    # at a degree of more terms than a training set has runs (its PLS fit
    # then needs nearly as many components as runs, and loses to a sparse
    # one).
    full_open <- full_misses < .degree_patience && !full_behind &&
      (length(degrees) == 1L || basis == "full" || nterm <= n_train)
    if (basis != "sparse" && full_open) {
      cands$full <- select_fit(design, y, fold_id, validation, n_train)
      cands$full$cols <- seq_len(nterm)
      top <- max(c(best$q2, vapply(cands, `[[`, numeric(1), "q2")))
      err <- 1 - cands$full$q2
      full_lags <- if (err > .full_lag * (1 - top)) full_lags + 1L else 0L
      full_behind <- basis == "auto" && (err > .full_behind * (1 - top) ||
                                           full_lags >= .degree_patience)
      full_misses <- if (cands$full$q2 > full_best) 0L else full_misses + 1L
      full_best <- max(full_best, cands$full$q2)
      cands <- cands[c("full", setdiff(names(cands), "full"))]
    }
    improved <- FALSE
    for (b in names(cands)) {
      fit <- cands[[b]]
      tried[[length(tried) + 1L]] <- data.frame(
        degree = g, basis = b, terms = length(fit$cols) + 1L,
        ncomp = if (is.null(fit$pls)) NA_integer_ else fit$pls$ncomp,
        q2 = fit$q2
      )
      if (is.null(best) || fit$q2 > best$q2) {
        keep <- fit$cols
        best <- list(
          q2 = fit$q2, pls = fit$pls, degree = g, basis = b,
          terms = terms[c(1L, keep + 1L), , drop = FALSE],
          design = design[, keep, drop = FALSE]
        )
        improved <- TRUE
      }
    }
    misses <- if (improved) 0L else misses + 1L
    if (misses >= .degree_patience) break
  }
  best$search <- do.call(rbind, tried)
  if (!is.null(best) && is.null(best$pls)) {
    best$pls <- select_fit(best$design, y, fold_id, validation,
                           n_train)$pls
    row <- best$search$degree == best$degree &
      best$search$basis == best$basis
    best$search$ncomp[row] <- best$pls$ncomp
  }
  best
}

# The search chooses the components by validation at every candidate.
check_selection <- function(searched, ncomp, validation) {
  arg <- if (searched) "degree" else "basis"
  why <- if (searched) {
    "the degree is chosen by validation"
  } else {
    "the sparse terms are chosen by validation"
  }
  if (validation == "none") {
    abort_arg(arg, paste0(
      if (searched) "must be given" else "must be \"full\"",
      " when `validation` is \"none\": ", why, "."
    ))
  }
  if (!is.null(ncomp)) {
    abort_arg(arg, paste0(
      if (searched) "must be given" else "must be \"full\"",
      " with a fixed `ncomp`: ", why, ", and the components with it."
    ))
  }
}

# The candidates a search tried, one line per degree: the Q2 of the whole
# basis and of the sparse one, and the number of terms each kept.
print_search <- function(search, basis, digits = 4) {
  if (is.null(search)) {
    return(invisible())
  }
  cat("  Bases tried (validated Q2, terms kept); chosen: ", basis, "\n",
      sep = "")
  for (g in unique(search$degree)) {
    rows <- search[search$degree == g, , drop = FALSE]
    cells <- paste0(rows$basis, " ", format_stats(rows$q2, digits), " (",
                    rows$terms, ")")
    cat("    degree ", format(g, width = 2), ": ",
        paste(cells, collapse = ", "), "\n", sep = "")
  }
  invisible()
}
