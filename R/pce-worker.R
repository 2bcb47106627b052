# The metamodel's worker: the fit of a fixed basis or the search of one,
# the engine behind it, and the "korvane_pce" object's numbers. It names
# no argument of the user's: what it cannot do it returns as a failure,
# which pce_fit() words in the user's terms.

# `z` holds the inputs mapped onto [-1, 1], one named column each; `s` the
# settings of the fit (fit_settings()). Returns list(fit = ...) or
# list(failure = "no_candidate" | "no_component", reason = ...). Where the
# fit chose anything on the folds, its `q2` is that of the whole
# procedure, redone on each fold's training runs (procedure_item()); the
# fit on all the runs and those refits are independent, and go to the
# plan's workers together, the whole searches again on their folds in a
# stage of their own (procedure_searches()), where those they share are
# run once. `progress`, the progressor of the call (or NULL), gets
# fit_units() steps: one per degree the fit on all the runs tries, one for
# the rest of it, and one per refit; `label` names the output in its
# messages.
pce_worker <- function(z, y, s, progress = NULL, label = NULL) {
  outer <- procedure_folds(s)
  if (is.null(outer)) {
    res <- worker_fit(z, y, s, progress = progress, label = label)
    if (!is.null(res$fit)) {
      res$fit$q2 <- res$fit$q2_pls
      res$fit$cv_error <- pls_cv_error(res$fit$pls, res$fit$ncomp)
      # Refits declined: the choices made on the folds saw their runs.
      res$fit$q2_optimistic <- procedure_chooses(s)
    }
    return(res)
  }
  args <- list(z = z, y = y, s = s, outer = outer, progress = progress,
               label = label)
  cells <- procedure_cells(z, s)
  out <- do.call(map_fits, c(list(c(0L, seq_along(outer$test)),
                                  procedure_item), args,
                             list(defer = TRUE, cells = cells)))
  out <- procedure_searches(out, args, cells)
  res <- out[[1L]]
  if (!is.null(res$fit)) {
    err <- procedure_error(outer, y, out[-1L], z, res$fit)
    res$fit$cv_error <- err[["error"]]
    res$fit$refit_error <- err[["pooled"]]
    res$fit$q2 <- 1 - res$fit$cv_error
    res$fit$q2_optimistic <- FALSE
    res$fit$refits <- lapply(out[-1L], `[[`, "model")
    if (!is.null(outer$groups)) {
      # Some of the folds only: which split each refit is of, and out of
      # how many folds in its split it was drawn.
      res$fit$refit_split <- outer$repeat_of
      res$fit$refit_groups <- outer$groups
    }
  }
  res
}

# Below this many runs, each fold is cut in two for the refits of the
# procedure: on few runs a fit on a tenth fewer is markedly worse (the
# sparse path's cap is a third of the runs), and the refits' Q2 would be
# pessimistic.
.refit_split_below <- 250L

# Whether the procedure chose anything on the folds: the degree, the
# sparse terms or the components. A fit that chose nothing has, in the
# folds' Q2 of its PLS fit, the error of the whole procedure already.
procedure_chooses <- function(s) {
  !is.null(s$plan) &&
    (length(s$degrees) > 1L || sparse_basis(s) || is.null(s$ncomp))
}

# The folds of the procedure's cross-validation (the plan of the settings
# `s`, its folds cut in two on few runs), or NULL where the procedure
# chose nothing or the refits were declined (pce_fit(refits = FALSE)).
procedure_folds <- function(s) {
  plan <- s$plan
  if (!procedure_chooses(s) ||
      isFALSE(plan$refits)) {
    return(NULL)
  }
  outer <- if (plan$method == "loo") loo_groups(plan) else plan
  if (plan$n < .refit_split_below) split_folds(outer, 2L) else
    some_folds(outer)
}

# From this many runs of a cross-validation, the procedure is redone on
# some of its folds only (some_folds()), holding out about .refit_held
# runs in all: from there, its Q2 was measured as near the error on new
# runs as with every fold refitted (bench/q2-at-scale.R); below, the
# folds hold out so few runs that most would be refitted anyway.
.refit_some_from <- 1000L

# The held-out runs that the refits of some_folds() hold out together, at
# least: the error of a sum of squares over m runs spreads by about
# sqrt(2 / m) of itself for normal residuals, 6 % at 500, and several
# times that for heavy tails, well within the spread that the refits'
# outcome adds.
.refit_held <- 500L

