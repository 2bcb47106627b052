# What the fit's own 1 - Q2 costs and buys on large fits: for each problem
# and sample, three calls on the same runs,
#   default    pce_fit(): the whole fit redone on each of 10 folds;
#   no_refits  pce_fit(refits = FALSE): the PLS folds' 1 - Q2 on the terms
#              chosen on all the runs;
#   folds_5    pce_fit(folds = 5): 5 folds, so 5 refits;
# each with its said 1 - Q2 (`cv_error`), its time on one core and its
# held-out 1 - Q2 on 10 000 fresh runs, and ratio = said / held-out (below
# 1 optimistic). Problems: the 50-input function of bench/many-inputs.R
# (1000, 2000 runs), borehole (1000, 4000), the g-function in 20 inputs
# (a of bench/honesty.R; 1000) and a smooth function of 10 inputs on
# [-1, 1], exp(sum_j x_j / (2 j)) + cos(x1 x2 + x3) (1000).
#
# Each (problem, runs, seed) is saved with saveRDS in the folder --dir, so
# several processes can share the work (one seed each) and the table is
# rebuilt from every file there with --report. --variants=default runs
# only those named; --compare=DIR adds the rows saved in DIR by another
# version, their variants named "was_" and theirs (was_default: the
# default of the version before), and each call's cost is then its time
# over was_default's on the same runs. bench/q2-at-scale holds the rows
# of the version that refitted every fold; bench/q2-at-scale-some the
# default that refits some folds from 1000 runs on, compared with them by
#   Rscript bench/q2-at-scale.R --report --dir=bench/q2-at-scale-some \
#     --compare=bench/q2-at-scale
# and bench/q2-at-scale-nopairs the same rule at c5b3b24, whose refits
# validated on every one of their folds rather than on pairs of them.
#
#   Rscript bench/q2-at-scale.R [--seeds=1,2] [--cases=f50:1000,...]
#     [--dir=bench/q2-at-scale] [--variants=default,...] [--compare=DIR]
#     [--quick] [--report]
# --quick: 300 and 600 runs, for a first look.
suppressPackageStartupMessages(library(korvane))
args <- commandArgs(trailingOnly = TRUE)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                   value = TRUE)[1])
# (The 50-input function f50() and the flags are common.R's.)
source(file.path(dirname(script), "common.R"))
flag <- cli_flag
quick <- "--quick" %in% args
report_only <- "--report" %in% args
out_dir <- flag("dir", file.path("bench", "q2-at-scale"))
seeds <- as.integer(strsplit(flag("seeds", "1"), ",")[[1]])
options(future.plan = "sequential", width = 150)
future::plan("sequential")

a20 <- c(0, 0, 1, 1, 2, 2, 4.5, 4.5, 9, 9, rep(99, 10))
smooth10 <- function(x) {
  exp(as.vector(x %*% (1 / (2 * seq_len(10))))) +
    cos(x[, 1] * x[, 2] + x[, 3])
}
bh <- borehole_bounds()
problems <- list(
  f50 = list(d = 50, lower = rep(-1, 50), upper = rep(1, 50), f = f50),
  borehole = list(d = 8, lower = bh$lower, upper = bh$upper, f = borehole,
                  names = bh$input),
  g20 = list(d = 20, lower = rep(0, 20), upper = rep(1, 20),
             f = function(x) sobol_g(x, a20)),
  smooth10 = list(d = 10, lower = rep(-1, 10), upper = rep(1, 10),
                  f = smooth10)
)
variants <- list(
  default = list(),
  no_refits = list(refits = FALSE),
  folds_5 = list(folds = 5)
)
run_variants <- strsplit(flag("variants", paste(names(variants),
                                                collapse = ",")), ",")[[1]]
compare_dir <- flag("compare")


all_cases <- if (quick) {
  c("smooth10:300", "g20:300", "borehole:300", "f50:300", "f50:600")
} else {
  c("smooth10:1000", "g20:1000", "borehole:1000", "f50:1000", "f50:2000",
    "borehole:4000")
}
cases <- strsplit(flag("cases", paste(all_cases, collapse = ",")), ",")[[1]]

