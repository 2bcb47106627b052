# The interface as a user meets it: column matching, formulas, update(),
# defaults, messages, printed numbers and plots.

ab_sample <- function(n = 60, seed = 21) {
  set.seed(seed)
  x <- matrix(runif(3 * n, -1, 1), n, 3,
              dimnames = list(NULL, c("a", "b", "c")))
  list(x = x, y = x[, 1] + 2 * x[, 2]^2 - x[, 1] * x[, 3])
}

quiet_pce <- function(...) suppressMessages(pce_fit(...))

test_that("input names that cannot find columns are refused or ignored", {
  s <- ab_sample()
  cases <- list(
    duplicated = c("a", "a", "c"),
    empty = c("a", "", "c"),
    missing = c("a", NA, "c")
  )
  for (nm in names(cases)) {
    x <- s$x
    colnames(x) <- cases[[nm]]
    # pce_fit() names terms and indices after the inputs: it refuses.
    cnd <- expect_error(
      pce_fit(x, s$y, degree = 2, lower = -1, upper = 1, ncomp = 3,
              validation = "none"),
      class = "korvane_error_arg", regexp = "name", label = nm
    )
    expect_identical(cnd$arg, "x")
    # pls_fit() goes by position, and predicts its own fitted values.
    p <- pls_fit(x, s$y, ncomp = 3)
    expect_identical(predict(p, x), fitted(p), label = nm)
    expect_equal(leverage(p, newdata = x), leverage(p), tolerance = 1e-12,
                 label = nm)
    expect_equal(predict(p, unname(x) * 2), predict(p, s$x * 2),
                 tolerance = 1e-13, label = nm)
  }
})

test_that("newdata is matched by name, by position, or refused", {
  s <- ab_sample()
  f <- pce_fit(s$x, s$y, degree = 2, lower = -1, upper = 1, ncomp = 4,
               validation = "none")
  p <- pls_fit(s$x, s$y, ncomp = 3)
  x_new <- s$x[1:7, ]
  shuffled <- x_new[, c("c", "a", "b")]
  extra <- cbind(x_new, d = 5)
  for (fit in list(f, p)) {
    ref <- predict(fit, x_new)
    expect_identical(predict(fit, shuffled), ref)
    expect_identical(predict(fit, extra), ref)
    expect_identical(predict(fit, as.data.frame(shuffled)), ref)
    expect_identical(unname(predict(fit, unname(x_new))), unname(ref))
  }
  expect_identical(leverage(p, newdata = shuffled),
                   leverage(p, newdata = x_new))
  refused <- list(
    "partly named" = `colnames<-`(x_new, c("b", "a", "d")),
    "other names" = `colnames<-`(x_new, c("u", "v", "w")),
    "an input twice" = cbind(x_new, a = 1),
    "too few unnamed" = unname(x_new[, 1:2]),
    "too many unnamed" = unname(extra)
  )
  for (what in names(refused)) {
    for (fit in list(f, p)) {
      cnd <- expect_error(predict(fit, refused[[what]]),
                          class = "korvane_error_arg", label = what)
      expect_identical(cnd$arg, "newdata")
    }
    cnd <- expect_error(leverage(p, newdata = refused[[what]]),
                        class = "korvane_error_arg", label = what)
    expect_identical(cnd$arg, "newdata")
  }
  # A fit on unnamed columns goes by position whatever newdata is named.
  fu <- pce_fit(unname(s$x), s$y, degree = 2, lower = -1, upper = 1,
                ncomp = 4, validation = "none")
  expect_identical(unname(predict(fu, shuffled)),
                   unname(predict(f, shuffled[, c(1, 2, 3)] |>
                                    `colnames<-`(c("a", "b", "c")))))
})

test_that("named bounds go to the inputs of those names", {
  s <- ab_sample()
  s$x[, "b"] <- s$x[, "b"] * 3
  fit_b <- function(lower, upper) {
    pce_fit(s$x, s$y, degree = 2, lower = lower, upper = upper, ncomp = 3,
            validation = "none")
  }
  ref <- fit_b(c(-1, -3, -1), c(1, 3, 1))
  named <- fit_b(c(b = -3, c = -1, a = -1), c(c = 1, a = 1, b = 3))
  expect_identical(named$lower, ref$lower)
  expect_identical(named$upper, ref$upper)
  expect_identical(coef(named), coef(ref))
  cases <- list(
    unknown = list(c(a = -1, b = -3, d = -1), "not inputs"),
    twice = list(c(a = -1, b = -3, a = -1), "twice"),
    incomplete = list(c(a = -1, b = -3, -1), "not inputs|none for")
  )
  for (what in names(cases)) {
    cnd <- expect_error(fit_b(cases[[what]][[1]], c(1, 3, 1)),
                        class = "korvane_error_arg",
                        regexp = cases[[what]][[2]], label = what)
    expect_identical(cnd$arg, "lower")
  }
})

