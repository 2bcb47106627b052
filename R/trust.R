# What a metamodel says about how far it can be trusted: plain warnings on
# its fit, and one report of what happened in the fits behind it.

# Below this cross-validated Q2 the metamodel misses more than a tenth of
# the held-out variance; documented in sobol_indices() and summary().
.q2_warn_below <- 0.9

# Whether the fit's Q2 says that the metamodel is poor.
fit_is_poor <- function(fit) {
  q2 <- fit$q2
  length(q2) == 1L && is.finite(q2) && q2 < .q2_warn_below
}

# What a poor fit means for its indices and their intervals.
poor_fit_words <- function() {
  paste0("Below a Q2 of ", .q2_warn_below, " the metamodel is poor: its ",
         "indices may be far from the model's, and their intervals omit ",
         "its bias.")
}

# Plain-words reasons to doubt a metamodel's indices (character, maybe
# empty).
trust_problems <- function(fit) {
  out <- character()
  if (fit_is_poor(fit)) {
    out <- c(out, paste0(
      "The metamodel explains only ", format_percent(fit$q2), " of the ",
      "variance of new runs, by the Q2 of its whole fit redone on each ",
      "fold (Q2 = ", format(round(fit$q2, 4)), "). ", poor_fit_words(),
      " More runs, or another degree, may fit better."
    ))
  }
  if (ncomp_at_edge(fit)) {
    out <- c(out, paste0(
      "The number of components chosen, ", fit$ncomp, ", is the largest ",
      "the search could explore (the smallest training set has ",
      fit$ncomp + 1L, " runs): a larger number might fit better. More ",
      "runs, or a smaller basis, would let the search settle."
    ))
  }
  out
}

# The search chose the last number it explored, where the limit was the
# number of runs rather than the basis (all the terms is least squares,
# not an edge) or an end of what there is to fit.
ncomp_at_edge <- function(fit) {
  pls <- fit$pls
  isTRUE(fit$ncomp_chosen) && fit$ncomp == pls$ncomp &&
    fit$ncomp < nrow(fit$terms) - 1L &&
    identical(pls$stop_reason, "ncomp")
}

warn_trust <- function(fit) {
  for (w in trust_problems(fit)) {
    warning(w, call. = FALSE)
  }
  invisible(fit)
}

# The reports on the fits of a metamodel that ended before the
# components asked of them: `short`, the fit on all the runs (with a given
# number of components), and `folds`, the cross-validation folds, each NULL
# when nothing happened; `affects`, whether some fold ended before the
# final model's components, so that its Q2 there carries a prediction
# forward.
fit_event_parts <- function(pls, ncomp, requested, chosen) {
  out <- list(short = NULL, folds = NULL, affects = FALSE)
  if (!chosen && pls$ncomp < requested) {
    out$short <- paste(
      stop_message(pls$stop_reason, pls$ncomp + 1L),
      paste0("The metamodel has ", pls$ncomp, " of the ", requested,
             " components asked for.")
    )
  }
  ev <- pls$validation$events
  if (!is.null(ev) && nrow(ev) > 0L) {
    f <- pls$validation$folds
    nf <- length(unique(as.vector(f))) * NCOL(f)
    why <- stop_words(sort(unique(ev$reason)))
    reached <- range(ev$ncomp)
    span <- if (reached[1] == reached[2]) {
      reached[1]
    } else {
      paste(reached, collapse = " to ")
    }
    head <- paste0(
      nrow(ev), " of the ", nf, " cross-validation fits ended early, at ",
      span, " components (", paste(why, collapse = "; "), ")."
    )
    out$affects <- !all(ev$ncomp >= ncomp)
    tail <- if (!out$affects) {
      paste0(
        " The final model is not affected: those fits reached its ",
        ncomp, " components; only the Q2 of larger numbers carries their ",
        "last prediction forward."
      )
    } else {
      paste0(
        " The final model's Q2 is affected: at its ", ncomp,
        " component", if (ncomp != 1L) "s", ", those fits predict the ",
        "held-out runs with the last component they reached (or their ",
        "training mean). Its coefficients, fitted on all the runs, are not."
      )
    }
    out$folds <- paste0(head, tail)
  }
  out
}

# All of those reports in one text, the object's `events`; NULL when
# nothing happened.
fit_events_report <- function(parts) {
  out <- c(parts$short, parts$folds)
  if (length(out)) paste(out, collapse = "\n") else NULL
}

# What the fit says when it is made: the reports that change what it
# reports (NULL when none does). Folds that reached the final model's
# components change nothing of it, and stay in `events` only.
fit_events_notice <- function(parts) {
  fit_events_report(list(short = parts$short,
                         folds = if (parts$affects) parts$folds))
}
