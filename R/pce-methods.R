# Methods of "korvane_pce" metamodels: print, summary, coef, predict and
# plot.

#' @export
print.korvane_pce <- function(x, digits = 4, ...) {
  digits <- check_digits(digits)
  cat("Polynomial chaos metamodel (Legendre basis, PLS)\n")
  print_provenance(x$call, indent = "  ")
  # How good it is comes first.
  cat("  Q2 = ", format_q2(x, digits), q2_label(x), ", R2 = ",
      format_stats(x$r2, digits), "\n", sep = "")
  if (fit_is_poor(x)) {
    cat(strwrap(poor_fit_words(), width = 76, prefix = "  "), sep = "\n")
  }
  cat("  ", length(x$lower), " inputs, ", fit_nobs(x), " runs; degree ",
      x$degree, ", q = ", format(x$q), ", at most ", x$max_interaction,
      "-input interactions: ", nrow(x$terms), " terms\n", sep = "")
  cat("  ", x$ncomp, " PLS component", if (x$ncomp != 1L) "s",
      ncomp_rule(x), "\n", sep = "")
  print_laws(x$laws, x$maps)
  print_copula(x$correlation)
  print_search(x, digits)
  invisible(x)
}

ncomp_rule <- function(x) {
  if (!isTRUE(x$ncomp_chosen)) {
    return("")
  }
  paste0(" (largest ", q2_label(x, bare = TRUE), " Q2)")
}

# The fit's Q2 as printed: within 1e-16 of 1, by its error ("1 - 2e-20").
format_q2 <- function(x, digits = 4) {
  format_stat_cells(x$q2, digits, fit_cv_error(x))
}

q2_label <- function(x, bare = FALSE) {
  validation <- fit_validation(x)
  repeats <- fit_repeats(x)
  splits <- if (repeats > 1L) paste0(", ", repeats, " splits")
  label <- switch(validation,
    cv = paste0(fit_folds(x), "-fold cross-validated", splits),
    loo = "leave-one-out",
    none = "no validation"
  )
  if (bare) {
    return(label)
  }
  # The Q2 of the procedure redone on each fold, not that of the PLS fit.
  if (!is.null(x$refit_groups)) {
    # Some of the folds only, on many runs.
    label <- paste0(
      "whole fit redone on ", length(x$refits) %/% repeats,
      " of its ", x$refit_groups, " folds", splits
    )
  } else if (!is.null(x$refits)) {
    label <- paste0(switch(validation,
      cv = paste0(fit_folds(x), "-fold cross-validation"),
      loo = "leave-one-out validation"
    ), " of the whole fit", splits)
  } else if (isTRUE(x$q2_optimistic)) {
    label <- paste0(label, ", choices made on all the runs")
  }
  paste0(" (", label, ")")
}

