# Generated calls of every exported function with broken arguments: each
# returns a well-formed result or stops with an error naming an argument,
# and none crashes or hangs (see helper-fuzz.R). Seeded, so a failure
# reproduces; KORVANE_LIGHT_TESTS makes it smaller.

fuzz_calls <- function() if (light_tests()) 30L else 150L

local_fuzz_seed <- function(seed, env = parent.frame()) {
  old <- if (exists(".Random.seed", globalenv())) {
    get(".Random.seed", globalenv())
  }
  restore <- function() {
    if (is.null(old)) {
      rm(".Random.seed", envir = globalenv())
    } else {
      assign(".Random.seed", old, envir = globalenv())
    }
  }
  # A call to the closure itself, so that it runs at the caller's exit.
  do.call(on.exit, list(as.call(list(restore)), add = TRUE), envir = env)
  set.seed(seed)
}

# Small valid fixtures shared by the cases below.
fuzz_data <- local({
  set.seed(424242)
  x3 <- matrix(runif(36, -1, 1), 12, 3)
  colnames(x3) <- c("a", "b", "c")
  x5 <- matrix(rnorm(60), 12, 5)
  y5 <- x5[, 1] - 2 * x5[, 3] + rnorm(12, sd = 0.1)
  xc <- sweep(x5, 2, colMeans(x5))
  yc <- y5 - mean(y5)
  xp <- matrix(runif(60, -1, 1), 20, 3)
  yp <- xp[, 1] + xp[, 2] * xp[, 3]^2
  list(x3 = x3, x5 = x5, y5 = y5, xc = xc, yc = yc, xp = xp, yp = yp,
       terms = chaos_terms(3, degree = 2))
})

is_finite_num <- function(v) is.numeric(v) && all(is.finite(v))

test_that("the basis functions survive fuzzed arguments", {
  local_fuzz_seed(1)
  d <- fuzz_data
  res <- fuzz_function(
    legendre_design, list(x = d$x3, terms = d$terms),
    function(v, a) check_dims(v, nrow_of(a$x), nrow_of(a$terms)),
    fuzz_calls()
  )
  expect_fuzz_clean(res, "legendre_design")

  res <- fuzz_function(
    chaos_terms, list(nvar = 3, degree = 3, q = 1, max_interaction = 3),
    function(v, a) {
      nvar <- a$nvar
      mi <- if (is.null(a$max_interaction)) nvar else a$max_interaction
      if (!is.matrix(v) || !is.integer(v) || ncol(v) != nvar) {
        return("not an integer matrix with nvar columns")
      }
      if (any(v[1, ] != 0L) || any(v < 0L) ||
          any(rowSums(v) > max(a$degree, 0) / min(a$q, 1) + 1e-8) ||
          any(rowSums(v != 0L) > mi)) {
        return("terms outside the truncation")
      }
      NULL
    },
    fuzz_calls()
  )
  expect_fuzz_clean(res, "chaos_terms")

  res <- fuzz_function(
    rescale_unit, list(x = d$x3, lower = -1.5, upper = c(1, 2, 3)),
    function(v, a) check_dims(v, nrow_of(a$x), ncol(as.matrix(a$x))),
    fuzz_calls()
  )
  expect_fuzz_clean(res, "rescale_unit")
})

test_that("the PLS functions survive fuzzed arguments", {
  local_fuzz_seed(2)
  d <- fuzz_data
  res <- fuzz_function(
    pls_component,
    list(x = d$xc, y = d$yc, u = d$yc, wold = 0, uscale = sum(d$yc^2)),
    function(v, a) {
      n <- nrow_of(a$x)
      p <- ncol(as.matrix(a$x))
      lens <- lengths(v[c("w", "t", "p", "u", "rss", "c")])
      if (!identical(unname(lens), as.integer(c(p, n, p, n, 1, 1)))) {
        return("components of the wrong lengths")
      }
      check_dims(v$x, n, p)
    },
    fuzz_calls()
  )
  expect_fuzz_clean(res, "pls_component")

  res <- fuzz_function(
    pls_fit,
    list(x = d$x5, y = d$y5, ncomp = 2, center = TRUE, scale = FALSE,
         validation = "cv", folds = 4),
    function(v, a) {
      n <- nrow_of(a$x)
      p <- ncol(as.matrix(a$x))
      k <- v$ncomp
      if (!inherits(v, "korvane_pls") || k < 1L) {
        return("not a fit with at least one component")
      }
      check_dims(v$coefficients, p, k) %||% check_dims(v$scores, n, k) %||%
        check_dims(v$weights, p, k) %||%
        if (!is_finite_num(v$coefficients)) "non-finite coefficients"
    },
    fuzz_calls()
  )
  expect_fuzz_clean(res, "pls_fit")
})

