# The default pce_fit() at the sizes users have: the borehole function (8
# uniform inputs) at 250 to 4000 runs, one sample each with a fixed seed,
# on one core; the same call at 1000 runs with the degree and basis fixed
# at those the search chose; the share of each fit's time spent in its own
# .C calls (Rprof); and the plans: 4 workers (multisession) against 1 on
# the 2000-run fit and on a 200-run Ishigami fit, with the results checked
# identical. Every figure below is computed by this script.
#
#   Rscript bench/search-scaling.R [--quick]   (--quick: up to 2000 runs)

args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                   value = TRUE)[1])
bench_dir <- normalizePath(dirname(script))
root <- dirname(bench_dir)
source(file.path(bench_dir, "common.R"))

work <- tempfile("korvane-scaling-")
dir.create(work)
on.exit(unlink(work, recursive = TRUE), add = TRUE)
attach_korvane(root, work)

bh <- borehole_bounds()
draw <- function(n) {
  u <- matrix(stats::runif(n * 8), n, 8)
  x <- u * rep(bh$upper - bh$lower, each = n) + rep(bh$lower, each = n)
  colnames(x) <- bh$input
  x
}
set.seed(1)
x_test <- draw(1e4)
y_test <- borehole(x_test)

# One fit, timed, with the share of its time inside .C from Rprof.
profiled <- function(fun) {
  prof <- file.path(work, "prof.out")
  invisible(gc(verbose = FALSE))
  utils::Rprof(prof, interval = 0.005)
  t0 <- proc.time()[["elapsed"]]
  value <- fun()
  elapsed <- proc.time()[["elapsed"]] - t0
  utils::Rprof(NULL)
  by <- utils::summaryRprof(prof)$by.total
  c_time <- if (".C" %in% gsub("\"", "", rownames(by))) {
    by[gsub("\"", "", rownames(by)) == ".C", "total.time"]
  } else {
    0
  }
  list(value = value, time = elapsed,
       c_share = c_time / max(by[, "total.time"]))
}

sizes <- if (quick) c(250, 500, 1000, 2000) else c(250, 500, 1000, 2000, 4000)
samples <- lapply(sizes, function(n) {
  set.seed(n)
  x <- draw(n)
  list(x = x, y = borehole(x))
})
names(samples) <- sizes
future::plan(future::sequential)
rows <- list()
fits <- list()
for (n in sizes) {
  s <- samples[[as.character(n)]]
  set.seed(2)
  r <- profiled(function() {
    pce_fit(s$x, s$y, lower = bh$lower, upper = bh$upper, quiet = TRUE)
  })
  fit <- r$value
  fits[[as.character(n)]] <- fit
  err <- mean((y_test - predict(fit, x_test))^2) /
    mean((y_test - mean(y_test))^2)
  rows[[length(rows) + 1L]] <- data.frame(
    runs = n, seconds = fmt(r$time, 1), degree = fit$degree,
    terms = nrow(fit$terms), ncomp = fit$ncomp,
    held_out_error = format(err, digits = 2),
    c_share = fmt(r$c_share, 2), over_c = fmt(1 / r$c_share, 1)
  )
  cat(sprintf("%d runs: %.1f s\n", n, r$time), file = stderr())
}
scaling <- do.call(rbind, rows)
time_of <- function(n) as.numeric(scaling$seconds[scaling$runs == n])

# The same call at 1000 runs with the degree and basis the search chose.
f1000 <- fits[["1000"]]
s <- samples[["1000"]]
set.seed(2)
fixed <- profiled(function() {
  pce_fit(s$x, s$y, degree = f1000$degree, basis = f1000$basis,
          lower = bh$lower, upper = bh$upper, quiet = TRUE)
})

# Plans: 4 workers against 1, identical results.
timed_fit <- function(x, y, lower, upper) {
  set.seed(2)
  t0 <- proc.time()[["elapsed"]]
  fit <- pce_fit(x, y, lower = lower, upper = upper, quiet = TRUE)
  list(fit = fit, time = proc.time()[["elapsed"]] - t0)
}
comparable <- function(fit) {
  fit$laws <- lapply(fit$laws, function(l) l[c("family", "params")])
  fit$call <- NULL
  fit
}
set.seed(5)
xi <- matrix(stats::runif(600, -pi, pi), ncol = 3)
yi <- ishigami(xi)
plan_cases <- list(
  list(name = "borehole, 2000 runs", x = samples[["2000"]]$x,
       y = samples[["2000"]]$y, lower = bh$lower, upper = bh$upper,
       goal = 2.5),
  list(name = "Ishigami, 200 runs", x = xi, y = yi, lower = -pi,
       upper = pi, goal = 0.95)
)
plan_rows <- list()
# The median of three fits under a plan, after one that warms it up (the
# workers started, the code loaded in them).
plan_time <- function(case) {
  timed_fit(case$x, case$y, case$lower, case$upper)
  runs <- lapply(1:3, function(i) {
    timed_fit(case$x, case$y, case$lower, case$upper)
  })
  list(fit = runs[[1]]$fit,
       time = stats::median(vapply(runs, `[[`, 0, "time")))
}
for (case in plan_cases) {
  future::plan(future::sequential)
  one <- plan_time(case)
  future::plan(future::multisession, workers = 4)
  four <- plan_time(case)
  future::plan(future::sequential)
  plan_rows[[length(plan_rows) + 1L]] <- data.frame(
    fit = case$name, one_worker = fmt(one$time, 2),
    four_workers = fmt(four$time, 2),
    speed_up = fmt(one$time / four$time, 2), goal = fmt(case$goal, 2),
    identical = identical(comparable(one$fit), comparable(four$fit))
  )
}
plans <- do.call(rbind, plan_rows)

ratio_4000 <- if (4000 %in% sizes) time_of(4000) / time_of(1000) else NA
ratio_fixed <- time_of(1000) / fixed$time
goals <- data.frame(
  goal = c("time(4000) / time(1000) <= 6",
           "time(1000) <= 3 x the fit with degree and basis fixed",
           "every default fit within 2.5x of its .C calls",
           paste0("4 workers >= ", plans$goal, "x one: ", plans$fit),
           "results identical whatever the plan"),
  measured = c(fmt(ratio_4000, 2), fmt(ratio_fixed, 2),
               paste0("worst ", max(as.numeric(scaling$over_c)), "x"),
               paste0(plans$speed_up, "x"), all(plans$identical)),
  verdict = verdict(c(ratio_4000 <= 6, ratio_fixed <= 3,
                      all(as.numeric(scaling$over_c) <= 2.5),
                      as.numeric(plans$speed_up) >= as.numeric(plans$goal),
                      all(plans$identical)))
)

cat("# Default search at the sizes users have\n\n")
cat(sprintf(paste0("R %s.%s on %s, %d cores visible; one sample per ",
                   "size; the plans' times are medians of 3 fits.\n\n"),
            R.version$major, R.version$minor, R.version$platform,
            parallel::detectCores()))
cat("## Goals\n\n")
cat(md_table(goals), sep = "\n")
cat("## Borehole, default call, one core\n\n")
cat("held_out_error: 1 - Q2 on 10 000 fresh runs; c_share: share of the",
    "fit's time in its .C calls (Rprof); over_c: time over .C time.\n\n")
cat(md_table(scaling), sep = "\n")
cat(sprintf(paste0("Degree %d, basis %s fixed at 1000 runs: %.1f s ",
                   "(.C share %.2f).\n\n"),
            f1000$degree, f1000$basis, fixed$time, fixed$c_share))
cat("## Plans\n\n")
cat(md_table(plans), sep = "\n")
