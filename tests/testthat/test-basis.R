# Legendre chaos basis: the native closed forms against the plain-R
# references of helper-legendre-ref.R, then the R functions around them.

sample_values <- function(n) {
  c(special_values, stats::runif(n, -1, 1), stats::runif(n %/% 4, -4, 4),
    stats::rnorm(n %/% 4, sd = 1e3))
}

# The same mix in random places, every special value present once.
sample_matrix <- function(nobs, nvar) {
  n <- nobs * nvar
  matrix(sample(sample_values(n))[seq_len(n)], nobs, nvar)
}

# --- Cpolleg2 -------------------------------------------------------------

test_that("each closed form matches the reference bit for bit", {
  set.seed(20261221)
  v <- sample_values(400)
  x <- matrix(v, ncol = 1)
  for (g in 1:10) {
    got <- call_cpolleg2(x, g)$result
    expect_same_bits(got, ref_legendre(g, v))
  }
  expect_identical(call_cpolleg2(x, 0L)$result, rep(1, length(v)))
})

test_that("the closed forms give the known exact values", {
  g <- 0:10
  at <- function(v) {
    vapply(g, function(d) call_cpolleg2(matrix(v), d)$result, numeric(1))
  }
  expect_identical(at(1), rep(1, 11))
  expect_identical(at(-1), (-1)^g)
  # P_g(0) = (-1)^(g/2) (g-1)!!/g!! for even g, exact binary fractions.
  expect_identical(at(0)[c(1, 3, 5, 7, 9, 11)],
                   c(1, -0.5, 0.375, -0.3125, 0.2734375, -0.24609375))
  expect_identical(at(0.5)[2:4], c(0.5, -0.125, -0.4375))
  # -0 keeps its sign through P_1 only; P_3 computes -0 - -0 = +0.
  expect_identical(1 / at(-0)[c(2, 4, 6)], c(-Inf, Inf, Inf))
  expect_identical(1 / at(0)[c(2, 4)], c(Inf, Inf))
  expect_identical(at(Inf)[2:4], c(Inf, Inf, NaN))
  expect_true(all(is.nan(at(NaN)[-1])))
})

test_that("products run over the variables in order, as the reference", {
  set.seed(1)
  nobs <- 300
  x <- sample_matrix(nobs, 4)
  for (trial in 1:20) {
    degrees <- sample(0:10, 4, replace = TRUE)
    expect_same_bits(call_cpolleg2(x, degrees)$result,
                     ref_product(x, degrees))
  }
  small <- call_cpolleg2(matrix(c(0.5, -1, 2, 3), 2), c(2L, 1L))$result
  expect_identical(small, c(-0.25, 3))
})

test_that("a variable of degree 0 is not read", {
  x <- cbind(c(NaN, NA, Inf), c(0.5, -0.25, 2))
  expect_identical(call_cpolleg2(x, c(0L, 0L))$result, c(1, 1, 1))
  expect_identical(call_cpolleg2(x, c(0L, 1L))$result, c(0.5, -0.25, 2))
})

test_that("counts of zero or less give empty loops", {
  x <- matrix(0.5, 2, 2)
  for (nobs in c(0L, -1L)) {
    res <- call_cpolleg2(x, c(11L, -1L), nobs = nobs, result = c(7, 7))
    expect_identical(res$result, c(7, 7))
  }
  expect_silent(call_cpolleg2(x, 12L, nobs = 0L, result = 7))
  for (nvar in c(0L, -3L)) {
    res <- call_cpolleg2(x, 11L, nvar = nvar, result = c(7, 7))
    expect_identical(res$result, c(1, 1))
  }
})

test_that("a bad degree prints it and stops with the routine's error", {
  x <- matrix(0.5, 2, 3)
  cases <- list(
    list(degrees = c(1L, 11L, 2L), line = "degree=11"),
    list(degrees = c(-1L, 0L, 0L), line = "degree=-1"),
    list(degrees = c(2L, 12L, -5L), line = "degree=12"),
    list(degrees = c(0L, 0L, .Machine$integer.max), line = "degree=2147483647")
  )
  for (case in cases) {
    res <- capture_failure(call_cpolleg2(x, case$degrees))
    expect_identical(res$output, case$line)
    expect_identical(conditionMessage(res$error),
                     "polleg2: bad argument struc\n")
  }
})

