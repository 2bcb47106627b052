# The component path of a PLS fit on data already centred and scaled: one
# native call per component, everything else updated from that call's
# outputs, so that a fit can be advanced a few components at a time (the
# cross-validation folds of pce_fit()) without computing any component
# twice. Nothing here checks its arguments: the exported functions do.

# Rounding unit of binary64.
.eps <- .Machine$double.eps

# A component is not attempted when the deflated response holds less than
# this fraction of the total sum of squares (its norm is then below 1e-10 of
# the centred response: what is left is at the level of rounding noise
# amplified by the deflations, and the weight iteration would chase it).
.rss_negligible <- 1e-20

# Largest |x_j' y| / (|x0_j| |y0|) still taken for rounding noise, per
# square root of the number of observations, in units of the rounding unit.
.cov_noise_factor <- 64

# Convergence threshold of the native weight iteration on the squared change.
.native_tol <- 1e-12

# Why a path ended before the components asked of it, in words; every
# message about an early stop is made from these.
.stop_words <- c(
  explained = "the response is explained to rounding level",
  no_covariance = paste("the response left has no covariance with the",
                        "predictors left above rounding level"),
  no_convergence = "the weight iteration did not converge in 3001 passes"
)

stop_words <- function(reason) {
  unname(.stop_words[reason])
}

# The message of a fit that stops before component `a`.
stop_message <- function(reason, a) {
  paste0("Stopping before component ", a, ": ", stop_words(reason), ".")
}

# The components to explore past the best before the best counts as
# settled.
search_margin <- function(best) {
  max(8L, as.integer(ceiling(best / 2)))
}

# A power of two that brings the largest |v| near 1, or 1 when it is well
# inside the range where squares neither overflow nor lose bits to
# underflow. Multiplying by a power of two is exact, and every step of the
# fit commutes with it, so a rescaled fit gives the same bits scaled back.
pow2_factor <- function(v) {
  m <- max(abs(v))
  if (!(m > 0) || (m > 2^-200 && m < 2^200)) {
    return(1)
  }
  2^-floor(log2(m))
}

# A fit with no component yet. `xt_test` (p x m, the held-out rows centred
# and scaled with the training statistics, transposed) and `y_test` make
# the state track held-out predictions; `keep_scores` keeps the n x k
# scores (the final fit needs them, folds do not).
pls_state <- function(x, y, keep_scores = TRUE, xt_test = NULL,
                      y_test = NULL, y_center = 0, limit = ncol(x)) {
  n <- nrow(x)
  p <- ncol(x)
  fx <- pow2_factor(x)
  fy <- pow2_factor(y)
  if (fx != 1) x <- x * fx
  if (fy != 1) y <- y * fy
  # |x_j|^2, x_j'y and y'y in one pass.
  sums <- col_sums(cbind(x * x, x * y, y * y, deparse.level = 0L))
  tss <- sums[[2L * p + 1L]]
  list(
    x = x, y = y, n = n, p = p, fx = fx, fy = fy, tss = tss,
    x_norm = sqrt(sums[seq_len(p)]),
    # X'y of the deflated data. Deflation gives X_a'y_a = X_{a-1}'y_{a-1} -
    # (t't c) p exactly, so it is updated from each component's outputs
    # instead of being recomputed over the whole matrix. The update's
    # rounding error, about eps |X'y|, stays far below the rounding-level
    # threshold of the stop test.
    cov = sums[p + seq_len(p)],
    y_norm = sqrt(tss), cov_tol = .cov_noise_factor * sqrt(n) * .eps,
    k = 0L, limit = limit, done = FALSE, stop_reason = "ncomp",
    keep_scores = keep_scores,
    weights = matrix(0, p, 0L), loadings = matrix(0, p, 0L),
    scores = matrix(0, n, 0L),
    yloadings = numeric(), rss = numeric(),
    xt_test = xt_test, y_test = y_test, y_center = y_center,
    pred_acc = if (!is.null(y_test)) numeric(length(y_test)),
    best = 0L, best_sse = Inf,
    pred = if (!is.null(y_test)) matrix(0, length(y_test), 0L)
  )
}

# Room for `k` components in the state's matrices, keeping what is there.
grow_columns <- function(m, k) {
  if (ncol(m) >= k) {
    return(m)
  }
  out <- matrix(0, nrow(m), k)
  out[, seq_len(ncol(m))] <- m
  out
}

