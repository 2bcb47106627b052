# The memory budget: one rule for every function whose allocations grow
# with its arguments. They estimate, before allocating, the bytes their
# largest request needs and call check_memory(), so that a call too large
# for the machine stops with a message instead of R's bare "cannot
# allocate" or the system's out-of-memory killer.

#' Options of korvane
#'
#' Global settings, set with [options()] and read when a function needs
#' them.
#'
#' * `korvane.max_memory`: the memory budget of a single call, in bytes;
#'   default `4 * 1024^3` (4 GiB). A call whose largest allocations, as
#'   estimated from its arguments before anything is allocated, would take
#'   more stops with an error that names the argument, the size asked for
#'   and the budget. Raise it on a machine with the memory to spare, for
#'   instance `options(korvane.max_memory = 32 * 1024^3)`; `Inf` turns the
#'   check off. The estimate counts the large vectors and matrices that the
#'   call holds at its peak, not R's own overhead. It applies to
#'   - [design_runs()]: the design's probabilities and its columns, a few
#'     copies of `n` times the number of inputs doubles (the error names
#'     `n`);
#'   - [pce_fit()]: the largest design the fit may build, runs times terms
#'     of the given degree or, for a search of the degree, of the largest
#'     basis the search can reach (it stops before more than
#'     `r .terms_per_run` terms per run), with the copies its PLS fit and
#'     every cross-validation fold keep; a sparse fit holds its pool's
#'     design a few times, and its PLS fit and folds only the terms its
#'     path keeps (names `degree` when it is given, else `x`); with
#'     several outputs, also the metamodels of every output, which the
#'     set keeps (names `y`);
#'   - [pls_fit()]: `x` and its copies, about three more for every fold
#'     (names `x`);
#'   - [legendre_design()]: the design, rows of `x` times rows of `terms`,
#'     and the copy the compiled code hands back (names `terms`);
#'   - [predict()] of a metamodel: the design of `newdata` and its copies
#'     (names `newdata`);
#'   - [sobol_indices()] with `conf`: the coefficients and indices of every
#'     bootstrap refit (names `replicates`).
#' * `korvane.parallel_min_cells`: designs of fewer cells (rows times
#'   terms) than this, default `2^17`, are cross-validated in the calling
#'   process whatever the future plan; see [pce_fit()]. With several
#'   outputs, their fits stay in the calling process when the largest
#'   design one of them may build is smaller.
#' * `korvane.mc_points`: the most points of the default Monte Carlo of
#'   the indices of dependent inputs, default `4e6`; see
#'   [shapley_effects()].
#' * `korvane.chunk_seconds`: the seconds of work, default `1`, that the
#'   items sent to the workers (folds, outputs, bootstrap replicates) are
#'   gathered into, one chunk a future, where they take less: an
#'   interrupt leaves each worker to finish its chunk. `Inf` gives every
#'   worker an equal share at once. Results do not depend on it.
#'
#' @name korvane_options
#' @aliases korvane.max_memory
#' @examples
#' getOption("korvane.max_memory", 4 * 1024^3)
#' old <- options(korvane.max_memory = 16 * 1024^3)
#' options(old)
NULL

# The default when the option is unset: large enough for any design or fit
# of a few million runs, small enough to pass on a laptop.
.default_max_memory <- 4 * 1024^3

# The budget in force, in bytes. A value that is not a positive number is
# an error naming the option, so that a typo does not turn the check off.
memory_budget <- function() {
  budget <- getOption("korvane.max_memory", .default_max_memory)
  if (!is_plain_numeric(budget) || length(budget) != 1L || is.na(budget) ||
      !(budget > 0)) {
    abort_arg("korvane.max_memory", paste0(
      "(an option) must be a positive number of bytes, such as ",
      "4 * 1024^3, or Inf; not ", if (is_plain_numeric(budget) &&
        length(budget) == 1L) format_number(budget) else
        describe_type(budget), "."
    ))
  }
  as.double(budget)
}

# The memory model: the bytes of the pieces that the budgets of the calls
# add up. Every piece is doubles, 8 bytes each, counted in rows: a design
# of n runs on m columns is rows_bytes(n, m). The counts are whole
# numbers, so each product is exact (below 2^53 bytes) in any order.
.double_bytes <- 8

# `n` rows of `width` doubles each.
rows_bytes <- function(n, width) {
  .double_bytes * as.double(n) * width
}

# A PLS fit of n rows on p columns with `n_folds` folds (0 without
# validation), beyond the data given: their centred copies, the
# temporaries of the first sums (two n x p products and their binding),
# the copies .C makes of the deflated matrix, and the deflated training
# part and held-out rows of every fold with their temporaries, each kept
# to be resumed. Measured peaks (gc(), 500 to 8000 rows, 100 to 1600
# columns, up to 10 folds and leave-one-out, in pls_fit() and pce_fit())
# were 8 to 14 times n x p doubles, and 1.2 to 2.4 more per fold.
pls_fit_bytes <- function(n, p, n_folds) {
  rows_bytes(n, p * (16 + 3 * n_folds))
}

# A sparse search's path on n runs over a pool of `nterm` columns, taking
# at most `kept`: the pool's design, the centred copy of its free columns
# that the path scores and, while a degree joins, the new columns' raw
# design and their binding (three pool designs in all), and the path's
# orthonormal columns twice (stored and transposed) with their blocks.
path_bytes <- function(n, nterm, kept) {
  rows_bytes(n, 3 * nterm + 3 * kept)
}

# The results of one bootstrap refit on `m` terms and `n_idx` indices: its
# coefficients (in the list of results, unlisted, and as a matrix column),
# the variances of its terms (scaled, then squared) and its indices (sums
# and shares), with the list cells and the random seed future.apply keeps
# for it.
refit_result_bytes <- function(m, n_idx) {
  rows_bytes(1, 5 * m + 2 * n_idx) + 400
}

# Refuses, before it is allocated, a request of `bytes` above the budget:
# the error names `arg`, the argument whose value makes it large, and says
# what `what` (for instance "a design of 300,000,000 runs of 6 inputs")
# would take. Estimate `bytes` from the arguments alone, by the memory
# model above: the vectors and matrices the call holds at once at its
# peak, copies made by R included: an upper bound to within a small
# factor is what is wanted, not an exact count. Returns `bytes` invisibly.
check_memory <- function(bytes, arg, what) {
  bytes <- as.double(bytes)
  budget <- memory_budget()
  if (bytes > budget) {
    abort_arg(arg, paste0(
      "is too large: ", what, " would take about ", format_bytes(bytes),
      " of memory, above the budget of ", format_bytes(budget),
      ". Ask for less, or raise the budget with ",
      "options(korvane.max_memory = ", suggest_budget(bytes),
      ") (in bytes; see ?korvane_options)."
    ))
  }
  invisible(bytes)
}

# Bytes in binary units, to three significant digits or the units:
# "40.2 GiB", "1,023 bytes".
format_bytes <- function(bytes) {
  if (!is.finite(bytes)) {
    return(format(bytes))
  }
  units <- c("bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB")
  k <- 0L
  while (k < length(units) - 1L && bytes >= 1024^(k + 1L)) k <- k + 1L
  value <- bytes / 1024^k
  value <- if (value >= 1000) round(value) else signif(value, 3)
  paste(format(value, big.mark = ","), units[k + 1L])
}

# A budget to suggest: the request rounded up to two significant digits,
# written as R reads it back.
suggest_budget <- function(bytes) {
  scale <- 10^(floor(log10(bytes)) - 1)
  format(ceiling(bytes / scale) * scale, digits = 15)
}
