all_laws <- function() {
  list(
    uniform = law_uniform(-2, 3),
    normal = law_normal(0.1, 0.0161812),
    lognormal = law_lognormal(7.71, 1.0056),
    beta = law_beta(2, 5, min = 1, max = 4),
    triangular = law_triangular(0, 1, 4),
    triangular_left = law_triangular(0, 0, 1),
    triangular_right = law_triangular(0, 1, 1),
    truncnorm = law_truncnorm(1, 2, min = 0, max = 3),
    truncnorm_half = law_truncnorm(0, 1, min = -0.5),
    custom = law_custom(pweibull, qweibull, shape = 2, scale = 3)
  )
}

test_that("the map round-trips and is increasing for every law", {
  skip_if(under_valgrind(), "plain R: nothing native")
  z <- seq(-0.999, 0.999, length.out = 401)
  for (name in names(all_laws())) {
    law <- all_laws()[[name]]
    x <- law_from_unit(cbind(v = z), list(v = law))
    expect_true(all(diff(x[, 1]) > 0), label = name)
    expect_true(all(x >= law$support[1] & x <= law$support[2]), label = name)
    back <- law_to_unit(x, list(v = law))
    expect_equal(back, cbind(v = z), tolerance = 1e-9, label = name)
    # The ends of a bounded support are the ends of [-1, 1].
    if (all(is.finite(law$support))) {
      ends <- law_to_unit(cbind(v = law$support), list(v = law))
      expect_identical(unname(ends[, 1]), c(-1, 1), label = name)
    }
  }
})

test_that("the map is 2 F(x) - 1 in closed form", {
  x <- cbind(n = 0.1, t = 1, tr = 1, l = exp(7.71), b = 1 + 3 * 0.5)
  laws <- list(n = law_normal(0.1, 0.02), t = law_triangular(0, 1, 4),
               tr = law_truncnorm(1, 2, -1, 3),
               l = law_lognormal(7.71, 1.0056), b = law_beta(3, 3, 1, 4))
  # Medians of the normal, lognormal and symmetric laws; the triangle's
  # mode leaves (mode - min) / (max - min) = 1/4 below it.
  expect_equal(unname(law_to_unit(x, laws)[1, ]), c(0, -0.5, 0, 0, 0),
               tolerance = 1e-14)
})

test_that("uniform laws give rescale_unit()'s values and fit, bit for bit", {
  set.seed(31)
  lower <- c(-2, 5, 0)
  upper <- c(3, 6, 1e-3)
  x <- runif_box(80, lower, upper)
  laws <- Map(law_uniform, lower, upper)
  expect_identical(law_to_unit(x, laws), rescale_unit(x, lower, upper))
  y <- x[, 1]^2 * x[, 2] + exp(1e3 * x[, 3])
  set.seed(32)
  fit_b <- pce_fit(x, y, degree = 4, lower = lower, upper = upper)
  set.seed(32)
  fit_l <- pce_fit(x, y, degree = 4, laws = laws)
  expect_identical(coef(fit_l), coef(fit_b))
  expect_identical(fit_l$q2, fit_b$q2)
  expect_identical(fit_l$lower, fit_b$lower)
  expect_identical(fit_l$upper, fit_b$upper)
  x_new <- runif_box(20, lower, upper)
  expect_identical(predict(fit_l, x_new), predict(fit_b, x_new))
  expect_identical(sobol_indices(fit_l), sobol_indices(fit_b))
})

test_that("a custom law is mapped by its own p whatever its name", {
  x <- cbind(a = 1:3)
  weib <- function(name) {
    law_custom(pweibull, qweibull, shape = 2, scale = 3, name = name)
  }
  expect_identical(law_to_unit(x, weib("uniform")), law_to_unit(x, weib("w")))
  expect_equal(law_to_unit(x, weib("uniform"))[, 1],
               2 * pweibull(1:3, 2, 3) - 1)
})

