# Legendre polynomial chaos basis: the multi-index sets of truncated bases,
# the design matrix at a sample, and the linear map of an interval onto
# [-1, 1] where the basis lives. The exported functions check their
# arguments; the package calls the internals beneath them.

# The native basis stops at degree 10; past it the package's columns go
# on by the three-term recurrence from the native P9 and P10, up to the
# package's largest degree.
.native_degree <- 10L
.max_degree <- 30L

#' Legendre chaos design matrix
#'
#' Evaluates a basis of products of Legendre polynomials at every
#' observation of a sample. Column `k` of the result is, for each
#' observation, the product over the inputs of \eqn{P_g(v)}{P_g(v)}, where `g`
#' is the degree of that input in term `k` and `v` the observation's value on
#' it. \eqn{P_g}{P_g} is the Legendre polynomial of degree `g` in its standard
#' normalisation (\eqn{P_g(1) = 1}{P_g(1) = 1}). Up to degree 10 it is
#' evaluated from its expanded closed form; above, by the three-term
#' recurrence \eqn{(k + 1) P_{k+1}(v) = (2k + 1) v P_k(v) - k
#' P_{k-1}(v)}{(k + 1) P_(k+1)(v) = (2k + 1) v P_k(v) - k P_(k-1)(v)} from
#' the closed forms of \eqn{P_9}{P_9} and \eqn{P_{10}}{P_10}, up to degree
#' `r .max_degree`. Every step has a fixed order of operations, so the
#' results do not depend on the compiler, its optimisation flags or the
#' platform, bit for bit, and a term whose degrees are all 10 or less has
#' the same value whatever the other terms.
#'
#' The Legendre polynomials are orthogonal for inputs uniform on
#' \eqn{[-1, 1]}{[-1, 1]}; map inputs from other intervals first with
#' [rescale_unit()]. Values outside \eqn{[-1, 1]}{[-1, 1]}, infinities and
#' `NA`/`NaN` are not refused: they go through the same formulas as IEEE
#' arithmetic does. An input of degree 0 in a term is not read at all for that
#' term, so a missing value there still gives a factor of 1.
#'
#' Columns of `x` and of `terms` are matched by position. The input names
#' used in the column labels are `colnames(x)`, or failing that
#' `colnames(terms)`, or failing that `x1`, `x2`, ...
#'
#' @param x The sample: a numeric matrix or a data frame of numeric columns,
#'   one row per observation and one column per input. Values are usually in
#'   \eqn{[-1, 1]}{[-1, 1]}.
#' @param terms The basis: a matrix (or a data frame) of whole numbers from
#'   0 to `r .max_degree`, one row per term and one column per input (as
#'   many columns as `x`), giving the degree of each input in each term.
#'   [chaos_terms()] builds the usual truncated bases.
#' @return A double matrix with `nrow(x)` rows and `nrow(terms)` columns.
#'   Rows carry the row names of `x`. Columns are labelled by their terms:
#'   the inputs of nonzero degree joined by `*`, a degree above 1 written as
#'   `^g` (for example `x1^2*x3`), and `(Intercept)` for the term whose
#'   degrees are all zero.
#' @seealso [chaos_terms()] for the terms, [rescale_unit()] for the inputs.
#' @export
#' @examples
#' x <- cbind(a = c(-1, -0.5, 0, 0.5, 1), b = c(0.2, 0.4, -0.6, 0.8, -1))
#' legendre_design(x, chaos_terms(2, degree = 2))
#'
#' # Degree 2 in `a` and 1 in `b`: P2(0.5) * P1(-1) = -0.125 * -1
#' legendre_design(cbind(a = 0.5, b = -1), matrix(c(2, 1), nrow = 1))
legendre_design <- function(x, terms) {
  x <- check_numeric_matrix(x, "x")
  terms <- check_whole_matrix(terms, "terms")
  if (ncol(terms) != ncol(x)) {
    abort_arg("terms", paste0(
      "must have one column per column of `x` (", ncol(x), "), not ",
      ncol(terms), "."
    ))
  }
  inputs <- input_names(x, terms)
  check_degrees(terms, inputs)
  storage.mode(terms) <- "integer"
  check_design_size(nrow(x), ncol(x), nrow(terms))
  high <- any(terms > .native_degree)
  check_memory(legendre_bytes(nrow(x), ncol(x), nrow(terms), high), "terms",
               paste0("a design of ", format(nrow(x), big.mark = ","),
                      " rows times ", format(nrow(terms), big.mark = ","),
                      " terms"))
  design_matrix(x, terms, inputs)
}

