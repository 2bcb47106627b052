# How a fit does on runs it was not fitted to: the Q2 and the errors of a
# test sample (validate_on()), and the errors by number of components in
# the form of the pls package's RMSEP() and R2() (rmsep(), r2(), and
# methods of pls's own generics when pls is loaded).

#' Check a fit on a test sample
#'
#' Predicts the runs of a test sample, which the fit has not seen, and
#' compares the predictions with their outputs:
#' \eqn{Q^2 = 1 - \sum_i (y_i - \hat y_i)^2 / \sum_i (y_i - \bar y)^2}{Q2 =
#' 1 - sum((y - pred)^2) / sum((y - mean(y))^2)}, with \eqn{\bar y}{mean(y)}
#' the mean of the test outputs, the root mean squared error and the
#' largest absolute error. Every sum runs in a fixed order.
#'
#' @param fit A metamodel fitted by [pce_fit()], the metamodels of several
#'   outputs ([korvane_pce_set]: then each output's Q2 and errors, in a
#'   table) or a PLS fit from [pls_fit()].
#' @param x_test The inputs of the test runs, as `newdata` of
#'   [predict.korvane_pce()] or [predict.korvane_pls()]. A run with a
#'   missing input (or one its law cannot map) is an error that names its
#'   row: it has no prediction to compare.
#' @param y_test Their outputs: a numeric vector, one value per row of
#'   `x_test`, finite and not all equal; for several outputs, a matrix or
#'   data frame with one such column per output, matched by name when it
#'   has the outputs' names, else by position.
#' @param ncomp For a PLS fit, the number of components: by default the
#'   suggested number with validation, else all. A metamodel's number is
#'   its own: leave `ncomp` `NULL`.
#' @return An object of class `"korvane_validation"`: a list with `q2`,
#'   `rmse`, `max_error` (the largest absolute error), `which_max` (the row
#'   of `x_test` where it is), `n` (the number of test runs), `ncomp`,
#'   `predicted` (the predictions) and `fitted_q2` (the fit's own
#'   validated Q2: for a metamodel, its `q2`, that of its whole procedure
#'   redone on each fold, see *The fit's Q2* in [pce_fit()]; `NA` without
#'   validation), with `error` and `fitted_error`, 1 minus each Q2 held
#'   exactly (a Q2 within 1e-16 of 1 is 1 in double precision), printed
#'   by its `print()` method. For several outputs, an
#'   object of class `"korvane_validation_set"`: a list with `outputs` (a
#'   data frame of every output's `q2`, `fitted_q2`, `rmse`, `max_error`,
#'   `which_max` and `ncomp`), `n` and `predicted` (a matrix, one column per
#'   output).
#' @seealso [rmsep()] and [r2()] for the errors by number of components.
#' @examples
#' set.seed(1)
#' x <- matrix(runif(900, -pi, pi), ncol = 3)
#' fit <- pce_fit(x, ishigami(x), degree = 6, lower = -pi, upper = pi)
#' x_test <- matrix(runif(3000, -pi, pi), ncol = 3)
#' validate_on(fit, x_test, ishigami(x_test))
#' @export
validate_on <- function(fit, x_test, y_test, ncomp = NULL) {
  if (inherits(fit, "korvane_pce_set")) {
    return(validate_set(fit, x_test, y_test, ncomp))
  }
  if (inherits(fit, "korvane_pce")) {
    if (!is.null(ncomp)) {
      abort_arg("ncomp", paste0(
        "must be NULL for a metamodel: its number of components, ",
        fit$ncomp, ", is part of it (refit with pce_fit(ncomp = ) for ",
        "another)."
      ))
    }
    a <- fit$ncomp
    fitted_q2 <- fit$q2
    fitted_error <- fit_cv_error(fit)
  } else if (inherits(fit, "korvane_pls")) {
    default <- if (is.null(fit$validation)) fit$ncomp else
      fit$validation$ncomp
    a <- if (is.null(ncomp)) default else check_ncomp_arg(ncomp, fit)
    fitted_q2 <- if (is.null(fit$validation)) NA_real_ else
      unname(fit$validation$q2[a])
    fitted_error <- pls_cv_error(fit, a)
  } else {
    abort_arg("fit", paste0(
      "must be a fit of pce_fit() or pls_fit(), not ", describe_type(fit),
      "."
    ))
  }
  pred <- test_predictions(fit, x_test, "x_test", a)[, 1L]
  if (inherits(fit, "korvane_pce")) {
    note_test_laws(fit$laws, x_test, "x_test")
  }
  y_test <- check_test_response(y_test, "y_test", length(pred))
  err <- y_test - pred
  n <- length(y_test)
  sc <- test_scores(y_test, pred)
  worst <- which.max(abs(err))
  error <- sc$error
  structure(list(
    q2 = 1 - error, error = error, rmse = sc$rmse,
    max_error = if (length(worst)) abs(err[worst]) else NA_real_,
    which_max = worst, n = n, ncomp = a, predicted = pred,
    fitted_q2 = fitted_q2, fitted_error = fitted_error,
    kind = if (inherits(fit, "korvane_pce")) "metamodel" else "PLS fit"
  ), class = "korvane_validation")
}

