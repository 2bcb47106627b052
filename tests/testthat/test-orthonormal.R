# The natural variables of the laws, their Gram matrices and orthonormal
# factors, and the Sobol' indices of an expansion rewritten in them.

law_gram <- korvane:::law_gram
law_factor <- korvane:::law_factor
rewrite_expansion <- korvane:::rewrite_expansion
expansion_indices_laws <- function(terms, coefficients, factors,
                                   second_order = FALSE) {
  korvane:::expansion_indices(terms, coefficients, second_order, factors)
}
orthonormal_values <- korvane:::orthonormal_values

# Largest error of g on the reference r, relative to r's largest entry.
gram_error <- function(g, r) max(abs(g - r)) / max(abs(r))

# Moments E[u^k], k = 0..kmax, in double-double, of the standard normal
# law, of Beta(p, q) on [0, 1] (the product of (p + r) / (p + q + r)), of
# the uniform law on [0, 1] and of the triangular law on [0, 1] with mode
# c, whose E[u^k] is 2 (1 - c^(k + 1)) / ((k + 1) (k + 2) (1 - c)).
dd_from <- function(values) {
  out <- dd(numeric(length(values)))
  for (k in seq_along(values)) {
    v <- values[[k]]
    out$hi[k] <- v$hi
    out$lo[k] <- v$lo
  }
  out
}
# n!! = n (n - 2) (n - 4) ..., 1 for n <= 0.
double_factorial <- function(n) if (n <= 0) 1 else prod(seq(n, 1, by = -2))
normal_moments <- function(kmax) {
  dd_from(lapply(0:kmax, function(k) {
    dd(if (k %% 2L == 1L) 0 else double_factorial(k - 1))
  }))
}
beta_moments <- function(p, q, kmax) {
  acc <- dd(1)
  dd_from(c(list(acc), lapply(seq_len(kmax), function(k) {
    acc <<- dd_div(dd_mul(acc, dd(p + k - 1)), dd(p + q + k - 1))
    acc
  })))
}
uniform_moments <- function(kmax) {
  dd_from(lapply(0:kmax, function(k) dd_div(dd(1), dd(k + 1))))
}
triangular_moments <- function(c, kmax) {
  pc <- dd_powers(c, kmax + 1L)
  dd_from(lapply(0:kmax, function(k) {
    if (c == 1) {
      return(dd_div(dd(2), dd(k + 2)))
    }
    dd_div(dd_mul(dd(2), dd_sub(dd(1), dd_at(pc, k + 2L))),
           dd_mul(dd((k + 1) * (k + 2)), dd(1 - c)))
  }))
}
# Integral over [al, be] of u^k exp(-u^2 / 2), k = 0..kmax, by the series
# of the exponential: sum over m of (-1)^m (be^e - al^e) / (e 2^m m!),
# e = k + 2 m + 1; its terms stay below e^(max(al^2, be^2) / 2).
gauss_partial <- function(al, be, kmax, terms = 90L) {
  top <- kmax + 2L * terms + 1L
  pa <- dd_powers(al, top)
  pb <- dd_powers(be, top)
  k <- 0:kmax
  acc <- dd(numeric(kmax + 1L))
  f <- dd(1)
  for (m in 0:terms) {
    if (m > 0L) f <- dd_mul(f, dd(2 * m))
    e <- k + 2L * m + 1L
    term <- dd_div(dd_sub(dd_at(pb, e + 1L), dd_at(pa, e + 1L)),
                   dd_mul(dd(e), dd(rep(f$hi, kmax + 1L),
                                    rep(f$lo, kmax + 1L))))
    acc <- if (m %% 2L == 0L) dd_add(acc, term) else dd_sub(acc, term)
  }
  acc
}
dd_scale <- function(a, s) {
  n <- length(a$hi)
  dd_mul(a, dd(rep(s$hi, n), rep(s$lo, n)))
}
dd_normalise <- function(a) dd_div(a, dd(rep(a$hi[1], length(a$hi)),
                                         rep(a$lo[1], length(a$lo))))