test_that("a law from its own p/q pair gives the built-in law's fit", {
  set.seed(33)
  laws <- list(a = law_normal(1, 0.3), b = law_lognormal(0, 0.5))
  # Without a natural variable a custom law maps through its p; with one,
  # through it.
  own_cdf <- list(a = law_custom(pnorm, qnorm, mean = 1, sd = 0.3),
                  b = law_custom(function(x) plnorm(x, 0, 0.5),
                                 function(p) qlnorm(p, 0, 0.5)))
  own <- list(a = law_custom(pnorm, qnorm, mean = 1, sd = 0.3,
                             natural = identity),
              b = law_custom(plnorm, qlnorm, sdlog = 0.5, natural = log))
  x <- design_runs(120, laws)
  y <- exp(x$a) / (1 + x$b)
  x_new <- design_runs(30, laws, "random")
  fit_pair <- function(laws, map = "natural") {
    pce_fit(x, y, degree = 5, laws = laws, ncomp = 8, validation = "none",
            map = map)
  }
  pairs <- list(
    cdf = list(fit_pair(laws, "cdf"), fit_pair(own_cdf)),
    natural = list(fit_pair(laws), fit_pair(own))
  )
  for (map in names(pairs)) {
    fit <- pairs[[map]][[1]]
    fit_own <- pairs[[map]][[2]]
    expect_identical(coef(fit_own), coef(fit), label = map)
    # A random point may lie beyond the sample's range: both say so.
    expect_identical(suppressWarnings(predict(fit_own, x_new)),
                     suppressWarnings(predict(fit, x_new)), label = map)
  }
  # The indices come from the laws' moments, by quadrature over q for the
  # custom ones: rounding apart.
  expect_equal(sobol_indices(pairs$natural[[2]])$total,
               sobol_indices(pairs$natural[[1]])$total, tolerance = 1e-12)
})

test_that("a linear model of normal inputs has indices a^2 sd^2 / sum", {
  set.seed(34)
  a <- c(2, -1, 0.5)
  mu <- c(10, -3, 0)
  sd <- c(0.5, 2, 3)
  laws <- Map(law_normal, mu, sd)
  names(laws) <- c("u", "v", "w")
  x <- design_runs(400, laws)
  f <- function(x) 1 + a[1] * x$u + a[2] * x$v + a[3] * x$w
  exact <- a^2 * sd^2 / sum(a^2 * sd^2)
  # In the natural variables the model is of degree 1: recovered exactly.
  fit <- pce_fit(x, f(x), degree = 1, laws = laws, ncomp = 3,
                 validation = "none")
  s <- sobol_indices(fit)
  expect_equal(s$first, exact, tolerance = 1e-12)
  expect_equal(s$total, exact, tolerance = 1e-12)
  # Through z = 2 F(x) - 1, slowly.
  fit <- pce_fit(x, f(x), degree = 9, max_interaction = 1, laws = laws,
                 ncomp = 20, validation = "none", map = "cdf")
  x_test <- design_runs(5000, laws, "random")
  q2 <- q2_ref(f(x_test), predict(fit, x_test))
  # Degrees up to 9 in z = 2 F(x) - 1 leave about 0.16 % of x unexplained.
  expect_gt(q2, 0.995)
  s <- sobol_indices(fit)
  # The part of each input left out is the same share of its variance, so
  # the indices carry only the sampling error of the coefficients: a few
  # times 1 - Q2 (0.0054 at most over seeds 34 to 38 with 1 - Q2 near
  # 0.002).
  expect_lt(max(abs(s$first - exact)), 0.01)
  expect_lt(max(abs(s$total - exact)), 0.01)
  expect_lt(max(abs(s$total - s$first)), 1e-12)
})

