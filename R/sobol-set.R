# Sobol' indices of several outputs: each output's, from its own
# expansion, and the aggregated ones, each input's partial variances
# summed over the outputs over the sum of the outputs' variances. Their
# bootstrap intervals refit every output on the same resampled runs, so
# that the outputs of one run stay together as the simulator gave them.

# sobol_indices() of a set, its arguments checked there.
set_indices <- function(set, second_order, conf, replicates, interval) {
  fits <- set_fits(set)
  if (!is.null(conf)) {
    bytes <- fsum(vapply(fits, bootstrap_bytes, numeric(1),
                         replicates = replicates,
                         second_order = second_order))
    check_memory(bytes, "replicates", paste0(
      format(replicates, big.mark = ","), " bootstrap refits of ",
      length(fits), " outputs"
    ))
  }
  warn_set(set)
  shares <- lapply(fits, function(f) {
    variance_shares(f$terms, unname(f$coefficients), second_order,
                    map_factors(f$maps))
  })
  per <- Map(function(f, s) shares_indices(s, f$terms, second_order),
             fits, shares)
  agg <- aggregate_shares(shares, second_order)
  inputs <- per[[1L]]$input
  second <- NULL
  if (second_order) {
    pairs <- attr(per[[1L]], "second_order")
    second <- data.frame(input1 = pairs$input1, input2 = pairs$input2,
                         second = agg$second[1L, ])
  }
  aggregated <- new_sobol(inputs, agg$first[1L, ], agg$total[1L, ],
                          variance = agg$variance, second = second)
  if (!is.null(conf)) {
    boot <- bootstrap_set(fits, replicates, second_order)
    folds <- lapply(fits, refit_shares, second_order = second_order)
    spreads <- lapply(folds, refit_spread)
    per <- Map(function(s, b, sp) {
      add_spread(add_intervals(s, b, conf, interval, sp), b, sp)
    }, per, boot$outputs, spreads)
    agg_spread <- aggregate_spread(fits, folds, second_order)
    aggregated <- add_spread(add_intervals(aggregated, boot$aggregated,
                                           conf, interval, agg_spread),
                             boot$aggregated, agg_spread)
  }
  # Each output's indices as sobol_indices() of its metamodel gives them.
  per <- Map(function(s, f) {
    attr(s, "source") <- fit_source(f)
    s
  }, per, fits)
  out <- new_sobol_set(aggregated, per)
  out$source <- paste0("From the metamodels of ", length(fits),
                       " outputs on ", format(fit_nobs(fits[[1L]]),
                                              big.mark = ","), " runs")
  out
}

# The bias (the refits' mean less the estimate) and standard error of
# every index, beside its interval, from the replicates `boot` (NA with
# fewer than two): the replicates' standard deviation, or the folds'
# refits' spread `fold` (refit_spread()) where that is the larger, as the
# interval is widened to it.
add_spread <- function(s, boot, fold = NULL) {
  spread <- function(m, est, sd) {
    if (is.null(m) || nrow(m) < 2L) {
      na <- rep(NA_real_, length(est))
      return(list(bias = na, se = na))
    }
    r <- nrow(m)
    mu <- col_sums(m) / r
    se <- sqrt(col_sums((m - rep(mu, each = r))^2) / (r - 1))
    list(bias = mu - est, se = if (is.null(sd)) se else pmax(se, sd))
  }
  for (part in c("first", "total")) {
    b <- spread(boot[[part]], s[[part]], fold[[part]])
    s[[paste0(part, "_bias")]] <- b$bias
    s[[paste0(part, "_se")]] <- b$se
  }
  second <- attr(s, "second_order")
  if (!is.null(second)) {
    b <- spread(boot$second, second$second, fold$second)
    second$second_bias <- b$bias
    second$second_se <- b$se
    attr(s, "second_order") <- second
  }
  s
}