# --- TCpolleg2 ------------------------------------------------------------

test_that("the design matrix matches the reference, column by column", {
  set.seed(2)
  nobs <- 200
  x <- sample_matrix(nobs, 3)
  terms <- rbind(chaos_terms(3, 4), c(10L, 0L, 0L), c(3L, 7L, 0L),
                 c(1L, 2L, 3L), c(10L, 10L, 10L))
  res <- call_tcpolleg2(x, terms)
  expect_same_bits(res$design, ref_design(x, terms))
  # The scratch row comes back holding the last term.
  expect_identical(res$work, c(10L, 10L, 10L))
})

test_that("unit and zero rows give the input columns and the constant", {
  x <- cbind(special_values, rev(special_values))
  terms <- rbind(c(1L, 0L), c(0L, 1L), c(0L, 0L))
  design <- matrix(call_tcpolleg2(x, terms)$design, nrow(x))
  expect_same_bits(design[, 1], x[, 1])
  expect_same_bits(design[, 2], x[, 2])
  expect_identical(design[, 3], rep(1, nrow(x)))
})

test_that("the design routine's counts of zero or less", {
  x <- matrix(0.5, 2, 2)
  terms <- rbind(c(1L, 2L), c(11L, 0L), c(3L, 4L))
  # No terms: nothing written.
  res <- call_tcpolleg2(x, terms, nmono = 0L, design = c(7, 7))
  expect_identical(res$design, c(7, 7))
  expect_identical(res$work, c(0L, 0L))
  # No observations: no degree examined, but every row copied in turn.
  for (nobs in c(0L, -2L)) {
    res <- call_tcpolleg2(x, terms, nobs = nobs, design = c(7, 7))
    expect_identical(res$design, c(7, 7))
    expect_identical(res$work, c(3L, 4L))
  }
  # No variables: the scratch row untouched, every entry 1.
  res <- call_tcpolleg2(x, terms, nvar = 0L, work = c(5L, 5L),
                        design = rep(7, 6))
  expect_identical(res$work, c(5L, 5L))
  expect_identical(res$design, rep(1, 6))
})

test_that("a bad degree in a later term stops the design routine", {
  x <- matrix(0.5, 2, 2)
  terms <- rbind(c(1L, 2L), c(0L, 0L), c(2L, -1L))
  res <- capture_failure(call_tcpolleg2(x, terms))
  expect_identical(res$output, "degree=-1")
  expect_identical(conditionMessage(res$error),
                   "polleg2: bad argument struc\n")
})

# --- legendre_design() ----------------------------------------------------

test_that("legendre_design() computes the native design with labels", {
  set.seed(3)
  x <- sample_matrix(30, 3)
  dimnames(x) <- list(paste0("obs", 1:30), c("a", "b", "c"))
  terms <- chaos_terms(3, 2)
  design <- legendre_design(x, terms)
  expect_same_bits(design, ref_design(x, terms))
  expect_identical(rownames(design), rownames(x))
  expect_identical(colnames(design), c(
    "(Intercept)", "a", "b", "c", "a^2", "a*b", "a*c", "b^2", "b*c", "c^2"
  ))
  # A unit row reproduces its column, value for value.
  expect_same_bits(design[, "b"], x[, "b"])
  # A data frame, integer inputs and double degrees give the same.
  expect_identical(legendre_design(as.data.frame(x), terms), design)
  storage.mode(terms) <- "double"
  expect_identical(legendre_design(x, terms), design)
  xi <- matrix(-2:3, 3)
  expect_identical(legendre_design(xi, terms[1:5, 1:2]),
                   legendre_design(xi + 0, terms[1:5, 1:2]))
})

