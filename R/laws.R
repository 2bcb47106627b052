# Input laws: each is a list of class "korvane_law" holding its family, its
# parameters, its support, and closures p (distribution function) and q
# (quantile function). How an input is mapped onto [-1, 1] is in
# R/inputs.R.

#' Laws of the inputs of a metamodel
#'
#' Constructors of the probability laws that [pce_fit()] takes for its inputs
#' (argument `laws`) and that [design_runs()] draws from. Each input
#' \eqn{x}{x} is mapped onto \eqn{[-1, 1]}{[-1, 1]} through its *natural
#' variable* (see below), or, with `pce_fit(map = "cdf")`, by
#' \eqn{z = 2 F(x) - 1}{z = 2 F(x) - 1}, where \eqn{F}{F} is its
#' distribution function; the inputs are independent, and [sobol_indices()]
#' splits the variance under their laws either way.
#'
#' * `law_uniform(min, max)`: uniform on \[`min`, `max`\], the map of
#'   [rescale_unit()] (bit for bit); the default of [pce_fit()].
#' * `law_normal(mean, sd)`: normal.
#' * `law_lognormal(meanlog, sdlog)`: lognormal, the log of the input being
#'   normal with mean `meanlog` and standard deviation `sdlog`.
#' * `law_beta(shape1, shape2, min, max)`: beta on \[`min`, `max`\].
#' * `law_triangular(min, mode, max)`: triangular.
#' * `law_truncnorm(mean, sd, min, max)`: normal with mean `mean` and
#'   standard deviation `sd` before truncation to \[`min`, `max`\] (either
#'   may be infinite, not both).
#' * `law_custom(p, q, ..., name)`: any continuous law given by its
#'   distribution and quantile functions, such as base R's `p*`/`q*` pairs:
#'   `law_custom(pweibull, qweibull, shape = 2, scale = 3)`. The arguments
#'   in `...` are passed to both functions after the first.
#'
#' @section Natural variable: Each law also records the *natural variable* of
#'   its input, \eqn{t = h(x)}{t = h(x)}: the variable in which a response
#'   that is smooth in the input stays smooth, so that Legendre polynomials in
#'   \eqn{t}{t}, mapped affinely onto \eqn{[-1, 1]}{[-1, 1]}, converge fast
#'   where those in \eqn{z = 2 F(x) - 1}{z = 2 F(x) - 1} converge slowly (see
#'   *Convergence*). Legendre terms in \eqn{t}{t} are not orthogonal under the
#'   law, so the variance of an expansion in them is split through the law's
#'   orthonormal polynomials, which need the moments of \eqn{t}{t} up to
#'   degree 20 (twice the fit's degree past 10). It is the map of
#'   [pce_fit()] by default.
#'
#'   * Uniform: \eqn{t = x}{t = x}, on \[`min`, `max`\]; mapped from its
#'     support, this is the map of [rescale_unit()], under which the basis is
#'     already orthogonal.
#'   * Normal: \eqn{t = x}{t = x}, unbounded.
#'   * Lognormal: \eqn{t = \log x}{t = log x}, normal with mean `meanlog`
#'     and standard deviation `sdlog`, unbounded.
#'   * Beta: \eqn{t = x}{t = x}, on \[`min`, `max`\].
#'   * Triangular: \eqn{t = x}{t = x}, on \[`min`, `max`\].
#'   * Truncated normal: \eqn{t = x}{t = x}, on \[`min`, `max`\]; an infinite
#'     end stays infinite.
#'   * Custom: the function `natural` (vectorised and increasing on the
#'     support, such as `log` or `identity`), with the support through it;
#'     an end it sends to infinity is unbounded. `NULL`, the default, gives
#'     the law none: it keeps the map through \eqn{F}{F}, which suits any law,
#'     and is the only choice when the moments of \eqn{t}{t} up to degree 20
#'     do not exist (heavy tails). The moments are integrated over the
#'     quantile function `q`; its far upper tail (beyond \eqn{u = 1 -
#'     2^{-53}}{u = 1 - 2^-53}) is reached only when `q` takes a
#'     `lower.tail` argument, as base R's quantile functions do, and a `q`
#'     with a kink inside (0, 1), as a law defined piece by piece has, is
#'     integrated too slowly: give such a law by its constructor.
#'
#' @section Convergence: A smooth function of a uniform input is approximated
#'   by Legendre polynomials in \eqn{z}{z} at the speed of its smoothness, and
#'   so is a smooth function of the natural variable of any other law. Through
#'   \eqn{z = 2 F(x) - 1}{z = 2 F(x) - 1}, a law with unbounded support
#'   stretches the ends of \eqn{[-1, 1]}{[-1, 1]} onto its tails: even the
#'   input \eqn{x}{x} itself becomes a function of \eqn{z}{z} with infinite
#'   slopes at \eqn{\pm 1}{+-1}, so that the error falls slowly with the
#'   degree. For a normal input, the Legendre terms of degree up to 5 leave
#'   about 0.5 % of the variance of \eqn{x}{x} unexplained and those up to 9
#'   about 0.16 %: a metamodel fitted through \eqn{F}{F} of a model driven by
#'   a normal input reaches a held-out Q² near 0.99 to 0.999, where the
#'   natural variable gives what a smooth function of uniform inputs gets. The
#'   vignette (`vignette("korvane")`) measures both.
#'
#' @param min,max The ends of the support.
#' @param mean,sd The mean and standard deviation of the normal law (for
#'   `law_truncnorm()`, before truncation).
#' @param meanlog,sdlog The mean and standard deviation of the log of a
#'   lognormal input.
#' @param shape1,shape2 The shapes of the beta law, as in [stats::dbeta()].
#' @param mode The mode of the triangular law, in \[`min`, `max`\].
#' @param p,q The distribution and the quantile functions of a continuous
#'   law, each taking a numeric vector first. `q` must be the inverse of
#'   `p`; they are checked at a few points.
#' @param ... For `law_custom()`, named arguments passed to `p` and `q`.
#' @param name For `law_custom()`, the law's name, used when printing.
#' @param natural For `law_custom()`, the natural variable of the input
#'   (see *Natural variable*): an increasing function such as `log` or
#'   `identity`, or `NULL` for none.
#' @return An object of class `"korvane_law"`: a list with `family`,
#'   `params` (a named numeric vector, or the arguments of `law_custom()`),
#'   `support` (its two ends, possibly infinite), the functions `p` and
#'   `q`, `natural` (the function giving the natural variable, or `NULL`)
#'   and `natural_support` (the ends of the natural variable's support, or
#'   `NULL`). It has [format()] and [print()] methods.
#' @seealso [law_to_unit()] for the map, [design_runs()] for a design,
#'   [pce_fit()].
#' @examples
#' law_normal(0.10, 0.0161812)
#' law_lognormal(7.71, 1.0056)
#' law_triangular(0, 1, 4)
#' law_custom(pweibull, qweibull, shape = 2, scale = 3, name = "Weibull")
#' law_custom(pweibull, qweibull, shape = 2, scale = 3, natural = log)
#' @name laws
NULL

