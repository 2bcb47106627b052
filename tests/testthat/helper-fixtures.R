# A fit on `n` runs, drawn after set.seed(`seed`), of a smooth function of
# three inputs on [-pi, pi] whose x1 and x3 interact with weight
# `interaction`: the fixture of the edge and plot tests. The stream goes on
# from the fit, for what the caller draws next.
three_input_fit <- function(seed, n, interaction, degree) {
  set.seed(seed)
  x <- matrix(runif(3 * n, -pi, pi), ncol = 3,
              dimnames = list(NULL, c("x1", "x2", "x3")))
  y <- sin(x[, 1]) + 0.5 * x[, 2]^2 + interaction * x[, 1] * x[, 3]
  # The degree written into the call, as a test would have written it.
  fit <- eval(bquote(pce_fit(x, y, degree = .(degree), lower = -pi,
                             upper = pi, quiet = TRUE)))
  list(x = x, y = y, fit = fit)
}