# Peak bytes of a design of n points in d inputs on m terms: the result and
# the copy .C hands back, and the copies of the points it takes; past the
# native degree, one more copy of the result and a table of one input's
# polynomials.
legendre_bytes <- function(n, d, m, high = FALSE) {
  rows_bytes(n, 2 * m + 2 * d + if (high) m + 2 * .max_degree else 0)
}

# The design of `terms` (integer degrees, one row per term) at the points
# `z` (double, one column per input), its columns labelled by the terms.
design_matrix <- function(z, terms, inputs) {
  design <- legendre_columns(z, terms)
  dimnames(design) <- list(rownames(z), term_labels(terms, inputs))
  design
}

# The columns of `terms` at `z`: the native routine's for the terms within
# its degree, so that they keep its bits; the others built in the native
# routine's order, a product over the inputs in increasing order, each
# factor multiplying the product so far (from 1), an input of degree 0
# not read.
legendre_columns <- function(z, terms) {
  high <- rowSums(terms > .native_degree) > 0L
  if (!any(high)) {
    return(native_design(z, terms))
  }
  n <- nrow(z)
  design <- matrix(0, n, nrow(terms))
  if (!all(high)) {
    design[, !high] <- native_design(z, terms[!high, , drop = FALSE])
  }
  hi <- terms[high, , drop = FALSE]
  out <- matrix(1, n, nrow(hi))
  for (j in seq_len(ncol(hi))) {
    g <- hi[, j]
    on <- g > 0L
    if (!any(on)) next
    pv <- legendre_table(z[, j], max(g))
    out[, on] <- pv[, g[on], drop = FALSE] * out[, on, drop = FALSE]
  }
  design[, high] <- out
  design
}

# P_1(v), ..., P_top(v), one column per degree: the native values up to
# its degree, then (k + 1) P_{k+1} = (2 k + 1) v P_k - k P_{k-1}, one
# rounded step at a time in that order, so the bits are fixed.
legendre_table <- function(v, top) {
  low <- min(top, .native_degree)
  pv <- matrix(0, length(v), top)
  pv[, seq_len(low)] <- native_design(matrix(v), matrix(seq_len(low)))
  for (k in seq.int(.native_degree, length.out = max(top - low, 0L))) {
    pv[, k + 1L] <- ((2 * k + 1) * v * pv[, k] - k * pv[, k - 1L]) / (k + 1)
  }
  pv
}

