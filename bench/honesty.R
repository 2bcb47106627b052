# What a default fit says about itself, against what it does: its own
# 1 - Q2 ("said") beside the held-out 1 - Q2 on 10 000 fresh runs, how
# often the 95 % intervals of sobol_indices(conf = 0.95) cover the
# analytic indices above 0.001, and whether the fit warns (on four
# problems of the issues and the 12-input job of mixed laws, whose designs
# carry their laws); then the cost
# of pce_fit() + sobol_indices(conf = 0.95) on the g-function in 20
# inputs and the borehole function, 1000 runs each, on one core and on 4
# workers, and, given a library holding the package as it was before the
# fit's Q2 was that of its whole procedure, that cost there and whether
# the metamodels (terms, coefficients, components) are bit-identical.
# Run:
#   Rscript bench/honesty.R [--quick] [--orig=LIBRARY] [--workers=4]
# from the package's root.
# --quick: two samples a row and the cost on 500 runs.
library(korvane)
args <- commandArgs(trailingOnly = TRUE)
source("bench/common.R")
flag <- cli_flag
quick <- "--quick" %in% args
job <- flag("job")
orig <- flag("orig")
workers <- as.integer(flag("workers", "4"))

a20 <- c(0, 0, 1, 1, 2, 2, 4.5, 4.5, 9, 9, rep(99, 10))
a8 <- c(0, 1, 4.5, 9, 99, 99, 99, 99)
bh <- borehole_bounds()
problems <- list(
  g20 = list(d = 20, lower = 0, upper = 1,
             f = function(x) sobol_g(x, a20), truth = sobol_g_indices(a20)),
  borehole = list(d = 8, lower = bh$lower, upper = bh$upper, f = borehole,
                  names = bh$input),
  ishigami = list(d = 3, lower = -pi, upper = pi, f = ishigami,
                  truth = ishigami_indices()),
  g8 = list(d = 8, lower = 0, upper = 1, f = function(x) sobol_g(x, a8),
            truth = sobol_g_indices(a8))
)
# The 12-input job of normal, lognormal, uniform and beta inputs, whose
# designs carry their laws (run from the package's root).
source("tests/testthat/helper-mixed.R")
mixed <- mixed_job()
problems$mixed <- list(d = 12, laws = mixed$laws, f = mixed$f,
                       truth = mixed[c("first", "total")])


fit_one <- function(p, x) {
  if (!is.null(p$laws)) {
    return(pce_fit(x, p$f(x), quiet = TRUE))
  }
  pce_fit(x, p$f(x), lower = p$lower, upper = p$upper, quiet = TRUE)
}

# The cost job, run in a process of its own on the library given: the two
# timed calls, and the metamodels of a few fixtures.
if (identical(job, "cost")) {
  n <- as.integer(flag("n", "1000"))
  w <- as.integer(flag("w", "1"))
  if (w > 1L) {
    future::plan(future::multisession, workers = w)
  }
  out <- list(time = 0, models = list())
  for (nm in c("g20", "borehole")) {
    set.seed(7)
    x <- draw_runs(problems[[nm]], n)
    t <- system.time({
      fit <- fit_one(problems[[nm]], x)
      s <- suppressWarnings(sobol_indices(fit, conf = 0.95))
    })[[3]]
    out$time <- out$time + t
    out$models[[nm]] <- fit[c("terms", "coefficients", "ncomp")]
  }
  if (w == 1L) {
    for (nm in c("ishigami", "g8")) {
      set.seed(8)
      fit <- fit_one(problems[[nm]], draw_runs(problems[[nm]], 300))
      out$models[[nm]] <- fit[c("terms", "coefficients", "ncomp")]
    }
  }
  saveRDS(out, flag("out"))
  quit(save = "no")
}

