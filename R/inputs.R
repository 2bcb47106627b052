# The inputs of a metamodel: their laws and bounds, resolved once per fit,
# and the one map of their values onto [-1, 1], used by the fit and by
# predict(): linear for a uniform input, through the natural variable of
# any other law, or through its distribution function on request.

# One law per input, named by input. `laws` is a single law (for every
# input) or a list of them, by name when it has the inputs' names and by
# position otherwise.
resolve_laws <- function(laws, inputs) {
  d <- length(inputs)
  if (inherits(laws, "korvane_law")) {
    laws <- rep(list(laws), d)
  }
  if (!is.list(laws) || is.data.frame(laws)) {
    abort_arg("laws", paste0(
      "must be a law (such as law_normal(0, 1)) or a list of laws, one ",
      "per input, not ", describe_type(laws), "."
    ))
  }
  nm <- names(laws)
  if (!is.null(nm) && all(nzchar(nm))) {
    unknown <- setdiff(nm, inputs)
    if (length(unknown)) {
      abort_arg("laws", paste0(
        "names inputs that `x` does not have: ", quote_names(unknown), "."
      ))
    }
    absent <- setdiff(inputs, nm)
    if (length(absent)) {
      abort_arg("laws", paste0(
        "must give a law for every input; missing: ", quote_names(absent),
        "."
      ))
    }
    if (anyDuplicated(nm)) {
      abort_arg("laws", paste0("names input ",
                               encodeString(nm[anyDuplicated(nm)],
                                            quote = "'"), " twice."))
    }
    laws <- laws[inputs]
  } else if (length(laws) != d) {
    abort_arg("laws", paste0("must have one law per input (", d, "), not ",
                             length(laws), "."))
  }
  ok <- vapply(laws, inherits, logical(1), what = "korvane_law")
  if (!all(ok)) {
    j <- which(!ok)[1]
    abort_arg("laws", paste0(
      "must hold laws made by law_uniform(), law_normal(), ... ; the one ",
      "of input ", encodeString(inputs[j], quote = "'"), " is ",
      describe_type(laws[[j]]), "."
    ))
  }
  names(laws) <- inputs
  laws
}

# Bounds of the uniform laws, one per input; NULL takes the sample's range.
# One message says what was assumed: the range of the sample, and
# continuous inputs where they hold only whole numbers. `design` is `x` as
# given, which may carry laws for some of its columns.
resolve_bounds <- function(x, lower, upper, design = NULL) {
  inputs <- colnames(x)
  d <- ncol(x)
  lo <- apply(x, 2L, min)
  hi <- apply(x, 2L, max)
  missing <- c(if (is.null(lower)) "lower", if (is.null(upper)) "upper")
  note <- if (length(missing) == 2L) {
    carried <- names(attr(design, "laws", exact = TRUE))
    paste0(
      "No `laws` given, nor `lower` and `upper`: every input is taken as ",
      "uniform on the range of the sample", if (length(carried)) {
        paste0(" (`x` carries laws, but not for ",
               quote_names(setdiff(inputs, carried)), ")")
      }, ". A design of design_runs() carries its laws; or give `laws`."
    )
  } else if (length(missing)) {
    paste0("Bounds not given (`", missing, "`): taking the range of the ",
           "sample for each input.")
  }
  discrete <- inputs[vapply(seq_len(d), function(j) {
    all(x[, j] == trunc(x[, j]))
  }, logical(1))]
  if (length(discrete)) {
    note <- paste0(if (!is.null(note)) paste0(note, "\n"),
                   if (length(discrete) == 1L) "Input " else "Inputs ",
                   quote_names(discrete), if (length(discrete) == 1L) {
                     " holds only whole numbers: it is taken as continuous"
                   } else {
                     " hold only whole numbers: they are taken as continuous"
                   }, ", uniform between its bounds, and the indices are ",
                   "those of continuous inputs.")
  }
  if (!is.null(note)) {
    message(note)
  }
  lower <- if (is.null(lower)) lo else check_bounds(lower, "lower", inputs)
  upper <- if (is.null(upper)) hi else check_bounds(upper, "upper", inputs)
  if (!length(missing)) {
    bad <- which(!(lower < upper))
    if (length(bad)) {
      abort_arg("upper", paste0(
        "must be above `lower` for every input; input ",
        encodeString(inputs[bad[1]], quote = "'"), " has lower ",
        format(lower[bad[1]]), " and upper ", format(upper[bad[1]]), "."
      ))
    }
  }
  check_inside(lo, lower, inputs, "lower", "below")
  check_inside(hi, upper, inputs, "upper", "above")
  # Left: a constant input whose range stands in for a bound.
  bad <- which(!(lower < upper))
  if (length(bad)) {
    abort_arg("x", paste0(
      "has a constant input, ", encodeString(inputs[bad[1]], quote = "'"),
      ": give `lower` and `upper`."
    ))
  }
  names(lower) <- inputs
  names(upper) <- inputs
  list(lower = lower, upper = upper)
}

