# The selection path: its choices, its exact leave-one-out errors, its
# corrected criterion, cutting it back, and the grown pools.

omp_data <- function(n = 60, p = 25, seed = 31) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  y <- 2 * x[, 3] - x[, 7] + 0.5 * x[, 11] * 1.5 + x[, 20] +
    0.1 * rnorm(n)
  list(x = x, y = y)
}

path_of <- function(x, y, steps) {
  ns <- asNamespace("korvane")
  cols <- ns$pool_columns(x)
  st <- ns$path_state(y)
  st$cap <- steps
  free <- rep(TRUE, ncol(x))
  # Run the path to `steps` columns whatever its criterion says.
  out <- list()
  while (st$k < steps) {
    ext <- ns$path_extend(st, cols, free)
    if (ext$state$k == st$k) break
    st <- ext$state
    free[st$taken] <- FALSE
  }
  st
}

test_that("each step takes the column most correlated with the residual", {
  d <- omp_data()
  st <- path_of(d$x, d$y, 12)
  # By hand: the residual of the least-squares fit on the columns taken,
  # with the constant, and the column of largest |x'r| / |x|, centred.
  xc <- sweep(d$x, 2, colMeans(d$x))
  taken <- integer()
  for (k in 1:12) {
    fit <- lm.fit(cbind(1, d$x[, taken, drop = FALSE]), d$y)
    score <- abs(crossprod(xc, fit$residuals)) / sqrt(colSums(xc^2))
    score[taken] <- -1
    taken <- c(taken, which.max(score))
  }
  expect_identical(st$taken[1:12], taken)
})

test_that("the path's leave-one-out errors are those of refits", {
  d <- omp_data()
  ns <- asNamespace("korvane")
  st0 <- ns$path_state(d$y)
  for (k in c(1, 5, 10)) {
    st <- path_of(d$x, d$y, k)
    taken <- st$taken
    press_ref <- sum(vapply(seq_along(d$y), function(i) {
      fit <- lm.fit(cbind(1, d$x[-i, taken, drop = FALSE]), d$y[-i])
      (d$y[i] - sum(c(1, d$x[i, taken]) * fit$coefficients))^2
    }, numeric(1)))
    press <- sum((st$r / (1 - st$h))^2)
    expect_equal(press, press_ref, tolerance = 1e-9, label = k)
    # The correction: n / (n - P) (1 + tr(C^-1) / n), C the second-moment
    # matrix of the constant and the centred columns scaled to unit mean
    # square.
    n <- length(d$y)
    xs <- sweep(d$x[, taken, drop = FALSE], 2,
                colMeans(d$x[, taken, drop = FALSE]))
    xs <- cbind(1, sweep(xs, 2, sqrt(colMeans(xs^2)), "/"))
    trace <- sum(diag(solve(crossprod(xs) / n)))
    ref <- press_ref * n / (n - k - 1) * (1 + trace / n)
    expect_equal(ns$path_criterion(st), ref, tolerance = 1e-9, label = k)
  }
  # The leave-one-out error of the mean, the criterion's reference.
  expect_equal(st0$press0, sum(vapply(seq_along(d$y), function(i) {
    (d$y[i] - mean(d$y[-i]))^2
  }, numeric(1))), tolerance = 1e-12)
})

test_that("a path cut back and carried on again has the same bits", {
  d <- omp_data()
  ns <- asNamespace("korvane")
  cols <- ns$pool_columns(d$x)
  long <- path_of(d$x, d$y, 14)
  # Cut to no column, the path must forget every column it had: a degree
  # that keeps nothing is carried on by the next one.
  for (m in c(6L, 0L)) {
    cut <- ns$path_truncate(long, m)
    short <- if (m > 0L) path_of(d$x, d$y, m) else ns$path_state(d$y)
    for (f in c("r", "h", "rowsq", "steps", "taken", "k")) {
      expect_identical(cut[[f]], short[[f]], label = paste(m, f))
    }
    free <- rep(TRUE, ncol(d$x))
    free[cut$taken] <- FALSE
    cut$cap <- short$cap <- 14L
    again <- ns$path_extend(cut, cols, free)$state
    fresh <- ns$path_extend(short, cols, free)$state
    for (f in c("r", "h", "steps", "taken")) {
      expect_identical(again[[f]], fresh[[f]], label = paste(m, f))
    }
    n <- min(again$k, long$k)
    expect_identical(again$taken[seq_len(n)], long$taken[seq_len(n)])
  }
})

