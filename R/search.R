# The basis chosen by validation, the total degree searched upwards.
# Sparse: one selection path (R/omp.R) continued from degree to degree,
# each degree's terms joining the pool of the columns it may take, the
# size chosen by the path's corrected leave-one-out error. Whole bases:
# the PLS component search of each degree's whole basis on the fold plan.
# Candidates keep lean results; only the winner becomes a model. Checks
# nothing.

# Degrees in a row that do not improve on the best so far before the search
# stops.
.degree_patience <- 2L

# Up to this degree the sparse path's pool is the whole basis; past it, the
# pool grows from the terms kept.
.pool_base <- 2L

# The largest grown pool; past it, the children of the terms kept first.
.pool_max <- 2000

# The most terms of the whole basis of degree .pool_base that a grown pool
# keeps beside those kept: with many inputs, the pairs would otherwise
# fill the pool and leave no room for the children of the terms kept.
.pool_base_max <- 500

# The most work (runs times pool columns times terms kept) for which the
# best degree's pool is selected again from nothing.
.reselect_work <- 2^27

# The most work (training runs times pool columns times path length, over
# the folds) for which the size of the selection is chosen, and its Q2
# measured, by cross-validation of the whole selection on the folds.
.cv_work <- 2^29

# Where the folds' paths on the final pool err more than .cv_disagree
# times the criterion, and the work (runs times columns scored, over the
# search's steps, times the folds) is at most .cv_search_work, the folds
# run the whole search again to measure the selection.
.cv_disagree <- 4
.cv_search_work <- 2^30

# Where the folds measured the whole selection: it is cut back to the size
# of its smallest cross-validated error when its error at the size kept is
# more than .overfit_ratio times that and above it by more than
# .overfit_loss (both relative to the mean's error): the evidence that the
# path, chosen on all the runs, went on fitting noise. Smaller gaps are
# left to the path's own criterion, which chooses better than the folds'
# noisy minimum.
.overfit_ratio <- 1.5
.overfit_loss <- 0.01

# The held-out errors of the selection on the folds of the plan of the
# settings `s`: for each fold, the path on its training runs over the columns
# of `design`, predicting its held-out runs at every size up to `len`; the
# sizes every fold reached. The folds are independent fits, advanced together
# by holdout_paths() in groups, one per worker of the future framework.
cv_selection <- function(design, y, s, len) {
  plan <- s$plan
  groups <- fold_groups(length(plan$test), length(design))
  preds <- unlist(map_fits(groups, function(f) {
    holdout_paths(design, y, len, plan$test[f])
  }, cells = length(design)), recursive = FALSE)
  reach <- min(vapply(preds, ncol, integer(1)))
  if (reach < 1L) {
    return(NULL)
  }
  preds <- lapply(preds, function(pred) pred[, seq_len(reach), drop = FALSE])
  list(press = stacked_press(plan, y, preds), press0 = plan_press0(plan, y))
}

# The most design cells of the folds' training rows that holdout_paths()
# holds stacked at once.
.stack_cells <- 2^22

# The folds 1..`nf` of a design of `cells` cells in groups of consecutive
# folds: one group per worker where the folds go to workers, and groups of
# at most .stack_cells stacked cells.
fold_groups <- function(nf, cells) {
  parts <- if (use_workers(nf, cells)) future::nbrOfWorkers() else 1L
  parts <- min(nf, max(parts, ceiling(nf * cells / .stack_cells)))
  unname(split(seq_len(nf), ceiling(seq_len(nf) * parts / nf)))
}

# Largest whole basis tried, in terms per run: past it the design costs
# more than a PLS fit can use.
.terms_per_run <- 10

# Whether a whole basis of `nterm` non-constant terms is tried on `n`
# runs: at most .terms_per_run terms per run, and a design the native code
# can index.
whole_basis_tried <- function(n, nterm) {
  nterm <= .terms_per_run * n && as.double(n) * nterm <= .max_index
}

# The whole basis of degree `g` in the truncation of the settings `s`
# (terms, the constant first, named by the columns of `z`) and its design.
whole_basis <- function(z, g, s) {
  terms <- basis_terms(ncol(z), g, s$q, s$max_interaction)
  colnames(terms) <- colnames(z)
  list(terms = terms,
       design = design_matrix(z, terms[-1L, , drop = FALSE], colnames(z)))
}

