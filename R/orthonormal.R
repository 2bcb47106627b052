# Variance decomposition of a Legendre expansion in the natural variables
# of its inputs. The Legendre terms P_k(z) of an input whose law is not
# uniform in z are not orthogonal under that law; its orthonormal
# polynomials phi_k are a triangular combination of them, P_l = sum over
# k <= l of L[l, k] phi_k, where L L' is the Gram matrix E[P_i(z) P_j(z)].
# Rewritten in the phi's, one input at a time, the expansion's terms are
# orthogonal, and its Sobol' indices read off the new coefficients.
#
# Matrices are indexed from 1 here: row and column k + 1 hold degree k.

# P_0(z), ..., P_degree(z), one column per degree, by the recurrence
# (k + 1) P_{k+1} = (2 k + 1) z P_k - k P_{k-1}.
legendre_values <- function(z, degree) {
  pv <- matrix(1, length(z), degree + 1L)
  if (degree >= 1L) {
    pv[, 2L] <- z
  }
  for (k in seq_len(max(degree - 1L, 0L))) {
    pv[, k + 2L] <- ((2 * k + 1) * z * pv[, k + 1L] - k * pv[, k]) / (k + 1)
  }
  pv
}

# The rule that integrates a polynomial of degree 2 * degree of the natural
# variable of `law` (see quadrature.R): exactly (Gauss rules) for the
# normal, lognormal, beta, triangular and uniform laws, to far below
# rounding for the truncated normal. Custom laws use quantile_rule().
natural_rule <- function(law, degree) {
  n <- degree + 1L
  par <- law$params
  switch(law$family,
    normal = {
      r <- hermite_rule(n)
      list(t = par[["mean"]] + par[["sd"]] * r$t, w = r$w)
    },
    lognormal = {
      r <- hermite_rule(n)
      list(t = par[["meanlog"]] + par[["sdlog"]] * r$t, w = r$w)
    },
    uniform = jacobi_on(n, 0, 0, par[["min"]], par[["max"]]),
    beta = jacobi_on(n, par[["shape2"]] - 1, par[["shape1"]] - 1,
                     par[["min"]], par[["max"]]),
    triangular = triangular_rule(n, par[["min"]], par[["mode"]],
                                 par[["max"]]),
    "truncated normal" = {
      mean <- par[["mean"]]
      sd <- par[["sd"]]
      truncnorm_rule(mean, sd, (par[["min"]] - mean) / sd,
                     (par[["max"]] - mean) / sd, max(24L, degree + 14L))
    }
  )
}

# G[i, j] = sum over the nodes of w P_{i-1}(z) P_{j-1}(z), each entry
# added in node order; the upper triangle is computed and mirrored.
# G[1, 1] is E[1] = 1 exactly.
rule_gram <- function(rule, a, b, degree) {
  z <- affine_to_unit(rule$t, a, b)
  pv <- legendre_values(z, degree)
  n <- degree + 1L
  i <- sequence(seq_len(n))
  j <- rep.int(seq_len(n), seq_len(n))
  s <- col_sums(rule$w * pv[, i, drop = FALSE] * pv[, j, drop = FALSE])
  g <- matrix(0, n, n)
  g[cbind(i, j)] <- s
  g[cbind(j, i)] <- s
  g[1L, 1L] <- 1
  g
}

# The steps of quantile_rule(), halved from 1/4 until two successive
# Gram matrices agree to 1e-10 of their largest entry; the last is kept.
# On the laws that have settled, the last halving leaves an error at
# rounding level (the rule's error roughly squares at each halving).
.quantile_steps <- 2^-(2:6)

# The rule under which the moments of the natural variable of `law` up to
# degree 2 * degree are integrated: a Gauss rule for the built-in laws, and
# for a custom law the quadrature over its quantile function, its step
# halved until the Gram matrices of two successive steps agree (when they
# do not settle, from heavy tails or a quantile function too rough for the
# rule, it is an error).
law_rule <- function(law, a, b, degree) {
  if (!inherits(law, "korvane_law")) {
    abort_arg("law", paste0("must be a law, not ", describe_type(law), "."))
  }
  if (is.null(law$natural)) {
    abort_arg("law", paste0(
      "has no natural variable: it keeps the map through its ",
      "distribution function, under which the basis is orthogonal."
    ))
  }
  a <- check_scalar(a, "a")
  b <- check_scalar(b, "b")
  if (!(a < b)) {
    abort_arg("b", paste0("must be above `a` (", format(a), "), not ",
                          format(b), "."))
  }
  degree <- check_count(degree, "degree", min = 0, max = .max_degree)
  if (is_builtin_law(law)) {
    return(natural_rule(law, degree))
  }
  g_prev <- NULL
  for (step in .quantile_steps) {
    rule <- quantile_rule(law, step)
    g <- rule_gram(rule, a, b, degree)
    if (!all(is.finite(g))) break
    if (!is.null(g_prev) && max(abs(g - g_prev)) <= 1e-10 * max(abs(g))) {
      return(rule)
    }
    g_prev <- g
  }
  abort_arg("law", paste0(
    "has moments of its natural variable up to degree ", 2 * degree,
    " that the quadrature over `q` does not settle: they may not exist ",
    "(heavy tails: give the law `natural = NULL`), `q` may lose its far ",
    "upper tail (give it a `lower.tail` argument), or have a kink."
  ))
}

