# Checks that two installs of korvane fit the same: a set of fixtures
# (several outputs, sparse and whole bases, searched and given degrees,
# the formula interface, refits on and off, the validations, the fits of
# bench/accuracy.R, indices with intervals, a search through workers) is
# fitted by each library in a process of its own, and every result is
# compared with identical() (closures' environments aside: they are the
# same code in two processes). A metamodel is compared by its facts: its
# fields, less those that a library reads through an accessor instead of
# storing them (each then read as that library has it), and what its
# methods print and return.
# Run: Rscript tools/check-identical.R REFERENCE_LIB NEW_LIB [--accuracy]
#   (--accuracy: every row of bench/accuracy.R as well, its first sample.)
#   (Rscript tools/check-identical.R --make OUT.rds fits the fixtures with
#   the korvane on R_LIBS and saves them.)
args <- commandArgs(trailingOnly = TRUE)

fixtures <- function() {
  library(korvane)
  quietly <- function(expr) suppressWarnings(suppressMessages(expr))
  out <- list()
  add <- function(name, make) {
    t0 <- proc.time()[["elapsed"]]
    out[[name]] <<- tryCatch(quietly(make()),
                             error = function(e) {
                               list(error = conditionMessage(e))
                             })
    message(sprintf("%-36s %6.1f s", name,
                    proc.time()[["elapsed"]] - t0))
  }
  set.seed(1)
  x <- matrix(stats::runif(600, -pi, pi), ncol = 3)
  y <- ishigami(x)
  with_indices <- function(fit) {
    list(fit = fit, indices = sobol_indices(fit, conf = 0.95))
  }
  add("default", function() {
    set.seed(2)
    with_indices(pce_fit(x, y, lower = -pi, upper = pi))
  })
  add("sparse, degree 6", function() {
    set.seed(3)
    with_indices(pce_fit(x, y, lower = -pi, upper = pi, degree = 6,
                         basis = "sparse"))
  })
  # A given sparse degree whose whole basis is too large for the runs,
  # reached through the lower ones.
  add("sparse, degree 5 of 8 inputs", function() {
    set.seed(14)
    u <- matrix(stats::runif(8 * 90), 90, 8)
    with_indices(pce_fit(u, sobol_g(u), lower = 0, upper = 1, degree = 5,
                         basis = "sparse"))
  })
  add("full, degree 5", function() {
    set.seed(4)
    pce_fit(x, y, lower = -pi, upper = pi, degree = 5)
  })
  add("full, degree 5, ncomp 4", function() {
    set.seed(4)
    pce_fit(x, y, lower = -pi, upper = pi, degree = 5, ncomp = 4)
  })
  add("full search 1:6", function() {
    set.seed(5)
    with_indices(pce_fit(x, y, lower = -pi, upper = pi, degree = 1:6,
                         basis = "full"))
  })
  add("refits off", function() {
    set.seed(6)
    pce_fit(x, y, lower = -pi, upper = pi, refits = FALSE)
  })
  add("loo, full search", function() {
    pce_fit(x[1:40, ], y[1:40], lower = -pi, upper = pi, degree = 1:4,
            basis = "full", validation = "loo")
  })
  add("no validation", function() {
    pce_fit(x, y, lower = -pi, upper = pi, degree = 4, ncomp = 5,
            validation = "none")
  })
  add("repeats 2, q 0.75", function() {
    set.seed(7)
    pce_fit(x, y, lower = -pi, upper = pi, degree = 1:6, q = 0.75,
            repeats = 2)
  })
  add("formula", function() {
    set.seed(8)
    df <- data.frame(a = x[, 1], b = x[, 2], c = x[, 3], out = y)
    # In the global environment, the same in both processes: identical()
    # compares environments by their address.
    f <- stats::as.formula("out ~ a + b + c", env = globalenv())
    with_indices(pce_fit(f, data = df, lower = -pi, upper = pi))
  })
  # Few noisy runs: the folds run the whole search again.
  add("60 noisy runs", function() {
    set.seed(15)
    z <- matrix(stats::runif(180, -pi, pi), ncol = 3)
    pce_fit(z, ishigami(z) + 0.3 * stats::rnorm(60), lower = -pi,
            upper = pi, folds = 5)
  })
  add("sobol_g, 260 runs", function() {
    set.seed(3)
    u <- matrix(stats::runif(6 * 260), ncol = 6)
    yg <- sobol_g(u, c(0, 1, 2, 9, 99, 99)) + 0.02 * stats::rnorm(260)
    with_indices(pce_fit(u, yg, lower = 0, upper = 1, folds = 4))
  })
  add("three outputs", function() {
    set.seed(9)
    ys <- cbind(a = y, b = ishigami(x, a = 3), c = x[, 1] * x[, 2]^2)
    with_indices(pce_fit(x, ys, lower = -pi, upper = pi))
  })
  add("three outputs, full 4", function() {
    set.seed(10)
    ys <- unname(cbind(y, ishigami(x, a = 3), x[, 1] * x[, 2]^2))
    pce_fit(x, ys, lower = -pi, upper = pi, degree = 4)
  })
  add("default on 2 workers", function() {
    old <- future::plan(future::multisession, workers = 2)
    on.exit(future::plan(old))
    set.seed(2)
    with_indices(pce_fit(x, y, lower = -pi, upper = pi))
  })
  # The fits of bench/accuracy.R, one sample each.
  bh <- borehole_bounds()
  add("accuracy: sobol_g 500", function() {
    set.seed(11)
    u <- matrix(stats::runif(8 * 500), 500, 8)
    with_indices(pce_fit(u, sobol_g(u), lower = rep(0, 8),
                         upper = rep(1, 8)))
  })
  add("accuracy: borehole 100", function() {
    set.seed(12)
    u <- matrix(stats::runif(8 * 100), 100, 8)
    xb <- u * rep(bh$upper - bh$lower, each = 100) +
      rep(bh$lower, each = 100)
    colnames(xb) <- bh$input
    with_indices(pce_fit(xb, borehole(xb), lower = bh$lower,
                         upper = bh$upper))
  })
  add("accuracy: borehole laws", function() {
    # bench/accuracy.R's classical laws of the borehole function.
    laws <- utils::modifyList(
      stats::setNames(Map(law_uniform, bh$lower, bh$upper), bh$input),
      list(rw = law_normal(0.10, 0.0161812), r = law_lognormal(7.71, 1.0056))
    )
    set.seed(13)
    xb <- as.matrix(design_runs(200, laws, method = "random"))
    with_indices(pce_fit(xb, borehole(xb), laws = laws))
  })
  if (Sys.getenv("KORVANE_IDENTICAL_ACCURACY") == "1") {
    # Every row of bench/accuracy.R, its first sample, as it fits them.
    file_arg <- grep("^--file=", commandArgs(), value = TRUE)
    root <- dirname(dirname(normalizePath(sub("^--file=", "", file_arg))))
    source(file.path(root, "bench", "common.R"), local = TRUE)
    rows <- accuracy_rows()
    for (r in seq_len(nrow(rows))) {
      add(sprintf("accuracy row %d: %s %d", r, rows$problem[r], rows$n[r]),
          function() accuracy_fit(r)[c("fit", "indices")])
    }
  }
  out
}