# The PLS component search on `design` with the plan of the settings `s`.
# Returns the engine result and its validated Q2 at the chosen number (-Inf
# when nothing could be fitted).
fit_candidate <- function(design, y, s) {
  plan <- s$plan
  limit <- component_limit(ncol(design), plan$n_train)
  eng <- pls_engine(design, y, limit, plan = plan, rule = "search")
  q2 <- if (eng$k == 0L) -Inf else engine_q2(eng)[[eng$ncomp_best]]
  list(eng = eng, q2 = q2)
}

# Terms in the order of chaos_terms(): total degree, then decreasing
# lexicographic order of the degree vectors.
canonical_order <- function(terms) {
  keys <- lapply(seq_len(ncol(terms)), function(j) -terms[, j])
  do.call(order, c(list(rowSums(terms)), keys))
}

# Whether each term (row) is within the truncation of the settings `s` at
# degree `g`: q-norm at most g (the tolerance of chaos_terms()) and at most
# `max_interaction` inputs.
in_truncation <- function(terms, g, s) {
  q <- s$q
  nz <- rowSums(terms > 0L)
  qn <- if (q == 1) rowSums(terms) else col_sums(t(terms^q))^(1 / q)
  nz <= s$max_interaction & qn <= g * (1 + 1e-10)
}

# The pool of degree `g` grown from the terms `kept` (rows, in the order they
# were taken): every term of one input up to degree g, the terms kept, and
# their children within the truncation of the settings `s`, a child raising
# one input's degree of a kept term by one or two. A child is taken when, for
# every input of degree 2 or more in it, the term with that degree lowered by
# one or two is kept (or is the constant): an input enters a new interaction
# as soon as one of its terms of lower order is kept, and an odd or even
# function of an input, whose terms of every other degree are missing, still
# grows. Past .pool_max terms, the children of the terms kept first. Of the
# whole basis of degree .pool_base, past .pool_base_max terms not kept, those
# first in `base_rank` (the rows of `basis_terms(d, .pool_base, ...)`, best
# first). Rows in the order of chaos_terms(), no constant.
grown_pool <- function(g, s, kept, base_rank = NULL) {
  d <- ncol(kept)
  main <- do.call(rbind, lapply(seq_len(g), function(k) {
    m <- matrix(0L, d, d)
    diag(m) <- k
    m
  }))
  base <- basis_terms(d, .pool_base, s$q, s$max_interaction)
  if (!is.null(base_rank) && nrow(base) - 1L > .pool_base_max) {
    ids <- term_ids(base, kept)
    spare <- base_rank[!(ids[[1L]][base_rank] %in% ids[[2L]])]
    spare <- spare[seq_len(min(length(spare), .pool_base_max))]
    base <- base[sort(c(1L, which(ids[[1L]] %in% ids[[2L]]), spare)), ,
                 drop = FALSE]
  }
  have <- rbind(base[-1L, , drop = FALSE], main, kept)
  have <- have[!duplicated(term_ids(have)[[1L]]), , drop = FALSE]
  have <- have[in_truncation(have, g, s), , drop = FALSE]
  src <- kept[rowSums(kept) < g, , drop = FALSE]
  if (nrow(src)) {
    kids <- do.call(rbind, lapply(seq_len(nrow(src)), function(i) {
      out <- matrix(src[i, ], 2L * d, d, byrow = TRUE)
      out[cbind(seq_len(d), seq_len(d))] <- src[i, ] + 1L
      out[cbind(d + seq_len(d), seq_len(d))] <- src[i, ] + 2L
      out
    }))
    kids <- kids[in_truncation(kids, g, s), , drop = FALSE]
    kids <- kids[!duplicated(term_ids(kids)[[1L]]), , drop = FALSE]
    # Each input of degree 2 or more in a child, with that degree lowered
    # by one and by two.
    high <- which(kids >= 2L, arr.ind = TRUE)
    cell <- cbind(seq_len(nrow(high)), high[, 2L])
    one <- kids[high[, 1L], , drop = FALSE]
    one[cell] <- one[cell] - 1L
    two <- one
    two[cell] <- two[cell] - 1L
    ids <- term_ids(kids, have, base, kept, one, two)
    known <- c(ids[[3L]], ids[[4L]])
    fails <- !(ids[[5L]] %in% known | ids[[6L]] %in% known)
    ok <- !(ids[[1L]] %in% ids[[2L]]) &
      !(seq_len(nrow(kids)) %in% high[fails, 1L])
    kids <- kids[ok, , drop = FALSE]
    room <- max(0L, .pool_max - nrow(have))
    have <- rbind(have, kids[seq_len(min(room, nrow(kids))), , drop = FALSE])
  }
  have[canonical_order(have), , drop = FALSE]
}

