# Methods of "korvane_pce_set" objects, the metamodels of several outputs:
# print, summary, coef, predict, fitted, residuals, update, plot, and the
# access to each output's "korvane_pce" metamodel.

#' Metamodels of several outputs
#'
#' [pce_fit()] with several outputs (`y` a matrix or data frame of two or
#' more columns, or `cbind(a, b) ~ .` in the formula interface) returns an
#' object of class `"korvane_pce_set"`: a named list of the outputs'
#' metamodels, each a `"korvane_pce"` object that every method of one
#' metamodel takes (`fit[["temp"]]`, `fit$temp` or `fit[[2]]`; an unknown
#' output is an error). `names()` gives the outputs, `length()` their
#' number, and `fit[c("a", "b")]` a set of some of them (without a call
#' to update). The methods below work on all the outputs at once;
#' [sobol_indices()] gives every output's indices and the aggregated ones.
#'
#' @param x,object Metamodels of several outputs, from [pce_fit()].
#' @param i,name An output: its name, or its position for `[[`; for `[`,
#'   several names or positions.
#' @param newdata As for [predict.korvane_pce()]: the inputs of new points,
#'   matched to the fit's inputs once for all the outputs.
#' @param n_outputs How many outputs' lines to print (every one by
#'   default).
#' @param which For `plot()`, the panels to draw (`which = 1:2` for both,
#'   one after the other as [stats::plot.lm()] draws them): 1 for the
#'   validated and training errors of every output, 1 - Q2 (dashed) and
#'   1 - R2 (solid) on a log scale with the level below which Q2 is warned
#'   of; 2 for the number of terms kept (solid) and the degree (dashed) of
#'   every output.
#' @param ask For `plot()`: `TRUE` to be asked before each new page; by
#'   default, when the panels do not fit in the figures of the current
#'   layout on an interactive device.
#' @param at For `plot()`: the positions of the outputs on the horizontal
#'   axis (such as the times or nodes of a field), one per output; by
#'   default 1, 2, ...
#' @param formula.,evaluate As for [update.korvane_pce()]: the call of the
#'   set is changed and evaluated again, which refits every output.
#' @param digits Significant digits to print.
#' @param ... For `plot()`, graphics arguments passed on to
#'   [graphics::plot()] for each panel (`main`, `xlab`, ...; a `main` of
#'   one title per panel gives each its own); for `update()`, the
#'   arguments of [pce_fit()] to change; unused elsewhere (any argument
#'   given there is an error).
#' @return `nobs()`: the number of runs, the same for every output.
#'   `predict()`, `fitted()` and `residuals()`: a matrix with one
#'   row per point (run) and one column per output, named by the outputs.
#'   `coef()`: a named list of the outputs' coefficient vectors (see
#'   [coef.korvane_pce()]). `summary()`: an object of class
#'   `"summary.korvane_pce_set"`, a list with `outputs` (a data frame of
#'   every output's `q2`, `r2`, `degree`, `basis`, `terms` (constant
#'   included), `ncomp`, `mean` and `variance`), `bounds` (the inputs'
#'   laws and supports, as in [summary.korvane_pce()]), `nobs` and
#'   `label` (the validation), printed by its `print()` method.
#'   `update()`: the new fit. `print()` and `plot()`: `x`, invisibly.
#' @seealso [pce_fit()], [sobol_indices()].
#' @examples
#' set.seed(1)
#' x <- matrix(runif(600, -pi, pi), ncol = 3)
#' # Three outputs: the Ishigami function for a = 1, 4 and 7.
#' y <- sapply(c(a1 = 1, a4 = 4, a7 = 7), function(a) ishigami(x, a = a))
#' fit <- pce_fit(x, y, degree = 6, lower = -pi, upper = pi)
#' fit
#' fit[["a7"]]
#' summary(fit)
#' predict(fit, x[1:3, ])
#' sobol_indices(fit)
#' @name korvane_pce_set
NULL

#' @rdname korvane_pce_set
#' @export
print.korvane_pce_set <- function(x, digits = 4, n_outputs = length(x),
                                  ...) {
  digits <- check_digits(digits)
  fits <- set_fits(x)
  n_outputs <- check_count(n_outputs, "n_outputs", min = 1)
  first <- fits[[1L]]
  cat("Polynomial chaos metamodels of ", length(fits), " outputs ",
      "(Legendre basis, PLS)\n", sep = "")
  print_provenance(attr(x, "call"), indent = "  ")
  cat("  ", length(first$lower), " inputs, ", fit_nobs(first), " runs; ",
      shared_validation(first), "\n", sep = "")
  print_laws(first$laws, first$maps)
  print_copula(first$correlation)
  table <- output_table(fits)
  shown <- seq_len(min(n_outputs, nrow(table)))
  out <- data.frame(
    output = table$output[shown],
    Q2 = format_stat_cells(table$q2[shown], digits,
                           table$cv_error[shown]),
    degree = table$degree[shown], terms = table$terms[shown],
    ncomp = table$ncomp[shown], basis = table$basis[shown]
  )
  print(out, row.names = FALSE, right = TRUE)
  if (length(shown) < nrow(table)) {
    cat("  ... and ", nrow(table) - length(shown), " more outputs\n",
        sep = "")
  }
  invisible(x)
}