# The standard normal law truncated to [al, be]: the series, normalised.
truncnorm_moments <- function(al, be, kmax) {
  dd_normalise(gauss_partial(al, be, kmax))
}
# ... truncated to [al, Inf), al < 0: the half-normal moments
# E[|U|^k] / 2 (for odd k, (k - 1)!! sqrt(2 / pi)) plus the series on
# [al, 0] over sqrt(2 pi).
halfline_moments <- function(al, kmax) {
  c0 <- dd_div(dd(1), dd_sqrt(dd_mul(dd(2), dd_pi)))
  half <- dd_from(lapply(0:kmax, function(k) {
    df <- double_factorial(k - 1)
    if (k %% 2L == 0L) {
      dd(df / 2)
    } else {
      dd_mul(dd(df), c0)
    }
  }))
  dd_normalise(dd_add(half, dd_scale(gauss_partial(al, 0, kmax), c0)))
}

test_that("every law records its natural variable and its support", {
  skip_if(under_valgrind(), "plain R: nothing native")
  cases <- list(
    list(law_uniform(-2, 3), 1.5, 1.5, c(-2, 3)),
    list(law_normal(1, 2), -7, -7, c(-Inf, Inf)),
    list(law_lognormal(0.3, 0.4), exp(2), 2, c(-Inf, Inf)),
    list(law_beta(2, 5, 1, 4), 2.5, 2.5, c(1, 4)),
    list(law_triangular(0, 1, 4), 3, 3, c(0, 4)),
    list(law_truncnorm(0, 1, min = -0.5), 2, 2, c(-0.5, Inf)),
    list(law_truncnorm(0, 1, max = 2), 1, 1, c(-Inf, 2)),
    list(law_custom(pweibull, qweibull, shape = 2, natural = log), exp(1),
         1, c(-Inf, Inf)),
    list(law_custom(pbeta, qbeta, shape1 = 2, shape2 = 2,
                    natural = function(x) x^3), 0.5, 0.125, c(0, 1))
  )
  for (case in cases) {
    law <- case[[1]]
    expect_identical(law$natural(case[[2]]), case[[3]],
                     label = format(law))
    expect_identical(law$natural_support, case[[4]], label = format(law))
  }
  plain <- law_custom(pweibull, qweibull, shape = 2)
  expect_null(plain$natural)
  expect_null(plain$natural_support)
})

test_that("law_custom() refuses a natural variable it cannot use", {
  half_up <- function(u, lower.tail = TRUE) qnorm(u)
  expect_arg_errors(list(
    list(quote(law_custom(pnorm, qnorm, natural = "log")), "natural",
         "function"),
    list(quote(law_custom(pnorm, qnorm, natural = function(x) -x)),
         "natural", "increasing"),
    list(quote(law_custom(pnorm, qnorm, natural = sqrt)), "natural",
         "finite inside"),
    list(quote(law_custom(pnorm, qnorm, natural = function(x) x[1])),
         "natural", "one number per value"),
    list(quote(law_custom(pexp, qexp, natural = function(x) log(x - 1))),
         "natural", "finite inside"),
    list(quote(law_custom(pnorm, half_up, natural = identity)), "q",
         "lower.tail")
  ))
})