rows <- data.frame(
  problem = c("g20", "borehole", "ishigami", "g8", "mixed"),
  n = c(1000, 100, 200, 500, 300),
  samples = if (quick) 2 else c(6, 6, 8, 8, 4)
)
per_sample <- list()
for (r in seq_len(nrow(rows))) {
  p <- problems[[rows$problem[r]]]
  set.seed(900 + r)
  x_test <- draw_runs(p, 1e4)
  y_test <- p$f(x_test)
  for (k in seq_len(rows$samples[r])) {
    set.seed(10 * r + k)
    fit <- fit_one(p, draw_runs(p, rows$n[r]))
    warned <- character()
    s <- withCallingHandlers(
      sobol_indices(fit, conf = 0.95),
      warning = function(w) {
        warned <<- c(warned, conditionMessage(w))
        invokeRestart("muffleWarning")
      }
    )
    said_poor <- any(grepl("omit", capture.output(print(fit))))
    err <- mean((y_test - predict(fit, x_test))^2) /
      mean((y_test - mean(y_test))^2)
    cover <- NA
    counted <- 0
    if (!is.null(p$truth)) {
      truth <- c(p$truth$first, p$truth$total)
      lo <- c(s$first_lower, s$total_lower)
      hi <- c(s$first_upper, s$total_upper)
      big <- truth > 0.001
      cover <- sum(lo[big] <= truth[big] & truth[big] <= hi[big])
      counted <- sum(big)
    }
    per_sample[[length(per_sample) + 1L]] <- data.frame(
      problem = rows$problem[r], n = rows$n[r], sample = k,
      held_out = err,
      said = if (is.null(fit$cv_error)) 1 - fit$q2 else fit$cv_error,
      said_pls = 1 - fit$q2_pls,
      covered = cover, indices = counted,
      warns = any(grepl("omit", warned)) && said_poor
    )
  }
}
all <- do.call(rbind, per_sample)
all$ratio <- all$said / all$held_out
all$within3 <- abs(log(all$ratio)) < log(3)

cat("Each sample: held-out and said 1 - Q2 (said_pls: the folds' Q2 of the",
    "PLS fit on the terms kept,\nwhat the fit said before), covered of the",
    "analytic indices above 0.001, warned\n")
print(all, digits = 3, row.names = FALSE)
by_row <- do.call(rbind, lapply(split(all, all$problem), function(a) {
  data.frame(problem = a$problem[1], n = a$n[1], samples = nrow(a),
             ratio_min = min(a$ratio), ratio_max = max(a$ratio),
             within3 = sum(a$within3),
             pls_ratio_min = min(a$said_pls / a$held_out),
             pls_ratio_max = max(a$said_pls / a$held_out),
             coverage = if (all(is.na(a$covered))) NA else
               sum(a$covered) / sum(a$indices),
             warned = sum(a$warns))
}))
by_row <- by_row[match(rows$problem, by_row$problem), ]
cat("\nBy row (ratio: said / held-out 1 - Q2; pls_ratio: the same for the",
    "PLS folds' Q2)\n")
print(by_row, digits = 3, row.names = FALSE)
cat(sprintf(paste0("\nSamples whose said 1 - Q2 is within 3x of the ",
                   "held-out: %d of %d\n"), sum(all$within3), nrow(all)))
cov_rows <- by_row$problem %in% c("ishigami", "g8")
cat(sprintf(paste0("Coverage, Ishigami 200: %.3f; g-function 8 inputs ",
                   "500: %.3f (goal >= 0.9); mixed laws 300: %.3f\n"),
            by_row$coverage[by_row$problem == "ishigami"],
            by_row$coverage[by_row$problem == "g8"],
            by_row$coverage[by_row$problem == "mixed"]))
g20 <- all[all$problem == "g20", ]
cat(sprintf(paste0("g-20 fits that warn (print and sobol_indices): %d of ",
                   "%d; held-out 1 - Q2 above 0.01: %d\n"),
            sum(g20$warns), nrow(g20), sum(g20$held_out > 0.01)))

# Cost and bits, each in a process of its own.
script <- normalizePath(sub("^--file=", "",
                            grep("^--file=", commandArgs(FALSE),
                                 value = TRUE)[1L]))
cost <- function(lib, w) {
  out <- tempfile(fileext = ".rds")
  env <- if (!is.null(lib)) paste0("R_LIBS=", lib) else character()
  system2(file.path(R.home("bin"), "Rscript"),
          c(shQuote(script), "--job=cost", paste0("--out=", out),
            paste0("--n=", if (quick) 500 else 1000), paste0("--w=", w)),
          env = env)
  readRDS(out)
}
n_cost <- if (quick) 500 else 1000
here <- .libPaths()[1L]
one <- cost(here, 1L)
many <- cost(here, workers)
cat(sprintf(paste0("\nCost of pce_fit() + sobol_indices(conf = 0.95), ",
                   "g-20 and ",
                   "borehole, %d runs each: one core %.1f s, %d workers ",
                   "%.1f s (%.2fx)\n"),
            n_cost, one$time, workers, many$time, one$time / many$time))
cat(sprintf("Same metamodels on %d workers as on one: %s\n", workers,
            identical(one$models[c("g20", "borehole")], many$models)))
if (!is.null(orig)) {
  before <- cost(orig, 1L)
  cat(sprintf("Before: one core %.1f s; now / before: %.2fx (goal <= 5x)\n",
              before$time, one$time / before$time))
  same <- vapply(names(before$models), function(nm) {
    identical(before$models[[nm]], one$models[[nm]])
  }, logical(1))
  cat("Metamodels bit-identical to before:",
      paste0(names(same), " ", same, collapse = ", "), "\n")
}