#' Summarise a polynomial chaos metamodel
#'
#' Reports the size of the basis, the number of PLS components, the
#' coefficient of determination R2 on the sample and the Q2 of the whole
#' fit cross-validated (see *The fit's Q2* in [pce_fit()]), the
#' inputs' laws and the ends of their supports, and the terms that carry
#' the most variance. Warns, as [sobol_indices()] does, when that
#' Q2 is below `r .q2_warn_below` or the number of components chosen is
#' the largest the search could explore (see the *Warnings* section of
#' [sobol_indices()]).
#'
#' @param object A metamodel fitted by [pce_fit()].
#' @param n_terms How many of the largest terms to list.
#' @param x A `"summary.korvane_pce"` object.
#' @param digits Significant digits to print.
#' @param ... Unused: for `summary()`, any argument given there is an
#'   error (such as a misspelt `n_terms`).
#' @return `summary()`: an object of class `"summary.korvane_pce"`, a list
#'   with `n_terms` (basis size, constant included), `ncomp`, `r2`, `q2`,
#'   `bounds` (a data frame: `input`, `law`, `lower`, `upper`),
#'   `largest` (a data frame of the largest terms: `term`, `coefficient`
#'   and `share`, the term's share of the metamodel's variance), `terms`
#'   (the labels of every non-constant term kept) and `search` (the
#'   candidates of a search, or `NULL`), printed by its `print()` method.
#' @examples
#' set.seed(2)
#' x <- matrix(runif(600, -pi, pi), ncol = 3)
#' fit <- pce_fit(x, ishigami(x), degree = 5, lower = -pi, upper = pi)
#' summary(fit, n_terms = 5)
#' @export
summary.korvane_pce <- function(object, n_terms = 10, ...) {
  check_dots_empty(...)
  n_terms <- check_count(n_terms, "n_terms", min = 1)
  warn_trust(object)
  beta <- object$coefficients
  # The terms' shares of the variance, in the laws' orthonormal polynomials
  # where the Legendre terms are not orthogonal.
  factors <- map_factors(object$maps)
  tv <- term_variances(object$terms, unname(beta), factors)
  oe <- tv$oe
  oe$coefficients <- as.vector(oe$coefficients)
  constant <- rowSums(oe$terms) == 0
  scale <- tv$scale
  v_term <- as.vector(tv$v_term)
  v_term[constant] <- 0
  v <- fsum(v_term)
  keep <- largest_first(v_term, n_terms + 1L)
  keep <- keep[!constant[keep]][seq_len(min(n_terms, sum(!constant)))]
  largest <- data.frame(
    term = term_labels(oe$terms[keep, , drop = FALSE], names(object$laws)),
    coefficient = oe$coefficients[keep],
    share = v_term[keep] / v
  )
  structure(
    list(
      n_terms = nrow(object$terms), ncomp = object$ncomp, r2 = object$r2,
      q2 = object$q2, cv_error = object$cv_error, nobs = fit_nobs(object),
      degree = object$degree,
      q = object$q, max_interaction = object$max_interaction,
      constant = oe$coefficients[which(constant)[1L]],
      variance = v / scale^2,
      orthonormal = !all(vapply(factors, is.null, logical(1))),
      bounds = bounds_table(object),
      largest = largest, label = q2_label(object),
      rule = ncomp_rule(object), basis = object$basis,
      search = object$search, terms = names(beta)[-1L],
      call = object$call
    ),
    class = "summary.korvane_pce"
  )
}

# The ends of the inputs' supports in one format for the column: plain
# numbers with `digits` significant digits and no trailing zeros when they
# all read well so (between 1e-4 and 1e6 in size, or 0, or infinite),
# else scientific notation with the same number of digits for all.
format_bounds <- function(v, digits = 4) {
  a <- abs(v[is.finite(v) & v != 0])
  plain <- !length(a) || (min(a) >= 1e-4 && max(a) < 1e6)
  out <- if (plain) {
    vapply(v, function(e) {
      format(signif(e, digits), scientific = FALSE, trim = TRUE,
             drop0trailing = TRUE, digits = digits)
    }, character(1))
  } else {
    formatC(v, format = "e", digits = digits - 1L)
  }
  out[is.infinite(v)] <- ifelse(v[is.infinite(v)] > 0, "Inf", "-Inf")
  out
}

# Positions of the n largest values, largest first, ties by position.
largest_first <- function(v, n) {
  o <- order(-v, seq_along(v))
  o[seq_len(min(n, length(o)))]
}