test_that("input names come from x, then terms, then x1, x2, ...", {
  terms <- rbind(c(0, 0), c(2, 1), c(0, 3))
  x <- matrix(0.5, 1, 2)
  expect_identical(colnames(legendre_design(x, terms)),
                   c("(Intercept)", "x1^2*x2", "x2^3"))
  colnames(terms) <- c("u", "v")
  expect_identical(colnames(legendre_design(x, terms)),
                   c("(Intercept)", "u^2*v", "v^3"))
  colnames(x) <- c("p", "")
  expect_identical(colnames(legendre_design(x, terms)),
                   c("(Intercept)", "p^2*x2", "x2^3"))
})

test_that("legendre_design() returns sensible empty matrices", {
  terms <- chaos_terms(2, 1)
  none <- legendre_design(matrix(0, 0, 2), terms)
  expect_identical(dim(none), c(0L, 3L))
  expect_identical(colnames(none), c("(Intercept)", "x1", "x2"))

  x <- matrix(0.5, 2, 2, dimnames = list(c("r1", "r2"), NULL))
  no_terms <- legendre_design(x, terms[0, , drop = FALSE])
  expect_identical(dim(no_terms), c(2L, 0L))
  expect_identical(rownames(no_terms), c("r1", "r2"))

  no_inputs <- legendre_design(matrix(0, 3, 0), matrix(0L, 2, 0))
  expect_identical(no_inputs, matrix(
    1, 3, 2, dimnames = list(NULL, rep("(Intercept)", 2))
  ))
  expect_identical(dim(legendre_design(data.frame(row.names = 1:3),
                                       matrix(0L, 1, 0))), c(3L, 1L))
})

test_that("legendre_design() refuses a bad degree before the routine runs", {
  x <- matrix(0.5, 2, 3, dimnames = list(NULL, c("a", "b", "c")))
  terms <- rbind(c(1, 0, 0), c(0, 2, 1), c(0, 31, 0), c(-1, 0, 0))
  for (rows in list(x, x[0, , drop = FALSE])) {
    res <- capture_failure(legendre_design(rows, terms))
    expect_s3_class(res$error, "korvane_error_arg")
    expect_identical(res$error$arg, "terms")
    expect_match(conditionMessage(res$error),
                 "term 3 (b^31) has degree 31 for input `b`", fixed = TRUE)
    expect_identical(res$output, character(0))
  }
})

test_that("legendre_design() refuses sizes beyond 32-bit positions", {
  # The design would have 2.5e9 entries; nothing that size is allocated.
  big <- 50000L
  expect_error(legendre_design(matrix(0, big, 1), matrix(0L, big, 1)),
               class = "korvane_error_arg", regexp = "2,500,000,000")
  expect_no_error(korvane:::check_design_size(46340, 46340, 46340))
  lim <- .Machine$integer.max
  expect_identical(korvane:::check_design_size(lim, 1, 1), TRUE)
  sizes <- list(x = c(lim, 2, 0), terms = c(0, 2, lim), terms = c(lim, 0, 2))
  for (arg in names(sizes)) {
    s <- sizes[[arg]]
    err <- expect_error(korvane:::check_design_size(s[1], s[2], s[3]),
                        class = "korvane_error_arg")
    expect_identical(err$arg, arg)
  }
})

# --- chaos_terms() --------------------------------------------------------

# Every degree vector of the full grid, filtered and sorted by the stated
# rules; only for small cases.
ref_chaos_terms <- function(nvar, degree, q = 1, max_interaction = nvar) {
  grid <- as.matrix(expand.grid(rep(list(0:degree), nvar)))
  norm <- rowSums(grid^q)^(1 / q)
  keep <- norm <= degree + 1e-9 & rowSums(grid > 0) <= max_interaction
  grid <- grid[keep, , drop = FALSE]
  keys <- c(list(rowSums(grid)), lapply(seq_len(nvar), function(j) {
    -grid[, j]
  }))
  out <- grid[do.call(order, keys), , drop = FALSE]
  storage.mode(out) <- "integer"
  dimnames(out) <- list(NULL, paste0("x", seq_len(nvar)))
  out
}

