# Progress through progressr: one bar a call, whose steps reach its end
# once, with no warning, wherever the work runs; and chunks of parallel
# work that leave every result as it is.

# Evaluates `expr` under with_progress() with a handler that records what
# it is told: the kind of each signal, the step reached, the bar's length
# and the message. Warnings are recorded too, and muffled.
record_progress <- function(expr) {
  events <- list()
  log <- function(type) {
    function(config, state, progression, ...) {
      events[[length(events) + 1L]] <<- list(
        type = type, step = state$step, delta = state$delta,
        max = config$max_steps, message = paste0(state$message, "")
      )
    }
  }
  handler <- progressr::make_progression_handler("recorder", list(
    initiate = log("initiate"), update = log("update"),
    finish = log("finish")
  ), enable = TRUE)
  warned <- character()
  value <- withCallingHandlers(
    progressr::with_progress(expr, handlers = handler, enable = TRUE),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    }
  )
  list(value = value, events = events, warnings = warned)
}

# One bar, started once, whose steps never go back nor past its end and
# reach the end once.
expect_one_full_bar <- function(rec) {
  type <- vapply(rec$events, `[[`, "", "type")
  step <- vapply(rec$events, `[[`, 0, "step")
  delta <- vapply(rec$events, `[[`, 0, "delta")
  max <- vapply(rec$events, `[[`, 0, "max")
  expect_identical(rec$warnings, character())
  expect_identical(sum(type == "initiate"), 1L)
  expect_identical(sum(type == "finish"), 1L)
  expect_true(all(max == max[1L]) && max[1L] > 0)
  expect_false(is.unsorted(step))
  expect_true(all(step <= max[1L]))
  expect_identical(sum(delta > 0 & step == max[1L]), 1L)
  expect_identical(step[length(step)], max[1L])
}

progress_messages <- function(rec) {
  vapply(rec$events, `[[`, "", "message")
}

test_that("a fit and its intervals show one bar that reaches its end once", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  set.seed(3)
  x <- matrix(runif(240, -pi, pi), ncol = 3)
  y <- sin(x[, 1]) + x[, 2]^2 / 4 + x[, 1] * x[, 3] / 8
  x6 <- cbind(x, matrix(runif(240, -pi, pi), ncol = 3))
  fits <- list(
    searched = function() pce_fit(x, y, degree = 1:6, lower = -pi,
                                  upper = pi, folds = 4),
    # A whole basis too large for the runs: the degrees up to it.
    through_degrees = function() pce_fit(x6, y, degree = 10, lower = -pi,
                                         upper = pi, folds = 4),
    full_basis = function() pce_fit(x, y, degree = 3, basis = "full",
                                    lower = -pi, upper = pi, folds = 4),
    full_search = function() pce_fit(x, y, degree = 1:3, basis = "full",
                                     lower = -pi, upper = pi, folds = 4)
  )
  for (name in names(fits)) {
    rec <- record_progress(fits[[name]]())
    expect_s3_class(rec$value, "korvane_pce")
    expect_one_full_bar(rec)
  }
  rec <- record_progress(fits$searched())
  # One step per degree tried, saying what it found, then the rest.
  tried <- rec$value$search$degree
  expect_identical(
    sub(":.*", "", grep("^degree", progress_messages(rec), value = TRUE)),
    paste("degree", tried)
  )
  # One more per refit of the procedure on the folds (halves of the four
  # folds, on so few runs).
  expect_length(rec$value$refits, 8L)
  expect_equal(rec$events[[1L]]$max, 7 + 8)
  refits <- grep("^refit", progress_messages(rec), value = TRUE)
  expect_setequal(refits, paste("refit", 1:8, "of 8"))
  # On many runs, a step per refit done: 2 of 4 folds at 2000 runs.
  x2 <- matrix(runif(4000, -1, 1), ncol = 2)
  big <- record_progress(pce_fit(x2, x2[, 1] * exp(x2[, 2]), degree = 1:3,
                                 lower = -1, upper = 1, folds = 4))
  expect_one_full_bar(big)
  expect_length(big$value$refits, 2L)
  expect_equal(big$events[[1L]]$max, 4 + 2)
  expect_setequal(grep("^refit", progress_messages(big), value = TRUE),
                  paste("refit", 1:2, "of 2"))
  set.seed(4)
  boot <- record_progress(sobol_indices(rec$value, conf = 0.9,
                                        replicates = 15))
  expect_one_full_bar(boot)
  expect_equal(boot$events[[1L]]$max, 15)
})