test_that("predict() names the points where F is 0 or 1, never infinite", {
  set.seed(35)
  laws <- list(a = law_normal(0, 1), b = law_lognormal(0, 1),
               c = law_uniform(0, 1))
  x <- design_runs(100, laws)
  y <- x$a + log(x$b) + x$c^2
  fit <- pce_fit(x, y, degree = 3, laws = laws, ncomp = 5,
                 validation = "none", map = "cdf")
  x_new <- data.frame(a = c(0, 40, 0, -40), b = c(1, 1, -1, 1),
                      c = 0.5)
  expect_warning(p <- predict(fit, x_new), "3 of 4 points.*rows 2, 3, 4")
  expect_true(all(is.finite(p)))
  # Mapped to the ends of [-1, 1]: the expansion there.
  z <- cbind(c(0, 1, 0, -1), c(0, 0, -1, 0), 0)
  expect_equal(unname(p), expansion_ref(z, fit$terms, coef(fit)),
               tolerance = 1e-12)
  expect_silent(predict(fit, x_new[1, ]))
  # A uniform input outside its bounds is extrapolated, as before.
  expect_warning(predict(fit, data.frame(a = 0, b = 1, c = 1.5)),
                 "1 of 1 points.*row 1\\).*extrapolated")
})

test_that("the fit and its summary show the laws", {
  set.seed(36)
  laws <- list(rw = law_normal(0.1, 0.0161812),
               L = law_triangular(1120, 1400, 1680))
  x <- design_runs(60, laws)
  fit <- pce_fit(x, x$rw * x$L, degree = 2, laws = laws, ncomp = 2,
                 validation = "none")
  expect_output(print(fit), "rw ~ normal\\(mean = 0.1, sd = 0.0161812\\)")
  expect_output(print(fit), "L  ~ triangular\\(min = 1120, mode = 1400")
  s <- summary(fit)
  expect_identical(s$bounds$law[1], "normal(mean = 0.1, sd = 0.0161812)")
  expect_identical(s$bounds$lower, c(-Inf, 1120))
  expect_output(print(law_lognormal(7.71, 1.0056)),
                "lognormal\\(meanlog = 7.71, sdlog = 1.0056\\)")
  # A single law serves every input.
  fit1 <- pce_fit(x, x$rw * x$L, degree = 2, laws = law_uniform(0, 2000),
                  ncomp = 2, validation = "none")
  expect_identical(names(fit1$laws), c("rw", "L"))
})

