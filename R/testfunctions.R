# Test functions of sensitivity analysis whose Sobol' indices are known in
# closed form, so that a metamodel's indices can be checked against them.

#' The Ishigami function and its analytic Sobol' indices
#'
#' `ishigami()` evaluates \eqn{f(x) = \sin x_1 + a \sin^2 x_2 +
#' b x_3^4 \sin x_1}{f(x) = sin(x1) + a sin(x2)^2 + b x3^4 sin(x1)}, a
#' standard benchmark of sensitivity analysis, whose three inputs are
#' independent and uniform on \eqn{[-\pi, \pi]}{[-pi, pi]}.
#' `ishigami_indices()` gives its first-order and total Sobol' indices,
#' computed from the closed-form partial variances
#' \deqn{V_1 = (1 + b\pi^4/5)^2/2,\quad V_2 = a^2/8,\quad V_3 = 0,\quad
#' V_{13} = 8 b^2 \pi^8/225,}{V1 = (1 + b pi^4/5)^2/2, V2 = a^2/8, V3 = 0,
#' V13 = 8 b^2 pi^8/225,}
#' all other partial variances being zero.
#'
#' @param x A numeric matrix or data frame with three columns, one row per
#'   point, in the original units (each column in \eqn{[-\pi, \pi]}{[-pi,
#'   pi]}).
#' @param a,b The function's two constants; the usual values are 7 and 0.1.
#' @return `ishigami()`: a numeric vector, one value per row of `x`.
#'   `ishigami_indices()`: a data frame of class `"korvane_sobol"` (see
#'   [sobol_indices()]) with columns `input`, `first` and `total`, and the
#'   attributes `variance` (the total variance) and `second_order` (the
#'   three second-order indices).
#' @references Ishigami, T. and Homma, T. (1990). An importance
#'   quantification technique in uncertainty analysis for computer models.
#'   *Proceedings of the First International Symposium on Uncertainty
#'   Modelling and Analysis*, 398--403.
#' @seealso [sobol_g()] for a second test function, [pce_fit()] and
#'   [sobol_indices()] to estimate the indices from a sample.
#' @examples
#' x <- matrix(c(0, 0, 0, pi / 2, pi / 2, 1), nrow = 2, byrow = TRUE)
#' ishigami(x)
#' ishigami_indices()
#' @export
ishigami <- function(x, a = 7, b = 0.1) {
  x <- check_numeric_matrix(x, "x")
  if (ncol(x) != 3L) {
    abort_arg("x", paste0("must have 3 columns, not ", ncol(x), "."))
  }
  a <- check_scalar(a, "a")
  b <- check_scalar(b, "b")
  s1 <- sin(x[, 1])
  s2 <- sin(x[, 2])
  s1 + a * s2^2 + b * x[, 3]^4 * s1
}

#' @rdname ishigami
#' @export
ishigami_indices <- function(a = 7, b = 0.1) {
  a <- check_scalar(a, "a")
  b <- check_scalar(b, "b")
  v1 <- (1 + b * pi^4 / 5)^2 / 2
  v2 <- a^2 / 8
  v3 <- 0
  v13 <- 8 * b^2 * pi^8 / 225
  v <- v1 + v2 + v13
  new_sobol(
    inputs = default_inputs(3L),
    first = c(v1, v2, v3) / v,
    total = c(v1 + v13, v2, v3 + v13) / v,
    variance = v,
    second = data.frame(
      input1 = c("x1", "x1", "x2"), input2 = c("x2", "x3", "x3"),
      second = c(0, v13, 0) / v
    )
  )
}

#' The Sobol' g-function and its analytic Sobol' indices
#'
#' `sobol_g()` evaluates \eqn{g(x) = \prod_j (|4 x_j - 2| + a_j) / (1 +
#' a_j)}{g(x) = prod_j (|4 x_j - 2| + a_j) / (1 + a_j)}, whose inputs are
#' independent and uniform on \[0, 1\]. The smaller \eqn{a_j \ge 0}{a_j >=
#' 0}, the more input \eqn{j}{j} matters. `sobol_g_indices()` gives the
#' first-order and total indices from the closed-form partial variances
#' \eqn{V_j = 1 / (3 (1 + a_j)^2)}{V_j = 1 / (3 (1 + a_j)^2)}: the total
#' variance is \eqn{\prod_j (1 + V_j) - 1}{prod_j (1 + V_j) - 1}, the
#' first-order index of input \eqn{j}{j} is \eqn{V_j / V}{V_j / V} and its
#' total index \eqn{V_j \prod_{k \ne j} (1 + V_k) / V}{V_j prod_{k != j}
#' (1 + V_k) / V}.
#'
#' The function is not smooth (its derivative jumps at \eqn{x_j = 1/2}{x_j =
#' 1/2}), so a polynomial expansion converges to it much more slowly than to the
#' Ishigami function: a harder test.
#'
#' @param x A numeric matrix or data frame with `length(a)` columns, one row
#'   per point, each column in \[0, 1\].
#' @param a The non-negative constants \eqn{a_j}{a_j}, one per input. The
#'   default, `c(0, 1, 4.5, 9, 99, 99, 99, 99)`, is the classic choice of
#'   eight inputs of decreasing importance.
#' @return `sobol_g()`: a numeric vector, one value per row of `x`.
#'   `sobol_g_indices()`: a data frame of class `"korvane_sobol"` with
#'   columns `input`, `first` and `total`, and the attribute `variance`
#'   and `second_order` (every pair, \eqn{V_j V_k / V}{V_j V_k / V}).
#' @references Saltelli, A. and Sobol', I. M. (1995). About the use of rank
#'   transformation in sensitivity analysis of model output. *Reliability
#'   Engineering and System Safety*, 50(3), 225--239.
#' @seealso [ishigami()].
#' @examples
#' sobol_g(matrix(0.5, nrow = 1, ncol = 8))
#' sobol_g_indices(a = c(0, 1, 9))
#' @export
sobol_g <- function(x, a = c(0, 1, 4.5, 9, 99, 99, 99, 99)) {
  a <- check_g_constants(a)
  x <- check_numeric_matrix(x, "x")
  if (ncol(x) != length(a)) {
    abort_arg("x", paste0("must have ", length(a), " columns (one per ",
                          "element of `a`), not ", ncol(x), "."))
  }
  g <- rep(1, nrow(x))
  for (j in seq_along(a)) {
    g <- g * ((abs(4 * x[, j] - 2) + a[j]) / (1 + a[j]))
  }
  g
}

