# Bootstrap intervals on the Sobol' indices of a metamodel: the runs are
# resampled with replacement and the expansion refitted on each resample
# with the fit's own terms and number of components (no new search), so
# that the spread of the indices is that of the estimator given those
# choices.

# Indices of every replicate: a list with matrices `first` and `total`
# (replicates x inputs) and `second` (replicates x pairs, or NULL).
bootstrap_indices <- function(fit, replicates, second_order) {
  design <- fit$pls$x
  y <- fit$y
  n <- length(y)
  ncomp <- fit$ncomp
  terms <- fit$terms
  p <- progressr::progressor(steps = replicates)
  one <- function(r) {
    idx <- sample.int(n, n, replace = TRUE)
    eng <- pls_engine(design[idx, , drop = FALSE], y[idx], ncomp,
                      keep_scores = FALSE)
    p()
    # A resample whose response the basis cannot follow at all (all runs
    # alike) gives no index.
    if (eng$k == 0L) {
      return(NULL)
    }
    b <- engine_coef(eng)
    list(coefficients = c(b$intercept, b$coefficients), ncomp = eng$k)
  }
  reps <- future.apply::future_lapply(seq_len(replicates), one,
                                      future.seed = TRUE)
  ok <- !vapply(reps, is.null, logical(1))
  reps <- reps[ok]
  if (!length(reps)) {
    return(list(ncomp = integer(), failed = sum(!ok)))
  }
  coefs <- matrix(unlist(lapply(reps, `[[`, "coefficients")),
                  ncol = length(reps))
  s <- variance_shares(terms, coefs, second_order, map_factors(fit$maps))
  list(
    first = s$first, total = s$total,
    second = if (second_order) s$second,
    ncomp = vapply(reps, `[[`, integer(1), "ncomp"),
    failed = sum(!ok)
  )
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
  q <- apply(m, 2L, stats::quantile, probs = probs, names = FALSE,
             na.rm = TRUE)
  q <- matrix(q, nrow = 2L)
  list(lower = q[1L, ], upper = q[2L, ])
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

# Adds the intervals of `boot` to the indices `s`.
add_intervals <- function(s, boot, conf, interval = "normal") {
  b <- interval_bounds(boot$first, s$first, conf, interval)
  s$first_lower <- b$lower
  s$first_upper <- b$upper
  b <- interval_bounds(boot$total, s$total, conf, interval)
  s$total_lower <- b$lower
  s$total_upper <- b$upper
  second <- attr(s, "second_order")
  if (!is.null(second)) {
    b <- interval_bounds(boot$second, second$second, conf, interval)
    second$second_lower <- b$lower
    second$second_upper <- b$upper
    attr(s, "second_order") <- second
  }
  attr(s, "conf") <- conf
  attr(s, "interval") <- interval
  attr(s, "replicates") <- length(boot$ncomp)
  attr(s, "failed") <- boot$failed
  s
}

# Peak bytes of bootstrap_indices(): per refit its coefficients (in the
# list of results, unlisted, and as a matrix column), the variances of its
# terms (scaled, then squared) and its indices (sums and shares), with the
# list cells and the random seed future.apply keeps for it; plus one
# refit's resampled design with the copies of its PLS fit.
bootstrap_bytes <- function(fit, replicates, second_order) {
  m <- nrow(fit$terms)
  d <- ncol(fit$terms)
  n_idx <- 1 + 2 * d + if (second_order) d * (d - 1) / 2 else 0
  per_refit <- 8 * (5 * m + 2 * n_idx) + 400
  as.double(replicates) * per_refit +
    pls_fit_bytes(fit$nobs, m - 1, 0) + 8 * as.double(fit$nobs) * m
}