test_that("the formula's terms are the inputs, `-` included", {
  s <- ab_sample()
  d <- data.frame(s$x, junk = runif(60, 5, 6), y = s$y)
  set.seed(5)
  f_minus <- pce_fit(y ~ . - junk, data = d, degree = 2, lower = -1,
                     upper = 1)
  set.seed(5)
  f_plain <- pce_fit(y ~ a + b + c, data = d, degree = 2, lower = -1,
                     upper = 1)
  expect_identical(names(f_minus$lower), c("a", "b", "c"))
  expect_identical(coef(f_minus), coef(f_plain))
  # newdata needs no `junk`.
  expect_identical(predict(f_minus, d[1:5, c("c", "b", "a")]),
                   predict(f_plain, d[1:5, ]))
  # I() columns are numbers; interactions and a dropped constant are not
  # inputs.
  f_i <- pce_fit(y ~ a + I(b^2), data = d, degree = 2, lower = 0,
                 upper = 1, ncomp = 2, validation = "none") |>
    suppressWarnings() |> tryCatch(korvane_error_arg = function(e) e)
  expect_false(grepl("numeric", conditionMessage(f_i)))
  refused <- list(
    "y ~ a * b" = "interaction", "y ~ a + b - 1" = "constant",
    "y ~ a + offset(b)" = "offset"
  )
  for (f in names(refused)) {
    cnd <- expect_error(pce_fit(stats::as.formula(f), data = d, degree = 2),
                        class = "korvane_error_arg", regexp = refused[[f]],
                        label = f)
    expect_identical(cnd$arg, "x")
  }
})

test_that("update() refits from the matrix and the formula interfaces", {
  s <- ab_sample()
  d <- data.frame(s$x, y = s$y)
  x <- s$x
  y <- s$y
  set.seed(3)
  fm <- pce_fit(x, y, degree = 2, lower = -1, upper = 1)
  set.seed(3)
  ff <- pce_fit(y ~ ., data = d, degree = 2, lower = -1, upper = 1)
  p <- pls_fit(x, y, ncomp = 2)
  set.seed(4)
  um <- update(fm, degree = 3)
  set.seed(4)
  uf <- update(ff, degree = 3)
  set.seed(4)
  ref <- pce_fit(x, y, degree = 3, lower = -1, upper = 1)
  expect_identical(coef(um), coef(ref))
  expect_identical(coef(uf), coef(ref))
  expect_identical(um$call[[1]], as.name("pce_fit"))
  expect_identical(uf$call[[1]], as.name("pce_fit"))
  ud <- update(ff, . ~ . - c, ncomp = 2, validation = "none")
  expect_identical(names(ud$lower), c("a", "b"))
  expect_identical(
    coef(ud),
    coef(pce_fit(y ~ a + b, data = d, degree = 2, lower = -1, upper = 1,
                 ncomp = 2, validation = "none"))
  )
  expect_identical(coef(update(p, ncomp = 3)),
                   coef(pls_fit(x, y, ncomp = 3)))
  expect_identical(update(fm, degree = 3, evaluate = FALSE)$degree, 3)
  # NULL takes an argument out of the call, or leaves it out.
  set.seed(5)
  fn <- pce_fit(x, y, degree = 2, lower = -1, upper = 1, ncomp = 3)
  for (fit in list(fm, fn, ff)) {
    call <- update(fit, ncomp = NULL, evaluate = FALSE)
    expect_false("ncomp" %in% names(call))
    expect_identical(call$degree, 2)
  }
  set.seed(3)
  expect_identical(coef(update(fn, ncomp = NULL)), coef(fm))
  # An argument of the formula interface only is refused, not evaluated
  # where `b` does not exist.
  expect_arg_error(update(fm, subset = b > 0), "...", "got `subset`")
})