test_that("a path at its cap takes no column from a larger pool", {
  # What stops a search at the degree where its path reaches the cap.
  d <- omp_data()
  ns <- asNamespace("korvane")
  st <- path_of(d$x[, 1:15], d$y, 10)
  expect_identical(st$k, 10L)
  free <- rep(TRUE, ncol(d$x))
  free[st$taken] <- FALSE
  ext <- ns$path_extend(st, ns$pool_columns(d$x), free)
  expect_identical(ext$state, st)
  expect_identical(ext$work, 0)
})

test_that("grown pools take the children the rule allows", {
  ns <- asNamespace("korvane")
  key <- function(m) apply(m, 1, paste, collapse = "")
  # Two inputs, degree 4, kept: x1, x1^3 (an odd function of x1) and
  # x1 x2.
  kept <- rbind(c(1L, 0L), c(3L, 0L), c(1L, 1L))
  trunc <- function(m) {
    ns$fit_settings(4L, 1, m, "sparse", inputs = c("x1", "x2"))
  }
  s2 <- trunc(2L)
  s1 <- trunc(1L)
  pool <- ns$grown_pool(4L, s2, kept)
  # The basis of degree 2, the terms of one input to degree 4, the kept
  # terms and their allowed children: x1^4 (x1^3 kept... or x1^2 known),
  # x1^3 x2 (x2 of degree 1: not checked), x1^2 x2 (x1 x2 kept), x1 x2^2
  # (x1 x2 kept), x1 x2^3 (x1 x2, two below, kept); not x1^5 (degree 5).
  want <- c("10", "01", "20", "11", "02", "30", "40", "03", "04", "31",
            "21", "12", "13")
  expect_setequal(key(pool), want)
  # In the order of chaos_terms().
  full <- chaos_terms(2, 4)
  expect_identical(order(match(key(pool), key(full))), seq_len(nrow(pool)))
  # Without x1 x2 kept, x1 x2^3 is not taken: x1 x2^2 is not kept either.
  pool <- ns$grown_pool(4L, s2, kept[1:2, ])
  expect_false("13" %in% key(pool))
  # Interactions beyond `max_interaction` are not taken.
  pool <- ns$grown_pool(4L, s1, kept[1:2, ])
  expect_true(all(rowSums(pool > 0) == 1))
})

test_that("with many inputs, a grown pool keeps the best of the pairs", {
  ns <- asNamespace("korvane")
  key <- function(m) apply(m, 1, paste, collapse = "")
  d <- 32L
  base <- ns$basis_terms(d, 2L, 1, d)
  expect_gt(nrow(base) - 1L, ns$.pool_base_max)
  # Kept: the pair in row 500, whose children are of degree 3; the rank
  # puts the last rows first.
  kept <- base[500L, , drop = FALSE]
  rank <- rev(seq_len(nrow(base))[-1L])
  trunc <- function(d) {
    ns$fit_settings(3L, 1, d, "sparse", inputs = paste0("x", seq_len(d)))
  }
  sd <- trunc(d)
  s8 <- trunc(8L)
  pool <- ns$grown_pool(3L, sd, kept, rank)
  spare <- setdiff(rank, 500L)[seq_len(ns$.pool_base_max)]
  in_pool <- key(base) %in% key(pool)
  expect_identical(which(in_pool[-1L]) + 1L,
                   sort(unique(c(500L, spare, which(rowSums(base) == 1L |
                     (rowSums(base) == 2L & rowSums(base > 0) == 1L))))))
  # Without a rank, or with few inputs, the whole basis stays.
  expect_true(all(key(base[-1L, ]) %in% key(ns$grown_pool(3L, sd, kept))))
  small <- ns$basis_terms(8L, 2L, 1, 8L)
  expect_true(all(key(small[-1L, ]) %in%
                    key(ns$grown_pool(3L, s8, small[2, , drop = FALSE],
                                      nrow(small):2))))
})

