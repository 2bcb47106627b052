# Sensitivity indices of the physical inputs under a Gaussian copula
# (R/copula.R), and Shapley effects. With dependent inputs the variance no
# longer splits term by term: every index comes from the costs
# c(J) = E[Var(Y | X_-J)] of subsets J of the inputs, estimated by Monte
# Carlo on the metamodel, whose predictions are cheap, with the inner
# draws of X_J given X_-J sampled exactly from the conditional normal law
# of their scores (the estimator of Song, Nelson and Staum, 2016). From
# the costs: the total index of input i is c({i}) / V, its first-order
# index 1 - c(-{i}) / V, and its Shapley effect the average over the
# orders of the inputs of the cost that i adds to those before it.

# Default Monte Carlo sizes: about this many prediction cells (points
# times terms and inputs), within these numbers of points.
.joint_cells <- 6e7
.joint_points <- c(2e5, 4e6)
# Subsets are enumerated up to this many inputs; beyond, the Shapley
# effects come from random orders of the inputs, each step with this many
# outer points, and the first-order and total indices from their own
# subsets, up to the inputs that bit masks hold.
.joint_max_inputs <- 12L
.perm_outer <- 10L
.joint_max_masked <- 30L
# Points predicted at once.
.joint_batch <- 65536L

# The copula of a metamodel or set (its correlation matrix), NULL for
# independent inputs.
fit_copula <- function(fit) {
  if (inherits(fit, "korvane_pce_set")) {
    fit <- set_fits(fit)[[1L]]
  }
  fit$correlation
}

# The Monte Carlo sizes: `n_outer` outer points per subset (times `boost`
# for the subsets of the first-order and total indices, `special`, when
# every subset is estimated), `n_inner` inner draws each, `n_var` points
# for the variance; NULL takes the defaults. Returns the sizes and each
# mask's number of outer points.
joint_sizes <- function(n_outer, n_inner, n_var, masks, d, n_terms,
                        share = 1) {
  n_inner <- check_count(n_inner, "n_inner", min = 2, max = 1e6)
  # A point costs its design's terms and about three passes over its
  # inputs (the draws, the copula, the maps).
  most <- getOption("korvane.mc_points", .joint_points[2L])
  points <- min(max(.joint_cells / (n_terms + 3 * d), .joint_points[1L]),
                most)
  if (is.null(n_var)) {
    n_var <- round(points / 4)
  }
  n_var <- check_count(n_var, "n_var", min = 2)
  special <- masks %in% joint_masks(d, FALSE)
  # Those few subsets set the first-order and total indices alone, where
  # the Shapley effects average over all of them.
  boost <- max(1, floor(length(masks) / (2 * sum(special))))
  weight <- ifelse(special, boost, 1)
  if (is.null(n_outer)) {
    n_outer <- max(100, floor(share * (points - n_var) /
                                (sum(weight) * n_inner)))
  }
  n_outer <- check_count(n_outer, "n_outer", min = 2)
  check_index_limit(as.double(n_outer) * n_inner * boost, "n_outer",
                    "`n_outer` times `n_inner`")
  list(n_outer = n_outer, n_inner = n_inner, n_var = n_var, boost = boost,
       outer = as.integer(n_outer * weight),
       rest = max(0, (1 - share) * (points - n_var)))
}

# The subsets, as bit masks of the inputs (bit i - 1 for input i): every
# non-empty proper one, or only {i} and all but {i} for each input.
joint_masks <- function(d, all) {
  full <- 2^d - 1
  if (all) {
    return(seq_len(full - 1))
  }
  bits <- 2^(seq_len(d) - 1)
  m <- c(rbind(bits, full - bits))
  m <- unique(m[m > 0 & m < full])
  sort(m)
}

mask_inputs <- function(mask, d) {
  which(bitwAnd(as.integer(mask), as.integer(2^(seq_len(d) - 1))) > 0)
}

# The values of a metamodel's expansion at the inputs `x` (columns in the
# fit's order), then, for every column of `coefs` (expansions on its
# terms, the constant first), that expansion's: the constant plus the
# design times the coefficients, without predict()'s centring.
metamodel_values <- function(fit, x, coefs = NULL) {
  m <- apply_maps(x, fit$laws, fit$maps)
  design <- design_matrix(m$z, fit$terms[-1L, , drop = FALSE],
                          names(fit$laws))
  coefs <- cbind(unname(fit$coefficients), coefs)
  out <- matrix(0, nrow(x), ncol(coefs))
  xt <- t(design)
  for (r in seq_len(ncol(coefs))) {
    out[, r] <- coefs[1L, r] + tmat_vec(xt, coefs[-1L, r])
  }
  out
}

# Runs `expr` with R's generator seeded by `seed`, then puts the caller's
# generator back as it was: the Monte Carlo draws follow from one draw of
# the caller's stream whatever else (the bootstrap) draws from it.
with_seed <- function(seed, expr) {
  env <- globalenv()
  old <- env$.Random.seed
  on.exit({
    if (is.null(old)) {
      rm(".Random.seed", envir = env)
    } else {
      assign(".Random.seed", old, envir = env)
    }
  })
  set.seed(seed)
  expr
}

