# The memory budget of a metamodel fit, checked by pce_fit() before the
# first design is built: the largest design the fit may build, and what its
# PLS fits and folds hold beside it.

# The largest number of non-constant terms a fit may build a design of:
# that of `degree`, or for a search (`degree` NULL) the largest basis it
# can reach, since it stops before a basis of more than .terms_per_run
# terms per run and past the native code's 32-bit positions (the first
# degree is always tried).
largest_basis <- function(n, d, degree, q, max_interaction) {
  if (!is.null(degree)) {
    return(basis_size(d, degree, q, max_interaction) - 1)
  }
  sizes <- vapply(seq_len(.max_degree), function(g) {
    basis_size(d, g, q, max_interaction) - 1
  }, numeric(1))
  reach <- sizes <= .terms_per_run * n & n * sizes <= .max_index
  max(sizes[c(TRUE, reach[-1L])])
}

# Refuses a fit whose largest design, with the copies its PLS fit and its
# folds make (pls_fit_bytes()), the design itself and a search's best
# candidate so far, would exceed the budget: the error names `degree`
# when it was given, else `x`, whose number of runs bounds the search.
check_fit_memory <- function(n, d, degree, q, max_interaction, n_folds) {
  nterm <- largest_basis(n, d, degree, q, max_interaction)
  bytes <- pls_fit_bytes(n, nterm, n_folds) + 16 * as.double(n) * nterm
  what <- paste0(
    if (is.null(degree)) "a search of the basis, whose largest design is " else
      "the design of ",
    format(n, big.mark = ","), " runs times ",
    format(nterm, big.mark = ",", scientific = FALSE), " terms",
    if (!is.null(degree)) paste0(" (degree ", degree, ")"),
    if (n_folds > 0) paste0(", fitted with ", n_folds, " folds")
  )
  check_memory(bytes, if (is.null(degree)) "x" else "degree", what)
}
