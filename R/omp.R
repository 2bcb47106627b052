# The sparse basis: one greedy forward selection (orthogonal matching
# pursuit) on all the runs, continued from degree to degree. Each step
# takes the column most correlated with the residual of the least-squares
# fit on the columns taken so far, orthogonalises it against them by
# Gram-Schmidt (a second pass where the first loses more than half of the
# column's norm) and projects it out of the residual. The fits along the
# path are nested least squares, so each step updates the runs' leverages
# h_i = 1/n + sum_k Q_ik^2 (Q, `qmat`, the orthonormal columns of the
# path), and with them the exact leave-one-out error PRESS = sum_i (r_i /
# (1 - h_i))^2 of every fit of the path, in O(n).
# Every sum is in index order, from +0.0. Checks nothing.

# The longest path, as a share of the runs (beyond it the leave-one-out
# error of a path chosen on all the runs is too optimistic to choose by),
# and in columns (beyond it, on many runs, the columns the path can still
# find are mostly the noise of a large pool, and its cost grows faster
# than the runs).
.path_share <- 1 / 3
.path_max <- 500L

# The relative margin within which a smaller size counts as good as the
# best.
.path_tolerance <- 0.01

# Columns explored past the best size of a degree before its path stops.
path_margin <- function(best) {
  max(8L, as.integer(ceiling(best / 8)))
}

# The most columns a path on `n` runs takes where the folds measure it
# past its cap (past_cap()): half the runs, beyond which the criterion's
# correction more than doubles the error.
.path_reach_share <- 1 / 2

path_reach <- function(n) {
  max(1L, as.integer(floor(n * .path_reach_share)))
}

# The most columns a path on `n` runs takes.
path_cap <- function(n) {
  max(1L, min(.path_max, as.integer(floor(n * .path_share))))
}

# A path with no column yet, on the response `y`; its columns are those of
# `pool_columns()`.
path_state <- function(y) {
  n <- length(y)
  yc <- y - fsum(y) / n
  cap <- path_cap(n)
  list(
    n = n, yc = yc, r = yc, h = rep(1 / n, n), k = 0L, cap = cap,
    qmat = matrix(0, n, 0L), qmat_t = matrix(0, 0L, n), steps = numeric(),
    # R^-1 of the kept columns (transposed: row k is column k of R^-1),
    # the diagonal of (X'X)^-1 (the squared norms of the rows of R^-1) and
    # |x_j|^2, for the small-sample correction of the criterion.
    rt = matrix(0, 0L, 0L), rowsq = numeric(), norm2 = numeric(),
    taken = integer(),
    press0 = fsum((yc / (1 - 1 / n))^2)
  )
}

# The leave-one-out error of the path's fit of `k` columns, inflated for
# the number of terms and their collinearity (the corrected leave-one-out
# error of least-squares chaos): PRESS n / (n - P) (1 + tr(C^-1) / n), P =
# k + 1 terms with the constant, C the empirical second-moment matrix of
# the columns scaled to unit mean square (tr(C^-1) = 1 + sum_j |x_j|^2
# [(X'X)^-1]_jj for the centred columns).
path_criterion <- function(st) {
  k <- st$k
  criterion_value(fsum((st$r / (1 - st$h))^2),
                  fsum(st$rowsq[seq_len(k)] * st$norm2[seq_len(k)]),
                  st$n, k)
}

# The criterion from its two sums, PRESS and sum_j |x_j|^2
# [(X'X)^-1]_jj over the k columns, on n runs: path_criterion(), and
# path_extend() as its path grows.
criterion_value <- function(press, trace, n, k) {
  press * (n / (n - k - 1)) * (1 + (1 + trace) / n)
}

# A column whose Gram-Schmidt remainder is at most this share of its norm
# depends on the columns taken, and is not taken: in the path and in the
# folds' paths alike.
.path_dependent <- 1e-8

# The room of a path's matrices grown past `room` columns: gently, since
# the Gram-Schmidt products run over the room.
grow_room <- function(room) {
  room + max(8L, room %/% 8L)
}

# The cells of a block of the path's products: the products of a step
# are formed and added a block of rows at a time, small enough for memory
# that the allocator reuses from step to step and for the cache.
.block_cells <- 2^18