test_that("Gram matrices match the closed-form moments to rounding", {
  skip_if(under_valgrind(), "plain R: nothing native")
  kmax <- 20L
  # Each case: a law, [a, b], the moments of u in double-double and the
  # map z = m + s u. The ends and parameters are dyadic so that m and s
  # are exact.
  cases <- list(
    normal = list(law_normal(0.25, 0.5), -1.5, 2.5,
                  normal_moments(kmax), -0.125, 0.25),
    # The natural variable of a lognormal, log x, is normal.
    lognormal = list(law_lognormal(1.5, 0.75), -1, 3,
                     normal_moments(kmax), 0.25, 0.375),
    uniform_wider = list(law_uniform(-1, 3), -2, 6,
                         uniform_moments(kmax), -0.75, 1),
    beta = list(law_beta(2.5, 0.75, 1, 5), 1, 5,
                beta_moments(2.5, 0.75, kmax), -1, 2),
    beta_singular = list(law_beta(0.375, 0.5, 1, 5), 1, 5,
                         beta_moments(0.375, 0.5, kmax), -1, 2),
    triangular = list(law_triangular(-1, 0, 3), -1, 3,
                      triangular_moments(0.25, kmax), -1, 2),
    triangular_left = list(law_triangular(-1, -1, 3), -1, 3,
                           triangular_moments(0, kmax), -1, 2),
    triangular_right = list(law_triangular(-1, 3, 3), -1, 3,
                            triangular_moments(1, kmax), -1, 2),
    truncnorm = list(law_truncnorm(1, 2, 0, 4), 0, 4,
                     truncnorm_moments(-0.5, 1.5, kmax), -0.5, 1),
    truncnorm_half = list(law_truncnorm(0, 1, min = -0.5), -0.5, 3.5,
                          halfline_moments(-0.5, kmax), -0.75, 0.5)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    ref <- dd_gram(dd_affine_moments(case[[4]], case[[5]], case[[6]],
                                     kmax), 10L)
    g <- law_gram(case[[1]], case[[2]], case[[3]], 10L)
    expect_lt(gram_error(g, ref), 1e-14, label = name)
    expect_identical(g, t(g), label = name)
    expect_identical(g[1, 1], 1, label = name)
  }
  # A lower degree is the leading block of the same matrix.
  g <- law_gram(law_normal(0.25, 0.5), -1.5, 2.5, 3L)
  ref <- dd_gram(dd_affine_moments(normal_moments(6L), -0.125, 0.25, 6L),
                 3L)
  expect_lt(gram_error(g, ref), 1e-15)
  expect_identical(dim(g), c(4L, 4L))
})

test_that("a uniform law on its support has the closed-form Gram", {
  expect_identical(law_gram(law_uniform(-2, 3), -2, 3, 10L),
                   diag(1 / (2 * 0:10 + 1)))
  expect_identical(law_factor(law_uniform(-2, 3), -2, 3, 2L),
                   diag(sqrt(1 / c(1, 3, 5))))
  # A lognormal's natural variable is the normal one, through the same
  # rule.
  expect_identical(law_gram(law_lognormal(7.71, 1.0056), 4.5, 11, 10L),
                   law_gram(law_normal(7.71, 1.0056), 4.5, 11, 10L))
})

test_that("the factor's polynomials are orthonormal under the law", {
  skip_if(under_valgrind(), "plain R: nothing native")
  # Checked with integrate() over the law's density, a route that shares
  # nothing with the quadrature rules of the Gram matrices.
  cases <- list(
    normal = list(law_normal(1, 2), -5, 6.5, identity,
                  function(x) dnorm(x, 1, 2), -Inf, Inf, 10L),
    lognormal = list(law_lognormal(0.3, 0.4), -1, 1.7, log,
                     function(x) dlnorm(x, 0.3, 0.4), 0, Inf, 6L),
    beta = list(law_beta(2, 5, 1, 4), 1, 4, identity,
                function(x) dbeta((x - 1) / 3, 2, 5) / 3, 1, 4, 8L),
    triangular = list(law_triangular(0, 1, 4), 0, 4, identity,
                      function(x) ifelse(x < 1, x / 2, (4 - x) / 6),
                      0, 4, 6L),
    truncnorm = list(law_truncnorm(0, 1, min = -0.5), -0.5, 3.2, identity,
                     function(x) dnorm(x) / pnorm(0.5), -0.5, Inf, 6L)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    l <- law_factor(case[[1]], case[[2]], case[[3]], case[[8]])
    n <- nrow(l)
    expect_identical(l[upper.tri(l)], numeric(n * (n - 1) / 2),
                     label = name)
    expect_identical(l[1, 1], 1, label = name)
    h <- case[[4]]
    phi <- function(x) {
      orthonormal_values(l, korvane:::affine_to_unit(h(x), case[[2]],
                                                       case[[3]]))
    }
    inner <- matrix(0, n, n)
    for (i in seq_len(n)) {
      for (j in seq_len(i)) {
        # The triangle's kink at its mode is a break of the integrand.
        pieces <- if (name == "triangular") list(c(0, 1), c(1, 4)) else {
          list(c(case[[6]], case[[7]]))
        }
        inner[i, j] <- sum(vapply(pieces, function(r) {
          integrate(function(x) {
            p <- phi(x)
            p[, i] * p[, j] * case[[5]](x)
          }, r[1], r[2], rel.tol = 1e-13, abs.tol = 1e-14,
          subdivisions = 500L)$value
        }, numeric(1)))
        inner[j, i] <- inner[i, j]
      }
    }
    expect_lt(max(abs(inner - diag(n))), 1e-10, label = name)
  }
})

