# A NaN in the predictors keeps the NIPALS iteration from converging, so a
# direct call runs all 3001 passes unless the host abandons it at its
# interrupt check between passes. R's elapsed-time limit fires there.

regpls_args <- function(x, y) {
  n <- nrow(x)
  m <- ncol(x)
  list(nobs = n, npred = m, X = x, y = y, w = double(m), wold = double(m),
       c = double(1), u = y, t = double(n), p = double(m), dw = double(m),
       uscale = sum(y^2), rss = double(1))
}

call_regpls <- function(args) {
  do.call(.C, c(list(korvane:::C_boucleregpls), args, NAOK = TRUE))
}

test_that("a long NIPALS run is abandoned at the interrupt check", {
  set.seed(11)
  # Under valgrind (light tests) every pass is tens of times slower: fewer
  # columns still leave thousands of interrupt checks when the limit fires.
  n <- 2000L
  m <- if (light_tests()) 200L else 1000L
  x <- matrix(rnorm(n * m), n, m)
  y <- rnorm(n)
  finite <- regpls_args(x, y)
  reference <- call_regpls(finite)
  expect_false(anyNA(reference$w))

  x[7, 3] <- NaN
  # The price of all 3001 passes, from a run to the end on a twentieth of
  # the rows: the cost of a pass grows at least in proportion to n.
  rows <- seq_len(n %/% 20L)
  part <- system.time(
    out <- call_regpls(regpls_args(x[rows, ], y[rows]))
  )[["elapsed"]]
  expect_true(all(is.nan(out$w)))
  full_run <- 20 * part

  args <- regpls_args(x, y)
  snapshot <- unserialize(serialize(args, NULL))
  limit <- 0.5
  started <- proc.time()[["elapsed"]]
  setTimeLimit(elapsed = limit, transient = TRUE)
  expect_error(call_regpls(args), "time limit")
  setTimeLimit()
  spent <- proc.time()[["elapsed"]] - started

  # Generous: a run that had gone to the end would take about full_run.
  expect_lt(spent, limit + full_run / 2)

  # .C worked on copies: the caller's vectors are as they were.
  expect_identical(args, snapshot)

  # The session is still usable: the same routine on finite data gives
  # the same result as before the interrupt.
  h <- .C(korvane:::C_calcHii, stride = 2L, ncomp = 2L, nobs = 2L,
          T = c(1, 2, 3, 4), M = c(2, 1, 0.5, 3), h = double(2))$h
  expect_identical(h, c(17, 84))
  expect_identical(call_regpls(finite), reference)
})
