# Designs of experiments: runs drawn in the unit cube of probabilities and
# sent through each input's quantile function. A Latin hypercube is a few
# lines of base R; the low-discrepancy sequences come from qrng.

#' A design of runs for a simulator
#'
#' Draws `n` runs of independent inputs with the given laws, as a data
#' frame ready to be run through the simulator and then given to
#' [pce_fit()], which takes the laws from it.
#'
#' * `"lhs"`: a Latin hypercube. For every input, \[0, 1\] is cut into `n`
#'   strata of probability \eqn{1/n}{1/n}, and each stratum holds exactly
#'   one run, at a uniform point inside it; the strata are paired across
#'   inputs by independent random permutations. Each input's marginal is
#'   thereby spread evenly, which helps a metamodel most when the runs are
#'   few.
#' * `"sobol"`: the first `n` points of a Sobol' sequence with a random
#'   digital shift. When `n` is a power of 2, \eqn{2^m}{2^m}, the points
#'   form a digital net: every input's \[0, 1\] cut into `n` strata holds
#'   exactly one run in each, as in a Latin hypercube, and so does every
#'   cell of the first two inputs' square cut into \eqn{2^a}{2^a} by
#'   \eqn{2^b}{2^b} cells with \eqn{a + b = m}{a + b = m}; further inputs
#'   and pairs are balanced on coarser grids. Other values of `n` lose part
#'   of that balance: prefer powers of 2. The shift moves every point off
#'   the corner 0, where the plain sequence starts.
#' * `"halton"`: the first `n` points of the generalised Halton sequence of
#'   Faure and Lemieux, input \eqn{j}{j} in the \eqn{j}{j}-th prime base
#'   (2, 3, 5, ...), with a random digital shift in each base. Any `n` of
#'   the form \eqn{b^m}{b^m} puts one run in each of the `n` strata of
#'   the input of base \eqn{b}{b}; the inputs of large bases need many runs
#'   to be spread as evenly. At most 360 inputs.
#' * `"random"`: independent draws from the laws (plain Monte Carlo), as
#'   for a test sample.
#'
#' Run \eqn{i}{i} of input \eqn{j}{j} is \eqn{F_j^{-1}(u_{ij})}{F_j^-1(u_ij)},
#' where \eqn{u_{ij}}{u_ij} lies strictly inside (0, 1), so that a law
#' with unbounded support never gets an infinite run. Every method draws
#' its randomness from R's generator (the shifts of `"sobol"` and
#' `"halton"` too): call [set.seed()] first for a reproducible design. The
#' columns of the first inputs do not depend on how many inputs follow.
#'
#' `"sobol"` and `"halton"` need the package \pkg{qrng}.
#'
#' @section Which design: On the borehole function ([borehole()]), eight
#'   inputs uniform on the ranges of [borehole_bounds()], metamodels fitted
#'   by `pce_fit(x, y, laws = laws)` on 200 runs reached these median
#'   held-out errors \eqn{1 - Q^2}{1 - Q2} over 11 seeds (on 10,000
#'   random runs): Latin hypercube 2.8e-6, plain random 5.9e-6, Sobol'
#'   7.6e-6, Halton 3.1e-5; on 256 runs, 1.8e-6, 1.7e-6, 2.2e-6 and 5.1e-6.
#'   Every design served the metamodel well, and the Latin hypercube at
#'   least as well as the sequences: it is the default.
#'
#' @param n The number of runs, at least 1.
#' @param laws The inputs' laws: a named list of laws made by
#'   [law_uniform()], [law_normal()], ... (see [laws]), one per input; the
#'   names become the columns. Unnamed laws get the names `x1`, `x2`, ...
#' @param method `"lhs"` (Latin hypercube, the default), `"sobol"`,
#'   `"halton"` or `"random"`.
#' @param correlation `NULL` (independent inputs, the default) or the
#'   correlation matrix of the inputs' normal scores, a Gaussian copula
#'   over their laws (see [copula]). The design is then drawn in the
#'   copula's uniform scores: each row \eqn{u}{u} of the unit-cube design
#'   goes to \eqn{z = \Phi^{-1}(u)}{z = qnorm(u)}, then
#'   \eqn{z L^T}{z L^T} with \eqn{L L^T}{L L^T} the correlation, then
#'   \eqn{\Phi}{pnorm} and each law's quantile function. The strata of a
#'   Latin hypercube or a net are those of the independent scores; the
#'   inputs' own marginals are no longer stratified. The result carries
#'   the correlation as its attribute `"correlation"`, which [pce_fit()]
#'   takes when it is not given a `correlation` of its own (see *The
#'   design's laws*).
#' @section The design's laws: The design carries its laws: it is a data
#'   frame of class `"korvane_design"` whose attribute `"laws"` is the
#'   named list of the laws, as `pce_fit(laws = )` takes it, and
#'   [pce_fit()] (with it [sobol_indices()]) takes them from it when
#'   neither `laws` nor bounds are given, in the default and the formula
#'   interfaces. A subset keeps the laws of the columns it keeps: `x[1:10,
#'   ]`, `x[x$a > 0, c("a", "b")]` and `head(x)` are designs of the same
#'   laws. A column added with `x$y <- ...` has no law: `pce_fit(y ~ .,
#'   data = x)` takes the laws of its inputs from the design.
#'   A design drawn with a `correlation` carries it the same way, as its
#'   attribute `"correlation"`, a subset keeping the correlations of its
#'   columns. `as.matrix(x)` keeps the attributes, but a matrix's subset
#'   does not (R drops the attributes of a subset of a matrix), and
#'   neither do [cbind()] or [transform()], nor a column
#'   renamed: the laws then no longer describe the columns, which are
#'   taken as uniform on their ranges, with a message. [validate_on()]
#'   says when a test design's laws are not the fit's.
#' @return A data frame of class `c("korvane_design", "data.frame")` with
#'   `n` rows and one numeric column per law, and the laws as its
#'   attribute `"laws"` (see *The design's laws*).
#'   A design larger than the memory budget is refused before anything is
#'   drawn (see [korvane_options]).
#' @references Faure, H. and Lemieux, C. (2009). Generalized Halton
#'   sequences in 2008: a comparative study. *ACM Transactions on Modeling
#'   and Computer Simulation*, 19(4), article 15.
#' @seealso [laws], [pce_fit()], [korvane_options] for the memory budget.
#' @examples
#' set.seed(1)
#' laws <- list(rw = law_normal(0.10, 0.0161812),
#'              r = law_lognormal(7.71, 1.0056),
#'              L = law_uniform(1120, 1680))
#' x <- design_runs(10, laws)
#' x
#' # One run in each tenth of every input's law
#' sort(ceiling(10 * pnorm(x$rw, 0.10, 0.0161812)))
#' @examplesIf requireNamespace("qrng", quietly = TRUE)
#' # 16 runs of a Sobol' net: one in each sixteenth of every law
#' set.seed(1)
#' x <- design_runs(16, laws, method = "sobol")
#' sort(ceiling(16 * pnorm(x$rw, 0.10, 0.0161812)))
#' @export
design_runs <- function(n, laws,
                        method = c("lhs", "sobol", "halton", "random"),
                        correlation = NULL) {
  n <- check_count(n, "n", min = 1)
  if (inherits(laws, "korvane_law")) {
    laws <- list(laws)
  }
  if (!is.list(laws) || is.data.frame(laws) || !length(laws)) {
    abort_arg("laws", paste0(
      "must be a list of laws, one per input, not ", describe_type(laws),
      "."
    ))
  }
  method <- match_choice(method, "method", .design_methods)
  inputs <- names(laws)
  if (is.null(inputs)) inputs <- character(length(laws))
  unnamed <- is.na(inputs) | !nzchar(inputs)
  inputs[unnamed] <- default_inputs(length(laws))[unnamed]
  if (anyDuplicated(inputs)) {
    abort_arg("laws", paste0("names input ", encodeString(
      inputs[anyDuplicated(inputs)], quote = "'"
    ), " twice."))
  }
  names(laws) <- inputs
  laws <- resolve_laws(laws, inputs)
  correlation <- check_correlation(correlation, inputs)
  d <- length(laws)
  if (method %in% c("sobol", "halton")) {
    check_sequence(method, d)
  }
  check_memory(design_bytes(n, d), "n", paste0(
    "a design of ", format(n, big.mark = ","), " runs of ", d, " input",
    if (d > 1L) "s"
  ))
  u <- design_unit(n, d, method)
  if (!is.null(correlation)) {
    u <- correlate_unit(u, correlation)
  }
  # The smallest and largest doubles strictly inside (0, 1): a probability
  # that rounds to 0 or 1 would have an unbounded law's quantile infinite.
  # Clamping moves a point by less than any stratum is wide.
  u_min <- 2^-53
  u_max <- 1 - 2^-53
  x <- lapply(seq_len(d), function(j) {
    uj <- u[, j]
    uj[uj < u_min] <- u_min
    uj[uj > u_max] <- u_max
    law <- laws[[j]]
    if (is_uniform(law)) {
      affine_from_unit01(uj, law$support[1], law$support[2])
    } else {
      call_law(law$q, uj, "laws")
    }
  })
  names(x) <- inputs
  new_design(as.data.frame(x, optional = TRUE),
             list(laws = laws, correlation = correlation))
}

