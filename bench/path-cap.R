# What the sparse path's cap costs and saves, on one core: the default
# fit (pce_fit(refits = FALSE)) beside the same fit with the cap's fixed
# maximum of terms lifted (a third of the runs only) and with the cap at
# 90 % of the runs (the criterion alone sizing the path), on problems
# where the cap binds: the borehole function at 1000 and 4000 runs (8
# inputs), the g-function in 20 inputs at 500 runs and the 50-input
# function of bench/many-inputs.R at 1000 runs. Held-out 1 - Q2 on 10 000
# fresh runs, the fit's own 1 - Q2 (its folds' paths or its criterion),
# terms kept and seconds. Every figure is computed here; the cap's
# constants are set in the package's namespace for the variants.
#
#   Rscript bench/path-cap.R [--quick]   (--quick: leaves out 4000 runs)
suppressPackageStartupMessages(library(korvane))
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)
future::plan("sequential")
ns <- asNamespace("korvane")
default_share <- ns$.path_share
default_max <- ns$.path_max
set_cap <- function(share, max_terms) {
  for (nm in c(".path_share", ".path_max")) unlockBinding(nm, ns)
  assign(".path_share", share, ns)
  assign(".path_max", as.integer(max_terms), ns)
}
on.exit(set_cap(default_share, default_max))

# The 50-input function f50() of bench/common.R.
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                   value = TRUE)[1])
source(file.path(dirname(script), "common.R"))
bh <- borehole_bounds()
problems <- list(
  borehole = list(d = 8, lower = bh$lower, upper = bh$upper, f = borehole),
  g20 = list(d = 20, lower = rep(0, 20), upper = rep(1, 20),
             f = function(x) {
               sobol_g(x, c(0, 0, 1, 1, 2, 2, 4.5, 4.5, 9, 9, rep(99, 10)))
             }),
  f50 = list(d = 50, lower = rep(-1, 50), upper = rep(1, 50), f = f50)
)
cases <- data.frame(problem = c("borehole", "borehole", "g20", "f50"),
                    n = c(1000, 4000, 500, 1000))
if (quick) cases <- cases[cases$n != 4000, ]
caps <- list(default = c(default_share, default_max),
             `third of the runs` = c(default_share, 1e6),
             `90 % of the runs` = c(0.9, 1e6))

rows <- list()
for (i in seq_len(nrow(cases))) {
  p <- problems[[cases$problem[i]]]
  n <- cases$n[i]
  set.seed(99)
  x_test <- draw_runs(p, 1e4)
  y_test <- p$f(x_test)
  set.seed(1000 + n)
  x <- draw_runs(p, n)
  y <- p$f(x)
  for (cap in names(caps)) {
    set_cap(caps[[cap]][1], caps[[cap]][2])
    set.seed(7)
    t <- system.time(
      fit <- pce_fit(x, y, lower = p$lower, upper = p$upper, quiet = TRUE,
                     refits = FALSE)
    )[[3]]
    err <- mean((y_test - predict(fit, x_test))^2) /
      mean((y_test - mean(y_test))^2)
    rows[[length(rows) + 1L]] <- data.frame(
      problem = cases$problem[i], runs = n, cap = cap,
      terms = nrow(fit$terms), held_out_error = signif(err, 3),
      own_error = signif(fit$cv_error, 3), seconds = round(t, 1)
    )
    cat(format(Sys.time(), "%H:%M:%S"), cases$problem[i], n, cap,
        "done\n", file = stderr())
  }
}
set_cap(default_share, default_max)
res <- do.call(rbind, rows)
cat("pce_fit(refits = FALSE), one core, one sample\n\n")
print(res, row.names = FALSE)