test_that("custom laws with a natural variable give the built-in Grams", {
  tn <- law_truncnorm(1, 2, 0, 4)
  cases <- list(
    lognormal = list(law_custom(plnorm, qlnorm, meanlog = 1.5, sdlog = 0.75,
                                natural = log),
                     law_lognormal(1.5, 0.75), -1, 3),
    lognormal_wide = list(law_custom(plnorm, qlnorm, meanlog = 7.71,
                                     sdlog = 1.0056, natural = log),
                          law_lognormal(7.71, 1.0056), 4.5, 11.2),
    normal = list(law_custom(pnorm, qnorm, mean = 0.25, sd = 0.5,
                             natural = identity),
                  law_normal(0.25, 0.5), -1.5, 2.5),
    beta = list(law_custom(pbeta, qbeta, shape1 = 2.5, shape2 = 0.75,
                           natural = identity), law_beta(2.5, 0.75), 0, 1),
    beta_singular = list(law_custom(pbeta, qbeta, shape1 = 0.375,
                                    shape2 = 0.5, natural = identity),
                         law_beta(0.375, 0.5), 0, 1),
    truncnorm = list(law_custom(tn$p, tn$q, natural = identity), tn, 0, 4),
    uniform = list(law_custom(punif, qunif, min = -1, max = 3,
                              natural = identity),
                   law_uniform(-1, 3), -1.5, 3)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    g <- law_gram(case[[1]], case[[3]], case[[4]], 10L)
    ref <- law_gram(case[[2]], case[[3]], case[[4]], 10L)
    expect_lt(gram_error(g, ref), 1e-13, label = name)
  }
})

test_that("a custom law whose moments do not settle is an error", {
  tri <- law_triangular(-1, 0, 3)
  expect_arg_errors(list(
    # No moments beyond the first.
    list(quote(law_gram(law_custom(pcauchy, qcauchy, natural = identity),
                        -5, 5, 2L)), "law", "does not settle"),
    # E[t^4] of Student's t with 3 degrees of freedom is infinite.
    list(quote(law_gram(law_custom(pt, qt, df = 3, natural = identity),
                        -5, 5, 2L)), "law", "does not settle"),
    # q(1 - v) loses the upper tail of an unbounded law.
    list(quote(law_gram(law_custom(function(x) plnorm(x, 1, 0.5),
                                   function(u) qlnorm(u, 1, 0.5),
                                   natural = log), -1, 3, 10L)),
         "law", "lower.tail"),
    # The triangle's quantile function has a kink at the mode.
    list(quote(law_gram(law_custom(tri$p, tri$q, natural = identity),
                        -1, 3, 10L)), "law", "kink")
  ))
})

test_that("law_gram() refuses what it cannot do", {
  expect_arg_errors(list(
    list(quote(law_gram(list(), 0, 1, 2L)), "law", "must be a law"),
    list(quote(law_gram(law_custom(pnorm, qnorm), 0, 1, 2L)), "law",
         "no natural variable"),
    list(quote(law_gram(law_normal(0, 1), 1, 1, 2L)), "b", "above"),
    list(quote(law_gram(law_normal(0, 1), -Inf, 1, 2L)), "a", "finite"),
    list(quote(law_gram(law_normal(0, 1), -1, 1, 31L)), "degree",
         "between 0 and 30")
  ))
})