# A uniform law mapped from its own support, whose Gram matrix is
# diag(1 / (2 k + 1)) in closed form.
on_own_support <- function(law, a, b) {
  is_uniform(law) && a == law$support[1] && b == law$support[2]
}

# The Gram matrix E[P_i(z) P_j(z)], i, j = 0..degree, of the Legendre
# polynomials of z = affine_to_unit(t, a, b), t the natural variable of
# `law`, under the law: a (degree + 1) x (degree + 1) symmetric matrix.
law_gram <- function(law, a, b, degree) {
  rule <- law_rule(law, a, b, degree)
  if (on_own_support(law, a, b)) {
    return(diag(1 / (2 * seq.int(0, degree) + 1), degree + 1L))
  }
  rule_gram(rule, a, b, degree)
}

# The factor L of the law's orthonormal polynomials: P_l = sum over k <= l
# of L[l + 1, k + 1] phi_k, with phi_0 = 1 (L[1, 1] = 1) and phi_k
# orthonormal under the law (z mapped from [a, b]); L L' is the Gram
# matrix. It is the transposed R of the QR factorisation of the Legendre
# values at the rule's nodes, each row weighted by the square root of its
# weight, by Gram-Schmidt twice over in a fixed order: unlike a Cholesky
# factor of the Gram matrix it stays accurate where the law fills only a
# small part of [-1, 1] (a sample range far wider than the law's spread)
# and the Gram matrix is nearly singular.
law_factor <- function(law, a, b, degree) {
  rule <- law_rule(law, a, b, degree)
  if (on_own_support(law, a, b)) {
    return(diag(sqrt(1 / (2 * seq.int(0, degree) + 1)), degree + 1L))
  }
  v <- legendre_values(affine_to_unit(rule$t, a, b), degree) * sqrt(rule$w)
  n <- degree + 1L
  ortho <- matrix(0, nrow(v), n)
  r <- matrix(0, n, n)
  for (j in seq_len(n)) {
    col <- v[, j]
    for (pass in 1:2) {
      for (i in seq_len(j - 1L)) {
        cf <- fsum(ortho[, i] * col)
        r[i, j] <- r[i, j] + cf
        col <- col - cf * ortho[, i]
      }
    }
    r[j, j] <- sqrt(fsum(col * col))
    ortho[, j] <- col / r[j, j]
  }
  # The weights add up to 1 to rounding: phi_0 is 1 exactly.
  r[1L, 1L] <- 1
  t(r)
}

# The maps of the inputs (input_maps()) with the factor of each natural
# map taken to the largest degree of its input in `terms` (one column per
# input) where that is beyond it. The factor of a fit within the native
# degree is left as it was, so its indices keep their bits.
widen_factors <- function(maps, laws, terms) {
  for (j in seq_along(maps)) {
    l <- maps[[j]]$factor
    top <- if (nrow(terms)) max(terms[, j]) else 0L
    if (is.null(l) || top < nrow(l)) next
    maps[[j]]$factor <- tryCatch(
      law_factor(laws[[j]], maps[[j]]$a, maps[[j]]$b, top),
      korvane_error_arg = function(e) {
        abort_arg("laws", paste0(
          "gives input ", encodeString(names(maps)[j], quote = "'"),
          " a natural variable whose moments up to degree ", 2 * top,
          " cannot be integrated, for the terms of degree ", top, " of ",
          "the fit: give `degree` at most ", .native_degree, ", its law ",
          "`natural = NULL`, or fit with map = \"cdf\"."
        ))
      }
    )
  }
  maps
}

# The degrees a fit may take when some input's law is unbounded and mapped
# by its natural variable from the sample's range: past the native degree,
# its polynomial extrapolates wildly beyond the runs, where the law still
# has mass, and the indices, read under the law, follow it (on a thousand
# runs of a normal and a lognormal input, a search to degree 13 put an
# index off by tenths where degree 10 kept it within 1e-7). A search stops
# there; a degree given above it is refused.
unbounded_degrees <- function(degrees, maps, laws, searched) {
  wild <- vapply(seq_along(maps), function(j) {
    identical(maps[[j]]$kind, "natural") &&
      !all(is.finite(laws[[j]]$natural_support))
  }, logical(1))
  if (!any(wild) || max(degrees) <= .native_degree) {
    return(degrees)
  }
  if (searched && min(degrees) <= .native_degree) {
    return(degrees[degrees <= .native_degree])
  }
  abort_arg("degree", paste0(
    "must be at most ", .native_degree, " with input ",
    encodeString(names(maps)[which(wild)[1]], quote = "'"), ", whose law ",
    "is unbounded and mapped by its natural variable from the range of ",
    "the runs: past it the polynomial extrapolates beyond the runs, where ",
    "the law has mass, and its indices go wrong; fit with map = \"cdf\" ",
    "for higher degrees."
  ))
}

