# The Sobol' indices' tables and bar charts: the print(), plot() and
# confint() methods of one output's indices, and what the methods of
# several outputs' and of the joint ones show of a "korvane_sobol" data
# frame.

# An index with its interval when there is one: "0.3139 [0.3012, 0.3255]".
index_cells <- function(df, col, digits) {
  fixed <- function(v) formatC(v, format = "f", digits = digits)
  lo <- df[[paste0(col, "_lower")]]
  if (is.null(lo)) {
    return(fixed(df[[col]]))
  }
  paste0(fixed(df[[col]]), " [", fixed(lo), ", ",
         fixed(df[[paste0(col, "_upper")]]), "]")
}

# The first-order and total indices of `x` (a "korvane_sobol" data frame),
# then its second-order ones under `second_title` when it has some. With
# the bias and standard error of bootstrap refits, one table per kind of
# index in the columns of the field's tools: original, bias, std. error,
# min. c.i., max. c.i.
print_index_tables <- function(x, digits, second_title) {
  second <- attr(x, "second_order")
  if (!is.null(x$first_se)) {
    cat("\nFirst-order indices\n")
    print(spread_table(data.frame(input = x$input), x, "first", digits),
          row.names = FALSE, right = TRUE)
    cat("\nTotal indices\n")
    print(spread_table(data.frame(input = x$input), x, "total", digits),
          row.names = FALSE, right = TRUE)
  } else {
    print(data.frame(input = x$input,
                     first = index_cells(x, "first", digits),
                     total = index_cells(x, "total", digits)),
          row.names = FALSE, right = TRUE)
  }
  if (!is.null(second) && nrow(second) > 0L) {
    cat("\n", second_title, "\n", sep = "")
    pairs <- data.frame(input1 = second$input1, input2 = second$input2)
    print(if (!is.null(second$second_se)) {
      spread_table(pairs, second, "second", digits)
    } else {
      cbind(pairs, second = index_cells(second, "second", digits))
    }, row.names = FALSE, right = TRUE)
  }
}

# The columns original, bias, std. error, min. c.i. and max. c.i. of the
# index `col` of `df`, after those of `rows`.
spread_table <- function(rows, df, col, digits) {
  fixed <- function(v) formatC(v, format = "f", digits = digits)
  rows$original <- fixed(df[[col]])
  rows$bias <- fixed(df[[paste0(col, "_bias")]])
  rows[["std. error"]] <- fixed(df[[paste0(col, "_se")]])
  rows[["min. c.i."]] <- fixed(df[[paste0(col, "_lower")]])
  rows[["max. c.i."]] <- fixed(df[[paste0(col, "_upper")]])
  rows
}

# Bootstrap intervals as error bars over the bars at `mids`. An interval
# shorter than the arrow heads is drawn as none (arrows() warns on arrows
# of no length on the device).
interval_arrows <- function(mids, lower, upper) {
  inches <- abs(graphics::grconvertY(upper, "user", "inches") -
                  graphics::grconvertY(lower, "user", "inches"))
  ok <- is.finite(lower) & is.finite(upper) & inches > 1e-3
  graphics::arrows(mids[ok], lower[ok], mids[ok], upper[ok], angle = 90,
                   code = 3, length = 0.04)
}

# The bar chart of plot.korvane_sobol(): the first-order and total
# indices of `x` side by side, with their intervals, and `reference`
# (NULL, or indices of the same inputs) as points; `dots` replace the
# chart's own barplot() arguments of the same name. The axis runs to a
# little above the largest value, and at least to `at_least`; the legend
# goes in the top corner, or above the bars (`legend_above`).
index_bars <- function(x, reference, col, main, ylab, reference_label,
                       dots, at_least = 1, legend_above = FALSE) {
  heights <- rbind(first = x$first, total = x$total)
  colnames(heights) <- x$input
  lower <- rbind(x$first_lower, x$total_lower)
  upper <- rbind(x$first_upper, x$total_upper)
  ref <- if (!is.null(reference)) {
    rbind(reference$first, reference$total)
  }
  draw_bars(heights, lower, upper, ref, col, main, ylab,
            c("first order", "total"), reference_label, dots, at_least,
            legend_above)
}

# The second-order indices of `x` as bars, one per pair, with their
# intervals and the reference's second-order indices as points.
second_bars <- function(x, reference, col, main, ylab, reference_label,
                        dots) {
  second <- need_second_order(x)
  heights <- matrix(second$second, 1L,
                    dimnames = list(NULL, paste0(second$input1, ":",
                                                 second$input2)))
  ref_second <- attr(reference, "second_order")
  ref <- if (!is.null(ref_second) &&
             nrow(ref_second) == nrow(second)) {
    matrix(ref_second$second, 1L)
  }
  as_row <- function(v) if (!is.null(v)) matrix(v, 1L)
  draw_bars(heights, as_row(second$second_lower), as_row(second$second_upper),
            ref, col[1L], main, ylab,
            "second order", reference_label, dots, 0)
}

