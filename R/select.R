# The basis chosen by validation: the total degree searched upwards, and at
# each degree the whole basis against sparse subsets of it, every candidate
# fitted by the PLS component search on the same split of the runs, so that
# their validated Q2 compare like for like. Checks nothing: pce_fit() does.

# Degrees in a row whose best Q2 does not beat the best so far before the
# search stops.
.degree_patience <- 2L

# Largest basis tried, in terms per run: past it the design costs more than
# a sparse fit can use.
.terms_per_run <- 10

# Sizes of the sparse subsets tried, on a geometric grid.
.sparse_growth <- 1.2

# Sizes in a row on the grid without a better Q2 before the sparse search
# at one degree stops.
.sparse_patience <- 6L

# The PLS component search on `design`; its Q2 is -Inf when nothing could
# be fitted.
select_fit <- function(design, y, fold_id, validation, n_train) {
  limit <- min(ncol(design), n_train - 1L)
  pls <- pce_pls_worker(design, y, limit, fold_id, validation, TRUE)
  q2 <- if (pls$ncomp == 0L) -Inf else pls$validation$q2[[
    pls$validation$ncomp
  ]]
  list(pls = pls, q2 = q2)
}

# Sizes of the nested sparse subsets: 1, 2, ... growing geometrically, up to
# `m_max`.
sparse_sizes <- function(m_max) {
  if (m_max < 1L) {
    return(integer())
  }
  m <- 1
  out <- 1L
  while (m < m_max) {
    m <- max(m + 1, m * .sparse_growth)
    out <- c(out, as.integer(min(ceiling(m), m_max)))
  }
  unique(out)
}

# The sparse fits at one degree: the non-constant terms ranked by their
# contribution in the whole-basis fit (largest first, ties by position),
# then the leading m of them fitted for m on the grid, each by the
# component search, until .sparse_patience sizes in a row do not beat the
# best. Returns the best, with the columns of `design` it keeps.
select_sparse <- function(design, y, full_fit, fold_id, validation,
                          n_train, norm2) {
  pls <- full_fit$pls
  contrib <- norm2 * pls$coefficients[, pls$validation$ncomp]^2
  rank <- order(-contrib, seq_along(contrib))
  rank <- rank[contrib[rank] > 0]
  sizes <- sparse_sizes(min(length(rank), n_train - 2L))
  best <- NULL
  misses <- 0L
  for (m in sizes) {
    cols <- sort(rank[seq_len(m)])
    fit <- select_fit(design[, cols, drop = FALSE], y, fold_id, validation,
                      n_train)
    if (is.null(best) || fit$q2 > best$q2) {
      fit$cols <- cols
      best <- fit
      misses <- 0L
    } else {
      misses <- misses + 1L
      if (misses >= .sparse_patience) break
    }
  }
  best
}

# The search of pce_fit(): `degrees` tried in increasing order (one, when
# the degree is given), each with the bases `basis` allows ("full", "sparse"
# or "auto" for both). Stops after .degree_patience degrees in a row whose
# best Q2 does not beat the best so far, or before a basis of more than
# .terms_per_run terms per run. Returns the chosen fit (its terms with the
# constant row first, its design without it, its PLS fit) and the table of
# every candidate tried.
select_basis <- function(z, y, degrees, q, max_interaction, inputs, basis,
                         fold_id, validation, n_train) {
  n <- length(y)
  tried <- list()
  best <- NULL
  misses <- 0L
  for (g in degrees) {
    terms <- chaos_terms(ncol(z), g, q = q, max_interaction = max_interaction)
    colnames(terms) <- inputs
    nterm <- nrow(terms) - 1L
    if (nterm < 1L) next
    if (length(degrees) > 1L && nterm > .terms_per_run * n && !is.null(best)) {
      break
    }
    check_index_limit(as.double(n) * nterm, "degree", paste0(
      "the size of the design (", n, " runs times ", nterm, " terms)"
    ))
    design <- legendre_design(z, terms[-1L, , drop = FALSE])
    norm2 <- 1 / apply(2 * terms[-1L, , drop = FALSE] + 1, 1L, prod)
    full <- select_fit(design, y, fold_id, validation, n_train)
    full$cols <- seq_len(nterm)
    cands <- list()
    if (basis != "sparse") cands$full <- full
    if (basis != "full" && full$pls$ncomp > 0L) {
      cands$sparse <- select_sparse(design, y, full, fold_id, validation,
                                    n_train, norm2)
    }
    improved <- FALSE
    for (b in names(cands)) {
      fit <- cands[[b]]
      tried[[length(tried) + 1L]] <- data.frame(
        degree = g, basis = b, terms = length(fit$cols) + 1L,
        ncomp = fit$pls$ncomp, q2 = fit$q2
      )
      if (is.null(best) || fit$q2 > best$q2) {
        keep <- fit$cols
        best <- list(
          q2 = fit$q2, pls = fit$pls, degree = g, basis = b,
          terms = terms[c(1L, keep + 1L), , drop = FALSE],
          design = design[, keep, drop = FALSE]
        )
        improved <- TRUE
      }
    }
    misses <- if (improved) 0L else misses + 1L
    if (misses >= .degree_patience) break
  }
  best$search <- do.call(rbind, tried)
  best
}

# The search chooses the components by validation at every candidate.
check_selection <- function(searched, ncomp, validation) {
  arg <- if (searched) "degree" else "basis"
  why <- if (searched) {
    "the degree is chosen by validation"
  } else {
    "the sparse terms are chosen by validation"
  }
  if (validation == "none") {
    abort_arg(arg, paste0(
      if (searched) "must be given" else "must be \"full\"",
      " when `validation` is \"none\": ", why, "."
    ))
  }
  if (!is.null(ncomp)) {
    abort_arg(arg, paste0(
      if (searched) "must be given" else "must be \"full\"",
      " with a fixed `ncomp`: ", why, ", and the components with it."
    ))
  }
}