test_that("chaos_terms() lists the terms in the documented order", {
  expected <- matrix(c(
    0, 0, 0,  1, 0, 0,  0, 1, 0,  0, 0, 1,
    2, 0, 0,  1, 1, 0,  1, 0, 1,  0, 2, 0,  0, 1, 1,  0, 0, 2
  ), ncol = 3, byrow = TRUE, dimnames = list(NULL, c("x1", "x2", "x3")))
  storage.mode(expected) <- "integer"
  expect_identical(chaos_terms(3, 2), expected)
  expect_identical(chaos_terms(1, 3), matrix(0:3, dimnames = list(NULL, "x1")))
  expect_identical(chaos_terms(4, 0), matrix(
    0L, 1, 4, dimnames = list(NULL, paste0("x", 1:4))
  ))
})

test_that("chaos_terms() matches a brute-force enumeration", {
  skip_if(under_valgrind(), "chaos_terms() is plain R: nothing native")
  cases <- expand.grid(nvar = 1:4, degree = c(1, 3, 5), q = c(1, 0.75, 0.5,
                                                                0.3))
  for (i in seq_len(nrow(cases))) {
    with(cases[i, ], {
      for (m in unique(c(0, 1, 2, nvar))) {
        if (m > nvar) next
        expect_identical(chaos_terms(nvar, degree, q, m),
                         ref_chaos_terms(nvar, degree, q, m))
      }
    })
  }
})

test_that("chaos_terms() has the closed-form number of terms", {
  skip_if(under_valgrind(), "chaos_terms() is plain R: nothing native")
  for (nvar in 1:6) {
    for (degree in 0:10) {
      expect_identical(nrow(chaos_terms(nvar, degree)),
                       as.integer(choose(nvar + degree, degree)))
      # With k inputs of positive degree summing to at most `degree`.
      m <- min(2, nvar)
      expect_identical(
        nrow(chaos_terms(nvar, degree, max_interaction = m)),
        as.integer(sum(choose(nvar, 0:m) * choose(degree, 0:m)))
      )
    }
  }
  # The count the fits' budgets use, without listing the terms.
  size <- asNamespace("korvane")$basis_size
  for (q in c(1, 0.5)) {
    for (nvar in c(1, 4, 7)) {
      for (degree in 0:6) {
        for (m in unique(c(1, nvar))) {
          expect_identical(size(nvar, degree, q, m),
                           as.double(nrow(chaos_terms(nvar, degree, q, m))))
        }
      }
    }
  }
  wide <- chaos_terms(50, 2)
  expect_identical(dim(wide), c(1326L, 50L))
  expect_false(anyDuplicated(wide) > 0)
  expect_identical(wide[52, 1:2], c(x1 = 2L, x2 = 0L))
  expect_identical(wide[1326, 50], c(x50 = 2L))
  deep <- chaos_terms(3, 10)
  expect_identical(dim(deep), c(286L, 3L))
  expect_identical(deep[286, ], c(x1 = 0L, x2 = 0L, x3 = 10L))
})

test_that("the hyperbolic truncation keeps terms exactly on its boundary", {
  # (sqrt(2) + sqrt(2))^2 is 8 but rounds to 8 + 2^-49.
  expect_true(any(apply(chaos_terms(2, 8, q = 0.5), 1, identical,
                        c(x1 = 2L, x2 = 2L))))
  q_half <- chaos_terms(2, 4, q = 0.5)
  expect_identical(q_half[, "x1"], c(0L, 1L, 0L, 2L, 1L, 0L, 3L, 0L, 4L, 0L))
  expect_identical(q_half[, "x2"], c(0L, 0L, 1L, 0L, 1L, 2L, 0L, 3L, 0L, 4L))
  main <- chaos_terms(3, 10, q = 0.1)
  expect_true(all(rowSums(main > 0) <= 1))
  expect_identical(nrow(main), 31L)
})

# --- rescale_unit() -------------------------------------------------------