# The outer folds of the procedure on many runs (.refit_some_from of a
# cross-validation; else `plan`): in each split, the fewest of the plan's
# folds (at least 2) that hold out .refit_held runs in all, spread evenly
# from the first to the last, `groups` being the folds of a split. Each
# refit trains on as many runs as the fit's folds (whose search of its
# runs it shares): refits of a fifth fewer runs (folds = 5) were the
# more pessimistic, far off where the learning curve is steep. Where it
# has 8 or more folds of its own (`pairs`), it validates on them merged
# in pairs (pair_folds()), since it runs its folds' paths on each: that
# halved the cost of a borehole refit of 4000 runs, with its Q2 as near
# the error on new runs. The metamodel, its search and its plan are the
# same whatever the rule.
some_folds <- function(plan) {
  k <- length(plan$test) %/% plan$reps
  if (plan$method != "cv" || plan$n < .refit_some_from) {
    return(plan)
  }
  r <- min(k, max(2L, ceiling(.refit_held * k / (plan$reps * plan$n))))
  if (r == k) {
    return(plan)
  }
  pick <- unique(round(seq(1, k, length.out = r)))
  keep <- rep((seq_len(plan$reps) - 1L) * k, each = length(pick)) + pick
  outer <- plan
  outer[c("test", "ids", "repeat_of")] <- list(
    plan$test[keep], plan$ids[keep], plan$repeat_of[keep]
  )
  outer$groups <- k
  outer$pairs <- k - 1L >= 8L
  outer
}

# The plan with the folds of each split merged in pairs: the first and
# second, the third and fourth, ... (an odd last one alone).
pair_folds <- function(plan) {
  ids <- (matrix(plan$fold_id, ncol = plan$reps) + 1L) %/% 2L
  fold_plan(if (plan$reps == 1L) ids[, 1L] else ids, plan$method)
}

# Under leave-one-out, the procedure is redone on this many folds, not
# once per run: each refit is a whole fit, its components chosen by
# leave-one-out on its own runs, so that one per run would cost as many
# fits as there are runs.
.loo_refits <- 10L

# The runs of a leave-one-out plan in .loo_refits folds, taken in turn
# (every tenth run: nothing is drawn, as leave-one-out draws nothing).
loo_groups <- function(plan) {
  k <- min(.loo_refits, plan$n)
  fold_plan((seq_len(plan$n) - 1L) %% k + 1L, plan$method)
}

# The steps of one output's fit on the progressor of the call: those of
# the fit on all the runs (fit_steps()) and one per refit of the
# procedure.
fit_units <- function(s, n) {
  outer <- procedure_folds(s)
  fit_steps(n, s) + length(outer$test)
}

# The size of one item of the procedure's cross-validation, as map_fits()
# weighs it: a sparse search's largest grown pool (its path costs more
# than many such designs), else the largest basis of a search, or the
# given one.
procedure_cells <- function(z, s) {
  nterm <- if (sparse_basis(s)) {
    .pool_max
  } else {
    basis_size(ncol(z), max(s$degrees), s$q, s$max_interaction)
  }
  as.double(nrow(z)) * nterm
}

# Item 0: the fit on all the runs. Item i: the whole procedure on the
# training runs of fold i of `outer` (the plan of the settings `s`, its
# folds maybe cut in parts), validated on the split of those runs that the
# folds of that plan make (procedure_plan()), and its predictions of the
# held-out runs: the training mean where it could fit nothing. With
# `defer`, an item whose search would run the whole search again on its
# folds returns list(pending = ...) instead, and a refit the search of its
# runs as another fit's fold searches them (`plain`); procedure_searches()
# then finishes it through `resume`.
procedure_item <- function(i, z, y, s, outer = s$plan, progress = NULL,
                           label = NULL, defer = FALSE, resume = NULL) {
  if (i == 0L) {
    return(worker_fit(z, y, s, progress = progress, label = label,
                      defer = defer, resume = resume))
  }
  test <- outer$test[[i]]
  # Its runs are those of a fold of the fit on all the runs, which may
  # search them again, unless the folds were cut in parts.
  offer <- defer && any(vapply(s$plan$test, identical, logical(1), test))
  res <- worker_fit(z[-test, , drop = FALSE], y[-test],
                    with_settings(s, plan = inner_plan(s$plan, test,
                                                       isTRUE(outer$pairs))),
                    work_scale = (length(y) / (length(y) - length(test)))^2,
                    defer = defer, resume = resume, offer = offer)
  if (!is.null(res$pending)) {
    return(res)
  }
  # One step of the call's progress per refit, wherever it runs.
  fit_progress(progress, 1L, label)$done(paste0("refit ", i, " of ",
                                                length(outer$test)))
  fit <- res$fit
  out <- if (is.null(fit)) {
    list(pred = rep(train_mean(y, test), length(test)), model = NULL)
  } else {
    design <- design_matrix(z[test, , drop = FALSE],
                            fit$terms[-1L, , drop = FALSE], colnames(z))
    list(pred = pls_predict(fit$pls, design, fit$ncomp),
         model = list(terms = fit$terms, coefficients = fit$coefficients,
                      ncomp = fit$ncomp))
  }
  out$plain <- res$plain
  out
}