#' @rdname laws
#' @export
law_uniform <- function(min, max) {
  min <- check_scalar(min, "min")
  max <- check_scalar(max, "max")
  check_order(min, max)
  new_law("uniform", c(min = min, max = max), c(min, max),
          p_fun = function(x) stats::punif(x, min, max),
          q_fun = function(u) stats::qunif(u, min, max), natural = identity)
}

#' @rdname laws
#' @export
law_normal <- function(mean, sd) {
  mean <- check_scalar(mean, "mean")
  sd <- check_positive(sd, "sd")
  new_law("normal", c(mean = mean, sd = sd), c(-Inf, Inf),
          p_fun = function(x) stats::pnorm(x, mean, sd),
          q_fun = function(u) stats::qnorm(u, mean, sd), natural = identity)
}

#' @rdname laws
#' @export
law_lognormal <- function(meanlog, sdlog) {
  meanlog <- check_scalar(meanlog, "meanlog")
  sdlog <- check_positive(sdlog, "sdlog")
  new_law("lognormal", c(meanlog = meanlog, sdlog = sdlog), c(0, Inf),
          p_fun = function(x) stats::plnorm(x, meanlog, sdlog),
          q_fun = function(u) stats::qlnorm(u, meanlog, sdlog), natural = log)
}

#' @rdname laws
#' @export
law_beta <- function(shape1, shape2, min = 0, max = 1) {
  shape1 <- check_positive(shape1, "shape1")
  shape2 <- check_positive(shape2, "shape2")
  min <- check_scalar(min, "min")
  max <- check_scalar(max, "max")
  check_order(min, max)
  width <- max - min
  new_law("beta", c(shape1 = shape1, shape2 = shape2, min = min, max = max),
          c(min, max),
          p_fun = function(x) stats::pbeta((x - min) / width, shape1, shape2),
          q_fun = function(u) min + width * stats::qbeta(u, shape1, shape2),
          natural = identity)
}

