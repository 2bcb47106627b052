# Dependent inputs: the Gaussian copula's argument, its designs, and the
# indices and Shapley effects under the joint law.

copula_inputs <- c("a", "b", "c")
copula_r <- matrix(c(1, 0.5, -0.3, 0.5, 1, 0.4, -0.3, 0.4, 1), 3,
                   dimnames = list(copula_inputs, copula_inputs))
copula_sd <- c(1, 2, 0.5)
copula_laws <- stats::setNames(Map(law_normal, 0, copula_sd), copula_inputs)

# First-order, total and Shapley indices of y = sum(beta * x) for x normal
# with covariance s, in closed form: c(J) = beta_J' (S_JJ - S_J,-J
# S_-J,-J^-1 S_-J,J) beta_J is the variance left when x_-J is known.
linear_gaussian_indices <- function(beta, s) {
  d <- length(beta)
  v <- drop(t(beta) %*% s %*% beta)
  cost <- function(j) {
    if (!length(j)) return(0)
    if (length(j) == d) return(v)
    r <- setdiff(seq_len(d), j)
    cc <- s[j, j, drop = FALSE] - s[j, r, drop = FALSE] %*%
      solve(s[r, r, drop = FALSE], s[r, j, drop = FALSE])
    drop(t(beta[j]) %*% cc %*% beta[j])
  }
  shapley <- vapply(seq_len(d), function(i) {
    others <- setdiff(seq_len(d), i)
    terms <- vapply(0:(2^(d - 1) - 1), function(m) {
      j <- others[bitwAnd(m, 2^(seq_along(others) - 1)) > 0]
      (cost(c(j, i)) - cost(j)) / (d * choose(d - 1, length(j)))
    }, numeric(1))
    sum(terms) / v
  }, numeric(1))
  data.frame(
    shapley = shapley,
    first = vapply(seq_len(d), function(i) {
      sum(s[i, ] * beta)^2 / (s[i, i] * v)
    }, numeric(1)),
    total = vapply(seq_len(d), function(i) cost(i) / v, numeric(1))
  )
}

linear_fit <- function(n = 120, seed = 1) {
  set.seed(seed)
  x <- design_runs(n, copula_laws, correlation = copula_r)
  y <- drop(as.matrix(x) %*% c(1, 0.8, 2))
  pce_fit(x, y, laws = copula_laws, degree = 1, ncomp = 3,
          validation = "none")
}

test_that("a linear model of correlated normals has its closed forms", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  # Small default Monte Carlo sizes, for speed.
  old <- options(korvane.mc_points = 2e5)
  on.exit(options(old), add = TRUE)
  fit <- linear_fit()
  expect_identical(fit$correlation, copula_r)
  ref <- linear_gaussian_indices(c(1, 0.8, 2),
                                 diag(copula_sd) %*% copula_r %*%
                                   diag(copula_sd))
  set.seed(2)
  sh <- shapley_effects(fit, n_outer = 20000, n_var = 50000)
  expect_s3_class(sh, "korvane_shapley")
  expect_equal(sum(sh$shapley), 1, tolerance = 1e-12)
  for (k in c("shapley", "first", "total")) {
    err <- abs(sh[[k]] - ref[[k]])
    expect_true(all(err <= 4 * sh[[paste0(k, "_mc_se")]] + 1e-3),
                label = paste(k, "within its Monte Carlo error"))
  }
  # The same Monte Carlo estimator gives sobol_indices()'s two kinds.
  set.seed(2)
  s <- sobol_indices(fit)
  expect_s3_class(s, "korvane_sobol")
  expect_true(all(abs(s$first - ref$first) <= 4 * s$first_mc_se + 1e-3))
  expect_true(all(abs(s$total - ref$total) <= 4 * s$total_mc_se + 1e-3))
})