# The runs 1..n split into consecutive blocks of rows, for matrices of `p`
# columns.
row_blocks <- function(n, p, cells = .block_cells) {
  size <- max(1L, cells %/% max(1L, p))
  if (size >= n) {
    return(list(seq_len(n)))
  }
  lapply(seq(0, n - 1, by = size), function(from) {
    seq.int(from + 1, min(n, from + size))
  })
}

# The rows of `x` (its columns `cols`) in the blocks `index`, each block
# led by a row that carries the sums of the blocks before it (zeros until
# then).
carry_blocks <- function(x, index, cols = seq_len(ncol(x))) {
  lead <- matrix(0, 1L, length(cols))
  lapply(index, function(i) rbind(lead, x[i, cols, drop = FALSE]))
}

# col_sums(x * r) for `x` held as carry_blocks(): each block's products,
# led by the sums of the rows before it, added in row order from +0.0 (0
# plus a sum that never is -0 is that sum), so each column is the one
# sum col_sums() makes, bit for bit.
carry_col_sums <- function(blocks, index, r) {
  acc <- numeric(ncol(blocks[[1L]]))
  for (b in seq_along(blocks)) {
    m <- blocks[[b]] * c(0, r[index[[b]]])
    m[1L, ] <- acc
    acc <- rowsum.default(m, rep.int(1L, nrow(m)), reorder = FALSE)
  }
  as.vector(acc)
}

# Past this many columns, col_sums(x * r) is added a row at a time
# (score_sums()): a pass of R's arithmetic over a row of many columns
# costs less than rowsum() over their columns.
.row_pass_min <- 40L

# The fewest taken columns the path's copy of its free columns drops: a
# new copy costs about a step's scores.
.drop_min <- 40L

# The path's Gram-Schmidt sums over its first columns are added a row at a
# time, from a list of the rows of those columns that is made again each
# time this many more columns have joined: made once per so many steps,
# the list costs less than the blocks' sums over its columns.
.gs_rows_step <- 40L

# The rows of the first `k` columns of the path, from `qmat_t` (its
# matrix `qmat` transposed), for col_combination(): column j's sum over
# them added in row order from +0.0.
# (Row by row: no other copy of the columns on the way.)
path_rows <- function(qmat_t, k) {
  keep <- seq_len(k)
  lapply(seq_len(ncol(qmat_t)), function(i) qmat_t[keep, i])
}

# The blocks of the columns of `qmat` past its first `kf`, for
# carry_col_sums(); NULL where there are none.
path_tail <- function(qmat, index, kf) {
  if (ncol(qmat) <= kf) {
    return(NULL)
  }
  carry_blocks(qmat, index, seq.int(kf + 1L, ncol(qmat)))
}

# The centred columns `cols` of the pool `pool` (pool_columns()) held for
# col_sums(x * r) by score_sums(): a row at a time (a list of the rows)
# past .row_pass_min columns, else carry_blocks() of the blocks `index`.
# The transposed copy is centred in place (it has no other reference).
score_rows <- function(pool, index, cols) {
  if (length(cols) < .row_pass_min) {
    return(carry_blocks(centred_columns(pool, cols), index))
  }
  xt <- t(pool$raw[, cols, drop = FALSE]) - pool$mean[cols]
  lapply(seq_len(ncol(xt)), function(i) xt[, i])
}

# The columns `cols` of the pool `pool` centred, the bits that centring
# the whole design gives (subtracting a mean of 0 changes no bit).
centred_columns <- function(pool, cols) {
  centre_scale(pool$raw[, cols, drop = FALSE], pool$mean[cols],
               rep(1, length(cols)))
}

# The rows that score_rows() holds as a list, cut to the columns `keep`
# (a logical vector over those it holds): the copy a path drops columns
# from costs a pass over it, not a transpose of the design.
score_rows_keep <- function(rows, keep) {
  lapply(rows, function(v) v[keep])
}

# col_sums(x * r) for `x` held by score_rows(): each column's products
# added in row order from +0.0, as col_sums() adds them, bit for bit.
score_sums <- function(rows, index, r) {
  if (is.matrix(rows[[1L]])) {
    return(carry_col_sums(rows, index, r))
  }
  col_combination(rows, r)
}

