# Bootstrap intervals on the Sobol' indices of a metamodel: the runs are
# resampled with replacement and the expansion refitted on each resample
# with the fit's own terms and number of components (no new search), so
# that the spread of the indices is that of the estimator given those
# choices.

# Bootstrap refits of the metamodels `fits` (one, or the outputs of a set)
# on the same resampled runs: each replicate draws its runs once and
# refits every fit with its own terms and number of components, so that
# one output of a set gets the intervals sobol_indices() gives its
# metamodel alone from the same seed. For each fit: which replicates it
# could be refitted on (`ok`), their variance shares (NULL when none) and
# their numbers of components.
bootstrap_refits <- function(fits, replicates, second_order) {
  n <- fit_nobs(fits[[1L]])
  lean <- lapply(unname(fits), function(f) {
    list(design = f$pls$x, y = fit_response(f), ncomp = f$ncomp)
  })
  progress <- progressr::progressor(steps = replicates)
  reps <- map_seeded(seq_len(replicates), bootstrap_replicate, lean = lean,
                     n = n, progress = progress, cells = Inf)
  lapply(seq_along(fits), function(j) {
    rj <- lapply(reps, function(r) r[[j]])
    ok <- !vapply(rj, is.null, logical(1))
    shares <- NULL
    if (any(ok)) {
      coefs <- matrix(unlist(lapply(rj[ok], `[[`, "coefficients")),
                      ncol = sum(ok))
      shares <- variance_shares(fits[[j]]$terms, coefs, second_order,
                                map_factors(fits[[j]]$maps))
    }
    list(ok = ok, shares = shares,
         ncomp = vapply(rj[ok], `[[`, integer(1), "ncomp"),
         coefficients = if (any(ok)) coefs)
  })
}

# One replicate of bootstrap_refits(): the runs drawn once, and every fit
# of `lean` refitted on them; a step of the progressor `progress`.
bootstrap_replicate <- function(r, lean, n, progress) {
  idx <- sample.int(n, n, replace = TRUE)
  out <- lapply(lean, function(f) {
    eng <- pls_engine(f$design[idx, , drop = FALSE], f$y[idx], f$ncomp,
                      keep_scores = FALSE)
    # A resample whose response the basis cannot follow at all (all runs
    # alike) gives no index for that fit.
    if (eng$k == 0L) {
      return(NULL)
    }
    b <- engine_coef(eng)
    list(coefficients = c(b$intercept, b$coefficients), ncomp = eng$k)
  })
  progress()
  out
}

# One fit's refits as the indices of every replicate: matrices `first` and
# `total` (replicates x inputs) and `second` (replicates x pairs, or
# NULL), with the refits' numbers of components and how many failed.
replicate_indices <- function(refit, second_order) {
  failed <- sum(!refit$ok)
  s <- refit$shares
  if (is.null(s)) {
    return(list(ncomp = integer(), failed = failed))
  }
  list(first = s$first, total = s$total,
       second = if (second_order) s$second, ncomp = refit$ncomp,
       failed = failed)
}

# The indices of every replicate of one metamodel.
bootstrap_indices <- function(fit, replicates, second_order) {
  refit <- bootstrap_refits(list(fit), replicates, second_order)[[1L]]
  replicate_indices(refit, second_order)
}

# The variance shares of the refits of the whole procedure on the folds
# (`fit$refits`, one per fold of each split, the splits in turn), as
# variance_shares() gives them, one row per refit that fitted, and the
# split of each (`split`). NULL when the fit has none.
refit_shares <- function(fit, second_order) {
  ok <- !vapply(fit$refits, is.null, logical(1))
  if (!any(ok)) {
    return(NULL)
  }
  per_split <- length(fit$refits) / fit_repeats(fit)
  parts <- lapply(fit$refits[ok], function(r) {
    variance_shares(r$terms, matrix(unname(r$coefficients)), second_order,
                    map_factors(fit$maps))
  })
  bind_part <- function(part) do.call(rbind, lapply(parts, `[[`, part))
  list(first = bind_part("first"), total = bind_part("total"),
       second = if (second_order) bind_part("second"),
       variance = unlist(lapply(parts, `[[`, "variance")),
       scaled_variance = unlist(lapply(parts, `[[`, "scaled_variance")),
       scale = unlist(lapply(parts, `[[`, "scale")),
       split = if (is.null(fit$refit_split)) {
         (which(ok) - 1L) %/% per_split + 1L
       } else {
         fit$refit_split[ok]
       },
       groups = fit$refit_groups)
}

