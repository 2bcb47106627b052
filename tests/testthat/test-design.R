design_laws <- list(
  rw = law_normal(0.10, 0.0161812),
  r = law_lognormal(7.71, 1.0056),
  Tu = law_uniform(63070, 115600),
  b = law_beta(0.5, 2),
  t = law_triangular(-1, 3, 4),
  tn = law_truncnorm(0, 1, min = 1)
)

# Stratum of each run, 1..n, from the law's own distribution function.
strata <- function(x, law, n) ceiling(n * law$p(x))

test_that("a Latin hypercube has one run in each of the n strata", {
  for (n in c(1, 7, 250)) {
    set.seed(n)
    x <- design_runs(n, design_laws)
    expect_identical(names(x), names(design_laws))
    expect_identical(nrow(x), as.integer(n))
    for (j in names(design_laws)) {
      expect_identical(sort(strata(x[[j]], design_laws[[j]], n)),
                       as.double(seq_len(n)), label = paste(n, j))
    }
  }
})

test_that("a random design follows the laws; both are reproducible", {
  set.seed(41)
  x <- design_runs(4000, design_laws, method = "random")
  # A plain sample is not stratified, but its marginals are the laws'.
  for (j in names(design_laws)) {
    u <- design_laws[[j]]$p(x[[j]])
    expect_gt(stats::ks.test(u, "punif")$p.value, 1e-4)
  }
  expect_false(identical(sort(strata(x$rw, design_laws$rw, 4000)),
                         as.double(1:4000)))
  for (method in c("lhs", "random")) {
    set.seed(42)
    a <- design_runs(30, design_laws, method)
    set.seed(42)
    b <- design_runs(30, design_laws, method)
    expect_identical(a, b)
    # The first inputs' columns do not depend on the ones after them.
    set.seed(42)
    c <- design_runs(30, design_laws[1:2], method)
    expect_identical(c, a[1:2])
  }
  # Run i is the quantile of a probability inside its stratum.
  set.seed(43)
  x <- design_runs(20, list(law_uniform(0, 20)))
  expect_identical(names(x), "x1")
  expect_identical(sort(ceiling(x$x1)), as.double(1:20))
})

test_that("a design feeds pce_fit() with the same laws", {
  set.seed(44)
  laws <- design_laws[c("rw", "Tu")]
  x <- design_runs(80, laws)
  fit <- pce_fit(x, x$rw * x$Tu, degree = 3, laws = laws, ncomp = 3,
                 validation = "none")
  expect_s3_class(fit, "korvane_pce")
  expect_identical(names(fit$laws), names(laws))
})

# Probabilities u = F(x) of a design's runs, one column per input.
design_probs <- function(x, laws) {
  vapply(names(laws), function(j) laws[[j]]$p(x[[j]]), numeric(nrow(x)))
}

# Runs in each cell of a grid of `cells[1]` x `cells[2]` (or `cells` on one
# input) over the probabilities `u` of the inputs `cols`.
cell_counts <- function(u, cols, cells) {
  idx <- lapply(seq_along(cols), function(k) {
    factor(floor(cells[k] * u[, cols[k]]), levels = seq_len(cells[k]) - 1)
  })
  as.vector(table(idx))
}

test_that("a Sobol' design of 2^m runs is a net in every input and pair", {
  skip_if_not_installed("qrng")
  for (m in c(3, 8)) {
    n <- 2^m
    set.seed(m)
    x <- design_runs(n, design_laws, method = "sobol")
    expect_identical(dim(x), c(as.integer(n), length(design_laws)))
    u <- design_probs(x, design_laws)
    expect_true(all(u > 0 & u < 1 & is.finite(as.matrix(x))))
    for (j in names(design_laws)) {
      expect_identical(cell_counts(u, j, n), rep(1L, n),
                       label = paste("input", j, "of", n, "runs"))
    }
    # Every 2^a x 2^b grid of the first two inputs, a + b = m.
    for (a in 0:m) {
      expect_identical(cell_counts(u, 1:2, c(2^a, 2^(m - a))), rep(1L, n),
                       label = paste0(n, " runs, grid 2^", a, " x 2^",
                                      m - a))
    }
  }
  # The first 2^k runs of any design are a net too.
  set.seed(3)
  x <- design_runs(200, design_laws[1:2], method = "sobol")
  u <- design_probs(x[1:128, ], design_laws[1:2])
  expect_identical(cell_counts(u, "rw", 128), rep(1L, 128))
  expect_identical(cell_counts(u, 1:2, c(8, 16)), rep(1L, 128))
})