# tmat_vec(t(x), b) for `x` held as the list of its first columns: each
# element is the sum over them of column j times b[j], added in increasing
# j from +0.0 (a pass of R's arithmetic a column at a time), bit for bit;
# the entries of `b` past the columns given multiply columns of zeros,
# which add nothing.
col_combination <- function(cols, b) {
  acc <- numeric(length(cols[[1L]]))
  for (j in seq_along(cols)) acc <- acc + cols[[j]] * b[[j]]
  acc
}

# The scores of columns whose sums with the residual are `sums`: |sum| /
# norm, -1 for the columns that are not `free`, so that the best free
# column scores above 0 (in the path and in the folds' paths alike).
column_scores <- function(sums, norm, free) {
  score <- abs(sums) / norm
  score[!free] <- -1
  score
}

# The columns of a design as the path takes them: the design itself
# (`raw`), the means of its columns and the norms of the centred columns;
# a column constant on the runs has norm 0 and is never taken. The path
# centres what it copies; the raw columns serve the folds and the fit of
# the terms kept as they are.
pool_columns <- function(design) {
  n <- nrow(design)
  m <- col_sums(design) / n
  xc <- centre_scale(design, m, rep(1, ncol(design)))
  list(raw = design, mean = m, norm = sqrt(col_sums(xc * xc)))
}

