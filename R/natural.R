# The natural variable of an input: the variable in which a smooth
# response stays smooth (x for a normal or a bounded law, log x for a
# lognormal), mapped affinely onto [-1, 1] for the Legendre basis. The laws
# carry it (`natural`, `natural_support`; see new_law()); the helpers here
# check a user's choice and build the affine map.

# `natural` of a custom law: finite and increasing inside the support, and
# defined (possibly infinite) at its ends.
check_natural <- function(natural, support, x_probe) {
  t_probe <- suppressWarnings(call_law(natural, x_probe, "natural"))
  t_ends <- suppressWarnings(call_law(natural, support, "natural"))
  if (anyNA(t_probe) || !all(is.finite(t_probe)) ||
      any(diff(t_probe) <= 0)) {
    abort_arg("natural", paste0(
      "must be increasing and finite inside the support; at ",
      paste(format(x_probe, digits = 4), collapse = ", "), " it gives ",
      paste(format(t_probe, digits = 4), collapse = ", "), "."
    ))
  }
  if (anyNA(t_ends) || t_ends[1] > t_probe[1] || t_ends[2] < t_probe[5]) {
    abort_arg("natural", paste0(
      "must be defined and increasing up to the ends of the support (",
      format(support[1]), ", ", format(support[2]), "), where it gives ",
      format(t_ends[1]), " and ", format(t_ends[2]), "."
    ))
  }
  invisible(natural)
}

# The quantile function of the upper tail, v -> q(1 - v). 1 - v rounds to 1
# below v = 2^-53, so the far upper tail is reached through `lower.tail =
# FALSE` when q takes it (as base R's quantile functions do).
upper_quantile <- function(q, args, q_fun, probe) {
  if (!is.function(q) || !"lower.tail" %in% names(formals(q)) ||
      "lower.tail" %in% names(args)) {
    return(function(v) q_fun(1 - v))
  }
  q_upper <- function(v) do.call(q, c(list(v), args, lower.tail = FALSE))
  x_up <- call_law(q_upper, probe, "q")
  x_low <- call_law(q_fun, 1 - probe, "q")
  scale <- max(abs(x_low))
  if (anyNA(x_up) || max(abs(x_up - x_low)) > 1e-6 * scale) {
    abort_arg("q", paste0(
      "takes `lower.tail`, but q(v, lower.tail = FALSE) is not q(1 - v): ",
      paste(format(x_up, digits = 4), collapse = ", "), " against ",
      paste(format(x_low, digits = 4), collapse = ", "), " at v = ",
      paste(format(probe), collapse = ", "), "."
    ))
  }
  q_upper
}

# The affine map of a natural variable t from [a, b] onto [-1, 1]. The
# expression is rescale_unit()'s, so a uniform input keeps its bits.
natural_to_unit <- function(t, a, b) {
  (t - a) / (b - a) * 2 - 1
}