# What a design carries beside its columns, by attribute, each with how it
# follows a subset of the columns (`inputs`, the names kept).
.design_attributes <- list(
  laws = function(value, inputs) value[inputs],
  correlation = function(value, inputs) {
    r <- value[inputs, inputs, drop = FALSE]
    # Inputs kept that are independent of one another have no copula.
    if (any(r[upper.tri(r)] != 0)) r
  }
)

# The inputs an attribute describes: a list's names, a matrix's row names.
attribute_inputs <- function(value) {
  if (is.matrix(value)) rownames(value) else names(value)
}

# A data frame of runs, marked as a design, with its attributes set.
new_design <- function(x, attrs) {
  for (a in names(attrs)) {
    attr(x, a) <- attrs[[a]]
  }
  class(x) <- c("korvane_design", "data.frame")
  x
}

# A subset of a design carries what describes the columns it keeps (a
# column added later, such as an output, has no law and is no input); a
# frame none of whose columns the design described is a plain data frame.
carry_design <- function(out, x) {
  if (!is.data.frame(out)) {
    return(out)
  }
  attrs <- list()
  for (a in names(.design_attributes)) {
    value <- attr(x, a, exact = TRUE)
    attr(out, a) <- NULL
    inputs <- intersect(names(out), attribute_inputs(value))
    if (length(inputs)) {
      attrs[[a]] <- .design_attributes[[a]](value, inputs)
    }
  }
  if (!length(attrs)) {
    class(out) <- setdiff(class(out), "korvane_design")
    return(out)
  }
  new_design(out, attrs)
}

