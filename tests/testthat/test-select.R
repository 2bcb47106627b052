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
  expect_true(all(s$q2_pls[1:2] < 1 - 1e-3))
  expect_gt(s$q2_pls[3], 1 - 1e-12)
  x_new <- matrix(runif(300), ncol = 3)
  expect_equal(unname(predict(fit, x_new)), f(x_new), tolerance = 1e-7)
  # The chosen fit is the fit at that degree on the same folds.
  set.seed(5)
  fold_fit <- pce_fit(x, y, degree = 3, lower = 0, upper = 1)
  expect_identical(fold_fit$coefficients, fit$coefficients)
  expect_identical(korvane:::fit_q2_path(fold_fit), korvane:::fit_q2_path(fit))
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
})

test_that("the default search reports what it chose, as it chose it", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  set.seed(13)
  x <- matrix(runif(450, -pi, pi), ncol = 3)
  y <- ishigami(x)
  fit <- pce_fit(x, y, lower = -pi, upper = pi)
  s <- fit$search
  best <- which(s$chosen)
  expect_length(best, 1L)
  expect_identical(fit$basis, "sparse")
  expect_identical(fit$degree, s$degree[best])
  expect_identical(nrow(fit$terms), s$terms[best])
  # The criterion never gets worse from one degree to the next, and the
  # degree kept is where it last improved.
  expect_true(all(diff(s$q2_loo) >= 0))
  expect_identical(s$q2_loo[best], max(s$q2_loo))
  # Past degree 2 the pool grows from the terms kept, and the table says
  # so.
  expect_identical(s$pool_rule, ifelse(s$degree > 2, "grown",
                                       "whole basis"))
  expect_true(all(s$pool[s$degree > 2] < choose(3 + s$degree[s$degree > 2],
                                                3)))
  # The table records the components chosen, the fit's own number. On
  # these few runs the whole selection is cross-validated, and that is the
  # fit's Q2 (here the folds size it, to as many components as terms, so
  # the PLS fit's Q2 is the same).
  expect_identical(s$ncomp[best], fit$ncomp)
  expect_identical(s$cv_checked, seq_len(nrow(s)) == best)
  expect_output(print(fit), "degree  1: ")
  expect_output(print(fit), "<- kept")
  expect_output(print(summary(fit)), "Degrees tried")
})

test_that("a selection the folds show to fit noise is cut back", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  skip_on_cran()
  # The g-function in 20 inputs on 200 runs: the path chosen on all the
  # runs keeps a third of them, and the folds' own paths show that most of
  # those terms fit noise.
  a <- c(0, 0, 1, 1, 2, 2, 4.5, 4.5, 9, 9, rep(99, 10))
  set.seed(2001)
  x <- matrix(runif(200 * 20), ncol = 20)
  y <- sobol_g(x, a)
  fit <- pce_fit(x, y, lower = 0, upper = 1, quiet = TRUE)
  s <- fit$search
  best <- which(s$chosen)
  expect_identical(s$size_rule[best], "cut back by its cross-validated error")
  expect_output(print(fit), "\\(cut back by cross-validation\\)")
  expect_identical(nrow(fit$terms), s$terms[best])
  expect_lt(nrow(fit$terms), 20)
  expect_output(print(fit), "<- kept  \\(pool grown\\)  \\(cut back")
  # Fresh runs agree: the cut fit is the better one.
  set.seed(1)
  x_new <- matrix(runif(2000 * 20), ncol = 20)
  y_new <- sobol_g(x_new, a)
  err <- mean((y_new - predict(fit, x_new))^2) /
    mean((y_new - mean(y_new))^2)
  expect_lt(err, 0.6)
  expect_equal(fit$q2, 1 - err, tolerance = 0.2)
})

test_that("the searches refuse what they cannot do", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  x <- matrix(runif(60), ncol = 2)
  y <- x[, 1] + x[, 2]^2
  # The selection's refusals, whole as the code writes them.
  cases <- list(
    list(args = list(validation = "none", ncomp = 2), arg = "degree",
         msg = paste("`degree` must be given when `validation` is",
                     "\"none\": the degree is chosen by validation.")),
    list(args = list(ncomp = 2), arg = "degree",
         msg = paste("`degree` must be given with a fixed `ncomp`: the",
                     "degree is chosen by validation, and the components",
                     "with it.")),
    list(args = list(degree = 2, basis = "sparse", ncomp = 2),
         arg = "basis",
         msg = paste("`basis` must be \"full\" with a fixed `ncomp`: the",
                     "sparse terms are chosen by validation, and the",
                     "components with it.")),
    list(args = list(degree = 2, basis = "sparse", validation = "none",
                     ncomp = 2), arg = "basis",
         msg = paste("`basis` must be \"full\" when `validation` is",
                     "\"none\": the sparse terms are chosen by",
                     "validation.")),
    list(args = list(degree = 2, basis = "lasso"), arg = "basis"),
    list(args = list(basis = "auto"), arg = "basis")
  )
  for (case in cases) {
    cnd <- expect_arg_error(
      do.call(pce_fit, c(list(x, y, lower = 0, upper = 1), case$args)),
      case$arg, label = deparse1(case$args)
    )
    if (!is.null(case$msg)) {
      expect_identical(conditionMessage(cnd), case$msg)
    }
  }
})