# The Monte Carlo of the costs for every metamodel of `fits` (one, or the
# outputs of a set, sharing the inputs' laws and copula) and every
# expansion of `coefs` (a list, per fit, of matrices or NULL). Returns,
# per fit, `cost` (versions x masks: the estimate, then each expansion),
# `cost_se` (the estimate's Monte Carlo standard errors), `variance`
# (per version), `variance_var` (the variance of the estimate's) and `mean`.
joint_costs <- function(fits, coefs, masks, sizes) {
  fit1 <- fits[[1L]]
  laws <- fit1$laws
  corr <- fit1$correlation
  d <- length(laws)
  lc <- chol_factor(corr)
  draw_joint <- function(n) {
    rows_times(matrix(stats::rnorm(n * d), ncol = d), lc)
  }
  n_versions <- vapply(coefs, NCOL, integer(1)) + 1L
  x <- scores_to_inputs(draw_joint(sizes$n_var), laws)
  var_part <- lapply(seq_along(fits), function(j) {
    v <- metamodel_values(fits[[j]], x, coefs[[j]])
    stats_v <- lapply(seq_len(ncol(v)), function(r) moment_stats(v[, r]))
    list(variance = vapply(stats_v, `[[`, numeric(1), "variance"),
         variance_var = stats_v[[1L]]$variance_var,
         mean = stats_v[[1L]]$mean)
  })
  n_i <- sizes$n_inner
  cost <- lapply(n_versions, function(k) matrix(NA_real_, k, length(masks)))
  cost_se <- lapply(fits, function(f) rep(NA_real_, length(masks)))
  pooled <- cost
  ratio_se <- cost_se
  # Masks in batches of about .joint_batch points; each mask's draws are
  # made in mask order, so the batches change no bit.
  per <- sizes$outer * n_i
  batch <- split(seq_along(masks), cumsum(per) %/% .joint_batch)
  for (b in batch) {
    xs <- lapply(b, function(k) {
      set <- mask_inputs(masks[k], d)
      n_o <- sizes$outer[k]
      cs <- conditional_scores(corr, set)
      zo <- draw_joint(n_o)
      rows <- rep(seq_len(n_o), each = n_i)
      z <- zo[rows, , drop = FALSE]
      eps <- matrix(stats::rnorm(per[k] * length(set)), ncol = length(set))
      zs <- rows_times(eps, cs$chol)
      if (length(cs$rest)) {
        zs <- zs + rows_times(zo[, cs$rest, drop = FALSE], cs$coef)[rows, ,
                                                               drop = FALSE]
      }
      z[, set] <- zs
      scores_to_inputs(z, laws)
    })
    xb <- do.call(rbind, xs)
    ends <- cumsum(per[b])
    for (j in seq_along(fits)) {
      v <- metamodel_values(fits[[j]], xb, coefs[[j]])
      for (k in seq_along(b)) {
        m <- b[k]
        n_o <- sizes$outer[m]
        rows <- ends[k] - per[m] + seq_len(per[m])
        for (r in seq_len(ncol(v))) {
          g <- group_variances(v[rows, r], n_i)
          cost[[j]][r, m] <- fsum(g$within) / n_o
          pooled[[j]][r, m] <- fsum(g$about_mean) / n_o
          if (r == 1L) {
            dev <- g$within - cost[[j]][r, m]
            cost_se[[j]][m] <- sqrt(fsum(dev * dev) / (n_o - 1) / n_o)
            # The ratio of the two means, linearised by outer point.
            ratio <- cost[[j]][r, m] / pooled[[j]][r, m]
            dev <- g$within - ratio * g$about_mean
            ratio_se[[j]][m] <- sqrt(fsum(dev * dev) / (n_o - 1) / n_o) /
              pooled[[j]][r, m]
          }
        }
      }
    }
  }
  lapply(seq_along(fits), function(j) {
    c(list(cost = cost[[j]], cost_se = cost_se[[j]], pooled = pooled[[j]],
           ratio_se = ratio_se[[j]]), var_part[[j]])
  })
}

# The sample variance of v (sums in index order), its estimated variance
# (fourth central moment minus the squared variance, over n) and the mean.
moment_stats <- function(v) {
  n <- length(v)
  mu <- fsum(v) / n
  dev2 <- (v - mu)^2
  variance <- fsum(dev2) / (n - 1)
  m4 <- fsum(dev2 * dev2) / n
  list(mean = mu, variance = variance,
       variance_var = max(m4 - variance^2, 0) / n)
}

# The sample variances of consecutive groups of n_i values (`within`),
# and each group's share of the sample variance of all of them
# (`about_mean`, whose mean over the groups is that variance).
group_variances <- function(v, n_i) {
  m <- matrix(v, nrow = n_i)
  mu <- col_sums(m) / n_i
  dev <- m - rep(mu, each = n_i)
  dev_all <- m - fsum(v) / length(v)
  list(within = col_sums(dev * dev) / (n_i - 1),
       about_mean = col_sums(dev_all * dev_all) * (ncol(m) /
                                                     (length(v) - 1)))
}

