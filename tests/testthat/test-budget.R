budget_laws <- list(a = law_normal(0, 1), b = law_uniform(0, 1),
                    c = law_lognormal(0, 1), d = law_beta(2, 3),
                    e = law_triangular(0, 1, 2), f = law_uniform(-1, 1))

# The number of bytes of `unit` in a message such as "58.1 GiB".
bytes_in <- function(msg, pattern) {
  units <- c(bytes = 1, KiB = 2^10, MiB = 2^20, GiB = 2^30, TiB = 2^40)
  hit <- regmatches(msg, regexec(pattern, msg))[[1]]
  as.numeric(gsub(",", "", hit[2])) * units[[hit[3]]]
}
asked_re <- "take about ([0-9.,]+) ([A-Za-z]+) of memory"
budget_re <- "the budget of ([0-9.,]+) ([A-Za-z]+)"

test_that("a design beyond the budget is refused before anything is drawn", {
  old <- options(korvane.max_memory = NULL)
  on.exit(options(old), add = TRUE)
  set.seed(1)
  seed <- .Random.seed
  cnd <- expect_arg_error(design_runs(3e8, budget_laws), "n",
                          "300,000,000 runs of 6 inputs")
  # Nothing drawn: the generator has not moved.
  expect_identical(.Random.seed, seed)
  msg <- conditionMessage(cnd)
  expect_match(msg, "options(korvane.max_memory = ", fixed = TRUE)
  expect_identical(bytes_in(msg, budget_re), 4 * 2^30)
  # At least the result's own 3e8 x 6 doubles, and not wildly more.
  asked <- bytes_in(msg, asked_re)
  expect_gte(asked, 8 * 3e8 * 6 * 0.999)
  expect_lt(asked, 8 * 3e8 * 6 * 10)
  # The suggested budget is enough for the request.
  suggested <- as.numeric(sub(".*max_memory = ([^)]+)\\).*", "\\1", msg))
  expect_gte(suggested, asked * 0.999)
  options(korvane.max_memory = suggested)
  expect_no_error(korvane:::check_memory(asked, "n", "that design"))
})

test_that("the option lowers and raises the budget", {
  old <- options(korvane.max_memory = NULL)
  on.exit(options(old), add = TRUE)
  n <- 5000
  result <- 8 * n * length(budget_laws)
  # The result alone fills the budget: refused.
  options(korvane.max_memory = result)
  cnd <- expect_arg_error(design_runs(n, budget_laws), "n")
  expect_match(conditionMessage(cnd), "budget of 234 KiB", fixed = TRUE)
  # Ten times the result: drawn, and so with the check turned off.
  for (budget in c(10 * result, Inf)) {
    options(korvane.max_memory = budget)
    set.seed(2)
    x <- design_runs(n, budget_laws)
    expect_identical(dim(x), c(as.integer(n), length(budget_laws)))
  }
  # check_memory() on its own: at the budget passes, above it does not.
  options(korvane.max_memory = 2^20)
  expect_identical(korvane:::check_memory(2^20, "x", "a matrix"), 2^20)
  cnd <- expect_arg_error(korvane:::check_memory(2^20 + 1, "x", "a matrix"),
                          "x", "a matrix would take about 1 MiB")
  expect_match(conditionMessage(cnd), "budget of 1 MiB", fixed = TRUE)
})

test_that("a budget that is not a positive number is an error naming it", {
  old <- options(korvane.max_memory = NULL)
  on.exit(options(old), add = TRUE)
  for (bad in list("4 GiB", -1, 0, NA_real_, c(1, 2), TRUE)) {
    options(korvane.max_memory = bad)
    expect_arg_error(design_runs(2, budget_laws), "korvane.max_memory",
                     "must be a positive number of bytes",
                     label = deparse1(bad))
  }
})

test_that("sizes are written in binary units", {
  cases <- list(list(0, "0 bytes"), list(1023, "1,023 bytes"),
                list(1024, "1 KiB"), list(1536, "1.5 KiB"),
                list(4 * 2^30, "4 GiB"), list(3e8 * 48, "13.4 GiB"),
                list(2^60, "1 EiB"), list(2^70, "1,024 EiB"))
  for (case in cases) {
    expect_identical(korvane:::format_bytes(case[[1]]), case[[2]])
  }
})

# The size a refusal says the call would take.
refused_bytes <- function(cnd) bytes_in(conditionMessage(cnd), asked_re)