# The fields that a library may read through an accessor rather than
# store, each with the accessor of the library that has it.
moved <- list(
  y = function(f, ns) ns$fit_response(f),
  nobs = function(f, ns) ns$fit_nobs(f),
  r2_path = function(f, ns) ns$fit_r2_path(f),
  q2_path = function(f, ns) ns$fit_q2_path(f),
  validation = function(f, ns) ns$fit_validation(f),
  folds = function(f, ns) ns$fit_folds(f),
  repeats = function(f, ns) ns$fit_repeats(f),
  events_short = function(f, ns) ns$fit_event_record(f)$short,
  events_notice = function(f, ns) {
    ns$fit_events_notice(ns$fit_event_record(f))
  }
)

# The maps of a metamodel's inputs, each with the ends that it takes onto
# [-1, 1] read as the library has them: an affine map's from its law, in a
# library that does not copy them into the map.
map_facts <- function(fit, ns) {
  Map(function(m, law) {
    ends <- if (is.null(m$a)) ns$map_ends(m, law) else c(m$a, m$b)
    m$a <- NULL
    m$b <- NULL
    c(m, list(ends = ends))
  }, fit$maps, fit$laws)
}

# The facts of a fixture's result: a metamodel's (see above), those of each
# metamodel of a set (with the set's call and formula), and the other
# results as they are.
facts <- function(obj) {
  ns <- asNamespace("korvane")
  if (inherits(obj, "korvane_pce")) {
    fields <- unclass(obj)
    read <- lapply(names(moved), function(nm) {
      if (nm %in% names(fields)) fields[[nm]] else moved[[nm]](obj, ns)
    })
    names(read) <- names(moved)
    shown <- suppressWarnings(suppressMessages(
      utils::capture.output(print(obj), print(summary(obj)))
    ))
    return(list(
      fields = fields[setdiff(names(fields), c(names(moved), "maps"))],
      moved = read, maps = map_facts(obj, ns),
      methods = list(coef = stats::coef(obj), fitted = stats::fitted(obj),
                     residuals = stats::residuals(obj),
                     nobs = stats::nobs(obj), shown = shown)
    ))
  }
  if (inherits(obj, "korvane_pce_set")) {
    return(list(fits = lapply(ns$set_fits(obj), facts),
                call = attr(obj, "call"), formula = attr(obj, "formula")))
  }
  if (is.list(obj) && is.null(attr(obj, "class"))) {
    return(lapply(obj, facts))
  }
  obj
}

