# pce_fit() against the same job done with the pls package: three
# metamodels, 1, 2 and 4 workers, the pls pipeline on the same basis, the
# same folds and the same maximum number of components, the held-out Q2 of
# each, and the cost of one PLS component against a .C call that does
# nothing with the same arguments.
#
#   Rscript bench/pce-speed.R           3 repetitions per configuration
#   Rscript bench/pce-speed.R --quick   2 repetitions
#
# Builds korvane from the working copy into a private library; every
# figure is a median over repetitions in this one process.

args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
reps <- if (quick) 2L else 3L
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                   value = TRUE)[1])
bench_dir <- normalizePath(dirname(script))
root <- dirname(bench_dir)

source(file.path(bench_dir, "common.R"))

# The peer from CRAN if it is missing, as bench/run.R does.
status <- system2(file.path(R.home("bin"), "Rscript"),
                  c(shQuote(file.path(root, "tools", "install-deps.R")),
                    "pls"))
if (status != 0) stop("could not install the pls package", call. = FALSE)
.libPaths(c(Sys.getenv("R_LIBS_USER"), .libPaths()))

work <- tempfile("korvane-pce-speed-")
dir.create(work)
on.exit(unlink(work, recursive = TRUE), add = TRUE)
lib <- file.path(work, "lib")
say("installing korvane into a private library")
install_korvane(root, lib, "--no-multiarch")
.libPaths(c(lib, .libPaths()))
# multisession workers are fresh R processes: they find it through R_LIBS.
Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))

dyn.load(build_noop(bench_dir, work))

suppressPackageStartupMessages({
  library(korvane)
  library(pls)
})

elapsed <- function(f) {
  invisible(gc(verbose = FALSE))
  t0 <- Sys.time()
  f()
  as.numeric(Sys.time() - t0, units = "secs")
}
median_time <- function(f, times = reps) {
  stats::median(vapply(seq_len(times), function(i) elapsed(f), 0))
}
q2_of <- function(y, yhat) 1 - mean((y - yhat)^2) / stats::var(y)

cores <- parallel::detectCores()
cat(sprintf("# pce_fit speed\n\nR %s.%s on %s, %d cores; %d repetitions ",
            R.version$major, R.version$minor, R.version$platform, cores,
            reps),
    "per configuration (median), one process.\n\n", sep = "")

# --- the cases ----------------------------------------------------------------

uniform_runs <- function(n, lower, upper, names) {
  x <- vapply(seq_along(lower), function(j) {
    stats::runif(n, lower[j], upper[j])
  }, numeric(n))
  x <- matrix(x, n, length(lower))
  colnames(x) <- names
  x
}

bh <- borehole_bounds()
cases <- list(
  list(name = "Ishigami, 1000 runs, degree 10", fun = ishigami, n = 1000L,
       degree = 10L, lower = rep(-pi, 3), upper = rep(pi, 3),
       inputs = c("x1", "x2", "x3"), scalar_bounds = TRUE, seed = 1L),
  list(name = "borehole, 200 runs, degree 3", fun = borehole, n = 200L,
       degree = 3L, lower = bh$lower, upper = bh$upper, inputs = bh$input,
       scalar_bounds = FALSE, seed = 2L),
  list(name = "borehole, 1000 runs, degree 5", fun = borehole, n = 1000L,
       degree = 5L, lower = bh$lower, upper = bh$upper, inputs = bh$input,
       scalar_bounds = FALSE, seed = 3L)
)

fit_case <- function(cs, x, y) {
  lower <- if (cs$scalar_bounds) cs$lower[1] else cs$lower
  upper <- if (cs$scalar_bounds) cs$upper[1] else cs$upper
  # The same fold split for every configuration.
  set.seed(cs$seed + 7L)
  pce_fit(x, y, degree = cs$degree, lower = lower, upper = upper)
}

plans <- list(
  `pce_fit, 1 worker` = function() future::plan(future::sequential),
  `pce_fit, 2 workers (multicore)` = function() {
    future::plan(future::multicore, workers = 2)
  },
  `pce_fit, 4 workers (multicore)` = function() {
    future::plan(future::multicore, workers = 4)
  },
  `pce_fit, 4 workers (multisession)` = function() {
    future::plan(future::multisession, workers = 4)
  }
)