# Shapley effects from random orders of the inputs (Song, Nelson and
# Staum's estimator over permutations): in each order, the cost of the
# first j inputs, j = 1, ..., d - 1, is estimated from n_o outer points and
# n_i inner draws, and the rise of the cost at step j goes to the j-th
# input. With the scores ordered backwards, those left fixed come first,
# so the inner draws given them are those of the last normals of the
# Cholesky factor: one factor per order. Returns per fit an array
# (versions x orders x inputs) of the rises, the last step's rise without
# the variance, which joins as its mean 1 / d.
joint_orders <- function(fits, coefs, n_perm, n_o, n_i) {
  laws <- fits[[1L]]$laws
  corr <- fits[[1L]]$correlation
  d <- length(laws)
  per <- n_o * n_i
  n_versions <- vapply(coefs, NCOL, integer(1)) + 1L
  rise <- lapply(n_versions, function(k) array(0, c(k, n_perm, d)))
  rows <- rep(seq_len(n_o), each = n_i)
  step_points <- (d - 1L) * per
  batches <- split(seq_len(n_perm),
                   (seq_len(n_perm) - 1L) %/%
                     max(1L, .joint_batch %/% step_points))
  for (b in batches) {
    perms <- lapply(b, function(i) sample.int(d))
    xs <- lapply(perms, function(pm) {
      o <- rev(pm)
      l <- chol_factor(corr[o, o, drop = FALSE])
      e <- matrix(0, step_points, d)
      for (j in seq_len(d - 1L)) {
        k <- d - j
        at <- (j - 1L) * per + seq_len(per)
        e[at, seq_len(k)] <- matrix(stats::rnorm(n_o * k), ncol = k)[rows, ,
                                                                drop = FALSE]
        e[at, k + seq_len(j)] <- stats::rnorm(per * j)
      }
      z <- rows_times(e, l)
      z[, o] <- z
      scores_to_inputs(z, laws)
    })
    xb <- do.call(rbind, xs)
    for (f in seq_along(fits)) {
      v <- metamodel_values(fits[[f]], xb, coefs[[f]])
      for (k in seq_along(b)) {
        pm <- perms[[k]]
        for (r in seq_len(ncol(v))) {
          previous <- 0
          for (j in seq_len(d - 1L)) {
            at <- (k - 1L) * step_points + (j - 1L) * per + seq_len(per)
            cost <- fsum(group_variances(v[at, r], n_i)$within) / n_o
            rise[[f]][r, b[k], pm[j]] <- cost - previous
            previous <- cost
          }
          rise[[f]][r, b[k], pm[d]] <- -previous
        }
      }
    }
  }
  rise
}

# `est` with the Shapley effects of version `r` from the orders' rises
# `steps` and the versions' variances: the mean rise of each input plus
# the variance over d, over the variance; for the estimate, their Monte
# Carlo errors (the spread of the rises over the orders, and the
# variance's error) in `shapley_se`.
orders_shapley <- function(est, steps, variance, variance_var, r = 1L) {
  m <- steps[r, , ]
  n_perm <- nrow(m)
  d <- ncol(m)
  v <- variance[r]
  mean_rise <- col_sums(m) / n_perm
  sh <- (mean_rise + v / d) / v
  est$index$shapley <- sh
  if (r == 1L) {
    dev <- m - rep(mean_rise, each = n_perm)
    rise_se <- sqrt(col_sums(dev * dev) / (n_perm - 1) / n_perm)
    est$shapley_se <- sqrt((rise_se / v)^2 +
                             ((sh - 1 / d) / v)^2 * variance_var)
  }
  est
}

# The indices of one version from its costs over `masks` and variance v:
# first-order, total and (with `shapley`) Shapley effects, and the
# gradients of each with respect to the costs and to v, for their Monte
# Carlo errors. The first-order index of input i is 1 - c(-{i}) over the
# variance of the points of that same subset (`pooled`), which shares
# their Monte Carlo error: an index near 0 is then told far more closely
# than over the variance of other points.
joint_from_costs <- function(cost, v, masks, d, shapley, pooled) {
  full <- 2^d - 1
  value <- function(mask) {
    if (mask == 0) return(0)
    if (mask == full) return(v)
    cost[match(mask, masks)]
  }
  bits <- 2^(seq_len(d) - 1)
  total <- vapply(bits, value, numeric(1)) / v
  first <- vapply(full - bits, function(mask) {
    if (mask == 0) return(1)
    k <- match(mask, masks)
    1 - cost[k] / pooled[k]
  }, numeric(1))
  out <- list(first = first, total = total)
  grad <- list(
    total = t(vapply(bits, function(b) (masks == b) / v,
                     numeric(length(masks))))
  )
  dv <- list(total = -total / v)
  if (shapley) {
    all <- 0:full
    size <- vapply(all, function(m) length(mask_inputs(m, d)), integer(1))
    weight <- 1 / (d * choose(d - 1, size))
    cv <- vapply(all, value, numeric(1))
    sh <- numeric(d)
    g <- matrix(0, d, length(masks))
    for (i in seq_len(d)) {
      without <- all[bitwAnd(all, bits[i]) == 0]
      with <- without + bits[i]
      w <- weight[without + 1]
      sh[i] <- fsum(w * (cv[with + 1] - cv[without + 1])) / v
      plus <- match(masks, with)
      minus <- match(masks, without)
      g[i, ] <- ifelse(is.na(plus), 0, w[plus]) -
        ifelse(is.na(minus), 0, w[minus])
    }
    out$shapley <- sh
    grad$shapley <- g / v
    dv$shapley <- -(sh - 1 / d) / v
  }
  list(index = out, grad = grad, dv = dv)
}

