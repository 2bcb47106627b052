# A "korvane_pce" object from the worker's result, shared by the fit of one
# output and the fits of several: what the worker could not do, in the
# user's words, and the fit's numbers back in the units of the output.

# The error of a worker's failure (list(arg, problem)), or NULL when it
# fitted. `outputs` names the outputs that failed alike, when there are
# several outputs; n is the number of runs.
worker_failure <- function(res, n, outputs = NULL) {
  if (identical(res$failure, "no_candidate")) {
    return(list(arg = "x", problem = paste0(
      "has too few rows (", n, ") for a search of the basis",
      if (length(outputs)) {
        paste0(" of ", outputs_phrase(outputs, "the output", "outputs"))
      },
      ": its selection keeps no term; give more runs, or `degree` with ",
      "`basis = \"full\"`. An output without a trend in the inputs, or ",
      "with an outlying run (such as a failed simulation's value), does ",
      "the same."
    )))
  }
  if (identical(res$failure, "no_component")) {
    return(list(arg = "y", problem = paste0(
      "has ", if (length(outputs)) {
        paste0(outputs_phrase(outputs, "an output", "outputs"), ", with ")
      }, "no variation ",
      "that the basis can fit: no PLS component could be extracted from ",
      "the design (", stop_words(res$reason), ")."
    )))
  }
  NULL
}

# The metamodel of one output: the worker's fit (fit_in_units()), with
# what every output of the call shares (`extra`: the laws, their maps,
# the call).
pce_object <- function(fit, extra) {
  extra$maps <- widen_factors(extra$maps, extra$laws, fit$terms)
  structure(c(fit, extra), class = "korvane_pce")
}

# pce_worker()'s result for one output `y`, its fit in the units of y: a
# response whose squares overflow or underflow is fitted scaled by a power
# of two, which every step commutes with exactly. The PLS path scales its
# own centred response again (pls_state()), for the callers that do not
# and for the folds whose runs span another range; this scaling is for
# the rest of the fit, whose criteria and sums square y too.
fit_in_units <- function(z, y, s, progress = NULL, label = NULL) {
  f <- pow2_factor(y)
  res <- pce_worker(z, y * f, s, progress, label)
  if (!is.null(res$fit)) {
    res$fit <- unscale_response(res$fit, f)
  }
  res
}

# The numbers of a fit made on y * f (f a power of two) in the units of y:
# dividing by f is exact.
unscale_response <- function(fit, f) {
  if (f == 1) {
    return(fit)
  }
  for (v in c("coefficients", "fitted.values", "residuals")) {
    fit[[v]] <- fit[[v]] / f
  }
  fit$pls <- unscale_pls(fit$pls, f)
  for (i in seq_along(fit$refits)) {
    if (!is.null(fit$refits[[i]])) {
      fit$refits[[i]]$coefficients <- fit$refits[[i]]$coefficients / f
    }
  }
  fit
}