results <- list()
for (cs in cases) {
  say("case: %s", cs$name)
  set.seed(cs$seed)
  x <- uniform_runs(cs$n, cs$lower, cs$upper, cs$inputs)
  y <- cs$fun(x)
  set.seed(1000L + cs$seed)
  x_new <- uniform_runs(10000L, cs$lower, cs$upper, cs$inputs)
  y_new <- cs$fun(x_new)

  rows <- list()
  fits <- list()
  for (nm in names(plans)) {
    say("  %s", nm)
    # The plan is set, and its workers started, outside the timing.
    plans[[nm]]()
    if (grepl("multisession", nm)) {
      invisible(future.apply::future_lapply(seq_len(4), function(i) {
        requireNamespace("korvane", quietly = TRUE)
      }))
    }
    t <- median_time(function() {
      fits[[nm]] <<- fit_case(cs, x, y)
    })
    rows[[nm]] <- data.frame(configuration = nm, seconds = t,
                             q2 = q2_of(y_new, predict(fits[[nm]], x_new)))
  }
  future::plan(future::sequential)
  # The laws hold closures made at fit time: compare what they describe.
  plain <- lapply(fits, function(f) {
    f$laws <- lapply(f$laws, function(l) l[c("family", "params", "support")])
    f$call <- NULL
    f
  })
  same <- vapply(plain[-1], identical, NA, plain[[1]])

  fit <- fits[[1]]
  k_max <- fit$pls$ncomp
  unit <- rescale_unit(x, cs$lower, cs$upper)
  design <- legendre_design(unit, fit$terms[-1, , drop = FALSE])
  design_new <- legendre_design(rescale_unit(x_new, cs$lower, cs$upper),
                                fit$terms[-1, , drop = FALSE])
  segments <- split(seq_len(cs$n), fit$pls$validation$folds)
  # widekernelpls is left out: on the wide case (1000 x 1287) a single
  # cross-validated fit ran for minutes.
  methods <- c("kernelpls", "oscorespls", "simpls")
  # pls runs its cross-validation serially unless told otherwise.
  pls::pls.options(parallel = NULL)
  frame <- data.frame(y = y, X = I(design))
  for (m in methods) {
    say("  pls %s", m)
    pipeline <- function() {
      model <- pls::plsr(y ~ X, ncomp = k_max, data = frame,
                         validation = "CV", segments = segments, method = m)
      r2 <- drop(pls::R2(model, estimate = "CV")$val)[-1]
      list(model = model, ncomp = which.max(r2))
    }
    out <- NULL
    t <- median_time(function() out <<- pipeline())
    yhat <- drop(stats::predict(out$model, ncomp = out$ncomp,
                                newdata = data.frame(X = I(design_new))))
    nm <- sprintf("pls %s (%d comp.)", m, out$ncomp)
    rows[[nm]] <- data.frame(configuration = nm, seconds = t,
                             q2 = q2_of(y_new, yhat))
  }
  tab <- do.call(rbind, rows)
  is_pls <- grepl("^pls ", tab$configuration)
  fastest <- which(is_pls)[which.min(tab$seconds[is_pls])]
  tab$ratio <- tab$seconds / tab$seconds[fastest]
  results[[cs$name]] <- list(tab = tab, fastest = fastest, same = same,
                             terms = ncol(design), k_max = k_max,
                             ncomp = fit$ncomp)
}

# --- one component against the no-op .C ----------------------------------------

say("component cost")
set.seed(1L)
xi <- uniform_runs(900L, rep(-pi, 3), rep(pi, 3), c("x1", "x2", "x3"))
yi <- ishigami(xi)
di <- legendre_design(rescale_unit(xi, rep(-pi, 3), rep(pi, 3)),
                      chaos_terms(3, degree = 10)[-1, ])
