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
      "`basis = \"full\"`."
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

# The metamodel of one output: the worker's fit on y * f (f a power of
# two), unscaled, with what every output of the call shares (`extra`: the
# laws, their maps, the validation, the call).
pce_object <- function(fit, f, extra) {
  extra$maps <- widen_factors(extra$maps, extra$laws, fit$terms)
  structure(c(unscale_response(fit, f), extra), class = "korvane_pce")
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
