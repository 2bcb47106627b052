# Several outputs of the same runs (a field, a time series, a few
# quantities of interest): one metamodel per output, each with its own
# degree, basis and components, all validated on the one fold plan and the
# one map of the inputs that pce_fit() drew and built. The outputs are
# independent fits, mapped through the user's future::plan(). The set is a
# named list of "korvane_pce" objects, so that `fit[["temp"]]` is the
# metamodel of one output with every method of one.

# How many futures the outputs go out in, per worker, when they go out.
# A future costs tens of milliseconds of the calling process's time, to
# launch and to collect: on 50 outputs of 500 runs, bench/multi-output.R
# found one future per worker fastest, and one per output slower than two
# or four per worker.
.output_futures_per_worker <- 1L

# `y` of pce_fit(): a vector for one output (a one-column matrix or data
# frame too, as a vector), else a matrix of the outputs, one named column
# each, with the attribute "named" saying whether the user named them.
check_outputs <- function(y, n) {
  y <- strip_asis(y)
  if (is.data.frame(y) && ncol(y) == 1L && is.null(dim(y[[1L]]))) {
    y <- y[[1L]]
  }
  several <- is.data.frame(y) || (is.matrix(y) && ncol(y) != 1L)
  if (!several) {
    return(check_numeric_vector(y, "y", len = n, allow_na = FALSE,
                                finite = TRUE))
  }
  y <- check_numeric_matrix(y, "y")
  if (ncol(y) == 0L) {
    abort_arg("y", "must have at least one column (one per output).")
  }
  if (nrow(y) != n) {
    abort_arg("y", paste0("must have ", n, " rows (one per run of `x`), ",
                          "not ", nrow(y), "."))
  }
  named <- !is.null(colnames(y))
  colnames(y) <- output_names(colnames(y), ncol(y))
  bad <- colnames(y)[apply(is.na(y), 2L, any)]
  if (length(bad)) {
    abort_arg("y", paste0(
      "has ", outputs_phrase(bad, "an output with missing values",
                            "outputs with missing values"),
      " (NA or NaN): fit the runs where every output is known, or leave ",
      if (length(bad) > 1L) "those outputs" else "that output", " out."
    ))
  }
  bad <- colnames(y)[apply(!is.finite(y), 2L, any)]
  if (length(bad)) {
    abort_arg("y", paste0(
      "has ", outputs_phrase(bad, "an output with infinite values",
                            "outputs with infinite values"),
      ": every output must be finite."
    ))
  }
  attr(y, "named") <- named
  y
}

# The outputs' names: the columns' own (present, non-empty, distinct), or
# y1, y2, ... for unnamed columns.
output_names <- function(names, k) {
  if (is.null(names)) {
    return(paste0("y", seq_len(k)))
  }
  bad <- which(is.na(names) | !nzchar(names))
  if (length(bad)) {
    abort_arg("y", paste0(
      "has a column without a name (column ", bad[1], "): name every ",
      "output, or none to have them called y1, y2, ..."
    ))
  }
  dup <- which(duplicated(names))
  if (length(dup)) {
    abort_arg("y", paste0(
      "has two columns named ", quote_names(names[dup[1]]), " (columns ",
      match(names[dup[1]], names), " and ", dup[1], "): give the outputs ",
      "distinct names."
    ))
  }
  names
}

# An output that does not vary has nothing to fit: said before any fit.
check_varying <- function(y) {
  if (!is.matrix(y)) {
    if (!any(y != y[1L])) {
      abort_arg("y", "is constant: there is nothing to fit.")
    }
    return(invisible(y))
  }
  flat <- colnames(y)[!apply(y, 2L, function(v) any(v != v[1L]))]
  if (length(flat)) {
    abort_arg("y", paste0(
      "has ", outputs_phrase(flat, "a constant output",
                            "constant outputs"), ": there is ",
      "nothing to fit; leave ", if (length(flat) > 1L) "them" else "it",
      " out."
    ))
  }
  invisible(y)
}

