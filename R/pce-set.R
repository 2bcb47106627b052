# Several outputs of the same runs (a field, a time series, a few
# quantities of interest): one metamodel per output, each with its own
# degree, basis and components, all validated on the one fold plan and the
# one map of the inputs that pce_fit() drew and built. The outputs are
# independent fits, mapped through the user's future::plan(). The set is a
# named list of "korvane_pce" objects, so that `fit[["temp"]]` is the
# metamodel of one output with every method of one.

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
    y <- check_numeric_vector(y, "y", len = n, allow_na = FALSE,
                              finite = TRUE)
    return(check_not_subnormal(y, "y"))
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
  for (j in seq_len(ncol(y))) {
    check_not_subnormal(y[, j], "y", paste0(
      "the values of output ", quote_names(colnames(y)[j])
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
  rows_bytes(as.double(k) * n, 4 * min(nterm, n) + 8)
}

# The metamodels of the columns of `y` (a checked matrix of outputs) on the
# inputs mapped onto [-1, 1] (`z`), all with the settings `s` that
# pce_fit() resolved (fit_settings()); `shared` holds what every object
# carries besides its fit (the laws, the maps, the call, ...). Returns the
# set, or stops naming the outputs that could not be fitted.
fit_outputs <- function(z, y, s, quiet, shared, progress = NULL) {
  n <- nrow(z)
  outputs <- colnames(y)
  k <- length(outputs)
  nterm <- largest_basis(n, s)
  check_memory(kept_fits_bytes(k, n, nterm), "y", paste0(
    "the metamodels of ", format(k, big.mark = ","), " outputs on ",
    format(n, big.mark = ","), " runs and up to ",
    format(nterm, big.mark = ",", scientific = FALSE), " terms"
  ))
  cols <- lapply(seq_len(k), function(j) y[, j])
  names(cols) <- outputs
  res <- fit_output_columns(cols, z, s, cells = as.double(n) * nterm,
                            progress = progress)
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
    pce_object(res[[j]]$fit, extra)
  })
  names(fits) <- outputs
  set <- new_pce_set(fits, shared$call)
  if (!quiet) {
    report_set_events(set)
  }
  warn_set(set)
  set
}

# The fits of the outputs `cols` (the response vectors, named
# by their outputs) with the settings `s`, in their order: through the
# workers of the plan when their fits are large enough (`cells`, the cells
# of the largest design one may build), each output an item of map_fits(),
# which sends them out in chunks; each fit signals its steps on
# `progress`.
fit_output_columns <- function(cols, z, s, cells, progress = NULL) {
  items <- Map(function(y, label) list(y = y, label = label), cols,
               encodeString(names(cols), quote = "'"))
  map_fits(unname(items), fit_output, z = z, s = s, progress = progress,
           cells = cells)
}

