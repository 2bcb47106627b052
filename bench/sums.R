# The cost of the fixed-order double sums that replace sum(), colSums()
# and friends on the numeric path (which accumulate in long double where
# the platform has one), at the sizes of a metamodel fit, and their share
# of a whole pce_fit(). Usage: Rscript bench/sums.R (korvane installed).
library(korvane)
per_call <- function(f, n) {
  t0 <- proc.time()[[3]]
  for (i in seq_len(n)) f()
  (proc.time()[[3]] - t0) / n
}
set.seed(1)
x <- matrix(rnorm(900 * 285), 900, 285)
v <- rnorm(900)
rows <- list(
  c("sum of 900 values", per_call(function() sum(v), 2e4),
    per_call(function() korvane:::fsum(v), 2e4)),
  c("column sums of 900 x 285", per_call(function() colSums(x), 500),
    per_call(function() korvane:::col_sums(x), 500)),
  c("column means of 900 x 285", per_call(function() colMeans(x), 500),
    per_call(function() korvane:::col_sums(x) / nrow(x), 500))
)
tab <- data.frame(
  operation = vapply(rows, `[`, "", 1),
  `long double (us)` = sprintf("%.1f", 1e6 * as.numeric(vapply(rows, `[`, "", 2))),
  `fixed order (us)` = sprintf("%.1f", 1e6 * as.numeric(vapply(rows, `[`, "", 3))),
  check.names = FALSE
)
print(tab, row.names = FALSE)

# Share of a whole fit: profile a default metamodel fit and add the time
# spent in the fixed-order sums (rowsum() and its callers).
xi <- matrix(runif(3000, -pi, pi), ncol = 3)
yi <- ishigami(xi)
prof <- tempfile()
Rprof(prof, interval = 0.005)
fit <- pce_fit(xi, yi, degree = 10, lower = -pi, upper = pi)
Rprof(NULL)
s <- summaryRprof(prof)$by.self
rownames(s) <- gsub("\"", "", rownames(s))
share <- sum(s[intersect(rownames(s), c("rowsum.default", "rowsum")),
               "self.pct"])
cat(sprintf(paste0("Ishigami, 1000 runs, degree 10: %.0f%% of the fit's ",
                   "time in rowsum(), the fixed-order sums\n"), share))