#' @rdname laws
#' @export
law_triangular <- function(min, mode, max) {
  min <- check_scalar(min, "min")
  mode <- check_scalar(mode, "mode")
  max <- check_scalar(max, "max")
  check_order(min, max)
  if (mode < min || mode > max) {
    abort_arg("mode", paste0("must be in [`min`, `max`] = [", format(min),
                             ", ", format(max), "], not ", format(mode), "."))
  }
  width <- max - min
  left <- mode - min
  right <- max - mode
  u_mode <- left / width
  new_law("triangular", c(min = min, mode = mode, max = max), c(min, max),
          p_fun = function(x) {
            x <- pmin(pmax(x, min), max)
            # Each branch divides by its side's width: keep a side of
            # width 0 out of reach.
            first <- if (right == 0) x <= mode else x < mode
            ifelse(first, (x - min)^2 / (width * left),
                   1 - (max - x)^2 / (width * right))
          },
          q_fun = function(u) {
            ifelse(u <= u_mode, min + sqrt(u * width * left),
                   max - sqrt((1 - u) * width * right))
          },
          natural = identity)
}

#' @rdname laws
#' @export
law_truncnorm <- function(mean, sd, min = -Inf, max = Inf) {
  mean <- check_scalar(mean, "mean")
  sd <- check_positive(sd, "sd")
  min <- check_end(min, "min")
  max <- check_end(max, "max")
  check_order(min, max)
  if (!is.finite(min) && !is.finite(max)) {
    abort_arg("min", "or `max` must be finite: give law_normal() instead.")
  }
  p_min <- stats::pnorm(min, mean, sd)
  p_max <- stats::pnorm(max, mean, sd)
  mass <- p_max - p_min
  if (!(mass > 0)) {
    abort_arg("min", paste0(
      "and `max` leave no probability of the normal law (mean ",
      format(mean), ", sd ", format(sd), ") between them."
    ))
  }
  new_law("truncated normal",
          c(mean = mean, sd = sd, min = min, max = max), c(min, max),
          p_fun = function(x) {
            x <- pmin(pmax(x, min), max)
            (stats::pnorm(x, mean, sd) - p_min) / mass
          },
          q_fun = function(u) stats::qnorm(p_min + u * mass, mean, sd),
          natural = identity)
}

#' @rdname laws
#' @export
law_custom <- function(p, q, ..., name = "custom", natural = NULL) {
  if (!is.function(p)) {
    abort_arg("p", paste0("must be a distribution function, not ",
                          describe_type(p), "."))
  }
  if (!is.function(q)) {
    abort_arg("q", paste0("must be a quantile function, not ",
                          describe_type(q), "."))
  }
  if (!is.character(name) || length(name) != 1L || is.na(name) ||
      !nzchar(name)) {
    abort_arg("name", paste0("must be a single non-empty string, not ",
                             describe_type(name), "."))
  }
  if (!is.null(natural) && !is.function(natural)) {
    abort_arg("natural", paste0(
      "must be an increasing function such as log or identity, or NULL, ",
      "not ", describe_type(natural), "."
    ))
  }
  args <- list(...)
  if (length(args) && (is.null(names(args)) || !all(nzchar(names(args))))) {
    abort_arg("...", "must be named arguments of `p` and `q`.")
  }
  p_fun <- function(x) do.call(p, c(list(x), args))
  q_fun <- function(u) do.call(q, c(list(u), args))
  support <- call_law(q_fun, c(0, 1), "q")
  probe <- c(0.01, 0.25, 0.5, 0.75, 0.99)
  x_probe <- call_law(q_fun, probe, "q")
  if (anyNA(x_probe) || !all(is.finite(x_probe)) ||
      any(diff(x_probe) <= 0)) {
    abort_arg("q", paste0(
      "must be an increasing quantile function, finite inside (0, 1); ",
      "at ", paste(format(probe), collapse = ", "), " it gives ",
      paste(format(x_probe), collapse = ", "), "."
    ))
  }
  if (anyNA(support) || support[1] >= support[2]) {
    abort_arg("q", "must give the ends of the support at 0 and 1.")
  }
  u_back <- call_law(p_fun, x_probe, "p")
  if (anyNA(u_back) || max(abs(u_back - probe)) > 1e-6) {
    abort_arg("p", paste0(
      "must be the distribution function whose inverse is `q`: ",
      "p(q(u)) is ", paste(format(u_back, digits = 4), collapse = ", "),
      " at u = ", paste(format(probe), collapse = ", "), "."
    ))
  }
  q_upper <- NULL
  if (!is.null(natural)) {
    check_natural(natural, support, x_probe)
    q_upper <- upper_quantile(q, args, q_fun, probe)
  }
  new_law(name, args, support, p_fun = p_fun, q_fun = q_fun,
          natural = natural, q_upper = q_upper)
}