if (length(args) == 2L && args[[1]] == "--make") {
  # Written whole before it appears under its name.
  saveRDS(lapply(fixtures(), facts), paste0(args[[2]], ".part"))
  file.rename(paste0(args[[2]], ".part"), args[[2]])
  quit(save = "no")
}
if ("--accuracy" %in% args) {
  Sys.setenv(KORVANE_IDENTICAL_ACCURACY = "1")
  args <- setdiff(args, "--accuracy")
}
if (length(args) != 2L) {
  stop("usage: Rscript tools/check-identical.R REFERENCE_LIB NEW_LIB ",
       "[--accuracy]", call. = FALSE)
}
file_arg <- grep("^--file=", commandArgs(), value = TRUE)
script <- normalizePath(sub("^--file=", "", file_arg))
libs <- normalizePath(args)
outs <- file.path(tempdir(), c("reference.rds", "new.rds"))
unlink(outs)
# Both libraries at once, each in a process of its own.
jobs <- lapply(1:2, function(i) {
  log <- paste0(outs[[i]], ".log")
  system2("Rscript", c(shQuote(script), "--make", shQuote(outs[[i]])),
          env = paste0("R_LIBS=", shQuote(libs[[i]])), wait = FALSE,
          stdout = log, stderr = log)
  log
})
while (!all(file.exists(outs))) Sys.sleep(1)
Sys.sleep(1)
ref <- readRDS(outs[[1]])
new <- readRDS(outs[[2]])
cat("fixture timings (new):\n")
writeLines(paste(" ", readLines(jobs[[2]])))
cat("\n")
same <- vapply(names(ref), function(nm) {
  identical(ref[[nm]], new[[nm]], ignore.environment = TRUE)
}, logical(1))
# (unclass(): a set's `$` refuses names that are not its outputs.)
errors <- vapply(ref, function(r) !is.null(unclass(r)[["error"]]),
                 logical(1))
for (nm in names(ref)) {
  cat(sprintf("%-36s %s%s\n", nm, if (same[[nm]]) "identical" else
    "DIFFERENT", if (errors[[nm]]) " (both stop with the same error)" else
      ""))
}
cat(sprintf("\n%d of %d fixtures identical()\n", sum(same), length(same)))
if (!all(same)) quit(status = 1)