#' Multi-indices of a truncated Legendre chaos basis
#'
#' Lists the terms of a polynomial chaos basis in `nvar` inputs as rows of
#' degrees, in the form that [legendre_design()] takes.
#'
#' A term with degrees \eqn{g_1, \dots, g_d}{g_1, ..., g_d} is kept when its
#' \eqn{q}{q}-norm \eqn{(\sum_j g_j^q)^{1/q}}{(sum_j g_j^q)^(1/q)} is at most
#' `degree` (with a relative tolerance of `1e-10`, so that terms exactly on the
#' boundary are not lost to rounding) and at most `max_interaction` of its
#' degrees are nonzero. With `q = 1` this is the total-degree basis, which has
#' `choose(nvar + degree, degree)` terms; `q < 1` (hyperbolic truncation)
#' drops terms of high order in several inputs at once while keeping the
#' high degrees of single inputs.
#'
#' The constant term comes first; then the terms are sorted by total degree
#' \eqn{\sum_j g_j}{sum_j g_j}, and terms of the same total degree in decreasing
#' lexicographic order of their degree vectors: the term with the higher
#' degree in `x1` comes first, ties are broken on `x2`, then `x3`, and so on.
#' For two inputs and degree 2 the order is `1`, `x1`, `x2`, `x1^2`,
#' `x1*x2`, `x2^2`.
#'
#' @param nvar Number of inputs, a whole number of at least 1.
#' @param degree Largest total degree (or \eqn{q}{q}-norm), a whole number from
#'   0 to `r .max_degree`.
#' @param q Exponent of the \eqn{q}{q}-norm truncation, a number in \eqn{(0,
#'   1]}{(0, 1]}; 1 keeps every term of total degree at most `degree`.
#' @param max_interaction Largest number of inputs that one term may involve,
#'   a whole number from 0 to `nvar`.
#' @return An integer matrix with one row per term and `nvar` columns named
#'   `x1`, ..., `x<nvar>`.
#' @seealso [legendre_design()]
#' @export
#' @examples
#' chaos_terms(3, degree = 2)
#'
#' # Total degree 10 in 3 inputs: choose(13, 10) = 286 terms
#' nrow(chaos_terms(3, degree = 10))
#'
#' # Hyperbolic truncation keeps x1^6 but not x1^3*x2^3
#' hyp <- chaos_terms(2, degree = 6, q = 0.5)
#' nrow(hyp)
#'
#' # Main effects only
#' chaos_terms(3, degree = 3, max_interaction = 1)
chaos_terms <- function(nvar, degree, q = 1, max_interaction = nvar) {
  nvar <- check_count(nvar, "nvar", min = 1)
  degree <- check_count(degree, "degree", min = 0, max = .max_degree)
  q <- check_q(q)
  max_interaction <- check_count(max_interaction, "max_interaction",
                                 min = 0, max = nvar)
  check_index_limit(basis_size(nvar, degree, q, max_interaction) * nvar,
                    "nvar", "the number of terms times the number of inputs")
  basis_terms(nvar, degree, q, max_interaction)
}

# The exponent of a hyperbolic truncation.
check_q <- function(q) {
  q <- check_scalar(q, "q")
  if (q <= 0 || q > 1) {
    abort_arg("q", paste0("must be in (0, 1], not ", format_number(q), "."))
  }
  q
}

# A q-norm is never below the total degree, so a term involves at most
# `degree` inputs: every term is a positive degree pattern placed on a set
# of inputs. Patterns of k inputs
# for k = 1, ..., min(max_interaction, degree).
basis_patterns <- function(degree, q, max_interaction) {
  kmax <- min(max_interaction, degree)
  lapply(seq_len(kmax), positive_patterns, degree = degree, q = q)
}

# The number of terms of a truncated basis, constant included (a double,
# since it may exceed the integer range). With q = 1 the patterns of k
# inputs are the choose(degree, k) ways to give k inputs degrees of total
# at most `degree`: no need to list them.
basis_size <- function(nvar, degree, q, max_interaction, patterns = NULL) {
  k <- seq_len(min(max_interaction, degree))
  per <- if (!is.null(patterns)) {
    vapply(patterns, nrow, integer(1))
  } else if (q == 1) {
    choose(degree, k)
  } else {
    vapply(basis_patterns(degree, q, max_interaction), nrow, integer(1))
  }
  1 + fsum(choose(nvar, k) * per)
}

# The multi-indices of a truncated basis, in the order of chaos_terms().
# A search asks for the same small bases at every degree and on every
# fold: those are listed once per session.
basis_terms <- function(nvar, degree, q, max_interaction) {
  key <- sprintf("%s %s %a %s", nvar, degree, as.double(q), max_interaction)
  hit <- .basis_memo[[key]]
  if (!is.null(hit)) {
    return(hit)
  }
  out <- list_basis_terms(nvar, degree, q, max_interaction)
  if (length(out) <= .basis_memo_cells) {
    if (length(.basis_memo) >= .basis_memo_max) {
      rm(list = ls(.basis_memo, all.names = TRUE), envir = .basis_memo)
    }
    assign(key, out, envir = .basis_memo)
  }
  out
}

# The bases basis_terms() keeps: at most .basis_memo_max, each of at most
# .basis_memo_cells cells.
.basis_memo <- new.env(parent = emptyenv())
.basis_memo_max <- 64L
.basis_memo_cells <- 2^16