# The indices of every fit of `fits` under their copula, with Monte Carlo
# standard errors and, with `conf`, intervals over the bootstrap refits:
# per fit, a list of `index` (named vectors), `se`, `boot` (replicates x
# inputs per kind, or NULL) and the Monte Carlo `costs`.
joint_indices <- function(fits, shapley, conf, replicates, n_outer,
                          n_inner, n_var, n_perm = NULL) {
  d <- length(fits[[1L]]$laws)
  if (d > .joint_max_masked) {
    abort_arg("fit", paste0(
      "has ", d, " inputs: indices under dependence take at most ",
      .joint_max_masked, "."
    ))
  }
  orders <- shapley && d > .joint_max_inputs
  masks <- joint_masks(d, shapley && !orders)
  n_terms <- max(vapply(fits, function(f) nrow(f$terms), integer(1)))
  sizes <- joint_sizes(n_outer, n_inner, n_var, masks, d, n_terms,
                       share = if (orders) 0.5 else 1)
  if (orders) {
    if (is.null(n_perm)) {
      n_perm <- max(50, floor(sizes$rest / ((d - 1) * .perm_outer *
                                              sizes$n_inner)))
    }
    sizes$n_perm <- check_count(n_perm, "n_perm", min = 2)
  }
  per <- as.double(max(sizes$outer)) * sizes$n_inner
  batch_points <- per + .joint_batch
  n_rep <- if (is.null(conf)) 0 else replicates
  check_memory(rows_bytes(max(batch_points, sizes$n_var),
                          4 * n_terms + 3 * d + n_rep + 2) +
                 rows_bytes((n_rep + 1) * length(fits),
                            3 * length(masks) +
                              if (orders) d * sizes$n_perm else 0),
               "n_outer", paste0(
                 "a Monte Carlo of ", format(per, big.mark = ","),
                 " points per subset on ", n_terms, " terms"
               ))
  mc_seed <- sample.int(.Machine$integer.max, 1L)
  refits <- NULL
  if (!is.null(conf)) {
    refits <- bootstrap_refits(fits, replicates, FALSE)
  }
  coefs <- lapply(seq_along(fits), function(j) refits[[j]]$coefficients)
  costs <- with_seed(mc_seed, {
    out <- joint_costs(fits, coefs, masks, sizes)
    if (orders) {
      steps <- joint_orders(fits, coefs, sizes$n_perm, .perm_outer,
                            sizes$n_inner)
      out <- Map(function(o, steps_o) c(o, list(steps = steps_o)), out, steps)
    }
    out
  })
  lapply(seq_along(fits), function(j) {
    cj <- costs[[j]]
    est <- joint_from_costs(cj$cost[1L, ], cj$variance[1L], masks, d,
                            shapley && !orders, cj$pooled[1L, ])
    if (orders) {
      est <- orders_shapley(est, cj$steps, cj$variance, cj$variance_var)
    }
    se <- Map(function(g, dv) {
      sqrt(as.vector(rowsum(t(g^2) * cj$cost_se^2,
                            rep.int(1L, ncol(g)), reorder = FALSE)) +
             dv^2 * cj$variance_var)
    }, est$grad, est$dv)
    full <- 2^d - 1
    se$first <- vapply(full - 2^(seq_len(d) - 1), function(mask) {
      if (mask == 0) 0 else cj$ratio_se[match(mask, masks)]
    }, numeric(1))
    if (orders) {
      se$shapley <- est$shapley_se
    }
    se <- se[names(est$index)]
    boot <- NULL
    if (nrow(cj$cost) > 1L) {
      reps <- lapply(seq_len(nrow(cj$cost) - 1L), function(r) {
        ix <- joint_from_costs(cj$cost[1L + r, ], cj$variance[1L + r],
                               masks, d, shapley && !orders,
                               cj$pooled[1L + r, ])$index
        if (orders) {
          ix$shapley <- orders_shapley(list(index = ix), cj$steps,
                                       cj$variance, 0, r + 1L)$index$shapley
        }
        ix
      })
      boot <- lapply(stats::setNames(nm = names(est$index)), function(k) {
        do.call(rbind, lapply(reps, `[[`, k))
      })
    }
    list(index = est$index, se = se, boot = boot, costs = cj,
         masks = masks, sizes = sizes,
         failed = if (!is.null(refits)) sum(!refits[[j]]$ok) else 0L,
         replicates = if (!is.null(refits)) sum(refits[[j]]$ok) else 0L)
  })
}

# Normal intervals that hold both errors: the estimate plus or minus the
# normal quantile times the square root of the refits' variance plus the
# squared Monte Carlo standard error, clipped to [0, 1].
joint_bounds <- function(est, se, boot, conf) {
  if (is.null(boot) || nrow(boot) < 2L) {
    return(list(lower = rep(NA_real_, length(est)),
                upper = rep(NA_real_, length(est))))
  }
  r <- nrow(boot)
  mu <- col_sums(boot) / r
  sd2 <- col_sums((boot - rep(mu, each = r))^2) / (r - 1)
  half <- stats::qnorm((1 + conf) / 2) * sqrt(sd2 + se^2)
  list(lower = pmax(0, est - half), upper = pmin(1, est + half))
}

# One fit's joint_indices() result as a data frame of `kinds` (columns
# named by kind, then `<kind>_mc_se`, then with `conf` the bounds).
joint_frame <- function(res, inputs, kinds, conf) {
  out <- data.frame(input = inputs)
  for (k in kinds) out[[k]] <- res$index[[k]]
  for (k in kinds) out[[paste0(k, "_mc_se")]] <- res$se[[k]]
  if (!is.null(conf)) {
    for (k in kinds) {
      b <- joint_bounds(res$index[[k]], res$se[[k]], res$boot[[k]], conf)
      out[[paste0(k, "_lower")]] <- b$lower
      out[[paste0(k, "_upper")]] <- b$upper
    }
  }
  attr(out, "variance") <- res$costs$variance[1L]
  attr(out, "mean") <- res$costs$mean
  attr(out, "monte_carlo") <- res$sizes[intersect(
    c("n_outer", "n_inner", "n_var", "boost", "n_perm"), names(res$sizes)
  )]
  if (!is.null(conf)) {
    attr(out, "conf") <- conf
    attr(out, "interval") <- "normal"
    attr(out, "replicates") <- res$replicates
    attr(out, "failed") <- res$failed
  }
  out
}