test_that("the terms kept rank by the part of the fit they carry", {
  ns <- asNamespace("korvane")
  d <- omp_data()
  st <- path_of(d$x, d$y, 6)
  fit <- lm.fit(cbind(1, d$x[, st$taken]), d$y)
  xc <- sweep(d$x, 2, colMeans(d$x))
  part <- abs(fit$coefficients[-1]) * sqrt(colSums(xc^2))[st$taken]
  expect_identical(ns$kept_rank(st, ns$pool_columns(d$x)),
                   order(-part))
})

test_that("term ids tell terms apart as their degrees do", {
  ns <- asNamespace("korvane")
  set.seed(7)
  # Inputs and top degree: the keys of a row take one or more doubles.
  cases <- rbind(cbind(c(1L, 8L, 13L, 14L, 20L, 50L), 12L),
                 cbind(c(11L, 50L), ns$.max_degree))
  for (i in seq_len(nrow(cases))) {
    d <- cases[i, 1L]
    top <- cases[i, 2L]
    m <- matrix(sample(0:top, 60 * d, replace = TRUE,
                       prob = c(20, rep(1, top))), 60, d)
    # Repeated rows, and rows that differ in the last input only.
    m <- rbind(m, m[1:5, , drop = FALSE], m[6:8, , drop = FALSE])
    m[nrow(m) - 0:2, d] <- (m[nrow(m) - 0:2, d] + 1L) %% (top + 1L)
    storage.mode(m) <- "integer"
    a <- m[1:40, , drop = FALSE]
    b <- m[-(1:40), , drop = FALSE]
    ids <- ns$term_ids(a, m[0, , drop = FALSE], b)
    expect_length(ids, 3L)
    expect_length(ids[[2L]], 0L)
    ref <- apply(m, 1, paste, collapse = ",")
    got <- c(ids[[1L]], ids[[3L]])
    # Equal ids for equal rows, across the matrices, and only for them.
    expect_identical(match(got, got), match(ref, ref))
  }
  none <- matrix(0L, 0L, 50L)
  expect_identical(ns$term_ids(none, none), list(integer(0), integer(0)))
})

test_that("held-out predictions of a fold's path are its refits'", {
  d <- omp_data(n = 80)
  ns <- asNamespace("korvane")
  test <- seq(1, 80, by = 8)
  pred <- ns$holdout_paths(d$x, d$y, 9, list(test))[[1L]]
  train <- path_of(d$x[-test, ], d$y[-test], 9)
  for (k in c(1, 4, 9)) {
    taken <- train$taken[seq_len(k)]
    fit <- lm.fit(cbind(1, d$x[-test, taken, drop = FALSE]), d$y[-test])
    ref <- cbind(1, d$x[test, taken, drop = FALSE]) %*% fit$coefficients
    expect_equal(pred[, k], as.vector(ref), tolerance = 1e-10, label = k)
  }
})