#' @export
print.korvane_validation <- function(x, digits = 4, ...) {
  digits <- check_digits(digits)
  cat("Test sample of ", format(x$n, big.mark = ","), " runs (",
      x$kind, ", ", x$ncomp, " PLS component", if (x$ncomp != 1L) "s",
      ")\n", sep = "")
  q2 <- format_stat_cells(c(x$q2, x$fitted_q2), digits,
                          c(x$error, x$fitted_error))
  cat("  Q2:                     ", q2[1], if (!is.na(x$fitted_q2)) {
    paste0("  (validated on the training runs: ", q2[2], ")")
  }, "\n", sep = "")
  cat("  RMSE:                   ", format(x$rmse, digits = digits), "\n",
      sep = "")
  cat("  Largest absolute error: ", format(x$max_error, digits = digits),
      if (!is.na(x$max_error)) paste0(" (row ", x$which_max, ")"), "\n",
      sep = "")
  invisible(x)
}

# validate_on() of a set: each output's test Q2 and errors, from the
# points mapped once for all.
validate_set <- function(set, x_test, y_test, ncomp) {
  if (!is.null(ncomp)) {
    abort_arg("ncomp", paste0(
      "must be NULL for metamodels: each output's number of components ",
      "is part of its metamodel."
    ))
  }
  fits <- set_fits(set)
  pred <- set_test_predictions(fits, x_test, "x_test")
  y_test <- check_test_outputs(y_test, "y_test", names(fits), nrow(pred))
  rows <- lapply(seq_along(fits), function(k) {
    err <- y_test[, k] - pred[, k]
    sc <- test_scores(y_test[, k], pred[, k])
    worst <- which.max(abs(err))
    data.frame(output = names(fits)[k], q2 = 1 - sc$error,
               fitted_q2 = fits[[k]]$q2, rmse = sc$rmse,
               max_error = abs(err[worst]), which_max = worst,
               ncomp = fits[[k]]$ncomp)
  })
  structure(list(outputs = do.call(rbind, rows), n = nrow(pred),
                 predicted = pred),
            class = "korvane_validation_set")
}

# A test sample's squared error over its spread (1 - Q2) and its RMSE, in
# the units of `y`; outputs whose squares overflow or underflow are scored
# scaled by a power of two, which is exact, as their fits were (their Q2
# was NaN).
test_scores <- function(y, pred) {
  g <- pow2_factor(c(y, pred))
  if (g != 1) {
    y <- y * g
    pred <- pred * g
  }
  n <- length(y)
  dev <- y - fsum(y) / n
  sse <- fsum((y - pred)^2)
  list(error = sse / fsum(dev^2), rmse = sqrt(sse / n) / g)
}

