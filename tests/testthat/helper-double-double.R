# Double-double arithmetic (about 32 significant digits) for the
# references of the Gram matrices: a number is list(hi, lo) with hi + lo
# its value and |lo| below half an ulp of hi. The error-free steps are
# Knuth's two-sum and Dekker's product by Veltkamp splitting; R rounds each
# operation on its own, so they hold as written. Vectorised.

dd <- function(hi, lo = 0 * hi) list(hi = hi, lo = lo)

dd_value <- function(a) a$hi + a$lo

dd_two_sum <- function(a, b) {
  s <- a + b
  v <- s - a
  list(hi = s, lo = (a - (s - v)) + (b - v))
}

dd_quick <- function(hi, lo) {
  s <- hi + lo
  list(hi = s, lo = lo - (s - hi))
}

dd_split <- function(a) {
  c <- 134217729 * a
  hi <- c - (c - a)
  list(hi = hi, lo = a - hi)
}

dd_two_prod <- function(a, b) {
  p <- a * b
  sa <- dd_split(a)
  sb <- dd_split(b)
  err <- ((sa$hi * sb$hi - p) + sa$hi * sb$lo + sa$lo * sb$hi) +
    sa$lo * sb$lo
  list(hi = p, lo = err)
}

dd_add <- function(a, b) {
  s <- dd_two_sum(a$hi, b$hi)
  t <- dd_two_sum(a$lo, b$lo)
  lo <- s$lo + t$hi
  r <- dd_quick(s$hi, lo)
  dd_quick(r$hi, r$lo + t$lo)
}

dd_neg <- function(a) list(hi = -a$hi, lo = -a$lo)

dd_sub <- function(a, b) dd_add(a, dd_neg(b))

dd_mul <- function(a, b) {
  p <- dd_two_prod(a$hi, b$hi)
  dd_quick(p$hi, p$lo + (a$hi * b$lo + a$lo * b$hi))
}

dd_div <- function(a, b) {
  q1 <- a$hi / b$hi
  r <- dd_sub(a, dd_mul(b, dd(q1)))
  q2 <- r$hi / b$hi
  r <- dd_sub(r, dd_mul(b, dd(q2)))
  q3 <- r$hi / b$hi
  dd_add(dd_quick(q1, q2), dd(q3))
}

dd_sqrt <- function(a) {
  x <- sqrt(a$hi)
  r <- dd_sub(a, dd_two_prod(x, x))
  dd_add(dd(x), dd(r$hi / (2 * x)))
}

# Element i of a vector of double-doubles.
dd_at <- function(a, i) list(hi = a$hi[i], lo = a$lo[i])

# pi, to double-double precision: the double nearest pi and the rest.
dd_pi <- dd(3.141592653589793, 1.2246467991473532e-16)

# The monomial coefficients of P_n, lowest power first: P_n(x) =
# 2^-n sum_k (-1)^k C(n, k) C(2n - 2k, n) x^(n - 2k). Exact in double
# (integers below 2^53 over a power of two).
legendre_monomials <- function(n) {
  out <- numeric(n + 1L)
  for (k in 0:(n %/% 2L)) {
    out[n - 2L * k + 1L] <- (-1)^k * choose(n, k) * choose(2 * n - 2 * k, n)
  }
  out / 2^n
}

# Powers x^0, ..., x^kmax of a double, in double-double.
dd_powers <- function(x, kmax) {
  out <- dd(c(1, numeric(kmax)))
  p <- dd(1)
  for (k in seq_len(kmax)) {
    p <- dd_mul(p, dd(x))
    out$hi[k + 1L] <- p$hi
    out$lo[k + 1L] <- p$lo
  }
  out
}

# Moments E[z^k], k = 0..kmax, of z = m + s u (m, s doubles) from the
# moments of u (a double-double vector, E[u^0] first), by the binomial
# expansion in double-double.
dd_affine_moments <- function(mu, m, s, kmax) {
  pm <- dd_powers(m, kmax)
  ps <- dd_powers(s, kmax)
  out <- dd(numeric(kmax + 1L))
  for (k in 0:kmax) {
    acc <- dd(0)
    for (r in 0:k) {
      coef <- dd_mul(dd_mul(dd(choose(k, r)), dd_at(pm, k - r + 1L)),
                     dd_at(ps, r + 1L))
      acc <- dd_add(acc, dd_mul(coef, dd_at(mu, r + 1L)))
    }
    out$hi[k + 1L] <- acc$hi
    out$lo[k + 1L] <- acc$lo
  }
  out
}

# The Gram matrix E[P_i(z) P_j(z)], i, j = 0..degree, from the moments of
# z (double-double, E[z^0] first): every entry at once, the products of
# the monomial coefficients (exact: below 2^53 over 2^(i + j)) times
# E[z^(k + l)] added in double-double over k, l, then rounded.
dd_gram <- function(mz, degree) {
  n <- degree + 1L
  coefs <- t(vapply(0:degree, function(i) {
    c(legendre_monomials(i), numeric(degree - i))
  }, numeric(n)))
  i <- rep(seq_len(n), n)
  j <- rep(seq_len(n), each = n)
  acc <- dd(numeric(n * n))
  for (k in seq_len(n)) {
    for (l in seq_len(n)) {
      c <- coefs[i, k] * coefs[j, l]
      m <- dd_at(mz, k + l - 1L)
      acc <- dd_add(acc, dd_mul(dd(c), dd(rep(m$hi, n * n),
                                          rep(m$lo, n * n))))
    }
  }
  matrix(dd_value(acc), n, n)
}