test_that("the laws and their uses validate their arguments, naming them", {
  skip_if(under_valgrind(), "plain R: nothing native")
  cases <- list(
    list(quote(law_uniform(1, 0)), "max"),
    list(quote(law_uniform("0", 1)), "min"),
    list(quote(law_normal(0, -1)), "sd"),
    list(quote(law_normal(NA, 1)), "mean"),
    list(quote(law_lognormal(0, 0)), "sdlog"),
    list(quote(law_beta(0, 1)), "shape1"),
    list(quote(law_beta(1, Inf)), "shape2"),
    list(quote(law_beta(1, 1, min = 2, max = 2)), "max"),
    list(quote(law_triangular(0, 2, 1)), "mode"),
    list(quote(law_truncnorm(0, 1)), "min"),
    list(quote(law_truncnorm(0, 1, min = 50, max = 60)), "min"),
    list(quote(law_truncnorm(0, 1, min = NA)), "min"),
    list(quote(law_custom("pnorm", qnorm)), "p"),
    list(quote(law_custom(pnorm, 1)), "q"),
    list(quote(law_custom(pnorm, qexp)), "p"),
    list(quote(law_custom(pnorm, function(u) rep(1, length(u)))), "q"),
    list(quote(law_custom(pnorm, function(u) stop("no"))), "q"),
    list(quote(law_custom(pnorm, qnorm, 1)), "..."),
    list(quote(law_custom(pnorm, qnorm, name = "")), "name"),
    list(quote(design_runs(0, list(a = law_normal(0, 1)))), "n"),
    list(quote(design_runs(10, "a")), "laws"),
    list(quote(design_runs(10, list(a = 1))), "laws"),
    list(quote(design_runs(10, list(a = law_normal(0, 1),
                                    a = law_normal(0, 1)))), "laws"),
    list(quote(design_runs(10, law_normal(0, 1), method = "quasi")),
         "method"),
    list(quote(law_from_unit(cbind(2), law_normal(0, 1))), "z"),
    list(quote(law_to_unit(cbind(1, 2), list(law_normal(0, 1)))), "laws"),
    list(quote(law_to_unit(cbind(1), law_custom(
      function(x) x * 2, function(u) u / 2
    ))), "laws")
  )
  expect_arg_errors(cases)

  set.seed(37)
  laws <- list(a = law_normal(0, 1), b = law_lognormal(0, 1))
  x <- design_runs(40, laws)
  y <- x$a + x$b
  fit_cases <- list(
    list(list(laws = "normal"), "laws", "a law"),
    list(list(laws = list(law_normal(0, 1))), "laws", "one law per input"),
    list(list(laws = list(a = law_normal(0, 1))), "laws", "missing: 'b'"),
    list(list(laws = c(laws, list(c = law_normal(0, 1)))), "laws", "'c'"),
    list(list(laws = list(a = law_normal(0, 1), b = 2)), "laws",
         "input 'b'"),
    list(list(laws = laws, lower = 0), "laws", "`lower` or `upper`"),
    list(list(x = transform(x, b = replace(b, 7, -1))), "x",
         "outside the support.*'b', row 7"),
    list(list(x = transform(x, a = replace(a, c(3, 9), 40)), map = "cdf"),
         "x", "F\\(x\\) is 0 or 1.*'a', rows 3, 9"),
    list(list(map = "none"), "map", "\"natural\", \"cdf\""),
    list(list(laws = list(a = law_custom(pt, qt, df = 2, natural = identity),
                          b = law_lognormal(0, 1))),
         "laws", "input 'a'.*natural = NULL")
  )
  base <- list(x = x, y = y, degree = 2, laws = laws, ncomp = 2,
               validation = "none")
  for (case in fit_cases) {
    # Not modifyList(): it would merge the lists of laws.
    args <- base
    args[names(case[[1]])] <- case[[1]]
    expect_arg_error(do.call(pce_fit, args), case[[2]], case[[3]],
                     label = case[[3]])
  }
})

test_that("the laws and designs survive fuzzed arguments", {
  set.seed(38)
  n_calls <- if (light_tests()) 30L else 100L
  is_law <- function(v, a) if (!inherits(v, "korvane_law")) "not a law"
  cases <- list(
    list(law_normal, list(mean = 0, sd = 1)),
    list(law_lognormal, list(meanlog = 0, sdlog = 1)),
    list(law_uniform, list(min = 0, max = 1)),
    list(law_beta, list(shape1 = 2, shape2 = 3, min = 0, max = 1)),
    list(law_triangular, list(min = 0, mode = 1, max = 2)),
    list(law_truncnorm, list(mean = 0, sd = 1, min = -1, max = 2)),
    list(law_custom, list(p = pnorm, q = qnorm))
  )
  for (case in cases) {
    res <- fuzz_function(case[[1]], case[[2]], is_law, n_calls)
    expect_fuzz_clean(res, deparse(names(case[[2]])))
  }
  laws <- list(a = law_normal(0, 1), b = law_uniform(0, 1))
  res <- fuzz_function(
    design_runs, list(n = 5, laws = laws, method = "lhs"),
    function(v, a) if (!is.data.frame(v) || nrow(v) != a$n) "wrong shape",
    n_calls
  )
  expect_fuzz_clean(res, "design_runs")
  x <- design_runs(40, laws)
  res <- fuzz_function(
    pce_fit, list(x = x, y = x$a + x$b, degree = 2, laws = laws, ncomp = 2,
                  validation = "none"),
    function(v, a) if (!inherits(v, "korvane_pce")) "not a fit",
    n_calls, mutable = c("x", "laws"),
    arg_names = c("x", "y", "laws", "degree", "ncomp", "validation", "...")
  )
  expect_fuzz_clean(res, "pce_fit with laws")
})