test_that("a field shows one bar, every output's degrees named on it", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  set.seed(5)
  x <- matrix(runif(240, -pi, pi), ncol = 3)
  y <- cbind(a = sin(x[, 1]) + x[, 2]^2 / 4, b = x[, 2] * x[, 3] + cos(x[, 2]),
             c = x[, 1]^2)
  run <- function() {
    set.seed(6)
    rec <- record_progress(pce_fit(x, y, degree = 1:5, lower = -pi,
                                   upper = pi, folds = 4))
    expect_one_full_bar(rec)
    expect_equal(rec$events[[1L]]$max, 3 * (6 + 8))
    msg <- progress_messages(rec)
    for (o in c("a", "b", "c")) {
      expect_true(any(startsWith(msg, paste0("output '", o, "', degree 1:"))))
    }
    set.seed(7)
    boot <- record_progress(sobol_indices(rec$value, conf = 0.9,
                                          replicates = 12))
    expect_one_full_bar(boot)
    list(rec$value, boot$value)
  }
  # The steps come from the workers as well; the results are the same.
  expect_same_under_workers(run)
})

test_that("under global handlers a script's fits show their bars silently", {
  skip_if(under_valgrind(), "runs R in a child process")
  out <- child_rscript(c(
    "library(korvane)",
    "options(progressr.enable = TRUE)",
    "ends <- 0",
    "progressr::handlers(global = TRUE)",
    "progressr::handlers(progressr::make_progression_handler('ends',",
    "  list(update = function(config, state, progression, ...) {",
    "    if (state$delta > 0 && state$step == config$max_steps)",
    "      ends <<- ends + 1",
    "  })))",
    "set.seed(1)",
    "x <- matrix(runif(300, -pi, pi), ncol = 3)",
    "y <- cbind(a = sin(x[, 1]) + x[, 2]^2 / 4, b = x[, 2])",
    "one <- pce_fit(x, y[, 1], degree = 1:5, lower = -pi, upper = pi)",
    "set <- pce_fit(x, y, degree = 1:5, lower = -pi, upper = pi)",
    "s <- sobol_indices(set, conf = 0.9, replicates = 10)",
    "cat('bars ended:', ends, '\\n')"
  ))
  expect_null(attr(out, "status"))
  # Three calls, three bars ended once each, and nothing else said: no
  # warning of a progressor nobody listens to.
  expect_identical(out, "bars ended: 3 ")
})

test_that("the size of a chunk of parallel work follows its measured cost", {
  cases <- list(
    # left, workers, seconds an item, target: items in the next chunk
    list(100, 2, NA, 1, 1L),
    list(100, 2, NA, Inf, 50L),
    list(100, 2, 0.1, 1, 10L),
    list(100, 2, 0.3, 1, 3L),
    list(7, 2, 0.01, 1, 4L),
    list(100, 4, 5, 1, 1L),
    list(100, 2, 0, 1, 50L),
    list(1, 2, 0.1, 1, 1L)
  )
  size <- asNamespace("korvane")$chunk_size
  for (case in cases) {
    expect_identical(size(case[[1]], case[[2]], case[[3]], case[[4]]),
                     case[[5]])
  }
})

test_that("results do not depend on how the work is chunked", {
  skip_if(under_valgrind(), "starts worker processes")
  set.seed(8)
  x <- matrix(runif(240, -pi, pi), ncol = 3)
  y <- cbind(a = sin(x[, 1]) + x[, 2]^2 / 4, b = x[, 2] * x[, 3] + cos(x[, 2]),
             c = x[, 3])
  run <- function() {
    set.seed(9)
    fit <- pce_fit(x, y, degree = 1:4, lower = -pi, upper = pi, folds = 4)
    s <- sobol_indices(fit, conf = 0.9, replicates = 9)
    # The caller's stream goes on from the same place.
    list(fit, s, stats::runif(1))
  }
  expect_same_under_workers(run, list(list(korvane.chunk_seconds = 0),
                                      list(korvane.chunk_seconds = Inf)))
})
