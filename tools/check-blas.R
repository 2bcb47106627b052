# Fits korvane's models on fixed data and writes one "md5 name" line per
# result to the file given as first argument; the second argument is the
# directory the BLAS must have been loaded from. check-blas.sh runs it
# under two BLAS libraries and compares the files. An optional third
# argument names a file for the digests of the data the models are fitted
# to (tools/check-long-double.sh compares them too, to tell a difference in
# the fits from one in R's data generation).
args <- commandArgs(trailingOnly = TRUE)
out_file <- args[1]
blas_dir <- args[2]
inputs_file <- if (length(args) >= 3) args[3] else NA

si <- utils::sessionInfo()
cat("BLAS:  ", si$BLAS, "\nLAPACK:", si$LAPACK, "\n")
if (!startsWith(normalizePath(si$BLAS), normalizePath(blas_dir))) {
  stop("R did not load the BLAS from ", blas_dir, " but ", si$BLAS)
}
suppressPackageStartupMessages(library(korvane))

results <- list()
keep <- function(name, value) {
  results[[name]] <<- value
}
inputs <- list()
keep_input <- function(name, value) {
  inputs[[name]] <<- value
}

set.seed(31)
n <- 60
x <- matrix(rnorm(n * 8), n, 8, dimnames = list(NULL, paste0("v", 1:8)))
x[, 2] <- x[, 1] + 0.3 * x[, 2]
y <- 1.5 * x[, 1] - x[, 4] + 0.5 * x[, 6] * x[, 7] + rnorm(n, sd = 0.2)
x_new <- matrix(rnorm(10 * 8), 10, 8, dimnames = list(NULL, colnames(x)))
keep_input("pls x", x)
keep_input("pls y", y)
keep_input("pls x_new", x_new)

for (scale in c(FALSE, TRUE)) {
  tag <- if (scale) "pls scaled" else "pls"
  fit <- pls_fit(x, y, ncomp = 5, scale = scale, validation = "cv",
                 folds = rep_len(1:5, n))
  for (nm in c("weights", "loadings", "scores", "yloadings", "projection",
               "rss", "r2", "coefficients", "intercept")) {
    keep(paste(tag, nm), fit[[nm]])
  }
  keep(paste(tag, "fitted.values"), predict(fit, ncomp = 1:5))
  keep(paste(tag, "press"), fit$validation$press)
  keep(paste(tag, "q2"), fit$validation$q2)
  keep(paste(tag, "predict"), predict(fit, x_new, ncomp = 1:5))
  keep(paste(tag, "predict scores"), predict(fit, x_new, type = "scores"))
  keep(paste(tag, "leverage"), leverage(fit))
  keep(paste(tag, "leverage new"), leverage(fit, x_new))
}
fit <- pls_fit(x, y, ncomp = 3, validation = "loo")
keep("pls loo press", fit$validation$press)

xi <- matrix(runif(300 * 3, -pi, pi), 300, 3)
keep_input("pce xi", xi)
keep_input("pce ishigami", ishigami(xi))
pce <- pce_fit(xi, ishigami(xi), degree = 6, lower = -pi, upper = pi,
               validation = "cv", folds = 5)
keep("pce coefficients", coef(pce))
keep("pce fitted", fitted(pce))
keep("pce q2 path", korvane:::fit_q2_path(pce))
keep("pce predict", predict(pce, xi[1:20, ] / 2))
s <- sobol_indices(pce, second_order = TRUE)
keep("pce sobol", s)
keep("pce sobol second", attr(s, "second_order"))

xg <- matrix(runif(200 * 4), 200, 4)
keep_input("pce g xg", xg)
keep_input("pce g sobol_g", sobol_g(xg, a = c(0, 1, 4.5, 9)))
pce_g <- pce_fit(xg, sobol_g(xg, a = c(0, 1, 4.5, 9)), degree = 4, q = 0.75,
                 lower = 0, upper = 1, ncomp = 6, validation = "none")
keep("pce g coefficients", coef(pce_g))
keep("pce g sobol", sobol_indices(pce_g))

# Degrees past the native routine's: its P9 and P10 carried on by the
# recurrence in R, a search that goes past degree 10, and a bounded law's
# factor widened to the fit's degree.
keep("design degree 14", legendre_design(xi / pi, chaos_terms(3, 14)))
x1 <- matrix(runif(150, -1, 1), ncol = 1)
keep_input("pce high x1", x1)
high <- pce_fit(x1, exp(x1[, 1]) * cos(2 * x1[, 1]), lower = -1, upper = 1,
                quiet = TRUE)
keep("pce high coefficients", coef(high))
keep("pce high search", high$search)
keep("pce high predict", predict(high, x1[1:20, , drop = FALSE] / 2))
laws <- list(a = law_beta(2, 5), b = law_uniform(-1, 1))
xb <- as.matrix(design_runs(200, laws, method = "random"))
keep_input("pce beta x", xb)
beta <- pce_fit(xb, exp(3 * xb[, 1]) + sin(2 * xb[, 2]), laws = laws,
                degree = 12, quiet = TRUE)
keep("pce beta coefficients", coef(beta))
keep("pce beta factor", beta$maps$a$factor)
keep("pce beta sobol", sobol_indices(beta))

md5_of <- function(value) {
  f <- tempfile()
  on.exit(unlink(f))
  saveRDS(value, f, compress = FALSE, version = 3)
  unname(tools::md5sum(f))
}
digests <- vapply(results, md5_of, character(1))

# Control: the same data through R's BLAS-backed products. These may (and
# under OpenBLAS typically do) change with the library; they are printed
# to show that the two runs really used different arithmetic.
control <- c(
  "control crossprod(x)" = md5_of(crossprod(x)),
  "control x %*% b" = md5_of(x %*% coef(fit)[-1]),
  "control solve(crossprod(x))" = md5_of(solve(crossprod(x)))
)
writeLines(paste(digests, names(digests)), out_file)
writeLines(paste(control, names(control)), paste0(out_file, ".control"))
if (!is.na(inputs_file)) {
  in_digests <- vapply(inputs, md5_of, character(1))
  writeLines(paste(in_digests, names(in_digests)), inputs_file)
}
all_file <- tempfile()
writeLines(digests, all_file)
cat(length(digests), "results, combined md5", tools::md5sum(all_file), "\n")
