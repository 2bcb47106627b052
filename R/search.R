# The basis chosen by validation: the total degree searched upwards, and at
# each degree the whole basis against sparse subsets of it, every candidate
# fitted by the PLS component search on the same fold plan, so that their
# validated Q2 compare like for like. Candidates keep lean engine results;
# only the winner becomes a model. Checks nothing.

# Degrees in a row whose best Q2 does not beat the best so far before the
# search stops.
.degree_patience <- 2L

# Largest basis tried, in terms per run: past it the design costs more than
# a sparse fit can use.
.terms_per_run <- 10

# How far behind the best candidate (in 1 - Q2) the whole basis may fall,
# at one degree, and at .degree_patience degrees in a row, before it is no
# longer fitted beside sparse candidates.
.full_behind <- 5
.full_lag <- 1.5

# The PLS component search on `design` with the plan; progress, shown
# where the caller asks for it with progressr's handlers(), is one step
# per component every fold has reached. Returns the engine result and its
# validated Q2 at the chosen number (-Inf when nothing could be fitted).
fit_candidate <- function(design, y, plan) {
  limit <- component_limit(ncol(design), plan$n_train)
  step <- progressr::progressor(steps = limit)
  done <- 0L
  progress <- function(k) {
    step(amount = k - done, message = paste0("components explored: ", k))
    done <<- k
  }
  eng <- pls_engine(design, y, limit, plan = plan, rule = "search",
                    progress = progress)
  q2 <- if (eng$k == 0L) -Inf else engine_q2(eng)[[eng$chosen]]
  list(eng = eng, q2 = q2)
}

# The search of pce_fit(): `degrees` tried in increasing order (one, when
# the degree is given), each with the bases `basis` allows ("full",
# "sparse" or "auto" for both). Stops after .degree_patience degrees in a
# row whose best Q2 does not beat the best so far, or before a basis of
# more than .terms_per_run terms per run or more cells than the native
# code indexes. Returns the winner (its terms with the constant row first,
# its design without it, its engine result, degree, basis and Q2) and the
# table of every candidate tried; NULL when no candidate could be tried.
search_basis <- function(z, y, degrees, q, max_interaction, inputs, basis,
                         plan) {
  n <- length(y)
  n_train <- plan$n_train
  searched <- length(degrees) > 1L
  tried <- list()
  best <- NULL
  misses <- 0L
  full_misses <- 0L
  full_lags <- 0L
  full_behind <- FALSE
  full_best <- -Inf
  for (g in degrees) {
    nterm <- basis_size(ncol(z), g, q, max_interaction) - 1
    if (nterm < 1) next
    if (searched && !is.null(best) &&
        (nterm > .terms_per_run * n || n * nterm > .max_index)) {
      break
    }
    terms <- basis_terms(ncol(z), g, q, max_interaction)
    colnames(terms) <- inputs
    design <- design_matrix(z, terms[-1L, , drop = FALSE], inputs)
    cands <- list()
    if (basis != "full") {
      sparse <- select_sparse(design, y, plan)
      if (!is.null(sparse)) cands$sparse <- sparse
    }
    # The whole basis gets worse past its best degree, and costs the most
    # to fit: it is not fitted again once it has not improved on itself for
    # .degree_patience degrees in a row; beside sparse candidates, nor once
    # its error 1 - Q2 is more than .full_behind times the best one's, or
    # more than .full_lag times at .degree_patience degrees in a row, nor
    # at a degree of more terms than a training set has runs (its PLS fit
    # then needs nearly as many components as runs, and loses to a sparse
    # one).
    full_open <- full_misses < .degree_patience && !full_behind &&
      (!searched || basis == "full" || nterm <= n_train)
    if (basis != "sparse" && full_open) {
      cands$full <- fit_candidate(design, y, plan)
      cands$full$cols <- seq_len(nterm)
      top <- max(c(best$q2, vapply(cands, `[[`, numeric(1), "q2")))
      err <- 1 - cands$full$q2
      full_lags <- if (err > .full_lag * (1 - top)) full_lags + 1L else 0L
      full_behind <- basis == "auto" && (err > .full_behind * (1 - top) ||
                                           full_lags >= .degree_patience)
      full_misses <- if (cands$full$q2 > full_best) 0L else full_misses + 1L
      full_best <- max(full_best, cands$full$q2)
      cands <- cands[c("full", setdiff(names(cands), "full"))]
    }
    improved <- FALSE
    for (b in names(cands)) {
      cand <- cands[[b]]
      tried[[length(tried) + 1L]] <- data.frame(
        degree = g, basis = b, terms = length(cand$cols) + 1L,
        ncomp = if (is.null(cand$eng)) NA_integer_ else cand$eng$chosen,
        q2 = cand$q2
      )
      if (is.null(best) || cand$q2 > best$q2) {
        keep <- cand$cols
        best <- list(
          q2 = cand$q2, eng = cand$eng, degree = g, basis = b,
          terms = terms[c(1L, keep + 1L), , drop = FALSE],
          design = design[, keep, drop = FALSE], row = length(tried)
        )
        improved <- TRUE
      }
    }
    misses <- if (improved) 0L else misses + 1L
    if (misses >= .degree_patience) break
  }
  if (is.null(best)) {
    return(NULL)
  }
  best$search <- do.call(rbind, tried)
  if (is.null(best$eng)) {
    best$eng <- fit_candidate(best$design, y, plan)$eng
    best$search$ncomp[best$row] <- best$eng$chosen
  }
  best
}
