# Data as lm() users pass it: subset, na.action, weights, missing values
# named, and predictions named by their rows.

# The model frame and its rows are R's work, over fits whose native calls
# the other files make: left out under valgrind, where it took six minutes.
skip_if(under_valgrind(), "data handling in R over native calls made elsewhere")

formula_data <- function(n = 60, seed = 1) {
  set.seed(seed)
  d <- data.frame(a = runif(n), b = runif(n), c = runif(n))
  d$y <- d$a + d$b^2 + d$a * d$c
  d
}
fit_d <- function(...) {
  set.seed(2)
  pce_fit(..., lower = 0, upper = 1, degree = 2)
}

test_that("missing values are errors naming their rows and columns", {
  d <- formula_data()
  d$a[c(3, 9)] <- NA
  d$y[5] <- NaN
  for (na in list(NULL, stats::na.fail, "na.fail")) {
    args <- list(y ~ ., data = d)
    args$na.action <- na
    expect_arg_error(do.call(fit_d, args), "data",
                     "response, 'y', at row 5; 'a' at rows 3, 9: give `na.action")
  }
  # A variable taken out of the inputs is not checked.
  d$z <- NA
  expect_arg_error(fit_d(y ~ . - z, data = d), "data", "at rows 3, 9: give")
  d$a <- 1:60 / 61
  d$y[5] <- 1
  expect_identical(coef(fit_d(y ~ . - z, data = d)),
                   coef(fit_d(y ~ ., data = d[c("a", "b", "c", "y")])))
  d$a[c(3, 9)] <- NA
  d$y[5] <- NaN
  rownames(d) <- paste0("run", seq_len(nrow(d)))
  expect_arg_error(fit_d(y ~ a + b, data = d), "data",
                   "'y', at row 'run5'; 'a' at rows 'run3', 'run9'")
  x <- as.matrix(d[1:3])
  expect_arg_error(fit_d(x, seq_len(nrow(x))), "x",
                   "missing values \\(NA or NaN\\); column 'a' at rows 3, 9\\.")
})

test_that("subset and na.action select the runs as lm() does", {
  d <- formula_data()
  d$a[c(3, 9)] <- NA
  complete <- d[-c(3, 9), ]
  own <- fit_d(y ~ ., data = complete)
  for (na in list(stats::na.omit, "na.omit", stats::na.exclude)) {
    fit <- fit_d(y ~ ., data = d, na.action = na)
    expect_identical(coef(fit), coef(own))
  }
  expect_identical(names(fitted(fit)), rownames(d))
  expect_identical(unname(is.na(residuals(fit))), is.na(d$a))
  expect_identical(predict(fit), fitted(fit))
  expect_identical(fitted(fit)[-c(3, 9)], fitted(own))
  omit <- fit_d(y ~ ., data = d, na.action = na.omit)
  expect_identical(fitted(omit), fitted(own))
  # `subset` is evaluated in `data` (as for lm(), not through a wrapper's
  # `...`).
  set.seed(2)
  sub <- pce_fit(y ~ ., data = d, subset = b > 0.3, na.action = na.omit,
                 lower = 0, upper = 1, degree = 2)
  direct <- fit_d(y ~ ., data = complete[complete$b > 0.3, ])
  expect_identical(coef(sub), coef(direct))
  set.seed(2)
  expect_identical(coef(update(sub, degree = 2)), coef(direct))
  expect_arg_error(pce_fit(y ~ ., data = d, subset = zz > 0), "subset",
                   "zz")
  expect_arg_error(pce_fit(y ~ ., data = d, na.action = 5), "na.action",
                   "a function such as na.omit")
  # Several outputs: their rows alike.
  d$y2 <- d$b * d$c
  set.seed(2)
  set <- pce_fit(cbind(y, y2) ~ a + b + c, data = d, lower = 0, upper = 1,
                 degree = 2, na.action = na.exclude)
  expect_identical(dim(fitted(set)), c(nrow(d), 2L))
  expect_identical(unname(is.na(residuals(set)[, 2])), is.na(d$a))
})