# The second-order indices of `x`, which panel 2 of its plot needs.
need_second_order <- function(x) {
  second <- attr(x, "second_order")
  if (is.null(second)) {
    abort_arg("which", paste0(
      "asks for panel 2, the second-order indices, which `x` does not ",
      "hold: compute them with sobol_indices(fit, second_order = TRUE)."
    ))
  }
  if (!nrow(second)) {
    abort_arg("which", paste0(
      "asks for panel 2, the second-order indices, of which `x` has none: ",
      "a metamodel of one input has no pair of inputs."
    ))
  }
  second
}

# Bars of `heights` (one row per kind of index, one column per label),
# beside each other, with intervals `lower` and `upper` (matrices as
# `heights`, or empty) and reference points `ref` (NULL or as `heights`).
# The labels are drawn in full: across the bars where they fit, else along
# them and smaller if need be, unless the user gave `names.arg`,
# `axisnames` or `las`.
draw_bars <- function(heights, lower, upper, ref, col, main, ylab,
                      legend_text, reference_label, dots, at_least,
                      legend_above = FALSE) {
  bars <- length(lower) == length(heights) && length(heights) > 0L
  top <- max(at_least, heights, ref, if (bars) upper, na.rm = TRUE)
  if (!(top > 0)) top <- 1
  given <- names(dots)
  own_labels <- !any(c("names.arg", "axisnames", "las") %in% given)
  cex_names <- if (is.null(dots$cex.names)) graphics::par("cex.axis") else
    dots$cex.names
  # The user's barplot() arguments (ylim, las, ...) win over these.
  args <- list(heights, beside = TRUE, col = col, ylim = c(0, top * 1.08),
               main = main, ylab = ylab)
  if (own_labels) args$axisnames <- FALSE
  mids <- user_plot(args, dots, graphics::barplot)
  mids <- matrix(mids, nrow(heights))
  if (own_labels) {
    bar_labels(colMeans(mids), colnames(heights), cex_names)
  }
  if (bars) {
    interval_arrows(mids, lower, upper)
  }
  legend_pch <- rep(NA, length(legend_text))
  legend_fill <- col
  if (!is.null(ref)) {
    graphics::points(mids, ref, pch = 23, bg = "white", cex = 1.3)
    legend_text <- c(legend_text, reference_label)
    legend_pch <- c(legend_pch, 23)
    legend_fill <- c(legend_fill, NA)
  }
  if (legend_above) {
    graphics::legend(graphics::grconvertX(0.5, "npc"),
                     graphics::grconvertY(1, "npc"), legend = legend_text,
                     fill = legend_fill, pch = legend_pch, border = NA,
                     bty = "n", horiz = TRUE, xjust = 0.5, yjust = 0,
                     xpd = NA, cex = 0.85)
  } else {
    graphics::legend("topright", legend = legend_text, fill = legend_fill,
                     pch = legend_pch, border = NA, bty = "n")
  }
  invisible(mids)
}

# The labels of bars centred at `at`, every one of them: across the axis
# where the widest fits between two centres, else along it, smaller when
# even so they would overlap.
bar_labels <- function(at, labels, cex) {
  gap <- if (length(at) > 1L) min(diff(at)) else Inf
  gap_in <- abs(diff(graphics::grconvertX(c(0, gap), "user", "inches")))
  wide <- max(graphics::strwidth(labels, "inches", cex = cex))
  las <- 1L
  if (wide > 0.9 * gap_in) {
    las <- 2L
    high <- graphics::strheight("M", "inches", cex = cex) * 1.3
    # Along the bars, the labels must fit between two bars and in the
    # bottom margin, below the axis line's offset.
    room <- graphics::par("mai")[1] -
      (graphics::par("mgp")[2] + 0.3) * graphics::par("csi")
    cex <- cex * min(1, gap_in / high, max(room, 0.1) / wide)
  }
  graphics::axis(1, at = at, labels = labels, lty = 0, cex.axis = cex,
                 las = las, gap.axis = -1)
}

#' @export
print.korvane_sobol <- function(x, digits = 4, ...) {
  digits <- check_digits(digits)
  if (!all(c("input", "first", "total") %in% names(x))) {
    return(NextMethod())
  }
  cat("Sobol' indices")
  v <- attr(x, "variance")
  if (!is.null(v)) {
    cat(" (total variance ", format_variance(v, digits), ")", sep = "")
  }
  cat("\n")
  print_source(attr(x, "source"))
  conf <- attr(x, "conf")
  if (!is.null(conf)) {
    kind <- attr(x, "interval")
    cat(format(100 * conf), "% bootstrap ",
        if (identical(kind, "percentile")) "percentile" else "normal",
        " intervals from ", attr(x, "replicates"), " refits", sep = "")
    folds <- attr(x, "fold_refits")
    if (!is.null(folds)) {
      cat(",\nwidened to the spread of the whole fit redone on", folds,
          "folds")
    }
    cat("\n")
  }
  print_index_tables(x, digits, "Second-order indices")
  invisible(x)
}