test_that("the factor's L L' is the Gram matrix, also near singular", {
  g <- law_gram(law_lognormal(0.3, 0.4), -1, 1.7, 10L)
  l <- law_factor(law_lognormal(0.3, 0.4), -1, 1.7, 10L)
  expect_identical(l[upper.tri(l)], rep(0, 55))
  # tcrossprod() and chol() only check: L L' back to rounding.
  expect_lt(max(abs(tcrossprod(l) - g)), 1e-15 * max(abs(g)))
  expect_equal(l, t(chol(g)), tolerance = 1e-12)
  # A normal law mapped from an interval 30 standard deviations wide, as a
  # sample with a far outlier sets it: its Gram matrix is singular to
  # rounding at degree 10, but the factor still gives L L' = G, and the
  # variance of t1 + t1^2 + t2 (t1 ~ N(0, 1), t2 uniform on [0, 1]):
  # Var(t1 + t1^2) = 1 + 2 = 3, Var(t2) = 1/12.
  law <- law_normal(0, 1)
  l <- law_factor(law, -10, 20, 10L)
  g <- law_gram(law, -10, 20, 10L)
  expect_true(all(diag(l) > 0))
  expect_lt(max(abs(tcrossprod(l) - g)), 1e-14 * max(abs(g)))
  # t1 = 5 + 15 z, z^2 = (P0 + 2 P2) / 3; t2 = (1 + z2) / 2.
  h <- 15
  c0 <- 5
  tm <- rbind(c(0, 0), c(1, 0), c(2, 0), c(0, 1))
  cf <- c(c0 + c0^2 + h^2 / 3 + 0.5, h + 2 * c0 * h, 2 * h^2 / 3, 0.5)
  s <- expansion_indices_laws(tm, cf, list(l, NULL))
  expect_equal(attr(s, "variance"), 3 + 1 / 12, tolerance = 1e-10)
  expect_equal(s$first, c(3, 1 / 12) / (3 + 1 / 12), tolerance = 1e-10)
})

# The expansion of d_beta by its definition: for every term alpha and every
# beta <= alpha (beta_j = alpha_j where the factor is NULL), c_alpha times
# prod_j L_j[alpha_j, beta_j], accumulated by the key of beta.
rewrite_ref <- function(terms, coefficients, factors) {
  acc <- list()
  for (r in seq_len(nrow(terms))) {
    alpha <- terms[r, ]
    ranges <- lapply(seq_along(alpha), function(j) {
      if (is.null(factors[[j]])) alpha[j] else 0:alpha[j]
    })
    for (beta in asplit(as.matrix(expand.grid(ranges)), 1)) {
      v <- coefficients[r]
      for (j in seq_along(alpha)) {
        if (!is.null(factors[[j]])) {
          v <- v * factors[[j]][alpha[j] + 1, beta[j] + 1]
        }
      }
      key <- paste(beta, collapse = ",")
      acc[[key]] <- (if (is.null(acc[[key]])) 0 else acc[[key]]) + v
    }
  }
  acc
}

test_that("the rewrite gives d_beta = sum of c_alpha prod L[alpha, beta]", {
  set.seed(21)
  degrees <- as.matrix(expand.grid(0:4, 0:3, 0:4, 0:2))
  terms <- degrees[sample(nrow(degrees), 40), ]
  terms <- rbind(terms, terms[3, ])  # a repeated row is one term
  coefficients <- rnorm(nrow(terms))
  factors <- list(law_factor(law_normal(0, 1), -3, 3.5, 4L), NULL,
                  law_factor(law_beta(2, 5, 1, 4), 1, 4, 4L), NULL)
  rw <- rewrite_expansion(terms, coefficients, factors)
  ref <- rewrite_ref(terms, coefficients, factors)
  keys <- apply(rw$terms, 1, paste, collapse = ",")
  expect_false(anyDuplicated(keys) > 0)
  expect_setequal(keys, names(ref))
  expect_equal(rw$coefficients, unname(unlist(ref[keys])),
               tolerance = 1e-14)
})

