# Dependent inputs: a Gaussian copula over the inputs' laws. Input j is
# F_j^-1(Phi(z_j)), where the normal scores z are jointly normal with unit
# variances and the correlation matrix R. The linear algebra is on d x d
# matrices and n x d samples, in plain R loops of a stated order (no BLAS),
# so that every sample and index is fixed bit for bit.

#' Dependent inputs: a Gaussian copula
#'
#' Inputs that are not independent are described, in [pce_fit()] and
#' [design_runs()], by their laws (see [laws]) and `correlation`, the
#' correlation matrix \eqn{R}{R} of their normal scores: input \eqn{j}{j}
#' is \eqn{F_j^{-1}(\Phi(z_j))}{F_j^-1(pnorm(z_j))} where \eqn{z}{z} is
#' normal with mean 0 and covariance \eqn{R}{R} (a Gaussian copula). Each
#' input keeps its own law; \eqn{R}{R} sets how they go together. For
#' normal inputs \eqn{R}{R} is their correlation; for others it is the
#' correlation of their scores, usually close to theirs. Two inputs of rank
#' (Spearman) correlation \eqn{\rho_S}{rho_S} have
#' \eqn{R_{ij} = 2 \sin(\pi \rho_S / 6)}{R_ij = 2 sin(pi rho_S / 6)},
#' whatever their laws.
#'
#' `correlation` must be a numeric square matrix with one row and column
#' per input, symmetric, with ones on its diagonal and positive definite.
#' With dimnames, they must be the inputs' names (in any order); without,
#' its rows are taken in the order of the inputs. The identity is
#' independence: the fit is then the one without `correlation`, bit for
#' bit, and stores none.
#'
#' The metamodel itself does not need independent inputs: it is a
#' regression on the runs, and the map of each input onto \[-1, 1\] is
#' the one of its own law (see *Maps of the inputs* in [pce_fit()]). What
#' changes is what its indices mean. [sobol_indices()] of a fit with a
#' `correlation` gives the first-order and total indices of the physical
#' inputs under the joint law, and [shapley_effects()] their Shapley
#' effects: both by Monte Carlo on the metamodel, described there.
#' `bench/dependent.R` measures the held-out error of fits on dependent
#' designs beside independent ones.
#'
#' @name copula
#' @examples
#' set.seed(1)
#' laws <- list(a = law_normal(0, 1), b = law_lognormal(0, 0.25))
#' r <- matrix(c(1, 0.7, 0.7, 1), 2, dimnames = list(c("a", "b"),
#'                                                   c("a", "b")))
#' x <- design_runs(100, laws, correlation = r)
#' cor(qnorm(pnorm(x$a)), qnorm(plnorm(x$b, 0, 0.25)))
#' fit <- pce_fit(x, x$a + 2 * x$b, laws = laws, degree = 2)
#' sobol_indices(fit)
NULL

# `correlation` checked against the inputs: a numeric square matrix, one
# row and column per input, symmetric, with a unit diagonal and positive
# definite; matched to the inputs by its dimnames when it has them, else
# taken in their order. Returns it with the inputs' dimnames, or NULL for
# independence (NULL or the identity). `prefix` words the fault for an
# argument other than `correlation` (a design's attribute).
check_correlation <- function(correlation, inputs, arg = "correlation",
                              prefix = "") {
  if (is.null(correlation)) {
    return(NULL)
  }
  fail <- function(...) abort_arg(arg, paste0(prefix, ...))
  d <- length(inputs)
  if (!is.matrix(correlation) || !is_plain_numeric(correlation)) {
    fail("must be a numeric matrix (the correlations of the inputs' ",
         "normal scores), not ", describe_type(correlation), ".")
  }
  if (nrow(correlation) != d || ncol(correlation) != d) {
    fail("must be a ", d, " by ", d, " matrix, one row and column per ",
         "input, not ", nrow(correlation), " by ", ncol(correlation), ".")
  }
  if (!all(is.finite(correlation))) {
    fail("must hold finite numbers only.")
  }
  rn <- rownames(correlation)
  cn <- colnames(correlation)
  if (!is.null(rn) || !is.null(cn)) {
    nm <- if (is.null(rn)) cn else rn
    if (!is.null(rn) && !is.null(cn) && !identical(rn, cn)) {
      fail("must have the same names on its rows and its columns.")
    }
    unknown <- setdiff(nm, inputs)
    if (length(unknown) || anyDuplicated(nm)) {
      fail("must be named by the inputs (", quote_names(inputs), "), not ",
           quote_names(nm), ".")
    }
    correlation <- correlation[inputs, inputs, drop = FALSE]
  }
  storage.mode(correlation) <- "double"
  tol <- 1e-10
  if (any(abs(correlation - t(correlation)) > tol)) {
    fail("must be symmetric.")
  }
  if (any(abs(diag(correlation) - 1) > tol)) {
    fail("must have a unit diagonal: it holds the correlations of ",
         "standard normal scores.")
  }
  # Rounding in a matrix computed elsewhere: made exactly symmetric, with
  # ones on the diagonal (both exact where it already was).
  correlation <- (correlation + t(correlation)) / 2
  diag(correlation) <- 1
  dimnames(correlation) <- list(inputs, inputs)
  chol_factor(correlation, function(j) {
    fail("must be positive definite; input ",
         encodeString(inputs[j], quote = "'"), "'s score is (nearly) a ",
         "linear function of those before it.")
  })
  off <- correlation
  diag(off) <- 0
  if (all(off == 0)) {
    return(NULL)
  }
  correlation
}