# phi_0(z), ..., phi_G(z) (one column each, G = nrow(l) - 1) from the
# factor: forward substitution in P = L phi, each sum in increasing k.
orthonormal_values <- function(l, z) {
  pv <- legendre_values(z, nrow(l) - 1L)
  phi <- pv
  for (k in seq_len(ncol(pv))) {
    done <- seq_len(k - 1L)
    inner <- if (k > 1L) {
      tmat_vec(t(phi[, done, drop = FALSE]), l[k, done])
    } else {
      0
    }
    phi[, k] <- (pv[, k] - inner) / l[k, k]
  }
  phi
}

# The expansion sum over alpha of coefficients[alpha] prod_j P_{alpha_j},
# rewritten as sum over beta of d[beta] prod_j Q_{j, beta_j}, where Q_j is
# phi_j for an input with a factor L_j and P for one whose factor is NULL:
# d[beta] = sum over alpha >= beta of c[alpha] prod_j L_j[alpha_j, beta_j]
# (alpha_j = beta_j for the NULL inputs).
#
# `terms` has one row per term, one column per input (the degrees);
# repeated rows are one term, their coefficients added in row order.
# `coefficients` is a vector, or a matrix of several expansions on the same
# terms, one column each (rewritten together, each as it would be alone).
# `factors` has one entry per input: NULL or a lower triangular matrix with
# at least max(terms[, j]) + 1 rows.
#
# The change runs input by input, in increasing order; at an input with a
# factor, every current term (in the current order) gives its terms of
# degree alpha_j, alpha_j - 1, ..., 0 in that input, each with its
# coefficient times L_j[alpha_j, beta_j], and the values that reach one
# multi-index are added in the order they are produced. The terms come out
# in the order they are first reached, so with no factors the rows of
# `terms` keep their order. The work is proportional to the number of
# terms reached times the degrees, never to a dense (G + 1)^d array.
# Returns list(terms, coefficients).
rewrite_expansion <- function(terms, coefficients, factors) {
  terms <- as.matrix(terms)
  d <- ncol(terms)
  single <- is.null(dim(coefficients))
  coefficients <- matrix(as.double(coefficients), nrow = nrow(terms))
  if (!is.list(factors) || length(factors) != d) {
    abort_arg("factors", paste0("must be a list with one entry per input (",
                                d, "), NULL or a factor."))
  }
  if (anyNA(terms) || any(terms < 0 | terms > .max_degree) ||
      any(terms != trunc(terms))) {
    abort_arg("terms", paste0("must hold whole degrees from 0 to ",
                              .max_degree, "."))
  }
  storage.mode(terms) <- "integer"
  top <- if (nrow(terms)) apply(terms, 2L, max) else integer(d)
  for (j in seq_len(d)) {
    l <- factors[[j]]
    if (!is.null(l) && (!is.matrix(l) || nrow(l) != ncol(l) ||
                        nrow(l) < top[j] + 1L)) {
      abort_arg("factors", paste0(
        "must hold for input ", j, " NULL or a square matrix of at least ",
        top[j] + 1L, " rows (its degree + 1)."
      ))
    }
  }
  if (!nrow(terms)) {
    return(list(terms = terms, coefficients = if (single) {
      as.vector(coefficients)
    } else {
      coefficients
    }))
  }
  radix <- max(top, 1L) + 1
  k <- degree_keys(terms, radix)
  keys <- k$keys
  merge_terms <- function(values, keys) {
    id <- group_ids(keys)
    first <- !duplicated(id)
    list(values = rowsum(values, id, reorder = FALSE), first = first)
  }
  m <- merge_terms(coefficients, keys)
  coef <- m$values
  out <- terms[m$first, , drop = FALSE]
  keys <- lapply(keys, `[`, m$first)
  for (j in seq_len(d)) {
    l <- factors[[j]]
    if (is.null(l)) next
    a <- out[, j]
    reps <- a + 1L
    from <- rep.int(seq_len(nrow(out)), reps)
    drop <- sequence(reps) - 1L
    b <- a[from] - drop
    values <- coef[from, , drop = FALSE] * l[cbind(a[from] + 1L, b + 1L)]
    keys <- lapply(keys, `[`, from)
    keys[[k$block[j]]] <- keys[[k$block[j]]] - drop * k$place[j]
    m <- merge_terms(values, keys)
    coef <- m$values
    out <- out[from[m$first], , drop = FALSE]
    out[, j] <- b[m$first]
    keys <- lapply(keys, `[`, m$first)
  }
  rownames(out) <- NULL
  dimnames(coef) <- NULL
  list(terms = out, coefficients = if (single) as.vector(coef) else coef)
}