# Carries the path `st` on over the columns `cols` (pool_columns()) whose
# `free` flags are TRUE, until its criterion has not improved on the best
# size for path_margin() steps, or it reaches its cap, or a leverage would
# reach 1, or no column is left. Returns the state, the best size reached
# (at least the size it started from) and the work done (runs times
# columns scored, over the steps). The path's matrices are
# kept in local variables while it runs, so that each step writes into
# them in place; they have a little room beyond the columns they hold, the
# room being zeros, which add nothing to the sums. The scores are computed
# on the free columns only, a copy taken once: the columns that cannot be
# taken cost nothing per step.
path_extend <- function(st, cols, free) {
  best <- st$k
  start_value <- best_value <- if (st$k > 0L) path_criterion(st) else
    st$press0
  values <- numeric()
  norm <- cols$norm
  free <- free & norm > 0
  cand <- which(free)
  # The work is counted on the columns the copy started with, whatever it
  # drops: the search's rules weigh the path, not how it is scored.
  scored <- length(cand)
  n <- st$n
  xf_index <- row_blocks(n, length(cand))
  xf <- score_rows(cols, xf_index, cand)
  norm_f <- norm[cand]
  k <- st$k
  qmat <- st$qmat
  qmat_t <- st$qmat_t
  # The Gram-Schmidt sums: those over the first `kf` columns a row at a
  # time (`qmat_rows`), over the rest of the room by the blocks
  # `qmat_blocks`.
  kf <- if (k >= .gs_rows_step) k else 0L
  qmat_rows <- if (kf > 0L) path_rows(qmat_t, kf)
  qmat_index <- row_blocks(n, ncol(qmat) - kf)
  qmat_blocks <- path_tail(qmat, qmat_index, kf)
  qmat_cols <- lapply(seq_len(k), function(i) qmat[, i])
  rt <- st$rt
  rowsq <- st$rowsq
  norm2 <- st$norm2
  steps <- st$steps
  taken <- st$taken
  r <- st$r
  h <- st$h
  work <- 0
  while (k < st$cap && any(free) && k - best < path_margin(best)) {
    # The copy drops the columns taken since it was made once they are an
    # eighth of it: each column's sum is its own, so the others keep their
    # bits, and in index order the same one scores best first.
    dead <- !free[cand]
    if (sum(dead) >= max(.drop_min, length(cand) / 8)) {
      cand <- cand[!dead]
      if (length(cand) < .row_pass_min || is.matrix(xf[[1L]])) {
        xf_index <- row_blocks(n, length(cand))
        xf <- score_rows(cols, xf_index, cand)
      } else {
        xf <- score_rows_keep(xf, !dead)
      }
      norm_f <- norm[cand]
    }
    score <- column_scores(score_sums(xf, xf_index, r), norm_f, free[cand])
    work <- work + as.double(n) * scored
    top <- which.max(score)
    if (!(score[top] > 0)) break
    j <- cand[top]
    free[j] <- FALSE
    v <- cols$raw[, j] - cols$mean[[j]]
    room <- ncol(qmat)
    c_tot <- numeric(room)
    after <- NULL
    if (k > 0L) {
      before <- norm[j]
      for (pass in 1:2) {
        cf <- c(if (kf > 0L) col_combination(qmat_rows, v),
                if (!is.null(qmat_blocks)) {
                  carry_col_sums(qmat_blocks, qmat_index, v)
                })
        v <- v - col_combination(qmat_cols, cf)
        c_tot <- c_tot + cf
        after <- sqrt(fsum(v * v))
        if (after > 0.5 * before) break
        before <- after
      }
    }
    # The norm of the last pass is that of v.
    nv <- if (is.null(after)) sqrt(fsum(v * v)) else after
    if (!(nv > .path_dependent * norm[j])) next
    v_unit <- v / nv
    h_new <- h + v_unit * v_unit
    if (!all(h_new < 1 - 1e-8)) break
    h <- h_new
    k <- k + 1L
    if (k > room) {
      grow <- grow_room(room)
      qmat <- grow_columns(qmat, grow)
      qmat_t <- t(qmat)
      rt_new <- matrix(0, grow, grow)
      rt_new[seq_len(room), seq_len(room)] <- rt
      rt <- rt_new
      c_tot <- c(c_tot, numeric(grow - room))
      qmat_index <- row_blocks(n, grow - kf)
      qmat_blocks <- path_tail(qmat, qmat_index, kf)
    }
    qmat[, k] <- v_unit
    qmat_t[k, ] <- v_unit
    qmat_cols[[k]] <- v_unit
    if (k - kf >= .gs_rows_step) {
      kf <- k
      # The old list let go before the new one is made.
      qmat_rows <- NULL
      qmat_rows <- path_rows(qmat_t, kf)
      qmat_index <- row_blocks(n, ncol(qmat) - kf)
      qmat_blocks <- path_tail(qmat, qmat_index, kf)
    } else {
      for (b in seq_along(qmat_index)) {
        i <- qmat_index[[b]]
        qmat_blocks[[b]][seq_along(i) + 1L, k - kf] <- v_unit[i]
      }
    }
    # R^-1 gains the column (-R^-1 c / nv, 1 / nv); each row's squared
    # norm gains its new entry, in the order path_rowsq() adds them.
    prev <- seq_len(k - 1L)
    if (k > 1L) {
      col <- -tmat_vec(rt[prev, prev, drop = FALSE], c_tot[prev]) / nv
      rt[k, prev] <- col
      rowsq[prev] <- rowsq[prev] + col * col
    }
    rt[k, k] <- 1 / nv
    rowsq[k] <- rt[k, k] * rt[k, k]
    norm2[k] <- norm[j]^2
    steps[k] <- fsum(v_unit * r)
    r <- r - steps[k] * v_unit
    taken[k] <- j
    # The two sums of the criterion in one call, each in its own order.
    sums <- piece_sums(c((r / (1 - h))^2, rowsq[seq_len(k)] *
                           norm2[seq_len(k)]), c(n, k))
    value <- criterion_value(sums[[1L]], sums[[2L]], n, k)
    values[length(values) + 1L] <- value
    if (value < best_value) {
      best_value <- value
      best <- k
    }
  }
  st$k <- k
  st$qmat <- qmat
  st$qmat_t <- qmat_t
  st$rt <- rt
  st$rowsq <- rowsq
  st$norm2 <- norm2
  st$steps <- steps
  st$taken <- taken
  st$r <- r
  st$h <- h
  # The fewest columns whose criterion is within .path_tolerance of the
  # best: past its smallest value the criterion of a nested selection is
  # flat, and the extra columns fit noise.
  start <- k - length(values)
  if (best > start) {
    best <- if (start_value <= best_value * (1 + .path_tolerance)) {
      start
    } else {
      start + which(values <= best_value * (1 + .path_tolerance))[1]
    }
  }
  list(state = st, best = best, work = work)
}