# The items of the procedure's cross-validation (`out`, from
# procedure_item(defer = TRUE) with the arguments `args`) whose sparse
# search waits on the whole search again on its folds, finished: those
# searches first, each set of training runs searched once (a refit's
# inner fold, all but two outer folds, is another refit's; the fit on all
# the runs has the refits' training runs among its folds), then each
# item from where it waited. Both go to the plan's workers; every search
# is the one its item would have run, so the results are the same.
procedure_searches <- function(out, args, cells) {
  offered <- offered_searches(out, args)
  out <- lapply(out, function(o) {
    o$plain <- NULL
    o
  })
  waiting <- which(vapply(out, function(o) !is.null(o$pending),
                          logical(1)))
  if (!length(waiting)) {
    return(out)
  }
  asks <- search_asks(out, waiting, args)
  models <- ask_searches(asks, offered, args, cells)
  for (k in seq_along(asks)) {
    asks[[k]]$models <- models[asks[[k]]$keys]
  }
  out[waiting] <- do.call(map_fits, c(list(asks, procedure_resume), args,
                                      list(cells = cells)))
  out
}

# The rows of z that item `w` of the procedure's cross-validation (see
# procedure_searches()) searched: all of them for the fit on all the runs,
# else those but its outer fold's.
item_runs <- function(w, args) {
  n <- length(args$y)
  if (w == 1L) seq_len(n) else seq_len(n)[-args$outer$test[[w - 1L]]]
}

# The refits' own searches (`plain`), as far as each is the plain one on
# its runs, by the fold_key() of the rows their outer fold leaves out,
# with the rows they searched.
offered_searches <- function(out, args) {
  offered <- list()
  for (w in seq_along(out)[-1L]) {
    o <- out[[w]]$plain
    if (!is.null(o)) {
      o$rows <- item_runs(w, args)
      offered[[fold_key(args$outer$test[[w - 1L]], o)]] <- o
    }
  }
  offered
}

# For each item `waiting`, what it asks for: item w searched the rows
# `runs` of z, and fold f of its plan trains on those but the fold's (its
# `train` rows); a search is known by the rows it leaves out (`keys`).
search_asks <- function(out, waiting, args) {
  n <- length(args$y)
  lapply(waiting, function(w) {
    pend <- out[[w]]$pending
    runs <- item_runs(w, args)
    train <- lapply(pend$plan$test, function(test) runs[-test])
    keys <- vapply(train, function(rows) {
      fold_key(seq_len(n)[-rows], pend)
    }, character(1))
    list(item = w - 1L, runs = runs, train = train, keys = keys,
         pending = pend, left = out[[w]]$left)
  })
}

# The fold_search() models the `asks` need, by key: each set of training
# runs searched once, on the plan's workers, but for those a refit
# `offered` (offered_searches()), whose models are made from it.
ask_searches <- function(asks, offered, args, cells) {
  keys <- unlist(lapply(asks, `[[`, "keys"))
  jobs <- unlist(lapply(asks, function(a) {
    lapply(a$train, function(rows) {
      list(rows = rows, degrees = a$pending$degrees,
           stop_early = a$pending$stop_early, whole = a$pending$whole)
    })
  }), recursive = FALSE)
  first <- !duplicated(keys) & !(keys %in% names(offered))
  models <- map_fits(jobs[first], function(job, z, y, s) {
    fold_search(z[job$rows, , drop = FALSE], y[job$rows],
                with_settings(s, degrees = job$degrees), job$stop_early,
                job$whole)
  }, z = args$z, y = args$y, s = args$s, cells = cells)
  names(models) <- keys[first]
  used <- intersect(names(offered), keys)
  models[used] <- lapply(offered[used], function(o) {
    fold_model(o, args$y[o$rows])
  })
  models
}