# What indices were computed from, for their print-out: the metamodel's
# runs, terms and components, and its validated Q2. Not its call: indices
# of equal metamodels, however called, are identical objects, and an
# output of a set gives those of its metamodel alone.
fit_source <- function(fit) {
  paste0(
    "From a metamodel of ", format(fit_nobs(fit), big.mark = ","), " runs: ",
    nrow(fit$terms), " terms, ", fit$ncomp, " PLS component",
    if (fit$ncomp != 1L) "s", if (is.finite(fit$q2)) {
      paste0("; Q2 = ", format_q2(fit), q2_label(fit))
    }
  )
}

# The aggregated indices of the expansions whose shares (variance_shares()
# of each output, with as many expansions each, one per replicate) are in
# `shares`: for each replicate and input, the sum over the outputs of the
# share times the output's variance, over the sum of the variances. Sums
# run over the outputs in their order. The weights are the variances
# times one power of two per replicate, which the ratio does not see:
# 1 unless some variance overflows or underflows, where the weights are
# the scaled variances brought to the largest one's scale.
aggregate_shares <- function(shares, second_order) {
  variances <- do.call(rbind, lapply(shares, `[[`, "variance"))
  # log2 of each variance's scale: the variance is scaled_variance * 2^e.
  e <- do.call(rbind, lapply(shares, function(s) -2 * log2(s$scale)))
  top <- apply(e, 2L, max)
  weights <- do.call(rbind, lapply(seq_along(shares), function(k) {
    shares[[k]]$scaled_variance * 2^(e[k, ] - top)
  }))
  weighted <- function(part) {
    m <- shares[[1L]][[part]]
    partial <- do.call(rbind, lapply(seq_along(shares), function(k) {
      as.vector(shares[[k]][[part]] * weights[k, ])
    }))
    matrix(col_sums(partial), nrow(m), ncol(m)) / col_sums(weights)
  }
  list(first = weighted("first"), total = weighted("total"),
       second = if (second_order) weighted("second"),
       variance = col_sums(variances))
}

# The folds' spread (refit_spread()) of the aggregated indices: each
# fold's refits of every output aggregated, over the folds where every
# output fitted; NULL without refits.
aggregate_spread <- function(fits, folds, second_order) {
  if (any(vapply(folds, is.null, logical(1)))) {
    return(NULL)
  }
  ok <- Reduce(`&`, lapply(fits, function(f) {
    !vapply(f$refits, is.null, logical(1))
  }))
  if (sum(ok) < 2L) {
    return(NULL)
  }
  kept <- Map(function(f, s) {
    rows <- match(which(ok), which(!vapply(f$refits, is.null, logical(1))))
    list(first = s$first[rows, , drop = FALSE],
         total = s$total[rows, , drop = FALSE],
         second = if (second_order) s$second[rows, , drop = FALSE],
         variance = s$variance[rows],
         scaled_variance = s$scaled_variance[rows], scale = s$scale[rows])
  }, fits, folds)
  agg <- aggregate_shares(kept, second_order)
  split <- folds[[1L]]$split[match(which(ok), which(
    !vapply(fits[[1L]]$refits, is.null, logical(1))
  ))]
  refit_spread(c(agg, list(split = split)))
}

# Bootstrap refits of every output of a set on the same resampled runs
# (bootstrap_refits()). Returns `outputs`, each output's refits as
# bootstrap_indices() returns them, and `aggregated`, the aggregated
# indices of the replicates where every output could be refitted.
bootstrap_set <- function(fits, replicates, second_order) {
  refits <- bootstrap_refits(fits, replicates, second_order)
  outputs <- lapply(refits, replicate_indices, second_order = second_order)
  every <- Reduce(`&`, lapply(refits, `[[`, "ok"))
  aggregated <- list(ncomp = integer(), failed = sum(!every))
  if (any(every)) {
    # Each output's rows of the replicates where every output fitted.
    kept <- lapply(refits, function(r) {
      rows <- match(which(every), which(r$ok))
      s <- r$shares
      list(first = s$first[rows, , drop = FALSE],
           total = s$total[rows, , drop = FALSE],
           second = if (second_order) s$second[rows, , drop = FALSE],
           variance = s$variance[rows],
           scaled_variance = s$scaled_variance[rows],
           scale = s$scale[rows])
    })
    agg <- aggregate_shares(kept, second_order)
    aggregated <- list(first = agg$first, total = agg$total,
                       second = agg$second, ncomp = which(every),
                       failed = sum(!every))
  }
  list(outputs = outputs, aggregated = aggregated)
}

