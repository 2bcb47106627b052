# Methods of "korvane_pls" fits: print, summary, coef, predict, fitted,
# residuals and plot.

check_ncomp_arg <- function(ncomp, object, arg = "ncomp") {
  check_count(ncomp, arg, min = 1, max = object$ncomp)
}

#' Print a PLS fit
#'
#' Shows the size of the fit, R² and (with validation) Q² for every number
#' of components, and the suggested number.
#'
#' @param x A `"korvane_pls"` fit.
#' @param digits Decimals of R² and Q² (more where a value below 1 would
#'   print as 1).
#' @param ... Not used.
#' @return `x`, invisibly.
#' @export
print.korvane_pls <- function(x, digits = 4L, ...) {
  digits <- check_digits(digits)
  cat("PLS regression (NIPALS), ", length(x$y), " observations, ",
      nrow(x$weights), " predictors\n", sep = "")
  cat("Components: ", x$ncomp,
      if (x$ncomp < x$ncomp_requested) {
        paste0(" (of ", x$ncomp_requested, " requested)")
      },
      "; centred: ", x$center, "; scaled: ", x$scale, "\n", sep = "")
  tab <- rbind(R2 = x$r2)
  if (!is.null(x$validation)) {
    tab <- rbind(tab, Q2 = x$validation$q2)
  }
  # Formatted together, so R2 and Q2 have the same decimals.
  tab[] <- format_stats(tab, digits)
  colnames(tab) <- seq_len(x$ncomp)
  print(tab, quote = FALSE, right = TRUE)
  if (!is.null(x$validation)) {
    cat("Suggested number of components (", x$validation$method, "): ",
        x$validation$ncomp, "\n", sep = "")
  }
  invisible(x)
}

#' Summarise a PLS fit
#'
#' @param object A `"korvane_pls"` fit.
#' @param ... Unused: any argument given there is an error.
#' @return An object of class `"summary.korvane_pls"` with a table, one row
#'   per number of components, of the residual sum of squares, R², and with
#'   validation PRESS and Q², plus the coefficients of the suggested (or
#'   largest) model.
#' @examples
#' set.seed(1)
#' x <- matrix(rnorm(60), 20, 3)
#' summary(pls_fit(x, x[, 1] + rnorm(20, sd = 0.1), ncomp = 2))
#' @export
summary.korvane_pls <- function(object, ...) {
  check_dots_empty(...)
  tab <- data.frame(
    ncomp = seq_len(object$ncomp), rss = unname(object$rss),
    r2 = unname(object$r2)
  )
  if (!is.null(object$validation)) {
    tab$press <- unname(object$validation$press)
    tab$q2 <- unname(object$validation$q2)
  }
  ncomp_coef <- if (is.null(object$validation)) {
    object$ncomp
  } else {
    object$validation$ncomp
  }
  structure(
    list(
      table = tab, n = length(object$y), p = nrow(object$weights),
      center = object$center, scale = object$scale,
      validation = object$validation$method, ncomp_coef = ncomp_coef,
      coefficients = stats::coef(object, ncomp = ncomp_coef),
      ncomp_requested = object$ncomp_requested, ncomp = object$ncomp
    ),
    class = "summary.korvane_pls"
  )
}

#' @export
print.summary.korvane_pls <- function(x, digits = max(3L,
                                                       getOption("digits") -
                                                         3L), ...) {
  digits <- check_digits(digits)
  cat("PLS regression (NIPALS): n = ", x$n, ", p = ", x$p,
      ", centred: ", x$center, ", scaled: ", x$scale, "\n", sep = "")
  if (x$ncomp < x$ncomp_requested) {
    cat("Fit stopped after ", x$ncomp, " of ", x$ncomp_requested,
        " components\n", sep = "")
  }
  if (!is.null(x$validation)) {
    cat("Validation: ", x$validation, "\n", sep = "")
  }
  tab <- x$table
  ratios <- intersect(c("r2", "q2"), names(tab))
  stats <- format_stats(unlist(tab[ratios]), 4L)
  tab[ratios] <- matrix(stats, nrow(tab))
  tab$rss <- format(tab$rss, digits = digits)
  if (!is.null(tab$press)) {
    tab$press <- format(tab$press, digits = digits)
  }
  print(tab, row.names = FALSE, right = TRUE)
  cat("\nCoefficients with ", x$ncomp_coef, " component(s)",
      if (!is.null(x$validation)) " (suggested)", ":\n", sep = "")
  print(x$coefficients, digits = digits)
  invisible(x)
}

