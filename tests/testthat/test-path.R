# The component path: resumable, the same whatever the plan.

path_data <- function(n = 120, seed = 41) {
  set.seed(seed)
  x <- matrix(runif(3 * n, -pi, pi), n, 3)
  z <- rescale_unit(x, -pi, pi)
  list(design = legendre_design(z, chaos_terms(3, 6)[-1, ]),
       y = ishigami(x), x = x)
}

test_that("a path advanced in steps is the path fitted at once", {
  d <- path_data()
  x0 <- sweep(d$design, 2, apply(d$design, 2, ordered_mean))
  y0 <- d$y - ordered_mean(d$y)
  once <- korvane:::pls_advance(korvane:::pls_state(x0, y0), 30)
  steps <- korvane:::pls_state(x0, y0)
  for (k in c(1, 7, 8, 19, 30)) {
    steps <- korvane:::pls_advance(steps, k)
  }
  expect_identical(korvane:::pls_components(steps),
                   korvane:::pls_components(once))
  # And the same as pls_fit() with as many components.
  fit <- pls_fit(d$design, d$y, ncomp = 30)
  comp <- korvane:::pls_components(once)
  expect_identical(unname(fit$weights), comp$weights)
  expect_identical(unname(fit$rss), comp$rss)
})

test_that("held-out predictions of a fold are its refit's predictions", {
  d <- path_data()
  folds <- rep_len(1:5, nrow(d$design))
  fit <- pls_fit(d$design, d$y, ncomp = 12, validation = "cv",
                 folds = folds)
  for (f in c(1, 4)) {
    test <- folds == f
    sub <- pls_fit(d$design[!test, ], d$y[!test], ncomp = 12)
    pred <- predict(sub, d$design[test, ], ncomp = 1:12)
    # Deflated held-out rows there, X b here: rounding apart.
    expect_equal(unname(fit$validation$pred[test, ]), unname(pred),
                 tolerance = 1e-10)
  }
})

test_that("fits are identical whatever the future plan", {
  skip_on_cran()
  skip_if_not_installed("future")
  d <- path_data(n = 150)
  fits <- function() {
    set.seed(3)
    a <- pce_fit(d$x, d$y, degree = 6, lower = -pi, upper = pi)
    b <- pls_fit(d$design, d$y, ncomp = 15, validation = "cv", folds = 4)
    # The laws hold their distribution functions, closures made at fit
    # time: compared by what they describe.
    a$laws <- lapply(a$laws, function(l) l[c("family", "params", "support")])
    a$call <- b$call <- NULL
    list(a, b)
  }
  expect_same_under_workers(fits)
})

test_that("the search reports its progress through progressr", {
  d <- path_data(n = 80)
  steps <- 0
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  withCallingHandlers(
    pce_fit(d$x, d$y, degree = 4, lower = -pi, upper = pi, folds = 4),
    progression = function(cond) steps <<- steps + 1
  )
  expect_gt(steps, 0)
})

test_that("a search reports each degree through progressr", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  d <- path_data(n = 80)
  messages <- character()
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  withCallingHandlers(
    pce_fit(d$x, d$y, degree = 1:4, lower = -pi, upper = pi, folds = 4),
    progression = function(cond) {
      messages <<- c(messages, conditionMessage(cond))
    }
  )
  expect_true(all(paste0("degree ", 1:4, ":") %in%
                    substr(grep("^degree", messages, value = TRUE), 1, 9)))
})