# The name of the search of a fold (fold_search() with the degrees and
# flags of the search `search`) that leaves out the rows `left_out` of
# the runs.
fold_key <- function(left_out, search) {
  paste(c(search$whole, search$stop_early, search$degrees, "|",
          sort(left_out)), collapse = " ")
}

# Item `ask$item` of the procedure's cross-validation (see
# procedure_searches()) from where its search waited, given the searches
# of its folds (`ask$models`, in the order of its plan's folds).
procedure_resume <- function(ask, z, y, s, ...) {
  pend <- ask$pending
  zr <- z[ask$runs, , drop = FALSE]
  yr <- y[ask$runs]
  preds <- unname(Map(function(model, test) {
    fold_predict(model, zr[test, , drop = FALSE])
  }, ask$models, pend$plan$test))
  # 1 - cv_search()'s Q2, as search_sparse() takes it: the same bits.
  at <- 1 - (1 - stacked_press(pend$plan, yr, preds) /
               plan_press0(pend$plan, yr))
  sel <- search_resume(pend, at, zr, yr, s)
  procedure_item(ask$item, z = z, y = y, s = s, ...,
                 resume = list(sel = sel, left = ask$left))
}

# The split of a refit's training runs (all but the rows `test`), its
# folds merged in pairs where `pairs` (some_folds()).
inner_plan <- function(plan, test, pairs) {
  inner <- procedure_plan(plan, test)
  if (pairs) pair_folds(inner) else inner
}

# The split of the training runs of a fold (all but the rows `test`): the
# other folds of every split, numbered in their order; a split left with
# one fold is cut into as many folds as it had, runs taken in turn.
procedure_plan <- function(plan, test) {
  ids <- matrix(plan$fold_id, ncol = plan$reps)[-test, , drop = FALSE]
  for (r in seq_len(plan$reps)) {
    k <- length(unique(ids[, r]))
    ids[, r] <- if (k >= 2L) {
      as.integer(factor(ids[, r]))
    } else {
      rep_len(seq_len(max(2L, sum(plan$repeat_of == r))), nrow(ids))
    }
  }
  fold_plan(if (plan$reps == 1L) ids[, 1L] else ids, plan$method)
}

# The plan with each fold cut into `parts` folds, its runs taken in turn.
split_folds <- function(plan, parts) {
  if (parts <= 1L) {
    return(plan)
  }
  ids <- matrix(plan$fold_id, ncol = plan$reps)
  for (r in seq_len(plan$reps)) {
    f <- ids[, r]
    turn <- stats::ave(seq_along(f), f, FUN = seq_along)
    ids[, r] <- (f - 1L) * parts + (turn - 1L) %% parts + 1L
  }
  ids <- apply(ids, 2L, function(v) as.integer(factor(v)))
  fold_plan(if (plan$reps == 1L) ids[, 1L] else ids, plan$method)
}

# The procedure's cross-validated error, 1 - its Q2, kept as it is since
# a Q2 within 1e-16 of 1 rounds to 1: c(error, pooled), `pooled` the
# refits' PRESS over PRESS0 of the folds' training means, `error` that
# ratio held between the bounds of refit_bounds(). The pooled ratio is
# the mean error of the procedure on fewer runs; where its outcome spreads
# (a few refits orders of magnitude worse than the rest, or the fit
# itself worse than most), that mean is not the error of the fit on all
# the runs, which the refits nearest to it bound.
procedure_error <- function(plan, y, items, z, fit) {
  # Over the runs held out by the folds refitted: all the runs of every
  # split, or those of some_folds().
  preds <- lapply(items, `[[`, "pred")
  pooled <- stacked_press(plan, y, preds) / plan_press0(plan, y)
  b <- refit_bounds(plan, y, items, z, fit)
  error <- pooled
  if (is.finite(b[["upper"]]) && b[["upper"]] < error) {
    error <- b[["upper"]]
  }
  if (is.finite(b[["lower"]]) && b[["lower"]] > error) {
    error <- b[["lower"]]
  }
  c(error = error, pooled = pooled)
}

