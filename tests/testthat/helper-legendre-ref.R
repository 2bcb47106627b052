# Plain-R references for the Legendre basis, written for clarity: one
# separate double operation per step, in the order the native code must use.

# The host's integer power for n >= 1, as R's C source computes it: repeated
# squaring, not R's `^` (which calls the C library's powl or pow).
ref_pow_di <- function(x, n) {
  vapply(x, function(x) {
    if (is.nan(x)) {
      return(x)
    }
    if (!is.finite(x)) {
      return(x^n)
    }
    xn <- 1
    repeat {
      if (bitwAnd(n, 1L) == 1L) xn <- xn * x
      n <- bitwShiftR(n, 1L)
      if (n != 0L) x <- x * x else break
    }
    xn
  }, numeric(1))
}

# P_g(v) for g in 1..10 from the expanded closed form; squares are
# (a * v) * v, the coefficient first.
ref_legendre <- function(g, v) {
  p <- function(k) ref_pow_di(v, k)
  switch(g,
    v,
    ((3 * v) * v - 1) * 0.5,
    (5 * p(3) - 3 * v) * 0.5,
    (35 * p(4) - (30 * v) * v + 3) * 0.125,
    (63 * p(5) - 70 * p(3) + 15 * v) * 0.125,
    (231 * p(6) - 315 * p(4) + (105 * v) * v - 5) * 0.0625,
    (429 * p(7) - 693 * p(5) + 315 * p(3) - 35 * v) * 0.0625,
    (6435 * p(8) - 12012 * p(6) + 6930 * p(4) - (1260 * v) * v + 35) *
      0.0078125,
    (12155 * p(9) - 25740 * p(7) + 18018 * p(5) - 4620 * p(3) + 315 * v) *
      0.0078125,
    (46189 * p(10) - 109395 * p(8) + 90090 * p(6) - 30030 * p(4) +
      (3465 * v) * v - 63) * 0.00390625
  )
}

# P_g(v) for g above 10: (k + 1) P_{k+1} = (2 k + 1) v P_k - k P_{k-1},
# each step ((2 k + 1) * v) * P_k, then k * P_{k-1}, the difference, then
# the division, from the closed forms of P_9 and P_10.
ref_legendre_high <- function(g, v) {
  prev <- ref_legendre(9L, v)
  cur <- ref_legendre(10L, v)
  for (k in 10:(g - 1L)) {
    nxt <- ((2 * k + 1) * v * cur - k * prev) / (k + 1)
    prev <- cur
    cur <- nxt
  }
  cur
}

# Products over the variables in increasing order, starting from 1.0, each
# step P_g(v) * product; P_0 is 1 and its coordinate is not read.
ref_product <- function(x, degrees) {
  out <- rep(1, nrow(x))
  for (j in seq_along(degrees)) {
    g <- degrees[j]
    factor <- if (g == 0L) {
      1
    } else if (g <= 10L) {
      ref_legendre(g, x[, j])
    } else {
      ref_legendre_high(g, x[, j])
    }
    out <- factor * out
  }
  out
}

ref_design <- function(x, terms) {
  out <- matrix(0, nrow(x), nrow(terms))
  for (i in seq_len(nrow(terms))) out[, i] <- ref_product(x, terms[i, ])
  out
}

# Bit-for-bit equality, signed zeros included. NaN payloads are not part of
# the contract, so NA and NaN only have to agree on being missing.
expect_same_bits <- function(object, expected) {
  lab <- paste(deparse(substitute(object)), collapse = "")
  obj <- as.vector(object)
  exp <- as.vector(expected)
  miss <- is.na(obj)
  ok <- is.double(obj) && length(obj) == length(exp) &&
    identical(miss, is.na(exp)) &&
    identical(obj[!miss], exp[!miss], num.eq = FALSE)
  expect(ok, sprintf("`%s` differs bit for bit from the reference.", lab))
  invisible(object)
}

# Coordinates that exercise the closed forms: signed zeros, the end points,
# values outside [-1, 1], overflow to infinity, infinities and missing values.
special_values <- c(
  0, -0, 1, -1, 0.5, -0.5, 1 - 2^-53, -1 + 2^-53, 2, -3, 1e-3, 1e10, -1e40,
  1e200, 5e-324, .Machine$double.xmax, Inf, -Inf, NaN, NA
)

# Call the registered routines directly.
call_cpolleg2 <- function(x, degrees, nobs = nrow(x), nvar = ncol(x),
                          result = double(max(nobs, 0L))) {
  .C(korvane:::C_Cpolleg2,
    x = as.double(x), degrees = as.integer(degrees), nobs = as.integer(nobs),
    nvar = as.integer(nvar), result = as.double(result), NAOK = TRUE
  )
}

call_tcpolleg2 <- function(x, terms, nmono = nrow(terms), nobs = nrow(x),
                           nvar = ncol(x), work = integer(max(nvar, 0L)),
                           design = double(max(nobs * nmono, 0L))) {
  .C(korvane:::C_TCpolleg2,
    x = as.double(x), structure = as.integer(terms),
    nmono = as.integer(nmono), nobs = as.integer(nobs),
    nvar = as.integer(nvar), work = as.integer(work),
    design = as.double(design), NAOK = TRUE
  )
}

# Console output and error message of an expression expected to fail.
capture_failure <- function(expr) {
  err <- NULL
  out <- capture.output(
    err <- tryCatch(expr, error = identity)
  )
  list(output = out, error = err)
}
