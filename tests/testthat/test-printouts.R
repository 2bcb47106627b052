# Print-outs as the field's tools have them: the call, the runs used, and
# statistics with the digits they need and no more.

print_fixture <- local({
  set.seed(41)
  x <- matrix(runif(240, -1, 1), ncol = 2, dimnames = list(NULL, c("a", "b")))
  # One output nearly a polynomial of the basis, one not.
  # A wiggle of 1e-6 leaves R2 and Q2 within 1e-11 of 1.
  y <- cbind(exact = 1 + x[, 1] - 2 * x[, 2]^2 + 1e-6 * sin(40 * x[, 2]),
             rough = sin(3 * x[, 1]) + abs(x[, 2]))
  set <- pce_fit(x, y, degree = 3, lower = -1, upper = 1, quiet = TRUE)
  list(x = x, y = y, set = set)
})

test_that("print-outs give the call and the runs used", {
  set <- print_fixture$set
  fit <- set[["rough"]]
  out <- utils::capture.output(print(fit))
  expect_match(out[2], "^  Call: pce_fit\\(x = x, y = y\\[, \"rough\"\\]")
  expect_true(any(grepl("2 inputs, 120 runs", out, fixed = TRUE)))
  expect_match(utils::capture.output(print(set))[2], "^  Call: pce_fit\\(")
  expect_true(any(grepl("^Call: pce_fit\\(",
                        utils::capture.output(summary(fit)))))
  expect_true(any(grepl("^Call: pce_fit\\(",
                        utils::capture.output(summary(set)))))
  s <- utils::capture.output(print(sobol_indices(fit)))
  expect_match(s[2], paste0("^From a metamodel of 120 runs: [0-9]+ terms, ",
                            "[0-9]+ PLS components?; Q2 = "))
  si <- utils::capture.output(print(sobol_indices(set)))
  expect_match(si[2], "^Call: sobol_indices\\(fit = set\\)")
  expect_match(si[3], "^From the metamodels of 2 outputs on 120 runs")
})

test_that("a set's R2 and Q2 columns take the digits each value needs", {
  set <- print_fixture$set
  r2 <- vapply(set_fits(set), `[[`, numeric(1), "r2")
  expect_gt(r2[["exact"]], 1 - 1e-9)
  expect_lt(r2[["exact"]], 1)
  out <- utils::capture.output(print(summary(set)))
  row <- strsplit(trimws(out[grepl("^ +rough ", out)]), " +")[[1L]]
  # Four decimals for the rough output, whatever the exact one needs;
  # the exact one's gap to 1 when it needs more than six.
  expect_identical(row[3], formatC(r2[["rough"]], format = "f", digits = 4))
  exact <- out[grepl("^ +exact ", out)]
  expect_match(exact, "1 - [0-9.]+e-[0-9]+ +1 - [0-9.]+e-[0-9]+")
  cases <- list(
    list(0.99, "0.9900"), list(0.99999, "0.99999"), list(1, "1.0000"),
    list(0.999999, "0.999999"), list(1 - 3e-13, "1 - 3e-13"),
    list(NA_real_, "NA"), list(-0.25, "-0.2500")
  )
  for (case in cases) {
    expect_identical(format_stat_cells(case[[1]]), case[[2]])
  }
})

test_that("every print-out refuses digits it cannot print by name", {
  set <- print_fixture$set
  fit <- set[["exact"]]
  x <- print_fixture$x
  p <- pls_fit(x, print_fixture$y[, "rough"], ncomp = 2)
  objects <- list(
    fit = fit, summary = summary(fit), set = set, set_summary = summary(set),
    sobol = sobol_indices(fit), sobol_set = sobol_indices(set),
    shapley = shapley_effects(fit), shapley_set = shapley_effects(set),
    validation = validate_on(fit, x, print_fixture$y[, "exact"]),
    validation_set = validate_on(set, x, print_fixture$y),
    val = r2(fit), pls = p, pls_summary = summary(p)
  )
  # NA and "a" failed as "missing value where TRUE/FALSE needed", 0 in
  # format().
  for (name in names(objects)) {
    for (digits in list(NA, 0, "a", 23, 2.5)) {
      expect_arg_error(print(objects[[name]], digits = digits), "digits",
                       label = paste(name, deparse(digits)))
    }
    expect_output(print(objects[[name]], digits = 3))
  }
})