#' Coefficients of a PLS fit
#'
#' @param object A `"korvane_pls"` fit.
#' @param ncomp Number of components (default: all fitted).
#' @param ... Unused: any argument given there is an error.
#' @return Named vector: the intercept, then one coefficient per column of
#'   `x`, in the original units of `x`.
#' @examples
#' set.seed(1)
#' x <- matrix(rnorm(60), 20, 3)
#' fit <- pls_fit(x, x[, 1] + rnorm(20, sd = 0.1), ncomp = 2)
#' coef(fit, ncomp = 1)
#' @export
coef.korvane_pls <- function(object, ncomp = object$ncomp, ...) {
  check_dots_empty(...)
  a <- check_ncomp_arg(ncomp, object)
  b <- object$coefficients[, a]
  names(b) <- if (is.null(object$x_names)) {
    default_inputs(length(b))
  } else {
    object$x_names
  }
  c(`(Intercept)` = unname(object$intercept[a]), b)
}

# newdata as a double matrix with the fit's columns, in the fit's order.
check_newdata <- function(newdata, object, arg = "newdata") {
  x <- check_numeric_matrix(newdata, arg, allow_na = TRUE)
  p <- nrow(object$weights)
  nm <- if (!isFALSE(object$names_usable)) object$x_names
  x <- match_columns(x, nm, arg, p)
  check_index_limit(as.double(nrow(x)) * p, arg, "the number of elements")
  x
}

#' Predict from a PLS fit
#'
#' @param object A `"korvane_pls"` fit.
#' @param newdata Numeric matrix or data frame with the columns of the
#'   training `x`. They are matched by name when the training `x` had
#'   usable column names (all present, non-empty and distinct) and
#'   `newdata` has column names: every one must then be found exactly once,
#'   other columns are ignored. They are matched by position when either
#'   has no names, or the training names were not usable (as the empty
#'   names of `cbind(a, 2 * a)`); `newdata` must then have as many columns
#'   as the training `x`. Rows with missing values give `NA`. If missing,
#'   the training fit is returned.
#' @param ncomp Number(s) of components. Default: all fitted.
#' @param type `"response"` for predicted responses, `"scores"` for the
#'   scores of `newdata` on the first `max(ncomp)` components.
#' @param ... Unused: any argument given there is an error (such as a
#'   misspelt `ncomp` or `newdata`).
#' @return For `"response"`, a vector (one `ncomp`) or a matrix with one
#'   column per value of `ncomp`; for `"scores"`, a matrix n x `max(ncomp)`.
#' @examples
#' set.seed(1)
#' x <- matrix(rnorm(60), 20, 3)
#' fit <- pls_fit(x, x[, 1] + rnorm(20, sd = 0.1), ncomp = 2)
#' predict(fit, x[1:4, ], ncomp = 1:2)
#' predict(fit, x[1:4, ], type = "scores")
#' @export
predict.korvane_pls <- function(object, newdata, ncomp = object$ncomp,
                                type = c("response", "scores"), ...) {
  check_dots_empty(...)
  type <- match_choice(type, "type", c("response", "scores"))
  if (!is_plain_numeric(ncomp) || length(ncomp) < 1L) {
    abort_arg("ncomp", "must be a vector of numbers of components.")
  }
  ncomp <- vapply(ncomp, check_ncomp_arg, integer(1), object = object)
  kmax <- max(ncomp)
  if (missing(newdata)) {
    if (type == "scores") {
      return(object$scores[, seq_len(kmax), drop = FALSE])
    }
    x <- object$x
  } else {
    x <- check_newdata(newdata, object)
  }
  xt <- centred_t(object, x)
  if (type == "scores") {
    s <- matrix(0, nrow(x), kmax,
                dimnames = list(rownames(x), paste0("comp", seq_len(kmax))))
    for (a in seq_len(kmax)) {
      s[, a] <- tmat_vec(xt, object$projection[, a])
    }
    return(s)
  }
  out <- matrix(0, nrow(x), length(ncomp),
                dimnames = list(rownames(x), paste0("comp", ncomp)))
  for (i in seq_along(ncomp)) {
    out[, i] <- pls_predict(object, x, ncomp[i], xt)
  }
  if (length(ncomp) == 1L) out[, 1] else out
}