new_sobol_set <- function(aggregated, outputs) {
  pick <- function(col) {
    m <- do.call(rbind, lapply(outputs, `[[`, col))
    if (is.null(m)) {
      return(NULL)
    }
    dimnames(m) <- list(names(outputs), aggregated$input)
    m
  }
  out <- list(
    aggregated = aggregated, outputs = outputs,
    first = pick("first"), total = pick("total"),
    variance = vapply(outputs, attr, numeric(1), "variance")
  )
  if (!is.null(attr(aggregated, "conf"))) {
    for (col in c("first_lower", "first_upper", "total_lower",
                  "total_upper")) {
      out[[col]] <- pick(col)
    }
  }
  structure(out, class = "korvane_sobol_set")
}

#' Sobol' indices of several outputs
#'
#' [sobol_indices()] of the metamodels of several outputs
#' ([korvane_pce_set]) gives each output's indices, exactly those of
#' `sobol_indices(fit[[output]])`, and the aggregated indices, which are
#' what to read first for a field or a time series: for input
#' \eqn{i}{i}, the sum over the outputs \eqn{k}{k} of its partial
#' variances over the sum of the outputs' variances,
#' \deqn{S_i = \sum_k V_k S_{i,k} / \sum_k V_k,}{S_i = sum_k V_k S_ik /
#' sum_k V_k,}
#' the share of the field's total variance that the input explains (first
#' order) or takes part in (total). The outputs weigh as their variances
#' do: put outputs of different units or scales on a common one first, if
#' they should count alike.
#'
#' With `conf`, every replicate draws the runs once and refits every output
#' on them with its own terms and number of components, so each output's
#' intervals are those of its own metamodel from the same seed (see the
#' *Intervals* section of [sobol_indices()]), and the aggregated indices
#' get intervals from the same replicates, over which the outputs of a run
#' stay together. The intervals follow from [set.seed()] whatever the
#' [future::plan()].
#'
#' @param x Indices returned by [sobol_indices()] for several outputs.
#' @param digits Decimals of the indices.
#' @param n_outputs How many outputs the print-out lists one by one; with
#'   more, it gives the range of each index over the outputs instead.
#' @param at The positions of the outputs on the horizontal axis (such as
#'   the times of a time series), one per output; by default 1, 2, ...
#' @param col The colours of the inputs' lines, one per input; by default
#'   the Okabe-Ito palette of [grDevices::palette.colors()] (without its
#'   black), and, with more than its eight colours, a symbol per input on
#'   the lines.
#' @param bar_col The fill colours of the aggregated first-order and total
#'   bars.
#' @param which For `plot()`, the panels to draw: 1, every input's indices
#'   against the outputs; 2, the bars of the aggregated indices. Both (the
#'   default) on a device of one figure are drawn side by side; otherwise
#'   the panels go one after the other, as [stats::plot.lm()] draws them.
#' @param xlab,main The horizontal axis's label of the lines' panel, and
#'   the panels' titles (one per panel drawn, or one for all).
#' @param ask For `plot()`: `TRUE` to be asked before each new page; by
#'   default, when the panels do not fit in the figures of the current
#'   layout on an interactive device (never for the two side by side).
#' @param ... Graphics arguments, each to the panel it belongs to: those
#'   only [graphics::barplot()] takes (`cex.names`, `border`, `space`,
#'   ...) to the bars, the look of text and axes (`las`, `cex.axis`,
#'   `cex.lab`, `cex.main`, `font.*`, `col.*`, `family`) to both, and the
#'   others (`ylim`, `log`, `xlim`, ...) to [graphics::plot()] for the
#'   lines' panel, or to the bars when it is the only panel drawn. They
#'   replace the panel's own settings of the same name.
#' @return `sobol_indices()` gives an object of class
#'   `"korvane_sobol_set"`, a list with `aggregated` (the aggregated
#'   indices, a `"korvane_sobol"` data frame as for one output, whose
#'   attribute `variance` is the sum of the outputs' variances, with its
#'   intervals and `second_order` when asked for), `outputs` (a named list
#'   of every output's `"korvane_sobol"` indices), `first` and `total`
#'   (matrices, one row per output and one column per input), `variance`
#'   (each output's variance) and, with intervals, `first_lower`,
#'   `first_upper`, `total_lower` and `total_upper` (matrices as `first`).
#'   `print()` and `plot()` return `x` invisibly; the plot draws every
#'   input's first-order (solid) and total (dashed) indices against the
#'   output, with their intervals as bands when there are some, beside the
#'   bars of the aggregated indices.
#' @seealso [sobol_indices()], [korvane_pce_set].
#' @examples
#' set.seed(1)
#' x <- matrix(runif(600, -pi, pi), ncol = 3)
#' times <- seq(0, 1, length.out = 5)
#' y <- sapply(times, function(s) ishigami(x, a = 7 * s))
#' fit <- pce_fit(x, y, degree = 6, lower = -pi, upper = pi)
#' s <- sobol_indices(fit)
#' s
#' plot(s, at = times, xlab = "time")
#' @name sobol_set
NULL

