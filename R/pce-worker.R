# The metamodel's worker: the fit of a fixed basis or the search of one,
# the engine behind it, and the "korvane_pce" object's numbers. It names
# no argument of the user's: what it cannot do it returns as a failure,
# which pce_fit() words in the user's terms.

# `z` holds the inputs mapped onto [-1, 1], one named column each;
# `degrees` one degree, or the degrees a search tries; `ncomp` NULL to
# choose the components on `plan` (NULL without validation). Returns
# list(fit = ...) or list(failure = "no_candidate" | "no_component",
# reason = ...). `progress`, the progressor of the call (or NULL), gets
# fit_steps() steps: one per degree tried, the rest at the end; `label`
# names the output in its messages.
pce_worker <- function(z, y, degrees, q, max_interaction, basis, ncomp,
                       plan, progress = NULL, label = NULL) {
  inputs <- colnames(z)
  chosen <- is.null(ncomp)
  searched <- length(degrees) > 1L
  search <- NULL
  selection_q2 <- NULL
  at_cap <- FALSE
  steps <- fit_progress(progress, fit_steps(length(y), ncol(z), degrees, q,
                                            max_interaction, basis), label)
  on.exit(steps$done("done"))
  per_degree <- function(g, what) {
    steps$step(paste0("degree ", g, ": ", what))
  }
  if (basis == "sparse") {
    # A given degree selects from its whole basis, or, when that is too
    # large for the runs, is reached through the lower ones as a search
    # reaches it.
    whole <- !searched && whole_basis_tried(
      length(y), basis_size(ncol(z), degrees, q, max_interaction) - 1
    )
    sel <- search_sparse(z, y,
                         if (searched || whole) degrees else
                           seq_len(degrees),
                         q, max_interaction, inputs, plan = plan,
                         stop = searched, whole = whole,
                         progress = per_degree)
    if (is.null(sel)) {
      return(list(failure = "no_candidate"))
    }
    terms <- sel$terms
    design <- sel$design
    degree <- if (searched) sel$degree else degrees
    search <- sel$search
    eng <- fit_candidate(design, y, plan)$eng
    search$ncomp[sel$row] <- eng$chosen
    # The Q2 of the whole selection, where the folds measured it: the
    # fit's Q2.
    selection_q2 <- sel$cv_q2
    at_cap <- sel$at_cap
  } else if (searched) {
    sel <- search_full(z, y, degrees, q, max_interaction, plan,
                       per_degree)
    if (is.null(sel)) {
      return(list(failure = "no_candidate"))
    }
    terms <- sel$terms
    design <- sel$design
    eng <- sel$eng
    degree <- sel$degree
    search <- sel$search
  } else {
    degree <- degrees
    whole <- whole_basis(z, degree, q, max_interaction)
    terms <- whole$terms
    design <- whole$design
    eng <- if (chosen) {
      fit_candidate(design, y, plan)$eng
    } else {
      pls_engine(design, y, ncomp, plan = plan)
    }
  }
  requested <- if (chosen) {
    component_limit(ncol(design), plan$n_train)
  } else {
    ncomp
  }
  if (eng$k == 0L) {
    return(list(failure = "no_component", reason = eng$stop_reason))
  }
  pls <- pls_model(eng, design, y, requested)
  k <- if (chosen) pls$validation$ncomp else pls$ncomp
  q2_path <- if (is.null(plan)) NULL else unname(pls$validation$q2)
  beta <- c(pls$intercept[k], pls$coefficients[, k])
  names(beta) <- c("(Intercept)", colnames(design))
  fitted <- pls_predict(pls, design, k)
  names(fitted) <- rownames(z)
  list(fit = list(
    coefficients = beta, terms = terms, degree = degree, basis = basis,
    search = search, q = q, max_interaction = max_interaction,
    ncomp = k, ncomp_chosen = chosen, r2 = unname(pls$r2[k]),
    q2 = if (!is.null(selection_q2)) selection_q2 else if (is.null(q2_path))
      NA_real_ else q2_path[k],
    r2_path = unname(pls$r2), q2_path = q2_path,
    fitted.values = fitted, residuals = y - fitted, y = y,
    events = fit_events_report(pls, k, requested, chosen),
    nobs = length(y), pls = pls, selection_at_cap = at_cap
  ))
}

# The steps of one output's fit on `n` runs of `d` inputs, for the
# progressor of the call: one per degree its search may try (those a
# sparse basis of one degree goes through when its whole basis is too
# large for the runs), and one for the rest of the fit.
fit_steps <- function(n, d, degrees, q, max_interaction, basis) {
  through <- basis == "sparse" && length(degrees) == 1L &&
    !whole_basis_tried(n, basis_size(d, degrees, q, max_interaction) - 1)
  (if (through) degrees else length(degrees)) + 1L
}