#' Bar chart of Sobol' indices
#'
#' Draws, with base graphics, the first-order and total indices of every
#' input side by side (panel 1), or the second-order index of every pair
#' of inputs (panel 2, for indices computed with `second_order = TRUE`),
#' optionally with reference values (for instance the analytic indices of
#' a test function) marked on the bars. Indices computed with intervals
#' (`sobol_indices(fit, conf = )`) get them as error bars. Every bar is
#' labelled: across the axis where the labels fit, else along it.
#'
#' @param x Sobol' indices, as returned by [sobol_indices()],
#'   [ishigami_indices()] or [sobol_g_indices()].
#' @param which The panels to draw, 1 and/or 2, one after the other as
#'   [stats::plot.lm()] draws them.
#' @param reference `NULL`, or indices of the same inputs in the same form,
#'   drawn as points over the bars.
#' @param col The fill colours of the first-order and total bars (the
#'   first for the second-order bars).
#' @param reference_label The legend's name for the reference points, such
#'   as `"analytic"`.
#' @param main,ylab Title and axis label; by default each panel's own
#'   title. A `main` of one title per panel gives each its own.
#' @param ask `TRUE` to be asked before each new page; by default, when the
#'   panels do not fit in the figures of the current layout on an
#'   interactive device.
#' @param ... Graphics arguments passed on to [graphics::barplot()]
#'   (`cex.names`, `las`, `ylim`, `border`, ...); they replace the chart's
#'   own settings of the same name, such as `ylim` (by default from 0 to a
#'   little above the largest index, interval or reference, and at least
#'   1 for panel 1).
#' @return `x`, invisibly.
#' @importFrom grDevices gray
#' @examples
#' s <- ishigami_indices()
#' plot(s)
#' @export
plot.korvane_sobol <- function(x, which = 1, reference = NULL,
                               col = gray(c(0.35, 0.75)),
                               main = NULL, ylab = "index",
                               reference_label = "reference",
                               ask = prod(graphics::par("mfcol")) <
                                 length(which) &&
                                 grDevices::dev.interactive(),
                               ...) {
  which <- check_which(which, 2L)
  if (!is.null(reference)) {
    if (!is.data.frame(reference) ||
        !all(c("first", "total") %in% names(reference)) ||
        nrow(reference) != nrow(x)) {
      abort_arg("reference", paste0(
        "must be Sobol' indices of the same ", nrow(x), " inputs."
      ))
    }
  }
  if (2L %in% which) {
    need_second_order(x)
  }
  ask <- check_flag(ask, "ask")
  titles <- if (is.null(main)) {
    c("Sobol' indices", "Second-order Sobol' indices")[which]
  } else {
    rep_len(main, length(which))
  }
  if (ask) {
    old_ask <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old_ask), add = TRUE)
  }
  for (i in seq_along(which)) {
    if (which[i] == 1L) {
      index_bars(x, reference, col, titles[[i]], ylab, reference_label,
                 list(...))
    } else {
      second_bars(x, reference, col, titles[[i]], ylab, reference_label,
                  list(...))
    }
  }
  invisible(x)
}

#' Bootstrap intervals of Sobol' indices
#'
#' The intervals that [sobol_indices()] computed with `conf`, as a matrix
#' in the form of [stats::confint()] of a linear model: one row per index,
#' the bounds in two columns labelled by their levels.
#'
#' @param object Sobol' indices computed by `sobol_indices(fit, conf = )`.
#' @param parm The indices to give, by row name (such as `"total x1"`) or
#'   position; all by default.
#' @param level The confidence level: that of the intervals computed (the
#'   default). Another level needs new refits: call
#'   `sobol_indices(fit, conf = level)`.
#' @param ... Unused: any argument given there is an error.
#' @return A matrix with the rows `first <input>` and `total <input>` for
#'   every input, then `second <input1>:<input2>` for every pair when the
#'   second-order indices were computed, and the columns of the lower and
#'   upper bounds, named as `confint()` names them (`"2.5 %"`,
#'   `"97.5 %"`).
#' @examples
#' set.seed(1)
#' x <- matrix(runif(600, -pi, pi), ncol = 3)
#' fit <- pce_fit(x, ishigami(x), degree = 6, lower = -pi, upper = pi)
#' set.seed(2)
#' s <- sobol_indices(fit, conf = 0.9, replicates = 20)
#' confint(s)
#' confint(s, c("first x1", "total x1"))
#' @importFrom stats confint
#' @export
confint.korvane_sobol <- function(object, parm, level = attr(object, "conf"),
                                  ...) {
  check_dots_empty(...)
  conf <- interval_level(object, "first_lower", level, "sobol_indices")
  rows <- c(paste("first", object$input), paste("total", object$input))
  lower <- c(object$first_lower, object$total_lower)
  upper <- c(object$first_upper, object$total_upper)
  second <- attr(object, "second_order")
  # length(): one input has no pairs, and paste0() of none gives one name.
  if (length(second$second_lower)) {
    rows <- c(rows, paste0("second ", second$input1, ":", second$input2))
    lower <- c(lower, second$second_lower)
    upper <- c(upper, second$second_upper)
  }
  interval_matrix(rows, lower, upper, conf, parm)
}