# The basis is orthogonal for the uniform law on the bounds only: a sample
# outside them means the bounds, or the data, are wrong.
check_inside <- function(extreme, bound, inputs, arg, side) {
  out <- if (side == "below") extreme < bound else extreme > bound
  if (any(out)) {
    j <- which(out)[1]
    abort_arg(arg, paste0(
      "must contain the sample: input ", encodeString(inputs[j], quote = "'"),
      " has values ", side, " it (", format(extreme[j], digits = 7),
      " vs ", format(bound[j], digits = 7), ")",
      if (sum(out) > 1L) paste0(", as do ", sum(out) - 1L, " more inputs"),
      "."
    ))
  }
}

# A bound of length 1 (recycled) or one per input; named bounds go to the
# inputs of those names, whatever their order.
check_bounds <- function(b, arg, inputs) {
  d <- length(inputs)
  b <- check_numeric_vector(b, arg, allow_na = FALSE, finite = TRUE)
  if (!is.null(names(b))) {
    nm <- names(b)
    unknown <- nm[is.na(nm) | !(nm %in% inputs)]
    if (length(unknown)) {
      abort_arg(arg, paste0(
        "has names that are not inputs: ", quote_names(unknown[1]),
        " (the inputs are ", quote_names(inputs), ")."
      ))
    }
    if (anyDuplicated(nm)) {
      abort_arg(arg, paste0("names input ",
                            quote_names(nm[duplicated(nm)][1]), " twice."))
    }
    absent <- setdiff(inputs, nm)
    if (length(absent)) {
      abort_arg(arg, paste0("has names but none for ", quote_names(absent),
                            ": name every input, or none."))
    }
    b <- b[inputs]
  }
  if (length(b) == 1L) {
    b <- rep(b, d)
  }
  if (length(b) != d) {
    abort_arg(arg, paste0("must have length 1 or ", d,
                          " (one per input), not ", length(b), "."))
  }
  unname(b)
}

# How each input is mapped onto [-1, 1], decided once per fit from its law
# (and, for some, the sample) and kept for predict():
# * "affine": a uniform law, linearly from its support (the law's, not
#   copied), extrapolated beyond it; its Legendre terms are orthogonal
#   under the law.
# * "natural": the law's natural variable t (x, or log x for a lognormal),
#   linearly from [a, b], the ends of t's support where they are finite and
#   the sample's range of t where they are not; the polynomial extrapolates
#   beyond. Its Legendre terms are not orthogonal under the law: `factor`
#   is the triangular factor of the law's orthonormal polynomials (to the
#   native degree; widen_factors() takes it further for a fit whose terms
#   do), in which the indices are read. Where an end is infinite, `cover`
#   is what the fit covers: t's quantiles at a tail probability of
#   .map_tail, moved out to the sample where it lies beyond, so that runs
#   drawn from the law are not taken for extrapolation. (A map from those
#   quantiles instead of the sample's range fits worse:
#   bench/unbounded-maps.R.)
# * "cdf": z = 2 F(x) - 1, uniform under the law, so its Legendre terms are
#   orthogonal; it saturates at -1 and 1 outside the support.
# `map` is "natural" or "cdf"; a law without a natural variable takes
# "cdf". `x` (the sample, one named column per law) sets the ranges.
input_maps <- function(laws, map, x = NULL) {
  maps <- lapply(seq_along(laws), function(j) {
    law <- laws[[j]]
    if (is_uniform(law)) {
      return(list(kind = "affine"))
    }
    if (map == "cdf" || is.null(law$natural)) {
      return(list(kind = "cdf"))
    }
    ends <- law$natural_support
    t <- call_law(law$natural, x[, j], "laws")
    a <- if (is.finite(ends[1])) ends[1] else min(t)
    b <- if (is.finite(ends[2])) ends[2] else max(t)
    input <- encodeString(names(laws)[j], quote = "'")
    if (!(a < b)) {
      abort_arg("x", paste0(
        "has a constant input, ", input, ", whose law is unbounded: its ",
        "range cannot map its natural variable."
      ))
    }
    factor <- tryCatch(
      law_factor(law, a, b, .native_degree),
      korvane_error_arg = function(e) {
        abort_arg("laws", paste0(
          "gives input ", input, " a natural variable whose moments cannot ",
          "be integrated (", e$problem,
          "): give its law `natural = NULL`, or fit with map = \"cdf\"."
        ))
      }
    )
    m <- list(kind = "natural", a = a, b = b, factor = factor)
    if (!all(is.finite(ends))) {
      m$cover <- c(if (is.finite(ends[1])) a else min(tail_end(law, 1L), a,
                                                      na.rm = TRUE),
                   if (is.finite(ends[2])) b else max(tail_end(law, 2L), b,
                                                      na.rm = TRUE))
    }
    m
  })
  names(maps) <- names(laws)
  maps
}

