# Helpers shared by the benchmark scripts (sourced, not a package file).

# Runs a command and returns its output lines; stops with the end of its
# output when it fails.
run <- function(cmd, args = character(), env = character()) {
  out <- suppressWarnings(system2(cmd, args, stdout = TRUE, stderr = TRUE,
                                  env = env))
  status <- attr(out, "status")
  if (!is.null(status) && status != 0) {
    stop(sprintf("`%s %s` failed:\n%s", cmd, paste(args, collapse = " "),
                 paste(utils::tail(out, 40), collapse = "\n")),
         call. = FALSE)
  }
  out
}

# The value of the option --`name`=VALUE on the command line of the
# script, or `default` without it.
cli_flag <- function(name, default = NULL) {
  args <- commandArgs(trailingOnly = TRUE)
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[1L]) else default
}

# Installs korvane from the working copy `root` into the library `lib`.
install_korvane <- function(root, lib, args = character()) {
  dir.create(lib, showWarnings = FALSE, recursive = TRUE)
  invisible(run(file.path(R.home("bin"), "R"),
                c("CMD", "INSTALL", args, "-l", shQuote(lib), shQuote(root)),
                env = "MAKEFLAGS=-j2"))
}

# The korvane a benchmark times: installed from the working copy `root`
# into a library in the folder `work` (or the one already built in `lib`),
# first on the library paths and in R_LIBS, since multisession workers are
# fresh R processes that find it there; then attached. Returns the library.
attach_korvane <- function(root, work, lib = NULL) {
  if (is.null(lib)) {
    lib <- file.path(work, "lib")
    say("installing korvane into a private library")
    install_korvane(root, lib, "--no-multiarch")
  }
  .libPaths(c(lib, .libPaths()))
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  suppressPackageStartupMessages(library(korvane))
  invisible(lib)
}

# Builds bench/noop.c (routines that take a korvane routine's arguments and
# do nothing) into `work` and returns the path of the shared object.
build_noop <- function(bench_dir, work) {
  noop_dir <- file.path(work, "noop")
  dir.create(noop_dir, showWarnings = FALSE)
  invisible(file.copy(file.path(bench_dir, "noop.c"), noop_dir))
  so <- file.path(noop_dir, "noop.so")
  invisible(run(file.path(R.home("bin"), "R"),
                c("CMD", "SHLIB", "-o", so, file.path(noop_dir, "noop.c"))))
  so
}

# A progress line on stderr, with the time of day.
say <- function(...) {
  cat(format(Sys.time(), "%H:%M:%S "), sprintf(...), "\n", sep = "",
      file = stderr())
}

# `n` random runs of the problem `p`: a design_runs() design of its `laws`
# where it has them, else uniform on [`lower`, `upper`] in each of its
# `d` inputs (scalars recycled), its columns named `names`.
draw_runs <- function(p, n) {
  if (!is.null(p$laws)) {
    return(design_runs(n, p$laws, method = "random"))
  }
  lo <- rep_len(p$lower, p$d)
  hi <- rep_len(p$upper, p$d)
  x <- matrix(runif(n * p$d), n, p$d) * rep(hi - lo, each = n) +
    rep(lo, each = n)
  colnames(x) <- p$names
  x
}

# The held-out error of a fit: 1 - Q2 of its predictions `pred` of the
# test responses `y_test`.
held_out_error <- function(pred, y_test) {
  mean((y_test - pred)^2) / mean((y_test - mean(y_test))^2)
}

# The largest error of the first-order and total indices of `si` against
# those of `ref`.
index_error <- function(si, ref) {
  max(abs(c(si$first - ref$first, si$total - ref$total)))
}

fmt <- function(x, digits = 2) formatC(x, format = "f", digits = digits)

# "met" or "**missed**" for a goal; blank where it could not be measured.
verdict <- function(ok) ifelse(is.na(ok), "", ifelse(ok, "met", "**missed**"))

# A data frame as the lines of a Markdown table.
md_table <- function(df) {
  head <- paste0("| ", paste(names(df), collapse = " | "), " |")
  rule <- paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|")
  body <- apply(df, 1, function(r) paste0("| ", paste(r, collapse = " | "),
                                          " |"))
  c(head, rule, body, "")
}

# The 50-input function of the many-inputs benchmarks, x uniform on
# [-1, 1]^50: y = sum_j x_j / j + ten products x_a x_b + 3 sin(pi x1) x2^2
# + 0.5 x3^4, its products those of the rows of f50_pairs.
f50_pairs <- rbind(c(1, 2), c(1, 5), c(2, 7), c(3, 9), c(4, 10), c(6, 12),
                   c(8, 15), c(11, 20), c(13, 25), c(30, 45))