# How every output of a set was validated, alike.
shared_validation <- function(fit) {
  repeats <- fit_repeats(fit)
  switch(fit_validation(fit),
    cv = paste0("every output cross-validated on the same ",
                if (repeats > 1L) {
                  paste(repeats, "splits")
                } else {
                  "split"
                }, " into ", fit_folds(fit), " folds"),
    loo = "every output validated leave-one-out",
    none = "no validation"
  )
}

# One row per output: its name, Q2 and its cross-validated error, R2,
# degree, basis, terms (the constant included) and number of components.
output_table <- function(fits) {
  data.frame(
    output = names(fits),
    q2 = vapply(fits, function(f) f$q2, numeric(1), USE.NAMES = FALSE),
    cv_error = vapply(fits, fit_cv_error, numeric(1), USE.NAMES = FALSE),
    r2 = vapply(fits, function(f) f$r2, numeric(1), USE.NAMES = FALSE),
    degree = vapply(fits, function(f) as.integer(f$degree), integer(1),
                    USE.NAMES = FALSE),
    basis = vapply(fits, function(f) f$basis, character(1),
                   USE.NAMES = FALSE),
    terms = vapply(fits, function(f) nrow(f$terms), integer(1),
                   USE.NAMES = FALSE),
    ncomp = vapply(fits, function(f) f$ncomp, integer(1),
                   USE.NAMES = FALSE)
  )
}

#' @rdname korvane_pce_set
#' @export
summary.korvane_pce_set <- function(object, ...) {
  check_dots_empty(...)
  warn_set(object)
  fits <- set_fits(object)
  table <- output_table(fits)
  moments <- vapply(fits, function(f) {
    s <- variance_shares(f$terms, unname(f$coefficients), FALSE,
                         map_factors(f$maps))
    c(s$mean, s$variance)
  }, numeric(2), USE.NAMES = FALSE)
  table$mean <- moments[1L, ]
  table$variance <- moments[2L, ]
  first <- fits[[1L]]
  structure(list(
    outputs = table, nobs = fit_nobs(first), label = q2_label(first),
    bounds = bounds_table(first), call = attr(object, "call")
  ), class = "summary.korvane_pce_set")
}

#' @rdname korvane_pce_set
#' @export
print.summary.korvane_pce_set <- function(x, digits = 4, ...) {
  digits <- check_digits(digits)
  t <- x$outputs
  cat("Polynomial chaos metamodels of ", nrow(t), " outputs (Legendre ",
      "basis, PLS)\n\n", sep = "")
  print_provenance(x$call)
  cat("Runs:    ", x$nobs, "\n")
  span <- function(v) paste(unique(range(v)), collapse = " to ")
  if (all(is.na(t$q2))) {
    cat("Q2:       not validated\n")
  } else {
    ends <- c(which.min(t$q2), which.max(t$q2))
    q2 <- unique(format_stat_cells(t$q2[ends], digits, t$cv_error[ends]))
    cat("Q2:       ", paste(q2, collapse = " to "), x$label, "; lowest: ",
        quote_names(t$output[which.min(t$q2)]), "\n", sep = "")
  }
  cat("Degrees:  ", span(t$degree), "; terms: ", span(t$terms), "\n",
      sep = "")
  print_bounds(x$bounds, digits)
  cat("\nOutputs (mean and variance of each metamodel)\n")
  shown <- data.frame(
    output = t$output, Q2 = format_stat_cells(t$q2, digits, t$cv_error),
    R2 = format_stat_cells(t$r2, digits), degree = t$degree,
    basis = t$basis,
    terms = t$terms, ncomp = t$ncomp,
    mean = vapply(t$mean, format, character(1), digits = digits),
    variance = vapply(t$variance, format, character(1), digits = digits)
  )
  print(shown, row.names = FALSE, right = TRUE)
  invisible(x)
}

#' @rdname korvane_pce_set
#' @export
coef.korvane_pce_set <- function(object, ...) {
  check_dots_empty(...)
  lapply(set_fits(object), `[[`, "coefficients")
}