# A law of the package's own. A custom law's parameters are the arguments
# of law_custom(), a list: its family is the user's name and says nothing
# of its map or its rule.
is_builtin_law <- function(law) {
  is.numeric(law$params) &&
    law$family %in% c("normal", "lognormal", "uniform", "beta",
                      "triangular", "truncated normal")
}

is_uniform <- function(law) {
  identical(law$family, "uniform") && is_builtin_law(law)
}

# `natural` maps the input onto its natural variable (NULL: the law keeps
# the map through its distribution function); `natural_support` is the
# support through it. `p_fun` and `q_fun`, the distribution and quantile
# functions, are the law's `p` and `q`. `q_upper`, for custom laws with a
# natural variable, is v -> q(1 - v), accurate in the far upper tail when
# it can be.
new_law <- function(family, params, support, p_fun, q_fun, natural = NULL,
                    q_upper = NULL) {
  natural_support <- if (!is.null(natural)) {
    suppressWarnings(as.double(natural(support)))
  }
  structure(list(family = family, params = params, support = support,
                 p = p_fun, q = q_fun, natural = natural,
                 natural_support = natural_support, q_upper = q_upper),
            class = "korvane_law")
}

# p or q of a user's law, its failures and odd results as errors naming it.
call_law <- function(f, v, arg) {
  out <- tryCatch(f(v), error = function(e) {
    abort_arg(arg, paste0("failed: ", conditionMessage(e)))
  })
  if (!is.numeric(out) || length(out) != length(v)) {
    abort_arg(arg, paste0("must return one number per value, not ",
                          describe_type(out), "."))
  }
  as.double(out)
}

check_positive <- function(x, arg) {
  x <- check_scalar(x, arg)
  if (!(x > 0)) {
    abort_arg(arg, paste0("must be positive, not ", format(x), "."))
  }
  x
}

# An end of a truncation: a number, possibly infinite, not NA.
check_end <- function(x, arg) {
  if (!is_plain_numeric(x) || length(x) != 1L) {
    abort_arg(arg, paste0("must be a single number, not ",
                          describe_type(x), "."))
  }
  if (is.na(x)) {
    abort_arg(arg, "must not be missing.")
  }
  as.double(x)
}

check_order <- function(min, max) {
  if (!(min < max)) {
    abort_arg("max", paste0("must be above `min` (", format(min),
                            "), not ", format(max), "."))
  }
}

#' @rdname laws
#' @param x A law.
#' @param digits Significant digits of the parameters.
#' @export
format.korvane_law <- function(x, digits = 6, ...) {
  params <- x$params
  shown <- if (is.numeric(params)) {
    paste0(names(params), " = ",
           vapply(params, format, character(1), digits = digits),
           collapse = ", ")
  } else {
    keep <- vapply(params, function(v) is.atomic(v) && length(v) == 1L,
                   logical(1))
    paste0(names(params)[keep], " = ",
           vapply(params[keep], function(v) format(v, digits = digits),
                  character(1)), collapse = ", ")
  }
  paste0(x$family, "(", shown, ")")
}

#' @rdname laws
#' @export
print.korvane_law <- function(x, ...) {
  cat("Input law: ", format(x, ...), "\n", sep = "")
  cat("  support [", format(x$support[1]), ", ", format(x$support[2]),
      "]\n", sep = "")
  invisible(x)
}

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
# FALSE` when the user's q, `q_user`, takes it (as base R's quantile
# functions do).
upper_quantile <- function(q_user, args, q_fun, probe) {
  if (!is.function(q_user) ||
      !"lower.tail" %in% names(formals(q_user)) ||
      "lower.tail" %in% names(args)) {
    return(function(v) q_fun(1 - v))
  }
  q_upper <- function(v) {
    do.call(q_user, c(list(v), args, lower.tail = FALSE))
  }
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