#' Fitted values, residuals and observations of a PLS fit
#'
#' The fitted values are the predictions of the fit at its own training
#' rows, bit for bit what [predict.korvane_pls()] gives for them.
#'
#' @param object A `"korvane_pls"` fit.
#' @param ncomp Number of components (default: all fitted).
#' @param ... Unused: any argument given there is an error.
#' @return A vector, one value per training observation. For several
#'   numbers of components at once, `predict(object, ncomp = 1:3)`.
#'   `nobs()`: the number of observations.
#' @export
fitted.korvane_pls <- function(object, ncomp = object$ncomp, ...) {
  check_dots_empty(...)
  a <- check_ncomp_arg(ncomp, object)
  stats::predict(object, ncomp = a)
}

#' @rdname fitted.korvane_pls
#' @export
residuals.korvane_pls <- function(object, ncomp = object$ncomp, ...) {
  check_dots_empty(...)
  object$y - stats::fitted(object, ncomp = ncomp)
}

#' @rdname fitted.korvane_pls
#' @export
nobs.korvane_pls <- function(object, ...) {
  check_dots_empty(...)
  length(object$y)
}

#' Plot a PLS fit
#'
#' `which = "validation"` draws R² (solid) and, with validation, Q²
#' (dashed) against the number of components, as `plot()` of a [pce_fit()]
#' metamodel does; `which = "fitted"` draws the fitted (or, with
#' validation, the cross-validated) values against the observed response.
#'
#' @param x A `"korvane_pls"` fit.
#' @param which `"validation"` or `"fitted"`.
#' @param ncomp Number of components for `which = "fitted"`. Default: the
#'   suggested number with validation, else all.
#' @param ... Passed to [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' set.seed(1)
#' x <- matrix(rnorm(150), 50, 3)
#' fit <- pls_fit(x, x[, 1] + rnorm(50, sd = 0.3), validation = "loo")
#' plot(fit)
#' plot(fit, which = "fitted")
#' @export
plot.korvane_pls <- function(x, which = c("validation", "fitted"),
                             ncomp = NULL, ...) {
  which <- match_choice(which, "which", c("validation", "fitted"))
  val <- x$validation
  if (which == "validation") {
    # R2 solid, Q2 dashed, as in plot() of a pce_fit() metamodel.
    k <- seq_len(x$ncomp)
    yr <- range(c(x$r2, val$q2), na.rm = TRUE)
    graphics::plot(k, x$r2, type = "b", lty = 1, pch = 1, ylim = yr,
                   xlab = "Number of components",
                   ylab = if (is.null(val)) "R2" else "R2 and Q2", ...)
    if (!is.null(val)) {
      graphics::lines(k, val$q2, type = "b", lty = 2, pch = 2)
      graphics::abline(v = val$ncomp, col = "grey")
      graphics::legend("bottomright", c("R2", "Q2"), lty = 1:2, pch = 1:2,
                       bty = "n")
    }
  } else {
    if (is.null(ncomp)) {
      ncomp <- if (is.null(val)) x$ncomp else val$ncomp
    }
    a <- check_ncomp_arg(ncomp, x)
    pred <- if (is.null(val)) stats::fitted(x, ncomp = a) else val$pred[, a]
    graphics::plot(x$y, pred, xlab = "Observed",
                   ylab = if (is.null(val)) "Fitted" else "Cross-validated",
                   main = paste0(a, " component(s)"), ...)
    graphics::abline(0, 1, col = "grey")
  }
  invisible(x)
}