# The grouped jackknife's standard deviation of each column of `m` (one
# row per fold's refit): within each split of K folds, (K - 1) / K times
# the sum of squared deviations from the folds' mean, averaged over the
# splits, in a fixed order. The spread of the whole procedure, selection
# included, over runs left out a fold at a time. Where the refits are k
# of a split's `groups` folds (some_folds()), the sum over all of them is
# taken as (groups - 1) / (k - 1) times theirs, as a sample's variance
# estimates its population's.
jackknife_sd <- function(m, split, groups = NULL) {
  if (is.null(m)) {
    return(NULL)
  }
  v <- lapply(unique(split), function(r) {
    rows <- m[split == r, , drop = FALSE]
    k <- nrow(rows)
    if (k < 2L) {
      return(rep(0, ncol(m)))
    }
    mu <- col_sums(rows) / k
    scale <- if (is.null(groups)) (k - 1) / k else
      (groups - 1)^2 / (groups * (k - 1))
    scale * col_sums((rows - rep(mu, each = k))^2)
  })
  sqrt(col_sums(do.call(rbind, v)) / length(v))
}

# The folds' refits of a fit as the jackknife's standard deviations of
# its indices (`first`, `total`, `second`), or NULL.
refit_spread <- function(shares) {
  if (is.null(shares)) {
    return(NULL)
  }
  list(first = jackknife_sd(shares$first, shares$split, shares$groups),
       total = jackknife_sd(shares$total, shares$split, shares$groups),
       second = jackknife_sd(shares$second, shares$split, shares$groups),
       refits = nrow(shares$first))
}

# Widens the bounds `b` of the estimates `est` to hold est plus or minus
# the normal quantile times `sd` (the folds' spread, or NULL), within
# [0, 1].
widen_bounds <- function(b, est, sd, conf) {
  if (is.null(sd)) {
    return(b)
  }
  half <- stats::qnorm((1 + conf) / 2) * sd
  list(lower = pmax(0, pmin(b$lower, est - half)),
       upper = pmin(1, pmax(b$upper, est + half)))
}

# Percentile interval of each column: the (1 - conf) / 2 and
# (1 + conf) / 2 quantiles of the replicates (type 7, the default of
# stats::quantile()).
percentile_bounds <- function(m, conf) {
  probs <- c((1 - conf) / 2, (1 + conf) / 2)
  if (is.null(m) || nrow(m) == 0L) {
    return(list(lower = rep(NA_real_, NCOL(m)),
                upper = rep(NA_real_, NCOL(m))))
  }
  ends <- apply(m, 2L, stats::quantile, probs = probs, names = FALSE,
                na.rm = TRUE)
  ends <- matrix(ends, nrow = 2L)
  list(lower = ends[1L, ], upper = ends[2L, ])
}

# Normal interval of each column: the estimate plus or minus the normal
# quantile times the replicates' standard deviation (sums in a fixed
# order), clipped to [0, 1] where indices live.
normal_bounds <- function(m, est, conf) {
  if (is.null(m) || nrow(m) < 2L) {
    return(list(lower = rep(NA_real_, length(est)),
                upper = rep(NA_real_, length(est))))
  }
  r <- nrow(m)
  mu <- col_sums(m) / r
  sd <- sqrt(col_sums((m - rep(mu, each = r))^2) / (r - 1))
  half <- stats::qnorm((1 + conf) / 2) * sd
  list(lower = pmax(0, est - half), upper = pmin(1, est + half))
}

interval_bounds <- function(m, est, conf, interval) {
  if (interval == "normal") {
    normal_bounds(m, est, conf)
  } else {
    percentile_bounds(m, conf)
  }
}

# Adds the intervals of `boot` to the indices `s`, each widened to hold
# the normal interval of the folds' spread `spread` (refit_spread()) when
# there is one.
add_intervals <- function(s, boot, conf, interval = "normal",
                          spread = NULL) {
  b <- widen_bounds(interval_bounds(boot$first, s$first, conf, interval),
                    s$first, spread$first, conf)
  s$first_lower <- b$lower
  s$first_upper <- b$upper
  b <- widen_bounds(interval_bounds(boot$total, s$total, conf, interval),
                    s$total, spread$total, conf)
  s$total_lower <- b$lower
  s$total_upper <- b$upper
  second <- attr(s, "second_order")
  if (!is.null(second)) {
    b <- widen_bounds(
      interval_bounds(boot$second, second$second, conf, interval),
      second$second, spread$second, conf
    )
    second$second_lower <- b$lower
    second$second_upper <- b$upper
    attr(s, "second_order") <- second
  }
  attr(s, "conf") <- conf
  attr(s, "interval") <- interval
  attr(s, "replicates") <- length(boot$ncomp)
  attr(s, "failed") <- boot$failed
  attr(s, "fold_refits") <- spread$refits
  s
}

# Peak bytes of bootstrap_indices(): every refit's results
# (refit_result_bytes()), plus one refit's resampled design with the
# copies of its PLS fit.
bootstrap_bytes <- function(fit, replicates, second_order) {
  m <- nrow(fit$terms)
  d <- ncol(fit$terms)
  n_idx <- 1 + 2 * d + if (second_order) d * (d - 1) / 2 else 0
  as.double(replicates) * refit_result_bytes(m, n_idx) +
    pls_fit_bytes(fit_nobs(fit), m - 1, 0) + rows_bytes(fit_nobs(fit), m)
}