# The sparse search with the settings `s` (its degrees, truncation, input
# names and plan): the path continued over the degrees in increasing order,
# each degree's pool the whole basis up to degree .pool_base, else grown from
# the terms kept so far. At each degree the path goes on from the best size so
# far and is cut back to its best size on the new columns; the criterion never
# gets worse from degree to degree, and the search stops after
# .degree_patience degrees that do not improve it (with `stop_early` FALSE, at
# the last degree), or before a pool whose design the native code could not
# index; with `whole`, every degree's pool is its whole basis; the work of a
# reselection, of the folds' paths and of the whole search again on the folds
# (cv_search()) is weighed times `work_scale`. Returns the candidate kept
# (new_candidate()): the terms (the constant row first, then in the order of
# chaos_terms()), their design and its PLS fit on the plan, the degree at
# which they were reached, the table of the degrees tried with the row kept,
# the least-squares coefficients of the terms on their centred columns
# (`ls_coef`); NULL when no term could be kept. With `defer`, where the folds
# would run the whole search again, it returns list(pending = ...) instead,
# for search_resume() once they have (so that the searches of several fits on
# the same runs are run once); with `offer`, its result holds as `plain` the
# terms and coefficients (kept_terms()) that fold_search() of the same runs
# would keep, where that is the same path (else NULL).
search_sparse <- function(z, y, s, stop_early = TRUE, whole = FALSE,
                          progress = NULL, work_scale = 1,
                          defer = FALSE, offer = FALSE) {
  flags <- list(stop_early = stop_early, whole = whole,
                work_scale = work_scale, defer = defer, offer = offer)
  path <- sparse_degrees(z, y, s, flags, progress)
  if (is.null(path)) {
    return(NULL)
  }
  path <- sparse_sizing(z, y, s, flags, sparse_reselect(y, s, flags, path))
  if (!is.null(path$pending)) {
    return(path)
  }
  res <- sparse_selection(path$st, path$best, path$tried, path$selection,
                          y, s)
  res$plain <- path$plain
  res
}

# The phases of search_sparse(), each on the runs `z`, `y` with the
# settings `s` and the search's `flags` (stop_early, whole, work_scale,
# defer, offer), passing on the `path` so far: the path's state `st`, its
# columns `cols` of the terms `all_terms`, the table `tried`, the `best`
# degree, the `work` of its steps, whether it stopped `at_floor`, then the
# pool `free` kept, whether it was `reselected`, the `plain` search, and
# last the `selection` kept (kept_columns()).

