# The variance decomposition of a Legendre chaos expansion. Under
# independent uniform inputs the basis is orthogonal, so the variance of
# the expansion splits term by term: a term of degrees (g1, ..., gd) with
# coefficient c contributes c^2 / prod(2 gj + 1), and each index is the
# share of the terms that involve the right set of inputs. An input mapped
# through its natural variable is not uniform in z: the expansion is first
# rewritten in that law's orthonormal polynomials (R/orthonormal.R), whose
# terms contribute d^2 each.

# An expansion in terms orthogonal under the inputs' laws: as given where
# every input's Legendre terms are orthogonal (`factors` NULL, or NULL for
# every input), else rewritten in the orthonormal polynomials of the laws
# whose factors are given. `norm` is each term's E[Psi^2]: the product of
# 1 / (2 g + 1) over the Legendre inputs (an exact integer's inverse, the
# integer being the product of the 2 g + 1), 1 over the orthonormal ones.
# `coefficients` may hold several expansions, one column each.
orthogonal_expansion <- function(terms, coefficients, factors = NULL) {
  legendre <- rep(TRUE, ncol(terms))
  if (!is.null(factors) && !all(vapply(factors, is.null, logical(1)))) {
    rw <- rewrite_expansion(terms, coefficients, factors)
    terms <- rw$terms
    coefficients <- rw$coefficients
    legendre <- vapply(factors, is.null, logical(1))
  }
  list(terms = terms, coefficients = coefficients,
       norm = 1 / apply(2 * terms[, legendre, drop = FALSE] + 1, 1L, prod))
}

# The expansions (one per column of `coefficients`) in orthogonal terms,
# orthogonal_expansion()'s `oe`, and each term's variance in `v_term`,
# scaled per expansion by a power of two (`scale`; 1 for most) that keeps
# the squares from overflowing or underflowing: shares of these are the
# shares, exactly.
term_variances <- function(terms, coefficients, factors = NULL) {
  oe <- orthogonal_expansion(terms, as.matrix(coefficients), factors)
  varying <- rowSums(oe$terms > 0) > 0
  scale <- apply(oe$coefficients[varying, , drop = FALSE], 2L, pow2_factor)
  v_term <- ((oe$coefficients * rep(scale, each = nrow(oe$coefficients)))^2) *
    oe$norm
  list(oe = oe, scale = scale, v_term = v_term)
}

# The shares of the variance of several expansions on the same terms, one
# per column of `coefficients` (terms x expansions): matrices, one row per
# expansion, of the first-order and total indices of every input and (with
# `second_order`) the second-order index of every pair, with the variance
# and mean of each. Every sum runs over the terms in their order, from
# +0.0, whatever the number of expansions.
#
# `factors` holds, for each input, NULL (its Legendre terms are orthogonal
# under its law, with norms 1 / (2 g + 1)) or the factor of its law's
# orthonormal polynomials, in which the expansions are rewritten first.
variance_shares <- function(terms, coefficients, second_order = FALSE,
                            factors = NULL) {
  tv <- term_variances(terms, coefficients, factors)
  terms <- tv$oe$terms
  coefficients <- tv$oe$coefficients
  v_term <- tv$v_term
  scale <- tv$scale
  d <- ncol(terms)
  active <- terms > 0
  order <- rowSums(active)
  varying <- order > 0
  # The sets of terms to add up: all that vary, then for each input those
  # of it alone and those that involve it, then each pair's own.
  sets <- c(list(which(varying)),
            lapply(seq_len(d), function(i) which(active[, i] & order == 1L)),
            lapply(seq_len(d), function(i) which(active[, i])))
  pairs <- input_pairs(d)
  if (second_order) {
    sets <- c(sets, lapply(seq_len(ncol(pairs)), function(k) {
      which(active[, pairs[1, k]] & active[, pairs[2, k]] & order == 2L)
    }))
  }
  sums <- matrix(0, length(sets), ncol(coefficients))
  filled <- lengths(sets) > 0L
  if (any(filled)) {
    rows <- unlist(sets[filled])
    group <- rep.int(which(filled), lengths(sets)[filled])
    sums[filled, ] <- rowsum(v_term[rows, , drop = FALSE], group,
                             reorder = FALSE)
  }
  v <- sums[1L, ]
  share <- t(sums[-1L, , drop = FALSE]) / v
  constant <- which(order == 0)
  list(
    first = share[, seq_len(d), drop = FALSE],
    total = share[, d + seq_len(d), drop = FALSE],
    second = if (second_order) share[, -seq_len(2L * d), drop = FALSE],
    variance = v / scale^2,
    # Kept for sums over expansions whose variances overflow.
    scaled_variance = v, scale = scale,
    # The variance itself may underflow where the scaled one does not.
    varies = v > 0,
    mean = if (length(constant)) coefficients[constant[1L], ] else
      numeric(ncol(coefficients)),
    pairs = pairs
  )
}

