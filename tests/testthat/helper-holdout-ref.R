# A fold's selection path and its held-out predictions, one fold alone and
# written plainly: the reference whose bits the folds' paths advanced
# together must have. Its sums are korvane's fixed-order ones.

ref_holdout_path <- function(x, y, len, x_test) {
  ns <- asNamespace("korvane")
  col_sums <- ns$col_sums
  fsum <- ns$fsum
  tmat_vec <- ns$tmat_vec
  n <- nrow(x)
  x_mean <- col_sums(x) / n
  y_mean <- fsum(y) / n
  xc <- x - rep(x_mean, each = n)
  xt <- x_test - rep(x_mean, each = nrow(x_test))
  norm <- sqrt(col_sums(xc * xc))
  free <- norm > 0
  norm[!free] <- 1
  len <- min(len, sum(free))
  r <- y - y_mean
  q <- matrix(0, n, len)
  q_test <- matrix(0, nrow(x_test), len)
  pred <- matrix(0, nrow(x_test), len)
  acc <- rep(y_mean, nrow(x_test))
  k <- 0L
  while (k < len && any(free)) {
    score <- abs(col_sums(xc * r)) / norm
    score[!free] <- -1
    j <- which.max(score)
    if (!(score[j] > 0)) break
    free[j] <- FALSE
    v <- xc[, j]
    v_test <- xt[, j]
    if (k > 0L) {
      qk <- q[, seq_len(k), drop = FALSE]
      qkt <- t(qk)
      qtt <- t(q_test[, seq_len(k), drop = FALSE])
      for (pass in 1:2) {
        cf <- tmat_vec(qk, v)
        v <- v - tmat_vec(qkt, cf)
        v_test <- v_test - tmat_vec(qtt, cf)
      }
    }
    nv <- sqrt(fsum(v * v))
    if (!(nv > 1e-8 * norm[j])) next
    k <- k + 1L
    q[, k] <- v / nv
    step <- fsum(q[, k] * r)
    r <- r - step * q[, k]
    q_test[, k] <- v_test / nv
    acc <- acc + step * q_test[, k]
    pred[, k] <- acc
  }
  pred[, seq_len(k), drop = FALSE]
}