test_that("random orders give the Shapley effects beyond the subsets", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  old <- options(korvane.mc_points = 2e5)
  on.exit(options(old), add = TRUE)
  # Thirteen inputs, the first three those of the linear model above and
  # the others independent of them and absent from the output: their
  # effects are 0, and the first three's those of the small problem.
  inputs <- c(copula_inputs, paste0("z", 1:10))
  laws <- c(copula_laws, stats::setNames(rep(list(law_normal(0, 1)), 10),
                                         inputs[-(1:3)]))
  r <- diag(13)
  r[1:3, 1:3] <- copula_r
  r[4, 5] <- r[5, 4] <- 0.7
  dimnames(r) <- list(inputs, inputs)
  set.seed(14)
  x <- design_runs(60, laws, correlation = r)
  fit <- pce_fit(x, drop(as.matrix(x[1:3]) %*% c(1, 0.8, 2)), laws = laws,
                 degree = 1, ncomp = 13, validation = "none")
  set.seed(15)
  sh <- shapley_effects(fit, n_perm = 400)
  expect_identical(attr(sh, "monte_carlo")$n_perm, 400L)
  expect_equal(sum(sh$shapley), 1, tolerance = 1e-12)
  ref <- linear_gaussian_indices(c(1, 0.8, 2),
                                 diag(copula_sd) %*% copula_r %*%
                                   diag(copula_sd))
  ref <- rbind(ref, data.frame(shapley = rep(0, 10), first = 0, total = 0))
  for (k in c("shapley", "first", "total")) {
    err <- abs(sh[[k]] - ref[[k]])
    expect_true(all(err <= 4 * sh[[paste0(k, "_mc_se")]] + 2e-3),
                label = paste(k, "within its Monte Carlo error"))
  }
})

test_that("the Monte Carlo agrees with the expansion under independence", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  set.seed(3)
  laws <- list(a = law_uniform(-1, 1), b = law_normal(0, 1),
               c = law_uniform(0, 2))
  x <- design_runs(150, laws)
  y <- x$a + x$a * x$b + 0.5 * x$c^2
  fit <- pce_fit(x, y, laws = laws, degree = 3, ncomp = 9,
                 validation = "none")
  exact <- shapley_effects(fit)
  # Today's indices, bit for bit, beside the Shapley effects.
  s <- sobol_indices(fit)
  expect_identical(exact$first, s$first)
  expect_identical(exact$total, s$total)
  expect_equal(sum(exact$shapley), 1, tolerance = 1e-12)
  # Each part of the variance shared equally among its inputs: with three
  # inputs, the first-order part, half of each pair's, a third of the rest.
  s2 <- attr(sobol_indices(fit, second_order = TRUE), "second_order")
  pair <- vapply(names(laws), function(i) {
    sum(s2$second[s2$input1 == i | s2$input2 == i])
  }, numeric(1))
  third <- 1 - sum(s$first) - sum(s2$second)
  expect_equal(exact$shapley, unname(s$first + pair / 2 + third / 3),
               tolerance = 1e-12)
  # The identity forced on the fit takes the Monte Carlo path.
  forced <- fit
  forced$correlation <- diag(3)
  dimnames(forced$correlation) <- list(names(laws), names(laws))
  set.seed(4)
  mc <- shapley_effects(forced, n_outer = 20000, n_var = 50000)
  for (k in c("shapley", "first", "total")) {
    expect_true(all(abs(mc[[k]] - exact[[k]]) <=
                      4 * mc[[paste0(k, "_mc_se")]] + 1e-3), label = k)
  }
})

test_that("`correlation` is checked and its faults named", {
  # Small default Monte Carlo sizes, for speed.
  old <- options(korvane.mc_points = 2e5)
  on.exit(options(old), add = TRUE)
  x <- matrix(runif(30), 10)
  y <- runif(10)
  fit_r <- function(r, x_in = x) {
    pce_fit(x_in, y, degree = 1, lower = 0, upper = 1, correlation = r)
  }
  xn <- `colnames<-`(x, copula_inputs)
  bad_names <- copula_r
  dimnames(bad_names) <- list(c("a", "b", "z"), c("a", "b", "z"))
  mixed <- copula_r
  colnames(mixed) <- c("b", "a", "c")
  singular <- matrix(1, 3, 3)
  cases <- list(
    list(quote(fit_r("a")), "correlation", "numeric matrix"),
    list(quote(fit_r(diag(2))), "correlation", "3 by 3 matrix"),
    list(quote(fit_r(replace(diag(3), 2, NA))), "correlation", "finite"),
    list(quote(fit_r(replace(diag(3), 2, 0.5))), "correlation",
         "symmetric"),
    list(quote(fit_r(2 * diag(3))), "correlation", "unit diagonal"),
    list(quote(fit_r(singular)), "correlation", "positive definite"),
    list(quote(fit_r(unname(copula_r) * 1.5 - diag(0.5, 3))),
         "correlation", "positive definite"),
    list(quote(fit_r(bad_names, xn)), "correlation", "named by the inputs"),
    list(quote(fit_r(mixed, xn)), "correlation", "same names"),
    list(quote(design_runs(5, copula_laws, correlation = singular)),
         "correlation", "positive definite"),
    list(quote(design_runs(5, copula_laws, correlation = diag(4))),
         "correlation", "3 by 3"),
    list(quote(pce_fit(structure(as.data.frame(x), correlation = diag(2)),
                       y, degree = 1, lower = 0, upper = 1)),
         "x", "\"correlation\" attribute that must be a 3 by 3")
  )
  expect_arg_errors(cases)
  fit <- linear_fit()
  expect_arg_error(sobol_indices(fit, second_order = TRUE), "second_order")
  expect_arg_error(sobol_indices(fit, conf = 0.9, interval = "percentile"),
                   "interval")
  expect_arg_error(shapley_effects(fit, n_inner = 1), "n_inner")
  expect_arg_error(shapley_effects(lm(1 ~ 1)), "fit")
  expect_arg_error(confint(shapley_effects(fit, n_outer = 100)), "object")
})