#' @rdname summary.korvane_pce
#' @export
print.summary.korvane_pce <- function(x, digits = 4, ...) {
  digits <- check_digits(digits)
  cat("Polynomial chaos metamodel (Legendre basis, PLS)\n\n")
  print_provenance(x$call)
  cat("Runs:           ", x$nobs, "\n")
  cat("Basis:          ", x$n_terms, " terms (degree ", x$degree, ", q = ",
      format(x$q), ", at most ", x$max_interaction, "-input interactions)\n",
      sep = "")
  if (sparse_basis(x)) {
    cat("Terms kept:     ", x$n_terms, " (sparse, by greedy forward ",
        "selection)\n", sep = "")
  }
  cat("PLS components: ", x$ncomp, x$rule, "\n", sep = "")
  cat("R2:             ", format_stats(x$r2, digits), "\n", sep = "")
  cat("Q2:             ", format_q2(x, digits), x$label, "\n", sep = "")
  cat("Mean:           ", format(x$constant, digits = digits),
      "   variance: ", format(x$variance, digits = digits), "\n", sep = "")
  print_bounds(x$bounds, digits)
  cat("\nLargest terms (share: the term's share of the metamodel's ",
      "variance", if (isTRUE(x$orthonormal)) {
        "; terms of the orthonormal polynomials of the inputs' laws"
      }, ")\n", sep = "")
  largest <- x$largest
  largest$coefficient <- format(largest$coefficient, digits = digits)
  # A share of the variance, in [0, 1]: fixed decimals, as the indices.
  largest$share <- formatC(largest$share, format = "f", digits = digits)
  print(largest, row.names = FALSE, right = TRUE)
  if (!is.null(x$search)) cat("\n")
  print_search(x, digits)
  invisible(x)
}

#' Coefficients of a polynomial chaos metamodel
#'
#' @param object A metamodel fitted by [pce_fit()].
#' @param ... Unused: any argument given there is an error.
#' @return The coefficient of every term of the expansion, named by the
#'   term, the constant term `(Intercept)` first. Multiplying each by its
#'   Legendre product of the inputs rescaled to \[-1, 1\] and adding gives
#'   the prediction.
#' @examples
#' set.seed(3)
#' x <- matrix(runif(200), ncol = 2)
#' fit <- pce_fit(x, 1 + x[, 1] - 2 * x[, 2]^2, degree = 2,
#'                lower = 0, upper = 1)
#' coef(fit)
#' @export
coef.korvane_pce <- function(object, ...) {
  check_dots_empty(...)
  object$coefficients
}

# The runs, counted from the residuals: the object keeps no count of its
# own.
#' @importFrom stats nobs
#' @export
nobs.korvane_pce <- function(object, ...) {
  fit_nobs(object)
}

#' Intervals of a metamodel
#'
#' A metamodel's coefficients come from a PLS fit, which gives them no
#' standard errors, so `confint()` of a metamodel (or of several outputs'
#' metamodels) is an error that says so. The intervals korvane gives are
#' those of the Sobol' indices: `confint(sobol_indices(fit, conf = 0.95))`
#' (see [confint.korvane_sobol()]).
#'
#' @param object A metamodel fitted by [pce_fit()].
#' @param parm,level,... Not used: the call is an error.
#' @return None: an error of class `"korvane_error_arg"`.
#' @examples
#' set.seed(3)
#' x <- matrix(runif(300), ncol = 3)
#' fit <- pce_fit(x, x[, 1] + x[, 2]^2, degree = 2, lower = 0, upper = 1)
#' try(confint(fit))
#' confint(sobol_indices(fit, conf = 0.9, replicates = 20))
#' @export
confint.korvane_pce <- function(object, parm, level = 0.95, ...) {
  abort_arg("object", paste0(
    "is a metamodel, whose PLS coefficients have no standard errors or ",
    "intervals. For intervals of its Sobol' indices, call ",
    "confint(sobol_indices(fit, conf = 0.95))."
  ))
}

#' @rdname confint.korvane_pce
#' @export
confint.korvane_pce_set <- confint.korvane_pce