test_that("the search gives the same bits whatever the future plan", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  skip_on_cran()
  set.seed(14)
  x <- matrix(runif(240, -pi, pi), ncol = 3)
  y <- ishigami(x)
  expect_same_under_workers(function() {
    set.seed(3)
    fit <- pce_fit(x, y, lower = -pi, upper = pi)
    fit[c("coefficients", "search")]
  })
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
    list(quote(pce_fit(x, y, degree = c(1, 31), lower = -pi, upper = pi)),
         "degree", "increasing"),
    list(quote(pce_fit(x, y, degree = c(2, NA), lower = -pi, upper = pi)),
         "degree", "increasing")
  ))
})

test_that("the folds' search is the search, fitted by least squares", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  ns <- asNamespace("korvane")
  set.seed(15)
  n <- 60
  z <- matrix(runif(3 * n, -1, 1), ncol = 3,
              dimnames = list(NULL, c("a", "b", "c")))
  y <- ishigami(pi * z) + 0.01 * rnorm(n)
  plan <- ns$fold_plan(rep_len(1:5, n), "cv")
  s <- ns$fit_settings(1:8, 1, 3, "sparse", plan = plan,
                       inputs = colnames(z))
  q2 <- ns$cv_search(z, y, s, stop_early = TRUE, whole = FALSE, cells = 0)
  # The same by hand: each fold's search, its terms fitted by lm.fit().
  pred <- numeric(n)
  for (test in plan$test) {
    sel <- ns$search_sparse(z[-test, ], y[-test],
                            ns$with_settings(s, plan = NULL))
    tm <- sel$terms[-1L, , drop = FALSE]
    b <- lm.fit(cbind(1, legendre_design(z[-test, ], tm)), y[-test])
    pred[test] <- cbind(1, legendre_design(z[test, ], tm)) %*% b$coefficients
  }
  press0 <- sum(vapply(plan$test, function(test) {
    sum((y[test] - mean(y[-test]))^2)
  }, numeric(1)))
  expect_equal(q2, 1 - sum((y - pred)^2) / press0, tolerance = 1e-8)
  expect_same_under_workers(function() {
    ns$cv_search(z, y, s, stop_early = TRUE, whole = FALSE, cells = 0)
  })
})

test_that("a sparse fit's Q2 is its search's where the folds measure it", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  skip_on_cran()
  # The borehole function with a normal and a lognormal input on 200 runs:
  # paths run on the final pool alone select far worse than the search,
  # which the folds then run whole.
  bh <- borehole_bounds()
  laws <- Map(law_uniform, bh$lower, bh$upper)
  names(laws) <- bh$input
  laws$rw <- law_normal(0.10, 0.0161812)
  laws$r <- law_lognormal(7.71, 1.0056)
  set.seed(801)
  x <- as.matrix(design_runs(200, laws, method = "random"))
  fit <- pce_fit(x, borehole(x), laws = laws, quiet = TRUE)
  set.seed(1008)
  x_new <- as.matrix(design_runs(2000, laws, method = "random"))
  y_new <- borehole(x_new)
  err <- mean((y_new - suppressWarnings(predict(fit, x_new)))^2) /
    mean((y_new - mean(y_new))^2)
  expect_lt(abs(log(1 - fit$q2) - log(err)), log(3))
})

test_that("the folds size a path selected again where they agree with it", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  # Ishigami on 200 runs: past its first 16 terms the path's criterion
  # goes on falling by a few per cent a term while fresh runs get worse;
  # the folds' paths show where to stop (25 terms kept without them, and
  # 3.6e-6 on the fresh runs below).
  set.seed(110)
  x <- matrix(runif(600, -pi, pi), ncol = 3)
  # Degrees up to 10, the case this was measured on.
  fit <- pce_fit(x, ishigami(x), degree = 1:10, lower = -pi, upper = pi,
                 quiet = TRUE)
  s <- fit$search
  best <- which(s$chosen)
  expect_identical(s$selected_again[best], "on the pool")
  expect_identical(s$size_rule[best], "sized by the folds")
  expect_output(print(fit), "\\(sized by cross-validation\\)")
  expect_identical(nrow(fit$terms), s$terms[best])
  expect_lt(nrow(fit$terms), 22)
  set.seed(1001)
  x_new <- matrix(runif(3e4, -pi, pi), ncol = 3)
  y_new <- ishigami(x_new)
  err <- mean((y_new - predict(fit, x_new))^2) /
    mean((y_new - mean(y_new))^2)
  expect_lt(err, 3.2e-6)
  expect_equal(1 - fit$q2, err, tolerance = 0.5)
})