test_that("folds is only used, and its default only checked, with cv", {
  set.seed(6)
  x <- matrix(runif(16), 8, 2)
  y <- x[, 1] + x[, 2]^2
  for (v in c("loo", "none")) {
    fit <- pce_fit(x, y, degree = 1, lower = 0, upper = 1, ncomp = 1,
                   validation = v)
    expect_identical(korvane:::fit_validation(fit), v)
  }
  fit <- pce_fit(x, y, degree = 1, lower = 0, upper = 1)
  expect_identical(korvane:::fit_folds(fit), 8L)
  p <- pls_fit(x, y, ncomp = 1, validation = "cv")
  expect_identical(sort(p$validation$folds), 1:8)
  cnd <- expect_error(pce_fit(x, y, degree = 1, lower = 0, upper = 1,
                              folds = 10), class = "korvane_error_arg")
  expect_identical(cnd$arg, "folds")
})

test_that("messages say what was passed and keep every digit", {
  set.seed(7)
  x <- matrix(rnorm(40), 20, 2)
  y <- x[, 1] + rnorm(20)
  xu <- matrix(runif(40), 20, 2)
  # Accepted: a 1-d array is a vector, I() numbers are numbers.
  expect_identical(coef(pls_fit(x, array(y), ncomp = 1)),
                   coef(pls_fit(x, y, ncomp = 1)))
  expect_identical(
    coef(pce_fit(xu, y, degree = 1, lower = array(0), upper = 1,
                 ncomp = 1, validation = "none")),
    coef(pce_fit(xu, y, degree = 1, lower = 0, upper = 1, ncomp = 1,
                 validation = "none"))
  )
  cases <- list(
    list(quote(pls_fit(x, structure(y, class = "foo"))), "y",
         "not an object of class \"foo\" of length 20"),
    list(quote(pls_fit(x, y, ncomp = structure(1, class = "foo"))),
         "ncomp", "not an object of class \"foo\""),
    list(quote(pls_fit(x, matrix(y, 10))), "y",
         "not a double matrix \\(10 x 2\\)"),
    list(quote(pls_fit(x, y, ncomp = 0.1 * 3 * 10)), "ncomp",
         "not 3.0000000000000004"),
    list(quote(pls_fit(x, y, ncomp = 1 + 1e-9)), "ncomp", "not 1.000000001"),
    list(quote(pls_fit(data.frame(a = x[, 1], d = Sys.Date()), y)), "x",
         "column 'd' is an object of class \"Date\""),
    list(quote(pls_component(x, rep(0, 20))), "y", "all zero"),
    list(quote(pls_component(x, y, u = rep(0, 20))), "u", "all zero"),
    list(quote(pce_fit(q ~ a + b,
                       data = data.frame(a = 1:20, b = letters[1:20],
                                         q = y))), "data", "column 'b'"),
    list(quote(pce_fit(q ~ a, data = data.frame(a = 1:20, q = NA))),
         "data", "response, 'q'")
  )
  for (case in cases) {
    cnd <- expect_arg_error(eval(case[[1]]), case[[2]], case[[3]],
                            label = deparse1(case[[1]]))
    contradiction <- paste0("numeric vector, not a double vector|",
                            "number, not a double scalar")
    expect_false(grepl(contradiction, conditionMessage(cnd)))
  }
})

test_that("no man page has text cut by an Rd comment", {
  db <- tools::Rd_db("korvane")
  comments <- function(x) {
    c(if (identical(attr(x, "Rd_tag"), "COMMENT")) as.character(x),
      if (is.list(x)) unlist(lapply(x, comments)))
  }
  found <- lapply(db, comments)
  expect_length(Filter(length, found), 0)
  txt <- paste(utils::capture.output(tools::Rd2txt(db[["pls_fit.Rd"]])),
               collapse = " ")
  txt <- gsub("\\s+", " ", txt)
  expect_match(txt, "largest validated Q2, the fewest on a tie",
               fixed = TRUE)
})

