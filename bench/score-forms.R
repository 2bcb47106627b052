# The forms the selection path's score sums can take in R with the same
# bits, at the sizes of large fits: each column's sum of x_ij r_i added in
# row order from +0.0. For the path on all the runs (one residual): a row
# at a time over a list of rows (what the path does past a few columns),
# or blocks of rows led by a carry row and added by rowsum(). For the
# folds' paths (a residual per fold, the folds' rows interleaved): a slice
# of every fold's row at a time (what holdout_paths() does), rowsum() by
# fold over the whole stacked matrix, or blocks with a carry row per fold.
# Beside them, one elementwise product x * r into a new matrix: what a
# form that makes every product at once pays before it adds any. Times are medians of
# `reps` calls, in nanoseconds per cell; every form is checked identical()
# to the first.
#
#   Rscript bench/score-forms.R [--reps=5]
args <- commandArgs(trailingOnly = TRUE)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                   value = TRUE)[1L])
source(file.path(dirname(script), "common.R"))
reps <- as.integer(cli_flag("reps", "5"))

# Each timing repeats the call until it takes at least 50 ms.
per_cell <- function(f, cells) {
  m <- 1L
  while ((t <- system.time(for (i in seq_len(m)) f())[[3L]]) < 0.05) {
    m <- m * 4L
  }
  t <- vapply(seq_len(reps), function(i) {
    system.time(for (i in seq_len(m)) f())[[3L]] / m
  }, 0)
  1e9 * stats::median(t) / cells
}

row_form <- function(rows, r) {
  acc <- numeric(length(rows[[1L]]))
  for (i in seq_along(rows)) acc <- acc + rows[[i]] * r[[i]]
  acc
}

# Blocks of about 2^18 cells, each led by a row for the sums so far.
carry_form <- function(blocks, index, r, groups) {
  nf <- length(unique(groups))
  acc <- matrix(0, nf, ncol(blocks[[1L]]))
  for (b in seq_along(blocks)) {
    i <- index[[b]]
    acc <- rowsum.default(rbind(acc, blocks[[b]] * r[i]),
                          c(seq_len(nf), groups[i]), reorder = FALSE)
  }
  unname(acc)
}

blocks_of <- function(x, nf) {
  size <- max(1L, (2^18 %/% ncol(x)) %/% nf) * nf
  index <- split(seq_len(nrow(x)), ceiling(seq_len(nrow(x)) / size))
  list(index = index, blocks = lapply(index, function(i) {
    x[i, , drop = FALSE]
  }))
}

set.seed(1)
path_rows <- list()
for (size in list(c(300, 800), c(2000, 1500), c(5000, 2000),
                  c(10000, 1759))) {
  n <- size[1L]
  p <- size[2L]
  x <- matrix(stats::rnorm(n * p), n)
  r <- stats::rnorm(n)
  rows <- lapply(seq_len(n), function(i) x[i, ])
  bl <- blocks_of(x, 1L)
  ref <- row_form(rows, r)
  same <- identical(matrix(ref, 1L),
                    carry_form(bl$blocks, bl$index, r, rep(1L, n)))
  path_rows[[length(path_rows) + 1L]] <- data.frame(
    runs = n, columns = p,
    rows = per_cell(function() row_form(rows, r), n * p),
    carry_blocks = per_cell(function() {
      carry_form(bl$blocks, bl$index, r, rep(1L, n))
    }, n * p),
    one_pass = per_cell(function() x * r, n * p),
    identical = same
  )
}
cat("The path's score sums, ns per cell (medians of", reps, "calls)\n")
print(do.call(rbind, path_rows), digits = 3, row.names = FALSE)

fold_rows <- list()
for (size in list(c(270, 500), c(270, 1500), c(900, 1000), c(3600, 500))) {
  nf <- 10L
  len <- size[1L]
  p <- size[2L]
  n_all <- nf * len
  x <- matrix(stats::rnorm(n_all * p), n_all)
  r <- stats::rnorm(n_all)
  g <- rep.int(seq_len(nf), len)
  slices <- lapply(seq_len(len), function(t) {
    x[(t - 1L) * nf + seq_len(nf), , drop = FALSE]
  })
  slice_form <- function() {
    r_folds <- matrix(r, nf)
    score <- matrix(0, nf, p)
    for (t in seq_len(len)) score <- score + slices[[t]] * r_folds[, t]
    score
  }
  bl <- blocks_of(x, nf)
  ref <- slice_form()
  same <- identical(ref, unname(rowsum.default(x * r, g, reorder = FALSE))) &&
    identical(ref, carry_form(bl$blocks, bl$index, r, g))
  fold_rows[[length(fold_rows) + 1L]] <- data.frame(
    folds = nf, training_runs = len, columns = p,
    slices = per_cell(slice_form, n_all * p),
    rowsum = per_cell(function() {
      rowsum.default(x * r, g, reorder = FALSE)
    }, n_all * p),
    carry_blocks = per_cell(function() {
      carry_form(bl$blocks, bl$index, r, g)
    }, n_all * p),
    one_pass = per_cell(function() x * r, n_all * p),
    identical = same
  )
}
cat("\nThe folds' score sums, ns per cell (medians of", reps, "calls)\n")
print(do.call(rbind, fold_rows), digits = 3, row.names = FALSE)