# The tail probability beyond an infinite end of a natural variable that a
# fit does not cover: a test sample of millions of runs of the law itself
# has hardly any run there.
.map_tail <- 1e-7

# The natural variable at the law's quantile `.map_tail` from its lower
# (end 1) or upper (end 2) end; the upper one through q_upper where the law
# has it, accurate where 1 - .map_tail rounds. NA where it is not finite.
tail_end <- function(law, end) {
  x <- if (end == 1L) {
    call_law(law$q, .map_tail, "laws")
  } else if (!is.null(law$q_upper)) {
    call_law(law$q_upper, .map_tail, "laws")
  } else {
    call_law(law$q, 1 - .map_tail, "laws")
  }
  t <- suppressWarnings(call_law(law$natural, x, "laws"))
  if (is.finite(t)) t else NA_real_
}

# How an input is mapped, in words: "x from [0.05, 0.15]", "log x from
# [3.2, 11.7]", "2 F(x) - 1".
map_label <- function(law, map, digits = 4) {
  if (map$kind == "cdf") {
    return("2 F(x) - 1")
  }
  variable <- if (map$kind == "affine" || identical(law$natural, identity)) {
    "x"
  } else if (identical(law$family, "lognormal")) {
    "log x"
  } else {
    "t(x)"
  }
  ends <- map_ends(map, law)
  paste0(variable, " from [", format(ends[1], digits = digits), ", ",
         format(ends[2], digits = digits), "]")
}

# The ends [a, b] that an affine or natural map takes onto [-1, 1]: an
# affine map's are its law's support.
map_ends <- function(map, law) {
  if (map$kind == "affine") law$support else c(map$a, map$b)
}

# The factors of the laws' orthonormal polynomials, NULL for the inputs
# whose Legendre terms are orthogonal.
map_factors <- function(maps) {
  lapply(maps, function(m) m$factor)
}