# sobol_indices() under a copula, its arguments checked there.
joint_sobol <- function(fit, second_order, conf, replicates, interval) {
  if (second_order) {
    abort_arg("second_order", paste0(
      "must be FALSE for dependent inputs: the variance of a fit with a ",
      "`correlation` does not split into second-order parts."
    ))
  }
  if (!is.null(conf) && interval != "normal") {
    abort_arg("interval", paste0(
      "must be \"normal\" for dependent inputs: the intervals there hold ",
      "the Monte Carlo error beside the refits' spread."
    ))
  }
  set <- inherits(fit, "korvane_pce_set")
  fits <- if (set) set_fits(fit) else list(fit)
  if (set) warn_set(fit) else warn_trust(fit)
  res <- joint_indices(fits, FALSE, conf, replicates, NULL, 3, NULL)
  inputs <- names(fits[[1L]]$laws)
  per <- lapply(res, function(r) {
    s <- joint_frame(r, inputs, c("first", "total"), conf)
    attr(s, "correlation") <- fits[[1L]]$correlation
    class(s) <- c("korvane_sobol_joint", "korvane_sobol", "data.frame")
    s
  })
  if (!set) {
    return(per[[1L]])
  }
  names(per) <- names(fits)
  agg <- aggregate_joint(res, inputs, c("first", "total"), conf)
  attr(agg, "correlation") <- fits[[1L]]$correlation
  class(agg) <- c("korvane_sobol_joint", "korvane_sobol", "data.frame")
  new_sobol_set(agg, per)
}

# The aggregated indices of several outputs: each kind's partial costs
# summed over the outputs over the sum of their variances, that is each
# output's index weighted by its variance; the Monte Carlo errors and
# refits weighted alike.
aggregate_joint <- function(res, inputs, kinds, conf) {
  v <- vapply(res, function(r) r$costs$variance[1L], numeric(1))
  w <- v / fsum(v)
  comb <- function(pick, power = 1) {
    m <- do.call(rbind, lapply(seq_along(res), function(j) {
      pick(res[[j]]) * w[j]^power
    }))
    col_sums(m)
  }
  agg <- list(index = list(), se = list(), boot = NULL,
              costs = list(variance = fsum(v), mean = NULL),
              sizes = res[[1L]]$sizes, replicates = res[[1L]]$replicates,
              failed = res[[1L]]$failed)
  for (k in kinds) {
    agg$index[[k]] <- comb(function(r) r$index[[k]])
    # The outputs' errors on the same points are taken as independent.
    agg$se[[k]] <- sqrt(comb(function(r) r$se[[k]]^2, power = 2))
  }
  if (!is.null(res[[1L]]$boot)) {
    nr <- min(vapply(res, function(r) nrow(r$boot[[kinds[1L]]]),
                     integer(1)))
    agg$boot <- list()
    for (k in kinds) {
      vb <- do.call(cbind, lapply(res, function(r) {
        r$costs$variance[1L + seq_len(nr)]
      }))
      num <- Reduce(`+`, lapply(seq_along(res), function(j) {
        res[[j]]$boot[[k]][seq_len(nr), , drop = FALSE] * vb[, j]
      }))
      agg$boot[[k]] <- num / as.vector(rowsum(t(vb), rep.int(1L, ncol(vb)),
                                              reorder = FALSE))
    }
  }
  joint_frame(agg, inputs, kinds, conf)
}

#' @export
print.korvane_sobol_joint <- function(x, digits = 4, ...) {
  digits <- check_digits(digits)
  cat("Sobol' indices of dependent inputs, under their joint law ",
      "(Gaussian copula)\n", sep = "")
  cat("first: Var E[Y | Xi] / Var Y; total: E Var[Y | X-i] / Var Y\n",
      "Total variance ", format(attr(x, "variance"), digits = digits),
      "\n", sep = "")
  print_joint_body(x, c("first", "total"), digits)
  invisible(x)
}

# What the estimates and intervals of `x` are, and their table.
print_joint_body <- function(x, kinds, digits) {
  mc <- attr(x, "monte_carlo")
  if (!is.null(mc)) {
    cat("Monte Carlo on the metamodel, per subset of inputs: ",
        format(mc$n_outer, big.mark = ","), " outer points",
        if (mc$boost > 1) {
          paste0(" (", format(mc$boost * mc$n_outer, big.mark = ","),
                 " for the first-order and total indices)")
        }, " x ", mc$n_inner, " inner draws;\n",
        format(mc$n_var, big.mark = ","), " points for the variance; ",
        "se: the Monte Carlo standard error\n", sep = "")
    if (!is.null(mc$n_perm) && "shapley" %in% kinds) {
      cat("Shapley effects from ", format(mc$n_perm, big.mark = ","),
          " random orders of the inputs, ", .perm_outer, " outer points x ",
          mc$n_inner, " inner draws a step\n", sep = "")
    }
  }
  conf <- attr(x, "conf")
  if (!is.null(conf)) {
    cat(format(100 * conf), "% intervals: ",
        if (is.null(mc)) {
          paste0("bootstrap ", attr(x, "interval"), " intervals")
        } else {
          "the spread of the bootstrap refits and the Monte Carlo error"
        }, ", from ", attr(x, "replicates"), " refits\n", sep = "")
  }
  tab <- data.frame(input = x$input)
  for (k in kinds) tab[[k]] <- index_cells(x, k, digits)
  if (!is.null(mc)) {
    for (k in kinds) {
      tab[[paste(k, "se")]] <- formatC(x[[paste0(k, "_mc_se")]],
                                       format = "f", digits = digits)
    }
  }
  print(tab, row.names = FALSE, right = TRUE)
}