test_that("weights are refused by name", {
  d <- formula_data()
  expect_arg_error(fit_d(y ~ ., data = d, weights = rep(1, 60)), "weights",
                   "not supported")
  expect_arg_error(fit_d(as.matrix(d[1:3]), d$y, weights = rep(1, 60)),
                   "weights", "not supported")
  d$w <- 1
  expect_arg_error(pce_fit(y ~ a + b, data = d, weights = w), "weights",
                   "not supported")
  expect_identical(coef(fit_d(y ~ a + b, data = d, weights = NULL)),
                   coef(fit_d(y ~ a + b, data = d)))
})

test_that("inputs of whole numbers are said to be taken as continuous", {
  set.seed(3)
  x <- cbind(k = sample(1:5, 40, TRUE), a = runif(40))
  y <- x[, "k"] + x[, "a"]
  set.seed(2)
  expect_message(pce_fit(x, y, lower = c(1, 0), upper = c(5, 1), degree = 2),
                 "^Input 'k' holds only whole numbers")
  storage.mode(x) <- "integer"
  x[, "a"] <- sample(0:9, 40, TRUE)
  set.seed(2)
  expect_message(pce_fit(x, y, degree = 2),
                 paste0("uniform on the range of the sample.*\\n",
                        "Inputs 'k', 'a' hold only whole numbers"))
})

test_that("new points: a logical NA is missing, and rows are named", {
  d <- formula_data()
  fits <- list(fit_d(y ~ ., data = d), fit_d(as.matrix(d[1:3]), d$y))
  for (fit in fits) {
    nd <- data.frame(a = c(0.2, 0.4), b = NA, c = 0.5)
    nd_real <- data.frame(a = c(0.2, 0.4), b = NA_real_, c = 0.5)
    expect_identical(predict(fit, nd), predict(fit, nd_real))
    expect_identical(predict(fit, nd), c(`1` = NA_real_, `2` = NA_real_))
    p <- predict(fit, d[5:7, ])
    expect_identical(names(p), c("5", "6", "7"))
    expect_identical(names(predict(fit, d[1:3, ][c(3, 1), ])), c("3", "1"))
  }
  expect_identical(names(predict(fits[[2]], as.matrix(d[1:2, 1:3]))),
                   c("1", "2"))
  m <- as.matrix(d[1:2, 1:3])
  dimnames(m) <- NULL
  expect_identical(names(predict(fits[[2]], m)), c("1", "2"))
  d$y2 <- d$b
  set <- fit_d(as.matrix(d[1:3]), as.matrix(d[c("y", "y2")]))
  expect_identical(rownames(predict(set, m)), c("1", "2"))
})

test_that("a NA in subset, or a y beside the formula, is named", {
  d <- formula_data()
  expect_arg_errors(list(
    list(quote(fit_d(y ~ ., data = d, subset = c(TRUE, NA, rep(TRUE, 58)))),
         "subset", "has NA at row 2:"),
    list(quote(fit_d(y ~ ., data = d, subset = ifelse(a > 0.5, TRUE, NA))),
         "subset", paste0("rows ", paste(head(which(d$a <= 0.5), 5),
                                        collapse = ", "))),
    # It used to shift the formula's response into `degree`.
    list(quote(pce_fit(y ~ a + b, data = d, y = d$y, degree = 2)), "y",
         "cannot be given with a formula")
  ))
  # na.omit drops those rows, as for lm().
  keep <- c(TRUE, NA, rep(TRUE, 58))
  set.seed(2)
  fit <- pce_fit(y ~ ., data = d, subset = keep, na.action = na.omit,
                 lower = 0, upper = 1, degree = 2)
  expect_identical(coef(fit), coef(fit_d(y ~ ., data = d[-2, ])))
  fit <- pce_fit(y ~ ., data = d, lower = 0, upper = 1, degree = 2)
  expect_arg_error(update(fit, y = d$y * 2), "y", "with a formula")
})
