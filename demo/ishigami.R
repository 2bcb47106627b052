# A PLS polynomial chaos metamodel of the Ishigami function, fitted on a
# sample of its runs with every choice left to pce_fit() (degree, basis,
# components, all by cross-validation), checked on a separate test sample,
# and its Sobol' indices, with bootstrap intervals, set beside the
# analytic ones. The PNG of the indices goes to the
# path in option "korvane.demo_png", by default korvane-ishigami.png in
# the working directory.
library(korvane)

png_path <- getOption("korvane.demo_png", "korvane-ishigami.png")
# Checked before the fit, so that a wrong path costs nothing.
if (!dir.exists(dirname(png_path))) {
  stop("cannot write the plot to ", png_path, ": the directory ",
       dirname(png_path), " does not exist.", call. = FALSE)
}

started <- proc.time()[["elapsed"]]
set.seed(20261221)
n_train <- 500
n_test <- 10000
lower <- -pi
upper <- pi
runif_inputs <- function(n) {
  x <- matrix(runif(3 * n, lower, upper), ncol = 3)
  colnames(x) <- c("x1", "x2", "x3")
  x
}
x_train <- runif_inputs(n_train)
y_train <- ishigami(x_train)
x_test <- runif_inputs(n_test)
y_test <- ishigami(x_test)

fit <- pce_fit(x_train, y_train, lower = lower, upper = upper)

test <- validate_on(fit, x_test, y_test)

estimated <- sobol_indices(fit, conf = 0.95)
analytic <- ishigami_indices()

cat("Ishigami function, a = 7, b = 0.1, inputs uniform on [-pi, pi]^3\n")
cat("Training sample:", n_train, "runs; test sample:", n_test, "runs\n")
tried <- fit$search
cat("Degrees tried: ", paste(unique(tried$degree), collapse = ", "),
    "; chosen: degree ", fit$degree, ", ", fit$basis, " basis\n", sep = "")
cat("Basis: ", nrow(fit$terms), " of the ", choose(3 + fit$degree, 3),
    " Legendre terms of total degree <= ", fit$degree, "\n", sep = "")
cat("PLS components:", fit$ncomp,
    "(largest 10-fold cross-validated Q2)\n")
# 1 - Q2 as its own number: this fit's Q2 is 1 in double precision.
cat(sprintf("1 - Q2, 10-fold cross-validation of the whole fit: %.2g\n",
            fit$cv_error))
cat(sprintf("1 - Q2, held-out test sample:                      %.2g\n",
            test$error))
cat(sprintf(
  "Test sample errors: RMSE %.2g, largest %.2g (outputs of sd %.2g)\n",
  test$rmse, test$max_error, stats::sd(y_test)
))
cat("\nSobol' indices, estimated from the metamodel (95% bootstrap",
    "intervals) and analytic\n")
with_ci <- function(est, lo, hi) {
  sprintf("%.4f [%.4f, %.4f]", est, lo, hi)
}
side_by_side <- data.frame(
  input = estimated$input,
  first = with_ci(estimated$first, estimated$first_lower,
                  estimated$first_upper),
  analytic = sprintf("%.4f", analytic$first),
  total = with_ci(estimated$total, estimated$total_lower,
                  estimated$total_upper),
  analytic = sprintf("%.4f", analytic$total),
  check.names = FALSE
)
print(side_by_side, row.names = FALSE, right = TRUE)
cat(sprintf("Largest error on an index: %.4f\n", max(
  abs(estimated$first - analytic$first), abs(estimated$total - analytic$total)
)))

if (capabilities("png")) {
  grDevices::png(png_path, width = 720, height = 480)
  plot(estimated, reference = analytic, reference_label = "analytic",
       main = "Ishigami function: Sobol' indices (points: analytic)")
  grDevices::dev.off()
  cat("\nPlot of the indices written to", normalizePath(png_path), "\n")
} else {
  cat("\nThis R cannot write PNG files: no plot written.\n")
}
cat(sprintf("Demo ran in %.1f s\n", proc.time()[["elapsed"]] - started))