# The degree loop: the path continued over the degrees; NULL where no
# degree kept a term.
sparse_degrees <- function(z, y, s, flags, progress) {
  degrees <- s$degrees
  q <- s$q
  max_interaction <- s$max_interaction
  inputs <- s$inputs
  stop_early <- flags$stop_early
  whole <- flags$whole
  n <- length(y)
  d <- ncol(z)
  st <- path_state(y)
  all_terms <- matrix(0L, 0L, d)
  cols <- list(raw = matrix(0, n, 0L), mean = numeric(), norm = numeric())
  tried <- list()
  best <- NULL
  misses <- 0L
  work <- 0
  at_floor <- FALSE
  for (g in degrees) {
    # The terms kept, those of the largest part of the fit first: past
    # .pool_max, their children are the ones in the pool.
    kept <- all_terms[st$taken[kept_rank(st, cols)], , drop = FALSE]
    pool <- if (whole || g <= .pool_base) {
      basis_terms(d, g, q, max_interaction)[-1L, , drop = FALSE]
    } else {
      grown_pool(g, s, kept, base_rank(s, all_terms, cols, st))
    }
    ids <- term_ids(all_terms, pool)
    new <- !(ids[[2L]] %in% ids[[1L]])
    in_pool <- c(ids[[1L]] %in% ids[[2L]], rep(TRUE, sum(new)))
    if (as.double(n) * (ncol(cols$raw) + sum(new)) > .max_index) break
    if (any(new)) {
      add <- pool[new, , drop = FALSE]
      colnames(add) <- inputs
      more <- pool_columns(design_matrix(z, add, inputs))
      cols <- list(raw = cbind(cols$raw, more$raw),
                   mean = c(cols$mean, more$mean),
                   norm = c(cols$norm, more$norm))
      all_terms <- rbind(all_terms, add)
    }
    free <- in_pool
    free[st$taken] <- FALSE
    ext <- path_extend(st, cols, free)
    work <- work + ext$work
    st <- path_truncate(ext$state, ext$best)
    value <- if (st$k > 0L) path_criterion(st) else st$press0
    tried[[length(tried) + 1L]] <- c(list(
      degree = g, basis = "sparse", pool = nrow(pool), terms = st$k + 1L,
      ncomp = NA_integer_, q2_loo = path_q2(st, value), q2_pls = NA_real_),
      search_row(if (whole || g <= .pool_base) "whole basis" else "grown")
    )
    if (!is.null(progress)) {
      progress(g, paste0(st$k + 1L, " terms, criterion Q2 ",
                         format_stats(path_q2(st, value))))
    }
    if (st$k > 0L && (is.null(best) || value < best$value)) {
      best <- list(value = value, degree = g, row = length(tried),
                   free = in_pool,
                   full = !(whole || g <= .pool_base) &&
                     nrow(pool) >= .pool_max)
      misses <- 0L
    } else {
      misses <- misses + 1L
    }
    # At the floor of the PLS fit, which stops as explained to rounding
    # level (pls_advance()), a higher degree cannot lower the fit's error.
    if (stop_early && st$k > 0L && value <= .rss_negligible * st$press0) {
      tried[[length(tried)]]$stopped <- "error at the floor of the fit"
      at_floor <- TRUE
      break
    }
    if (stop_early && misses >= .degree_patience) break
    # At its cap the path can take no term from a higher degree's pool:
    # every later degree would repeat this row.
    if (st$k >= st$cap) {
      tried[[length(tried)]]$stopped <- "path at its cap"
      break
    }
  }
  if (is.null(best)) {
    return(NULL)
  }
  list(st = st, cols = cols, all_terms = all_terms, tried = tried,
       best = best, work = work, at_floor = at_floor)
}

# The reselection: the path again from nothing on the best degree's pool,
# or on its terms, where that costs little or the pool was cut.
sparse_reselect <- function(y, s, flags, path) {
  n <- length(y)
  st <- path$st
  best <- path$best
  tried <- path$tried
  all_terms <- path$all_terms
  cols <- path$cols
  work <- path$work
  work_scale <- flags$work_scale
  offer <- flags$offer
  degrees <- s$degrees
  stop_early <- flags$stop_early
  whole <- flags$whole
  # The path again, from nothing, on the pool of the best degree, when
  # that costs little: the continued path keeps terms that lower degrees
  # needed and higher ones may not, and a path of its own on the final pool
  # can do with fewer. That matters on few runs; on many, the terms of
  # lower degrees are few beside the rest.
  free <- c(best$free, rep(FALSE, nrow(all_terms) - length(best$free)))
  whole_pool <- as.double(n) * sum(free) * st$k * work_scale <=
    .reselect_work
  same_pool <- whole_pool ==
    (as.double(n) * sum(free) * st$k <= .reselect_work)
  # Where the pool is too large for it but was cut at .pool_max, again
  # from nothing on the terms kept only: the path went on with the terms
  # it had while the children it needed waited, and the terms it took
  # meanwhile are the likeliest to have lost their use.
  fresh_st <- NULL
  if (whole_pool || best$full) {
    on <- free
    if (!whole_pool) {
      on <- logical(length(free))
      on[st$taken] <- TRUE
    }
    fresh <- path_extend(path_state(y), cols, on)
    work <- work + fresh$work
    fresh_st <- path_truncate(fresh$state, fresh$best)
  }
  reselected <- FALSE
  if (!is.null(fresh_st) && fresh_st$k > 0L &&
      path_criterion(fresh_st) < best$value) {
    reselected <- whole_pool
    st <- fresh_st
    best$value <- path_criterion(fresh_st)
    tried[[best$row]] <- renew_row(tried[[best$row]], st, best$value)
    tried[[best$row]]$selected_again <- if (whole_pool) "on the pool" else
      "on its terms"
  }
  # The search with no plan at work scale 1, as a fold of another fit
  # runs it, is this one so far, and ends here.
  plain <- if (offer && same_pool) {
    selection <- kept_terms(st, all_terms, s)
    list(degrees = degrees, stop_early = stop_early, whole = whole,
         terms = selection$terms, ls_coef = selection$ls_coef,
         x_mean = cols$mean[selection$columns])
  }
  c(list(st = st, best = best, tried = tried, work = work, free = free,
         reselected = reselected, plain = plain),
    path[c("cols", "all_terms", "at_floor")])
}