# The lower triangular L with L L^T = a (symmetric positive definite),
# column by column, each sum in increasing index order. A pivot at or
# below `tiny` calls `singular(j)`; where that returns, column j is 0.
chol_factor <- function(a, singular = function(j) stop("not positive"),
                        tiny = 1e-12) {
  d <- nrow(a)
  l <- matrix(0, d, d)
  for (j in seq_len(d)) {
    s <- a[j, j]
    for (k in seq_len(j - 1L)) s <- s - l[j, k] * l[j, k]
    if (!(s > tiny)) {
      singular(j)
      # Where the caller goes on: that score is fixed by those before it.
      next
    }
    l[j, j] <- sqrt(s)
    for (i in seq_len(d - j) + j) {
      s <- a[i, j]
      for (k in seq_len(j - 1L)) s <- s - l[i, k] * l[j, k]
      l[i, j] <- s / l[j, j]
    }
  }
  l
}

# Solves L X = B for X (L lower triangular), column by column of B.
forward_solve <- function(l, b) {
  d <- nrow(l)
  x <- b
  for (i in seq_len(d)) {
    s <- b[i, ]
    for (k in seq_len(i - 1L)) s <- s - l[i, k] * x[k, ]
    x[i, ] <- s / l[i, i]
  }
  x
}

# z %*% t(a) for an n x k sample z and an m x k matrix a, each column of
# the result a sum over k in increasing order.
rows_times <- function(z, a) {
  out <- matrix(0, nrow(z), nrow(a))
  for (i in seq_len(nrow(a))) {
    s <- numeric(nrow(z))
    for (k in seq_len(ncol(a))) s <- s + z[, k] * a[i, k]
    out[, i] <- s
  }
  out
}

# The law of the scores of the inputs `set` given the others: they are
# normal with mean z[, -set] %*% t(coef) and covariance factor `chol`.
# With L the factor of R[-set, -set] and W = L^-1 R[-set, set], coef is
# (L^-T W)^T and the covariance R[set, set] - W^T W.
conditional_scores <- function(correlation, set) {
  d <- nrow(correlation)
  rest <- setdiff(seq_len(d), set)
  if (!length(rest)) {
    return(list(set = set, rest = rest, coef = NULL,
                chol = chol_factor(correlation)))
  }
  l <- chol_factor(correlation[rest, rest, drop = FALSE])
  w <- forward_solve(l, correlation[rest, set, drop = FALSE])
  # L^T C = W, by back substitution.
  k <- length(rest)
  cf <- w
  for (i in rev(seq_len(k))) {
    s <- w[i, ]
    for (m in seq_len(k - i) + i) s <- s - l[m, i] * cf[m, ]
    cf[i, ] <- s / l[i, i]
  }
  cov <- correlation[set, set, drop = FALSE]
  for (a in seq_along(set)) {
    for (b in seq_along(set)) {
      s <- cov[a, b]
      for (m in seq_len(k)) s <- s - w[m, a] * w[m, b]
      cov[a, b] <- s
    }
  }
  # A conditional variance that rounds to zero or below: the scores are
  # then (nearly) fixed by the others.
  list(set = set, rest = rest, coef = t(cf),
       chol = chol_factor(cov, singular = function(j) NULL, tiny = 0))
}

# The inputs of normal scores z (n x d): F_j^-1(Phi(z_j)), the
# probabilities kept strictly inside (0, 1) as design_runs() keeps them.
scores_to_inputs <- function(z, laws) {
  x <- z
  for (j in seq_along(laws)) {
    x[, j] <- unit_to_law(stats::pnorm(z[, j]), laws[[j]])
  }
  colnames(x) <- names(laws)
  x
}

# Probabilities u through a law's quantile function, clamped to the
# doubles strictly inside (0, 1).
unit_to_law <- function(u, law) {
  u[u < 2^-53] <- 2^-53
  u[u > 1 - 2^-53] <- 1 - 2^-53
  if (is_uniform(law)) {
    affine_from_unit01(u, law$support[1], law$support[2])
  } else {
    call_law(law$q, u, "laws")
  }
}

# Uniform scores of a design (n x d, in (0, 1)) made dependent: each row
# sent through z = qnorm(u), then z L^T, then pnorm.
correlate_unit <- function(u, correlation) {
  l <- chol_factor(correlation)
  z <- rows_times(stats::qnorm(u), l)
  u[] <- stats::pnorm(z)
  u
}

# The copula of a fit: `correlation` as given, else the one `attached` to
# a design (its attribute "correlation", taken down to the inputs by its
# names where it has more), else none.
resolve_correlation <- function(correlation, attached, inputs) {
  if (!is.null(correlation) || is.null(attached)) {
    return(check_correlation(correlation, inputs))
  }
  nm <- rownames(attached)
  if (is.matrix(attached) && !is.null(nm) && all(inputs %in% nm)) {
    attached <- attached[inputs, inputs, drop = FALSE]
  }
  check_correlation(attached, inputs, "x",
                    "has a \"correlation\" attribute that ")
}

# The copula of a fit in the print-out: its nonzero correlations, the
# largest first, a few of them.
print_copula <- function(correlation, most = 6L) {
  if (is.null(correlation)) {
    return(invisible())
  }
  pairs <- which(upper.tri(correlation) & correlation != 0,
                 arr.ind = TRUE)
  r <- correlation[pairs]
  o <- order(-abs(r))
  inputs <- rownames(correlation)
  shown <- o[seq_len(min(most, length(o)))]
  cat("  Gaussian copula, correlations of the normal scores: ",
      paste0(inputs[pairs[shown, 1]], ":", inputs[pairs[shown, 2]], " ",
             vapply(r[shown], format, character(1), digits = 3),
             collapse = ", "),
      if (length(o) > most) paste0(", and ", length(o) - most, " more"),
      "\n", sep = "")
  invisible()
}
