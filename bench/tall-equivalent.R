# Does a tall fold pay for an exact square equivalent? Single-response PLS
# sees the data only through X'X and X'y, so a fold with more runs than
# terms could be fitted on a p x p factor of X'X instead of its n x p
# design. This measures, at the Ishigami metamodel's fold size (900 runs,
# 285 terms), the saving per component against the cost of forming X'X
# once with sums in a fixed order (the BLAS would make it depend on the
# library R loads). Usage: Rscript bench/tall-equivalent.R (korvane
# installed).
library(korvane)
set.seed(1)
x <- matrix(runif(3000, -pi, pi), ncol = 3)
y <- ishigami(x)
d <- legendre_design(rescale_unit(x, -pi, pi), chaos_terms(3, 10)[-1, ])
d <- d[1:900, ]
d <- sweep(d, 2, colMeans(d))
y <- y[1:900] - mean(y[1:900])
p <- ncol(d)
per_call <- function(f, n = 200) {
  t0 <- proc.time()[[3]]
  for (i in seq_len(n)) f()
  (proc.time()[[3]] - t0) / n
}
t_tall <- per_call(function() {
  korvane:::native_component(d, y, y, numeric(p), sum(y * y))
})
sq <- d[seq_len(p), ]
ys <- y[seq_len(p)]
t_square <- per_call(function() {
  korvane:::native_component(sq, ys, ys, numeric(p), sum(ys * ys))
})
t_gram <- median(replicate(3, system.time({
  g <- matrix(0, p, p)
  for (j in seq_len(p)) g[, j] <- korvane:::col_sums(d * d[, j])
})[[3]]))
saving <- t_tall - t_square
cat(sprintf("one component, 900 x %d fold: %.3f ms\n", p, 1e3 * t_tall))
cat(sprintf("one component, %d x %d equivalent: %.3f ms\n", p, p,
            1e3 * t_square))
cat(sprintf("X'X in a fixed order, once per fold: %.0f ms\n", 1e3 * t_gram))
cat(sprintf("components per fold to break even: %.0f\n", t_gram / saving))