# The sizing by the folds: the selection cross-validated on the folds
# where that costs little, cut back or sized by their errors; or, with
# `defer`, list(pending = ...) where the folds would run the whole search
# again (see search_sparse()).
sparse_sizing <- function(z, y, s, flags, path) {
  n <- length(y)
  plan <- s$plan
  degrees <- s$degrees
  stop_early <- flags$stop_early
  whole <- flags$whole
  work_scale <- flags$work_scale
  defer <- flags$defer
  st <- path$st
  best <- path$best
  tried <- path$tried
  all_terms <- path$all_terms
  cols <- path$cols
  free <- path$free
  work <- path$work
  at_floor <- path$at_floor
  reselected <- path$reselected
  plain <- path$plain
  # On few runs for the pool, the corrected leave-one-out error of a path
  # chosen on all the runs is optimistic: there the whole selection, to
  # the size kept, is cross-validated on the folds for the fit's Q2, each
  # fold's path running on the best degree's pool.
  len <- min(st$k, if (!is.null(plan)) plan$n_train - 2L)
  cv_cost <- if (is.null(plan)) Inf else
    as.double(plan$n_train) * length(plan$test) * sum(free) * len
  # A path stopped by its cap, its criterion still falling, goes on where
  # the folds can measure it, to path_reach() columns on the best degree's
  # pool: the folds' paths, to as many columns, say how far it may go.
  long <- if (!at_floor) past_cap(st, cols, free, s, work_scale)
  len_cap <- len
  if (!is.null(long)) len <- min(long$k, plan$n_train - 2L)
  if (cv_cost * work_scale <= .cv_work && len >= 1L) {
    # The pool's own columns: a copy only where some are not free.
    raw <- if (all(free)) cols$raw else cols$raw[, free, drop = FALSE]
    cv <- cv_selection(raw, y, s, len)
    if (!is.null(cv) && !is.null(long)) {
      # The folds' best size, for all the runs as below: where it is past
      # the cap, the longer path is cut back to it; else the folds' errors
      # up to the cap are those of the path kept.
      err <- cv$press / cv$press0
      cut <- which(err <= min(err) * (1 + .path_tolerance))[1L]
      grown <- as.integer(ceiling(cut * n / plan$n_train))
      if (grown > st$k) {
        st <- path_truncate(long, min(long$k, grown))
        best$value <- path_criterion(st)
        tried[[best$row]] <- renew_row(tried[[best$row]], st, best$value)
        tried[[best$row]]$size_rule <- "past its cap, sized by the folds"
        tried[[best$row]]$cv_checked <- TRUE
        cv <- NULL
      } else {
        keep <- seq_len(min(len_cap, length(cv$press)))
        cv$press <- cv$press[keep]
      }
    }
    if (!is.null(cv)) {
      err <- cv$press / cv$press0
      low <- min(err)
      at <- err[length(err)]
      cut <- which(err <= low * (1 + .path_tolerance))[1L]
      tried[[best$row]]$cv_checked <- TRUE
      # Where the path was selected again from nothing on the pool, the
      # folds' paths are the same selection on fewer runs: where their
      # error agrees with the criterion's, they size it, honestly where the
      # criterion, of a path chosen on all the runs, is not. A path on the
      # final pool alone can also select far worse than the one that
      # reached it through the degrees: where the folds' error is well
      # above the criterion's, each fold runs the whole search again on
      # its training runs, and that is the error of the selection, the
      # evidence for cutting it back.
      agree <- at <= .cv_disagree * (1 - path_q2(st, best$value))
      size <- NULL
      if (agree && reselected) {
        # The folds' best size is for their training runs; the terms a
        # sparse expansion can resolve grow with the runs.
        grown <- as.integer(ceiling(cut * n / plan$n_train))
        if (grown < st$k) {
          size <- grown
          why <- "sized by the folds"
        }
      } else {
        # At the floor the selection fits the runs to rounding: its Q2
        # is the folds' paths', without the whole search again.
        if (!agree && !at_floor &&
            work * work_scale * length(plan$test) <= .cv_search_work) {
          if (defer) {
            return(list(pending = list(
              plan = plan, degrees = degrees, stop_early = stop_early,
              whole = whole, st = st, best = best, tried = tried,
              all_terms = all_terms, low = low, cut = cut
            ), plain = plain))
          }
          at <- 1 - cv_search(z, y, s, stop_early = stop_early,
                              whole = whole,
                              cells = as.double(n) * ncol(cols$raw))
        }
        if (overfit(at, low, cut, st$k)) {
          size <- cut
          why <- "cut back by its cross-validated error"
        }
      }
      if (!is.null(size)) {
        st <- path_truncate(st, size)
        best$value <- path_criterion(st)
        tried[[best$row]] <- renew_row(tried[[best$row]], st, best$value)
        tried[[best$row]]$size_rule <- why
      }
    }
  }
  # The kept terms' columns cut from the pool, which is let go before
  # their PLS fit.
  list(st = st, best = best, tried = tried,
       selection = kept_columns(st, all_terms, s, cols, z), plain = plain)
}