test_that("fits, designs and refits beyond the budget are refused", {
  old <- options(korvane.max_memory = NULL)
  on.exit(options(old), add = TRUE)
  set.seed(3)
  x <- matrix(runif(300, -pi, pi), ncol = 3,
              dimnames = list(NULL, c("x1", "x2", "x3")))
  y <- ishigami(x)
  fit <- pce_fit(x, y, degree = 4, lower = -pi, upper = pi, ncomp = 5,
                 validation = "none")
  # Sizes far beyond any machine, each met before its first allocation.
  big <- matrix(0, 1, 3)
  cases <- list(
    list(quote(sobol_indices(fit, conf = 0.9, replicates = 1e9)),
         "replicates", "1,000,000,000 bootstrap refits of 35 coefficients",
         8 * 1e9 * 35),
    list(quote(legendre_design(big[rep(1, 2e6), ],
                               chaos_terms(3, degree = 10))),
         "terms", "2,000,000 rows times 286 terms", 8 * 2e6 * 286),
    list(quote(pce_fit(x[rep(1:100, 2000), ], rep(y, 2000), degree = 10,
                       lower = -pi, upper = pi)),
         "degree", "200,000 runs times 285 terms \\(degree 10\\), fitted ",
         8 * 2e5 * 285 * 10),
    list(quote(pce_fit(x[rep(1:100, 2000), ], rep(y, 2000), lower = -pi,
                       upper = pi)),
         "x", "a search of the basis, whose largest design is 200,000 runs",
         8 * 2e5 * 285)
  )
  for (case in cases) {
    cnd <- expect_arg_error(eval(case[[1]]), case[[2]], case[[3]],
                            label = deparse1(case[[1]]))
    # At least what the largest matrix alone takes, and not wildly more.
    asked <- refused_bytes(cnd)
    expect_gte(asked, case[[4]] * 0.999)
    expect_lt(asked, case[[4]] * 100)
  }
})

test_that("the budget's estimates bound what the calls hold", {
  old <- options(korvane.max_memory = NULL)
  on.exit(options(old), add = TRUE)
  set.seed(4)
  n <- 400
  x <- matrix(rnorm(n * 60), n, 60)
  y <- x[, 1] + rnorm(n)
  # The estimate of a fit is at least its input and every fold's copy;
  # a budget just below it refuses the call, one at it lets it through.
  est <- korvane:::pls_fit_bytes(n, 60, 10)
  expect_gte(est, 8 * n * 60 * (1 + 10))
  options(korvane.max_memory = est - 1)
  cnd <- expect_arg_error(pls_fit(x, y, ncomp = 3, validation = "cv"), "x",
                          "a fit of 400 rows on 60 columns with 10 folds")
  expect_identical(refused_bytes(cnd) >= est * 0.99, TRUE)
  options(korvane.max_memory = est)
  expect_identical(pls_fit(x, y, ncomp = 3, validation = "cv")$ncomp, 3L)
  # A search of whole bases reaches the largest within ten terms per run,
  # and the first degree whatever it holds; a sparse one, the columns its
  # path may take.
  settings <- function(d, degrees, q, max_interaction, basis) {
    korvane:::fit_settings(degrees, q, max_interaction, basis,
                           inputs = paste0("x", seq_len(d)))
  }
  lb <- function(n, d, ...) korvane:::largest_basis(n, settings(d, ...))
  sizes <- choose(3 + 1:10, 3) - 1
  expect_identical(lb(20, 3, 1:10, 1, 3, "full"),
                   max(sizes[sizes <= 10 * 20]))
  expect_identical(lb(1, 30, 1:10, 1, 30, "full"), 30)
  expect_identical(lb(20, 3, 4L, 1, 3, "full"), choose(7, 3) - 1)
  expect_identical(lb(20, 3, 1:10, 1, 3, "sparse"), max(sizes))
  expect_identical(lb(20, 50, 1:10, 1, 50, "sparse"),
                   choose(52, 2) - 1 + korvane:::.pool_max)
  # A given degree selects from its whole basis where the runs allow it,
  # else from a pool grown as a search grows it.
  expect_identical(lb(2000, 20, 4L, 1, 20, "sparse"), choose(24, 4) - 1)
  expect_identical(lb(100, 20, 4L, 1, 20, "sparse"),
                   choose(22, 2) - 1 + korvane:::.pool_max)
  # A sparse search holds its pool's design a few times, and its PLS fit
  # is on the path's terms, not on the pool: the default search on
  # 10,000 runs of 8 inputs is within the default budget, one on 100,000
  # is not.
  options(korvane.max_memory = NULL)
  nterm <- lb(1e4, 8, 1:korvane:::.max_degree, 1, 8, "sparse")
  est <- korvane:::sparse_fit_bytes(1e4, nterm, 10)
  expect_gte(est, 8 * 1e4 * nterm * 3)
  expect_gte(est, korvane:::pls_fit_bytes(1e4, korvane:::path_cap(1e4), 10))
  expect_lt(est, 4 * 2^30)
  s <- settings(8, 1:korvane:::.max_degree, 1, 8, "sparse")
  expect_silent(korvane:::check_fit_memory(1e4, s, 10))
  expect_arg_error(
    korvane:::check_fit_memory(1e5, s, 10),
    "x", "100,000 runs times 2,044 terms"
  )
})