# z for every column, with the points where it cannot be trusted:
# `outside` the support (a uniform law and a natural variable extrapolate,
# the distribution function saturates at -1 or 1), `saturated` (inside the
# support but so far in a tail that F(x) rounds to 0 or 1), `beyond` (a
# natural variable outside what the fit covers: its map's `cover`, else
# the range the map was built on) and `undefined`
# (a natural variable that is not finite there: z is NA). A distribution
# or natural function that returns NA for a value, or a probability outside
# [0, 1], is an error naming `laws` and the row of `arg`.
apply_maps <- function(x, laws, maps, arg = "x") {
  z <- x
  outside <- outside_supports(x, laws)
  saturated <- beyond <- undefined <- matrix(FALSE, nrow(x), ncol(x))
  for (j in seq_along(laws)) {
    law <- laws[[j]]
    map <- maps[[j]]
    v <- x[, j]
    known <- !is.na(v)
    if (map$kind == "affine") {
      z[, j] <- affine_to_unit(v, law$support[1], law$support[2])
    } else if (map$kind == "natural") {
      t <- suppressWarnings(call_law(law$natural, v, "laws"))
      undefined[, j] <- known & !is.finite(t)
      t[undefined[, j]] <- NA
      cover <- if (is.null(map$cover)) c(map$a, map$b) else map$cover
      beyond[, j] <- known & !undefined[, j] &
        (t < cover[1] | t > cover[2])
      z[, j] <- affine_to_unit(t, map$a, map$b)
    } else {
      u <- call_law(law$p, v, "laws")
      bad <- known & (is.na(u) | u < 0 | u > 1)
      if (any(bad)) {
        i <- which(bad)[1]
        abort_arg("laws", paste0(
          "gives input ", encodeString(colnames(x)[j], quote = "'"),
          " a distribution function that returns ", format(u[i]), " at ",
          format(v[i], digits = 7), " (row ", i, " of `", arg, "`)."
        ))
      }
      saturated[, j] <- known & !outside[, j] &
        ((u <= 0 & v > law$support[1]) | (u >= 1 & v < law$support[2]))
      z[, j] <- 2 * u - 1
    }
  }
  list(z = z, outside = outside, saturated = saturated, beyond = beyond,
       undefined = undefined)
}

# The points of `x` outside the supports of their laws. A finite end
# whose natural variable is infinite there (0 for a lognormal, log 0 =
# -Inf) is open: the law puts no mass near it and no map reaches it.
outside_supports <- function(x, laws) {
  out <- matrix(FALSE, nrow(x), ncol(x))
  for (j in seq_along(laws)) {
    v <- x[, j]
    open <- support_open(laws[[j]])
    s <- laws[[j]]$support
    out[, j] <- !is.na(v) & (v < s[1] | v > s[2] |
                               (open[1] & v == s[1]) |
                               (open[2] & v == s[2]))
  }
  out
}

# Which ends of a law's support are open, as outside_supports() says.
support_open <- function(law) {
  t <- law$natural_support
  if (is.null(t) || length(t) != 2L) {
    return(c(FALSE, FALSE))
  }
  is.finite(law$support) & !is.finite(t)
}

# A law's support as an interval, open ends in parentheses: "(0, Inf)".
format_support <- function(law) {
  open <- support_open(law) | !is.finite(law$support)
  paste0(if (open[1]) "(" else "[", format(law$support[1]), ", ",
         format(law$support[2]), if (open[2]) ")" else "]")
}

# A sample outside its laws' supports, or where F(x) is 0 or 1 (the map
# cannot tell such values apart), cannot be fitted. With `laws`, the
# support is named.
check_mapped <- function(mapped, inputs, laws = NULL) {
  for (what in c("outside", "saturated")) {
    bad <- mapped[[what]]
    if (any(bad)) {
      j <- which(colSums(bad) > 0)[1]
      abort_arg("x", paste0(
        "has values ", if (what == "outside") {
          paste0("outside the support of their law",
                 if (!is.null(laws)) paste0(", ", format_support(laws[[j]])))
        } else {
          "so far in a tail of their law that F(x) is 0 or 1"
        }, ": input ", encodeString(inputs[j], quote = "'"), ", ",
        format_rows(which(bad[, j])), "."
      ))
    }
  }
}

