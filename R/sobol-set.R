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
    per <- Map(add_intervals, per, boot$outputs,
               lapply(folds, refit_spread),
               MoreArgs = list(conf = conf, interval = interval))
    aggregated <- add_intervals(aggregated, boot$aggregated, conf,
                                interval, aggregate_spread(fits, folds,
                                                           second_order))
  }
  new_sobol_set(aggregated, per)
}

# The aggregated indices of the expansions whose shares (variance_shares()
# of each output, with as many expansions each, one per replicate) are in
# `shares`: for each replicate and input, the sum over the outputs of the
# share times the output's variance, over the sum of the variances. Sums
# run over the outputs in their order.
aggregate_shares <- function(shares, second_order) {
  variances <- do.call(rbind, lapply(shares, `[[`, "variance"))
  weighted <- function(part) {
    m <- shares[[1L]][[part]]
    partial <- do.call(rbind, lapply(shares, function(s) {
      as.vector(s[[part]] * s$variance)
    }))
    matrix(col_sums(partial), nrow(m), ncol(m)) / col_sums(variances)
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
         variance = s$variance[rows])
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
           variance = s$variance[rows])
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
#' @param col The colours of the inputs' lines, one per input.
#' @param bar_col The fill colours of the aggregated first-order and total
#'   bars.
#' @param xlab,main The horizontal axis's label and the title of the
#'   lines' panel.
#' @param ... Passed on to [graphics::plot()] for the lines' panel; they
#'   replace its own settings of the same name (`ylim`, `log`, ...).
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
#' times <- seq(0, 1, length.out = 8)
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
  n_outputs <- check_count(n_outputs, "n_outputs", min = 0)
  agg <- x$aggregated
  k <- length(x$outputs)
  cat("Sobol' indices of ", k, " outputs\n", sep = "")
  cat("Aggregated (each input's partial variances summed over the ",
      "outputs, over the sum of their variances, ",
      format(attr(agg, "variance"), digits = digits), ")\n", sep = "")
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
plot.korvane_sobol_set <- function(x, at = NULL, col = NULL,
                                   bar_col = gray(c(0.35, 0.75)),
                                   xlab = "output",
                                   main = "Sobol' indices by output", ...) {
  k <- length(x$outputs)
  inputs <- x$aggregated$input
  d <- length(inputs)
  at <- check_positions(at, k)
  if (is.null(col)) {
    col <- grDevices::hcl.colors(max(d, 2L), "Dark 3")[seq_len(d)]
  }
  if (length(col) != d) {
    abort_arg("col", paste0("must give one colour per input (", d,
                            "), not ", length(col), "."))
  }
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old), add = TRUE)
  graphics::layout(matrix(1:2, 1L), widths = c(3, 1.4))
  bands <- !is.null(x$first_lower)
  top <- max(1, x$total, if (bands) x$total_upper, na.rm = TRUE)
  # Room above the lines for the legend.
  user_plot(list(
    range(at), c(0, top * 1.3), type = "n", xlab = xlab, ylab = "index",
    main = main
  ), list(...))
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
  for (i in seq_len(d)) {
    graphics::lines(at[o], x$first[o, i], col = col[i], lty = 1, lwd = 2)
    graphics::lines(at[o], x$total[o, i], col = col[i], lty = 2, lwd = 2)
  }
  graphics::legend("top", legend = c(inputs, "first order", "total"),
                   col = c(col, "black", "black"),
                   lty = c(rep(1, d), 1, 2), lwd = 2, bty = "n",
                   ncol = ceiling((d + 2) / 2), cex = 0.85)
  agg <- x$aggregated
  # Room above the bars for the legend.
  top <- max(1, agg$first, agg$total, agg$first_upper, agg$total_upper,
             na.rm = TRUE)
  index_bars(agg, NULL, bar_col, "Aggregated", "index", NULL,
             list(ylim = c(0, top * 1.3)))
  invisible(x)
}