# The multi-indices of a truncated basis, listed.
list_basis_terms <- function(nvar, degree, q, max_interaction) {
  patterns <- basis_patterns(degree, q, max_interaction)
  kmax <- length(patterns)
  nterm <- basis_size(nvar, degree, q, max_interaction, patterns)

  # Term r, slot s: the position of its s-th input of nonzero degree (in
  # increasing order) and that degree; empty slots hold nvar + 1 and 0.
  pos <- matrix(nvar + 1L, nterm, max(kmax, 1L))
  deg <- matrix(0L, nterm, max(kmax, 1L))
  row <- 1L
  for (k in seq_len(kmax)) {
    pat <- patterns[[k]]
    npat <- nrow(pat)
    if (npat == 0L) next
    sets <- subsets(nvar, k)
    nset <- nrow(sets)
    rows <- row + seq_len(nset * npat)
    pos[rows, seq_len(k)] <- sets[rep(seq_len(nset), each = npat), ,
                                  drop = FALSE]
    deg[rows, seq_len(k)] <- pat[rep(seq_len(npat), nset), , drop = FALSE]
    row <- row + length(rows)
  }

  # Decreasing lexicographic order of the dense degree vectors is, for two
  # terms of equal total degree, the order of their first differing slot:
  # the earlier input first, then the higher degree.
  keys <- vector("list", 2L * ncol(pos))
  keys[c(TRUE, FALSE)] <- lapply(seq_len(ncol(pos)), function(s) pos[, s])
  keys[c(FALSE, TRUE)] <- lapply(seq_len(ncol(deg)), function(s) -deg[, s])
  perm <- do.call(order, c(list(rowSums(deg)), keys))

  out <- matrix(0L, nterm, nvar,
                dimnames = list(NULL, default_inputs(nvar)))
  nz <- which(deg > 0L, arr.ind = TRUE)
  rank <- integer(nterm)
  rank[perm] <- seq_len(nterm)
  out[cbind(rank[nz[, 1]], pos[nz])] <- deg[nz]
  out
}

# Positive degree vectors of length k (ordered) whose q-norm is at most
# degree; one per row.
positive_patterns <- function(k, degree, q) {
  pat <- matrix(integer(0), 1L, 0L)
  # With q < 1, a pattern whose q-norm, each later slot at degree 1, is
  # already past the degree is dropped early (with a margin far wider than
  # rounding): the final filter would drop it, and at high degrees the
  # patterns of total degree up to `degree` are far too many to list.
  reach <- (degree * (1 + 1e-8))^q
  for (s in seq_len(k)) {
    # Each later slot needs a degree of at least 1.
    budget <- degree - (k - s) - rowSums(pat)
    grow <- lapply(seq_len(max(budget, 0L)), function(g) {
      keep <- budget >= g
      cbind(pat[keep, , drop = FALSE], rep(g, sum(keep)))
    })
    pat <- do.call(rbind, c(list(matrix(integer(0), 0L, s)), grow))
    storage.mode(pat) <- "integer"
    if (q < 1 && s < k) {
      pat <- pat[rowSums(pat^q) + (k - s) <= reach, , drop = FALSE]
    }
  }
  if (q < 1) {
    norm <- col_sums(t(pat^q))^(1 / q)
    pat <- pat[norm <= degree * (1 + 1e-10), , drop = FALSE]
  }
  pat
}

# The k-subsets of 1..n, one per row, each increasing.
subsets <- function(n, k) {
  s <- matrix(seq_len(n), ncol = 1L)
  for (i in seq_len(k - 1L)) {
    last <- s[, i]
    more <- n - last
    s <- cbind(s[rep(seq_len(nrow(s)), more), , drop = FALSE],
               sequence(more, from = last + 1L))
  }
  s
}

# Exact keys of the rows of a matrix of degrees from 0 to radix - 1: one
# double per block of columns, the block's degrees read as digits in base
# `radix`, as many as keep it below 2^53. A key is changed by arithmetic
# (rewrite_expansion() lowers a degree so), and every sum is exact.
degree_keys <- function(terms, radix) {
  per <- max(1L, floor(53 * log(2) / log(radix) - 1e-9))
  block <- (seq_len(ncol(terms)) - 1L) %/% per + 1L
  place <- radix^((seq_len(ncol(terms)) - 1L) %% per)
  keys <- lapply(seq_len(max(block, 1L)), function(k) {
    numeric(nrow(terms))
  })
  for (j in seq_len(ncol(terms))) {
    # Integers below 2^53: exact whatever the order.
    keys[[block[j]]] <- keys[[block[j]]] + terms[, j] * place[j]
  }
  list(keys = keys, block = block, place = place)
}