# The warnings of a map at new points: which rows were extrapolated,
# saturated or could not be mapped.
warn_unmapped <- function(m, maps, arg) {
  kind <- vapply(maps, `[[`, character(1), "kind")
  n <- nrow(m$z)
  rows_of <- function(mask, cols) {
    which(rowSums(mask[, cols, drop = FALSE]) > 0)
  }
  affine <- kind == "affine"
  natural <- kind == "natural"
  cdf <- kind == "cdf"
  extra <- rows_of(m$outside, affine)
  if (length(extra)) {
    warning(length(extra), " of ", n, " points of `", arg, "` lie outside ",
            "the bounds of the fit (", format_rows(extra), "): their ",
            "predictions are extrapolated.", call. = FALSE)
  }
  lost <- rows_of(m$undefined, natural)
  far <- setdiff(rows_of(m$beyond, natural), lost)
  if (length(far)) {
    warning(length(far), " of ", n, " points of `", arg, "` lie beyond ",
            "the range the fit covers (", format_rows(far), "): their ",
            "predictions are extrapolated. That range is the support of ",
            "an input's law, or all of an unbounded law but its tails of ",
            "probability ", format(.map_tail), ", widened to the sample.",
            call. = FALSE)
  }
  if (length(lost)) {
    warning(length(lost), " of ", n, " points of `", arg, "` lie where ",
            "the natural variable of their inputs is not finite (",
            format_rows(lost), "): their predictions are NA.",
            call. = FALSE)
  }
  clamp <- rows_of(m$outside | m$saturated, cdf)
  if (length(clamp)) {
    warning(length(clamp), " of ", n, " points of `", arg, "` lie outside ",
            "the support of their laws or where F(x) is 0 or 1 (",
            format_rows(clamp), "): they are mapped to z = -1 or 1, the ",
            "end of the basis's interval.", call. = FALSE)
  }
  invisible(m)
}

# The laws a design of design_runs() `x` (a data frame or matrix)
# carries for its columns `inputs`, in their order; NULL when it carries
# none, or not for every one of them.
design_laws <- function(x, inputs) {
  laws <- attr(x, "laws", exact = TRUE)
  if (!is.list(laws) || is.null(names(laws)) || is.null(inputs) ||
      !all(inputs %in% names(laws)) ||
      !all(vapply(laws, inherits, logical(1), what = "korvane_law"))) {
    return(NULL)
  }
  laws[inputs]
}

# Two laws are the same when they are one object, or built-in laws of the
# same family and parameters.
same_law <- function(a, b) {
  identical(a, b) || (is_builtin_law(a) && is_builtin_law(b) &&
                        identical(a$family, b$family) &&
                        identical(a$params, b$params))
}

# A test design drawn from laws other than the fit's measures the fit
# under those laws, not the fit's: say so.
note_test_laws <- function(fit_laws, x_test, arg) {
  carried <- design_laws(x_test, names(fit_laws))
  if (is.null(carried)) {
    return(invisible(FALSE))
  }
  differ <- which(!mapply(same_law, fit_laws, carried))
  if (length(differ)) {
    j <- differ[1]
    message(
      "`", arg, "` is a design of other laws than the fit's, for ",
      quote_names(names(fit_laws)[differ]), " (input ",
      encodeString(names(fit_laws)[j], quote = "'"), ": ",
      format(carried[[j]], digits = 4), " against the fit's ",
      format(fit_laws[[j]], digits = 4), "): the errors are those of the ",
      "fit under the design's laws."
    )
  }
  invisible(length(differ) > 0L)
}

# A column of NA alone is logical in R (data.frame(a = NA)): in new
# points, a column of missing numbers, as NA_real_ is.
na_logical_as_double <- function(x) {
  if (is.data.frame(x)) {
    na_col <- vapply(x, function(v) {
      is.logical(v) && is.null(dim(v)) && all(is.na(v))
    }, logical(1))
    x[na_col] <- lapply(x[na_col], as.double)
  } else if (is.matrix(x) && is.logical(x) && all(is.na(x))) {
    storage.mode(x) <- "double"
  }
  x
}

# The names of the rows of new points, as predict.lm() gives them: a data
# frame's row names, a matrix's, or the rows' numbers.
row_labels <- function(newdata, n) {
  rn <- if (is.data.frame(newdata)) row.names(newdata) else rownames(newdata)
  if (is.null(rn) || length(rn) != n) as.character(seq_len(n)) else rn
}

# The lower (1) or upper (2) ends of the laws' supports, named by input.
law_ends <- function(laws, end) {
  vapply(laws, function(law) law$support[[end]], numeric(1))
}

