# The facts of a "korvane_pce" object that it holds once, in its PLS fit,
# read where a method needs them: the object keeps no copy of them.

# The response the metamodel was fitted on, in the units of y.
fit_response <- function(fit) {
  fit$pls$y
}

# The number of runs.
fit_nobs <- function(fit) {
  length(fit$residuals)
}

# R2 by number of components, 1 to the most extracted.
fit_r2_path <- function(fit) {
  unname(fit$pls$r2)
}

# Q2 by number of components (the PLS fit's folds), NULL without
# validation.
fit_q2_path <- function(fit) {
  val <- fit$pls$validation
  if (is.null(val)) NULL else unname(val$q2)
}

# The reports on the fits that ended early (fit_event_parts()): `short`,
# `folds` and whether the final model is affected.
fit_event_record <- function(fit) {
  fit_event_parts(fit$pls, fit$ncomp, fit$pls$ncomp_requested,
                  fit$ncomp_chosen)
}

# How the metamodel was validated: "cv", "loo" or "none", as its PLS fit's
# plan was.
fit_validation <- function(fit) {
  val <- fit$pls$validation
  if (is.null(val)) "none" else val$method
}

# The folds of each split of a cross-validation (NULL for another
# validation).
fit_folds <- function(fit) {
  val <- fit$pls$validation
  if (identical(val$method, "cv")) max(val$folds) else NULL
}

# The splits of the validation's runs into folds: 1 but for a repeated
# cross-validation.
fit_repeats <- function(fit) {
  val <- fit$pls$validation
  if (is.null(val)) 1L else NCOL(val$folds)
}