test_that("folds' paths advanced together have each fold's bits alone", {
  ns <- asNamespace("korvane")
  d <- omp_data(n = 47)
  x <- cbind(d$x, d$x[, 3], 0, 0)
  # A column constant on one fold's training runs only, a copy of a column
  # (its turn comes and is passed over), unequal folds: the folds' paths
  # reach different sizes and go out of step.
  tests <- split(seq_len(47), rep_len(1:5, 47))
  x[tests[[2L]], 27] <- 1:10
  x[, 28] <- x[, 5] + 1e-9 * x[, 1]
  y <- d$y + 0.3 * x[, 27]
  for (len in c(4L, 30L)) {
    got <- ns$holdout_paths(x, y, len, tests)
    ref <- lapply(tests, function(t) {
      ref_holdout_path(x[-t, ], y[-t], len, x[t, , drop = FALSE])
    })
    expect_identical(got, unname(ref), label = len)
  }
  expect_gt(length(unique(vapply(ref, ncol, integer(1)))), 1L)
})

test_that("the path's sums by blocks of rows are its sums bit for bit", {
  ns <- asNamespace("korvane")
  set.seed(7)
  # Magnitudes spread over many orders, so that any other order of the
  # additions changes the last bits.
  x <- matrix(rnorm(97 * 13) * 10^runif(97 * 13, -8, 8), 97, 13)
  r <- rnorm(97) * 10^runif(97, -8, 8)
  b <- rnorm(97) * 10^runif(97, -8, 8)
  for (cells in c(13, 50, 400, 1e6)) {
    index <- ns$row_blocks(97, 13, cells)
    expect_identical(ns$carry_col_sums(ns$carry_blocks(x, index), index, r),
                     ns$col_sums(x * r), label = cells)
    expect_identical(ns$carry_col_sums(ns$carry_blocks(x, index, c(2, 9)),
                                       index, r),
                     ns$col_sums(x[, c(2, 9)] * r), label = cells)
  }
  # Combinations of columns, a column at a time, and past the columns
  # given, the zeros of the room.
  cols <- lapply(1:13, function(j) x[, j])
  expect_identical(ns$col_combination(cols, b[1:13]),
                   ns$tmat_vec(t(x), b[1:13]))
  expect_identical(ns$col_combination(cols[1:9], c(b[1:9], 0, 0)),
                   ns$tmat_vec(t(cbind(x[, 1:9], 0, 0)), c(b[1:9], 0, 0)))
  # Many columns, added a row at a time, centred as they are copied: the
  # bits of the centred design's sums.
  x <- matrix(rnorm(97 * 70) * 10^runif(97 * 70, -8, 8), 97, 70)
  index <- ns$row_blocks(97, 70)
  pool <- ns$pool_columns(x)
  xc <- ns$centre_scale(x, pool$mean, rep(1, 70))
  for (cols in list(1:70, c(3:60, 65:70), c(4, 9))) {
    rows <- ns$score_rows(pool, index, cols)
    expect_identical(is.matrix(rows[[1L]]), length(cols) < ns$.row_pass_min)
    expect_identical(ns$score_sums(rows, index, r),
                     ns$col_sums(xc[, cols, drop = FALSE] * r))
  }
  # A whole path with blocks of a few rows: the same state as with one.
  d <- omp_data(n = 80, p = 30)
  cols <- ns$pool_columns(d$x)
  one <- ns$path_extend(ns$path_state(d$y), cols, rep(TRUE, 30))
  old <- ns$.block_cells
  unlockBinding(".block_cells", ns)
  assign(".block_cells", 64, ns)
  on.exit(assign(".block_cells", old, ns), add = TRUE)
  small <- ns$path_extend(ns$path_state(d$y), cols, rep(TRUE, 30))
  assign(".block_cells", old, ns)
  expect_gt(one$state$k, 5)
  expect_identical(small, one)
  # And a pool of many columns, its scores added a row at a time or not.
  d <- omp_data(n = 80, p = 90)
  cols <- ns$pool_columns(d$x)
  rows <- ns$path_extend(ns$path_state(d$y), cols, rep(TRUE, 90))
  old <- ns$.row_pass_min
  unlockBinding(".row_pass_min", ns)
  assign(".row_pass_min", Inf, ns)
  on.exit(assign(".row_pass_min", old, ns), add = TRUE)
  blocks <- ns$path_extend(ns$path_state(d$y), cols, rep(TRUE, 90))
  assign(".row_pass_min", old, ns)
  expect_gt(rows$state$k, 5)
  expect_identical(rows, blocks)
  # A path long enough that its copy of the free columns drops those
  # taken, twice: the same as a path that keeps scoring them.
  d <- omp_data(n = 150, p = 100, seed = 8)
  cols <- ns$pool_columns(d$x)
  st <- ns$path_state(as.vector(d$x %*% (1 / sqrt(1:100))) + d$y)
  st$cap <- 90L
  dropped <- ns$path_extend(st, cols, rep(TRUE, 100))
  old <- ns$.drop_min
  unlockBinding(".drop_min", ns)
  assign(".drop_min", Inf, ns)
  on.exit(assign(".drop_min", old, ns), add = TRUE)
  kept <- ns$path_extend(st, cols, rep(TRUE, 100))
  # And a copy of few columns, held in blocks, that drops some often.
  few <- ns$pool_columns(d$x[, 1:30])
  st_few <- ns$path_state(as.vector(d$x[, 1:30] %*% (1 / sqrt(1:30))) +
                             d$y)
  st_few$cap <- 25L
  few_kept <- ns$path_extend(st_few, few, rep(TRUE, 30))
  assign(".drop_min", 2, ns)
  few_dropped <- ns$path_extend(st_few, few, rep(TRUE, 30))
  assign(".drop_min", old, ns)
  expect_gt(dropped$state$k, 85)
  expect_identical(dropped, kept)
  expect_gt(few_dropped$state$k, 20)
  expect_identical(few_dropped, few_kept)
  # Its Gram-Schmidt sums over the first columns a row at a time, the rows
  # made again every few columns (and at the start of a path carried on
  # from a cut-back one): the same states as by blocks alone.
  step <- ns$.gs_rows_step
  unlockBinding(".gs_rows_step", ns)
  on.exit(assign(".gs_rows_step", step, ns), add = TRUE)
  cut <- ns$path_truncate(dropped$state, 45L)
  on <- !(seq_len(100) %in% cut$taken)
  runs <- lapply(c(Inf, 7, step), function(s) {
    assign(".gs_rows_step", s, ns)
    list(ns$path_extend(st, cols, rep(TRUE, 100)),
         ns$path_extend(cut, cols, on))
  })
  assign(".gs_rows_step", step, ns)
  expect_gt(runs[[1L]][[2L]]$state$k, 80)
  expect_identical(runs[[2L]], runs[[1L]])
  expect_identical(runs[[3L]], runs[[1L]])
})

test_that("in many inputs the search finds a sparse structure", {
  skip_on_cran()
  # 32 inputs on 800 runs: every input's linear term, a product, and
  # sin(pi x1) x2^2, whose terms of degree 3 to 7 are the children of
  # children of kept terms. The pairs of the basis of degree 2 alone
  # would fill the pool, and the terms taken before those children come
  # mostly fit noise.
  f <- function(x) {
    as.vector(x %*% (1 / seq_len(ncol(x)))) + x[, 1] * x[, 2] +
      3 * sin(pi * x[, 1]) * x[, 2]^2 + 0.5 * x[, 3]^4
  }
  set.seed(5)
  x <- matrix(runif(800 * 32, -1, 1), 800)
  set.seed(6)
  x_new <- matrix(runif(5000 * 32, -1, 1), 5000)
  fit <- pce_fit(x, f(x), lower = -1, upper = 1, quiet = TRUE)
  y_new <- f(x_new)
  err <- mean((y_new - predict(fit, x_new))^2) /
    mean((y_new - mean(y_new))^2)
  expect_lt(err, 0.05)
  expect_lt(nrow(fit$terms), 800 / 6)
})