#' @rdname sobol_set
#' @export
print.korvane_sobol_set <- function(x, digits = 4, n_outputs = 20, ...) {
  digits <- check_digits(digits)
  n_outputs <- check_count(n_outputs, "n_outputs", min = 0)
  agg <- x$aggregated
  k <- length(x$outputs)
  cat("Sobol' indices of ", k, " outputs\n", sep = "")
  print_provenance(x$call)
  if (!is.null(x$source)) cat(x$source, "\n", sep = "")
  cat("Aggregated (each input's partial variances summed over the ",
      "outputs, over the sum of their variances, ",
      format_variance(attr(agg, "variance"), digits), ")\n", sep = "")
  conf <- attr(agg, "conf")
  if (!is.null(conf)) {
    cat(format(100 * conf), "% bootstrap ", attr(agg, "interval"),
        " intervals from ", attr(agg, "replicates"), " refits of every ",
        "output on the same resampled runs\n", sep = "")
  }
  print_index_tables(agg, digits, "Second-order indices, aggregated")
  fixed <- function(v) formatC(v, format = "f", digits = digits)
  if (k <= n_outputs) {
    cat("\nBy output (first-order and total indices",
        if (!is.null(conf)) "; intervals in `outputs`", ")\n", sep = "")
    by <- data.frame(output = names(x$outputs),
                     variance = format(x$variance, digits = digits))
    for (i in seq_along(agg$input)) {
      by[[paste("first", agg$input[i])]] <- fixed(x$first[, i])
    }
    for (i in seq_along(agg$input)) {
      by[[paste("total", agg$input[i])]] <- fixed(x$total[, i])
    }
    print(by, row.names = FALSE, right = TRUE)
  } else {
    cat("\nRange over the ", k, " outputs (each output's indices in ",
        "`outputs`, `first` and `total`)\n", sep = "")
    span <- function(m) {
      paste(fixed(apply(m, 2L, min)), "to", fixed(apply(m, 2L, max)))
    }
    print(data.frame(input = agg$input, first = span(x$first),
                     total = span(x$total)),
          row.names = FALSE, right = TRUE)
  }
  invisible(x)
}

