# Sobol' indices of a metamodel, from its expansion (R/indices.R), with
# bootstrap intervals on request (R/bootstrap.R); their print-out and plot.

#' Sobol' sensitivity indices of a polynomial chaos metamodel
#'
#' Computes, from the coefficients of the expansion fitted by [pce_fit()], the
#' first-order and total Sobol' indices of every input, and on request the
#' second-order indices of every pair of inputs. No further run of the model
#' is needed. With independent inputs that are uniform on \[-1, 1\] (uniform
#' inputs rescaled from their bounds, or any input mapped through its
#' distribution function, `pce_fit(map = "cdf")`), the Legendre terms are
#' orthogonal, and the term of degrees \eqn{(g_1, \dots, g_d)}{(g1, ..., gd)}
#' with coefficient \eqn{c}{c} has variance
#' \eqn{c^2 \prod_j 1 / (2 g_j + 1)}{c^2 prod_j 1 / (2 gj + 1)}. An input
#' mapped through its natural
#' variable (the default; see [pce_fit()] and [laws]) is not uniform, and its
#' Legendre terms are not orthogonal under its law: the expansion is first
#' rewritten, exactly, in the law's orthonormal polynomials, each a triangular
#' combination of the Legendre ones found from the law's moments (by Gauss
#' quadrature, or by quadrature over the quantile function of a
#' [law_custom()]), and each term of the rewritten expansion has the variance
#' \eqn{d^2}{d^2} of its coefficient \eqn{d}{d}, times the Legendre factors of
#' the uniform inputs. The total variance \eqn{D}{D} is the sum over all
#' non-constant terms; the first-order index of input \eqn{i}{i} is the sum
#' over the terms in which only \eqn{x_i}{x_i} has a positive degree, divided
#' by \eqn{D}{D}; its total index the sum over the terms in which
#' \eqn{x_i}{x_i} has a positive degree; the second-order index of \eqn{(i,
#' j)}{(i, j)} the sum over the terms in which exactly \eqn{x_i}{x_i} and
#' \eqn{x_j}{x_j} have positive degrees.
#'
#' The indices are those of the metamodel: they are as good as its fit
#' (see the Q² reported by [summary.korvane_pce()]). `sobol_indices()`
#' warns when the fit gives reason to doubt them (see *Warnings*).
#'
#' @section Intervals: With `conf`, every index gets a bootstrap
#'   interval: the runs are drawn with replacement `replicates` times, the
#'   expansion is refitted on each resample with the fit's own terms and
#'   number of components (no new search, no validation), and the interval
#'   is either centred on the estimate with the refits' spread
#'   (`interval = "normal"`, the default) or runs from the
#'   \eqn{(1 - conf)/2}{(1 - conf)/2} to the \eqn{(1 + conf)/2}{(1 + conf)/2}
#'   quantile of the refits' indices (`"percentile"`). A refit on a resample,
#'   whose runs repeat, tends to shift the indices, which moves a percentile
#'   interval away from the estimate; the normal interval keeps the spread and
#'   not the shift (`bench/coverage.R` measures how often each covers the true
#'   indices). The refits run
#'   through [future.apply::future_lapply()] with `future.seed = TRUE`, so
#'   the intervals follow from the caller's [set.seed()] and are the same
#'   whatever the [future::plan()], its number of workers and the chunks
#'   the replicates go out in (of about `r chunk_seconds()` second of work
#'   each, option `korvane.chunk_seconds`, so that an interrupt leaves
#'   no worker busy for longer). Progress, one step a replicate, is
#'   reported through \pkg{progressr}: run
#'   `progressr::handlers(global = TRUE)` once, or wrap the call in
#'   [progressr::with_progress()], to see it (under `Rscript`, with
#'   `options(progressr.enable = TRUE)`; see *Progress and interrupts* in
#'   [pce_fit()]).
#'
#'   The bootstrap refits keep the fit's choices, so alone they carry the
#'   spread of the runs given those choices. Where the fit chose its
#'   degree, its sparse terms or its number of components on the folds,
#'   each fold's training runs were fitted again by the whole procedure
#'   (see *The fit's Q2* in [pce_fit()]), choices included, and the spread
#'   of their indices, as a grouped jackknife (within each split of
#'   \eqn{K}{K} folds, \eqn{(K - 1) / K}{(K - 1) / K} times the sum of
#'   squared deviations from their mean, averaged over the splits; where
#'   only \eqn{k}{k} of a split's \eqn{K}{K} folds were refitted (on
#'   many runs), that sum is taken as
#'   \eqn{(K - 1) / (k - 1)}{(K - 1) / (k - 1)} times theirs), is the
#'   spread of the indices of the whole procedure, selection included:
#'   each interval is widened, where it is narrower, to hold the estimate
#'   plus or minus the normal quantile times that standard deviation
#'   (within \[0, 1\]). Those refits are the fit's, made once: they cost
#'   `sobol_indices()` nothing more.
#'
#'   The interval accounts for the sampling variability of the runs, and
#'   of the choices they led to. It does not account for the metamodel's
#'   bias: the truncation of the basis (terms of higher degree the
#'   expansion cannot hold) nor the error of a poor fit; where the fit's
#'   Q2 says it is poor (see *Warnings*), the warning says so. A
#'   metamodel with a low Q² can give narrow intervals around wrong
#'   values; the benchmark `bench/coverage.R` measures how often the 95%
#'   interval covers the analytic indices of the Ishigami function. A
#'   resample repeats runs, so it has fewer distinct runs than the sample:
#'   a refit with as many components as a nearly interpolating fit may
#'   stop early, and its indices are those of the components it reached.
#'   Where the number of components is large for the number of runs, the
#'   refits on these thinner samples fit differently from the fit itself
#'   and the interval can lie beside the estimate, and miss the true index
#'   far more often than its level says. An index whose true value is
#'   zero is estimated above zero by every refit, so its interval never
#'   holds zero: read it as an upper bound.
#'
#' @section Dependent inputs: For a fit with a `correlation` (a Gaussian
#'   copula, see [copula]) the variance does not split term by term, and
#'   `sobol_indices()` gives the indices of the physical inputs under
#'   their joint law: the first-order index \eqn{Var E[Y | X_i] / Var Y}{Var
#'   E[Y | Xi] / Var Y}, what knowing \eqn{X_i}{Xi} alone explains (the
#'   inputs tied to it included), and the total index \eqn{E Var[Y |
#'   X_{-i}] / Var Y}{E Var[Y | X-i] / Var Y}, what is left when all the
#'   others are known. They are estimated by Monte Carlo on the metamodel
#'   with the estimator, sizes, standard errors (`first_mc_se`,
#'   `total_mc_se`) and intervals of [shapley_effects()], which gives the
#'   Shapley effects beside them; there are no second-order indices, and
#'   the intervals are `"normal"`.
#'
#' @section Warnings: `sobol_indices()` and [summary.korvane_pce()] warn
#'   when the Q2 of the fit (that of its whole procedure redone on each
#'   fold: see *The fit's Q2* in [pce_fit()]) is below `r .q2_warn_below`:
#'   the metamodel then misses more than
#'   `r format_percent(1 - .q2_warn_below)` of the variance of new runs,
#'   its indices may be far from the model's, and their intervals omit
#'   its bias; [print()] of the fit says so too. They also warn when the
#'   number of components chosen by the search is the largest it could
#'   explore (a larger number might have fitted better).
#'
#' @param fit A metamodel returned by [pce_fit()], or the metamodels of
#'   several outputs ([korvane_pce_set]): then each output's indices and
#'   the aggregated ones, described in [sobol_set].
#' @param second_order `TRUE` to compute the second-order indices too.
#' @param conf `NULL` (the default) for no intervals, or the confidence
#'   level of bootstrap intervals, in (0, 1), such as 0.95 (see
#'   *Intervals*).
#' @param replicates The number of bootstrap refits, a whole number of at
#'   least 2, used with `conf` only (but checked always, as `interval` is).
#'   Refits whose coefficients and indices would take more memory than the
#'   budget are refused before they start (see [korvane_options]).
#' @param interval With `conf`, `"normal"` (the estimate plus or minus the
#'   normal quantile times the refits' standard deviation, clipped to
#'   \[0, 1\]) or `"percentile"` (the quantiles of the refits' indices).
#' @return A data frame of class `"korvane_sobol"` with one row per input
#'   and the columns `input`, `first` (first-order index) and `total`
#'   (total index); with `conf`, also `first_lower`, `first_upper`,
#'   `total_lower` and `total_upper`, the bounds of their intervals. Its
#'   attributes are `variance`, the total variance of the metamodel,
#'   `mean`, its mean (the constant term), and, when `second_order` is
#'   `TRUE`, `second_order`: a data frame with the columns `input1`,
#'   `input2` and `second` (and `second_lower`, `second_upper` with
#'   `conf`), one row per pair of inputs. With `conf`, the attributes
#'   `conf`, `replicates` (the refits that gave indices) and `failed` (the
#'   refits that could fit no component) too. For several outputs, an
#'   object of class `"korvane_sobol_set"` (see [sobol_set]).
#' @seealso [plot.korvane_sobol()]; [ishigami_indices()] and
#'   [sobol_g_indices()] for analytic values to compare with.
#' @examples
#' set.seed(1)
#' x <- matrix(runif(600, -pi, pi), ncol = 3)
#' fit <- pce_fit(x, ishigami(x), degree = 6, lower = -pi, upper = pi)
#' s <- sobol_indices(fit, second_order = TRUE)
#' s
#' ishigami_indices()
#'
#' # Bootstrap intervals (20 refits here, for speed; use more)
#' set.seed(2)
#' sobol_indices(fit, conf = 0.95, replicates = 20)
#' @export
sobol_indices <- function(fit, second_order = FALSE, conf = NULL,
                          replicates = 100,
                          interval = c("normal", "percentile")) {
  check_metamodel(fit)
  second_order <- check_flag(second_order, "second_order")
  args <- check_interval_args(conf, replicates, interval)
  conf <- args$conf
  replicates <- args$replicates
  interval <- args$interval
  call <- match.call()
  if (!is.null(fit_copula(fit))) {
    out <- joint_sobol(fit, second_order, conf, replicates, interval)
    if (inherits(fit, "korvane_pce_set")) out$call <- call
    return(out)
  }
  if (inherits(fit, "korvane_pce_set")) {
    out <- set_indices(fit, second_order, conf, replicates, interval)
    out$call <- call
    return(out)
  }
  if (!is.null(conf)) {
    check_memory(bootstrap_bytes(fit, replicates, second_order),
                 "replicates", paste0(
                   format(replicates, big.mark = ","), " bootstrap refits ",
                   "of ", nrow(fit$terms), " coefficients"
                 ))
  }
  warn_trust(fit)
  s <- expansion_indices(fit$terms, fit$coefficients, second_order,
                         map_factors(fit$maps))
  if (!is.null(conf)) {
    boot <- bootstrap_indices(fit, replicates, second_order)
    spread <- refit_spread(refit_shares(fit, second_order))
    s <- add_spread(add_intervals(s, boot, conf, interval, spread), boot,
                    spread)
  }
  attr(s, "source") <- fit_source(fit)
  s
}