f50 <- function(x) {
  y <- as.vector(x %*% (1 / seq_len(50)))
  for (i in seq_len(nrow(f50_pairs))) {
    y <- y + x[, f50_pairs[i, 1]] * x[, f50_pairs[i, 2]]
  }
  y + 3 * sin(pi * x[, 1]) * x[, 2]^2 + 0.5 * x[, 3]^4
}

# Its indices in closed form. The parts of the ANOVA decomposition, x
# uniform on [-1, 1] (E x^2 = 1/3, E x^4 = 1/5, E x sin(pi x) = 1 / pi,
# E sin^2(pi x) = 1/2): {1}: x1 + sin(pi x1); {2}: x2 / 2; {3}: x3 / 3 +
# (x3^4 - 1/5) / 2; {j}: x_j / j; {1, 2}: x1 x2 + 3 sin(pi x1) (x2^2 -
# 1/3), its two parts uncorrelated; each other pair: x_a x_b.
f50_indices <- function() {
  v1 <- 1 / (3 * (1:50)^2)
  v1[1] <- 1 / 3 + 2 / pi + 1 / 2
  v1[3] <- 1 / 27 + (1 / 9 - 1 / 25) / 4
  v2 <- rep(1 / 9, nrow(f50_pairs))
  v2[1] <- 1 / 9 + 9 / 2 * (1 / 5 - 1 / 9)
  v <- sum(v1) + sum(v2)
  total <- v1
  for (i in seq_len(nrow(f50_pairs))) {
    total[f50_pairs[i, ]] <- total[f50_pairs[i, ]] + v2[i]
  }
  list(first = v1 / v, total = total / v)
}

# The rows of bench/accuracy.R: each problem and number of runs, with the
# reference values given for it (sparse LARS): held-out 1 - Q2 at its best
# degree, and its fit time at that degree (not given for the borehole
# function with its classical laws).
accuracy_rows <- function() {
  data.frame(
    problem = c("ishigami", "ishigami", "ishigami", "sobol_g", "sobol_g",
                "borehole", "borehole", "borehole_laws", "borehole_laws"),
    n = c(200, 500, 1000, 500, 1000, 100, 200, 200, 500),
    lars_err = c(2.8e-6, 2.5e-6, 2.2e-6, 0.017, 0.012, 2.0e-4, 3.2e-5,
                 2.5e-5, 5.6e-6),
    lars_time = c(0.37, 2.0, 9.1, 12, 120, 0.14, 1.8, NA, NA)
  )
}

# The problems of bench/accuracy.R, for draw_runs(): the borehole function
# on its ranges and with its classical laws (rw normal, r lognormal, the
# others uniform on their ranges).
accuracy_problems <- function() {
  bh <- borehole_bounds()
  bh_laws <- Map(law_uniform, bh$lower, bh$upper)
  names(bh_laws) <- bh$input
  bh_laws$rw <- law_normal(0.10, 0.0161812)
  bh_laws$r <- law_lognormal(7.71, 1.0056)
  list(
    ishigami = list(
      d = 3, lower = rep(-pi, 3), upper = rep(pi, 3), f = ishigami,
      names = NULL
    ),
    sobol_g = list(
      d = 8, lower = rep(0, 8), upper = rep(1, 8), f = sobol_g, names = NULL
    ),
    borehole = list(
      d = 8, lower = bh$lower, upper = bh$upper, f = borehole,
      names = bh$input
    ),
    borehole_laws = list(d = 8, laws = bh_laws, f = borehole)
  )
}

# The fit and indices of sample `k` of row `r` of bench/accuracy.R, as it
# makes them, and the seconds they took.
accuracy_fit <- function(r, k = 1L, rows = accuracy_rows(),
                         problems = accuracy_problems()) {
  p <- problems[[rows$problem[r]]]
  set.seed(100 * r + k)
  x <- as.matrix(draw_runs(p, rows$n[r]))
  y <- p$f(x)
  time <- system.time({
    fit <- if (is.null(p$laws)) {
      pce_fit(x, y, lower = p$lower, upper = p$upper)
    } else {
      pce_fit(x, y, laws = p$laws)
    }
    indices <- sobol_indices(fit)
  })[[3]]
  list(fit = fit, indices = indices, time = time)
}