test_that("a Halton design is stratified in each input's prime base", {
  skip_if_not_installed("qrng")
  laws <- design_laws[c("rw", "r", "b")]
  # Runs, input (its base), strata.
  cases <- list(list(16, "rw", 16), list(27, "r", 27), list(25, "b", 25),
                list(81, "r", 81))
  for (case in cases) {
    set.seed(case[[1]])
    x <- design_runs(case[[1]], laws, method = "halton")
    u <- design_probs(x, laws)
    expect_true(all(u > 0 & u < 1))
    expect_identical(cell_counts(u, case[[2]], case[[3]]),
                     rep(1L, case[[3]]),
                     label = paste(case[[1]], "runs, input", case[[2]]))
  }
  # 2^3 * 3^2 runs: one in each cell of the 8 x 9 grid of bases 2 and 3.
  set.seed(72)
  x <- design_runs(72, laws, method = "halton")
  u <- design_probs(x, laws)
  expect_identical(cell_counts(u, 1:2, c(8, 9)), rep(1L, 72))
})

test_that("the sequences are shifted off 0, randomly, from set.seed()", {
  skip_if_not_installed("qrng")
  unbounded <- list(a = law_normal(0, 1), b = law_lognormal(0, 1))
  for (method in c("sobol", "halton")) {
    # Unshifted, both sequences start at the corner u = 0; shifted, the
    # first run is anywhere, and elsewhere for another seed.
    firsts <- vapply(5:6, function(seed) {
      set.seed(seed)
      one <- design_runs(1, unbounded, method)
      expect_true(all(is.finite(unlist(one))), label = method)
      design_probs(one, unbounded)
    }, numeric(2))
    expect_true(all(firsts > 1e-9 & firsts < 1 - 1e-9), label = method)
    expect_true(all(firsts[, 1] != firsts[, 2]), label = method)
    set.seed(42)
    a <- design_runs(64, design_laws, method)
    set.seed(42)
    b <- design_runs(64, design_laws, method)
    expect_identical(a, b)
    set.seed(43)
    c <- design_runs(64, design_laws, method)
    expect_false(any(as.matrix(a) == as.matrix(c)), label = method)
    # The first inputs' columns do not depend on the ones after them.
    set.seed(42)
    d <- design_runs(64, design_laws[1:2], method)
    expect_identical(d, a[1:2])
  }
})

test_that("bad methods and the limits of the sequences name `method`", {
  many <- rep(list(law_uniform(0, 1)), 361)
  cases <- list(
    list(quote(design_runs(8, design_laws, method = "sobel")), "method",
         "\"lhs\", \"sobol\", \"halton\", \"random\""),
    list(quote(design_runs(8, design_laws, method = 2)), "method"),
    list(quote(design_runs(8, design_laws, method = NA_character_)),
         "method"),
    list(quote(korvane:::check_sequence("sobol", 3,
                                        pkg = "korvaneNoSuchPackage")),
         "method",
         "needs the package korvaneNoSuchPackage.*install.packages")
  )
  if (requireNamespace("qrng", quietly = TRUE)) {
    cases <- c(cases, list(
      list(quote(design_runs(8, many, method = "halton")), "method",
           "at most 360 inputs, not 361")
    ))
  }
  expect_arg_errors(cases)
  # Unique abbreviations are accepted.
  skip_if_not_installed("qrng")
  set.seed(1)
  a <- design_runs(4, design_laws, "so")
  set.seed(1)
  expect_identical(design_runs(4, design_laws, "sobol"), a)
})

