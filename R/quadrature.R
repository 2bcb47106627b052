# Quadrature rules for the moments of the natural variables of the laws.
# Everything is plain R with a fixed order of operations (no LAPACK, no
# long-double accumulator), so a rule has the same bits on every machine.
# A rule is a list of nodes `t` (increasing) and weights `w` (summing to 1,
# up to rounding) for E[f(t)] = sum_k w[k] f(t[k]).

# The n-point Gauss rule of a probability measure, from the coefficients of
# its monic recurrence p_{k+1}(x) = (x - alpha[k + 1]) p_k(x) -
# beta[k + 1] p_{k-1}(x), k = 0, ..., n - 1 (beta[1], the mass, is 1). Its
# nodes, the eigenvalues of the Jacobi matrix, are bracketed by bisection on
# Sturm counts and polished by Newton steps on the orthonormal recurrence;
# its weights are the Christoffel numbers 1 / sum_k q_k(x)^2 of the
# orthonormal polynomials q_k. Exact for polynomials of degree 2 n - 1.
gauss_rule <- function(alpha, beta, n) {
  alpha <- alpha[seq_len(n)]
  beta_k <- c(beta[seq_len(n)][-1L], 0)  # beta_1, ..., beta_{n-1}, 0
  root_beta <- sqrt(beta_k)
  # Gershgorin's interval holds every eigenvalue.
  radius <- root_beta + c(0, root_beta[-n])
  lo_all <- min(alpha - radius)
  hi_all <- max(alpha + radius)
  scale <- max(abs(lo_all), abs(hi_all), 1e-300)
  tiny <- .Machine$double.xmin
  # The number of eigenvalues below each x: the negative pivots of the
  # LDL' factorisation of J - x I.
  below <- function(x) {
    d <- alpha[1L] - x
    d[d == 0] <- -tiny
    count <- as.integer(d < 0)
    for (k in seq_len(n - 1L)) {
      d <- (alpha[k + 1L] - x) - beta_k[k] / d
      d[d == 0] <- -tiny
      count <- count + (d < 0)
    }
    count
  }
  m <- seq_len(n)
  lo <- rep(lo_all, n)
  hi <- rep(hi_all, n)
  tol <- 4 * .Machine$double.eps * scale
  for (iter in seq_len(200L)) {
    if (all(hi - lo <= tol)) break
    mid <- (lo + hi) / 2
    up <- below(mid) >= m
    hi[up] <- mid[up]
    lo[!up] <- mid[!up]
  }
  x <- (lo + hi) / 2
  for (iter in 1:3) {
    q <- orthonormal_recurrence(x, alpha, root_beta, n)
    step <- q$value / q$slope
    step[!is.finite(step)] <- 0
    inside <- x - step >= lo - tol & x - step <= hi + tol
    x[inside] <- x[inside] - step[inside]
  }
  q <- orthonormal_recurrence(x, alpha, root_beta, n)
  list(t = x, w = 1 / col_sums(q$table^2))
}

# q_0, ..., q_{n-1} at x (rows of `table`, one column per x), and q_n and
# its derivative (`value`, `slope`), from sqrt(beta_{k+1}) q_{k+1} =
# (x - alpha_k) q_k - sqrt(beta_k) q_{k-1}. beta_n is not known: `value`
# and `slope` are q_n times sqrt(beta_n), which leaves the Newton step.
orthonormal_recurrence <- function(x, alpha, root_beta, n) {
  table <- matrix(0, n, length(x))
  q_prev <- 0 * x
  q <- 1 + 0 * x
  dq_prev <- 0 * x
  dq <- 0 * x
  for (k in seq_len(n)) {
    table[k, ] <- q
    back <- if (k > 1L) root_beta[k - 1L] else 0
    down <- if (k < n) root_beta[k] else 1
    q_next <- ((x - alpha[k]) * q - back * q_prev) / down
    dq_next <- (q + (x - alpha[k]) * dq - back * dq_prev) / down
    q_prev <- q
    q <- q_next
    dq_prev <- dq
    dq <- dq_next
  }
  list(table = table, value = q, slope = dq)
}

# The probabilists' Hermite recurrence: the standard normal law.
hermite_rule <- function(n) {
  gauss_rule(rep(0, n), c(1, seq_len(n - 1L)), n)
}