# One output's fit, `item` its response and its name for the progress.
fit_output <- function(item, z, s, progress) {
  fit_in_units(z, item$y, s, progress, item$label)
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

#' @rdname korvane_pce_set
#' @export
`[[.korvane_pce_set` <- function(x, i, ...) {
  check_dots_empty(...)
  fits <- set_fits(x)
  fits[[output_position(names(fits), i, "i")]]
}

#' @rdname korvane_pce_set
#' @export
`$.korvane_pce_set` <- function(x, name) {
  fits <- set_fits(x)
  fits[[output_position(names(fits), name, "name")]]
}

#' @rdname korvane_pce_set
#' @export
`[.korvane_pce_set` <- function(x, i, ...) {
  check_dots_empty(...)
  fits <- set_fits(x)
  i <- drop_outputs(i, length(fits))
  keep <- vapply(if (is.character(i)) i else as.list(i), output_position,
                 integer(1), outputs = names(fits), arg = "i")
  if (!length(keep)) {
    abort_arg("i", "must select at least one output.")
  }
  new_pce_set(fits[keep], NULL)
}

# A selection of outputs as a list's `[` takes it, a logical vector of one
# value per output or negative positions to leave out, as the positions
# kept; anything else as given.
drop_outputs <- function(i, n) {
  if (is.logical(i) && length(i) == n && !anyNA(i)) {
    return(which(i))
  }
  if (is_plain_numeric(i) && length(i) && !anyNA(i) && all(i < 0)) {
    left_out <- vapply(as.list(-i), check_count, integer(1), arg = "i",
                       min = 1, max = n)
    return(setdiff(seq_len(n), left_out))
  }
  if (is.logical(i) && length(i) > 1L) {
    abort_arg("i", paste0(
      "must be a logical vector of one value per output (", n, ") without ",
      "missing values, not ", describe_type(i), "."
    ))
  }
  i
}

# The position of output `i` (a name, exactly, or a position).
output_position <- function(outputs, i, arg) {
  if (is.character(i) && length(i) == 1L && !is.na(i)) {
    j <- match(i, outputs)
    if (is.na(j)) {
      shown <- outputs[seq_len(min(5L, length(outputs)))]
      abort_arg(arg, paste0(
        "must name an output; there is no ", quote_names(i), " (the ",
        "outputs: ", quote_names(shown),
        if (length(outputs) > 5L) ", ...", ")."
      ))
    }
    return(j)
  }
  check_count(i, arg, min = 1, max = length(outputs))
}

# One message for the fits behind the outputs that ended early and changed
# what those outputs report: the outputs whose folds ended before their
# final model's components listed once, with what it means said once for
# all of them, and the outputs whose final fit fell short of the
# components asked; nothing when none did. Each output's own report stays
# in its `events`.
report_set_events <- function(set) {
  fits <- set_fits(set)
  has <- !vapply(fits, function(f) {
    is.null(fit_events_notice(fit_event_record(f)))
  }, logical(1))
  if (!any(has)) {
    return(invisible())
  }
  k <- length(fits)
  parts <- character()
  ev <- lapply(fits, function(f) f$pls$validation$events)
  folds <- which(has & vapply(seq_along(fits), function(j) {
    e <- ev[[j]]
    !is.null(e) && nrow(e) > 0L && !all(e$ncomp >= fits[[j]]$ncomp)
  }, logical(1)))
  if (length(folds)) {
    reasons <- sort(unique(unlist(lapply(ev[folds], `[[`, "reason"))))
    cells <- vapply(folds, function(j) {
      e <- ev[[j]]
      f <- fits[[j]]$pls$validation$folds
      nf <- length(unique(as.vector(f))) * NCOL(f)
      reached <- range(e$ncomp)
      paste0(quote_names(names(fits)[j]), " (", nrow(e), " of ", nf,
             " fits, at ", if (reached[1] == reached[2]) reached[1] else
               paste(reached, collapse = " to "), " components)")
    }, character(1))
    parts <- c(parts, paste0(
      "The cross-validation fits of ", length(folds), " of the ", k,
      " outputs ended early (", paste(stop_words(reasons), collapse = "; "),
      "): ", list_cells(cells), ". ",
      "The Q2 of ", quote_names(names(fits)[folds]),
      if (length(folds) > 1L) " is affected: at each one's " else
        " is affected: at its metamodel's ",
      "components, those fits ",
      "predict the held-out runs with the last component they reached ",
      "(or their training mean). The coefficients, fitted on all the ",
      "runs, are not."
    ))
  }
  # A final fit that stopped before the components asked of it.
  short <- vapply(fits, function(f) {
    short <- fit_event_record(f)$short
    if (is.null(short)) "" else short
  }, character(1))
  if (any(nzchar(short))) {
    parts <- c(parts, paste0(
      "Output ", encodeString(names(fits)[nzchar(short)], quote = "'"),
      ": ",
      short[nzchar(short)]
    ))
  }
  message(paste(c(parts, "(Each output's report is in its `events`.)"),
                collapse = "\n"))
  invisible()
}

# The first ten of `cells` and how many more, for a message.
list_cells <- function(cells, most = 10L) {
  shown <- paste(cells[seq_len(min(most, length(cells)))], collapse = ", ")
  if (length(cells) > most) {
    shown <- paste0(shown, " and ", length(cells) - most, " more")
  }
  shown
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