test_that("the PLS methods survive fuzzed arguments", {
  local_fuzz_seed(3)
  d <- fuzz_data
  fit <- pls_fit(d$x5, d$y5, ncomp = 3, validation = "loo")
  n <- nrow(d$x5)
  p <- ncol(d$x5)
  length_is <- function(len) {
    function(v, a) if (!is.numeric(v) || length(v) != len) "wrong length"
  }
  cases <- list(
    coef = list(
      function(object, ncomp) coef(object, ncomp = ncomp),
      list(ncomp = 2), length_is(p + 1L)
    ),
    fitted = list(
      function(object, ncomp) fitted(object, ncomp = ncomp),
      list(ncomp = 2), length_is(n)
    ),
    residuals = list(
      function(object, ncomp) residuals(object, ncomp = ncomp),
      list(ncomp = 2), length_is(n)
    ),
    predict = list(
      function(object, newdata, ncomp, type) {
        predict(object, newdata = newdata, ncomp = ncomp, type = type)
      },
      list(newdata = d$x5[1:4, ], ncomp = 1:2, type = "response"),
      function(v, a) {
        rows <- if (is.null(a$newdata)) n else nrow_of(a$newdata)
        if (!is.numeric(v) || nrow_of(v) != rows) "wrong number of rows"
      }
    ),
    leverage = list(
      function(object, newdata, ncomp) {
        leverage(object, newdata = newdata, ncomp = ncomp)
      },
      list(newdata = d$x5[1:4, ], ncomp = 2),
      function(v, a) {
        rows <- if (is.null(a$newdata)) n else nrow_of(a$newdata)
        if (!is.numeric(v) || length(v) != rows) "wrong length"
      }
    ),
    plot = list(
      function(x, which, ncomp) plot(x, which = which, ncomp = ncomp),
      list(which = "fitted", ncomp = 2),
      function(v, a) if (!inherits(v, "korvane_pls")) "not the fit"
    )
  )
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    obj_arg <- names(formals(cs[[1]]))[1]
    args <- c(stats::setNames(list(fit), obj_arg), cs[[2]])
    res <- fuzz_function(cs[[1]], args, cs[[3]], fuzz_calls(),
                         mutable = names(cs[[2]]))
    expect_fuzz_clean(res, nm)
  }

  # leverage() takes the fit as a plain argument: fuzz it too.
  res <- fuzz_function(
    leverage, list(object = fit, newdata = d$x5[1:4, ], ncomp = 2),
    function(v, a) if (!is.numeric(v)) "not numeric", fuzz_calls()
  )
  expect_fuzz_clean(res, "leverage with a fuzzed object")
})