#' Shapley effects of the inputs of a polynomial chaos metamodel
#'
#' The Shapley effect of input \eqn{i}{i} shares the variance of the output
#' out among the inputs, dependent or not: it is the average, over every
#' order in which the inputs can be listed, of the share of the variance
#' that \eqn{X_i}{Xi} explains beyond the inputs before it,
#' \deqn{Sh_i = \frac{1}{d} \sum_{J \not\ni i} \binom{d - 1}{|J|}^{-1}
#'   \frac{c(J \cup \{i\}) - c(J)}{Var Y},}{Sh_i = (1/d) sum over J not
#'   holding i of (c(J + i) - c(J)) / (choose(d - 1, |J|) Var Y),}
#' with \eqn{c(J) = E[Var(Y | X_{-J})]}{c(J) = E[Var(Y | X_-J)]}, the
#' variance left when every input outside \eqn{J}{J} is known. The effects
#' are never negative and sum to 1, whatever the dependence; an input
#' that the output does not involve but that is correlated with one it
#' does gets part of that one's effect, since knowing it tells part of the
#' other. The first-order index \eqn{Var E[Y | X_i] / Var Y}{Var E[Y | Xi]
#' / Var Y} (what knowing \eqn{X_i}{Xi} alone explains, its correlated
#' partners' effects included) and the total index \eqn{E Var[Y | X_{-i}] /
#' Var Y}{E Var[Y | X-i] / Var Y} (what is left unexplained when all the
#' others are known: the part of \eqn{X_i}{Xi} that none of them tells)
#' come with them. Under dependence the total index can be below the
#' first-order one, and neither sums to 1; the Shapley effect lies between
#' them for the usual cases and is the one share of the variance per input.
#'
#' With independent inputs (a fit without `correlation`) every effect is
#' read off the expansion, exactly: each term's variance is shared equally
#' among the inputs it involves, and the first-order and total indices are
#' those of [sobol_indices()], bit for bit. With a `correlation` (see
#' [copula]) the costs \eqn{c(J)}{c(J)} of every non-empty proper subset of
#' the inputs are estimated by Monte Carlo on the metamodel, as Song,
#' Nelson and Staum (2016) do on a model: `n_outer` points of
#' \eqn{X_{-J}}{X_-J} drawn from the joint law, `n_inner` draws of
#' \eqn{X_J}{X_J} given each, sampled exactly from the conditional normal
#' law of their normal scores, and \eqn{c(J)}{c(J)} the mean of the inner
#' samples' variances; the variance comes from `n_var` further points of
#' the joint law. There are \eqn{2^d - 2}{2^d - 2} subsets: beyond
#' `r .joint_max_inputs` inputs the Shapley effects come instead from
#' `n_perm` random orders of the inputs (Song, Nelson and Staum's
#' estimator over permutations): in each, the cost of the first
#' \eqn{j}{j} inputs is estimated for every \eqn{j}{j} from
#' `r .perm_outer` outer points and `n_inner` inner draws, and the rise at
#' step \eqn{j}{j} goes to the \eqn{j}{j}-th input; the first-order and
#' total indices still come from their own \eqn{2d}{2d} subsets, with half
#' the points. At most `r .joint_max_masked` inputs. By default the sizes
#' take about
#' `r format(.joint_cells, big.mark = ",", scientific = FALSE)` prediction
#' cells (points times the expansion's terms plus three times the inputs),
#' between
#' `r format(.joint_points[1], big.mark = ",", scientific = FALSE)` and
#' `r format(.joint_points[2], big.mark = ",", scientific = FALSE)` points,
#' a quarter of them for the variance (the option `korvane.mc_points`
#' lowers or raises the most); `bench/dependent.R` measures the time and
#' the accuracy. [sobol_indices()] of a fit with a `correlation` uses the
#' same estimator and defaults on the \eqn{2d}{2d} subsets it needs.
#'
#' @section Reproducibility: The Monte Carlo draws follow from one draw of
#'   R's generator (call [set.seed()] first) and do not depend on `conf`;
#'   the bootstrap refits run through the future framework as for
#'   [sobol_indices()], so the result is the same whatever the
#'   [future::plan()].
#'
#' @section Intervals: `*_mc_se` is the Monte Carlo standard error of each
#'   estimate (given the metamodel): from the spread of the inner
#'   variances over the outer points and that of the variance's sample.
#'   With `conf`, the metamodel is refitted on `replicates` bootstrap
#'   resamples of the runs, as [sobol_indices()] does, every refit's
#'   indices are computed on the same Monte Carlo points, and the interval
#'   is the estimate plus or minus the normal quantile times the square
#'   root of the refits' variance plus the squared Monte Carlo error,
#'   clipped to \[0, 1\]: it holds the metamodel's sampling spread and the
#'   estimator's error, not the metamodel's bias (see *Intervals* in
#'   [sobol_indices()]). Each interval covers its own index with about
#'   the chance `conf` over the runs and the Monte Carlo draws; a table
#'   of several misses one of them more often (nine independent 95 %
#'   intervals, one time in three). `bench/dependent.R` measures the rates
#'   over seeds against a quadrature of the true indices. Every refit's
#'   expansion is evaluated at every Monte Carlo point, so the refits
#'   lengthen the call (`bench/dependent.R` times 50 of them); `n_outer`
#'   and `n_var` shorten it. For independent inputs, the intervals are
#'   those of [sobol_indices()] (`interval` as there).
#'
#' @param fit A metamodel returned by [pce_fit()], or the metamodels of
#'   several outputs ([korvane_pce_set]).
#' @param conf `NULL` (the default) for no intervals, or their level, in
#'   (0, 1).
#' @param replicates The number of bootstrap refits, used with `conf`.
#' @param interval For independent inputs, `"normal"` or `"percentile"`,
#'   as in [sobol_indices()]; for dependent ones, `"normal"`.
#' @param n_outer,n_inner,n_var The Monte Carlo sizes for dependent inputs
#'   (see above): outer points per subset, inner draws per outer point (at
#'   least 2; 3 by default, the choice of Song, Nelson and Staum) and
#'   points for the variance. `NULL` takes the defaults.
#' @param n_perm For more than `r .joint_max_inputs` dependent inputs, the
#'   number of random orders of the inputs; `NULL` takes the default.
#' @return A data frame of class `"korvane_shapley"`, one row per input,
#'   with the columns `input`, `shapley`, `first` and `total`; for
#'   dependent inputs also `shapley_mc_se`, `first_mc_se` and
#'   `total_mc_se`; with `conf`, `shapley_lower`, `shapley_upper`,
#'   `first_lower`, ... Its attributes are `variance`, `mean`, and for
#'   dependent inputs `correlation` and `monte_carlo` (the sizes); with
#'   `conf`, `conf`, `replicates` and `failed`. It has methods for
#'   [print()], [plot()] and [confint()]. For several outputs, a list of
#'   class `"korvane_shapley_set"` with `aggregated` (each output's effects
#'   weighted by its variance, as [sobol_set] aggregates) and `outputs`.
#' @references Song, E., Nelson, B. L. and Staum, J. (2016). Shapley
#'   effects for global sensitivity analysis: theory and computation.
#'   *SIAM/ASA Journal on Uncertainty Quantification*, 4(1), 1060-1083.
#'
#'   Owen, A. B. and Prieur, C. (2017). On Shapley value for measuring
#'   importance of dependent inputs. *SIAM/ASA Journal on Uncertainty
#'   Quantification*, 5(1), 986-1002.
#' @seealso [sobol_indices()], [copula], [design_runs()].
#' @examples
#' set.seed(1)
#' laws <- list(a = law_normal(0, 1), b = law_normal(0, 1),
#'              c = law_uniform(-1, 1))
#' r <- matrix(c(1, 0.6, 0, 0.6, 1, 0, 0, 0, 1), 3,
#'             dimnames = list(names(laws), names(laws)))
#' x <- design_runs(200, laws, correlation = r)
#' fit <- pce_fit(x, x$a + x$a * x$c, laws = laws, degree = 2)
#' shapley_effects(fit, n_outer = 2000)
#' @export
shapley_effects <- function(fit, conf = NULL, replicates = 100,
                            interval = c("normal", "percentile"),
                            n_outer = NULL, n_inner = 3, n_var = NULL,
                            n_perm = NULL) {
  check_metamodel(fit)
  args <- check_interval_args(conf, replicates, interval)
  conf <- args$conf
  replicates <- args$replicates
  interval <- args$interval
  # The Monte Carlo sizes are checked where they go unused too (independent
  # inputs): a wrong one was passed over in silence.
  if (!is.null(n_outer)) n_outer <- check_count(n_outer, "n_outer", min = 2)
  if (!is.null(n_var)) n_var <- check_count(n_var, "n_var", min = 2)
  if (!is.null(n_perm)) n_perm <- check_count(n_perm, "n_perm", min = 2)
  n_inner <- check_count(n_inner, "n_inner", min = 2, max = 1e6)
  set <- inherits(fit, "korvane_pce_set")
  fits <- if (set) set_fits(fit) else list(fit)
  inputs <- names(fits[[1L]]$laws)
  corr <- fit_copula(fit)
  if (set) warn_set(fit) else warn_trust(fit)
  if (is.null(corr)) {
    per <- lapply(fits, expansion_shapley)
    if (!is.null(conf)) {
      boot <- bootstrap_refits(fits, replicates, FALSE)
      per <- Map(function(s, f, b) {
        add_shapley_intervals(s, f, b, conf, interval)
      }, per, fits, boot)
    }
  } else {
    if (!is.null(conf) && interval != "normal") {
      abort_arg("interval", paste0(
        "must be \"normal\" for dependent inputs: the intervals there ",
        "hold the Monte Carlo error beside the refits' spread."
      ))
    }
    res <- joint_indices(fits, TRUE, conf, replicates, n_outer, n_inner,
                         n_var, n_perm)
    kinds <- c("shapley", "first", "total")
    per <- lapply(res, joint_frame, inputs = inputs, kinds = kinds,
                  conf = conf)
  }
  per <- lapply(per, new_shapley, correlation = corr)
  if (!set) {
    return(per[[1L]])
  }
  names(per) <- names(fits)
  agg <- if (is.null(corr)) {
    weighted_shapley(per)
  } else {
    aggregate_joint(res, inputs, c("shapley", "first", "total"), conf)
  }
  structure(list(aggregated = new_shapley(agg, corr), outputs = per),
            class = "korvane_shapley_set")
}