# One (problem, runs, seed): every variant on the same runs and split seed.
run_case <- function(name, n, seed) {
  p <- problems[[name]]
  set.seed(99)
  x_test <- draw_runs(p, 1e4)
  y_test <- p$f(x_test)
  set.seed(1000 * seed + n)
  x <- draw_runs(p, n)
  y <- p$f(x)
  rows <- lapply(run_variants, function(v) {
    set.seed(seed)
    fit <- NULL
    t <- system.time(fit <- tryCatch(
      do.call(pce_fit, c(list(x, y, lower = p$lower, upper = p$upper,
                              quiet = TRUE), variants[[v]])),
      korvane_error_arg = function(e) {
        if (grepl("budget", conditionMessage(e))) NULL else stop(e)
      }
    ))[[3]]
    if (is.null(fit)) {
      return(data.frame(problem = name, runs = n, seed = seed, variant = v,
                        held_out = NA, said = NA, refit_error = NA,
                        seconds = NA, degree = NA, terms = NA))
    }
    held <- mean((y_test - predict(fit, x_test))^2) /
      mean((y_test - mean(y_test))^2)
    said <- if (is.null(fit$cv_error)) 1 - fit$q2 else fit$cv_error
    refit_error <- if (is.null(fit$refit_error)) NA else fit$refit_error
    say("%s %d seed %d %s: %.1f s", name, n, seed, v, t)
    data.frame(problem = name, runs = n, seed = seed, variant = v,
               held_out = held, said = said, refit_error = refit_error,
               seconds = t, degree = fit$degree, terms = nrow(fit$terms))
  })
  do.call(rbind, rows)
}

if (!report_only) {
  dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
  for (seed in seeds) {
    for (case in cases) {
      parts <- strsplit(case, ":")[[1]]
      n <- as.integer(parts[2])
      res <- run_case(parts[1], n, seed)
      saveRDS(res, file.path(out_dir, sprintf("%s-%d-seed%d.rds", parts[1],
                                              n, seed)))
    }
  }
}

files <- list.files(out_dir, pattern = "\\.rds$", full.names = TRUE)
if (!length(files)) stop("No results in `", out_dir, "`.", call. = FALSE)
raw <- do.call(rbind, lapply(files, readRDS))
base <- "default"
if (!is.null(compare_dir)) {
  was <- do.call(rbind, lapply(list.files(compare_dir, pattern = "\\.rds$",
                                          full.names = TRUE), readRDS))
  was$variant <- paste0("was_", was$variant)
  # Only the (problem, runs, seed) measured here.
  was <- was[paste(was$problem, was$runs, was$seed) %in%
               paste(raw$problem, raw$runs, raw$seed), ]
  raw <- rbind(raw, was)
  variants <- c(variants, stats::setNames(
    vector("list", length(unique(was$variant))), unique(was$variant)
  ))
  base <- "was_default"
}
raw$ratio <- raw$said / raw$held_out
# Each call's time over the base call's on the same runs.
key <- paste(raw$problem, raw$runs, raw$seed)
def <- raw[raw$variant == base, ]
raw$cost <- raw$seconds / def$seconds[match(key, paste(def$problem,
                                                       def$runs, def$seed))]

groups <- unique(raw[, c("problem", "runs", "variant")])
groups <- groups[order(match(groups$problem, names(problems)), groups$runs,
                       match(groups$variant, names(variants))), ]
med <- function(v) stats::median(v, na.rm = TRUE)
tab <- do.call(rbind, lapply(seq_len(nrow(groups)), function(i) {
  g <- groups[i, ]
  r <- raw[raw$problem == g$problem & raw$runs == g$runs &
             raw$variant == g$variant, ]
  ok <- !is.na(r$ratio)
  data.frame(
    problem = g$problem, runs = g$runs, variant = g$variant,
    seeds = sum(ok),
    held_out = signif(med(r$held_out), 3), said = signif(med(r$said), 3),
    ratio_med = signif(med(r$ratio), 2),
    ratio_min = signif(min(r$ratio[ok]), 2),
    ratio_max = signif(max(r$ratio[ok]), 2),
    within_3x = sum(r$ratio[ok] >= 1 / 3 & r$ratio[ok] <= 3),
    optimistic_3x = sum(r$ratio[ok] < 1 / 3),
    seconds = round(med(r$seconds), 1), cost = round(med(r$cost), 2),
    terms = med(r$terms)
  )
}))
cat("said / held-out 1 - Q2 (held-out on 10 000 fresh runs); one core;",
    "medians over seeds;\nwithin_3x, optimistic_3x: seeds with ratio in",
    "[1/3, 3], below 1/3; cost: time over the", base, "call's\n\n")
print(tab, row.names = FALSE)

cat("\nBy variant, over every (problem, runs, seed):\n\n")
by_v <- do.call(rbind, lapply(intersect(names(variants), raw$variant),
                              function(v) {
  r <- raw[raw$variant == v & !is.na(raw$ratio), ]
  data.frame(variant = v, samples = nrow(r),
             within_3x = sum(r$ratio >= 1 / 3 & r$ratio <= 3),
             optimistic_3x = sum(r$ratio < 1 / 3),
             pessimistic_3x = sum(r$ratio > 3),
             ratio_min = signif(min(r$ratio), 2),
             ratio_med = signif(med(r$ratio), 2),
             ratio_max = signif(max(r$ratio), 2),
             cost_med = round(med(r$cost), 2))
}))
print(by_v, row.names = FALSE)