# Bounds on the error of the fit on all the runs through its refits. For
# each refit i, e_i is its held-out runs' PRESS over their PRESS0, and d_i
# its mean squared difference from the fit on all the runs, over the
# variance of y, at runs made of the training inputs (shifted_runs()):
# needing no response, it is taken at many more runs than the fold held
# out. As errors are distances, the fit's lies between
# (sqrt(d_i) - sqrt(e_i))^2, where d_i > e_i, and (sqrt(e_i) +
# sqrt(d_i))^2. `upper` averages sqrt(e_i) + sqrt(d_i) with weights
# 1 / max(d_i, d_k), so that the refits nearest the fit, whose error is
# most nearly its own, count most (the weights set by no response); the k
# nearest count alike, k the fewest whose held-out runs number
# .bound_runs together, lest a refit's few runs decide. `lower` is the
# median of the lower ends, raised where most refits are far nearer the
# truth than the fit. 0 and Inf where a ratio is not finite.
refit_bounds <- function(plan, y, items, z, fit) {
  zs <- shifted_runs(z)
  f <- model_predict(fit, zs)
  m <- length(f)
  v <- fsum((y - fsum(y) / length(y))^2) / length(y)
  k <- length(items)
  e <- d <- numeric(k)
  for (i in seq_len(k)) {
    test <- plan$test[[i]]
    e[i] <- fsum((y[test] - items[[i]]$pred)^2) /
      fsum((y[test] - train_mean(y, test))^2)
    g <- if (is.null(items[[i]]$model)) {
      rep(train_mean(y, test), m)
    } else {
      model_predict(items[[i]]$model, zs)
    }
    d[i] <- fsum((g - f)^2) / (m * v)
  }
  if (!all(is.finite(e)) || !all(is.finite(d))) {
    return(c(lower = 0, upper = Inf))
  }
  near <- order(d)
  runs <- cumsum(lengths(plan$test)[near])
  floor <- d[near[min(k, which(runs >= .bound_runs)[1L], na.rm = TRUE)]]
  w <- if (floor > 0) floor / pmax(d, floor) else as.double(d == 0)
  upper <- (fsum(w * sqrt(e)) / fsum(w) + fsum(w * sqrt(d)) / fsum(w))^2
  gap <- sqrt(d) - sqrt(e)
  c(lower = stats::median(ifelse(gap > 0, gap, 0)^2), upper = upper)
}

# The held-out runs that the nearest refits weigh alike in the upper
# bound of refit_bounds(): fewer make a bound decided by a refit's few
# runs, optimistic by an order of magnitude on 60 runs.
.bound_runs <- 30L

# Runs made of the columns of `z` (its runs' inputs) with no response:
# `sets` copies, column j of copy c shifted cyclically by c * (j - 1)
# steps, so that each input keeps its runs' values (its law as sampled)
# in new combinations; about 20 000 runs at most. With one input, the
# runs themselves.
shifted_runs <- function(z, sets = max(1L, min(10L, 20000L %/% nrow(z)))) {
  n <- nrow(z)
  step <- max(1L, n %/% (sets * ncol(z) + 1L))
  shifted <- matrix(0, n * sets, ncol(z),
                    dimnames = list(NULL, colnames(z)))
  for (copy in seq_len(sets)) {
    for (j in seq_len(ncol(z))) {
      shifted[(copy - 1L) * n + seq_len(n), j] <-
        z[(seq_len(n) + copy * step * (j - 1L) - 1L) %% n + 1L, j]
    }
  }
  shifted
}

# A metamodel's predictions at the mapped runs `z` from its terms and
# coefficients, the constant first, the terms added in order.
model_predict <- function(model, z) {
  b <- model$coefficients
  if (length(b) == 1L) {
    return(rep(b[[1L]], nrow(z)))
  }
  design <- design_matrix(z, model$terms[-1L, , drop = FALSE], colnames(z))
  b[[1L]] + tmat_vec(t(design), b[-1L])
}

# The same ratio for a fit that chose nothing on its folds: the PLS
# fit's, at `k` components (NA without validation).
pls_cv_error <- function(pls, k) {
  val <- pls$validation
  if (is.null(val)) NA_real_ else unname(val$press[k] / val$press0)
}

# A metamodel's 1 - Q2, held exactly; from its Q2 for one made before
# the error was kept.
fit_cv_error <- function(fit) {
  if (is.null(fit$cv_error)) 1 - fit$q2 else fit$cv_error
}

