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

# Greedy forward selection (orthogonal matching pursuit) on the columns of
# `design`: each step takes the column most correlated with the residual of
# the least-squares fit on the columns taken so far, orthogonalises it
# against them (Gram-Schmidt, every sum in index order) and projects it out
# of the residual. The fits are nested, so each step updates the runs'
# leverages and the exact leave-one-out error of every least-squares fit
# along the path, PRESS_m = sum_i (r_i / (1 - h_i))^2. The path stops
# search_margin() steps past its smallest PRESS, or at `m_max` columns, or
# when a leverage reaches 1. Returns the columns of the best size.
omp_select <- function(design, y, m_max) {
  n <- nrow(design)
  xc <- centre_scale(design, col_sums(design) / n, rep(1, ncol(design)))
  norm <- sqrt(col_sums(xc * xc))
  free <- norm > 0
  r <- y - fsum(y) / n
  h <- rep(1 / n, n)
  q <- matrix(0, n, 0L)
  taken <- integer()
  best_press <- fsum((r / (1 - h))^2)
  best <- 0L
  while (length(taken) < m_max && any(free) &&
         length(taken) - best < search_margin(best)) {
    score <- abs(col_sums(xc * r)) / norm
    score[!free] <- -1
    j <- which.max(score)
    if (!(score[j] > 0)) break
    free[j] <- FALSE
    v <- xc[, j]
    for (i in seq_len(ncol(q))) {
      qi <- q[, i]
      v <- v - fsum(qi * v) * qi
    }
    nv <- sqrt(fsum(v * v))
    if (!(nv > 1e-8 * norm[j])) next
    v <- v / nv
    h <- h + v * v
    if (!all(h < 1 - 1e-8)) break
    q <- cbind(q, v)
    r <- r - fsum(v * r) * v
    taken <- c(taken, j)
    press <- fsum((r / (1 - h))^2)
    if (press < best_press) {
      best_press <- press
      best <- length(taken)
    }
  }
  sort(taken[seq_len(best)])
}

# The sparse fit at one degree: the columns the greedy selection keeps,
# fitted by the component search on the common folds (its Q2 is the one
# compared with the other candidates).
select_sparse <- function(design, y, fold_id, validation, n_train) {
  cols <- omp_select(design, y, min(ncol(design), n_train - 2L))
  if (!length(cols)) {
    return(NULL)
  }
  fit <- select_fit(design[, cols, drop = FALSE], y, fold_id, validation,
                    n_train)
  fit$cols <- cols
  fit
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
  full_misses <- 0L
  full_best <- -Inf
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
    cands <- list()
    # The whole basis gets worse past its best degree: it is not fitted
    # again once it has missed .degree_patience degrees in a row.
    if (basis != "sparse" && full_misses < .degree_patience) {
      cands$full <- select_fit(design, y, fold_id, validation, n_train)
      cands$full$cols <- seq_len(nterm)
      full_misses <- if (cands$full$q2 > full_best) 0L else full_misses + 1L
      full_best <- max(full_best, cands$full$q2)
    }
    if (basis != "full") {
      cands$sparse <- select_sparse(design, y, fold_id, validation,
                                    n_train)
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

# The candidates a search tried, one line per degree: the Q2 of the whole
# basis and of the sparse one, and the number of terms each kept.
print_search <- function(search, basis, digits = 4) {
  if (is.null(search)) {
    return(invisible())
  }
  cat("  Bases tried (validated Q2, terms kept); chosen: ", basis, "\n",
      sep = "")
  for (g in unique(search$degree)) {
    rows <- search[search$degree == g, , drop = FALSE]
    cells <- paste0(rows$basis, " ", format_stats(rows$q2, digits), " (",
                    rows$terms, ")")
    cat("    degree ", format(g, width = 2), ": ",
        paste(cells, collapse = ", "), "\n", sep = "")
  }
  invisible()
}
