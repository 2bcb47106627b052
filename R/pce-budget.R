# The memory budget of a metamodel fit, checked by pce_fit() before the
# first design is built: the largest design the fit may build, and what its
# PLS fits and folds hold beside it.

# The largest number of non-constant terms a fit with the settings `s` on
# `n` runs may build a design of, over its degrees (one, or those a search
# tries): for a whole basis, the
# largest a search reaches, since it stops before a basis of more than
# .terms_per_run terms per run and past the native code's 32-bit positions
# (the first degree is always tried); for a sparse one, the columns its
# path may take: a given degree's whole basis where pce_worker() selects
# from it, else at most the whole basis of degree .pool_base and a grown
# pool of .pool_max.
largest_basis <- function(n, s) {
  d <- length(s$inputs)
  degrees <- s$degrees
  q <- s$q
  max_interaction <- s$max_interaction
  sizes <- vapply(degrees, function(g) {
    basis_size(d, g, q, max_interaction) - 1
  }, numeric(1))
  tried <- vapply(sizes, whole_basis_tried, logical(1), n = n)
  if (sparse_basis(s)) {
    if (length(degrees) == 1L && tried) {
      return(sizes)
    }
    whole <- basis_size(d, min(.pool_base, max(degrees)), q,
                        max_interaction) - 1
    return(min(max(sizes), whole + .pool_max))
  }
  if (length(degrees) == 1L) {
    return(sizes)
  }
  max(sizes[c(TRUE, tried[-1L])])
}

# Peak bytes of a sparse search on `n` runs over a pool of `nterm`
# columns and its PLS fit with `n_folds` folds. The search holds the
# pool's design, the centred copy of its free columns that the path
# scores and, while a degree joins, the new columns' raw design and their
# binding (three pool designs in all), and the path's orthonormal columns
# twice (stored and transposed) with their blocks, at most its cap; the
# PLS fit that follows is on the terms kept, at most the cap, with the
# design it is given. The two never run at once. (A path goes past its cap
# only where the folds' paths cost at most .cv_work, on a few hundred runs:
# its terms then take a few MB.)
sparse_fit_bytes <- function(n, nterm, n_folds) {
  kept <- min(nterm, path_cap(n))
  max(8 * as.double(n) * (3 * nterm + 3 * kept),
      pls_fit_bytes(n, kept, n_folds) + 8 * as.double(n) * kept)
}

# Refuses a fit whose largest design, with the copies its PLS fit and its
# folds make (pls_fit_bytes()), the design itself and a search's best
# candidate so far, would exceed the budget: the error names `degree`
# when one was given, else `x`, whose number of runs bounds the search. A
# sparse search counts what sparse_fit_bytes() does. A search past the
# native degree that the budget cannot hold is kept to the degrees within
# it when those fit: returns the settings `s` with those degrees.
check_fit_memory <- function(n, s, n_folds) {
  degrees <- s$degrees
  low <- degrees[degrees <= .native_degree]
  if (length(degrees) > 1L && length(low) > 1L &&
      length(low) < length(degrees) &&
      fit_memory_bytes(n, s, n_folds) > memory_budget()) {
    s$degrees <- degrees <- low
  }
  check_memory(fit_memory_bytes(n, s, n_folds),
               if (length(degrees) > 1L) "x" else "degree",
               fit_memory_what(n, s, n_folds))
  s
}

# The bytes check_fit_memory() budgets, and what they are for.
fit_memory_bytes <- function(n, s, n_folds) {
  nterm <- largest_basis(n, s)
  if (sparse_basis(s)) {
    sparse_fit_bytes(n, nterm, n_folds)
  } else {
    pls_fit_bytes(n, nterm, n_folds) + 16 * as.double(n) * nterm
  }
}

fit_memory_what <- function(n, s, n_folds) {
  degrees <- s$degrees
  nterm <- largest_basis(n, s)
  fixed <- length(degrees) == 1L
  paste0(
    if (!fixed) "a search of the basis, whose largest design is " else
      "the design of ",
    format(n, big.mark = ",", scientific = FALSE), " runs times ",
    format(nterm, big.mark = ",", scientific = FALSE), " terms",
    if (fixed) paste0(" (degree ", degrees, ")"),
    if (n_folds > 0) paste0(", fitted with ", n_folds, " folds")
  )
}