test_that("names order the correlation; the identity is independence", {
  set.seed(5)
  x <- design_runs(60, copula_laws)
  y <- x$a + x$b * x$c
  perm <- c("c", "a", "b")
  shuffled <- copula_r[perm, perm]
  fit1 <- pce_fit(x, y, laws = copula_laws, degree = 2, correlation = copula_r)
  fit2 <- pce_fit(x, y, laws = copula_laws, degree = 2, correlation = shuffled)
  expect_identical(fit2$correlation, copula_r)
  # An identity, named or not, leaves today's fit, indices and intervals.
  set.seed(6)
  plain <- pce_fit(x, y, laws = copula_laws, degree = 2)
  s_plain <- sobol_indices(plain, conf = 0.9, replicates = 5)
  for (ident in list(diag(3), `dimnames<-`(diag(3),
                                           list(perm, perm)))) {
    set.seed(6)
    fit <- pce_fit(x, y, laws = copula_laws, degree = 2,
                   correlation = ident)
    expect_null(fit$correlation)
    fit$call <- plain$call
    expect_identical(fit, plain)
    expect_identical(sobol_indices(fit, conf = 0.9, replicates = 5),
                     s_plain)
  }
})

test_that("dependent designs follow the copula and carry it to the fit", {
  set.seed(7)
  laws <- list(a = law_uniform(0, 1), b = law_lognormal(0, 0.5),
               c = law_normal(2, 3))
  x <- design_runs(4000, laws, correlation = copula_r)
  expect_identical(attr(x, "correlation"), copula_r)
  expect_true(all(x$a > 0 & x$a < 1) && all(x$b > 0))
  scores <- cbind(qnorm(x$a), qnorm(plnorm(x$b, 0, 0.5)),
                  qnorm(pnorm(x$c, 2, 3)))
  expect_equal(unname(cor(scores)), unname(copula_r), tolerance = 0.05)
  # Independence leaves today's design, bit for bit.
  set.seed(8)
  a <- design_runs(20, laws, correlation = diag(3))
  set.seed(8)
  expect_identical(a, design_runs(20, laws))
  expect_null(attr(a, "correlation"))
  # A subset keeps the copula of its columns.
  expect_identical(attr(x[1:5, c("c", "a")], "correlation"),
                   copula_r[c("c", "a"), c("c", "a")])
  expect_null(attr(x["b"], "correlation"))
  # The design's copula goes to pce_fit(), by both methods, and update(),
  # with the design's laws.
  x <- x[seq_len(80), ]
  expect_identical(attr(x, "correlation"), copula_r)
  y <- x$a + log(x$b) + x$c / 3
  fit <- pce_fit(x, y, degree = 1)
  expect_identical(fit$laws, laws)
  expect_identical(fit$correlation, copula_r)
  expect_output(print(fit), "copula, correlations of the normal scores: a:b")
  d <- x
  d$y <- y
  fit_f <- pce_fit(y ~ a + c, data = d, laws = laws[c("a", "c")],
                   degree = 1)
  expect_identical(fit_f$correlation, copula_r[c("a", "c"), c("a", "c")])
  expect_identical(update(fit_f, degree = 2)$correlation,
                   fit_f$correlation)
  fit_u <- update(fit, correlation = diag(3))
  expect_null(fit_u$correlation)
})