#' Predict with a polynomial chaos metamodel
#'
#' Evaluates the fitted expansion at new input points given in the original
#' units: they are mapped onto \[-1, 1\] through the fit's laws as in
#' [law_to_unit()] (rescaled with the bounds for uniform inputs), the
#' Legendre products of every term evaluated, and the PLS model behind the
#' expansion applied to them: the mean of the runs' outputs plus the
#' centred products weighted by the coefficients. That is the expansion
#' [coef()] gives, summed in an order that keeps the prediction at a
#' training run bit for bit its fitted value.
#'
#' Points outside the bounds of a uniform input are extrapolated, with a
#' warning that names their rows: the polynomial is only fitted, and the
#' indices only meaningful, within them. So are, for an input mapped
#' through its natural variable (see [pce_fit()]), points outside its
#' law's support or, for an unbounded law, in its far tails (beyond the
#' range the fit covers, which holds the runs of the law). Through the
#' distribution function (`map = "cdf"`), points outside its support or
#' so far in a tail that \eqn{F(x)}{F(x)} rounds to 0 or 1 are mapped
#' to \eqn{z = -1}{z = -1} or 1, the end of the basis's interval, with a
#' warning that names their rows; never to an infinity.
#' An infinite input is an error that names its row and input; a missing
#' one (`NA`) gives a missing prediction.
#'
#' @param object A metamodel fitted by [pce_fit()].
#' @param newdata A numeric matrix or data frame of inputs. When the fit's
#'   `x` had column names and `newdata` has column names, its columns are
#'   matched by name: every input must be found exactly once, other columns
#'   are ignored, and a partial match is an error. When either has no
#'   names, they are matched by position and `newdata` must have one column
#'   per input.
#'   For a metamodel fitted with a formula, a data frame holding the
#'   formula's inputs. When missing, the fitted values are returned.
#' @param ... Unused: any argument given there is an error (such as a
#'   misspelt `newdata`; there are no prediction intervals).
#' @return A numeric vector of predictions, one per row of `newdata`,
#'   named by its row names (by its row numbers when it has none), as
#'   [stats::predict.lm()] names them; a row with a missing input (`NA`,
#'   logical or numeric) gets a missing prediction.
#' @examples
#' set.seed(4)
#' x <- matrix(runif(900, -pi, pi), ncol = 3)
#' fit <- pce_fit(x, ishigami(x), degree = 6, lower = -pi, upper = pi)
#' x_new <- matrix(runif(30, -pi, pi), ncol = 3)
#' cbind(predicted = predict(fit, x_new), true = ishigami(x_new))
#' @export
predict.korvane_pce <- function(object, newdata, ...) {
  check_dots_empty(...)
  if (missing(newdata) || is.null(newdata)) {
    return(stats::napredict(object$na.action, object$fitted.values))
  }
  design <- newdata_design(object, newdata, "newdata")
  f <- pls_predict(object$pls, design, object$ncomp)
  names(f) <- row_labels(newdata, nrow(design))
  f
}

# The design of the metamodel's terms (constant left out) at the points
# `newdata` (argument `arg`), checked, matched to the inputs and mapped
# through their laws as predict() describes; rows named as `newdata`'s.
newdata_design <- function(object, newdata, arg) {
  z <- newdata_points(object, newdata, arg, nrow(object$terms))
  design_matrix(z, object$terms[-1L, , drop = FALSE], names(object$laws))
}

# The points `newdata` mapped onto [-1, 1], checked as newdata_design()
# says, for designs of at most `n_terms` terms (the constant included).
newdata_points <- function(object, newdata, arg, n_terms) {
  inputs <- names(object$laws)
  if (!is.null(object$formula_terms)) {
    if (!is.data.frame(newdata)) {
      abort_arg(arg, paste0(
        "must be a data frame for a metamodel fitted with a formula, not ",
        describe_type(newdata), "."
      ))
    }
    newdata <- formula_frame(object$formula_terms, newdata, arg,
                             stats::na.pass)
  }
  newdata <- check_numeric_matrix(na_logical_as_double(newdata), arg)
  # A fit on unnamed columns (its inputs named x1, x2, ...) goes by position.
  newdata <- match_columns(newdata, if (object$named_inputs) inputs, arg,
                           length(inputs))
  colnames(newdata) <- inputs
  check_finite_points(newdata, arg)
  check_index_limit(as.double(nrow(newdata)) * (n_terms - 1),
                    arg, "the size of its design (rows times terms)")
  # The design, its centred copy and the transposed products of the
  # prediction, beside the points mapped onto [-1, 1].
  check_memory(rows_bytes(nrow(newdata), 4 * n_terms + 3 * length(inputs)),
               arg, paste0(
                 "a prediction at ", format(nrow(newdata), big.mark = ","),
                 " points on ", n_terms, " terms"
               ))
  mapped <- apply_maps(newdata, object$laws, object$maps, arg)
  warn_unmapped(mapped, object$maps, arg)
  mapped$z
}

