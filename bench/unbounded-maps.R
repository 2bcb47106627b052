# What predict() calls extrapolation for inputs of unbounded laws. The map
# of such an input's natural variable is built on the sample's range (the
# basis fits best so: maps over the law's quantiles, tried, left larger
# held-out errors), and a test run beyond that range but inside the law's
# mass (all of it but tails of korvane:::.map_tail) is a run the fit
# covers. On the borehole function with its classical laws (rw normal, r
# lognormal), the rows and seeds of bench/accuracy.R's "borehole_laws":
# held-out 1 - Q2 on 10 000 random runs of the laws, how many of those
# runs lie beyond the sample's range (each was warned of as extrapolated
# before) and how many predict() warns of now, and the largest absolute
# test error with whether its run lies beyond the sample's range; medians
# over `reps` training samples. Run:
#   Rscript bench/unbounded-maps.R [reps, default 3]
library(korvane)
args <- as.numeric(commandArgs(trailingOnly = TRUE))
reps <- if (length(args) >= 1) args[1] else 3

bh <- borehole_bounds()
laws <- Map(law_uniform, bh$lower, bh$upper)
names(laws) <- bh$input
laws$rw <- law_normal(0.10, 0.0161812)
laws$r <- law_lognormal(7.71, 1.0056)
draw <- function(n) as.matrix(design_runs(n, laws, method = "random"))

rows <- list()
for (r in 8:9) {
  n <- c(200, 500)[r - 7]
  set.seed(1000 + r)
  x_test <- draw(1e4)
  y_test <- borehole(x_test)
  res <- vapply(seq_len(reps), function(k) {
    set.seed(100 * r + k)
    x <- draw(n)
    fit <- pce_fit(x, borehole(x), laws = laws, quiet = TRUE)
    warned <- 0
    pred <- withCallingHandlers(
      unname(predict(fit, x_test)),
      warning = function(w) {
        warned <<- as.numeric(sub(" of .*", "", conditionMessage(w)))
        invokeRestart("muffleWarning")
      }
    )
    t_test <- cbind(rw = x_test[, "rw"], r = log(x_test[, "r"]))
    out <- (t_test[, "rw"] < fit$maps$rw$a | t_test[, "rw"] > fit$maps$rw$b) |
      (t_test[, "r"] < fit$maps$r$a | t_test[, "r"] > fit$maps$r$b)
    worst <- which.max(abs(y_test - pred))
    c(err = mean((y_test - pred)^2) / mean((y_test - mean(y_test))^2),
      beyond_sample = sum(out), warned = warned,
      worst = abs(y_test - pred)[worst], worst_beyond = out[worst])
  }, numeric(5))
  med <- apply(res, 1L, stats::median)
  rows[[length(rows) + 1L]] <- data.frame(
    n = n, err = med[["err"]], beyond_sample = med[["beyond_sample"]],
    warned = med[["warned"]], worst = med[["worst"]],
    worst_beyond = sum(res["worst_beyond", ])
  )
}
out <- do.call(rbind, rows)
cat(sprintf(paste0(
  "Medians over %d training samples (err: held-out 1 - Q2; beyond_sample:",
  " test runs\nbeyond the sample's range; warned: test runs predict() ",
  "warns of; worst: largest\nabsolute test error; worst_beyond: samples ",
  "whose worst run lies beyond the range)\n"), reps))
print(out, digits = 3, row.names = FALSE)
