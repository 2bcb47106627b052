# Largest relative difference between pls_fit and pls::plsr(method =
# "oscorespls") over a few random designs, per quantity: max |a - b| over
# the matrix divided by max |b|. Run: Rscript bench/pls-peer.R
library(korvane)
rel <- function(a, b) max(abs(unclass(a) - unclass(b))) / max(abs(unclass(b)))
worst <- NULL
for (seed in 1:20) {
  set.seed(seed)
  n <- sample(c(15, 40, 200, 1000), 1)
  p <- sample(c(3, 9, 30), 1)
  k <- min(n - 1, p, 8)
  x <- matrix(rnorm(n * p), n, p) %*% matrix(runif(p * p), p, p)
  y <- drop(x[, 1:3] %*% c(1, 0.5, -2)) + rnorm(n)
  for (sc in c(FALSE, TRUE)) {
    fit <- suppressMessages(pls_fit(x, y, ncomp = k, scale = sc))
    k <- fit$ncomp
    peer <- pls::plsr(y ~ x, ncomp = k, method = "oscorespls", scale = sc)
    b_peer <- drop(coef(peer, ncomp = seq_len(k)))
    b_ours <- fit$coefficients * if (sc) fit$x_scale else 1
    d <- c(
      scale = sc,
      scores = rel(fit$scores, pls::scores(peer)),
      loadings = rel(fit$loadings, pls::loadings(peer)),
      weights = rel(fit$weights, pls::loading.weights(peer)),
      coef = rel(b_ours, b_peer),
      fitted = rel(predict(fit, ncomp = seq_len(k)), drop(fitted(peer)))
    )
    worst <- rbind(worst, d)
  }
}
for (sc in 0:1) {
  cat("scale =", as.logical(sc), "\n")
  print(apply(worst[worst[, "scale"] == sc, -1], 2, max))
}
