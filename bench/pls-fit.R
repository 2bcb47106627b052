# Timing of pls_fit on a large design, and of the early stop on a response
# that carries nothing beyond the first component. Run with the package
# installed:  Rscript bench/pls-fit.R [n] [p] [reps]
library(korvane)
args <- as.numeric(commandArgs(trailingOnly = TRUE))
n <- if (length(args) >= 1) args[1] else 100000
p <- if (length(args) >= 2) args[2] else 200
reps <- if (length(args) >= 3) args[3] else 3
set.seed(1)
x <- matrix(rnorm(n * p), n, p)
y <- drop(x[, 1:5] %*% c(3, -2, 1, 0.5, 0.25)) + rnorm(n)
time_it <- function(expr) {
  e <- substitute(expr)
  env <- parent.frame()
  vapply(seq_len(reps), function(i) {
    system.time(eval(e, env))[["elapsed"]]
  }, numeric(1))
}
t_fit <- time_it(fit <- pls_fit(x, y, ncomp = 5))
# One component, one native call, for the ratio.
xc <- scale(x, scale = FALSE)
yc <- y - mean(y)
t_comp <- time_it(pls_component(xc, yc))
# y proportional to the first column of an orthogonalised pair: the fit
# must stop after one component instead of iterating on rounding noise.
a <- xc[, 1]
b <- xc[, 2] - sum(a * xc[, 2]) / sum(a * a) * a
t_stop <- time_it(suppressMessages(pls_fit(cbind(a, b), 3 * a, ncomp = 2)))
cat(sprintf("n = %d, p = %d, %d runs (medians)\n", n, p, reps))
cat(sprintf("pls_fit, 5 components: %.3f s\n", median(t_fit)))
cat(sprintf("pls_component, 1 component: %.3f s (fit / component: %.1f)\n",
            median(t_comp), median(t_fit) / median(t_comp)))
cat(sprintf("early stop, y in span of 1 component: %.3f s\n", median(t_stop)))