# Bytes the fits of `k` outputs hold once fitted, each its design of up
# to `nterm` columns (at most n with a sparse basis), with its PLS fit's
# copies and scores, and its held-out predictions: the set keeps them all.
kept_fits_bytes <- function(k, n, nterm) {
  8 * as.double(k) * n * (4 * min(nterm, n) + 8)
}

# The metamodels of the columns of `y` (a checked matrix of outputs) on the
# inputs mapped onto [-1, 1] (`z`), all with the arguments and the fold
# plan pce_fit() checked and drew; `shared` holds what every object
# carries besides its fit (the laws, the maps, the call, ...). Returns the
# set, or stops naming the outputs that could not be fitted.
fit_outputs <- function(z, y, degrees, q, max_interaction, basis, ncomp,
                        plan, quiet, shared) {
  n <- nrow(z)
  outputs <- colnames(y)
  k <- length(outputs)
  nterm <- largest_basis(n, ncol(z), degrees, q, max_interaction, basis)
  check_memory(kept_fits_bytes(k, n, nterm), "y", paste0(
    "the metamodels of ", format(k, big.mark = ","), " outputs on ",
    format(n, big.mark = ","), " runs and up to ",
    format(nterm, big.mark = ",", scientific = FALSE), " terms"
  ))
  fy <- vapply(seq_len(k), function(j) pow2_factor(y[, j]), numeric(1))
  cols <- lapply(seq_len(k), function(j) y[, j] * fy[j])
  res <- fit_output_columns(cols, z, degrees, q, max_interaction, basis,
                            ncomp, plan, cells = as.double(n) * nterm)
  kinds <- vapply(res, function(r) {
    if (is.null(r$failure)) "" else r$failure
  }, character(1))
  if (any(nzchar(kinds))) {
    first <- which(nzchar(kinds))[1L]
    same <- kinds == kinds[first]
    failure <- worker_failure(res[[first]], n, outputs[same])
    abort_arg(failure$arg, failure$problem)
  }
  named <- isTRUE(attr(y, "named"))
  fits <- lapply(seq_len(k), function(j) {
    extra <- shared
    extra$call <- output_call(shared$call, if (named) outputs[j] else j)
    pce_object(res[[j]]$fit, fy[j], extra)
  })
  names(fits) <- outputs
  set <- new_pce_set(fits, shared$call)
  if (!quiet) {
    report_set_events(set)
  }
  warn_set(set)
  set
}

# The fits of the outputs `cols` (the response vectors, each scaled), in
# their order: through the workers of the plan when their fits are large
# enough (`cells`, the cells of the largest design one may build), in
# `per_worker` futures per worker, each a group of consecutive outputs.
fit_output_columns <- function(cols, z, degrees, q, max_interaction, basis,
                               ncomp, plan, cells,
                               per_worker = .output_futures_per_worker) {
  k <- length(cols)
  n_groups <- if (use_workers(k, cells)) {
    min(k, future::nbrOfWorkers() * per_worker)
  } else {
    1L
  }
  # Consecutive groups of sizes that differ by one at most.
  ends <- (seq_len(n_groups) * k) %/% n_groups
  group <- rep(seq_len(n_groups), diff(c(0L, ends)))
  items <- unname(split(cols, group))
  out <- map_fits(items, fit_output_group, z = z, degrees = degrees,
                  q = q, max_interaction = max_interaction, basis = basis,
                  ncomp = ncomp, plan = plan, cells = cells)
  unlist(out, recursive = FALSE)
}

# One future's work: the outputs of a group, one after the other.
fit_output_group <- function(ys, z, degrees, q, max_interaction, basis,
                             ncomp, plan) {
  lapply(ys, function(y) {
    pce_worker(z, y, degrees, q, max_interaction, basis, ncomp, plan)
  })
}

# The call of one output's metamodel: the set's call with `y` taken down
# to its column `j` (a name, or a position for unnamed columns), so that
# update() of that metamodel refits that output alone.
output_call <- function(call, j) {
  if (!is.null(call$y)) {
    call$y <- bquote(.(call$y)[, .(j)])
  }
  call
}