# Indices of the expansion sum_k coefficients[k] * Psi_k, where row k of
# `terms` holds the degrees of Psi_k; the constant row is recognised by its
# degrees, wherever it is. `factors` as for variance_shares().
expansion_indices <- function(terms, coefficients, second_order = FALSE,
                              factors = NULL) {
  s <- variance_shares(terms, unname(coefficients), second_order, factors)
  shares_indices(s, terms, second_order)
}

# The indices of variance_shares()'s result `s` for the expansion on
# `terms`, its inputs named by the columns of `terms`.
shares_indices <- function(s, terms, second_order) {
  inputs <- colnames(terms)
  if (is.null(inputs)) {
    inputs <- default_inputs(ncol(terms))
  }
  if (!isTRUE(s$varies)) {
    warning("The expansion is constant: its Sobol' indices are undefined.",
            call. = FALSE)
  }
  second <- NULL
  if (second_order) {
    second <- data.frame(input1 = inputs[s$pairs[1, ]],
                         input2 = inputs[s$pairs[2, ]],
                         second = s$second[1L, ])
  }
  new_sobol(inputs, s$first[1L, ], s$total[1L, ], variance = s$variance,
            second = second, mean = s$mean)
}

new_sobol <- function(inputs, first, total, variance, second = NULL,
                      mean = NULL) {
  out <- data.frame(input = inputs, first = first, total = total)
  attr(out, "variance") <- variance
  attr(out, "mean") <- mean
  attr(out, "second_order") <- second
  class(out) <- c("korvane_sobol", "data.frame")
  out
}

# Every pair (i, j), i < j, of 1..d, one per column, in the order of
# utils::combn().
input_pairs <- function(d) {
  if (d < 2L) {
    return(matrix(integer(), 2L, 0L))
  }
  i <- rep(seq_len(d - 1L), times = (d - 1L):1)
  j <- unlist(lapply(seq_len(d - 1L), function(k) (k + 1L):d))
  rbind(i, j, deparse.level = 0)
}

# The confidence level of the intervals in `object` (indices computed by
# `refit`, such as "sobol_indices", with `conf`), checked to be there and
# to be the `level` asked: other levels need new refits.
interval_level <- function(object, lower, level, refit) {
  conf <- attr(object, "conf")
  if (is.null(conf) || is.null(object[[lower]])) {
    abort_arg("object", paste0(
      "has no intervals: compute them with ", refit, "(fit, conf = 0.95)."
    ))
  }
  level <- check_scalar(level, "level")
  if (level != conf) {
    abort_arg("level", paste0(
      "must be the level of the intervals computed, ", format_number(conf),
      ", not ", format_number(level), ": call ", refit, "(fit, conf = ",
      format_number(level), ") for others."
    ))
  }
  conf
}

# The intervals as confint() of a linear model gives them: a row per index
# named in `rows`, the bounds in columns labelled by their levels; `parm`
# (all when missing) picks rows by name or position.
interval_matrix <- function(rows, lower, upper, conf, parm) {
  probs <- c((1 - conf) / 2, (1 + conf) / 2)
  out <- cbind(lower, upper)
  dimnames(out) <- list(rows, paste(format(100 * probs, trim = TRUE,
                                           scientific = FALSE, digits = 3),
                                    "%"))
  if (missing(parm)) {
    return(out)
  }
  if (is.character(parm)) {
    bad <- setdiff(parm, rows)
    if (length(bad)) {
      abort_arg("parm", paste0(
        "names indices that are not there: ", quote_names(bad),
        " (there are ", quote_names(rows), ")."
      ))
    }
  } else {
    parm <- vapply(parm, check_count, integer(1), arg = "parm", min = 1,
                   max = length(rows))
  }
  out[parm, , drop = FALSE]
}