test_that("rescale_unit() maps each column onto [-1, 1]", {
  x <- cbind(a = c(0, 2.5, 5, 10, 12), b = c(-2, -1, 0, 1, 2))
  lower <- c(0, -2)
  upper <- c(10, 2)
  out <- rescale_unit(x, lower, upper)
  expect_identical(dimnames(out), dimnames(x))
  expect_identical(out[, "a"], c(-1, -0.5, 0, 1, 1.4))
  expect_identical(out[, "b"], c(-1, -0.5, 0, 0.5, 1))
  set.seed(4)
  y <- matrix(stats::runif(60, -3, 7), 20)
  lo <- c(-3, -1.5, 0.1)
  hi <- c(7, 2, 6.3)
  ref <- y
  for (j in 1:3) ref[, j] <- (y[, j] - lo[j]) / (hi[j] - lo[j]) * 2 - 1
  expect_identical(rescale_unit(y, lo, hi), ref)
  expect_identical(unname(rescale_unit(as.data.frame(y), lo, hi)),
                   rescale_unit(y, lo, hi))
  expect_identical(rescale_unit(y, -3, 7), rescale_unit(y, rep(-3, 3),
                                                        rep(7, 3)))
  expect_identical(rescale_unit(cbind(c(NA, 1, NaN)), 0, 1),
                   cbind(c(NA, 1, NaN)))
  expect_identical(rescale_unit(matrix(0, 0, 2), 0, 1), matrix(0, 0, 2))
})

# --- validation -----------------------------------------------------------

test_that("the R functions refuse bad arguments, naming them", {
  x <- matrix(0.5, 2, 2)
  terms <- chaos_terms(2, 1)
  cases <- list(
    list(quote(legendre_design("a", terms)), "x"),
    list(quote(legendre_design(c(0.1, 0.2), terms)), "x"),
    list(quote(legendre_design(data.frame(a = 1, b = "u"), terms)), "x"),
    list(quote(legendre_design(x, "1")), "terms"),
    list(quote(legendre_design(x, c(1, 0))), "terms"),
    list(quote(legendre_design(x, terms[, 1, drop = FALSE])), "terms"),
    list(quote(legendre_design(x, rbind(c(1, NA)))), "terms"),
    list(quote(legendre_design(x, rbind(c(1, 1.5)))), "terms"),
    list(quote(legendre_design(x, rbind(c(1, Inf)))), "terms"),
    list(quote(legendre_design(x, rbind(c(0, 0), c(1, 31)))), "terms"),
    list(quote(legendre_design(x, rbind(c(0, 0), c(-1, 0)))), "terms"),
    list(quote(chaos_terms(0, 2)), "nvar"),
    list(quote(chaos_terms(2.5, 2)), "nvar"),
    list(quote(chaos_terms("3", 2)), "nvar"),
    list(quote(chaos_terms(3, 31)), "degree"),
    list(quote(chaos_terms(3, -1)), "degree"),
    list(quote(chaos_terms(3, NA)), "degree"),
    list(quote(chaos_terms(3, 2, q = 0)), "q"),
    list(quote(chaos_terms(3, 2, q = 1.5)), "q"),
    list(quote(chaos_terms(3, 2, q = NaN)), "q"),
    list(quote(chaos_terms(3, 2, max_interaction = 4)), "max_interaction"),
    list(quote(chaos_terms(3, 2, max_interaction = 1.5)), "max_interaction"),
    list(quote(chaos_terms(100000, 10)), "nvar"),
    list(quote(rescale_unit(1:3, 0, 1)), "x"),
    list(quote(rescale_unit(x, "0", 1)), "lower"),
    list(quote(rescale_unit(x, c(0, 0, 0), 1)), "lower"),
    list(quote(rescale_unit(x, NA, 1)), "lower"),
    list(quote(rescale_unit(x, 0, Inf)), "upper"),
    list(quote(rescale_unit(x, c(0, 1), c(1, 1))), "upper"),
    list(quote(rescale_unit(x, 1, 0)), "upper"),
    list(quote(rescale_unit(x, -1e308, 1e308)), "upper")
  )
  expect_arg_errors(cases)
  expect_snapshot({
    for (case in cases) {
      cat(deparse(case[[1]]), "\n  ",
          tryCatch(eval(case[[1]]), error = conditionMessage), "\n", sep = "")
    }
  })
})