# The Jacobi recurrence of the probability law on [-1, 1] with density
# proportional to (1 - s)^a (1 + s)^b, a, b > -1 (a = b = 0: Legendre).
jacobi_rule <- function(n, a, b) {
  k <- seq_len(n) - 1
  s <- 2 * k + a + b
  alpha <- (b^2 - a^2) / (s * (s + 2))
  alpha[1L] <- (b - a) / (a + b + 2)
  beta <- 1
  if (n > 1L) {
    k <- seq_len(n - 1L)
    s <- 2 * k + a + b
    beta <- c(1, 4 * k * (k + a) * (k + b) * (k + a + b) /
                (s^2 * (s + 1) * (s - 1)))
    # The general expression is 0/0 at k = 1 when a + b = -1.
    beta[2L] <- 4 * (1 + a) * (1 + b) / ((2 + a + b)^2 * (3 + a + b))
  }
  gauss_rule(alpha, beta, n)
}

# A Jacobi rule on [lo, hi] with the mass `mass`.
jacobi_on <- function(n, a, b, lo, hi, mass = 1) {
  r <- jacobi_rule(n, a, b)
  list(t = lo + (hi - lo) * ((r$t + 1) / 2), w = mass * r$w)
}

# A normal law truncated to [lo, hi] (standardised ends, possibly
# infinite): composite Gauss-Legendre rules on panels whose width keeps the
# change of log-density across each below 4, where 24 nodes integrate a
# polynomial of degree 20 times the density to far below rounding, and
# `nodes` one of degree 2 * (nodes - 14). The density is cut where it falls
# under e^-200 of its peak.
truncnorm_rule <- function(mean, sd, lo, hi, nodes = 24L) {
  peak <- min(max(0, lo), hi)
  reach <- sqrt(peak^2 + 400)
  lo <- max(lo, -reach)
  hi <- min(hi, reach)
  breaks <- lo
  u <- lo
  while (u < hi) {
    step <- min(1, 4 / (abs(u) + 1), 4 / (abs(u + 1) + 1))
    u <- min(u + step, hi)
    breaks <- c(breaks, u)
  }
  gl <- jacobi_rule(nodes, 0, 0)
  left <- breaks[-length(breaks)]
  half <- diff(breaks) / 2
  u <- rep(left + half, each = nodes) + rep(half, each = nodes) * gl$t
  w <- rep(half, each = nodes) * gl$w * stats::dnorm(u)
  list(t = mean + sd * u, w = w / fsum(w))
}

# The triangular law: a Jacobi rule of weight (1 + s) on the rising side
# and (1 - s) on the falling one, each with its side's mass.
triangular_rule <- function(n, min, mode, max) {
  width <- max - min
  parts <- list()
  if (mode > min) {
    parts$left <- jacobi_on(n, 0, 1, min, mode, (mode - min) / width)
  }
  if (mode < max) {
    parts$right <- jacobi_on(n, 1, 0, mode, max, (max - mode) / width)
  }
  list(t = unlist(lapply(parts, `[[`, "t"), use.names = FALSE),
       w = unlist(lapply(parts, `[[`, "w"), use.names = FALSE))
}

# A rule over the probability u in (0, 1) through the quantile function:
# E[f(t)] = integral over (0, 1) of f(h(q(u))) du, by the tanh-sinh
# (double-exponential) rule u = 1 / (1 + exp(-pi sinh(tau))), tau = k *
# step, which copes with the singularities of q at 0 and 1. The nodes go
# out until the tail probability is about 1e-304; the upper tail comes from
# `q_upper` (v -> q(1 - v)), so that it is not lost to 1 - v rounding to 1.
# Nodes whose natural value is not finite (underflow far in a tail) are
# dropped from the ends.
quantile_rule <- function(law, step) {
  reach <- asinh(700 / pi)
  k <- seq.int(-floor(reach / step), floor(reach / step))
  tau <- k * step
  m <- exp(-pi * abs(sinh(tau)))
  tail <- m / (1 + m)
  w <- step * pi * cosh(tau) * tail * (1 / (1 + m))
  x <- numeric(length(tau))
  low <- tau < 0
  high <- tau > 0
  x[low] <- law$q(tail[low])
  x[!low & !high] <- law$q(0.5)
  q_upper <- law$q_upper
  if (is.null(q_upper)) {
    q_upper <- function(v) law$q(1 - v)
  }
  x[high] <- q_upper(tail[high])
  t <- law$natural(x)
  ok <- is.finite(t)
  kept <- which(ok)
  if (!length(kept) || !all(ok[kept[1]:kept[length(kept)]])) {
    abort_arg("law", paste0(
      "gives natural values that are not finite inside its support ",
      "(through `q` and `natural`)."
    ))
  }
  list(t = t[kept], w = w[kept])
}