# The least-squares coefficients of the path's fit on its centred columns,
# in the order they were taken: R^-1 times the steps.
path_coefficients <- function(st) {
  keep <- seq_len(st$k)
  tmat_vec(st$rt[keep, keep, drop = FALSE], st$steps[keep])
}

# [(X'X)^-1]_jj for the first k columns: the squared norms of the rows of
# R^-1 (the columns of `rt`), each added in column order.
path_rowsq <- function(rt, k) {
  keep <- seq_len(k)
  sq <- rt[keep, keep, drop = FALSE]
  col_sums(sq * sq)
}

# The path cut back to its first `k` columns: the residual and leverages
# are recomputed from its steps in the order they were made, so that they
# have the bits they had when the path was that long.
path_truncate <- function(st, k) {
  if (k >= st$k) {
    return(st)
  }
  r <- st$yc
  h <- rep(1 / st$n, st$n)
  for (i in seq_len(k)) {
    r <- r - st$steps[i] * st$qmat[, i]
    h <- h + st$qmat[, i] * st$qmat[, i]
  }
  st$r <- r
  st$h <- h
  keep <- seq_len(k)
  st$steps <- st$steps[keep]
  st$taken <- st$taken[keep]
  st$norm2 <- st$norm2[keep]
  st$rowsq <- path_rowsq(st$rt, k)
  st$qmat <- st$qmat[, keep, drop = FALSE]
  st$qmat_t <- st$qmat_t[keep, , drop = FALSE]
  st$rt <- st$rt[keep, keep, drop = FALSE]
  st$k <- as.integer(k)
  st
}

# The criterion as a Q2: 1 - criterion / the leave-one-out error of the
# mean.
path_q2 <- function(st, value = path_criterion(st)) {
  1 - value / st$press0
}

