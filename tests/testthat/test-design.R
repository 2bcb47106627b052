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