# The fit of the procedure with the settings `s` on the runs given,
# signalling its steps on `progress` (see pce_worker()). A fold of the
# procedure's cross-validation weighs the work of its search's steps times
# `work_scale` (the square of all the runs over its training runs, the
# growth of that work with the runs), so that it takes the steps the fit
# on all the runs would take, not those of a smaller sample.
worker_fit <- function(z, y, s, work_scale = 1,
                       progress = NULL, label = NULL, defer = FALSE,
                       resume = NULL, offer = FALSE) {
  degrees <- s$degrees
  ncomp <- s$ncomp
  plan <- s$plan
  chosen <- is.null(ncomp)
  searched <- length(degrees) > 1L
  units <- if (is.null(resume)) {
    fit_steps(length(y), s)
  } else {
    resume$left
  }
  steps <- fit_progress(progress, units, label)
  waits <- FALSE
  on.exit(if (!waits) steps$done("done"))
  per_degree <- function(g, what) {
    steps$step(paste0("degree ", g, ": ", what))
  }
  sel <- if (!is.null(resume)) {
    resume$sel
  } else if (sparse_basis(s)) {
    # A given degree selects from its whole basis, or, when that is too
    # large for the runs, is reached through the lower ones as a search
    # reaches it.
    whole <- !searched && whole_basis_tried(
      length(y), basis_size(ncol(z), degrees, s$q, s$max_interaction) - 1
    )
    search_sparse(z, y, if (searched || whole) s else
                    with_settings(s, degrees = seq_len(degrees)),
                  stop_early = searched, whole = whole, progress = per_degree,
                  work_scale = work_scale, defer = defer, offer = offer)
  } else if (searched) {
    search_full(z, y, s, per_degree)
  } else {
    given_basis(z, y, s)
  }
  if (!is.null(sel$pending)) {
    # The steps left go with it to where it is finished.
    waits <- TRUE
    return(list(pending = sel$pending, left = steps$left(),
                plain = sel$plain))
  }
  if (is.null(sel)) {
    return(list(failure = "no_candidate"))
  }
  terms <- sel$terms
  design <- sel$design
  eng <- sel$eng
  search <- sel$search
  # A given degree reached through the lower ones is the degree given.
  degree <- if (searched) sel$degree else degrees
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
  events <- fit_event_parts(pls, k, requested, chosen)
  q2_path <- if (is.null(plan)) NULL else unname(pls$validation$q2)
  if (!is.null(search)) {
    search$q2_pls[search$chosen] <- q2_path[k]
  }
  beta <- c(pls$intercept[k], pls$coefficients[, k])
  names(beta) <- c("(Intercept)", colnames(design))
  fitted <- pls_predict(pls, design, k)
  names(fitted) <- rownames(z)
  res <- list(fit = list(
    coefficients = beta, terms = terms, degree = degree, basis = s$basis,
    search = search, q = s$q, max_interaction = s$max_interaction,
    ncomp = k, ncomp_chosen = chosen, r2 = unname(pls$r2[k]),
    q2 = NA_real_,
    q2_pls = if (is.null(q2_path)) NA_real_ else q2_path[k],
    q2_loo = sel$q2_criterion, fitted.values = fitted,
    residuals = y - fitted, events = fit_events_report(events), pls = pls
  ))
  res$plain <- sel$plain
  res
}

# The candidate of a given basis (new_candidate()): the whole basis of
# the degree of the settings `s`, fitted with the components they give,
# or those chosen on their plan.
given_basis <- function(z, y, s) {
  given <- whole_basis(z, s$degrees, s)
  eng <- if (is.null(s$ncomp)) {
    fit_candidate(given$design, y, s)$eng
  } else {
    pls_engine(given$design, y, s$ncomp, plan = s$plan)
  }
  new_candidate(given$terms, given$design, eng, s$degrees)
}

# The steps of one output's fit with the settings `s` on `n` runs, for
# the progressor of the call: one per degree its search may try (those a
# sparse basis of one degree goes through when its whole basis is too
# large for the runs), and one for the rest of the fit.
fit_steps <- function(n, s) {
  degrees <- s$degrees
  through <- sparse_basis(s) && length(degrees) == 1L &&
    !whole_basis_tried(n, basis_size(length(s$inputs), degrees, s$q,
                                     s$max_interaction) - 1)
  (if (through) degrees else length(degrees)) + 1L
}