test_that("a design carries its laws to pce_fit() and the indices", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  job <- mixed_job()
  set.seed(33)
  x <- design_runs(300, job$laws)
  expect_s3_class(x, c("korvane_design", "data.frame"), exact = TRUE)
  expect_identical(names(attr(x, "laws")), names(job$laws))
  y <- job$f(x)
  set.seed(1)
  msgs <- character()
  fit <- withCallingHandlers(pce_fit(x, y), message = function(m) {
    msgs <<- c(msgs, conditionMessage(m))
    invokeRestart("muffleMessage")
  })
  expect_false(any(grepl("uniform|range of the sample", msgs)))
  expect_identical(fit$laws, job$laws)
  s <- sobol_indices(fit)
  expect_lte(max(abs(c(s$first - job$first, s$total - job$total))), 0.005)
})

test_that("a subset of a design keeps the laws of its columns", {
  laws <- list(a = law_normal(1, 0.2), b = law_lognormal(0, 0.5),
               c = law_beta(2, 3))
  set.seed(5)
  x <- design_runs(60, laws)
  ends <- function(d) attr(d, "laws", exact = TRUE)
  expect_identical(ends(x[1:10, ]), laws)
  expect_identical(ends(head(x)), laws)
  expect_identical(ends(x[x$a > 1, c("c", "a")]), laws[c("c", "a")])
  expect_identical(ends(x[c("b")]), laws["b"])
  expect_identical(x[, "a"], x$a)
  expect_identical(ends(as.matrix(x)), laws)
  x$y <- x$a * x$b + x$c
  expect_identical(ends(x[1:10, ]), laws)
  # Columns the laws do not describe leave a plain data frame.
  expect_identical(class(x["y"]), "data.frame")
  expect_null(ends(x["y"]))
  expect_null(ends(cbind(x, z = 1)))
  # The formula interface takes the laws of the inputs from `data`, and
  # a subset of the rows is a design of the same laws.
  fit <- function(...) {
    set.seed(6)
    pce_fit(..., degree = 2, ncomp = 4, validation = "none")
  }
  own <- fit(x[1:40, 1:3], x$y[1:40], laws = laws)
  expect_identical(coef(fit(y ~ ., data = x[1:40, ])), coef(own))
  expect_identical(coef(fit(x[1:40, 1:3], x$y[1:40])), coef(own))
  expect_identical(fit(as.matrix(x[1:40, 1:3]), x$y[1:40])$laws, laws)
  # Laws that no longer describe the inputs: uniform, said once.
  renamed <- x[1:40, 1:3]
  names(renamed) <- c("a", "b", "d")
  expect_message(f <- fit(renamed, x$y[1:40]),
                 "uniform on the range.*carries laws, but not for 'd'")
  expect_identical(f$laws$a$family, "uniform")
  m <- as.matrix(x)[1:40, 1:3]
  expect_message(f <- fit(m, x$y[1:40]), "uniform on the range")
  # Explicit bounds win over the design's laws.
  expect_silent(f <- fit(x[1:40, 1:3], x$y[1:40], lower = 0, upper = 10))
  expect_identical(f$laws$b$family, "uniform")
})

test_that("validate_on() says when a test design has other laws", {
  laws <- list(a = law_normal(1, 0.2), b = law_uniform(0, 2))
  set.seed(7)
  x <- design_runs(50, laws)
  f <- function(x) x$a * x$b + x$a^2
  set.seed(8)
  fit <- pce_fit(x, f(x), degree = 2, ncomp = 5, validation = "none")
  x_test <- design_runs(200, laws, method = "random")
  expect_silent(v <- validate_on(fit, x_test, f(x_test)))
  expect_lt(1 - v$q2, 1e-12)
  other <- list(a = law_normal(1, 0.3), b = law_uniform(0, 2))
  x_other <- design_runs(200, other, method = "random")
  x_other <- x_other[x_other$a > min(x$a) & x_other$a < max(x$a), ]
  expect_message(validate_on(fit, x_other, f(x_other)),
                 "other laws than the fit's, for 'a'.*normal\\(mean = 1, sd = 0.3\\)")
})