# Fits components k + 1, ..., `to` of the state, or fewer if the fit ends
# first (nothing left to fit, or an iteration that does not converge).
# With `settle`, a state that tracks held-out rows also stops as soon as
# the number of components of smallest held-out error is followed by
# search_margin() components that do not beat it.
pls_advance <- function(state, to, settle = FALSE) {
  to <- min(to, state$limit)
  if (state$done || state$k >= to) {
    return(state)
  }
  k <- state$k
  x <- state$x
  y <- state$y
  cov <- state$cov
  ok <- state$x_norm > 0
  cap <- max(to, 2L * k)
  w_mat <- grow_columns(state$weights, cap)
  p_mat <- grow_columns(state$loadings, cap)
  yload <- c(state$yloadings, numeric(cap - k))
  rss <- c(state$rss, numeric(cap - k))
  t_mat <- if (state$keep_scores) grow_columns(state$scores, cap)
  track <- !is.null(state$y_test)
  if (track) {
    pred <- grow_columns(state$pred, cap)
    acc <- state$pred_acc
    xt_test <- state$xt_test
  }
  state$x <- state$y <- state$weights <- state$loadings <- state$scores <-
    state$xt_test <- NULL
  while (k < to) {
    a <- k + 1L
    prev_rss <- if (k == 0L) state$tss else rss[k]
    if (!(prev_rss > .rss_negligible * state$tss)) {
      state$stop_reason <- "explained"
      state$done <- TRUE
      break
    }
    # Covariance of the deflated response with the deflated columns, against
    # the rounding level of the original (centred) data.
    if (!any(ok) ||
        !(max(abs(cov[ok]) / state$x_norm[ok]) >
          state$cov_tol * state$y_norm)) {
      state$stop_reason <- "no_covariance"
      state$done <- TRUE
      break
    }
    # u = deflated y, wold = 0, uscale = its squared norm, which is the
    # previous component's residual sum of squares, summed in index order.
    comp <- native_component(x, y, y, numeric(state$p), prev_rss)
    # |dw|^2 and t't in one call.
    sq <- piece_sums(c(comp$dw * comp$dw, comp$t * comp$t),
                     c(state$p, state$n))
    if (!(sq[1L] < .native_tol) || !is.finite(comp$rss)) {
      state$stop_reason <- "no_convergence"
      state$done <- TRUE
      break
    }
    w <- comp$w
    pl <- comp$p
    w_mat[, a] <- w
    p_mat[, a] <- pl
    yload[a] <- comp$c
    rss[a] <- comp$rss
    if (state$keep_scores) t_mat[, a] <- comp$t
    if (track) {
      # The held-out rows are deflated as the training rows are, so their
      # scores come from this component's weights alone.
      t_test <- tmat_vec(xt_test, w)
      xt_test <- xt_test - outer(pl, t_test)
      acc <- acc + t_test * (comp$c / (state$fy / state$fx))
      pred[, a] <- state$y_center + acc
      sse <- fsum((state$y_test - pred[, a])^2)
      if (k == 0L || sse < state$best_sse) {
        state$best <- a
        state$best_sse <- sse
      }
    }
    cov <- cov - pl * (sq[2L] * comp$c)
    x <- comp$x
    y <- comp$y
    k <- a
    if (settle && track && k - state$best >= search_margin(state$best)) {
      break
    }
  }
  keep <- seq_len(k)
  state$k <- k
  state$x <- x
  state$y <- y
  state$cov <- cov
  state$weights <- w_mat
  state$loadings <- p_mat
  state$yloadings <- yload[keep]
  state$rss <- rss[keep]
  if (state$keep_scores) state$scores <- t_mat
  if (track) {
    state$pred <- pred
    state$pred_acc <- acc
    state$xt_test <- xt_test
  }
  state
}

# Projection matrix R = W (P'W)^-1, so that scores = X R on the data before
# deflation. P'W is upper triangular in exact arithmetic (deflation makes
# p_i' w_j vanish for i > j), so R is found by forward substitution over
# the columns, r_j = (w_j - sum_{i < j} r_i (p_i' w_j)) / (p_j' w_j), the
# subtractions in component order; the entries of P'W below the diagonal
# are rounding noise and are not used.
projection_matrix <- function(w_mat, p_mat) {
  k <- ncol(w_mat)
  p <- nrow(w_mat)
  rt <- matrix(0, k, p)
  for (j in seq_len(k)) {
    w <- w_mat[, j]
    # p_i'w_j for i <= j in one call; the last is the pivot.
    pw <- col_sums(p_mat[, seq_len(j), drop = FALSE] * w)
    r <- if (j == 1L) {
      w
    } else {
      prev <- seq_len(j - 1L)
      terms <- rt[prev, , drop = FALSE] * pw[prev]
      as.vector(rowsum(rbind(w, -terms), rep.int(1L, j), reorder = FALSE))
    }
    rt[j, ] <- r / pw[[j]]
  }
  t(rt)
}

# The components of a state in the data's own units (the rescaling by
# powers of two undone), trimmed to `k`.
pls_components <- function(state, k = state$k) {
  keep <- seq_len(k)
  cf <- state$fy / state$fx
  list(
    weights = state$weights[, keep, drop = FALSE],
    loadings = state$loadings[, keep, drop = FALSE],
    projection = projection_matrix(state$weights[, keep, drop = FALSE],
                                   state$loadings[, keep, drop = FALSE]),
    scores = if (state$keep_scores) {
      state$scores[, keep, drop = FALSE] / state$fx
    },
    yloadings = state$yloadings[keep] / cf,
    rss = state$rss[keep] / state$fy^2, tss = state$tss / state$fy^2,
    ncomp = k, stop_reason = if (k < state$k) "ncomp" else state$stop_reason
  )
}

# Held-out predictions of a fold for 1..k components; a fold whose fit
# ended early predicts with all it has for every larger number.
fold_predictions <- function(state, k) {
  m <- length(state$y_test)
  out <- matrix(state$y_center, m, k)
  have <- min(k, state$k)
  if (have > 0L) {
    out[, seq_len(have)] <- state$pred[, seq_len(have)]
    if (have < k) {
      out[, (have + 1L):k] <- state$pred[, have]
    }
  }
  out
}
