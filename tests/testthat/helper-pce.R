# Plain-R references for the metamodel tests: Legendre polynomials by the
# three-term recurrence (not the closed forms of the native code), and an
# expansion evaluated term by term from its degrees and coefficients.

legendre_ref <- function(v, g) {
  p_prev <- rep(1, length(v))
  if (g == 0) {
    return(p_prev)
  }
  p <- v
  for (k in seq_len(g - 1) + 1) {
    p_next <- ((2 * k - 1) * v * p - (k - 1) * p_prev) / k
    p_prev <- p
    p <- p_next
  }
  p
}

# sum_k coef[k] prod_j P_{terms[k, j]}(z[, j]), z already in [-1, 1].
expansion_ref <- function(z, terms, coef) {
  f <- rep(0, nrow(z))
  for (k in seq_len(nrow(terms))) {
    psi <- rep(1, nrow(z))
    for (j in seq_len(ncol(z))) {
      psi <- psi * legendre_ref(z[, j], terms[k, j])
    }
    f <- f + coef[k] * psi
  }
  f
}

to_unit_ref <- function(x, lower, upper) {
  z <- x
  for (j in seq_len(ncol(x))) {
    z[, j] <- 2 * (x[, j] - lower[j]) / (upper[j] - lower[j]) - 1
  }
  z
}

# Row of `terms` whose degrees are `g`.
term_row <- function(terms, g) {
  which(apply(terms, 1, function(r) all(r == g)))
}

q2_ref <- function(y, pred) {
  1 - sum((y - pred)^2) / sum((y - mean(y))^2)
}

# Uniform sample on a box, one column per input.
runif_box <- function(n, lower, upper) {
  x <- vapply(seq_along(lower), function(j) runif(n, lower[j], upper[j]),
              numeric(n))
  matrix(x, nrow = n)
}

# A degree-3 expansion in three inputs with known coefficients: the exact
# oracle for coefficients and Sobol' indices.
known_expansion <- list(
  terms = rbind(
    c(0, 0, 0), c(1, 0, 0), c(0, 2, 0), c(1, 0, 1), c(0, 0, 3),
    c(1, 1, 1)
  ),
  coef = c(1.5, 2, -0.5, 0.75, 0.3, 0.2)
)

# Evaluates `code` with the path's reach past its cap at `share` of the
# runs (1 / 3, the cap's share, turns it off).
with_path_reach <- function(share, code) {
  ns <- asNamespace("korvane")
  old <- ns$.path_reach_share
  unlockBinding(".path_reach_share", ns)
  on.exit({
    assign(".path_reach_share", old, ns)
    lockBinding(".path_reach_share", ns)
  })
  assign(".path_reach_share", share, ns)
  code
}