#' @rdname korvane_pce_set
#' @export
predict.korvane_pce_set <- function(object, newdata, ...) {
  check_dots_empty(...)
  fits <- set_fits(object)
  if (missing(newdata) || is.null(newdata)) {
    return(stats::napredict(attr(object, "na.action"),
                            set_columns(fits, "fitted.values")))
  }
  n_terms <- max(vapply(fits, function(f) nrow(f$terms), integer(1)))
  # The points are checked, mapped and warned of once for every output.
  z <- newdata_points(fits[[1L]], newdata, "newdata", n_terms)
  inputs <- names(fits[[1L]]$laws)
  out <- vapply(fits, function(f) {
    design <- design_matrix(z, f$terms[-1L, , drop = FALSE], inputs)
    pls_predict(f$pls, design, f$ncomp)
  }, numeric(nrow(z)))
  out <- matrix(out, nrow(z), length(fits),
                dimnames = list(row_labels(newdata, nrow(z)), names(fits)))
  out
}

# A vector of every output's metamodel, as the columns of a matrix named
# by the outputs (rows by the runs).
set_columns <- function(fits, what) {
  out <- vapply(fits, `[[`, numeric(fit_nobs(fits[[1L]])), what)
  out <- matrix(out, ncol = length(fits),
                dimnames = list(names(fits[[1L]][[what]]), names(fits)))
  out
}

#' @rdname korvane_pce_set
#' @export
fitted.korvane_pce_set <- function(object, ...) {
  check_dots_empty(...)
  stats::napredict(attr(object, "na.action"),
                   set_columns(set_fits(object), "fitted.values"))
}

#' @rdname korvane_pce_set
#' @export
nobs.korvane_pce_set <- function(object, ...) {
  check_dots_empty(...)
  fit_nobs(set_fits(object)[[1L]])
}

#' @rdname korvane_pce_set
#' @export
residuals.korvane_pce_set <- function(object, ...) {
  check_dots_empty(...)
  stats::naresid(attr(object, "na.action"),
                 set_columns(set_fits(object), "residuals"))
}

#' @rdname korvane_pce_set
#' @export
update.korvane_pce_set <- function(object, formula., ..., evaluate = TRUE) {
  call <- refit_call(attr(object, "call"), attr(object, "formula"),
                     if (!missing(formula.)) list(formula.),
                     match.call(expand.dots = FALSE)$...)
  if (evaluate) eval(call, parent.frame()) else call
}

#' @export
formula.korvane_pce_set <- function(x, ...) {
  attr(x, "formula")
}

#' @rdname korvane_pce_set
#' @export
plot.korvane_pce_set <- function(x, which = 1, at = NULL,
                                 ask = prod(graphics::par("mfcol")) <
                                   length(which) &&
                                   grDevices::dev.interactive(),
                                 ...) {
  which <- check_which(which, 2L)
  fits <- set_fits(x)
  at <- check_positions(at, length(fits))
  ask <- check_flag(ask, "ask")
  table <- output_table(fits)
  dots <- list(...)
  if (ask) {
    old_ask <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old_ask), add = TRUE)
  }
  for (i in seq_along(which)) {
    set_panel(table, at, which[i], panel_dots(dots, i, length(which)))
  }
  invisible(x)
}

# One panel of plot.korvane_pce_set().
set_panel <- function(table, at, which, dots) {
  if (which == 1L) {
    e_q2 <- log_error(table$q2)
    e_r2 <- log_error(table$r2)
    level <- 1 - .q2_warn_below
    shown <- range(c(e_q2, e_r2, level), na.rm = TRUE)
    # Room above the warning level for the legend.
    shown[2] <- shown[2] * 30
    user_plot(list(
      at, e_r2, type = "b", pch = 1, lty = 1, log = "y",
      ylim = shown, xlab = "output",
      ylab = "1 - R2 and 1 - Q2 (log scale)",
      main = "Error of each output's metamodel"
    ), dots)
    graphics::lines(at, e_q2, type = "b", pch = 2, lty = 2)
    graphics::abline(h = level, col = "grey50")
    graphics::legend("topleft", legend = c("1 - R2", "1 - Q2",
                                           "warning level"),
                     lty = c(1, 2, 1), pch = c(1, 2, NA),
                     col = c("black", "black", "grey50"), bty = "n")
  } else {
    user_plot(list(
      at, table$terms, type = "b", pch = 1, lty = 1,
      ylim = c(0, max(table$terms, table$degree)), xlab = "output",
      ylab = "terms kept and degree",
      main = "Size of each output's metamodel"
    ), dots)
    graphics::lines(at, table$degree, type = "b", pch = 2, lty = 2)
    graphics::legend("topleft", legend = c("terms", "degree"), lty = 1:2,
                     pch = 1:2, bty = "n")
  }
  invisible()
}

# Positions of the outputs on a plot's horizontal axis: 1, 2, ... or the
# user's, finite and one per output.
check_positions <- function(at, k) {
  if (is.null(at)) {
    return(seq_len(k))
  }
  check_numeric_vector(at, "at", len = k, allow_na = FALSE, finite = TRUE)
}