#' @rdname sobol_set
#' @export
plot.korvane_sobol_set <- function(x, which = 1:2, at = NULL, col = NULL,
                                   bar_col = gray(c(0.35, 0.75)),
                                   xlab = "output", main = NULL,
                                   ask = prod(graphics::par("mfcol")) <
                                     length(which) &&
                                     grDevices::dev.interactive(),
                                   ...) {
  which <- check_which(which, 2L)
  k <- length(x$outputs)
  inputs <- x$aggregated$input
  d <- length(inputs)
  at <- check_positions(at, k)
  if (is.null(col)) {
    col <- input_colours(d)
  }
  if (length(col) != d) {
    abort_arg("col", paste0("must give one colour per input (", d,
                            "), not ", length(col), "."))
  }
  titles <- if (is.null(main)) {
    c("Sobol' indices by output", "Aggregated")[which]
  } else {
    rep_len(main, length(which))
  }
  dots <- split_panel_dots(list(...), length(which) == 2L)
  # Both panels on a device of one figure: side by side, as one figure.
  side <- length(which) == 2L && prod(graphics::par("mfcol")) == 1L
  if (side) {
    old <- graphics::par(no.readonly = TRUE)
    on.exit(graphics::par(old), add = TRUE)
    if (missing(ask)) ask <- FALSE
    graphics::layout(matrix(1:2, 1L), widths = c(3, 1.4))
  }
  ask <- check_flag(ask, "ask")
  if (ask) {
    old_ask <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old_ask), add = TRUE)
  }
  for (i in seq_along(which)) {
    mar <- graphics::par("mar")
    if (which[i] == 1L) {
      set_lines_panel(x, at, col, xlab, titles[[i]], dots$lines)
    } else {
      # Room above the bars for their legend.
      graphics::par(mar = mar + c(0, 0, 1, 0))
      index_bars(x$aggregated, NULL, bar_col, titles[[i]], "index", NULL,
                 dots$bars, at_least = 0, legend_above = TRUE)
    }
    graphics::par(mar = mar)
  }
  invisible(x)
}

# Distinct colours for d inputs' lines: the Okabe-Ito palette, made to be
# told apart with the common colour-vision deficiencies, without its black
# (the legend's key to solid and dashed); beyond its eight, its colours
# again, the lines then told apart by their symbols.
input_colours <- function(d) {
  pal <- unname(grDevices::palette.colors(9L, "Okabe-Ito"))[-1L]
  pal[(seq_len(d) - 1L) %% length(pal) + 1L]
}

# Graphics arguments of the set's plot, by panel: those only barplot()
# takes go to the bars, the shared look of text and axes to both, and the
# rest to the lines' panel (to the bars when that is the only one drawn).
split_panel_dots <- function(dots, both) {
  named <- names(dots)
  if (is.null(named)) named <- rep("", length(dots))
  bar_only <- c("cex.names", "names.arg", "space", "width", "horiz",
                "density", "angle", "border", "axisnames", "axis.lty",
                "offset", "inside")
  shared <- c("las", "cex.axis", "cex.lab", "cex.main", "font.axis",
              "font.lab", "font.main", "col.axis", "col.lab", "col.main",
              "family", "mgp", "tcl")
  to_bars <- named %in% bar_only
  common <- named %in% shared
  if (both) {
    list(lines = dots[!to_bars], bars = dots[to_bars | common])
  } else {
    list(lines = dots[!to_bars], bars = dots)
  }
}