# An infinite input has no value of a polynomial: named, not predicted.
check_finite_points <- function(x, arg) {
  bad <- is.infinite(x)
  if (any(bad)) {
    j <- which(colSums(bad) > 0)[1L]
    abort_arg(arg, paste0(
      "has infinite values, where the polynomial has none: input ",
      quote_names(colnames(x)[j]), ", ", format_rows(which(bad[, j])),
      ". Give finite inputs, or NA for a missing one."
    ))
  }
  invisible(x)
}

#' Diagnostic plots of a polynomial chaos metamodel
#'
#' Four panels, chosen by `which`:
#' 1. the held-out predictions of the cross-validation against the
#'    observed outputs, with the identity line: each run predicted by the
#'    fit of the fold that left it out, with the metamodel's number of
#'    components (averaged over the splits of a repeated
#'    cross-validation). This is the default: it shows how the metamodel
#'    does on runs it has not seen. Without validation it falls back to
#'    panel 3, and says so in its title.
#' 2. R2 (solid) and the validated Q2 (dashed) against the number of PLS
#'    components, the number kept marked by a vertical line.
#' 3. the fitted values against the observed outputs, on the training runs:
#'    the fit on the runs it was fitted to, which flatters it.
#' 4. 1 - Q2 (dashed) and 1 - R2 (solid) on a log scale against the number
#'    of PLS components, the number kept marked and labelled: the errors
#'    that panel 2 squeezes against 1 become readable.
#'
#' For a sparse basis (see [pce_fit()]) panels 1, 2 and 4 show the PLS fit
#' of the terms the selection kept with all the runs: its held-out errors
#' are smaller than those of the whole selection, whose Q2 is the fit's
#' `q2`.
#'
#' Several panels, such as `which = 2:4`, are drawn one after the other as
#' [stats::plot.lm()] draws them: into the figures of a `par(mfrow = )`
#' layout, or one a page, with a prompt before each new page on an
#' interactive device (`ask`).
#'
#' @param x A metamodel fitted by [pce_fit()].
#' @param which The panels to draw: any of 1, 2, 3 and 4, such as
#'   `which = 2:4`.
#' @param ask `TRUE` to be asked before each new page; by default, when the
#'   panels do not fit in the figures of the current layout on an
#'   interactive device.
#' @param ... Graphics arguments, passed on to [graphics::plot()] for each
#'   panel; they replace the panel's own settings of the same name (`xlab`,
#'   `ylim`, `col`, ...). A `main` of as many titles as panels gives each
#'   panel its own.
#' @return `x`, invisibly.
#' @examples
#' set.seed(5)
#' x <- matrix(runif(600, -pi, pi), ncol = 3)
#' fit <- pce_fit(x, ishigami(x), degree = 5, lower = -pi, upper = pi)
#' plot(fit)              # held-out predictions
#' plot(fit, which = 2)   # R2 and Q2 by number of components
#' plot(fit, which = 3)   # the training fit
#' plot(fit, which = 4)   # 1 - Q2 and 1 - R2, log scale
#' op <- par(mfrow = c(2, 2))
#' plot(fit, which = 1:4)  # all four on one page
#' par(op)
#' @export
plot.korvane_pce <- function(x, which = 1,
                             ask = prod(graphics::par("mfcol")) <
                               length(which) && grDevices::dev.interactive(),
                             ...) {
  which <- check_which(which, 4L)
  ask <- check_flag(ask, "ask")
  dots <- list(...)
  if (ask) {
    old_ask <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old_ask), add = TRUE)
  }
  for (i in seq_along(which)) {
    fit_panel(x, which[i], panel_dots(dots, i, length(which)))
  }
  invisible(x)
}