#' @export
`[.korvane_design` <- function(x, ...) {
  carry_design(NextMethod(), x)
}

#' @export
as.matrix.korvane_design <- function(x, ...) {
  out <- NextMethod()
  for (a in names(.design_attributes)) {
    attr(out, a) <- attr(x, a, exact = TRUE)
  }
  out
}

.design_methods <- c("lhs", "sobol", "halton", "random")

# Peak bytes of design_runs(): the n x d probabilities and the n x d
# columns of the result, about d columns' worth of garbage not yet
# collected, and the temporaries of the column in hand (its probabilities,
# their comparisons with the bounds, and up to six vectors of a quantile
# function such as the triangular's ifelse()). Measured peaks at 1e6 runs
# stay below this for every method and built-in law.
design_bytes <- function(n, d) {
  rows_bytes(n, 3 * d + 8)
}

# The unit-cube design, n x d probabilities in (0, 1).
design_unit <- function(n, d, method) {
  if (method == "sobol") {
    # A random digital shift keeps every stratum of the net it moves; qrng
    # draws it from R's generator and keeps it off the points 0 and 1.
    u <- qrng::sobol(n, d, randomize = "digital.shift")
    dim(u) <- c(n, d)
    return(u)
  }
  if (method == "halton") {
    # Faure and Lemieux's scrambled Halton sequence, digitally shifted in
    # each input's base by draws from R's generator.
    u <- qrng::ghalton(n, d, method = "generalized")
    dim(u) <- c(n, d)
    return(u)
  }
  # Column by column, so that a design of the first inputs does not depend
  # on how many follow.
  u <- vapply(seq_len(d), function(j) {
    if (method == "lhs") {
      (sample.int(n) - stats::runif(n)) / n
    } else {
      stats::runif(n)
    }
  }, numeric(n))
  dim(u) <- c(n, d)
  u
}

# The sequences come from qrng (in Suggests): without it, or with more
# inputs than its tables cover, the error names `method`.
check_sequence <- function(method, d, pkg = "qrng") {
  if (!requireNamespace(pkg, quietly = TRUE)) {
    abort_arg("method", paste0(
      "\"", method, "\" needs the package ", pkg, ", which is not ",
      "installed: install it with install.packages(\"", pkg, "\"), or ",
      "use method = \"lhs\"."
    ))
  }
  most <- c(sobol = 16510L, halton = 360L)[[method]]
  if (d > most) {
    abort_arg("method", paste0(
      "\"", method, "\" takes at most ", format(most, big.mark = ","),
      " inputs, not ", format(d, big.mark = ","), if (method == "halton") {
        ": use \"sobol\" or \"lhs\""
      } else {
        ": use \"lhs\""
      }, "."
    ))
  }
  invisible(TRUE)
}
