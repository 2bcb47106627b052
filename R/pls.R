# Single-response PLS regression, one NIPALS component per native call.
#
# The numeric path uses only element-wise arithmetic and the fixed-order
# sums of R/sums.R, never the BLAS, so a fit does not change with the
# linear-algebra library R happens to load or with the platform's long
# double. These are the checking fronts; the fit is pls_engine()'s
# (R/pls-engine.R), on the path of R/pls-path.R and the folds of
# R/pls-cv.R.

#' @importFrom stats coef fitted formula hatvalues predict residuals update
NULL

#' Fit one PLS component
#'
#' Runs the NIPALS weight iteration for a single response once, on `x` and
#' `y` as given (no centring, no scaling), and returns the component with
#' the deflated data. Calling it again on the returned `x` and `y` gives the
#' next component. This is a thin wrapper over the compiled routine; most
#' users want [pls_fit()].
#'
#' The iteration stops when the squared change of the unit weight vector
#' falls below 1e-12 or after 3001 passes. `dw` holds the change of the
#' last pass, so `sum(dw^2) >= 1e-12` means the iteration did not converge
#' (this happens when `y` has no covariance with `x` beyond rounding noise).
#'
#' @param x Numeric matrix (or data frame of numeric columns), n x p, with
#'   no missing or infinite values.
#' @param y Numeric response of length n, finite.
#' @param u Starting response score, length n, finite.
#' @param wold Weight vector of the "previous pass" for the first
#'   convergence test: length p, or length 1 (recycled).
#' @param uscale Nonzero finite divisor for the first pass: the weights of
#'   the first pass are `t(x) %*% (u / uscale)` before normalisation.
#' @return A list with components `w` (unit weights, length p), `wold`
#'   (a copy of `w`), `c` (response loading), `u` (last response score),
#'   `t` (scores, length n), `p` (loadings, length p), `dw` (change of the
#'   weights in the last pass), `rss` (residual sum of squares of `y` after
#'   the component), and the deflated `x` and `y`.
#' @seealso [pls_fit()]
#' @examples
#' set.seed(1)
#' x <- scale(matrix(rnorm(40), 10, 4), scale = FALSE)
#' y <- drop(scale(x[, 1] - x[, 2] + rnorm(10, sd = 0.1), scale = FALSE))
#' c1 <- pls_component(x, y)
#' c1$rss
#' c2 <- pls_component(c1$x, c1$y)
#' sum(c1$t * c2$t) # scores of successive components are orthogonal
#' @export
pls_component <- function(x, y, u = y, wold = 0, uscale = fsum(u * u)) {
  u_default <- missing(u)
  uscale_default <- missing(uscale)
  x <- check_numeric_matrix(x, "x", allow_na = FALSE, finite = TRUE)
  n <- nrow(x)
  p <- ncol(x)
  if (n < 1L) {
    abort_arg("x", "must have at least one row.")
  }
  if (p < 1L) {
    abort_arg("x", "must have at least one column.")
  }
  if (!any(x != 0)) {
    abort_arg("x", paste0(
      "must not be all zero: the weights t(x) %*% u would be zero, and ",
      "their normalisation 0/0."
    ))
  }
  check_index_limit(as.double(n) * p, "x", "the number of elements")
  y <- check_numeric_vector(y, "y", len = n, allow_na = FALSE, finite = TRUE)
  u <- check_numeric_vector(u, "u", len = n, allow_na = FALSE, finite = TRUE)
  wold <- check_numeric_vector(wold, "wold", allow_na = FALSE, finite = TRUE)
  if (length(wold) == 1L) {
    wold <- rep_len(wold, p)
  } else if (length(wold) != p) {
    abort_arg("wold", paste0("must have length 1 or ncol(x) = ", p,
                             ", not ", length(wold), "."))
  }
  if (uscale_default && !(uscale != 0)) {
    # The default divisor is the squared norm of `u`: the fault is in `u`,
    # or in `y` when `u` is left at its default too.
    if (u_default) {
      abort_arg("y", paste0(
        "must not be all zero (`u` defaults to `y`): the first pass ",
        "divides by sum(u^2), the default `uscale`."
      ))
    }
    abort_arg("u", paste0(
      "must not be all zero: the first pass divides by sum(u^2), the ",
      "default `uscale`."
    ))
  }
  uscale <- check_scalar(uscale, "uscale")
  if (uscale == 0) {
    abort_arg("uscale", "must be nonzero.")
  }
  res <- native_component(x, y, u, wold, uscale)
  # Finite data give weights that are not finite only when t(x) %*% u is
  # zero (0/0), in the first pass or a later one, or overflows.
  if (!all(is.finite(res$w))) {
    if (u_default) {
      abort_arg("y", paste0(
        "gives no finite weights with `x` (`u` defaults to `y`): ",
        "t(x) %*% u is zero (no covariance to follow) or too large for a ",
        "double."
      ))
    }
    abort_arg("u", paste0(
      "gives no finite weights with `x`: t(x) %*% u is zero (no covariance ",
      "to follow) or too large for a double."
    ))
  }
  cn <- colnames(x)
  names(res$w) <- names(res$wold) <- names(res$p) <- names(res$dw) <- cn
  res
}