test_that("several outputs get each output's indices and effects", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  # Small default Monte Carlo sizes, for speed.
  old <- options(korvane.mc_points = 2e5)
  on.exit(options(old), add = TRUE)
  set.seed(9)
  x <- design_runs(80, copula_laws, correlation = copula_r)
  y <- cbind(u = x$a + x$b, v = x$c * x$a)
  set_fit <- pce_fit(x, y, laws = copula_laws, degree = 2)
  set.seed(10)
  s <- sobol_indices(set_fit)
  expect_s3_class(s, "korvane_sobol_set")
  set.seed(10)
  one <- sobol_indices(set_fit[["v"]])
  expect_identical(s$outputs$v, one)
  set.seed(11)
  sh <- shapley_effects(set_fit, n_outer = 300)
  expect_s3_class(sh, "korvane_shapley_set")
  set.seed(11)
  expect_identical(sh$outputs$u, shapley_effects(set_fit[["u"]],
                                                 n_outer = 300))
  expect_equal(sum(sh$aggregated$shapley), 1, tolerance = 1e-12)
  expect_output(print(sh), "aggregated")
})

test_that("intervals, print, plot and confint of the effects", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  # Small default Monte Carlo sizes, for speed.
  old <- options(korvane.mc_points = 2e5)
  on.exit(options(old), add = TRUE)
  fit <- linear_fit(n = 60)
  set.seed(12)
  sh <- shapley_effects(fit, conf = 0.9, replicates = 5, n_outer = 500,
                        n_var = 2000)
  ci <- confint(sh)
  expect_identical(dim(ci), c(9L, 2L))
  expect_true(all(ci[, 1] <= c(sh$shapley, sh$first, sh$total) &
                    ci[, 2] >= c(sh$shapley, sh$first, sh$total)))
  expect_identical(confint(sh, "total b"), ci["total b", , drop = FALSE])
  expect_arg_error(confint(sh, level = 0.95), "level",
                   "shapley_effects\\(fit, conf = 0.95\\)")
  expect_arg_error(confint(sh, "total x9"), "parm", "not there")
  expect_output(print(sh), "Monte Carlo error")
  pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(plot(sh), sh)
  s <- sobol_indices(fit, conf = 0.9, replicates = 5)
  expect_output(print(s), "joint law")
  expect_identical(plot(s), s)
  expect_identical(dim(confint(s)), c(6L, 2L))
  # The point estimate does not depend on the intervals.
  set.seed(12)
  plain <- shapley_effects(fit, n_outer = 500, n_var = 2000)
  expect_identical(plain$shapley, sh$shapley)
})

test_that("effects under dependence are the same whatever the plan", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  fit <- linear_fit(n = 60)
  expect_same_under_workers(function() {
    set.seed(13)
    shapley_effects(fit, conf = 0.9, replicates = 4, n_outer = 200,
                    n_var = 1000)
  })
})

test_that("independent inputs: sizes checked, a set's effects take confint()", {
  skip_if(under_valgrind(), "interpreted R over native calls made elsewhere")
  set.seed(13)
  x <- matrix(runif(240), ncol = 3, dimnames = list(NULL, copula_inputs))
  y <- cbind(u = x[, 1] + x[, 2]^2, v = x[, 3] * x[, 1])
  set <- pce_fit(x, y, lower = 0, upper = 1, degree = 2, refits = FALSE,
                 quiet = TRUE)
  fit <- set[["u"]]
  # Unused under independence, and passed over in silence.
  expect_arg_errors(list(
    list(quote(shapley_effects(fit, n_perm = NA)), "n_perm"),
    list(quote(shapley_effects(fit, n_outer = 2.5)), "n_outer",
         "whole number"),
    list(quote(shapley_effects(fit, n_var = 0)), "n_var"),
    list(quote(shapley_effects(fit, n_inner = 1)), "n_inner")
  ))
  set.seed(14)
  sh <- shapley_effects(set, conf = 0.9, replicates = 4)
  # It used to be "no applicable method for 'vcov'". The aggregated
  # effects of independent inputs have no intervals: said so.
  expect_identical(confint(sh, output = "u"), confint(sh$outputs$u))
  expect_identical(confint(sh, "shapley a", output = "v"),
                   confint(sh$outputs$v, "shapley a"))
  expect_output(print(sh), "with their intervals \\(the aggregated")
  expect_arg_errors(list(
    list(quote(confint(sh)), "output", "aggregated effects .* have none"),
    list(quote(confint(sh, output = "w")), "output", "no 'w'"),
    list(quote(confint(sh, output = "u", level = 0.5)), "level"),
    list(quote(confint(shapley_effects(set))), "object", "no intervals")
  ))
})
