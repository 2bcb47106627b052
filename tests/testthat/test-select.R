# The degree and the terms chosen by validation.

test_that("the degree search finds the degree of a polynomial", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  set.seed(11)
  n <- 60
  x <- matrix(runif(3 * n), ncol = 3)
  f <- function(x) {
    1 + 2 * x[, 1] - x[, 2] * x[, 3] + 3 * x[, 1]^2 * x[, 2] - x[, 3]^3
  }
  y <- f(x) + 1e-9 * rnorm(n)
  set.seed(5)
  fit <- pce_fit(x, y, lower = 0, upper = 1, basis = "full")
  expect_equal(fit$degree, 3L)
  expect_equal(nrow(fit$terms), choose(6, 3))
  s <- fit$search
  # Two degrees past the best, then the search stops.
  expect_equal(s$degree, 1:5)
  expect_true(all(s$q2[1:2] < 1 - 1e-3))
  expect_gt(s$q2[3], 1 - 1e-12)
  x_new <- matrix(runif(300), ncol = 3)
  expect_equal(predict(fit, x_new), f(x_new), tolerance = 1e-7)
  # The chosen fit is the fit at that degree on the same folds.
  set.seed(5)
  fold_fit <- pce_fit(x, y, degree = 3, lower = 0, upper = 1)
  expect_identical(fold_fit$coefficients, fit$coefficients)
  expect_identical(fold_fit$q2_path, fit$q2_path)
})

test_that("the sparse selection finds the terms of a sparse polynomial", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  set.seed(12)
  n <- 80
  x <- matrix(runif(3 * n, -1, 1), ncol = 3)
  terms <- chaos_terms(3, 6)
  keep <- c(3L, 12L, 40L, 75L)
  beta <- c(0.5, 2, -1.5, 0.75, 3)
  design <- legendre_design(x, terms[c(1L, keep), ])
  y <- as.vector(design %*% beta)
  fit <- pce_fit(x, y, degree = 6, lower = -1, upper = 1, basis = "sparse")
  expect_identical(fit$basis, "sparse")
  expect_identical(unname(fit$terms), unname(terms[c(1L, keep), ]))
  expect_equal(unname(coef(fit)), beta, tolerance = 1e-10)
  expect_identical(names(coef(fit)), colnames(design))
  expect_identical(summary(fit)$terms, colnames(design)[-1L])
  # The indices of the sparse expansion are those of the polynomial.
  ref <- expansion_indices(terms[c(1L, keep), ], beta)
  expect_equal(sobol_indices(fit)$total, ref$total, tolerance = 1e-9)
  # "auto" takes the sparse basis: the whole one cannot fit 83 terms
  # exactly from 80 runs.
  auto <- pce_fit(x, y, degree = 6, lower = -1, upper = 1, basis = "auto")
  expect_identical(auto$basis, "sparse")
  expect_equal(unname(coef(auto)), beta, tolerance = 1e-10)
})

test_that("the default search is at least as good as the whole basis", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  set.seed(13)
  x <- matrix(runif(450, -pi, pi), ncol = 3)
  y <- ishigami(x)
  fit <- pce_fit(x, y, lower = -pi, upper = pi)
  full <- fit$search[fit$search$basis == "full", ]
  best <- which.max(fit$search$q2)
  expect_gte(max(fit$search$q2), max(full$q2))
  expect_identical(fit$degree, fit$search$degree[best])
  expect_identical(fit$basis, fit$search$basis[best])
  expect_identical(nrow(fit$terms), fit$search$terms[best])
  # The table records the components chosen, the fit's own number.
  expect_identical(fit$search$ncomp[best], fit$ncomp)
  # The fit reports the Q2 its choice was made on, that of the whole
  # selection, not the refit's on terms chosen with every run.
  expect_identical(fit$q2, fit$search$q2[best])
  expect_output(print(fit), "degree  1: full")
  expect_output(print(summary(fit)), "Bases tried")
})

