# Designs of experiments: runs drawn in the unit cube of probabilities and
# sent through each input's quantile function. A Latin hypercube is a few
# lines of base R, so it needs no package.

#' A design of runs for a simulator
#'
#' Draws `n` runs of independent inputs with the given laws, as a data
#' frame ready to be run through the simulator and then given to
#' [pce_fit()] with the same `laws`.
#'
#' * `"lhs"`: a Latin hypercube. For every input, \[0, 1\] is cut into `n`
#'   strata of probability \eqn{1/n}{1/n}, and each stratum holds exactly
#'   one run, at a uniform point inside it; the strata are paired across
#'   inputs by independent random permutations. Each input's marginal is
#'   thereby spread evenly, which helps a metamodel most when the runs are
#'   few.
#' * `"random"`: independent draws from the laws (plain Monte Carlo), as
#'   for a test sample.
#'
#' Run \eqn{i} of input \eqn{j} is \eqn{F_j^{-1}(u_{ij})}{F_j^-1(u_ij)},
#' where \eqn{u_{ij}}{u_ij} lies strictly inside (0, 1). The numbers are
#' drawn with R's generator ([sample()] and [runif()]): call [set.seed()]
#' first for a reproducible design.
#'
#' No low-discrepancy (quasi-random) sequence is offered: none of the
#' packages that provide one is packaged for Debian, and a Latin hypercube
#' serves a metamodel as well at these sizes.
#'
#' @param n The number of runs, at least 1.
#' @param laws The inputs' laws: a named list of laws made by
#'   [law_uniform()], [law_normal()], ... (see [laws]), one per input; the
#'   names become the columns. Unnamed laws get the names `x1`, `x2`, ...
#' @param method `"lhs"` (Latin hypercube) or `"random"`.
#' @return A data frame with `n` rows and one numeric column per law.
#' @seealso [laws], [pce_fit()].
#' @examples
#' set.seed(1)
#' laws <- list(rw = law_normal(0.10, 0.0161812),
#'              r = law_lognormal(7.71, 1.0056),
#'              L = law_uniform(1120, 1680))
#' x <- design_runs(10, laws)
#' x
#' # One run in each tenth of every input's law
#' sort(ceiling(10 * pnorm(x$rw, 0.10, 0.0161812)))
#' @export
design_runs <- function(n, laws, method = c("lhs", "random")) {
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
  method <- match_choice(method, "method", c("lhs", "random"))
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
  d <- length(laws)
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
  x <- lapply(seq_len(d), function(j) {
    law <- laws[[j]]
    if (is_uniform(law)) {
      affine_from_unit01(u[, j], law$support[1], law$support[2])
    } else {
      call_law(law$q, u[, j], "laws")
    }
  })
  names(x) <- inputs
  as.data.frame(x, optional = TRUE)
}