test_that("the search stops at a degree where the path holds its cap", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  # Borehole on 100 runs: the path reaches its 33 terms at degree 4, and
  # no higher degree's pool can add to it. The folds' paths, run to half
  # the runs, find their best size past it: the path goes on to the size
  # they support (45 terms), and fresh runs agree.
  bh <- borehole_bounds()
  draw <- function(m) {
    u <- matrix(runif(8 * m), m)
    x <- u * rep(bh$upper - bh$lower, each = m) + rep(bh$lower, each = m)
    colnames(x) <- bh$input
    x
  }
  set.seed(603)
  x <- draw(100)
  y <- borehole(x)
  # The same folds for both.
  fit_on_folds <- function() {
    set.seed(17)
    pce_fit(x, y, lower = bh$lower, upper = bh$upper, quiet = TRUE,
            refits = FALSE)
  }
  fits <- list(capped = with_path_reach(1 / 3, fit_on_folds()),
               past = fit_on_folds())
  for (fit in fits) {
    s <- fit$search
    last <- nrow(s)
    expect_identical(s$stopped,
                     c(rep(NA_character_, last - 1L), "path at its cap"))
    expect_output(print(fit), "(at its cap)", fixed = TRUE)
    expect_true(all(s$terms[-last] < 34L))
  }
  expect_identical(fits$capped$search$terms[last], 34L)
  expect_identical(fits$capped$search$size_rule[last], NA_character_)
  s <- fits$past$search
  expect_identical(s$size_rule[last], "past its cap, sized by the folds")
  expect_output(print(fits$past),
                "(past its cap, sized by cross-validation)", fixed = TRUE)
  expect_identical(s$terms[last], 46L)
  expect_identical(nrow(fits$past$terms), 46L)
  set.seed(604)
  x_new <- draw(1e4)
  y_new <- borehole(x_new)
  err <- vapply(fits, function(f) {
    mean((y_new - predict(f, x_new))^2) / mean((y_new - mean(y_new))^2)
  }, numeric(1))
  expect_lt(err[["past"]], 0.8 * err[["capped"]])
})

test_that("every searcher returns a candidate of one shape", {
  # The worker takes any of them alike: the same fields, an engine fitted
  # on the plan, the chosen row of the table the one kept.
  ns <- asNamespace("korvane")
  set.seed(4)
  z <- matrix(runif(120, -1, 1), ncol = 3,
              dimnames = list(NULL, c("a", "b", "c")))
  y <- ishigami(pi * z)
  s <- ns$fit_settings(1:4, 1, 3, "full", plan = ns$fold_plan(
    rep_len(1:4, 40), "cv"
  ), inputs = colnames(z))
  cands <- list(
    full = ns$search_full(z, y, s, function(g, what) NULL),
    sparse = ns$search_sparse(z, y, ns$with_settings(s, basis = "sparse")),
    given = ns$given_basis(z, y, ns$with_settings(s, degrees = 3L))
  )
  shape <- names(ns$new_candidate(NULL, NULL, NULL, NULL))
  for (nm in names(cands)) {
    cand <- cands[[nm]]
    expect_identical(names(cand), shape, info = nm)
    expect_gt(cand$eng$k, 0L)
    expect_identical(ncol(cand$design), nrow(cand$terms) - 1L, info = nm)
    if (!is.null(cand$search)) {
      expect_identical(which(cand$search$chosen), cand$row, info = nm)
    }
  }
  expect_false(is.na(cands$sparse$q2_criterion))
  expect_false(is.na(cands$full$q2_pls))
})

test_that("the sparse search cuts its design from the pool it built", {
  # The kept terms' design and its means, taken from the path's raw pool
  # columns, are the bits of the design built again from the runs; so are
  # the pool's columns as the path centres them.
  ns <- asNamespace("korvane")
  set.seed(5)
  z <- matrix(runif(240, -1, 1), ncol = 4,
              dimnames = list(paste0("r", 1:60), c("a", "b", "c", "d")))
  y <- ishigami(pi * z[, 1:3]) + z[, 4]^5
  s <- ns$fit_settings(1:6, 1, 4, "sparse", plan = ns$fold_plan(
    rep_len(1:5, 60), "cv"
  ), inputs = colnames(z))
  for (plan in list(s$plan, NULL)) {
    cand <- ns$search_sparse(z, y, ns$with_settings(s, plan = plan))
    design <- ns$design_matrix(z, cand$terms[-1L, , drop = FALSE],
                               colnames(z))
    expect_identical(cand$design, design)
    expect_identical(cand$x_mean, ns$col_sums(design) / nrow(design))
  }
  design <- ns$design_matrix(z, ns$basis_terms(4, 3, 1, 4)[-1L, ],
                             colnames(z))
  pool <- ns$pool_columns(design)
  centred <- ns$centre_scale(design, ns$col_sums(design) / nrow(design),
                             rep(1, ncol(design)))
  expect_identical(ns$centred_columns(pool, seq_len(ncol(design))), centred)
  expect_identical(pool$norm, sqrt(ns$col_sums(centred^2)))
})