# Group numbers of rows by keys, numbered in order of first appearance:
# the blocks are joined by numbering the distinct pairs (group so far,
# block's key), at most n^2, exact. Matches of numbers, no strings.
group_ids <- function(keys) {
  id <- match(keys[[1L]], unique(keys[[1L]]))
  for (k in keys[-1L]) {
    id2 <- match(k, unique(k))
    both <- (id - 1) * max(0L, id2) + id2
    id <- match(both, unique(both))
  }
  id
}

# Ids of the rows of the matrices of degrees given (the same columns):
# equal rows have equal ids, across all of them, and only they; a list of
# one id vector per matrix.
term_ids <- function(...) {
  ms <- list(...)
  stacked <- if (length(ms) == 1L) ms[[1L]] else do.call(rbind, ms)
  radix <- max(stacked, 1L) + 1
  id <- group_ids(degree_keys(stacked, radix)$keys)
  rows <- vapply(ms, nrow, integer(1))
  from <- cumsum(rows) - rows
  lapply(seq_along(ms), function(i) id[from[i] + seq_len(rows[i])])
}

# The linear map of [a, b] onto [-1, 1]: the ends go to -1 and 1 exactly.
# A uniform input's, and a natural variable's.
affine_to_unit <- function(v, a, b) {
  (v - a) / (b - a) * 2 - 1
}

# Its inverse on probabilities: u in [0, 1] to [a, b].
affine_from_unit01 <- function(u, a, b) {
  a + u * (b - a)
}

# The names of unnamed inputs: x1, x2, ...
default_inputs <- function(d) {
  paste0("x", seq_len(d))
}

# Names of the inputs for labels and messages.
input_names <- function(x, terms) {
  nvar <- ncol(x)
  inputs <- colnames(x)
  if (is.null(inputs)) inputs <- colnames(terms)
  if (is.null(inputs)) inputs <- character(nvar)
  unnamed <- is.na(inputs) | inputs == ""
  inputs[unnamed] <- default_inputs(nvar)[unnamed]
  inputs
}

# `x1^2*x3` for each row of degrees; `(Intercept)` for all zeros. Built
# input by input over all the rows: the searches label every pool.
term_labels <- function(terms, inputs) {
  label <- character(nrow(terms))
  started <- logical(nrow(terms))
  for (j in seq_len(ncol(terms))) {
    g <- terms[, j]
    on <- g != 0L
    if (!any(on)) next
    piece <- ifelse(g[on] == 1L, inputs[j], paste0(inputs[j], "^", g[on]))
    label[on] <- ifelse(started[on], paste0(label[on], "*", piece), piece)
    started[on] <- TRUE
  }
  label[!started] <- "(Intercept)"
  label
}

# The native routine stops with an error of its own on a bad degree; refuse
# it here first, naming the first bad term in the order it would be met.
check_degrees <- function(terms, inputs) {
  bad <- which(terms < 0L | terms > .max_degree, arr.ind = TRUE)
  if (!nrow(bad)) {
    return(invisible(terms))
  }
  first <- bad[order(bad[, 1], bad[, 2])[1], ]
  i <- first[[1]]
  j <- first[[2]]
  label <- term_labels(terms[i, , drop = FALSE], inputs)
  abort_arg("terms", paste0(
    "must hold degrees from 0 to ", .max_degree, "; term ", i, " (", label,
    ") has degree ", terms[i, j], " for input `", inputs[j], "`."
  ))
}

# Positions inside the native routine are 32-bit.
check_design_size <- function(nobs, nvar, nmono) {
  nobs <- as.double(nobs)
  nvar <- as.double(nvar)
  nmono <- as.double(nmono)
  check_index_limit(nobs * nvar, "x", "rows times columns")
  check_index_limit(nmono * nvar, "terms", "rows times columns")
  what <- "the size of the design, rows of `x` times rows of `terms`,"
  check_index_limit(nobs * nmono, "terms", what)
  invisible(TRUE)
}
