# The one PLS worker, behind pls_fit(), every candidate of the metamodel's
# search and its bootstrap refits. It checks nothing: the exported
# functions do. A caller keeps what it needs of the lean result; only a
# model the user gets becomes a "korvane_pls" object, by pls_model().

# Fits the components of `x` on `y` (centred, and scaled, as asked), at
# most `limit`, and chooses their number by `rule`:
# * "fixed": all the components fitted (`limit`, or fewer if the fit ends
#   first), validated on `plan` when there is one;
# * "suggest": the same fits; the choice is suggest_ncomp()'s;
# * "search": the component search of pls_search() on `plan`; the fit on
#   all the data is carried to the components explored.
# `stats` are the column centres and scales when already known. The
# result holds the state of the fit on all the data (`full`), the folds
# (`cv`), the number of components of the model (`k`), the one chosen
# (`ncomp_best`) and, with a plan, the held-out errors of 1..k (`press`).
# `keep_scores = FALSE` drops the scores, which only a model needs.
pls_engine <- function(x, y, limit, center = TRUE, scale = FALSE,
                       plan = NULL, rule = "fixed", stats = NULL,
                       keep_scores = TRUE) {
  x_stats <- if (is.null(stats)) column_stats(x, center, scale) else stats
  y_center <- if (center) fsum(y) / length(y) else 0
  full <- pls_state(centre_scale(x, x_stats$center, x_stats$scale),
                    y - y_center, keep_scores = keep_scores, limit = limit)
  cv <- NULL
  best <- NULL
  if (is.null(plan)) {
    full <- pls_advance(full, limit)
    k <- full$k
  } else if (rule == "search") {
    res <- pls_search(full, cv_setup(x, y, center, scale, plan), limit)
    full <- res$full
    cv <- res$cv
    k <- res$explored
    best <- res$best
  } else {
    adv <- cv_advance(cv_setup(x, y, center, scale, plan), limit,
                      extra = full, extra_to = limit)
    cv <- adv$cv
    full <- adv$extra
    k <- full$k
  }
  press <- if (!is.null(cv) && k > 0L) cv_press(cv, k)
  ncomp_best <- switch(rule,
    search = best,
    suggest = if (is.null(press)) k else suggest_ncomp(press),
    k
  )
  list(full = full, cv = cv, x_stats = x_stats, y_center = y_center,
       center = center, scale = scale, k = k, ncomp_best = ncomp_best,
       press = press,
       stop_reason = if (k < full$k) "ncomp" else full$stop_reason)
}

# The validated Q2 of each number of components, 1..k.
engine_q2 <- function(eng) {
  press_q2(eng$press)
}

# The intercept and the coefficients (original units of x) of the model of
# the chosen number of components, computed as pls_model() computes them.
engine_coef <- function(eng) {
  a <- eng$ncomp_best
  comp <- pls_components(eng$full, a)
  b <- cumulative_coef(comp$projection, comp$yloadings)[, a] /
    eng$x_stats$scale
  list(intercept = eng$y_center - fsum(b * eng$x_stats$center),
       coefficients = b)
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

# The "korvane_pls" object of an engine result on `x` and `y` (its
# training data, kept for its fitted values). With no component, a list
# holding only `ncomp` = 0 and the reason.
pls_model <- function(eng, x, y, ncomp_requested) {
  k <- eng$k
  if (k == 0L) {
    return(list(ncomp = 0L, stop_reason = eng$full$stop_reason))
  }
  x_stats <- eng$x_stats
  comp <- pls_components(eng$full, k)
  comp_names <- paste0("comp", seq_len(k))
  x_names <- colnames(x)
  coefs <- cumulative_coef(comp$projection, comp$yloadings) / x_stats$scale
  intercept <- eng$y_center - col_sums(coefs * x_stats$center)

  dimnames(comp$weights) <- dimnames(comp$loadings) <-
    dimnames(comp$projection) <- dimnames(coefs) <- list(x_names, comp_names)
  dimnames(comp$scores) <- list(rownames(x), comp_names)
  names(comp$yloadings) <- names(comp$rss) <- names(intercept) <- comp_names
  names(x_stats$center) <- names(x_stats$scale) <- x_names

  obj <- list(
    weights = comp$weights, loadings = comp$loadings, scores = comp$scores,
    yloadings = comp$yloadings, projection = comp$projection,
    rss = comp$rss,
    r2 = stats::setNames(1 - comp$rss / comp$tss, comp_names),
    coefficients = coefs, intercept = intercept,
    x_center = x_stats$center, x_scale = x_stats$scale,
    y_center = eng$y_center,
    ncomp = k, ncomp_requested = ncomp_requested, x = x, y = y,
    tss = comp$tss, center = eng$center, scale = eng$scale,
    x_names = x_names,
    # Empty or repeated names cannot find columns: new data then go by
    # position.
    names_usable = usable_names(x_names),
    stop_reason = comp$stop_reason, validation = NULL, call = NULL
  )
  if (!is.null(eng$press)) {
    pr <- eng$press
    names(pr$press) <- comp_names
    obj$validation <- list(
      method = eng$cv$plan$method, folds = eng$cv$plan$fold_id,
      press = pr$press, q2 = press_q2(pr), press0 = pr$press0,
      pred = pr$pred,
      ncomp = eng$ncomp_best, events = cv_events(eng$cv, k)
    )
  }
  structure(obj, class = "korvane_pls")
}

# The rows of `x` (its columns in the model's order) centred and scaled as
# the model's training rows were, transposed.
centred_t <- function(object, x) {
  t(centre_scale(x, object$x_center, object$x_scale))
}

# The predictions of a model of `a` components at the rows of `x`: the
# mean of y plus the centred (and scaled) x times the coefficients in those
# units. The fitted values are these predictions at the training rows.
# Several numbers of components at the same rows share one `xt`.
pls_predict <- function(object, x, a, xt = centred_t(object, x)) {
  b <- object$coefficients[, a] * object$x_scale
  object$y_center + tmat_vec(xt, b)
}

# A model fitted on y * f (f a power of two) in the units of y: dividing
# by f is exact, and every number of the fit scales with y.
unscale_pls <- function(object, f) {
  for (v in c("yloadings", "coefficients", "intercept", "y_center", "y")) {
    object[[v]] <- object[[v]] / f
  }
  object$rss <- object$rss / f^2
  object$tss <- object$tss / f^2
  val <- object$validation
  if (!is.null(val)) {
    val$pred <- val$pred / f
    val$press <- val$press / f^2
    val$press0 <- val$press0 / f^2
    object$validation <- val
  }
  object
}