test_that("the rewrite's order and sums are the documented ones", {
  # Input 1 first: (0, 1) stays, (1, 1) gives (1, 1) and (0, 1), where it
  # adds to what is there. Then input 2: each term gives its degree 1 then
  # its degree 0. Dyadic values: every step is exact.
  l1 <- matrix(c(1, 0.5, 0, 0.25), 2)
  l2 <- matrix(c(1, -0.75, 0, 2), 2)
  terms <- rbind(c(0, 1), c(1, 1))
  rw <- rewrite_expansion(terms, c(3, 8), list(l1, l2))
  expect_identical(rw$terms, rbind(c(0L, 1L), c(0L, 0L), c(1L, 1L),
                                   c(1L, 0L)))
  # (0, 1): 3 + 8 * 0.5 = 7 on input 1; then 7 * 2 and 7 * -0.75.
  # (1, 1): 8 * 0.25 = 2; then 2 * 2 and 2 * -0.75.
  expect_identical(rw$coefficients, c(14, -5.25, 4, -1.5))
  # With no factors the terms keep their rows and coefficients.
  set.seed(3)
  tm <- chaos_terms(3, 3)[sample(20), ]
  cf <- rnorm(20)
  rw <- rewrite_expansion(tm, cf, list(NULL, NULL, NULL))
  storage.mode(tm) <- "integer"
  expect_identical(rw$terms, tm)
  expect_identical(rw$coefficients, cf)
})

test_that("expansions rewritten together have the bits of each alone", {
  # The bootstrap rewrites all its refits in one call.
  set.seed(8)
  tm <- chaos_terms(3, 5)
  cf <- matrix(rnorm(3 * nrow(tm)), nrow(tm))
  factors <- list(law_factor(law_normal(1, 2), -5, 7, 5L), NULL,
                  law_factor(law_lognormal(0, 0.5), -1.2, 1.5, 5L))
  together <- korvane:::variance_shares(tm, cf, TRUE, factors)
  for (k in seq_len(ncol(cf))) {
    alone <- expansion_indices_laws(tm, cf[, k], factors, TRUE)
    expect_identical(together$first[k, ], alone$first)
    expect_identical(together$total[k, ], alone$total)
    expect_identical(together$second[k, ], attr(alone, "second_order")$second)
    expect_identical(together$variance[k], attr(alone, "variance"))
  }
})

test_that("a NULL factor and the uniform law's own factor agree", {
  set.seed(9)
  tm <- chaos_terms(3, 4)
  cf <- rnorm(nrow(tm))
  normal <- law_factor(law_normal(1, 2), -5, 7, 4L)
  uniform <- law_factor(law_uniform(0, 2), 0, 2, 4L)
  a <- expansion_indices_laws(tm, cf, list(normal, NULL, NULL), TRUE)
  b <- expansion_indices_laws(tm, cf, list(normal, uniform, uniform), TRUE)
  expect_equal(unclass(a), unclass(b), tolerance = 1e-14)
})

test_that("the indices of a polynomial in the natural variables are exact", {
  np <- natural_polynomial()
  ends <- list(c(-2, 3), c(0.3 - 1.4, 0.3 + 1.5), c(1, 4), c(0, 2))
  lg <- np$legendre(ends)
  factors <- lapply(1:3, function(j) {
    law_factor(np$laws[[j]], ends[[j]][1], ends[[j]][2], 3L)
  })
  s <- expansion_indices_laws(lg$terms, lg$coefficients,
                              c(factors, list(NULL)), second_order = TRUE)
  expect_natural_indices(s, np)
  # The Legendre squares alone, as if every input were uniform in z, are
  # far off: the rewrite is what makes the indices right.
  naive <- korvane:::expansion_indices(lg$terms, lg$coefficients)
  expect_gt(max(abs(naive$first - s$first)), 0.01)
})