# The panels `which` of a plot method: whole numbers in 1..panels, each
# once, in the order given (as plot.lm() draws them).
check_which <- function(which, panels) {
  which <- drop_vector_dim(strip_asis(which))
  if (!is_plain_numeric(which) || !length(which) || anyNA(which) ||
      any(which != trunc(which))) {
    abort_arg("which", paste0(
      "must give panels by number, whole numbers from 1 to ", panels,
      ", not ", describe_type(which), "."
    ))
  }
  bad <- which[which < 1 | which > panels]
  if (length(bad)) {
    abort_arg("which", paste0(
      "must give panels from 1 to ", panels, "; there is no panel ",
      format_number(bad[1]), "."
    ))
  }
  unique(as.integer(which))
}

# The user's graphics arguments for panel i of n: as given, except a
# `main` of one title per panel, which gives that panel's.
panel_dots <- function(dots, i, n) {
  if (n > 1L && length(dots$main) == n) {
    dots$main <- dots$main[[i]]
  }
  dots
}

# One panel of plot.korvane_pce().
fit_panel <- function(x, which, dots) {
  val <- x$pls$validation
  if (which == 1L && is.null(val)) {
    which <- 3L
    title <- "Training fit (no validation to hold runs out)"
  } else {
    title <- NULL
  }
  if (which == 1L) {
    user_plot(list(
      fit_response(x), val$pred[, x$ncomp], xlab = "observed",
      ylab = "held-out prediction",
      main = paste0("Held-out predictions (", q2_label(x, bare = TRUE),
                    "): Q2 = ", format_q2(x))
    ), dots)
    graphics::abline(0, 1, col = "grey50")
  } else if (which == 2L) {
    r2 <- fit_r2_path(x)
    k <- seq_along(r2)
    q2 <- q2_path_or_na(x)
    range_y <- range(c(r2, q2), na.rm = TRUE)
    user_plot(list(
      k, r2, type = "l", ylim = range_y, xlab = "PLS components",
      ylab = "R2 and Q2", main = "Fit by number of components"
    ), dots)
    graphics::lines(k, q2, lty = 2)
    graphics::abline(v = x$ncomp, col = "grey50")
    graphics::legend("bottomright", legend = c("R2", "Q2"), lty = 1:2,
                     bty = "n")
  } else if (which == 3L) {
    user_plot(list(
      fit_response(x), x$fitted.values, xlab = "observed", ylab = "fitted",
      main = if (is.null(title)) {
        paste0("Training fit: R2 = ", format_stats(x$r2))
      } else {
        title
      }
    ), dots)
    graphics::abline(0, 1, col = "grey50")
  } else {
    plot_errors(x, dots)
  }
  invisible()
}

# The Q2 path of a metamodel, NA by component where it was not validated.
q2_path_or_na <- function(x) {
  q2 <- fit_q2_path(x)
  if (is.null(q2)) rep(NA_real_, length(fit_r2_path(x))) else q2
}

# 1 - R2 or 1 - Q2 for a log scale: errors of zero (an exact fit) or below,
# and missing ones, cannot be drawn there and are NA.
log_error <- function(v) {
  e <- 1 - v
  ifelse(is.finite(e) & e > 0, e, NA_real_)
}

# Each input's law, support and map, as summary() shows them.
bounds_table <- function(fit) {
  data.frame(input = names(fit$lower),
             law = vapply(fit$laws, format, character(1), USE.NAMES = FALSE),
             lower = unname(fit$lower), upper = unname(fit$upper),
             map = unname(mapply(map_label, fit$laws, fit$maps)))
}

print_bounds <- function(bounds, digits) {
  cat("\nInput laws and their supports\n")
  bounds$lower <- format_bounds(bounds$lower, digits)
  bounds$upper <- format_bounds(bounds$upper, digits)
  print(bounds, row.names = FALSE, right = TRUE)
}

