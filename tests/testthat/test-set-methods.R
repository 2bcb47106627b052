# The methods of one output's metamodel, for the metamodels of several:
# each output's part is exactly what the method gives that output alone.

set_fixture <- local({
  set.seed(7)
  x <- matrix(runif(450, -pi, pi), ncol = 3,
              dimnames = list(NULL, c("x1", "x2", "x3")))
  f <- function(x) {
    cbind(a = sin(x[, 1]) + 0.5 * x[, 2]^2,
          b = x[, 1] * x[, 3] + cos(x[, 2]))
  }
  # Without the refits of its Q2, which these methods only carry over: they
  # are twenty times the fit, and this file runs under valgrind too.
  set <- pce_fit(x, f(x), degree = 5, lower = -pi, upper = pi,
                 quiet = TRUE, refits = FALSE)
  x_test <- matrix(runif(120, -pi, pi), ncol = 3,
                   dimnames = list(NULL, colnames(x)))
  list(set = set, x_test = x_test, y_test = f(x_test))
})

test_that("validate_on() of a set is each output's validate_on()", {
  set <- set_fixture$set
  x_test <- set_fixture$x_test
  y_test <- set_fixture$y_test
  v <- validate_on(set, x_test, y_test)
  expect_s3_class(v, "korvane_validation_set")
  for (k in names(set)) {
    one <- validate_on(set[[k]], x_test, y_test[, k])
    row <- v$outputs[v$outputs$output == k, ]
    expect_identical(row$q2, one$q2)
    expect_identical(row$rmse, one$rmse)
    expect_identical(row$max_error, one$max_error)
    expect_identical(row$which_max, one$which_max)
    expect_identical(unname(v$predicted[, k]), unname(one$predicted))
  }
  # Outputs matched by name, whatever the order of the columns.
  swapped <- validate_on(set, x_test, y_test[, c("b", "a")])
  expect_identical(swapped$outputs, v$outputs)
  expect_output(print(v), "Test sample of 40 runs, 2 outputs")
  expect_arg_errors(list(
    list(quote(validate_on(set, x_test, y_test[, 1])), "y_test",
         "one column per output"),
    list(quote(validate_on(set, x_test, cbind(y_test[, 1], 1))), "y_test",
         "output 'y2'|output 'b'"),
    list(quote(validate_on(set, x_test, y_test, ncomp = 2)), "ncomp"),
    list(quote(validate_on(set, x_test, replace(y_test, 3 + 40, NA))),
         "y_test", "output 'b': it must not contain missing values .* row 3")
  ))
})

test_that("rmsep() and r2() of a set hold each output's table", {
  set <- set_fixture$set
  x_test <- set_fixture$x_test
  y_test <- set_fixture$y_test
  for (fun in list(rmsep, r2)) {
    all <- fun(set, estimate = "all", newdata = x_test, newy = y_test)
    expect_identical(dimnames(all$val)$response, names(set))
    for (k in names(set)) {
      one <- fun(set[[k]], estimate = "all", newdata = x_test,
                 newy = y_test[, k])
      m <- length(one$comps)
      expect_identical(unname(all$val[, k, seq_len(m)]),
                       unname(one$val[, 1L, ]))
      # Components the output's PLS fit lacks are NA.
      expect_true(all(is.na(all$val[, k, -seq_len(m)])))
    }
    few <- fun(set, ncomp = 1:2)
    expect_identical(dimnames(few$val)$model,
                     c("(Intercept)", "1 comps", "2 comps"))
  }
  expect_output(print(r2(set)), "CV:")
  expect_arg_error(rmsep(set, ncomp = 1000), "ncomp", "at most")
  expect_arg_error(rmsep(set, newdata = x_test), "newy")
  skip_if_not_installed("pls")
  expect_identical(pls::RMSEP(set, "train")$val, rmsep(set, "train")$val)
  expect_identical(pls::R2(set, ncomp = 2)$val, r2(set, ncomp = 2)$val)
})

test_that("confint() of a set's indices; of a metamodel, a clear refusal", {
  set <- set_fixture$set
  set.seed(3)
  s <- sobol_indices(set, conf = 0.9, replicates = 6)
  expect_identical(confint(s), confint(s$aggregated))
  expect_identical(confint(s, "total x1", output = "b"),
                   confint(s$outputs$b, "total x1"))
  expect_identical(confint(s, output = 1), confint(s$outputs$a))
  expect_arg_error(confint(sobol_indices(set)), "object", "no intervals")
  expect_arg_error(confint(s, output = "c"), "output", "no 'c'")
  expect_arg_error(confint(set[["a"]]), "object",
                   "confint\\(sobol_indices\\(fit, conf = 0.95\\)\\)")
  expect_arg_error(confint(set), "object", "no standard errors")
})

test_that("nobs() and `[` of a set work as for a fit and a list", {
  set <- set_fixture$set
  # nobs() used to reach `$` for a field `nobs`, taken for an output.
  expect_identical(nobs(set), 150L)
  expect_identical(nobs(set), nobs(set[["b"]]))
  for (i in list(c(FALSE, TRUE), -1, c(-1, -1))) {
    sub <- set[i]
    expect_s3_class(sub, "korvane_pce_set")
    expect_identical(names(sub), "b")
    expect_identical(sub[["b"]], set[["b"]])
  }
  expect_identical(names(set[c(TRUE, TRUE)]), c("a", "b"))
  expect_arg_errors(list(
    list(quote(set[c(TRUE, NA)]), "i", "one value per output \\(2\\)"),
    list(quote(set[c(TRUE, FALSE, TRUE)]), "i", "logical vector of length 3"),
    list(quote(set[-3]), "i", "between 1 and 2"),
    list(quote(set[c(-1, -2)]), "i", "at least one output"),
    list(quote(nobs(set, 1)), "...")
  ))
})