new_pce_set <- function(fits, call) {
  structure(fits, class = "korvane_pce_set", call = call)
}

# The metamodels of a set as a plain list, for the package's own loops:
# the set's `[[` and `$` are for the user.
set_fits <- function(set) {
  out <- unclass(set)
  attr(out, "call") <- NULL
  attr(out, "formula") <- NULL
  out
}

# One message for the fits behind the outputs that ended early, each
# output's report under its name; nothing when none did.
report_set_events <- function(set) {
  fits <- set_fits(set)
  events <- lapply(fits, `[[`, "events")
  has <- !vapply(events, is.null, logical(1))
  if (!any(has)) {
    return(invisible())
  }
  body <- vapply(names(fits)[has], function(o) {
    paste0("Output ", quote_names(o), ": ",
           gsub("\n", "\n  ", events[[o]], fixed = TRUE))
  }, character(1))
  message(paste0(
    "The fits behind ", sum(has), " of the ", length(fits), " outputs ",
    "ended before the components asked of them (each output's report is ",
    "also in its `events`).\n", paste(body, collapse = "\n")
  ))
  invisible()
}

# Reasons to doubt the metamodels of a set, each listing the outputs it
# concerns, one per reason (character, maybe empty).
set_trust_problems <- function(set) {
  fits <- set_fits(set)
  k <- length(fits)
  q2 <- vapply(fits, function(f) f$q2, numeric(1))
  poor <- which(is.finite(q2) & q2 < .q2_warn_below)
  edge <- which(vapply(fits, ncomp_at_edge, logical(1)))
  out <- character()
  if (length(poor)) {
    out <- c(out, paste0(
      "The metamodels of ", length(poor), " of the ", k, " outputs ",
      "explain less than ", format_percent(.q2_warn_below), " of the ",
      "variance of new runs, by the Q2 of each one's whole fit redone on ",
      "each fold: ",
      paste0(encodeString(names(fits)[poor], quote = "'"), " (Q2 = ",
             vapply(round(q2[poor], 4), format, character(1)), ")",
             collapse = ", "),
      ". ", poor_fit_words(), " More runs, or another degree, may fit ",
      "better."
    ))
  }
  if (length(edge)) {
    ncomp <- vapply(fits[edge], `[[`, integer(1), "ncomp")
    out <- c(out, paste0(
      "The number of components chosen for ", length(edge), " of the ", k,
      " outputs is the largest the search could explore: ",
      paste0(encodeString(names(fits)[edge], quote = "'"), " (", ncomp,
             ")", collapse = ", "),
      "; a larger number might fit better. More runs, or a smaller ",
      "basis, would let the search settle."
    ))
  }
  out
}

warn_set <- function(set) {
  for (w in set_trust_problems(set)) {
    warning(w, call. = FALSE)
  }
  invisible(set)
}

# The formula method's finish for several outputs: each output's
# metamodel gets the formula of its own response (a cbind() argument, or
# the column of a matrix response) and the inputs, and the call that
# refits it alone; the set keeps the whole formula and call.
set_formula <- function(set, rhs_terms, inputs, response, env, call) {
  fits <- set_fits(set)
  outputs <- names(fits)
  parts <- if (is.call(response) &&
               identical(response[[1L]], as.name("cbind")) &&
               length(response) - 1L == length(outputs)) {
    as.list(response)[-1L]
  } else {
    lapply(seq_along(outputs), function(j) bquote(.(response)[, .(j)]))
  }
  for (j in seq_along(fits)) {
    f <- stats::reformulate(inputs, response = parts[[j]])
    environment(f) <- env
    fits[[j]]$formula_terms <- rhs_terms
    fits[[j]]$formula <- f
    out_call <- call
    out_call$x <- f
    fits[[j]]$call <- out_call
  }
  whole <- stats::reformulate(inputs, response = response)
  environment(whole) <- env
  set <- new_pce_set(fits, call)
  attr(set, "formula") <- whole
  set
}