# The paths of the folds whose held-out rows are `tests`, each on its
# training runs of `x`, `y` (centred on their own means), carried to `len`
# columns, predicting its held-out runs with every least-squares fit along
# it, in the same steps: the held-out rows go through the same
# orthogonalisation (two passes). Returns one matrix per fold of its
# held-out predictions, a column per size reached.
#
# The folds advance together, so that one rowsum() call makes a sum for
# every fold, each fold's terms added in its own order while the folds'
# additions run side by side (the scores, sums over the rows, are added
# a row of every fold at a time): row t of fold f is row f + (t - 1) nf of
# the stacked training rows (and of the stacked held-out rows), each fold
# padded with rows of zeros to the longest, which add nothing to its sums
# (nor do the zeros of the columns kept as room beyond a fold's path). The
# Gram-Schmidt sums over the path's columns use the same interleaving:
# `qmat_g` holds column j of fold f's path in row (j - 1) nf + f, so the
# folds' coefficients, in the order rowsum() gives them, multiply it as
# they are.
holdout_paths <- function(x, y, len, tests) {
  nf <- length(tests)
  trains <- lapply(tests, function(t) seq_len(nrow(x))[-t])
  nt <- lengths(trains)
  mt <- lengths(tests)
  # The stacked rows of folds of `sizes` rows: the run of each (0 in the
  # padding), its fold and its place in the fold.
  stack_folds <- function(runs, sizes) {
    len <- max(sizes)
    run <- matrix(0L, nf, len)
    for (f in seq_len(nf)) run[f, seq_len(sizes[f])] <- runs[[f]]
    list(run = as.vector(run), fold = rep.int(seq_len(nf), len),
         place = rep(seq_len(len), each = nf), len = len)
  }
  tr <- stack_folds(trains, nt)
  te <- stack_folds(tests, mt)
  g <- tr$fold
  tg <- te$fold
  real <- tr$run > 0L
  n_all <- length(g)
  m_all <- length(tg)
  p <- ncol(x)
  group_sums <- function(m) rowsum.default(m, g, reorder = FALSE)
  # The cells (i, j) of a matrix of `nr` rows, as indices into it.
  at <- function(i, j, nr) i + (j - 1) * as.double(nr)
  # (Indexing by the runs drops the padding's zeros.)
  xr <- matrix(0, n_all, p)
  xr[real, ] <- x[tr$run, , drop = FALSE]
  x_mean <- group_sums(xr) / nt
  y_mean <- as.vector(group_sums(ifelse(real, y[pmax(tr$run, 1L)], 0))) / nt
  xc <- xr - x_mean[g, , drop = FALSE]
  xc[!real, ] <- 0
  rm(xr)
  real_test <- te$run > 0L
  xt <- matrix(0, m_all, p)
  xt[real_test, ] <- x[te$run, , drop = FALSE] -
    x_mean[tg[real_test], , drop = FALSE]
  # The scores are added a stacked row at a time, for every fold and
  # column at once: row t of every fold, an nf x p slice.
  slices <- lapply(seq_len(tr$len), function(t) {
    xc[(t - 1L) * nf + seq_len(nf), , drop = FALSE]
  })
  norm <- sqrt(group_sums(xc * xc))
  free <- norm > 0
  norm[!free] <- 1
  lens <- pmin(len, rowSums(free))
  r <- numeric(n_all)
  r[real] <- y[tr$run] - y_mean[g[real]]
  acc <- y_mean[tg]
  pred <- matrix(0, m_all, max(0L, lens))
  k <- integer(nf)
  room <- 0L
  qmat <- matrix(0, n_all, 0L)
  qmat_g <- matrix(0, 0L, tr$len)
  qmat_g_test <- matrix(0, 0L, te$len)
  live <- k < lens & rowSums(free) > 0
  while (any(live)) {
    r_folds <- matrix(r, nf)
    score <- matrix(0, nf, p)
    for (t in seq_len(tr$len)) score <- score + slices[[t]] * r_folds[, t]
    score <- column_scores(score, norm, free)
    j <- apply(score, 1L, which.max)
    go <- live & score[cbind(seq_len(nf), j)] > 0
    live <- go
    if (!any(go)) break
    free[cbind(which(go), j[go])] <- FALSE
    v <- xc[at(seq_len(n_all), j[g], n_all)]
    v_test <- xt[at(seq_len(m_all), j[tg], m_all)]
    if (max(k) > 0L) {
      by_col <- rep.int(seq_len(nf), room)
      for (pass in 1:2) {
        cf <- as.vector(group_sums(qmat * v))
        v <- v - as.vector(rowsum(qmat_g * cf, by_col, reorder = FALSE))
        v_test <- v_test - as.vector(rowsum(qmat_g_test * cf, by_col,
                                            reorder = FALSE))
      }
    }
    nv <- sqrt(as.vector(group_sums(v * v)))
    ok <- go & nv > .path_dependent * norm[cbind(seq_len(nf), j)]
    if (any(ok)) {
      k[ok] <- k[ok] + 1L
      if (max(k) > room) {
        grow <- grow_room(room)
        qmat <- grow_columns(qmat, grow)
        qmat_g <- rbind(qmat_g, matrix(0, nf * (grow - room), tr$len))
        qmat_g_test <- rbind(qmat_g_test,
                             matrix(0, nf * (grow - room), te$len))
        room <- grow
      }
      on <- which(ok[g])
      v_unit <- v[on] / nv[g[on]]
      qmat[at(on, k[g[on]], n_all)] <- v_unit
      qmat_g[at((k[g[on]] - 1L) * nf + g[on], tr$place[on],
                nrow(qmat_g))] <- v_unit
      v_full <- numeric(n_all)
      v_full[on] <- v_unit
      step <- numeric(nf)
      step[ok] <- as.vector(group_sums(v_full * r))[ok]
      r[on] <- r[on] - step[g[on]] * v_unit
      on <- which(ok[tg])
      v_unit_test <- v_test[on] / nv[tg[on]]
      qmat_g_test[at((k[tg[on]] - 1L) * nf + tg[on], te$place[on],
                     nrow(qmat_g_test))] <- v_unit_test
      acc[on] <- acc[on] + step[tg[on]] * v_unit_test
      pred[at(on, k[tg[on]], m_all)] <- acc[on]
    }
    live <- live & k < lens & rowSums(free) > 0
  }
  lapply(seq_len(nf), function(f) {
    pred[tg == f & real_test, seq_len(k[f]), drop = FALSE]
  })
}
