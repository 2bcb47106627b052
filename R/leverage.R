# Leverage of observations from PLS scores, through the compiled calcHii.

# Inverse of a small symmetric positive definite matrix by Gauss-Jordan
# elimination on the diagonal pivots, in a fixed order (no BLAS/LAPACK).
# Pivoting is not needed: a cross-product of scores of full column rank is
# positive definite, and NIPALS scores make it diagonal up to rounding.
invert_spd <- function(a) {
  k <- nrow(a)
  inv <- diag(1, k)
  for (j in seq_len(k)) {
    piv <- a[j, j]
    if (!(piv > 0)) {
      stop("the cross-product of the scores is not positive definite.",
           call. = FALSE)
    }
    a[j, ] <- a[j, ] / piv
    inv[j, ] <- inv[j, ] / piv
    for (i in seq_len(k)[-j]) {
      f <- a[i, j]
      if (f != 0) {
        a[i, ] <- a[i, ] - f * a[j, ]
        inv[i, ] <- inv[i, ] - f * inv[j, ]
      }
    }
  }
  inv
}

# S'S for an n x k score matrix, one ordered sum per entry, mirrored.
score_crossprod <- function(s) {
  k <- ncol(s)
  out <- matrix(0, k, k)
  for (j in seq_len(k)) {
    for (i in seq_len(j)) {
      out[i, j] <- out[j, i] <- fsum(s[, i] * s[, j])
    }
  }
  out
}

#' Leverage of observations in a PLS fit
#'
#' The leverage of observation i is \eqn{h_i = t_i^T (T^T T)^{-1} t_i}{h_i =
#' t_i' (T'T)^-1 t_i}, where \eqn{t_i}{t_i} holds its scores on the fitted
#' components and \eqn{T}{T} is the n x k score matrix of the training data. The
#' scores of NIPALS are orthogonal, so \eqn{T^T T}{T'T} is diagonal up to
#' rounding; its exact inverse (off-diagonal rounding included) is computed by
#' Gauss-Jordan elimination in a fixed order. The training leverages lie in \[0,
#' 1\] and sum to k. They measure the position of an observation in the space of
#' the centred predictors and do not include the \eqn{1/n}{1/n} of the
#' intercept. For new observations the scores are those predicted by the fit.
#'
#' @param object A `"korvane_pls"` fit.
#' @param newdata Optional matrix or data frame of new observations, with
#'   the columns of the training `x`; rows with missing values give `NA`.
#' @param ncomp Number of components (default: all fitted).
#' @return A numeric vector, one leverage per observation.
#' @seealso [pls_fit()]
#' @examples
#' set.seed(3)
#' x <- matrix(rnorm(80), 20, 4)
#' fit <- pls_fit(x, x[, 1] - x[, 2] + rnorm(20, sd = 0.2), ncomp = 3)
#' h <- leverage(fit)
#' sum(h) # the number of components
#' leverage(fit, newdata = x[1:2, ] * 3)
#' @export
leverage <- function(object, newdata = NULL, ncomp = object$ncomp) {
  if (!inherits(object, "korvane_pls")) {
    abort_arg("object", paste0("must be a korvane_pls fit, not ",
                               describe_type(object), "."))
  }
  k <- check_count(ncomp, "ncomp", min = 1, max = object$ncomp)
  train <- object$scores[, seq_len(k), drop = FALSE]
  m <- invert_spd(score_crossprod(train))
  s <- if (is.null(newdata)) {
    train
  } else {
    stats::predict(object, newdata, ncomp = k, type = "scores")
  }
  check_index_limit(as.double(nrow(s)) * k, "newdata",
                    "the number of score values")
  h <- native_hii(s, m)
  h[!is.finite(h)] <- NA_real_
  names(h) <- rownames(s)
  h
}

#' @rdname leverage
#' @param model A `"korvane_pls"` fit.
#' @param ... Unused: any argument given there is an error.
#' @export
hatvalues.korvane_pls <- function(model, ...) {
  check_dots_empty(...)
  leverage(model)
}
