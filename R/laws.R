# Input laws: each is a list of class "korvane_law" holding its family, its
# parameters, its support, and closures p (distribution function) and q
# (quantile function). How an input is mapped onto [-1, 1] is in
# R/inputs.R.

#' Laws of the inputs of a metamodel
#'
#' Constructors of the probability laws that [pce_fit()] takes for its
#' inputs (argument `laws`) and that [design_runs()] draws from. Each input
#' \eqn{x}{x} is mapped onto \eqn{[-1, 1]}{[-1, 1]} by \eqn{z = 2 F(x) - 1}{z =
#' 2 F(x) - 1}, where \eqn{F}{F} is its distribution function; \eqn{z}{z} is
#' then uniform, the Legendre basis is orthogonal for it, and the Sobol' indices
#' of [sobol_indices()] hold unchanged (the inputs are independent).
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
#' @section Convergence: A smooth function of a uniform input is
#'   approximated by Legendre polynomials in \eqn{z}{z} at the speed of its
#'   smoothness. Through \eqn{z = 2 F(x) - 1}{z = 2 F(x) - 1}, a law with
#'   unbounded support stretches the ends of \eqn{[-1, 1]}{[-1, 1]} onto its
#'   tails: even the input \eqn{x}{x} itself becomes a function of \eqn{z}{z}
#'   with infinite slopes at \eqn{\pm 1}{+-1}, so that the error falls slowly
#'   with the degree. For a normal input, the Legendre terms of degree up to 5
#'   leave about 0.5 % of the variance of \eqn{x}{x} unexplained and those up to
#'   9 about 0.16 %: a metamodel of a model driven by a normal input reaches a
#'   held-out Q² near 0.99 to 0.999, rarely the 0.9999 that a smooth function of
#'   uniform inputs gets. The vignette (`vignette("korvane")`) measures this.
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
#' @return An object of class `"korvane_law"`: a list with `family`,
#'   `params` (a named numeric vector, or the arguments of `law_custom()`),
#'   `support` (its two ends, possibly infinite), and the functions `p` and
#'   `q`. It has [format()] and [print()] methods.
#' @seealso [law_to_unit()] for the map, [design_runs()] for a design,
#'   [pce_fit()].
#' @examples
#' law_normal(0.10, 0.0161812)
#' law_lognormal(7.71, 1.0056)
#' law_triangular(0, 1, 4)
#' law_custom(pweibull, qweibull, shape = 2, scale = 3, name = "Weibull")
#' @name laws
NULL

#' @rdname laws
#' @export
law_uniform <- function(min, max) {
  min <- check_scalar(min, "min")
  max <- check_scalar(max, "max")
  check_order(min, max)
  new_law("uniform", c(min = min, max = max), c(min, max),
          p = function(x) stats::punif(x, min, max),
          q = function(u) stats::qunif(u, min, max))
}

#' @rdname laws
#' @export
law_normal <- function(mean, sd) {
  mean <- check_scalar(mean, "mean")
  sd <- check_positive(sd, "sd")
  new_law("normal", c(mean = mean, sd = sd), c(-Inf, Inf),
          p = function(x) stats::pnorm(x, mean, sd),
          q = function(u) stats::qnorm(u, mean, sd))
}

#' @rdname laws
#' @export
law_lognormal <- function(meanlog, sdlog) {
  meanlog <- check_scalar(meanlog, "meanlog")
  sdlog <- check_positive(sdlog, "sdlog")
  new_law("lognormal", c(meanlog = meanlog, sdlog = sdlog), c(0, Inf),
          p = function(x) stats::plnorm(x, meanlog, sdlog),
          q = function(u) stats::qlnorm(u, meanlog, sdlog))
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
          p = function(x) stats::pbeta((x - min) / width, shape1, shape2),
          q = function(u) min + width * stats::qbeta(u, shape1, shape2))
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
          p = function(x) {
            x <- pmin(pmax(x, min), max)
            # Each branch divides by its side's width: keep a side of
            # width 0 out of reach.
            first <- if (right == 0) x <= mode else x < mode
            ifelse(first, (x - min)^2 / (width * left),
                   1 - (max - x)^2 / (width * right))
          },
          q = function(u) {
            ifelse(u <= u_mode, min + sqrt(u * width * left),
                   max - sqrt((1 - u) * width * right))
          })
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
          p = function(x) {
            x <- pmin(pmax(x, min), max)
            (stats::pnorm(x, mean, sd) - p_min) / mass
          },
          q = function(u) stats::qnorm(p_min + u * mass, mean, sd))
}

#' @rdname laws
#' @export
law_custom <- function(p, q, ..., name = "custom") {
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
  new_law(name, args, support, p = p_fun, q = q_fun)
}

new_law <- function(family, params, support, p, q) {
  structure(list(family = family, params = params, support = support,
                 p = p, q = q),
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