test_that("R2 and Q2 print alike, and below 1 is not shown as 1", {
  expect_identical(korvane:::format_stats(c(0.4616, 0.436)),
                   c("0.4616", "0.4360"))
  expect_identical(korvane:::format_stats(c(0.999996, 0.5)),
                   c("0.999996", "0.500000"))
  expect_identical(korvane:::format_stats(c(1, NA)), c("1.0000", "NA"))
  s <- ab_sample()
  f <- pce_fit(s$x, s$y + rnorm(60, sd = 1e-4), degree = 2, lower = -1,
               upper = 1, folds = 5)
  out <- utils::capture.output(print(f))
  r2 <- regmatches(out, regexpr("R2 = [0-9.]+", out))
  expect_false(identical(sub("R2 = ", "", r2), "1.0000"))
  sm <- utils::capture.output(print(summary(f, n_terms = 3)))
  shares <- sm[(grep("Largest terms", sm) + 2):length(sm)]
  expect_true(all(grepl(" [01]\\.[0-9]{4}$", shares)))
})

# Strings and lines drawn by a plot, read from the recorded display list
# (an oracle independent of the plotting code). A line is its y values and
# line type.
drawn <- function(expr) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  force(expr)
  ops <- lapply(grDevices::recordPlot()[[1]], function(op) {
    as.list(op[[2]])
  })
  strings <- unlist(lapply(ops, function(op) Filter(is.character, op[-1])))
  xy <- Filter(function(op) identical(op[[1]]$name, "C_plotXY"), ops)
  list(strings = strings,
       lines = lapply(xy, function(op) list(y = op[[2]]$y, lty = op[[5]])))
}

lty_of <- function(lines, y) {
  hit <- Filter(function(l) isTRUE(all.equal(unname(l$y), unname(y))), lines)
  vapply(hit, function(l) {
    lty <- l$lty
    if (is.character(lty)) match(lty, c("solid", "dashed")) else
      as.integer(lty)
  }, integer(1))
}

test_that("both fit plots draw R2 solid and Q2 dashed, and say so", {
  s <- ab_sample()
  set.seed(8)
  f <- pce_fit(s$x, s$y + rnorm(60, sd = 0.3), degree = 3, lower = -1,
               upper = 1, ncomp = 6, folds = 5)
  for (shown in list(drawn(plot(f$pls)), drawn(plot(f, which = 2)))) {
    expect_true("R2 and Q2" %in% shown$strings)
    expect_identical(lty_of(shown$lines, korvane:::fit_r2_path(f)), 1L)
    expect_identical(lty_of(shown$lines, korvane:::fit_q2_path(f)), 2L)
  }
  sobol <- drawn(plot(ishigami_indices(), reference = ishigami_indices(),
                      reference_label = "analytic"))
  expect_true("analytic" %in% sobol$strings)
  expect_false("reference" %in% sobol$strings)
})

test_that("the demo stops at once on a plot path it cannot write", {
  demo_file <- system.file("demo", "ishigami.R", package = "korvane")
  withr_opt <- options(korvane.demo_png = file.path(tempfile(), "no",
                                                    "plot.png"))
  on.exit(options(withr_opt))
  expect_error(source(demo_file, local = new.env()), "does not exist")
})

test_that("methods refuse arguments they would otherwise swallow", {
  s <- ab_sample()
  f <- pce_fit(s$x, s$y, degree = 2, lower = -1, upper = 1, ncomp = 4,
               validation = "none")
  p <- pls_fit(s$x, s$y, ncomp = 3)
  # Each misspelling used to be dropped in `...`, giving a silent default.
  cases <- list(
    quote(predict(p, s$x, ncmop = 2)),
    quote(predict(p, nwedata = s$x)),
    quote(fitted(p, ncmop = 1)),
    quote(residuals(p, ncmop = 1)),
    quote(coef(p, ncmop = 1)),
    quote(summary(p, digits = 3)),
    quote(hatvalues(p, ncomp = 1)),
    quote(coef(f, ncomp = 2)),
    quote(summary(f, nterms = 3)),
    quote(summary(f, 3, 4))
  )
  for (case in cases) {
    expect_arg_error(eval(case), "...", "must be empty",
                     label = deparse1(case))
  }
  # The arguments they do take still work.
  expect_identical(predict(p, s$x, ncomp = 2), fitted(p, ncomp = 2))
  expect_length(summary(f, n_terms = 3)$largest$term, 3L)
})