new_shapley <- function(s, correlation) {
  attr(s, "correlation") <- correlation
  class(s) <- c("korvane_shapley", "data.frame")
  s
}

# Shapley effects of independent inputs, read off the expansion: each
# orthogonal term's variance shared equally among the inputs it involves.
# Matrices (expansions x inputs) for the expansions in `coefficients`.
expansion_shapley_shares <- function(terms, coefficients, factors) {
  tv <- term_variances(terms, coefficients, factors)
  active <- tv$oe$terms > 0
  order <- rowSums(active)
  varying <- which(order > 0)
  d <- ncol(terms)
  v <- matrix(0, 1L + d, ncol(tv$v_term))
  part <- tv$v_term[varying, , drop = FALSE]
  v[1L, ] <- as.vector(rowsum(part, rep.int(1L, length(varying)),
                              reorder = FALSE))
  for (i in seq_len(d)) {
    share <- part * (active[varying, i] / order[varying])
    v[1L + i, ] <- as.vector(rowsum(share, rep.int(1L, length(varying)),
                                    reorder = FALSE))
  }
  t(v[-1L, , drop = FALSE]) / v[1L, ]
}

expansion_shapley <- function(fit) {
  s <- expansion_indices(fit$terms, fit$coefficients, FALSE,
                         map_factors(fit$maps))
  sh <- expansion_shapley_shares(fit$terms, unname(fit$coefficients),
                                 map_factors(fit$maps))
  out <- data.frame(input = s$input, shapley = sh[1L, ], first = s$first,
                    total = s$total)
  attr(out, "variance") <- attr(s, "variance")
  attr(out, "mean") <- attr(s, "mean")
  out
}

