# Sums and column statistics on the numeric path. sum(), colSums(),
# rowSums(), colMeans() and cumsum() accumulate in long double where the
# platform has one (x86-64) and in double where it does not (arm64), so
# their last bits differ between platforms. rowsum() keeps a double
# accumulator and adds the rows of each group in order, starting from +0.0:
# every sum below is therefore the same left-to-right binary64 sum
# everywhere. Its method is called directly: the sums are many and short.

# Column sums of a matrix, each column added in increasing row order.
col_sums <- function(x) {
  s <- rowsum.default(x, rep.int(1L, nrow(x)), reorder = FALSE)
  as.vector(s)
}

# Sum of a vector in index order.
fsum <- function(v) {
  if (!length(v)) {
    return(0)
  }
  rowsum.default(v, rep.int(1L, length(v)), reorder = FALSE)[[1L]]
}

# The sums of consecutive pieces of `v`, of the given lengths (each at
# least 1), each added in index order from +0.0 as fsum() adds it: several
# short sums in one call.
piece_sums <- function(v, lengths) {
  as.vector(rowsum.default(v, rep.int(seq_along(lengths), lengths),
                           reorder = FALSE))
}

# x %*% b for x given transposed (xt = t(x), p x m): element i is
# sum over j of x[i, j] * b[j], added in increasing j.
tmat_vec <- function(xt, b) {
  as.vector(rowsum.default(xt * b, rep.int(1L, nrow(xt)), reorder = FALSE))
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