# The lines' panel: every input's first-order (solid) and total (dashed)
# indices against the outputs, with their bands, and the legend in the
# right margin, beside the lines.
set_lines_panel <- function(x, at, col, xlab, main, dots) {
  inputs <- x$aggregated$input
  d <- length(inputs)
  k <- length(at)
  bands <- !is.null(x$first_lower)
  top <- max(x$first, x$total, if (bands) x$total_upper, na.rm = TRUE)
  if (!(top > 0)) top <- 1
  # Symbols on the lines once the colours repeat.
  pch <- if (d > 8L) (c(16, 17, 15, 1, 2, 0, 5, 6, 3, 4, 8, 18,
                        7, 9, 10, 11, 12, 13, 14))[(seq_len(d) - 1L) %%
                                                      19L + 1L]
  labels <- c(inputs, "first order", "total")
  key <- legend_size(labels, d + 2L, cex = 0.85)
  mar <- graphics::par("mar")
  graphics::par(mar = c(mar[1:3], key$lines))
  user_plot(list(
    range(at), c(0, top * 1.04), type = "n", xlab = xlab, ylab = "index",
    main = main
  ), dots)
  o <- order(at)
  if (bands) {
    for (i in seq_len(d)) {
      for (part in c("first", "total")) {
        lo <- x[[paste0(part, "_lower")]][o, i]
        hi <- x[[paste0(part, "_upper")]][o, i]
        graphics::polygon(c(at[o], rev(at[o])), c(lo, rev(hi)),
                          col = grDevices::adjustcolor(col[i], 0.2),
                          border = NA)
      }
    }
  }
  marks <- unique(round(seq(1, k, length.out = min(k, 8L))))
  for (i in seq_len(d)) {
    graphics::lines(at[o], x$first[o, i], col = col[i], lty = 1, lwd = 2)
    graphics::lines(at[o], x$total[o, i], col = col[i], lty = 2, lwd = 2)
    if (!is.null(pch)) {
      graphics::points(at[o][marks], x$first[o, i][marks], col = col[i],
                       pch = pch[i])
      graphics::points(at[o][marks], x$total[o, i][marks], col = col[i],
                       pch = pch[i])
    }
  }
  graphics::legend(graphics::grconvertX(1, "npc"),
                   graphics::grconvertY(1, "npc"), legend = labels,
                   col = c(col, "black", "black"),
                   lty = c(rep(1, d), 1, 2), lwd = 2,
                   pch = c(if (is.null(pch)) rep(NA, d) else pch, NA, NA),
                   bty = "n", ncol = key$ncol, cex = 0.85, xpd = NA,
                   inset = 0)
  invisible()
}

# The right margin, in lines, that a legend of `labels` in `n` rows or
# fewer needs beside a panel, and its number of columns: one, or more
# where the rows would not fit the height of the figure.
legend_size <- function(labels, n, cex) {
  cex <- cex * graphics::par("cex")
  char_w <- graphics::par("cin")[1] * cex
  char_h <- graphics::par("cin")[2] * cex
  mar <- graphics::par("mar")
  high <- graphics::par("fin")[2] - (mar[1] + mar[3]) * graphics::par("csi")
  ncol <- max(1L, ceiling(n * char_h * 1.05 / max(high, char_h)))
  text_w <- max(graphics::strwidth(labels, "inches", cex = cex))
  # The line and symbol (two characters), the gaps, the text.
  column_w <- text_w + 3.5 * char_w
  list(ncol = ncol,
       lines = ncol * column_w / graphics::par("csi") + 1)
}

# The aggregated part of the indices or effects of a set (`output`
# NULL), or that of the output `output` (its name or position).
set_part <- function(object, output) {
  if (is.null(output)) {
    return(object$aggregated)
  }
  object$outputs[[output_position(names(object$outputs), output,
                                  "output")]]
}

#' @rdname sobol_set
#' @param object For `confint()`: indices of several outputs computed with
#'   `conf`.
#' @param parm,level As for [confint.korvane_sobol()].
#' @param output For `confint()`: `NULL` (the default) for the intervals of
#'   the aggregated indices, or an output (its name or position) for that
#'   output's.
#' @export
confint.korvane_sobol_set <- function(object, parm,
                                      level = attr(object$aggregated,
                                                   "conf"),
                                      output = NULL, ...) {
  check_dots_empty(...)
  s <- set_part(object, output)
  if (is.null(attr(s, "conf"))) {
    abort_arg("object", paste0(
      "has no intervals: compute them with sobol_indices(fit, conf = ",
      "0.95)."
    ))
  }
  if (missing(parm)) confint(s, level = level) else
    confint(s, parm, level = level)
}