# Whether the selection, its folds' error `at` at the size kept (of `k`
# terms) against their least `low`, reached at size `cut`, is cut back.
overfit <- function(at, low, cut, k) {
  at > .overfit_ratio * low && at - low > .overfit_loss && cut < k
}

# The end of the search that search_sparse(defer = TRUE) left `pending`
# for the Q2 of the whole search on its folds (`at`, 1 - cv_search()'s,
# from its fold_search() models), on the runs `z`, `y` it searched with
# the settings `s`: the result search_sparse() gives.
search_resume <- function(pending, at, z, y, s) {
  p <- pending
  if (overfit(at, p$low, p$cut, p$st$k)) {
    p$st <- path_truncate(p$st, p$cut)
    p$best$value <- path_criterion(p$st)
    p$tried[[p$best$row]] <- renew_row(p$tried[[p$best$row]], p$st,
                                       p$best$value)
    p$tried[[p$best$row]]$size_rule <- "cut back by its cross-validated error"
  }
  # A search resumed on a worker builds the columns of its few terms again:
  # its pool's would travel with it.
  sparse_selection(p$st, p$best, p$tried,
                   kept_columns(p$st, p$all_terms, s, NULL, z), y,
                   with_settings(s, plan = p$plan))
}

# The candidate of search_sparse() (new_candidate()) on the outputs `y`
# from the path kept `st`, the `best` degree's row of the table `tried`,
# and its terms `selection` (kept_columns()); its PLS fit on the plan of
# the settings `s`, where they have one.
sparse_selection <- function(st, best, tried, selection, y, s) {
  search <- search_table(tried)
  search$chosen <- seq_len(nrow(search)) == best$row
  design <- selection$design
  cand <- if (!is.null(s$plan)) fit_candidate(design, y, s)
  if (!is.null(cand)) {
    search$ncomp[best$row] <- cand$eng$ncomp_best
  }
  new_candidate(selection$terms, design, cand$eng, best$degree, search,
                best$row, q2_criterion = search$q2_loo[best$row],
                q2_pls = if (is.null(cand)) NA_real_ else cand$q2,
                ls_coef = selection$ls_coef, x_mean = selection$x_mean)
}

# The terms of the path `st` (the constant row first, then in the order
# of chaos_terms(), named by the inputs of the settings `s`), their
# least-squares coefficients and their `columns` among the path's.
kept_terms <- function(st, all_terms, s) {
  keep <- st$taken[canonical_order(all_terms[st$taken, , drop = FALSE])]
  terms <- rbind(0L, all_terms[keep, , drop = FALSE])
  colnames(terms) <- s$inputs
  list(terms = terms, ls_coef = path_coefficients(st)[match(keep, st$taken)],
       columns = keep)
}