#' @rdname sobol_g
#' @export
sobol_g_indices <- function(a = c(0, 1, 4.5, 9, 99, 99, 99, 99)) {
  a <- check_g_constants(a)
  d <- length(a)
  vj <- 1 / (3 * (1 + a)^2)
  v <- prod(1 + vj) - 1
  total <- vapply(seq_len(d), function(j) vj[j] * prod(1 + vj[-j]),
                  numeric(1)) / v
  inputs <- default_inputs(d)
  pairs <- input_pairs(d)
  new_sobol(
    inputs = inputs, first = vj / v, total = total, variance = v,
    second = data.frame(
      input1 = inputs[pairs[1, ]], input2 = inputs[pairs[2, ]],
      second = vj[pairs[1, ]] * vj[pairs[2, ]] / v
    )
  )
}

check_g_constants <- function(a) {
  a <- check_numeric_vector(a, "a", allow_na = FALSE, finite = TRUE)
  if (length(a) == 0L) {
    abort_arg("a", "must have at least one element.")
  }
  if (any(a < 0)) {
    abort_arg("a", "must contain only non-negative values.")
  }
  a
}

#' The borehole function
#'
#' Water flow through a borehole (m³/year), a standard benchmark of
#' metamodelling and sensitivity analysis with eight inputs:
#' \deqn{f = \frac{2 \pi T_u (H_u - H_l)}{\ln(r / r_w) \left(1 +
#' \frac{2 L T_u}{\ln(r / r_w) r_w^2 K_w} + \frac{T_u}{T_l}\right)}.}{f =
#' 2 pi Tu (Hu - Hl) / (ln(r/rw) (1 + 2 L Tu / (ln(r/rw) rw^2 Kw) +
#' Tu/Tl)).}
#' Its indices have no closed form; with the uniform ranges of
#' `borehole_bounds()` the total indices are about 0.87 for `rw`, 0.05 for
#' `Hu`, `Hl` and `L`, 0.01 for `Kw` and below 0.001 for the others.
#'
#' @param x A numeric matrix or data frame with eight columns, in the order
#'   `rw`, `r`, `Tu`, `Hu`, `Tl`, `Hl`, `L`, `Kw` (or with those names, in
#'   any order), one row per point.
#' @return `borehole()`: a numeric vector, one value per row of `x`.
#'   `borehole_bounds()`: a data frame with the columns `input`, `lower`
#'   and `upper`, the usual uniform ranges of the inputs.
#' @references Harper, W. V. and Gupta, S. K. (1983). Sensitivity/uncertainty
#'   analysis of a borehole scenario comparing Latin hypercube sampling and
#'   deterministic sensitivity approaches. Office of Nuclear Waste Isolation,
#'   Battelle Memorial Institute, BMI/ONWI-516.
#' @seealso [ishigami()], [sobol_g()].
#' @examples
#' b <- borehole_bounds()
#' x <- matrix((b$lower + b$upper) / 2, nrow = 1,
#'             dimnames = list(NULL, b$input))
#' borehole(x)
#' @export
borehole <- function(x) {
  inputs <- borehole_bounds()$input
  if (is.data.frame(x) || is.matrix(x)) {
    nm <- colnames(x)
    if (!is.null(nm) && setequal(nm, inputs) && anyDuplicated(nm) == 0L) {
      x <- x[, inputs, drop = FALSE]
    }
  }
  x <- check_numeric_matrix(x, "x")
  if (ncol(x) != 8L) {
    abort_arg("x", paste0("must have 8 columns, not ", ncol(x), "."))
  }
  rw <- x[, 1]
  r <- x[, 2]
  tu <- x[, 3]
  hu <- x[, 4]
  tl <- x[, 5]
  hl <- x[, 6]
  len <- x[, 7]
  kw <- x[, 8]
  # Radii that are not positive and distinct made NaN or Inf in silence.
  bad <- which(!(rw > 0 & r > 0 & r != rw))
  if (length(bad)) {
    abort_arg("x", paste0(
      "must hold positive and distinct radii `rw` and `r` (columns 1 and ",
      "2), whose log ratio the flow divides by: not so at ",
      format_rows(bad), "."
    ))
  }
  lr <- log(r / rw)
  2 * pi * tu * (hu - hl) /
    (lr * (1 + 2 * len * tu / (lr * rw^2 * kw) + tu / tl))
}

#' @rdname borehole
#' @export
borehole_bounds <- function() {
  data.frame(
    input = c("rw", "r", "Tu", "Hu", "Tl", "Hl", "L", "Kw"),
    lower = c(0.05, 100, 63070, 990, 63.1, 700, 1120, 9855),
    upper = c(0.15, 50000, 115600, 1110, 116, 820, 1680, 12045)
  )
}
