# Repeated cross-validation of the component search: `repeats` splits
# drawn one after the other, their held-out errors summed.

repeat_data <- function(n = 90, seed = 11) {
  set.seed(seed)
  x <- runif_box(n, c(0, 0), c(1, 2))
  list(x = x, y = exp(x[, 1]) * sin(x[, 2]) + 0.05 * rnorm(n))
}

# A fit with its closures and call left out, for identical().
comparable <- function(fit) {
  fit$laws <- lapply(fit$laws, function(l) l[c("family", "params", "support")])
  fit$call <- NULL
  fit
}

test_that("one repeat is the fit without the argument, bit for bit", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  d <- repeat_data()
  fits <- lapply(list(list(), list(repeats = 1)), function(extra) {
    lapply(list(list(degree = 5), list(degree = NULL)),
           function(args) {
      set.seed(4)
      comparable(do.call(pce_fit, c(list(d$x, d$y, lower = c(0, 0),
                                         upper = c(1, 2), folds = 5),
                                    args, extra)))
    })
  })
  expect_identical(fits[[2]], fits[[1]])
  expect_identical(korvane:::fit_repeats(fits[[1]][[1]]), 1L)
})

test_that("two repeats sum the PRESS of two single splits", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  d <- repeat_data()
  n <- length(d$y)
  set.seed(8)
  fit <- pce_fit(d$x, d$y, degree = 5, lower = c(0, 0), upper = c(1, 2),
                 folds = 5, repeats = 2)
  # The same two splits, drawn by hand as the fit draws them.
  set.seed(8)
  split1 <- sample(rep_len(1:5, n))
  split2 <- sample(rep_len(1:5, n))
  expect_identical(unname(fit$pls$validation$folds), cbind(split1, split2,
                                                           deparse.level = 0))
  design <- legendre_design(rescale_unit(d$x, c(0, 0), c(1, 2)),
                            fit$terms[-1, , drop = FALSE])
  explored <- length(korvane:::fit_q2_path(fit))
  refs <- lapply(list(split1, split2), function(f) {
    pls_fit(design, d$y, ncomp = explored, validation = "cv", folds = f)$
      validation
  })
  press <- refs[[1]]$press + refs[[2]]$press
  press0 <- refs[[1]]$press0 + refs[[2]]$press0
  q2 <- unname(1 - press / press0)
  expect_lt(max(abs(korvane:::fit_q2_path(fit) - q2)), 1e-12)
  expect_lt(max(abs(fit$pls$validation$pred -
                      (refs[[1]]$pred + refs[[2]]$pred) / 2)), 1e-12)
  expect_identical(fit$ncomp, which.max(korvane:::fit_q2_path(fit)))
  # The same rule settles the search on the summed Q2.
  expect_true(explored - fit$ncomp >= max(8, ceiling(fit$ncomp / 2)) ||
                explored == nrow(fit$terms) - 1L)
  expect_output(print(fit), "5-fold cross-validated, 2 splits")
})

test_that("a split given twice validates as the split alone", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  # An oracle for the component search: twice the errors over twice
  # PRESS0.
  d <- repeat_data(n = 80)
  set.seed(2)
  f <- sample(rep_len(1:4, 80))
  terms <- chaos_terms(2, 5)
  design <- legendre_design(rescale_unit(d$x, c(0, 0), c(1, 2)),
                            terms[-1, , drop = FALSE])
  ns <- asNamespace("korvane")
  plans <- list(ns$fold_plan(f, "cv"), ns$fold_plan(cbind(f, f), "cv"))
  pls <- lapply(plans, function(p) {
    ns$pls_engine(design, d$y, 20L, plan = p, rule = "search")
  })
  expect_identical(pls[[2]]$ncomp_best, pls[[1]]$ncomp_best)
  expect_lt(max(abs(ns$engine_q2(pls[[2]]) - ns$engine_q2(pls[[1]]))),
            1e-12)
})

test_that("the degree search validates every candidate on the repeats", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  d <- repeat_data()
  set.seed(5)
  fit <- pce_fit(d$x, d$y, lower = c(0, 0), upper = c(1, 2), folds = 5,
                 basis = "full", repeats = 3)
  expect_identical(dim(fit$pls$validation$folds), c(90L, 3L))
  # Each row of the search is the fit at its degree on the same splits.
  for (i in seq_len(nrow(fit$search))) {
    set.seed(5)
    at <- pce_fit(d$x, d$y, degree = fit$search$degree[i], lower = c(0, 0),
                  upper = c(1, 2), folds = 5, repeats = 3)
    expect_identical(fit$search$q2_pls[i], at$q2_pls)
    expect_identical(fit$search$ncomp[i], at$ncomp)
  }
})

test_that("repeated fits are identical whatever the future plan", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  skip_on_cran()
  skip_if_not_installed("future")
  d <- repeat_data()
  expect_same_under_workers(function() {
    set.seed(6)
    comparable(pce_fit(d$x, d$y, lower = c(0, 0), upper = c(1, 2),
                       folds = 4, repeats = 2))
  })
})

test_that("`repeats` is checked before anything is fitted", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  d <- repeat_data(n = 30)
  cases <- list(
    list(repeats = 0, "between 1 and 100"),
    list(repeats = 1.5, "whole number"),
    list(repeats = "2", "single number"),
    list(repeats = c(2, 3), "single number"),
    list(repeats = NA_real_, "whole number"),
    list(repeats = 101, "between 1 and 100"),
    list(repeats = 2, validation = "loo", "must be 1 when `validation`"),
    list(repeats = 2, validation = "none", ncomp = 3,
         "must be 1 when `validation`")
  )
  for (case in cases) {
    msg <- case[[length(case)]]
    args <- c(list(d$x, d$y, degree = 3, lower = c(0, 0), upper = c(1, 2)),
              case[-length(case)])
    cnd <- expect_error(do.call(pce_fit, args), class = "korvane_error_arg")
    expect_identical(cnd$arg, "repeats")
    expect_match(conditionMessage(cnd), msg, fixed = TRUE)
  }
})