test_that("a zero-row sample gives an empty result or a clean error", {
  s <- ab_sample()
  f <- pce_fit(s$x, s$y, degree = 2, lower = -1, upper = 1, ncomp = 4,
               validation = "none")
  p <- pls_fit(s$x, s$y, ncomp = 3)
  terms <- chaos_terms(3, degree = 2)
  laws <- law_normal(0, 1)
  for (empty in list(s$x[0, ], as.data.frame(s$x)[0, ])) {
    kind <- class(empty)[1]
    # Functions of each row return nothing for no rows, with no warning.
    results <- list(
      legendre = legendre_design(empty, terms),
      rescale = rescale_unit(empty, -1, 1),
      to_unit = law_to_unit(empty, laws),
      from_unit = law_from_unit(empty, laws),
      leverage = leverage(p, newdata = empty),
      predict_pls = predict(p, empty),
      scores = predict(p, empty, type = "scores"),
      predict_pce = predict(f, empty)
    ) |> expect_no_warning()
    expect_identical(dim(results$legendre), c(0L, nrow(terms)),
                     label = kind)
    for (r in results) {
      expect_identical(NROW(r), 0L, label = kind)
      expect_true(is.double(r), label = kind)
    }
    # Fits need rows: an error that names `x`, and nothing before it.
    fits <- list(
      quote(pls_fit(empty, numeric(0))),
      quote(pls_fit(empty, numeric(0), center = FALSE)),
      quote(pls_component(empty, numeric(0))),
      quote(pce_fit(empty, numeric(0), degree = 2, lower = -1, upper = 1))
    )
    for (call in fits) {
      expect_no_warning(expect_arg_error(eval(call), "x", "row",
                                         label = deparse1(call)))
    }
  }
})

test_that("a data-frame column holding a matrix is refused by name", {
  d <- data.frame(a = runif(20, -1, 1))
  d$m <- matrix(runif(40, -1, 1), 20, 2)
  d$n <- I(matrix(runif(40, -1, 1), 20, 2))
  y <- d$a + d$m[, 1]
  cases <- list(
    list(quote(pls_fit(d, y, ncomp = 1)), "x"),
    list(quote(pls_fit(d[c("a", "n")], y, ncomp = 1)), "x"),
    list(quote(pce_fit(d, y, degree = 1, lower = -1, upper = 1)), "x"),
    list(quote(legendre_design(d, chaos_terms(3, 1))), "x"),
    list(quote(rescale_unit(d, -1, 1)), "x"),
    list(quote(predict(pls_fit(cbind(a = d$a, b = y), y, ncomp = 1),
                       data.frame(a = d$a, b = I(d$m)))), "newdata")
  )
  for (case in cases) {
    expect_arg_error(eval(case[[1]]), case[[2]],
                     "column, '[mnb]', that holds .*matrix \\(20 x 2\\)",
                     label = deparse1(case[[1]]))
  }
})

test_that("an input named (Intercept) is refused by pce_fit()", {
  s <- ab_sample()
  x <- s$x
  colnames(x)[2] <- "(Intercept)"
  expect_arg_error(
    pce_fit(x, s$y, degree = 2, lower = -1, upper = 1),
    "x", "column named '\\(Intercept\\)' \\(column 2\\)"
  )
  d <- data.frame(x, y = s$y, check.names = FALSE)
  expect_arg_error(pce_fit(y ~ ., data = d, degree = 2, lower = -1,
                           upper = 1), "data", "\\(Intercept\\)")
})

test_that("the user's barplot() arguments win over the chart's own", {
  s <- ishigami_indices()
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  plot(s, ylim = c(0, 0.7))
  # barplot() draws the y range it is given exactly (yaxs = "i").
  expect_equal(graphics::par("usr")[3:4], c(0, 0.7), tolerance = 1e-12)
  plot(s)
  expect_equal(graphics::par("usr")[3:4], c(0, 1.08), tolerance = 1e-12)
  shown <- drawn(plot(s, names.arg = c("A", "B", "C"), las = 2))
  expect_true(all(c("A", "B", "C") %in% shown$strings))
})