#' @export
print.korvane_validation_set <- function(x, digits = 4, ...) {
  digits <- check_digits(digits)
  t <- x$outputs
  cat("Test sample of ", format(x$n, big.mark = ","), " runs, ",
      nrow(t), " outputs' metamodels
", sep = "")
  validated <- !all(is.na(t$fitted_q2))
  shown <- data.frame(output = t$output,
                      Q2 = format_stat_cells(t$q2, digits))
  if (validated) {
    shown[["Q2 validated"]] <- format_stat_cells(t$fitted_q2, digits)
  }
  shown$RMSE <- format(t$rmse, digits = digits)
  shown[["largest error"]] <- format(t$max_error, digits = digits)
  shown$row <- t$which_max
  print(shown, row.names = FALSE, right = TRUE)
  if (validated) {
    cat("(Q2 validated: on the training runs, as each metamodel's own)\n")
  }
  invisible(x)
}

# Predictions of every metamodel of a set at test points, checked as
# test_predictions() checks them: one column per output.
set_test_predictions <- function(fits, newdata, arg) {
  n_terms <- max(vapply(fits, function(f) nrow(f$terms), integer(1)))
  z <- newdata_points(fits[[1L]], newdata, arg, n_terms)
  check_complete_test(z, arg)
  inputs <- names(fits[[1L]]$laws)
  out <- vapply(fits, function(f) {
    design <- design_matrix(z, f$terms[-1L, , drop = FALSE], inputs)
    pls_predict(f$pls, design, f$ncomp)
  }, numeric(nrow(z)))
  matrix(out, nrow(z), length(fits), dimnames = list(NULL, names(fits)))
}

# The outputs of the test runs of a set: a matrix or data frame with one
# column per output, matched by name when it has the outputs' names, else
# by position; each column as check_test_response() wants it.
check_test_outputs <- function(y, arg, outputs, n) {
  y <- strip_asis(y)
  if (!is.data.frame(y) && !is.matrix(y)) {
    abort_arg(arg, paste0(
      "must be a matrix or data frame with one column per output (",
      quote_names(outputs), "), not ", describe_type(y), "."
    ))
  }
  y <- check_numeric_matrix(y, arg)
  have <- colnames(y)
  if (!is.null(have) && all(outputs %in% have)) {
    y <- y[, match(outputs, have), drop = FALSE]
  } else if (ncol(y) != length(outputs)) {
    abort_arg(arg, paste0(
      "must have one column per output (", length(outputs), ", ",
      "matched by name or by position), not ", ncol(y), "."
    ))
  }
  for (k in seq_along(outputs)) {
    tryCatch(check_test_response(y[, k], arg, n),
             korvane_error_arg = function(e) {
               abort_arg(arg, paste0(
                 "has an unusable column for output ",
                 quote_names(outputs[k]), ": it ", e$problem
               ))
             })
  }
  colnames(y) <- outputs
  y
}

# The outputs of test runs: finite numbers, one per prediction, not all
# equal (Q2 and R2 divide by their spread).
check_test_response <- function(y, arg, n) {
  y <- check_numeric_vector(y, arg, len = n, allow_na = FALSE,
                            finite = TRUE)
  if (n < 2L || !any(y != y[1L])) {
    abort_arg(arg, paste0(
      "must hold at least two different values: Q2 and R2 divide by ",
      "the spread of the test outputs."
    ))
  }
  y
}

# Predictions of a fit at new points (argument `arg`), checked as
# predict() checks them, for each number of components in `ncomp`: one
# column each.
test_predictions <- function(fit, newdata, arg, ncomp) {
  if (inherits(fit, "korvane_pce")) {
    z <- newdata_points(fit, newdata, arg, nrow(fit$terms))
    check_complete_test(z, arg)
    x <- design_matrix(z, fit$terms[-1L, , drop = FALSE], names(fit$laws))
    pls <- fit$pls
  } else {
    x <- check_newdata(newdata, fit, arg)
    check_complete_test(x, arg)
    pls <- fit
  }
  xt <- centred_t(pls, x)
  # matrix(): vapply() drops a single run's row to a vector.
  matrix(vapply(ncomp, function(a) pls_predict(pls, x, a, xt),
                numeric(nrow(x))), nrow(x), length(ncomp))
}

# A test run without every input has no prediction to compare: its rows
# are named rather than left to turn Q2 and the errors into NA.
check_complete_test <- function(x, arg) {
  bad <- is.na(x)
  if (any(bad)) {
    j <- which(colSums(bad) > 0)[1L]
    input <- if (is.null(colnames(x))) paste("column", j) else
      paste("input", quote_names(colnames(x)[j]))
    abort_arg(arg, paste0(
      "has missing values (NA, or values its laws cannot map): ", input,
      ", ", format_rows(which(bad[, j])), ". A test run needs every ",
      "input to be compared with its output: leave such rows out, with ",
      "their outputs."
    ))
  }
  invisible(x)
}

#' Prediction errors by number of components
#'
#' `rmsep()` gives the root mean squared error of prediction and `r2()`
#' the coefficient of determination of a PLS fit, or of the PLS fit behind
#' a metamodel, for the model of the intercept alone and for each number
#' of components, estimated on the training runs (`"train"`), by the
#' fit's cross-validation (`"CV"`) or on a test sample (`"test"`), with
#' the meaning of [pls::RMSEP()] and [pls::R2()]:
#' * the squared errors are those of the training fit, the held-out
#'   predictions of the cross-validation (PRESS, and \eqn{PRESS_0}{PRESS0}
#'   for the intercept alone), or the predictions of the test runs (the
#'   training mean for the intercept alone); RMSEP is the square root of
#'   their mean;
#' * R2 is one minus their sum divided by the sum of squares of the
#'   outputs about their own mean: of the training outputs for `"train"`
#'   and `"CV"`, of the test outputs for `"test"`. The cross-validated R2
#'   therefore differs slightly from the Q2 that [pls_fit()] and
#'   [pce_fit()] report, which divides by \eqn{PRESS_0}{PRESS0}.
#'
#' One entry differs from pls's: the cross-validated error of the
#' intercept alone is \eqn{PRESS_0}{PRESS0}, the held-out error of each
#' fold's training mean, where pls takes the total sum of squares times
#' \eqn{n / (n - 1)}{n / (n - 1)}, which is that error for leave-one-out
#' only.
#'
#' With repeated cross-validation (`pce_fit(repeats = )`) the errors of
#' every split count, each run once per split. The pls package's
#' `"adjCV"` estimate needs the predictions of every fold's model at every
#' run, which korvane does not keep: it is not offered.
#'
#' When the pls package is loaded, `pls::RMSEP()` and `pls::R2()` work on
#' korvane's fits too, with the same arguments and results, and the
#' result's structure is that of pls's `"mvrVal"` objects (the class is
#' kept after korvane's own), so that pls's `plot()` method draws it.
#'
#' @param object A fit of [pls_fit()] or a metamodel of [pce_fit()]; or
#'   the metamodels of several outputs, whose table then has one response
#'   per output (`NA` at numbers of components an output's PLS fit does
#'   not have).
#' @param estimate Any of `"train"`, `"CV"` and `"test"`, or `"all"`
#'   (those available). Default: `"test"` when `newdata` is given, else
#'   `"CV"` when the fit was validated, else `"train"`.
#' @param newdata,newy The inputs and outputs of test runs, for
#'   `"test"`: `newdata` as for [predict()], without missing inputs,
#'   `newy` a numeric vector with one value per row (for several outputs,
#'   a matrix with one column per output, as `y_test` of [validate_on()]).
#' @param ncomp The numbers of components. Default: every number the fit
#'   has (for a metamodel, its PLS fit's).
#' @param ... Unused: any argument given there is an error.
#' @return An object of class `c("korvane_val", "mvrVal")`: a list with
#'   `val`, an array of the estimates (dimensions `estimate`, `response`
#'   and `model`, the last `"(Intercept)"` then `"1 comps"`, ...), `type`
#'   (`"RMSEP"` or `"R2"`), `comps` (0 then `ncomp`), `cumulative`
#'   (`TRUE`) and `call`.
#' @seealso [validate_on()] for a test sample's Q2 and errors at one
#'   number of components.
#' @examples
#' set.seed(42)
#' x <- matrix(rnorm(200), 40, 5)
#' y <- 2 * x[, 1] - x[, 3] + rnorm(40, sd = 0.3)
#' fit <- pls_fit(x, y, ncomp = 4, validation = "cv", folds = 5)
#' rmsep(fit, estimate = "all")
#' x_new <- matrix(rnorm(100), 20, 5)
#' r2(fit, newdata = x_new, newy = 2 * x_new[, 1] - x_new[, 3])
#' @name rmsep
#' @export
rmsep <- function(object, ...) {
  UseMethod("rmsep")
}

#' @rdname rmsep
#' @export
r2 <- function(object, ...) {
  UseMethod("r2")
}

# Other objects are refused by name rather than by "no applicable method".
#' @rdname rmsep
#' @export
rmsep.default <- function(object, ...) {
  refuse_val_object(object)
}

#' @rdname rmsep
#' @export
r2.default <- function(object, ...) {
  refuse_val_object(object)
}

refuse_val_object <- function(object) {
  abort_arg("object", paste0(
    "must be a fit of pls_fit() or pce_fit(), not ", describe_type(object),
    "."
  ))
}

#' @rdname rmsep
#' @export
rmsep.korvane_pls <- function(object, estimate, newdata, newy, ncomp,
                              ...) {
  check_dots_empty(...)
  error_table(object, "RMSEP", estimate, newdata, newy, ncomp,
              match.call())
}

#' @rdname rmsep
#' @export
rmsep.korvane_pce <- rmsep.korvane_pls

#' @rdname rmsep
#' @export
r2.korvane_pls <- function(object, estimate, newdata, newy, ncomp, ...) {
  check_dots_empty(...)
  error_table(object, "R2", estimate, newdata, newy, ncomp, match.call())
}

#' @rdname rmsep
#' @export
r2.korvane_pce <- r2.korvane_pls

#' @rdname rmsep
#' @export
rmsep.korvane_pce_set <- function(object, estimate, newdata, newy, ncomp,
                                  ...) {
  check_dots_empty(...)
  set_error_table(object, "RMSEP", estimate, newdata, newy, ncomp,
                  match.call())
}

#' @rdname rmsep
#' @export
r2.korvane_pce_set <- function(object, estimate, newdata, newy, ncomp,
                               ...) {
  check_dots_empty(...)
  set_error_table(object, "R2", estimate, newdata, newy, ncomp,
                  match.call())
}

# error_table() of every output of a set, as one table whose responses are
# the outputs; numbers of components an output's PLS fit does not have
# are NA.
set_error_table <- function(object, type, estimate, newdata, newy, ncomp,
                            call) {
  fits <- set_fits(object)
  args <- list(type = type, call = call)
  if (!missing(estimate)) args$estimate <- estimate
  if (!missing(ncomp)) {
    fewest <- min(vapply(fits, function(f) f$pls$ncomp, integer(1)))
    if (is_plain_numeric(ncomp) && length(ncomp) &&
        all(is.finite(ncomp)) && any(ncomp > fewest)) {
      abort_arg("ncomp", paste0(
        "must be at most ", fewest, " for these outputs: the PLS fit of ",
        "one of them has no more components."
      ))
    }
    args$ncomp <- ncomp
  }
  has_test <- !missing(newdata) && !is.null(newdata)
  if (has_test) {
    if (missing(newy)) {
      abort_arg("newy", "must be given with `newdata`: the test outputs.")
    }
    # Checked once, before any output's table.
    pred <- set_test_predictions(fits, newdata, "newdata")
    newy <- check_test_outputs(newy, "newy", names(fits), nrow(pred))
  }
  tables <- lapply(seq_along(fits), function(k) {
    a <- args
    a$object <- fits[[k]]
    if (has_test) {
      a$newdata <- newdata
      a$newy <- newy[, k]
    }
    do.call(error_table, a, quote = TRUE)
  })
  models <- tables[[which.max(vapply(tables, function(t) {
    length(t$comps)
  }, integer(1)))]]
  comps <- models$comps
  estimates <- dimnames(tables[[1L]]$val)$estimate
  val <- array(NA_real_, c(length(estimates), length(fits), length(comps)),
               dimnames = list(estimate = estimates, response = names(fits),
                               model = dimnames(models$val)$model))
  for (k in seq_along(tables)) {
    at <- match(tables[[k]]$comps, comps)
    val[, k, at] <- tables[[k]]$val[, 1L, ]
  }
  structure(list(val = val, type = type, comps = comps, cumulative = TRUE,
                 call = call),
            class = c("korvane_val", "mvrVal"))
}

# pls's generics, for its users: registered when pls is loaded.

#' @exportS3Method pls::RMSEP
RMSEP.korvane_pls <- rmsep.korvane_pls

#' @exportS3Method pls::RMSEP
RMSEP.korvane_pce <- rmsep.korvane_pls

#' @exportS3Method pls::R2
R2.korvane_pls <- r2.korvane_pls

#' @exportS3Method pls::R2
R2.korvane_pce <- r2.korvane_pls

#' @exportS3Method pls::RMSEP
RMSEP.korvane_pce_set <- rmsep.korvane_pce_set

#' @exportS3Method pls::R2
R2.korvane_pce_set <- r2.korvane_pce_set

# Drawn by the pls package's method for "mvrVal", which is registered only
# once pls is loaded: without it plot.default() failed on the list.
#' @export
plot.korvane_val <- function(x, ...) {
  if (!requireNamespace("pls", quietly = TRUE)) {
    abort_arg("x", paste0(
      "is drawn by the pls package's plot() method for its \"mvrVal\" ",
      "tables: install pls, or plot `x$val` yourself."
    ))
  }
  NextMethod()
}

#' @export
print.korvane_val <- function(x, digits = 4, ...) {
  digits <- check_digits(digits)
  val <- x$val
  cat(x$type, if (x$type == "R2") " (coefficient of determination)" else
        " (root mean squared error of prediction)",
      " by number of components\n", sep = "")
  if (dim(val)[2L] == 1L) {
    m <- matrix(val[, 1L, ], nrow = dim(val)[1L],
                dimnames = list(dimnames(val)[[1L]], dimnames(val)[[3L]]))
    print(m, digits = digits)
    return(invisible(x))
  }
  # Several outputs: a table of outputs by components for each estimate.
  for (e in dimnames(val)[[1L]]) {
    cat("\n", e, ":\n", sep = "")
    m <- matrix(val[e, , ], nrow = dim(val)[2L],
                dimnames = list(dimnames(val)[[2L]], dimnames(val)[[3L]]))
    print(m, digits = digits)
  }
  invisible(x)
}

# The training SSE of the mean and of `ncomp` components in units of y
# times g, from the predictions at the training rows.
scaled_train_sse <- function(pls, ncomp, g) {
  y <- pls$y * g
  xt <- centred_t(pls, pls$x)
  c(fsum((y - pls$y_center * g)^2), vapply(ncomp, function(a) {
    fsum((y - pls_predict(pls, pls$x, a, xt) * g)^2)
  }, numeric(1)))
}

# PRESS of the folds' means and of `ncomp` components in units of y times
# g, from the held-out predictions the fit keeps; those of repeated splits
# are kept averaged over the splits, and their PRESS follows from the Q2.
scaled_cv_sse <- function(pls, ncomp, g) {
  val <- pls$validation
  plan <- fold_plan(val$folds, val$method)
  y <- pls$y * g
  press0 <- plan_press0(plan, y, pls$center)
  c(press0, vapply(ncomp, function(a) {
    if (plan$reps > 1L) (1 - val$q2[[a]]) * press0 else
      fsum((y - val$pred[, a] * g)^2)
  }, numeric(1)))
}

# The table behind rmsep() and r2(), checked: the squared errors (SSE),
# their counts and the total sums of squares (SST) of each estimate, for
# the intercept alone and each number of components.
error_table <- function(object, type, estimate, newdata, newy, ncomp,
                        call) {
  pls <- if (inherits(object, "korvane_pce")) object$pls else object
  has_test <- !missing(newdata) && !is.null(newdata)
  validated <- !is.null(pls$validation)
  choices <- c("all", "train", "CV", "test")
  if (missing(estimate)) {
    estimate <- if (has_test) "test" else if (validated) "CV" else "train"
  } else {
    if (!is.character(estimate) || !length(estimate) || anyNA(estimate)) {
      abort_choice(estimate, "estimate", choices)
    }
    estimate <- vapply(estimate, match_choice, character(1),
                       arg = "estimate", choices = choices,
                       USE.NAMES = FALSE)
    if ("all" %in% estimate) {
      estimate <- c("train", if (validated) "CV", if (has_test) "test")
    }
    estimate <- unique(estimate)
  }
  if ("CV" %in% estimate && !validated) {
    abort_arg("estimate", paste0(
      "cannot be \"CV\": the fit was not validated (fit it with ",
      "validation = \"cv\" or \"loo\")."
    ))
  }
  if ("test" %in% estimate && !has_test) {
    abort_arg("newdata", paste0(
      "must be given, with `newy`, for the \"test\" estimate."
    ))
  }
  if (has_test && missing(newy)) {
    abort_arg("newy", "must be given with `newdata`: the test outputs.")
  }
  if (missing(ncomp)) {
    ncomp <- seq_len(pls$ncomp)
  } else {
    if (!is_plain_numeric(ncomp) || length(ncomp) < 1L) {
      abort_arg("ncomp", "must be a vector of numbers of components.")
    }
    ncomp <- vapply(ncomp, check_ncomp_arg, integer(1), object = pls)
  }
  # A response whose squares overflow or underflow: its sums are taken
  # again in units scaled by g, a power of two (the fit's own are Inf or
  # lost to underflow), and each row's RMSEP scaled back by `unit`.
  g <- pow2_factor(pls$y)
  y <- pls$y * g
  dev <- y - fsum(y) / length(y)
  sst_train <- fsum(dev * dev)
  sse <- matrix(NA_real_, length(estimate), 1L + length(ncomp))
  nobj <- sst <- numeric(length(estimate))
  unit <- rep(1, length(estimate))
  for (i in seq_along(estimate)) {
    if (estimate[i] == "train") {
      nobj[i] <- length(y)
      sst[i] <- sst_train
      sse[i, ] <- if (g == 1) c(pls$tss, unname(pls$rss[ncomp])) else
        scaled_train_sse(pls, ncomp, g)
      unit[i] <- g
    } else if (estimate[i] == "CV") {
      reps <- NCOL(pls$validation$folds)
      nobj[i] <- length(y) * reps
      sst[i] <- sst_train * reps
      sse[i, ] <- if (g == 1) {
        c(pls$validation$press0, unname(pls$validation$press[ncomp]))
      } else {
        scaled_cv_sse(pls, ncomp, g)
      }
      unit[i] <- g
    } else {
      pred <- test_predictions(object, newdata, "newdata", ncomp)
      newy <- check_test_response(newy, "newy", nrow(pred))
      unit[i] <- h <- pow2_factor(c(newy, pred))
      newy <- newy * h
      pred <- pred * h
      d <- newy - fsum(newy) / length(newy)
      nobj[i] <- length(newy)
      sst[i] <- fsum(d * d)
      sse[i, ] <- c(fsum((newy - pls$y_center * h)^2),
                    vapply(seq_along(ncomp), function(j) {
                      fsum((pred[, j] - newy)^2)
                    }, numeric(1)))
    }
  }
  val <- if (type == "RMSEP") sqrt(sse / nobj) / unit else 1 - sse / sst
  dim(val) <- c(length(estimate), 1L, 1L + length(ncomp))
  dimnames(val) <- list(estimate = estimate, response = "y",
                        model = c("(Intercept)", paste(ncomp, "comps")))
  structure(list(val = val, type = type, comps = c(0, ncomp),
                 cumulative = TRUE, call = call),
            class = c("korvane_val", "mvrVal"))
}