test_that("the searches refuse what they cannot do", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  x <- matrix(runif(60), ncol = 2)
  y <- x[, 1] + x[, 2]^2
  cases <- list(
    list(args = list(validation = "none", ncomp = 2), arg = "degree"),
    list(args = list(ncomp = 2), arg = "degree"),
    list(args = list(degree = 2, basis = "sparse", ncomp = 2),
         arg = "basis"),
    list(args = list(degree = 2, basis = "lasso"), arg = "basis")
  )
  for (case in cases) {
    expect_arg_error(
      do.call(pce_fit, c(list(x, y, lower = 0, upper = 1), case$args)),
      case$arg, label = deparse1(case$args)
    )
  }
})

test_that("the search gives the same bits whatever the future plan", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  skip_on_cran()
  set.seed(14)
  x <- matrix(runif(240, -pi, pi), ncol = 3)
  y <- ishigami(x)
  set.seed(3)
  seq_fit <- pce_fit(x, y, lower = -pi, upper = pi)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  old_opt <- options(korvane.parallel_min_cells = 0)
  on.exit(options(old_opt), add = TRUE)
  set.seed(3)
  par_fit <- pce_fit(x, y, lower = -pi, upper = pi)
  expect_identical(par_fit$coefficients, seq_fit$coefficients)
  expect_identical(par_fit$search, seq_fit$search)
})

test_that("the folds' selection paths run together have their own bits", {
  # Each fold's path, run alone by omp_path(), against the batch (one
  # batch, then a batch of three folds carried to the same length in two
  # steps); a duplicated and a constant column test the skipped steps.
  set.seed(15)
  ns <- asNamespace("korvane")
  cases <- list(
    list(n = 60, d = 3, degree = 6, len = 32, extra = FALSE),
    list(n = 100, d = 8, degree = 3, len = 60, extra = FALSE),
    list(n = 45, d = 2, degree = 9, len = 33, extra = TRUE)
  )
  for (case in cases) {
    z <- matrix(runif(case$n * case$d, -1, 1), case$n)
    design <- legendre_design(z, chaos_terms(case$d, case$degree)[-1L, ])
    if (case$extra) design <- cbind(design, design[, 1L], 0)
    y <- exp(z[, 1L]) + z[, 2L]^3 * z[, 1L]
    fold_id <- ns$make_folds(10, case$n, "cv")
    ids <- sort(unique(fold_id))
    tests <- lapply(ids, function(f) which(fold_id == f))
    all <- ns$omp_advance(ns$omp_folds(design, y, tests), case$len)
    part <- ns$omp_folds(design, y, tests[3:5])
    part <- ns$omp_advance(ns$omp_advance(part, case$len %/% 2), case$len)
    for (i in seq_along(ids)) {
      test <- fold_id == ids[i]
      ref <- ns$omp_path(design[!test, , drop = FALSE], y[!test], case$len,
                         design[test, , drop = FALSE])
      expect_identical(all$k[i], ref$k)
      expect_identical(as.integer(all$order[i, seq_len(ref$k)]), ref$order)
      expect_identical(all$pred[all$g_te == i, seq_len(ref$k)], ref$pred)
      if (i %in% 3:5) {
        expect_identical(part$pred[part$g_te == i - 2L, seq_len(ref$k)],
                         ref$pred)
      }
    }
  }
})

test_that("a range of degrees bounds the search", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  set.seed(17)
  x <- matrix(runif(240, -pi, pi), ncol = 3)
  y <- ishigami(x)
  fit <- pce_fit(x, y, degree = 2:4, lower = -pi, upper = pi)
  expect_true(all(fit$search$degree %in% 2:4))
  expect_true(fit$degree %in% 2:4)
  expect_arg_errors(list(
    list(quote(pce_fit(x, y, degree = c(3, 2), lower = -pi, upper = pi)),
         "degree", "increasing"),
    list(quote(pce_fit(x, y, degree = c(1, 11), lower = -pi, upper = pi)),
         "degree", "increasing"),
    list(quote(pce_fit(x, y, degree = c(2, NA), lower = -pi, upper = pi)),
         "degree", "increasing")
  ))
})