# Panel 4: 1 - R2 and 1 - Q2 by number of components, on a log scale.
plot_errors <- function(x, dots) {
  r2 <- fit_r2_path(x)
  k <- seq_along(r2)
  e_r2 <- log_error(r2)
  e_q2 <- log_error(q2_path_or_na(x))
  shown <- c(e_r2, e_q2)
  range_y <- if (any(!is.na(shown))) range(shown, na.rm = TRUE) else c(1, 10)
  # Room above the curves for the label of the number kept.
  range_y[2] <- range_y[2] * 3
  user_plot(list(
    k, e_r2, type = "b", pch = 1, lty = 1, log = "y", ylim = range_y,
    xlab = "PLS components", ylab = "1 - R2 and 1 - Q2 (log scale)",
    main = "Error by number of components"
  ), dots)
  graphics::lines(k, e_q2, type = "b", pch = 2, lty = 2)
  graphics::abline(v = x$ncomp, col = "grey50")
  graphics::text(x$ncomp, range_y[2], paste0("kept: ", x$ncomp),
                 pos = 4, offset = 0.3, cex = 0.8, xpd = NA)
  graphics::legend("bottomleft", legend = c("1 - R2", "1 - Q2"), lty = 1:2,
                   pch = 1:2, bty = "n")
}

# Each input's law and its map onto [-1, 1], one line each.
print_laws <- function(laws, maps) {
  cat("  Laws, and the map of each input onto [-1, 1]:\n")
  labels <- mapply(map_label, laws, maps)
  cat(paste0("    ", format(names(laws)), " ~ ",
             format(vapply(laws, format, character(1))), "  ", labels,
             "\n"), sep = "")
}

# graphics::plot() with the panel's arguments, where those the user gave
# in `...` (named) replace the panel's own of the same name.
user_plot <- function(args, dots, fun = graphics::plot) {
  given <- names(dots)
  given <- given[!is.na(given) & nzchar(given)]
  named <- names(args)
  drop <- nzchar(named) & named %in% given
  do.call(fun, c(args[!drop], dots))
}

# The degrees the search of the fit `x` tried, one line each: the Q2 it
# compared (for a sparse basis, its selection's corrected leave-one-out
# criterion; for a whole basis, its validated Q2), the terms kept and the
# pool they came from.
print_search <- function(x, digits = 4) {
  search <- x$search
  if (is.null(search)) {
    return(invisible())
  }
  sparse <- sparse_basis(x)
  cat("  Degrees tried (", if (sparse) {
    "criterion Q2 of the selection, terms kept of the pool"
  } else {
    "validated Q2 of the whole basis, terms"
  }, "):\n", sep = "")
  chosen_rows <- which(search$chosen)
  cells <- paste0(
    "    degree ", format(search$degree, width = 2), ": ",
    # Each value to its own precision: one near 1 would otherwise give
    # every line its many decimals.
    format(format_stat_cells(if (sparse) search$q2_loo else search$q2_pls,
                             digits), justify = "left"), "  ",
    format(search$terms), if (sparse) paste0(" of ", format(search$pool)),
    ifelse(seq_len(nrow(search)) %in% chosen_rows, "  <- kept", ""),
    if (sparse) {
      paste0(
        ifelse(search$pool_rule == "grown", "  (pool grown)", ""),
        ifelse(search$size_rule %in% "cut back by its cross-validated error",
               "  (cut back by cross-validation)", ""),
        ifelse(search$size_rule %in% "sized by the folds",
               "  (sized by cross-validation)", ""),
        ifelse(search$size_rule %in% "past its cap, sized by the folds",
               "  (past its cap, sized by cross-validation)", ""),
        ifelse(search$stopped %in% "path at its cap", "  (at its cap)", ""),
        ifelse(search$stopped %in% "error at the floor of the fit",
               "  (at the floor)", "")
      )
    }
  )
  cat(cells, sep = "\n")
  invisible()
}