#' Map inputs onto \[-1, 1\]
#'
#' Maps each column of `x` linearly from \eqn{[lower_j, upper_j]}{[lower_j,
#' upper_j]} onto \eqn{[-1, 1]}{[-1, 1]}, the interval on which the Legendre
#' polynomials of [legendre_design()] are orthogonal for uniform inputs. Each
#' value is computed as `(x - lower) / (upper - lower) * 2 - 1`, so the bounds
#' go to -1 and 1 exactly. Values outside the bounds are not refused; they land
#' outside \eqn{[-1, 1]}{[-1, 1]}. Missing values stay missing.
#'
#' @param x A numeric matrix or a data frame of numeric columns, one column
#'   per input.
#' @param lower,upper Finite lower and upper bounds of the inputs, each
#'   either a single number used for every column or one number per column
#'   of `x`; every `upper` must exceed its `lower`.
#' @return A double matrix of the same dimensions and dimnames as `x`.
#' @seealso [legendre_design()]
#' @export
#' @examples
#' x <- cbind(a = c(0, 5, 10), b = c(-pi, 0, pi))
#' rescale_unit(x, lower = c(0, -pi), upper = c(10, pi))
rescale_unit <- function(x, lower, upper) {
  x <- check_numeric_matrix(x, "x")
  nvar <- ncol(x)
  lower <- check_bounds(lower, "lower", input_names(x, NULL))
  upper <- check_bounds(upper, "upper", input_names(x, NULL))
  width <- upper - lower
  bad <- which(!(width > 0) | !is.finite(width))
  if (length(bad)) {
    j <- bad[1]
    abort_arg("upper", paste0(
      "must exceed `lower` by a finite amount; for column ", j, " `lower` is ",
      format_number(lower[j]), " and `upper` is ", format_number(upper[j]), "."
    ))
  }
  out <- x
  for (j in seq_len(nvar)) {
    out[, j] <- affine_to_unit(x[, j], lower[j], upper[j])
  }
  out
}

#' Map inputs onto \[-1, 1\] through their laws, and back
#'
#' `law_to_unit()` maps every column of `x` by \eqn{z = 2 F(x) - 1}{z =
#' 2 F(x) - 1}, where \eqn{F}{F} is the distribution function of the column's
#' law; `law_from_unit()` is its inverse, \eqn{x = F^{-1}((z + 1) / 2)}{x =
#' F^-1((z + 1) / 2)}. This is the map of [pce_fit()] and of
#' [predict.korvane_pce()]. Both are increasing. For a uniform law the map
#' is [rescale_unit()]'s, bit for bit, and it extends linearly outside the
#' interval. Any other law saturates: a value outside its support, or so
#' far in a tail of an unbounded law that \eqn{F(x)}{F(x)} rounds to 0 or 1,
#' maps to -1 or 1 with a warning that names the rows. Missing values stay
#' missing.
#'
#' @param x A numeric matrix or data frame of inputs, one column per law.
#' @param z A numeric matrix or data frame of values in \[-1, 1\], one
#'   column per law.
#' @param laws A law (see [laws]) for every column, or a list of them,
#'   matched by name when it has the columns' names.
#' @return A double matrix of the dimensions and dimnames of the argument.
#' @seealso [laws], [rescale_unit()].
#' @examples
#' laws <- list(a = law_normal(0, 1), b = law_uniform(0, 10))
#' x <- cbind(a = c(-1, 0, 2), b = c(0, 5, 10))
#' z <- law_to_unit(x, laws)
#' z
#' law_from_unit(z, laws)
#' @export
law_to_unit <- function(x, laws) {
  x <- check_numeric_matrix(x, "x")
  laws <- resolve_laws(laws, input_names(x, NULL))
  # Through the distribution functions, a uniform law's being linear.
  maps <- input_maps(laws, "cdf")
  m <- apply_maps(x, laws, maps)
  warn_unmapped(m, maps, "x")
  m$z
}

#' @rdname law_to_unit
#' @export
law_from_unit <- function(z, laws) {
  z <- check_numeric_matrix(z, "z")
  laws <- resolve_laws(laws, input_names(z, NULL))
  out <- z
  for (j in seq_along(laws)) {
    law <- laws[[j]]
    u <- (z[, j] + 1) / 2
    out[, j] <- if (is_uniform(law)) {
      affine_from_unit01(u, law$support[1], law$support[2])
    } else {
      bad <- !is.na(u) & (u < 0 | u > 1)
      if (any(bad)) {
        abort_arg("z", paste0(
          "must lie in [-1, 1] for a law that is not uniform; column ",
          j, " has ", format(z[which(bad)[1], j]), " (",
          format_rows(which(bad)), ")."
        ))
      }
      call_law(law$q, u, "laws")
    }
  }
  out
}