#' Fit a single-response PLS regression
#'
#' Fits a partial least squares regression of `y` on the columns of `x`,
#' one component at a time with the NIPALS iteration of the compiled core,
#' deflating `x` and `y` after each component. Each component starts from
#' the deflated response: `u` is the deflated `y`, the previous weights are
#' zero and the first divisor is the squared norm of the deflated `y`.
#'
#' # Early stop
#' Before each component the fit checks that there is something left to
#' fit, and stops with a [message()] otherwise; the returned object then
#' has fewer components than asked for:
#' * the residual sum of squares of the response is below 1e-20 times its
#'   total sum of squares (the response is explained to about ten
#'   significant digits), or
#' * no column of the deflated `x` has a covariance with the deflated
#'   response above rounding level: every \eqn{|x_j^T y|}{|x_j' y|} is at most
#'   \eqn{64 \sqrt{n}\,\epsilon\,\|x_{0j}\|\,\|y_0\|}{64 sqrt(n) eps ||x0_j||
#'   ||y0||}, where \eqn{x_{0j}}{x0_j} and \eqn{y_0}{y0} are the centred (and
#'   scaled) data and \eqn{\epsilon}{eps} is the rounding unit (on such data the
#'   iteration would run all its 3001 passes on rounding noise);
#' * should the iteration still fail to converge, that component is
#'   dropped and the fit ends there.
#' If not even the first component can be fitted, the fit is an error.
#'
#' # Validation
#' With `validation = "cv"`, the observations are split into `folds`
#' groups: `folds` is either the number of groups, assigned at random with
#' [sample()] (so the split follows the RNG state: call [set.seed()] first
#' for a reproducible split), or a vector of `nrow(x)` fold ids.
#' `validation = "loo"` leaves out one observation at a time. Each training
#' part is centred and scaled on its own. PRESS is the sum of squared
#' prediction errors of the held-out observations for 1 to `ncomp`
#' components, and \eqn{Q^2 = 1 - PRESS / PRESS_0}{Q2 = 1 - PRESS / PRESS0},
#' with \eqn{PRESS_0}{PRESS0} the PRESS of predicting each held-out observation
#' by the mean of its training part (by 0 when `center = FALSE`). A fold whose
#' fit stops early predicts with all the components it has for every larger
#' number. The suggested number of components (`validation$ncomp`) is the one of
#' largest validated \eqn{Q^2}{Q2}, the fewest on a tie: the rule by which
#' [pce_fit()] chooses its number of components.
#'
#' @param x Numeric matrix or data frame of numeric columns (n x p), the
#'   predictors, finite.
#' @param y Numeric response of length n, finite and not constant.
#' @param ncomp Number of components, between 1 and `min(n - 1, p)`
#'   (`min(n, p)` when `center = FALSE`). Default: that limit, capped at 10.
#' @param center If `TRUE`, centre the columns of `x` and `y` on their
#'   means (the model then has an intercept).
#' @param scale If `TRUE`, divide each column of `x` by its standard
#'   deviation (denominator n - 1) before the fit. The coefficients are
#'   still given in the original units of `x`. Constant columns cannot be
#'   scaled and are an error.
#' @param validation `"none"`, `"cv"` (cross-validation with `folds`) or
#'   `"loo"` (leave-one-out).
#' @param folds Number of cross-validation folds (at least 2 and at most
#'   n), or a vector of fold ids, one per observation. Default: 10, or n
#'   when there are fewer observations.
#' @return An object of class `"korvane_pls"`: a list with `weights`,
#'   `loadings` (p x k), `scores` (n x k), `yloadings` (length k),
#'   `projection` (p x k, scores = centred scaled x times projection),
#'   `rss` and `r2` (after each component), `coefficients` (p x k, column a
#'   for a components, original units of `x`), `intercept` (length k),
#'   `x_center`, `x_scale`, `y_center`, `ncomp` (components fitted),
#'   `ncomp_requested`, `x` and `y` (the training data: [fitted()],
#'   [residuals()] and [predict()] without `newdata` give the fitted values
#'   of any number of components, the predictions at those rows), `tss`,
#'   `center`, `scale`, `call`, and with validation a list
#'   `validation` with `press`, `q2`, `press0`, `pred` (n x k held-out
#'   predictions), `folds` and `ncomp` (suggested).
#' @seealso [pls_component()], [leverage()], [predict.korvane_pls()]
#' @examples
#' set.seed(42)
#' x <- matrix(rnorm(200), 40, 5, dimnames = list(NULL, paste0("x", 1:5)))
#' y <- 2 * x[, 1] - x[, 3] + rnorm(40, sd = 0.3)
#' fit <- pls_fit(x, y, ncomp = 4, validation = "cv", folds = 5)
#' fit
#' summary(fit)
#' coef(fit, ncomp = 2)
#' head(predict(fit, x[1:3, ], ncomp = 2))
#' @export
pls_fit <- function(x, y, ncomp, center = TRUE, scale = FALSE,
                    validation = c("none", "cv", "loo"), folds = 10) {
  call <- match.call()
  x <- check_numeric_matrix(x, "x", allow_na = FALSE, finite = TRUE)
  n <- nrow(x)
  p <- ncol(x)
  if (missing(folds)) {
    folds <- max(2L, min(10L, n))
  }
  center <- check_flag(center, "center")
  scale <- check_flag(scale, "scale")
  validation <- match_choice(validation, "validation", .validation_choices)
  if (p < 1L) {
    abort_arg("x", "must have at least one column.")
  }
  if ((center || scale) && n < 2L) {
    abort_arg("x", paste0("must have at least 2 rows to centre or scale, ",
                          "not ", n, "."))
  }
  if (n < 1L) {
    abort_arg("x", paste0("must have at least one row to fit, not ", n, "."))
  }
  check_index_limit(as.double(n) * p, "x", "the number of elements")
  y <- check_numeric_vector(y, "y", len = n, allow_na = FALSE, finite = TRUE)
  check_not_subnormal(x, "x")
  check_not_subnormal(y, "y")
  max_comp <- component_limit(p, n, center)
  if (missing(ncomp)) {
    ncomp <- min(max_comp, 10L)
  }
  ncomp <- check_count(ncomp, "ncomp", min = 1, max = max_comp)
  plan <- NULL
  if (validation != "none") {
    plan <- fold_plan(make_folds(folds, n, validation), validation)
    if (validation == "loo" && n < 2L + as.integer(center)) {
      abort_arg("x", "must have enough rows to leave one out.")
    }
  }

  check_memory(pls_fit_bytes(n, p, length(plan$test)), "x", paste0(
    "a fit of ", format(n, big.mark = ","), " rows on ",
    format(p, big.mark = ","), " columns",
    if (!is.null(plan)) paste0(" with ", length(plan$test), " folds")
  ))
  x_stats <- column_stats(x, center, scale)
  if (scale && any(!(x_stats$scale > 0))) {
    bad <- which(!(x_stats$scale > 0))
    shown <- bad[seq_len(min(5L, length(bad)))]
    abort_arg("x", paste0(
      "has constant column(s) ", paste(shown, collapse = ", "),
      if (length(bad) > 5) ", ...",
      " that cannot be scaled; remove them or use scale = FALSE."
    ))
  }
  if (!all(is.finite(x_stats$center)) || !all(is.finite(x_stats$scale))) {
    abort_arg("x", "is too large: the means or spreads of columns overflow.")
  }
  y_center <- if (center) fsum(y) / n else 0
  y0 <- y - y_center
  if (!all(is.finite(y0))) {
    abort_arg("y", "is too large: its mean overflows.")
  }
  if (!any(y0 != 0)) {
    abort_arg("y", if (center) "is constant." else "is all zero.")
  }
  x0 <- centre_scale(x, x_stats$center, x_stats$scale)
  if (!any(x0 != 0)) {
    abort_arg("x", if (center) "has only constant columns." else
      "is all zero.")
  }
  rm(x0)

  # A response whose squares overflow or underflow is fitted scaled by a
  # power of two, as pce_fit() fits it: its R2, Q2 and suggested number of
  # components were otherwise NaN, from the sums of squares in its units.
  f <- pow2_factor(y)
  eng <- pls_engine(x, y * f, ncomp, center, scale, plan, rule = "suggest",
                    stats = x_stats)
  if (eng$k == 0L) {
    abort_arg("y", paste0("has no component that can be fitted: ",
                          stop_words(eng$stop_reason), "."))
  }
  if (eng$k < ncomp) {
    message(stop_message(eng$stop_reason, eng$k + 1L))
  }
  fit <- pls_model(eng, x, y * f, ncomp)
  if (f != 1) {
    fit <- unscale_pls(fit, f)
  }
  fit$call <- call
  fit
}