xc <- sweep(di, 2, colMeans(di))
dimnames(xc) <- NULL
yc <- yi - mean(yi)
n_c <- nrow(xc)
p_c <- ncol(xc)
uscale <- sum(yc * yc)
calls <- 200L
noop <- function() {
  for (i in seq_len(calls)) {
    .C("noop_component", n_c, p_c, X = xc, y = yc, w = double(p_c),
       wold = double(p_c), c = double(1), u = yc, t = double(n_c),
       p = double(p_c), dw = double(p_c), uscale = uscale, rss = double(1),
       NAOK = TRUE, PACKAGE = "noop")
  }
}
component <- function() {
  for (i in seq_len(calls)) {
    korvane:::native_component(xc, yc, yc, numeric(p_c), uscale)
  }
}
state <- korvane:::pls_state(xc, yc)
state <- korvane:::pls_advance(state, 50L)
step <- function() {
  for (i in seq_len(calls)) korvane:::pls_advance(state, 51L)
}
comp_reps <- max(reps, 5L)
for (f in list(noop, component, step)) f()  # warm up
t_noop <- median_time(noop, comp_reps) / calls
t_comp <- median_time(component, comp_reps) / calls
t_step <- median_time(step, comp_reps) / calls

# --- goals ------------------------------------------------------------------------

goal_rows <- list()
for (nm in names(results)) {
  r <- results[[nm]]
  tab <- r$tab
  one <- tab[1, ]
  fast <- tab[r$fastest, ]
  speedup <- fast$seconds / one$seconds
  goal_rows[[length(goal_rows) + 1L]] <- data.frame(
    goal = sprintf("1 worker >= 3x fastest pls, Q2 within 1e-5: %s", nm),
    measured = sprintf("%sx; Q2 %s vs %s", fmt(speedup),
                       formatC(one$q2, format = "f", digits = 7),
                       formatC(fast$q2, format = "f", digits = 7)),
    verdict = verdict(speedup >= 3 && one$q2 >= fast$q2 - 1e-5)
  )
}
# The two larger cases: the Ishigami and the 1000-run borehole metamodels.
for (nm in names(results)[c(1L, 3L)]) {
  tab <- results[[nm]]$tab
  speedup <- tab$seconds[1] / tab$seconds[3]
  goal_rows[[length(goal_rows) + 1L]] <- data.frame(
    goal = sprintf("4 workers (multicore) >= 3x 1 worker: %s", nm),
    measured = sprintf("%sx", fmt(speedup)),
    verdict = verdict(speedup >= 3)
  )
}
goal_rows[[length(goal_rows) + 1L]] <- data.frame(
  goal = sprintf("native_component <= 1.3x no-op .C (%d x %d)", n_c, p_c),
  measured = sprintf("%sx", fmt(t_comp / t_noop)),
  verdict = verdict(t_comp / t_noop <= 1.3)
)
goal_rows[[length(goal_rows) + 1L]] <- data.frame(
  goal = sprintf("pls_advance, component 51 <= 1.3x no-op .C (%d x %d)",
                 n_c, p_c),
  measured = sprintf("%sx", fmt(t_step / t_noop)),
  verdict = verdict(t_step / t_noop <= 1.3)
)


cat("## Goals\n\n")
cat(md_table(do.call(rbind, goal_rows)), sep = "\n")

for (nm in names(results)) {
  r <- results[[nm]]
  tab <- r$tab
  cat(sprintf("## %s\n\n%d terms; pce_fit explored %d components, chose %d;",
              nm, r$terms, r$k_max, r$ncomp),
      sprintf(" fits identical across plans: %s\n\n",
              paste(sprintf("%s %s", sub("^pce_fit, ", "", names(r$same)),
                            r$same), collapse = ", ")))
  out <- data.frame(
    configuration = tab$configuration,
    `median s` = fmt(tab$seconds, 3),
    `/ fastest pls` = fmt(tab$ratio, 3),
    `held-out Q2` = formatC(tab$q2, format = "f", digits = 7),
    check.names = FALSE
  )
  cat(md_table(out), sep = "\n")
}

cat("## One component, 900 x 285 centred Ishigami design\n\n")
cat(md_table(data.frame(
  call = c("no-op .C, same 13 arguments",
           "korvane:::native_component",
           "korvane:::pls_advance(state at 50, 51)"),
  `ms per call` = fmt(1000 * c(t_noop, t_comp, t_step), 3),
  `/ no-op` = fmt(c(t_noop, t_comp, t_step) / t_noop, 2),
  check.names = FALSE
)), sep = "\n")