# The terms of the path `st` (kept_terms()) with their `design` and the
# means of its columns (`x_mean`): those of the path's columns `cols`
# (pool_columns()) of the terms `all_terms`, or, with `cols` NULL, built
# from the runs `z`, the same bits.
kept_columns <- function(st, all_terms, s, cols, z) {
  selection <- kept_terms(st, all_terms, s)
  pos <- selection$columns
  if (is.null(cols)) {
    selection$design <- design_matrix(
      z, selection$terms[-1L, , drop = FALSE], s$inputs
    )
    selection$x_mean <- col_sums(selection$design) / nrow(selection$design)
  } else {
    selection$design <- cols$raw[, pos, drop = FALSE]
    selection$x_mean <- cols$mean[pos]
  }
  selection
}

# The path `st`, stopped by its cap, carried on over the columns `cols`
# whose `free` flags are TRUE up to path_reach() columns, where the folds
# of the plan of the settings `s` can cross-validate a selection that long
# on them (.cv_work); NULL where it is not at its cap, the folds cannot, or
# it takes no more.
past_cap <- function(st, cols, free, s, work_scale) {
  plan <- s$plan
  if (is.null(plan) || st$k < st$cap) {
    return(NULL)
  }
  reach <- path_reach(st$n)
  len <- min(reach, plan$n_train - 2L)
  cost <- as.double(plan$n_train) * length(plan$test) * sum(free) * len
  if (reach <= st$k || cost * work_scale > .cv_work) {
    return(NULL)
  }
  wide <- st
  wide$cap <- reach
  on <- free
  on[st$taken] <- FALSE
  ext <- path_extend(wide, cols, on)
  if (ext$state$k > st$k) ext$state
}

# The path's columns, largest first by the part of the fit they carry
# (|least-squares coefficient| times the norm of the centred column),
# ties in the order taken.
kept_rank <- function(st, cols) {
  if (st$k == 0L) {
    return(integer())
  }
  part <- abs(path_coefficients(st)) * cols$norm[st$taken]
  order(-part, seq_len(st$k))
}

# The rows of the whole basis of degree .pool_base in the truncation of
# the settings `s`, best first by their score on the path's residual (as
# the path `st` over the columns `cols` of the terms `all_terms` scores
# them, ties in row order); NULL where that basis is within
# .pool_base_max terms, and no pool is cut.
base_rank <- function(s, all_terms, cols, st) {
  base <- basis_terms(ncol(all_terms), .pool_base, s$q, s$max_interaction)
  if (nrow(base) - 1L <= .pool_base_max) {
    return(NULL)
  }
  ids <- term_ids(base, all_terms)
  pos <- match(ids[[1L]], ids[[2L]])
  have <- !is.na(pos)
  score <- rep(-1, nrow(base))
  x <- centred_columns(cols, pos[have])
  norm <- cols$norm[pos[have]]
  score[have] <- ifelse(norm > 0, abs(col_sums(x * st$r)) / norm, 0)
  rank <- order(-score, seq_along(score))
  rank[rank != 1L]
}

# The row of the search table kept, once the path kept has changed to `st`
# of criterion `value`.
renew_row <- function(row, st, value) {
  row$terms <- st$k + 1L
  row$q2_loo <- path_q2(st, value)
  row
}

# The columns of a row of the search table that say how it was reached:
# its pool ("whole basis" or "grown" from the terms kept), whether its
# path was selected again from nothing ("on the pool", "on its terms"),
# resized by the folds (`size_rule`), measured by them (`cv_checked`, NA
# for a whole basis: its PLS fit is), and why the search stopped there.
search_row <- function(pool_rule, cv_checked = FALSE) {
  list(pool_rule = pool_rule, selected_again = NA_character_,
       size_rule = NA_character_, cv_checked = cv_checked,
       stopped = NA_character_)
}

# The search table of the rows `tried` (lists of the same scalar columns),
# built once: a data frame per row costs more than the search's work on
# small fits.
search_table <- function(tried) {
  fields <- lapply(names(tried[[1L]]), function(nm) {
    unlist(lapply(tried, `[[`, nm))
  })
  names(fields) <- names(tried[[1L]])
  structure(fields, row.names = c(NA, -length(tried)), class = "data.frame")
}

