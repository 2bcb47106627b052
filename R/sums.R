# Sums on the numeric path. sum(), colSums(), rowSums(), colMeans() and
# cumsum() accumulate in long double where the platform has one (x86-64)
# and in double where it does not (arm64), so their last bits differ
# between platforms. rowsum() keeps a double accumulator and adds the rows
# of each group in order, starting from +0.0: every sum below is therefore
# the same left-to-right binary64 sum everywhere.

# Column sums of a matrix, each column added in increasing row order.
col_sums <- function(x) {
  s <- rowsum(x, rep.int(1L, nrow(x)), reorder = FALSE)
  as.vector(s)
}

# Sum of a vector in index order.
fsum <- function(v) {
  if (!length(v)) {
    return(0)
  }
  rowsum(v, rep.int(1L, length(v)), reorder = FALSE)[[1L]]
}

# x %*% b for x given transposed (xt = t(x), p x m): element i is
# sum over j of x[i, j] * b[j], added in increasing j.
tmat_vec <- function(xt, b) {
  as.vector(rowsum(xt * b, rep.int(1L, nrow(xt)), reorder = FALSE))
}