test_that("the metamodel functions survive fuzzed arguments", {
  local_fuzz_seed(4)
  d <- fuzz_data
  check_pce <- function(v, a) {
    if (!inherits(v, "korvane_pce")) {
      return("not a korvane_pce fit")
    }
    if (length(v$coefficients) != nrow(v$terms) ||
        !is_finite_num(v$coefficients)) {
      return("coefficients do not match the terms or are not finite")
    }
    NULL
  }
  res <- fuzz_function(
    pce_fit,
    list(x = d$xp, y = d$yp, degree = 2, q = 1, max_interaction = 2,
         lower = -1, upper = 1, ncomp = 2, validation = "cv", folds = 3),
    check_pce, fuzz_calls(), arg_names = c(
      "x", "y", "degree", "q", "max_interaction", "lower", "upper", "ncomp",
      "validation", "folds", "..."
    )
  )
  expect_fuzz_clean(res, "pce_fit")

  df <- data.frame(d$xp, y = d$yp)
  res <- fuzz_function(
    function(x, data, degree) pce_fit(x, data = data, degree = degree),
    list(x = y ~ ., data = df, degree = 2), check_pce, fuzz_calls()
  )
  expect_fuzz_clean(res, "pce_fit (formula)")

  fit_f <- pce_fit(y ~ ., data = df, degree = 2, lower = -1, upper = 1,
                   ncomp = 2)
  res <- fuzz_function(
    function(object, newdata) predict(object, newdata = newdata),
    list(object = fit_f, newdata = df[1:5, ]),
    function(v, a) {
      rows <- if (is.null(a$newdata)) nrow(df) else nrow_of(a$newdata)
      if (!is.numeric(v) || length(v) != rows) "wrong length"
    },
    fuzz_calls(), mutable = "newdata"
  )
  expect_fuzz_clean(res, "predict.korvane_pce (formula)")

  fit <- pce_fit(d$xp, d$yp, degree = 2, lower = -1, upper = 1, ncomp = 2)
  res <- fuzz_function(
    function(object, newdata) predict(object, newdata = newdata),
    list(object = fit, newdata = d$xp[1:5, ]),
    function(v, a) {
      rows <- if (is.null(a$newdata)) nrow(d$xp) else nrow_of(a$newdata)
      if (!is.numeric(v) || length(v) != rows) "wrong length"
    },
    fuzz_calls(), mutable = "newdata"
  )
  expect_fuzz_clean(res, "predict.korvane_pce")

  res <- fuzz_function(
    function(object, n_terms) summary(object, n_terms = n_terms),
    list(object = fit, n_terms = 3),
    function(v, a) if (!inherits(v, "summary.korvane_pce")) "not a summary",
    fuzz_calls(), mutable = "n_terms"
  )
  expect_fuzz_clean(res, "summary.korvane_pce")

  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  res <- fuzz_function(
    function(x, which) plot(x, which = which),
    list(x = fit, which = 2),
    function(v, a) if (!inherits(v, "korvane_pce")) "not the fit",
    fuzz_calls(), mutable = "which"
  )
  expect_fuzz_clean(res, "plot.korvane_pce")

  res <- fuzz_function(
    sobol_indices, list(fit = fit, second_order = TRUE),
    function(v, a) if (!inherits(v, "korvane_sobol")) "not indices",
    fuzz_calls()
  )
  expect_fuzz_clean(res, "sobol_indices")
})

test_that("the test functions survive fuzzed arguments", {
  local_fuzz_seed(5)
  d <- fuzz_data
  x8 <- matrix(runif(40), 5, 8)
  cases <- list(
    ishigami = list(ishigami, list(x = d$x3, a = 7, b = 0.1),
                    function(v, a) {
                      if (!is.numeric(v) || length(v) != nrow_of(a$x)) {
                        "wrong length"
                      }
                    }),
    ishigami_indices = list(ishigami_indices, list(a = 7, b = 0.1),
                            function(v, a) {
                              if (!inherits(v, "korvane_sobol")) "not indices"
                            }),
    sobol_g = list(sobol_g, list(x = x8, a = c(0, 1, 4.5, 9, 99, 99, 99, 99)),
                   function(v, a) {
                     if (!is.numeric(v) || length(v) != nrow_of(a$x)) {
                       "wrong length"
                     }
                   }),
    sobol_g_indices = list(sobol_g_indices, list(a = c(0, 1, 4.5, 9)),
                           function(v, a) {
                             if (!inherits(v, "korvane_sobol")) "not indices"
                           })
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    res <- fuzz_function(cs[[1]], cs[[2]], cs[[3]], fuzz_calls())
    expect_fuzz_clean(res, nm)
  }
})

test_that("the harness flags errors that name no argument, and bad results", {
  local_fuzz_seed(6)
  # No validation: R's own errors ("non-numeric argument ...") name nothing.
  sloppy <- function(x, k) sum(x) * k
  res <- fuzz_function(sloppy, list(x = c(1, 2, 3), k = 2),
                       function(v, a) NULL, 40L)
  expect_gt(length(res$bad), 0L)
  expect_match(res$bad, "error naming no argument|malformed", all = TRUE)
  # A checker that rejects every result flags each successful call.
  res <- fuzz_function(function(x) x, list(x = 1),
                       function(v, a) "always wrong", 20L)
  expect_identical(length(res$bad) > 0L, res$n_ok > 0L)
  expect_true(any(grepl("^valid: malformed result", res$bad)))
})
