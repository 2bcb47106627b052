# Single-response PLS regression, one NIPALS component per native call.
#
# The numeric path uses only element-wise arithmetic and the fixed-order
# sums of R/sums.R, never the BLAS, so a fit does not change with the
# linear-algebra library R happens to load or with the platform's long
# double. The component path is in R/pls-path.R, cross-validation in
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
    abort_arg(if (u_default) "y" else "u", paste0(
      "must not be all zero", if (u_default) " (`u` defaults to `y`)",
      ": the first pass divides by sum(u^2), the default `uscale`."
    ))
  }
  uscale <- check_scalar(uscale, "uscale")
  if (uscale == 0) {
    abort_arg("uscale", "must be nonzero.")
  }
  res <- native_component(x, y, u, wold, uscale)
  cn <- colnames(x)
  names(res$w) <- names(res$wold) <- names(res$p) <- names(res$dw) <- cn
  res
}


stop_message <- function(reason, a) {
  switch(reason,
    explained = paste0(
      "The response is explained to rounding level by ", a - 1,
      " component(s); stopping before component ", a, "."
    ),
    no_covariance = paste0(
      "The deflated response has no covariance with the deflated ",
      "predictors above rounding level; stopping before component ", a, "."
    ),
    no_convergence = paste0(
      "The weight iteration of component ", a, " did not converge in ",
      "3001 passes (its covariance is at rounding level); the component ",
      "is dropped."
    )
  )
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
#'   response above rounding level: every \eqn{|x_j^T y|} is at most
#'   \eqn{64 \sqrt{n}\,\epsilon\,\|x_{0j}\|\,\|y_0\|}, where \eqn{x_{0j}}
#'   and \eqn{y_0} are the centred (and scaled) data and \eqn{\epsilon} is
#'   the rounding unit (on such data the iteration would run all its 3001
#'   passes on rounding noise);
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
#' components, and \eqn{Q^2 = 1 - PRESS / PRESS_0}, with \eqn{PRESS_0} the
#' PRESS of predicting each held-out observation by the mean of its
#' training part (by 0 when `center = FALSE`). A fold whose fit stops early
#' predicts with all the components it has for every larger number. The
#' suggested number of components is the smallest whose PRESS is within
#' 5% of the smallest PRESS.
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
#'   `ncomp_requested`, `fitted.values` and `residuals` (n x k), `y`,
#'   `tss`, `center`, `scale`, `call`, and with validation a list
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
  if (n < 1L || ((center || scale) && n < 2L)) {
    abort_arg("x", paste0(
      "must have at least ", if (center || scale) 2 else 1,
      " rows to ", if (center || scale) "centre or scale" else "fit",
      ", not ", n, "."
    ))
  }
  check_index_limit(as.double(n) * p, "x", "the number of elements")
  y <- check_numeric_vector(y, "y", len = n, allow_na = FALSE, finite = TRUE)
  max_comp <- min(n - as.integer(center), p)
  if (missing(ncomp)) {
    ncomp <- min(max_comp, 10L)
  }
  ncomp <- check_count(ncomp, "ncomp", min = 1, max = max_comp)
  fold_id <- NULL
  if (validation != "none") {
    fold_id <- make_folds(folds, n, validation)
    if (validation == "loo" && n < 2L + as.integer(center)) {
      abort_arg("x", "must have enough rows to leave one out.")
    }
  }

  st <- column_stats(x, center, scale)
  if (scale && any(!(st$scale > 0))) {
    bad <- which(!(st$scale > 0))
    shown <- bad[seq_len(min(5L, length(bad)))]
    abort_arg("x", paste0(
      "has constant column(s) ", paste(shown, collapse = ", "),
      if (length(bad) > 5) ", ...",
      " that cannot be scaled; remove them or use scale = FALSE."
    ))
  }
  if (!all(is.finite(st$center)) || !all(is.finite(st$scale))) {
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
  x0 <- centre_scale(x, st$center, st$scale)
  if (!any(x0 != 0)) {
    abort_arg("x", if (center) "has only constant columns." else
      "is all zero.")
  }
  rm(x0)

  fit <- pls_fit_worker(x, y, ncomp, center, scale, fold_id, validation,
                        stats = st)
  k <- fit$ncomp
  if (k == 0L) {
    abort_arg("y", first_component_failure(fit$stop_reason))
  }
  if (k < ncomp) {
    message(stop_message(fit$stop_reason, k + 1L))
  }
  fit$call <- call
  fit
}

# Why not even one component could be fitted, in the caller's terms.
first_component_failure <- function(reason) {
  switch(reason,
    no_convergence = paste0(
      "has no covariance with the columns of `x` that the weight iteration ",
      "can resolve: it did not converge in 3001 passes on the first ",
      "component, so no component can be fitted."
    ),
    paste0(
      "has no covariance with the columns of `x` above rounding level; ",
      "no component can be fitted."
    )
  )
}

# The fitting worker behind pls_fit(): x a finite double matrix, y a finite
# double vector, ncomp within the limit, fold_id NULL or fold ids; checks
# nothing. `stats` are the column centres and scales when already known.
# Returns a "korvane_pls" object without `call`.
pls_fit_worker <- function(x, y, ncomp, center = TRUE, scale = FALSE,
                           fold_id = NULL, validation = "none",
                           stats = NULL) {
  st <- if (is.null(stats)) column_stats(x, center, scale) else stats
  y_center <- if (center) fsum(y) / length(y) else 0
  full <- pls_state(centre_scale(x, st$center, st$scale), y - y_center,
                    limit = ncomp)
  cv <- NULL
  if (is.null(fold_id)) {
    full <- pls_advance(full, ncomp)
  } else {
    adv <- cv_advance(cv_setup(x, y, center, scale, fold_id), ncomp,
                      extra = full, extra_to = ncomp)
    cv <- adv$cv
    full <- adv$extra
  }
  pls_model(full, full$k, x, y, st, y_center, center, scale, ncomp, cv,
            validation)
}

# The "korvane_pls" object of the first k components of a full-data state,
# with the validation of `cv` when given.
pls_model <- function(full, k, x, y, st, y_center, center, scale,
                      ncomp_requested, cv = NULL, validation = "none",
                      chosen = NULL) {
  if (k == 0L) {
    return(list(ncomp = 0L, stop_reason = full$stop_reason))
  }
  n <- length(y)
  comp <- pls_components(full, k)
  comp_names <- paste0("comp", seq_len(k))
  x_names <- colnames(x)
  coefs <- cumulative_coef(comp$projection, comp$yloadings) / st$scale
  intercept <- y_center - col_sums(coefs * st$center)
  fitted <- matrix(0, n, k)
  acc <- numeric(n)
  for (a in seq_len(k)) {
    acc <- acc + comp$scores[, a] * comp$yloadings[a]
    fitted[, a] <- y_center + acc
  }
  resid <- y - fitted

  dimnames(comp$weights) <- dimnames(comp$loadings) <-
    dimnames(comp$projection) <- dimnames(coefs) <- list(x_names, comp_names)
  dimnames(comp$scores) <- dimnames(fitted) <- dimnames(resid) <-
    list(rownames(x), comp_names)
  names(comp$yloadings) <- names(comp$rss) <- names(intercept) <- comp_names
  names(st$center) <- names(st$scale) <- x_names

  obj <- list(
    weights = comp$weights, loadings = comp$loadings, scores = comp$scores,
    yloadings = comp$yloadings, projection = comp$projection,
    rss = comp$rss,
    r2 = stats::setNames(1 - comp$rss / comp$tss, comp_names),
    coefficients = coefs, intercept = intercept,
    x_center = st$center, x_scale = st$scale, y_center = y_center,
    ncomp = k, ncomp_requested = ncomp_requested,
    fitted.values = fitted, residuals = resid, y = y, tss = comp$tss,
    center = center, scale = scale, x_names = x_names,
    # Empty or repeated names cannot find columns: new data then go by
    # position.
    names_usable = usable_names(x_names),
    stop_reason = comp$stop_reason, validation = NULL, call = NULL
  )
  if (!is.null(cv) && k > 0L) {
    pr <- cv_press(cv, k)
    names(pr$press) <- comp_names
    q2 <- 1 - pr$press / pr$press0
    obj$validation <- list(
      method = validation, folds = cv$fold_id, press = pr$press,
      q2 = q2, press0 = pr$press0, pred = pr$pred,
      ncomp = if (is.null(chosen)) suggest_ncomp(pr$press) else chosen,
      events = cv_events(cv, k)
    )
  }
  structure(obj, class = "korvane_pls")
}

# Coefficients for 1..k components in the units of the centred and scaled
# data: column a is sum over m <= a of R[, m] * c[m].
cumulative_coef <- function(r_mat, yload) {
  b <- r_mat
  acc <- numeric(nrow(r_mat))
  for (a in seq_along(yload)) {
    acc <- acc + r_mat[, a] * yload[a]
    b[, a] <- acc
  }
  b
}
