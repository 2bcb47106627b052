# The cost of a default pce_fit(), whose Q2 refits the whole procedure on
# each fold, against the package in another library: five problems (a
# smooth function of 2 inputs on 80 runs, where R's overhead dominates,
# borehole and Ishigami on 200 runs, the g-function in 8 inputs on 500,
# the 12-input job of mixed laws of tests/testthat/helper-mixed.R on 300,
# its design carrying its laws; on request, a field of three outputs of
# that job, `mixed_field_300`),
# each fit timed in a fresh R process on one core, the two libraries
# alternating; the medians, their ratio, and whether every result of the
# fits (terms, coefficients, components, the three Q2, the refits, the
# search table) is identical() in the two.
# Run:
#   Rscript bench/refit-speed.R --orig=LIBRARY [--lib=LIBRARY] [--reps=5]
#     [--problems=NAME,NAME]
# --problems: the problems timed (default: all but mixed_field_300).
# --lib: the library holding the package measured (default: the first of
# .libPaths() that has it); --orig: the library it is compared with.
args <- commandArgs(trailingOnly = TRUE)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                   value = TRUE)[1L])
source(file.path(dirname(script), "common.R"))
flag <- cli_flag

a8 <- c(0, 1, 4.5, 9, 99, 99, 99, 99)
problems <- list(
  smooth2_80 = list(n = 80, d = 2, lower = -1, upper = 1, f = "smooth2"),
  borehole_200 = list(n = 200, d = 8, lower = "bh", upper = "bh",
                      f = "borehole"),
  ishigami_200 = list(n = 200, d = 3, lower = -pi, upper = pi,
                      f = "ishigami"),
  g8_500 = list(n = 500, d = 8, lower = 0, upper = 1, f = "g8"),
  mixed_300 = list(n = 300, d = 12, f = "mixed"),
  mixed_field_300 = list(n = 300, d = 12, f = "mixed", field = TRUE)
)

# One fit, in a process of its own: the seconds it took and its results.
if (identical(flag("job"), "fit")) {
  library(korvane, lib.loc = flag("lib"))
  p <- problems[[flag("problem")]]
  if (identical(p$lower, "bh")) {
    bh <- borehole_bounds()
    p$lower <- bh$lower
    p$upper <- bh$upper
  }
  if (identical(p$f, "mixed")) {
    source(file.path(dirname(dirname(script)), "tests", "testthat",
                     "helper-mixed.R"))
    job <- mixed_job()
    set.seed(1)
    x <- design_runs(p$n, job$laws, method = "random")
    y <- job$f(x)
    if (isTRUE(p$field)) {
      # The job, a smooth change of it, and a rougher one.
      y <- cbind(a = y, b = y + 0.3 * x[, 7]^2, c = exp(y / 10))
    }
    t <- system.time(fit <- suppressWarnings(pce_fit(x, y,
                                                     quiet = TRUE)))[[3L]]
  } else {
    f <- switch(p$f, borehole = borehole, ishigami = ishigami,
                g8 = function(x) sobol_g(x, a8),
                smooth2 = function(x) exp(x[, 1]) * (1 + x[, 2]^2))
    set.seed(11)
    lo <- rep_len(p$lower, p$d)
    hi <- rep_len(p$upper, p$d)
    x <- matrix(runif(p$n * p$d), p$n, p$d) * rep(hi - lo, each = p$n) +
      rep(lo, each = p$n)
    y <- f(x)
    t <- system.time(fit <- pce_fit(x, y, lower = p$lower,
                                    upper = p$upper, quiet = TRUE))[[3L]]
  }
  keep <- c("terms", "coefficients", "ncomp", "q2", "q2_loo", "q2_pls",
            "refits", "search")
  model <- if (inherits(fit, "korvane_pce_set")) {
    lapply(unclass(fit), function(f) unclass(f)[keep])
  } else {
    unclass(fit)[keep]
  }
  saveRDS(list(time = t, model = model), flag("out"))
  quit(save = "no")
}

orig <- flag("orig")
if (is.null(orig)) stop("--orig=LIBRARY is required.", call. = FALSE)
lib <- flag("lib", dirname(system.file(package = "korvane")))
reps <- as.integer(flag("reps", "5"))
libs <- c(new = normalizePath(lib), orig = normalizePath(orig))
work <- tempfile("refit-speed")
dir.create(work)

fit_in <- function(which, problem, rep) {
  out <- file.path(work, paste0(which, "-", problem, "-", rep, ".rds"))
  run(file.path(R.home("bin"), "Rscript"),
      c(shQuote(script), "--job=fit", paste0("--lib=", libs[[which]]),
        paste0("--problem=", problem), paste0("--out=", out)))
  readRDS(out)
}

everyday <- setdiff(names(problems), "mixed_field_300")
chosen <- strsplit(flag("problems", paste(everyday, collapse = ",")),
                   ",")[[1L]]
rows <- list()
for (problem in chosen) {
  times <- list(new = numeric(), orig = numeric())
  same <- TRUE
  for (rep in seq_len(reps)) {
    # Alternating which goes first, against drifts of the machine's load.
    order <- if (rep %% 2L) c("new", "orig") else c("orig", "new")
    res <- list()
    for (which in order) {
      res[[which]] <- fit_in(which, problem, rep)
      times[[which]][rep] <- res[[which]]$time
    }
    same <- same && identical(res$new$model, res$orig$model)
    say("%s rep %d: new %.2f s, orig %.2f s", problem, rep,
        res$new$time, res$orig$time)
  }
  rows[[problem]] <- data.frame(
    problem = problem, reps = reps,
    new_median_s = median(times$new), orig_median_s = median(times$orig),
    ratio = median(times$orig) / median(times$new),
    identical = same
  )
}
cat("pce_fit() defaults, one core, seconds (medians of", reps,
    "fresh processes each);\nratio = orig / new; identical: every result",
    "of the fits, identical()\n")
cat("new: ", libs[["new"]], "\norig:", libs[["orig"]], "\n")
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