# The Q2 of the whole sparse search (search_sparse() with the same
# arguments) on the folds of the plan of the settings `s`: each fold
# searches on its training runs and predicts its held-out runs by the
# least-squares fit on the terms it kept (the mean where it kept none).
# The folds are independent fits, through the future framework.
cv_search <- function(z, y, s, stop_early, whole, cells) {
  plan <- s$plan
  preds <- map_fits(seq_along(plan$test), function(i) {
    test <- plan$test[[i]]
    model <- fold_search(z[-test, , drop = FALSE], y[-test], s, stop_early,
                         whole)
    fold_predict(model, z[test, , drop = FALSE])
  }, cells = cells)
  1 - stacked_press(plan, y, preds) / plan_press0(plan, y)
}

# The whole sparse search on a fold's training runs `z`, `y`, as
# cv_search() runs it (the settings `s` but for their plan): its terms,
# the means of their columns, their least-squares coefficients and the
# mean of `y` (terms NULL where it kept none).
fold_search <- function(z, y, s, stop_early, whole) {
  fold_model(search_sparse(z, y, with_settings(s, plan = NULL),
                           stop_early = stop_early, whole = whole), y)
}

# The fold_search() model of a search's result `sel` (its terms, the
# constant first, the means of their columns and their least-squares
# coefficients) on the outputs `y`.
fold_model <- function(sel, y) {
  y_mean <- fsum(y) / length(y)
  if (is.null(sel)) {
    return(list(terms = NULL, y_mean = y_mean))
  }
  list(terms = sel$terms[-1L, , drop = FALSE], x_mean = sel$x_mean,
       ls_coef = sel$ls_coef, y_mean = y_mean)
}

# The predictions of a fold_search() model at the held-out runs `z`.
fold_predict <- function(model, z) {
  if (is.null(model$terms)) {
    return(rep(model$y_mean, nrow(z)))
  }
  xt <- centre_scale(design_matrix(z, model$terms, colnames(z)),
                     model$x_mean, rep(1, nrow(model$terms)))
  model$y_mean + tmat_vec(t(xt), model$ls_coef)
}

# The search over whole bases with the settings `s`: each degree's whole
# basis fitted by the PLS component search on the plan, in increasing
# order; stops after .degree_patience degrees that do not beat the best so
# far, or before a basis of more than .terms_per_run terms per run or more
# cells than the native code indexes; `progress(g, what)` is called once
# per degree. Returns the winner as search_sparse() does
# (new_candidate()); NULL when no degree could be tried.
search_full <- function(z, y, s, progress) {
  degrees <- s$degrees
  q <- s$q
  max_interaction <- s$max_interaction
  n <- length(y)
  tried <- list()
  best <- NULL
  misses <- 0L
  for (g in degrees) {
    nterm <- basis_size(ncol(z), g, q, max_interaction) - 1
    if (!is.null(best) && !whole_basis_tried(n, nterm)) {
      break
    }
    degree_basis <- whole_basis(z, g, s)
    terms <- degree_basis$terms
    design <- degree_basis$design
    cand <- fit_candidate(design, y, s)
    tried[[length(tried) + 1L]] <- c(list(
      degree = g, basis = "full", pool = nterm, terms = nterm + 1,
      ncomp = if (cand$eng$k == 0L) NA_integer_ else cand$eng$ncomp_best,
      q2_loo = NA_real_, q2_pls = cand$q2),
      search_row("whole basis", cv_checked = NA)
    )
    progress(g, paste0("whole basis, Q2 ", format_stats(cand$q2)))
    if (is.null(best) || cand$q2 > best$q2) {
      best <- list(q2 = cand$q2, eng = cand$eng, degree = g, terms = terms,
                   design = design, row = length(tried))
      misses <- 0L
    } else {
      misses <- misses + 1L
    }
    if (misses >= .degree_patience) break
  }
  if (is.null(best)) {
    return(NULL)
  }
  search <- search_table(tried)
  search$chosen <- seq_len(nrow(search)) == best$row
  new_candidate(best$terms, best$design, best$eng, best$degree, search,
                best$row, q2_pls = best$q2)
}