test_that("plot() of a metamodel shows held-out predictions first", {
  s <- ab_sample()
  set.seed(9)
  f <- pce_fit(s$x, s$y + rnorm(60, sd = 0.3), degree = 3, lower = -1,
               upper = 1, folds = 5)
  k <- f$ncomp
  held_out <- f$pls$validation$pred[, k]
  # Not the training fit: the panel would flatter the metamodel.
  expect_false(isTRUE(all.equal(unname(held_out),
                                unname(f$fitted.values))))
  # Points are drawn with the observed outputs as x, the values as y.
  points_y <- function(shown) lapply(shown$lines, `[[`, "y")
  has <- function(shown, y) {
    any(vapply(points_y(shown), function(v) {
      isTRUE(all.equal(unname(v), unname(y)))
    }, logical(1)))
  }
  one <- drawn(plot(f))
  expect_true(has(one, held_out))
  expect_false(has(one, f$fitted.values))
  expect_true(any(grepl("^Held-out predictions \\(5-fold", one$strings)))
  three <- drawn(plot(f, which = 3))
  expect_true(has(three, f$fitted.values))
  expect_true(any(grepl("^Training fit: R2 = ", three$strings)))
  # 1 - R2 solid and 1 - Q2 dashed, on a log scale, the number kept
  # marked and labelled.
  grDevices::pdf(NULL)
  plot(f, which = 4)
  expect_true(graphics::par("ylog"))
  grDevices::dev.off()
  four <- drawn(plot(f, which = 4))
  expect_identical(lty_of(four$lines, 1 - korvane:::fit_r2_path(f)), 1L)
  expect_identical(lty_of(four$lines, 1 - korvane:::fit_q2_path(f)), 2L)
  expect_true(paste0("kept: ", k) %in% four$strings)
  # The user's own title replaces the panel's.
  mine <- drawn(plot(f, which = 4, main = "mine"))
  expect_true("mine" %in% mine$strings)
  expect_false("Error by number of components" %in% mine$strings)
  # Without validation there is nothing held out: the training fit, said.
  fn <- pce_fit(s$x, s$y, degree = 2, lower = -1, upper = 1, ncomp = 3,
                validation = "none")
  none <- drawn(plot(fn))
  expect_true(has(none, fn$fitted.values))
  expect_true(any(grepl("no validation", none$strings)))
})

test_that("no man page shows raw TeX in its text help", {
  skip_if(under_valgrind(), "plain R: nothing native")
  db <- tools::Rd_db("korvane")
  one_arg <- function(x) {
    c(if (identical(attr(x, "Rd_tag"), "\\eqn") && length(x) < 2L) {
      paste(unlist(x), collapse = "")
    }, if (is.list(x)) unlist(lapply(x, one_arg)))
  }
  # Every formula has a plain-text form for the text help.
  expect_identical(as.character(unlist(lapply(db, one_arg))), character())
  leaks <- lapply(db, function(rd) {
    txt <- utils::capture.output(tools::Rd2txt(rd))
    grep("\\\\[A-Za-z]+|\\\\[,|]", txt, value = TRUE)
  })
  expect_identical(as.character(unlist(leaks)), character())
  txt <- paste(utils::capture.output(tools::Rd2txt(db[["pls_fit.Rd"]])),
               collapse = " ")
  expect_match(gsub("\\s+", " ", txt), "64 sqrt(n) eps ||x0_j|| ||y0||",
               fixed = TRUE)
})

test_that("summary() says what share is and prints bounds readably", {
  laws <- list(a = law_uniform(30, 60), b = law_uniform(1e-5, 2e-5),
               c = law_normal(0, 1), d = law_uniform(0.05, 50000))
  set.seed(1)
  x <- design_runs(60, laws)
  f <- pce_fit(x, x$a + x$b * 1e5 + x$c + x$d / 1e4, degree = 1,
               laws = laws, ncomp = 2, validation = "none")
  out <- utils::capture.output(print(summary(f)))
  expect_true(any(grepl("share: the term's share of the metamodel's variance",
                        out, fixed = TRUE)))
  at <- grep("Input laws and their supports", out, fixed = TRUE)
  rows <- out[at + 1 + seq_along(laws)]
  cells <- strsplit(trimws(rows), " +")
  lower <- vapply(cells, function(r) r[length(r) - 1L], character(1))
  upper <- vapply(cells, function(r) r[length(r)], character(1))
  # b's bounds call for scientific notation: the whole column has it, with
  # the same digits; each column reads back as its bounds.
  expect_identical(lower, c("3.000e+01", "1.000e-05", "-Inf", "5.000e-02"))
  expect_identical(upper, c("6.000e+01", "2.000e-05", "Inf", "5.000e+04"))
  expect_identical(as.numeric(lower), unname(f$lower))
  # Bounds of ordinary size are plain numbers, without trailing zeros.
  expect_identical(korvane:::format_bounds(c(0.05, 100, 63070, -Inf)),
                   c("0.05", "100", "63070", "-Inf"))
  expect_identical(korvane:::format_bounds(c(1120, 1680.5)),
                   c("1120", "1680"))
})