add_shapley_intervals <- function(s, fit, boot, conf, interval) {
  if (any(boot$ok)) {
    sh <- expansion_shapley_shares(fit$terms, boot$coefficients,
                                   map_factors(fit$maps))
    reps <- list(shapley = sh, first = boot$shares$first,
                 total = boot$shares$total)
  } else {
    reps <- list()
  }
  for (k in c("shapley", "first", "total")) {
    b <- interval_bounds(reps[[k]], s[[k]], conf, interval)
    s[[paste0(k, "_lower")]] <- b$lower
    s[[paste0(k, "_upper")]] <- b$upper
  }
  attr(s, "conf") <- conf
  attr(s, "interval") <- interval
  attr(s, "replicates") <- sum(boot$ok)
  attr(s, "failed") <- sum(!boot$ok)
  s
}

# Independent inputs, several outputs: the outputs' effects weighted by
# their variances (no intervals).
weighted_shapley <- function(per) {
  v <- vapply(per, attr, numeric(1), "variance")
  out <- data.frame(input = per[[1L]]$input)
  for (k in c("shapley", "first", "total")) {
    m <- do.call(rbind, lapply(seq_along(per), function(j) {
      per[[j]][[k]] * v[j]
    }))
    out[[k]] <- col_sums(m) / fsum(v)
  }
  attr(out, "variance") <- fsum(v)
  out
}

#' @export
print.korvane_shapley <- function(x, digits = 4, ...) {
  digits <- check_digits(digits)
  dependent <- !is.null(attr(x, "correlation"))
  cat("Shapley effects", if (dependent) {
    " of dependent inputs, under their joint law (Gaussian copula)"
  } else {
    " (independent inputs, read off the expansion)"
  }, "\n", sep = "")
  cat("shapley: each input's share of Var Y (the effects sum to 1)\n",
      "first: Var E[Y | Xi] / Var Y; total: E Var[Y | X-i] / Var Y\n",
      sep = "")
  v <- attr(x, "variance")
  if (!is.null(v)) {
    cat("Total variance ", format(v, digits = digits), "\n", sep = "")
  }
  print_joint_body(x, c("shapley", "first", "total"), digits)
  invisible(x)
}

# Whether a set's effects have intervals for each output but none
# aggregated, as for independent inputs.
outputs_only_intervals <- function(x) {
  is.null(attr(x$aggregated, "conf")) &&
    !is.null(attr(x$outputs[[1L]], "conf"))
}

#' @export
print.korvane_shapley_set <- function(x, digits = 4, ...) {
  digits <- check_digits(digits)
  cat("Shapley effects of ", length(x$outputs), " outputs; aggregated ",
      "(each output's effects weighted by its variance):\n", sep = "")
  print(x$aggregated, digits = digits)
  cat("\nEach output's effects are in `outputs`",
      if (outputs_only_intervals(x)) {
        ", with their intervals (the aggregated effects have none)"
      }, ".\n", sep = "")
  invisible(x)
}

#' @export
plot.korvane_shapley <- function(x, col = gray(c(0.2, 0.5, 0.8)),
                                 main = "Shapley effects", ylab = "index",
                                 which = 1, ...) {
  # One panel, the bars; `which` as the other plot methods take it.
  check_which(which, 1L)
  kinds <- c("shapley", "first", "total")
  heights <- do.call(rbind, lapply(kinds, function(k) x[[k]]))
  colnames(heights) <- x$input
  lower <- do.call(rbind, lapply(kinds, function(k) {
    x[[paste0(k, "_lower")]]
  }))
  upper <- do.call(rbind, lapply(kinds, function(k) {
    x[[paste0(k, "_upper")]]
  }))
  bars <- length(lower) == length(heights)
  top <- max(1, heights, if (bars) upper, na.rm = TRUE)
  mids <- user_plot(list(heights, beside = TRUE, col = col,
                         ylim = c(0, top * 1.08), main = main, ylab = ylab),
                    list(...), graphics::barplot)
  if (bars) {
    interval_arrows(mids, lower, upper)
  }
  graphics::legend("topright", legend = c("Shapley", "first order", "total"),
                   fill = col, border = NA, bty = "n")
  invisible(x)
}

#' @export
plot.korvane_shapley_set <- function(x, ...) {
  plot(x$aggregated, ...)
  invisible(x)
}

# As for the indices of a set: the aggregated effects' intervals, or one
# output's.
#' @export
confint.korvane_shapley_set <- function(object, parm, level = NULL,
                                        output = NULL, ...) {
  check_dots_empty(...)
  s <- set_part(object, output)
  if (is.null(output) && outputs_only_intervals(object)) {
    abort_arg("output", paste0(
      "must name an output (such as ", quote_names(names(object$outputs)[1L]),
      "): the intervals are each output's, and the aggregated effects of ",
      "independent inputs have none."
    ))
  }
  # By default the level the intervals were computed at.
  if (is.null(level)) {
    level <- attr(s, "conf")
  }
  if (missing(parm)) confint(s, level = level) else
    confint(s, parm, level = level)
}

#' @export
confint.korvane_shapley <- function(object, parm,
                                    level = attr(object, "conf"), ...) {
  check_dots_empty(...)
  conf <- interval_level(object, "shapley_lower", level, "shapley_effects")
  kinds <- c("shapley", "first", "total")
  rows <- unlist(lapply(kinds, function(k) paste(k, object$input)))
  lower <- unlist(lapply(kinds, function(k) object[[paste0(k, "_lower")]]))
  upper <- unlist(lapply(kinds, function(k) object[[paste0(k, "_upper")]]))
  interval_matrix(rows, lower, upper, conf, parm)
}
