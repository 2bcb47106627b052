# Plain-R references for the PLS routines, written as scalar loops in the
# documented order of operations: every sum starts at +0.0 and adds in
# increasing index order, a divisor divides each vector element before the
# product, and the norm of the weights is ww^0.5 (R's ^ goes through the
# same R_pow as the compiled code). Matrices are plain vectors indexed
# column-major, i + nrow * j with 0-based i and j.

ref_multpps <- function(a, v, s, nrow, ncol, out) {
  norm <- 0
  for (j in seq_len(max(ncol, 0)) - 1) {
    acc <- 0
    for (i in seq_len(max(nrow, 0)) - 1) {
      acc <- acc + (v[i + 1] / s) * a[i + nrow * j + 1]
    }
    out[j + 1] <- acc
    norm <- norm + acc * acc
  }
  list(out = out, norm = norm)
}

ref_multmat <- function(a, v, nrow, ncol, out) {
  norm <- 0
  for (i in seq_len(max(nrow, 0)) - 1) {
    acc <- 0
    for (j in seq_len(max(ncol, 0)) - 1) {
      acc <- acc + a[i + nrow * j + 1] * v[j + 1]
    }
    out[i + 1] <- acc
    norm <- norm + acc * acc
  }
  list(out = out, norm = norm)
}

ref_multmat2 <- function(a, v, s, nrow, ncol, out) {
  norm <- 0
  for (i in seq_len(max(nrow, 0)) - 1) {
    acc <- 0
    for (j in seq_len(max(ncol, 0)) - 1) {
      acc <- acc + (v[j + 1] / s) * a[i + nrow * j + 1]
    }
    out[i + 1] <- acc
    norm <- norm + acc * acc
  }
  list(out = out, norm = norm)
}

ref_multsom <- function(a, b, s, n) {
  acc <- 0
  for (i in seq_len(max(n, 0))) {
    d <- a[i] - b[i] * s
    acc <- acc + d * d
  }
  acc
}

ref_multxmoins <- function(nrow, ncol, a, v, p) {
  for (i in seq_len(max(nrow, 0)) - 1) {
    for (j in seq_len(max(ncol, 0)) - 1) {
      a[i + nrow * j + 1] <- a[i + nrow * j + 1] - v[i + 1] * p[j + 1]
    }
  }
  a
}

# The weight iteration; returns the updated arrays, t't and the passes run.
ref_bouclewhile <- function(nobs, npred, x, y, w, wold, c, u, t, dw,
                            uscale) {
  s <- uscale
  pass <- 0L
  repeat {
    pass <- pass + 1L
    r <- ref_multpps(x, u, s, nobs, npred, w)
    w <- r$out
    nrm <- r$norm^0.5
    for (j in seq_len(max(npred, 0))) w[j] <- w[j] / nrm
    r <- ref_multmat(x, w, nobs, npred, t)
    t <- r$out
    tt <- r$norm
    r <- ref_multpps(y, t, tt, nobs, 1L, c)
    c <- r$out
    cc <- r$norm
    r <- ref_multmat2(y, c, cc, nobs, 1L, u)
    u <- r$out
    s <- r$norm
    change <- 0
    for (j in seq_len(max(npred, 0))) {
      d <- w[j] - wold[j]
      dw[j] <- d
      wold[j] <- w[j]
      change <- change + d * d
    }
    if (isTRUE(change < 1e-12) || pass > 3000L) break
  }
  list(w = w, wold = wold, c = c, u = u, t = t, dw = dw, tt = tt,
       passes = pass)
}

# One component with deflation; the same thirteen outputs as the routine.
ref_boucleregpls <- function(nobs, npred, x, y, w, wold, c, u, t, p, dw,
                             uscale, rss) {
  b <- ref_bouclewhile(nobs, npred, x, y, w, wold, c, u, t, dw, uscale)
  p <- ref_multpps(x, b$t, b$tt, nobs, npred, p)$out
  c <- ref_multpps(y, b$t, b$tt, nobs, 1L, b$c)$out
  rss <- ref_multsom(y, b$t, c[1], nobs)
  x <- ref_multxmoins(nobs, npred, x, b$t, p)
  y <- ref_multxmoins(nobs, 1L, y, b$t, c)
  list(nobs = nobs, npred = npred, x = x, y = y, w = b$w, wold = b$wold,
       c = c, u = b$u, t = b$t, p = p, dw = b$dw, uscale = uscale,
       rss = rss, passes = b$passes)
}

ref_calchii <- function(stride, ncomp, nobs, tm, m, h) {
  k <- ncomp
  for (i in seq_len(max(nobs, 0)) - 1) {
    h[i + 1] <- 0
    if (k <= 0) next
    start <- i * stride
    total <- 0
    for (j in seq_len(k) - 1) {
      s <- 0
      for (l in seq_len(k) - 1) {
        s <- s + tm[start + l + 1] * m[l + k * j + 1]
      }
      total <- total + s * tm[start + j + 1]
      h[i + 1] <- total
    }
  }
  h
}

# Direct .C call of the component routine with every argument as given.
call_boucleregpls <- function(nobs, npred, x, y, w, wold, c, u, t, p, dw,
                              uscale, rss) {
  .C(korvane:::C_boucleregpls,
    nobs = as.integer(nobs), npred = as.integer(npred),
    x = as.double(x), y = as.double(y), w = as.double(w),
    wold = as.double(wold), c = as.double(c), u = as.double(u),
    t = as.double(t), p = as.double(p), dw = as.double(dw),
    uscale = as.double(uscale), rss = as.double(rss), NAOK = TRUE
  )
}

call_calchii <- function(stride, ncomp, nobs, tm, m, h) {
  .C(korvane:::C_calcHii,
    stride = as.integer(stride), ncomp = as.integer(ncomp),
    nobs = as.integer(nobs), T = as.double(tm), M = as.double(m),
    h = as.double(h), NAOK = TRUE
  )
}

# Sum of squares from +0.0 in index order (sum() may use a wider
# accumulator).
ordered_sum_sq <- function(v) {
  acc <- 0
  for (e in v) acc <- acc + e * e
  acc
}

# Mean from a sum in index order from +0.0, as the fits centre.
ordered_mean <- function(v) {
  acc <- 0
  for (e in v) acc <- acc + e
  acc / length(v)
}

# Largest element-wise difference relative to the largest element of `b`.
max_rel_diff <- function(a, b) {
  max(abs(unclass(a) - unclass(b))) / max(abs(unclass(b)))
}

# Columns of a Sylvester Hadamard matrix of order 2^m: +-1 entries, mutually
# orthogonal, every column but the first with mean exactly 0.
hadamard <- function(m) {
  h <- matrix(1, 1, 1)
  for (i in seq_len(m)) h <- rbind(cbind(h, h), cbind(h, -h))
  h
}
