# The calls of the compiled routines. The arguments must already be
# checked and typed: the routines trust their lengths.

# The design of the terms (an integer matrix of degrees, one row per term)
# at the points z (a double matrix, one column per input): n x terms.
native_design <- function(z, terms) {
  nobs <- nrow(z)
  nvar <- ncol(z)
  nmono <- nrow(terms)
  design <- .C(C_TCpolleg2,
    x = z, structure = terms, nmono = nmono, nobs = nobs, nvar = nvar,
    work = integer(nvar), design = double(nobs * nmono), NAOK = TRUE
  )$design
  dim(design) <- c(nobs, nmono)
  design
}

# One PLS component of x and y, which come back deflated.
native_component <- function(x, y, u, wold, uscale) {
  n <- nrow(x)
  p <- ncol(x)
  r <- .C(C_boucleregpls,
    nobs = n, npred = p, x = x, y = y,
    w = double(p), wold = wold, c = double(1), u = u, t = double(n),
    p = double(p), dw = double(p), uscale = uscale, rss = double(1),
    NAOK = TRUE
  )
  # .C hands x back with its attributes: keep the dimensions, drop names.
  dimnames(r$x) <- NULL
  names(r$y) <- NULL
  list(
    w = r$w, wold = r$wold, c = r$c, u = r$u, t = r$t, p = r$p,
    dw = r$dw, rss = r$rss, x = r$x, y = r$y
  )
}

# h_i = s_i' M s_i for each row of `s`; the score matrix goes transposed,
# one column per observation, with stride k.
native_hii <- function(s, m) {
  n <- nrow(s)
  k <- ncol(s)
  .C(C_calcHii,
    stride = k, ncomp = k, nobs = n, T = as.double(t(s)),
    M = as.double(m), h = double(n), NAOK = TRUE
  )$h
}
