# Load-time check that the compiled code rounds every product on its own.
# A compiler told to contract a * b + c into a fused multiply-add changes
# results in their last bits; clang does so with an explicit
# -ffp-contract=fast even against the library's pragma. Each probe below is
# an expression of one source file whose product is inexact and whose sum
# cancels, so that the fused and the separately rounded results differ; R's
# own arithmetic, one operation at a time, gives the reference.

# Legendre P2 at v: ((3 v) v - 1) / 2, with 3v^2 close to 1.
fp_probe_legendre <- function() {
  v <- 0.5773502691896258
  got <- .C(C_Cpolleg2, x = v, degrees = 2L, nobs = 1L, nvar = 1L,
            result = double(1))$result
  want <- ((3 * v) * v - 1) * 0.5
  identical(got, want)
}

# A 2 x 2 quadratic form, summed as calcHii does, with cancelling terms.
fp_probe_leverage <- function() {
  t0 <- 0.7071067811865476
  t1 <- 0.7071067811865475
  m <- c(1.0000000000000002, -1, -1, 1.0000000000000004)
  got <- .C(C_calcHii, stride = 2L, ncomp = 2L, nobs = 1L, T = c(t0, t1),
            M = m, h = double(1))$h
  s0 <- (0 + t0 * m[1]) + t1 * m[2]
  s1 <- (0 + t0 * m[3]) + t1 * m[4]
  want <- (0 + s0 * t0) + s1 * t1
  identical(got, want)
}

check_fp_contraction <- function() {
  bad <- c(
    "Legendre basis" = !fp_probe_legendre(),
    "PLS kernels" = !fp_probe_leverage()
  )
  if (any(bad)) {
    warning(
      "korvane's compiled code (", paste(names(bad)[bad], collapse = ", "),
      ") was built with floating-point contraction (fused multiply-add): ",
      "its results differ in the last bits from those of a correct build. ",
      "Reinstall korvane without -ffp-contract=fast in the compiler flags.",
      call. = FALSE
    )
  }
  invisible(!any(bad))
}

.onLoad <- function(libname, pkgname) {
  check_fp_contraction()
}