test_that("the budgets accept and refuse the sizes they did", {
  old <- options(korvane.max_memory = NULL)
  on.exit(options(old), add = TRUE)
  ns <- asNamespace("korvane")
  settings <- function(degrees, d, basis) {
    ns$fit_settings(degrees, 1, d, basis, inputs = paste0("x", seq_len(d)))
  }
  set.seed(3)
  x3 <- matrix(runif(300, -pi, pi), ncol = 3,
               dimnames = list(NULL, c("x1", "x2", "x3")))
  fit <- pce_fit(x3, ishigami(x3), degree = 4, lower = -pi, upper = pi,
                 ncomp = 5, validation = "none")
  two <- list(a = law_uniform(0, 1), b = law_uniform(0, 1))
  # A call, its budget (NULL: the default), a size it takes and a size it
  # refuses, naming `arg`: each pair a few per cent either side of where
  # the estimate meets the budget, so that any change of the memory model
  # that moves a decision fails here.
  cases <- list(
    list("legendre_design", 2^20, 5350, 5570, "terms", function(n) {
      legendre_design(matrix(0.5, n, 2), chaos_terms(2, 3))
    }),
    list("design_runs", 2^20, 9170, 9550, "n", function(n) {
      design_runs(n, two, method = "random")
    }),
    list("pls_fit", 2^20, 558, 582, "x", function(n) {
      x <- matrix(rnorm(n * 5), n, 5)
      pls_fit(x, x[, 1] + rnorm(n), ncomp = 2, validation = "cv")
    }),
    list("a fit of degree 3", 2^20, 297, 310, "degree", function(n) {
      ns$check_fit_memory(n, settings(3L, 2, "full"), 10)
    }),
    list("the default sparse search", NULL, 22300, 23300, "x", function(n) {
      ns$check_fit_memory(n, settings(1:ns$.max_degree, 8, "sparse"), 10)
    }),
    list("a search of whole bases", NULL, 1e4, 5e4, "x", function(n) {
      ns$check_fit_memory(n, settings(1:ns$.max_degree, 3, "full"), 10)
    }),
    list("several outputs", 334400, 9, 10, "y", function(k) {
      x <- x3[1:100, 1:2]
      pce_fit(x, matrix(rnorm(100 * k), 100, k), degree = 3, lower = -pi,
              upper = pi, basis = "full", ncomp = 2, validation = "none")
    }),
    list("bootstrap refits", 463200 + 1912 * 25.5, 25, 26, "replicates",
         function(r) sobol_indices(fit, conf = 0.9, replicates = r)),
    list("predict", 2^20, 862, 897, "newdata", function(n) {
      predict(fit, matrix(0, n, 3, dimnames = list(NULL, colnames(x3))))
    })
  )
  for (case in cases) {
    options(korvane.max_memory = case[[2]])
    taken <- tryCatch({
      suppressWarnings(case[[6]](case[[3]]))
      "taken"
    }, error = conditionMessage)
    expect_identical(taken, "taken", label = case[[1]])
    expect_arg_error(case[[6]](case[[4]]), case[[5]], "is too large",
                     label = case[[1]])
  }
  # Past the native degree, a search the budget cannot hold is kept to
  # the degrees within it.
  options(korvane.max_memory = NULL)
  s <- ns$check_fit_memory(1e4, settings(1:ns$.max_degree, 3, "full"), 10)
  expect_identical(s$degrees, 1:ns$.native_degree)
})
