# The early stop at scale: Walsh columns (+-1, exactly orthogonal, exact
# integer sums) with a response that the first component explains, or whose
# residual after it is exactly orthogonal to every column. The fit must stop
# after one component; a second native call on the deflated arrays shows
# what the check saves (3001 passes). Run:
#   Rscript bench/pls-early-stop.R [log2 n, default 14] [p, default 200]
library(korvane)
args <- as.numeric(commandArgs(trailingOnly = TRUE))
m <- if (length(args) >= 1) args[1] else 14
p <- if (length(args) >= 2) args[2] else 200
n <- 2^m
walsh <- function(j) {
  b <- bitwAnd(0:(n - 1), j)
  par <- integer(n)
  for (k in 0:(m - 1)) par <- bitwXor(par, bitwAnd(bitwShiftR(b, k), 1L))
  1 - 2 * par
}
x <- vapply(seq_len(p), walsh, numeric(n))
cases <- list(
  explained = 3 * x[, 1],
  orthogonal_residual = 2 * x[, 1] + walsh(p + 1)
)
cat(sprintf("n = %d, p = %d\n", n, p))
for (nm in names(cases)) {
  y <- cases[[nm]]
  t_fit <- system.time(fit <- suppressMessages(pls_fit(x, y, ncomp = 2)))
  first <- pls_component(x, y)
  # Straight to the routine: pls_component refuses the zero divisor that an
  # exactly explained response gives.
  t_more <- system.time(second <- korvane:::native_component(
    first$x, first$y, first$y, numeric(p), sum(first$y^2)
  ))
  cat(sprintf(
    paste0("%s: fit %.2f s, %d component(s), stop: %s; a forced second ",
           "native call: %.2f s, converged: %s\n"),
    nm, t_fit[["elapsed"]], fit$ncomp, fit$stop_reason,
    t_more[["elapsed"]], sum(second$dw^2) < 1e-12
  ))
}
