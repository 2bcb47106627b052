# The default search with many inputs and many runs, on one core:
# - a function of 50 inputs uniform on [-1, 1] with sparse structure,
#   y = sum_j x_j / j + ten products x_a x_b + 3 sin(pi x1) x2^2 + 0.5 x3^4,
#   at 2000 and 5000 runs (goals: 1 - Q2 at most 1e-3 and 1e-4, under 60 s
#   each, indices within 0.005 of their closed form);
# - the g-function in 20 inputs at 1000 runs (a of bench/high-dim.R);
# - the borehole function (uniform ranges) at 1000, 4000 and 10 000 runs,
#   at the default budget (goals: 10 000 runs under 40 s, time(4000) /
#   time(1000) at most 5).
# Held-out 1 - Q2 on 10 000 fresh runs; medians over `reps` samples where
# more than one. Every figure is computed here.
#
# With --no-refits, pce_fit(refits = FALSE): the fit without the refits
# of its whole procedure on each fold. A call the memory budget refuses is
# a row of NA, marked "refused".
#
#   Rscript bench/many-inputs.R [--quick] [--no-refits] [reps, default 1]
suppressPackageStartupMessages(library(korvane))
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
refits <- !("--no-refits" %in% args)
nums <- suppressWarnings(as.numeric(args[!grepl("^--", args)]))
reps <- if (length(nums)) nums[1] else 1
options(future.plan = "sequential")
future::plan("sequential")

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                   value = TRUE)[1])
source(file.path(dirname(script), "common.R"))

bh <- borehole_bounds()
problems <- list(
  f50 = list(d = 50, lower = rep(-1, 50), upper = rep(1, 50), f = f50,
             exact = f50_indices()),
  g20 = list(d = 20, lower = rep(0, 20), upper = rep(1, 20),
             f = function(x) {
               sobol_g(x, c(0, 0, 1, 1, 2, 2, 4.5, 4.5, 9, 9, rep(99, 10)))
             },
             exact = sobol_g_indices(c(0, 0, 1, 1, 2, 2, 4.5, 4.5, 9, 9,
                                       rep(99, 10)))),
  borehole = list(d = 8, lower = bh$lower, upper = bh$upper, f = borehole,
                  exact = NULL, names = bh$input)
)


cases <- if (quick) {
  data.frame(problem = c("f50", "f50", "g20", "borehole", "borehole"),
             n = c(1000, 2000, 1000, 1000, 4000))
} else {
  data.frame(problem = c("f50", "f50", "g20", "borehole", "borehole",
                         "borehole"),
             n = c(2000, 5000, 1000, 1000, 4000, 10000))
}

rows <- list()
for (i in seq_len(nrow(cases))) {
  p <- problems[[cases$problem[i]]]
  n <- cases$n[i]
  set.seed(99)
  x_test <- draw_runs(p, 1e4)
  y_test <- p$f(x_test)
  one <- lapply(seq_len(reps), function(k) {
    set.seed(1000 * k + n)
    x <- draw_runs(p, n)
    y <- p$f(x)
    fit <- NULL
    t <- system.time(fit <- tryCatch(
      pce_fit(x, y, lower = p$lower, upper = p$upper, quiet = TRUE,
              refits = refits),
      korvane_error_arg = function(e) {
        if (grepl("budget", conditionMessage(e))) NULL else stop(e)
      }
    ))[[3]]
    if (is.null(fit)) {
      return(c(err = NA, fitted = NA, idx = NA, t = NA, degree = NA,
               terms = NA))
    }
    err <- mean((y_test - predict(fit, x_test))^2) /
      mean((y_test - mean(y_test))^2)
    idx <- NA_real_
    if (!is.null(p$exact)) {
      s <- suppressWarnings(sobol_indices(fit))
      idx <- max(abs(c(s$first - p$exact$first, s$total - p$exact$total)))
    }
    c(err = err,
      fitted = if (is.null(fit$cv_error)) 1 - fit$q2 else fit$cv_error,
      idx = idx, t = t,
      degree = fit$degree, terms = nrow(fit$terms))
  })
  m <- apply(do.call(rbind, one), 2, stats::median)
  rows[[i]] <- data.frame(
    problem = cases$problem[i], runs = n, degree = m[["degree"]],
    terms = m[["terms"]], held_out_error = signif(m[["err"]], 3),
    own_error = signif(m[["fitted"]], 3),
    index_error = signif(m[["idx"]], 3), seconds = round(m[["t"]], 1),
    note = if (is.na(m[["t"]])) "refused" else ""
  )
  cat(format(Sys.time(), "%H:%M:%S"), cases$problem[i], n, "done\n",
      file = stderr())
}
res <- do.call(rbind, rows)
cat(if (refits) "Default pce_fit()" else "pce_fit(refits = FALSE)",
    "one core, medians of", reps, "sample(s)\n\n")
print(res, row.names = FALSE)

get <- function(prob, n, col) {
  v <- res[res$problem == prob & res$runs == n, col]
  if (length(v)) v else NA_real_
}
goals <- data.frame(
  goal = c("f50 2000 runs: 1 - Q2 <= 1e-3", "f50 2000 runs: under 60 s",
           "f50 5000 runs: 1 - Q2 <= 1e-4", "f50 5000 runs: under 60 s",
           "f50: indices within 0.005",
           "borehole 10 000 runs: under 40 s",
           "borehole time(4000) / time(1000) <= 5"),
  value = c(get("f50", 2000, "held_out_error"),
            get("f50", 2000, "seconds"),
            get("f50", 5000, "held_out_error"),
            get("f50", 5000, "seconds"),
            max(res$index_error[res$problem == "f50"]),
            get("borehole", 10000, "seconds"),
            get("borehole", 4000, "seconds") /
              get("borehole", 1000, "seconds"))
)
goals$met <- c(goals$value[1] <= 1e-3, goals$value[2] < 60,
               goals$value[3] <= 1e-4, goals$value[4] < 60,
               goals$value[5] <= 0.005, goals$value[6] < 40,
               goals$value[7] <= 5)
goals$value <- signif(goals$value, 3)
cat("\n")
print(goals, row.names = FALSE)
