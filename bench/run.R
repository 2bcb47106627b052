# korvane's benchmark: native kernels and design matrix against the memory
# limit and the literal loops, the design matrix and PLS fits from R against
# .C's own cost, plain R and the pls package, and the metamodel end to end.
# It only times: tools/check-bits.sh checks the bits of every fast path,
# under every compiler variant.
#
#   Rscript bench/run.R            full sizes (about 12 minutes), writes
#                                  bench/results.md
#   Rscript bench/run.R --smoke    tiny sizes, well under a minute
#
# Builds the package into a private library; medians over repeated runs,
# all compared items timed round-robin in one process, single-threaded.

args <- commandArgs(trailingOnly = TRUE)
smoke <- "--smoke" %in% args
child <- sub("^--child=", "", grep("^--child=", args, value = TRUE))
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                   value = TRUE)[1])
bench_dir <- normalizePath(dirname(script))
root <- dirname(bench_dir)

# The goals, each a ratio or a time that one table's verdict column tests.
goals <- data.frame(
  goal = c("kernel_memory_cache", "kernel_memory_ram", "xmoins_memory",
           "kernel_literal", "kernel_literal_wide", "design_ns",
           "design_literal", "dot_c", "fit_oscorespls", "fit_kernelpls",
           "metamodel"),
  value = c(2, 1.5, 1.6, 3, 15, 1.2, 10, 1.3, 1.6, 1.1, 3),
  what = c(
    "kernel / one read of the matrix, matrix in L2",
    "kernel / one read of the matrix, matrix beyond the last cache",
    "multXmoins / one read-modify-write, matrix beyond L2",
    "literal loop / kernel",
    "literal loop / multmat and multmat2 at 2000 x 20000",
    "design matrix ns per entry, total degree <= 3",
    "literal loops / design matrix",
    ".C(C_TCpolleg2) / the same .C to a no-op",
    "oscorespls / pls_fit, at least",
    "pls_fit / kernelpls at 10000 x 500, at most",
    "plain R and pls pipeline / pce_fit"
  ),
  stringsAsFactors = FALSE
)
goal <- function(name) goals$value[goals$goal == name]

# The peer and the test framework, from CRAN if they are missing (the
# parent does it once; child processes find them installed).
if (!length(child)) {
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(file.path(root, "tools", "install-deps.R")),
                      "pls"))
  if (status != 0) stop("could not install the pls package", call. = FALSE)
  .libPaths(c(Sys.getenv("R_LIBS_USER"), .libPaths()))
}

# --- helpers ---------------------------------------------------------------

`%||%` <- function(a, b) if (is.null(a) || is.na(a)) b else a


source(file.path(root, "bench", "common.R"))

r_config <- function(var) {
  trimws(paste(run(file.path(R.home("bin"), "R"), c("CMD", "config", var)),
               collapse = " "))
}

elapsed <- function(f) {
  t0 <- Sys.time()
  f()
  as.numeric(Sys.time() - t0, units = "secs")
}

# Median time of each function, timed round-robin over `rounds` rounds so
# that the load from other programs falls on all of them alike.
round_robin <- function(fns, rounds) {
  for (f in fns) f()  # warm up
  t <- matrix(NA_real_, rounds, length(fns), dimnames = list(NULL,
                                                             names(fns)))
  for (r in seq_len(rounds)) {
    invisible(gc(verbose = FALSE))
    for (k in seq_along(fns)) t[r, k] <- elapsed(fns[[k]])
  }
  apply(t, 2, stats::median)
}



# --- the plain-R design matrix ----------------------------------------------

# The closed forms of the R tests' reference (tests/testthat), with its
# integer power vectorised: the same repeated squaring, exact for the
# finite inputs timed here, without one R call per element.
legendre_ref <- new.env()
sys.source(file.path(root, "tests", "testthat", "helper-legendre-ref.R"),
           envir = legendre_ref)
legendre_ref$ref_pow_di <- function(x, n) {
  xn <- rep(1, length(x))
  repeat {
    if (bitwAnd(n, 1L) == 1L) xn <- xn * x
    n <- bitwShiftR(n, 1L)
    if (n != 0L) x <- x * x else break
  }
  xn
}

# The design matrix in vectorised R: each polynomial of each input once,
# then per term the product over its inputs in increasing order from 1.
r_design <- function(x, terms) {
  maxg <- max(1L, max(terms))
  polys <- lapply(seq_len(ncol(x)), function(j) {
    lapply(seq_len(maxg), legendre_ref$ref_legendre, v = x[, j])
  })
  out <- matrix(1, nrow(x), nrow(terms))
  for (m in seq_len(nrow(terms))) {
    r <- rep(1, nrow(x))
    for (j in which(terms[m, ] > 0)) r <- polys[[j]][[terms[m, j]]] * r
    out[, m] <- r
  }
  out
}

# --- child process: the PLS fits ---------------------------------------------

fit_child <- function(job) {
  parts <- strsplit(job, ",")[[1]]
  n <- as.integer(parts[1])
  p <- as.integer(parts[2])
  rounds <- as.integer(parts[3])
  methods <- strsplit(parts[4], "\\+")[[1]]
  suppressPackageStartupMessages(library(korvane))
  dyn.load(Sys.getenv("KORVANE_BENCH_NOOP"))
  set.seed(n + p)
  x <- matrix(stats::rnorm(n * p), n, p)
  # Every column carries signal, so that all ten components have some.
  y <- drop(x %*% stats::rnorm(p)) + stats::rnorm(n)
  k <- 10L
  xc <- scale(x, scale = FALSE)
  yc <- y - mean(y)
  noop <- function() {
    for (a in seq_len(k)) {
      .C("noop_component", n, p, X = xc, y = yc, w = double(p),
         wold = double(p), c = double(1), u = yc, t = double(n),
         p = double(p), dw = double(p), uscale = sum(yc^2), rss = double(1),
         NAOK = TRUE, PACKAGE = "noop")
    }
  }
  fns <- list(pls_fit = function() pls_fit(x, y, ncomp = k), noop_C = noop)
  for (m in methods) {
    fns[[m]] <- local({
      mm <- m
      function() pls::plsr(y ~ x, ncomp = k, method = mm)
    })
  }
  t <- round_robin(fns, rounds)
  # Same fitted values as the peer (NIPALS and every pls method agree up
  # to rounding on well-conditioned data).
  ours <- pls_fit(x, y, ncomp = k)
  peer <- pls::plsr(y ~ x, ncomp = k, method = "oscorespls")
  ka <- ours$ncomp
  dev <- max(abs(stats::fitted(ours) - stats::fitted(peer)[, 1, ka])) /
    max(abs(y))
  cat(sprintf("ncomp\t%d\n", ka))
  cat(sprintf("fit\t%s\t%.6g\n", names(t), t), sep = "")
  cat(sprintf("dev\t%.3g\n", dev))
}

if (length(child) == 1 && nzchar(child)) {
  fit_child(child)
  quit(save = "no")
}

# --- build -------------------------------------------------------------------

# The private library, the no-op routines and the native timing program,
# built with R's compiler and flags.
build <- function(work) {
  lib <- file.path(work, "lib")
  say("installing korvane into a private library")
  install_korvane(root, lib, "--no-test-load")
  noop_so <- build_noop(bench_dir, work)
  say("building the native benchmark")
  cxx <- paste(r_config("CXX17"), r_config("CXX17STD"))
  flags <- paste(r_config("CPPFLAGS"), r_config("--cppflags"), "-DNDEBUG",
                 "-I", shQuote(file.path(root, "src")), r_config("CXX17FLAGS"),
                 r_config("CXX17PICFLAGS"))
  sources <- c(file.path(root, "src", c("pls.cpp", "legendre.cpp")),
               file.path(bench_dir, c("baseline.cpp", "kernels.cpp")))
  native_dir <- file.path(work, "native")
  dir.create(native_dir)
  objs <- file.path(native_dir, sub("\\.cpp$", ".o", basename(sources)))
  exe <- file.path(native_dir, "kernels")
  writeLines(c(
    sprintf("%s: %s", exe, paste(objs, collapse = " ")),
    sprintf("\t%s -o %s %s %s -Wl,-rpath,%s", cxx, exe,
            paste(objs, collapse = " "), r_config("--ldflags"), R.home("lib")),
    unlist(Map(function(o, s) {
      c(sprintf("%s: %s", o, s), sprintf("\t%s %s -c %s -o %s", cxx, flags,
                                         s, o))
    }, objs, sources))
  ), file.path(native_dir, "Makefile"))
  invisible(run("make", c("-j3", "-s", "-C", shQuote(native_dir))))
  list(lib = lib, noop = noop_so, exe = exe, cxx = cxx)
}

# --- native tables -----------------------------------------------------------

# The native program's timings, one row per measurement (ns per call).
native_times <- function(exe) {
  say("timing the native kernels")
  time_args <- c("time", if (smoke) "smoke" else "full")
  out <- if (nzchar(Sys.which("taskset"))) {
    run("taskset", c("-c", "0", shQuote(exe), time_args))
  } else {
    run(exe, time_args)
  }
  do.call(rbind, lapply(strsplit(grep("^time\t", out, value = TRUE), "\t"),
                        function(l) {
    data.frame(what = l[2], shape = l[3], variant = l[4],
               ns = as.numeric(l[5]))
  }))
}

nt <- function(native, what, shape, variant) {
  native$ns[native$what == what & native$shape == shape &
              native$variant == variant]
}

l2_bytes <- 1 * 2^20
llc_bytes <- 32 * 2^20

kernel_table <- function(native) {
  rows <- list()
  for (shape in unique(native$shape[native$what == "read"])) {
    bytes <- 8 * prod(as.numeric(strsplit(shape, "x")[[1]]))
    for (k in c("multmat", "multmat2", "multpps", "multppsc", "multXmoins")) {
      fast <- nt(native, k, shape, "fast")
      rmw <- k == "multXmoins"
      base <- nt(native, if (rmw) "rmw" else "read", shape, "baseline")
      b <- if (rmw) {
        if (bytes > l2_bytes) goal("xmoins_memory") else NA
      } else if (bytes > llc_bytes) {
        goal("kernel_memory_ram")
      } else if (bytes <= l2_bytes) {
        goal("kernel_memory_cache")
      } else {
        NA
      }
      lit <- nt(native, k, shape, "literal") / fast
      lit_goal <- if (k %in% c("multmat", "multmat2") &&
                        shape == "2000x20000") {
        goal("kernel_literal_wide")
      } else {
        goal("kernel_literal")
      }
      rows[[length(rows) + 1]] <- data.frame(
        kernel = k, shape = shape, MB = fmt(bytes / 2^20, 1),
        `fast / memory` = fmt(fast / base),
        `goal (memory)` = if (is.na(b)) "-" else paste0("<= ", b),
        `literal / fast` = fmt(lit, 1),
        `goal (literal)` = paste0(">= ", lit_goal),
        verdict = verdict((is.na(b) || fast / base <= b) && lit >= lit_goal),
        `literal / memory` = nt(native, k, shape, "literal") / base,
        big = bytes > llc_bytes, met_literal = lit >= lit_goal,
        check.names = FALSE)
    }
  }
  do.call(rbind, rows)
}

design_native_table <- function(native) {
  rows <- list()
  for (w in unique(native$what[grepl("^TCpolleg2", native$what)])) {
    for (shape in unique(native$shape[native$what == w])) {
      entries <- prod(as.numeric(strsplit(shape, "x")[[1]]))
      deg <- as.integer(sub("TCpolleg2_d", "", w))
      fast <- nt(native, w, shape, "fast")
      lit <- nt(native, w, shape, "literal") / fast
      per <- fast / entries
      rows[[length(rows) + 1]] <- data.frame(
        `obs x terms` = shape, degree = deg,
        `ns / entry` = fmt(per), `write ns / entry` =
          fmt(nt(native, w, shape, "write") / entries),
        `goal (ns)` = if (deg <= 3) paste("<=", goal("design_ns")) else "-",
        `literal / fast` = fmt(lit, 1),
        `goal (literal)` = paste(">=", goal("design_literal")),
        verdict = verdict((deg > 3 || per <= goal("design_ns")) &&
                            lit >= goal("design_literal")),
        check.names = FALSE)
    }
  }
  do.call(rbind, rows)
}

# --- the design matrix from R ------------------------------------------------

design_r_table <- function() {
  say("timing the design matrix from R")
  cases <- if (smoke) {
    list(c(2000, 5, 3), c(500, 3, 6))
  } else {
    list(c(1e5, 10, 3), c(1e4, 50, 2), c(2e4, 4, 10))
  }
  do.call(rbind, lapply(cases, function(cs) {
    n <- as.integer(cs[1])
    d <- as.integer(cs[2])
    set.seed(n + d)
    x <- matrix(stats::runif(n * d, -1, 1), n, d)
    terms <- chaos_terms(d, cs[3])
    st <- terms
    storage.mode(st) <- "integer"
    nm <- nrow(st)
    fns <- list(
      C = function() {
        .C(korvane:::C_TCpolleg2, x, st, nm, n, d, integer(d),
           design = double(n * nm), NAOK = TRUE)$design
      },
      noop = function() {
        .C("noop_design", x, st, nm, n, d, integer(d),
           design = double(n * nm), NAOK = TRUE, PACKAGE = "noop")$design
      },
      legendre_design = function() legendre_design(x, terms),
      plain_R = function() r_design(x, terms)
    )
    t <- round_robin(fns, if (smoke) 3 else 5)
    data.frame(
      `obs x inputs, degree` = sprintf("%d x %d, %d", n, d, cs[3]),
      terms = nm, `.C / no-op .C` = fmt(t[["C"]] / t[["noop"]]),
      goal = paste("<=", goal("dot_c")),
      `legendre_design / no-op .C` = fmt(t[["legendre_design"]] /
                                           t[["noop"]]),
      `plain R / .C` = fmt(t[["plain_R"]] / t[["C"]], 1),
      verdict = verdict(t[["C"]] / t[["noop"]] <= goal("dot_c")),
      check.names = FALSE)
  }))
}

# --- PLS fits ----------------------------------------------------------------

fit_child_run <- function(b, n, p, rounds, methods, env = character()) {
  job <- paste(format(n, scientific = FALSE), format(p, scientific = FALSE),
               rounds, paste(methods, collapse = "+"), sep = ",")
  out <- run(file.path(R.home("bin"), "Rscript"),
             c(shQuote(script), paste0("--child=", job)),
             env = c(paste0("R_LIBS=", b$lib),
                     paste0("KORVANE_BENCH_NOOP=", b$noop),
                     "OPENBLAS_NUM_THREADS=1", "OMP_NUM_THREADS=1", env))
  t <- strsplit(grep("^fit\t", out, value = TRUE), "\t")
  times <- stats::setNames(as.numeric(vapply(t, `[`, "", 3)),
                           vapply(t, `[`, "", 2))
  dev <- as.numeric(sub("^dev\t", "", grep("^dev\t", out, value = TRUE)))
  ncomp <- as.integer(sub("^ncomp\t", "", grep("^ncomp\t", out,
                                                value = TRUE)))
  list(times = times, dev = dev, ncomp = ncomp)
}

fit_table <- function(b) {
  say("timing the PLS fits (child processes)")
  all_methods <- c("oscorespls", "kernelpls", "simpls", "widekernelpls")
  shapes <- if (smoke) {
    list(c(300, 20), c(40, 400))
  } else {
    list(c(10000, 500), c(100000, 200), c(500, 20000))
  }
  do.call(rbind, lapply(shapes, function(sh) {
    n <- sh[1]
    p <- sh[2]
    # widekernelpls works on the n x n matrix XX': on tall data it is not a
    # contender (at 10000 x 500 one fit took minutes, with the reference
    # BLAS; at 1e5 rows the matrix alone is 80 GB).
    methods <- if (n > p && n > 2000) {
      setdiff(all_methods, "widekernelpls")
    } else {
      all_methods
    }
    res <- fit_child_run(b, n, p, 3, methods)
    t <- res$times
    peer <- vapply(all_methods, function(m) {
      if (m %in% names(t)) fmt(t[[m]] / t[["pls_fit"]]) else "not run"
    }, "")
    ok <- t[["oscorespls"]] / t[["pls_fit"]] >= goal("fit_oscorespls")
    if (n <= p) ok <- ok && all(t[methods] > t[["pls_fit"]])
    if (n == 10000 && p == 500) {
      ok <- ok && t[["pls_fit"]] <= goal("fit_kernelpls") * t[["kernelpls"]]
    }
    data.frame(
      shape = sprintf("%d x %d", n, p), components = res$ncomp,
      `pls_fit (s)` = fmt(t[["pls_fit"]], 3),
      `oscorespls / ours` = peer[["oscorespls"]],
      `kernelpls / ours` = peer[["kernelpls"]],
      `simpls / ours` = peer[["simpls"]],
      `widekernelpls / ours` = peer[["widekernelpls"]],
      `.C copies (no-op) share` = paste0(fmt(100 * t[["noop_C"]] /
                                               t[["pls_fit"]], 0), "%"),
      `max fitted diff / max y` = formatC(res$dev, format = "g", digits = 2),
      verdict = verdict(ok), share = t[["noop_C"]] / t[["pls_fit"]],
      check.names = FALSE)
  }))
}

# glibc's malloc: above the mmap threshold (dynamic, at most 32 MB) every
# copy .C makes of X is a fresh mapping, faulted in page by page.
malloc_shape <- if (smoke) c(300, 20) else c(10000, 500)
malloc_table <- function(b) {
  envs <- list(
    default = character(),
    `MALLOC_MMAP_THRESHOLD_=33554432` = "MALLOC_MMAP_THRESHOLD_=33554432",
    `MALLOC_MMAP_MAX_=0` = c("MALLOC_MMAP_MAX_=0",
                             "MALLOC_TRIM_THRESHOLD_=4294967296")
  )
  do.call(rbind, lapply(names(envs), function(e) {
    r <- fit_child_run(b, malloc_shape[1], malloc_shape[2], 3, "kernelpls",
                       envs[[e]])
    t <- r$times
    data.frame(setting = e, `pls_fit (s)` = fmt(t[["pls_fit"]], 3),
               `no-op .C x10 (s)` = fmt(t[["noop_C"]], 3),
               `kernelpls (s)` = fmt(t[["kernelpls"]], 3),
               `pls_fit / kernelpls` = fmt(t[["pls_fit"]] / t[["kernelpls"]]),
               fit = t[["pls_fit"]], check.names = FALSE)
  }))
}

# --- metamodel ---------------------------------------------------------------

metamodel_table <- function() {
  say("timing the metamodel")
  mm <- if (smoke) {
    list(n = 200, degree = 4, folds = 5, ntest = 1000, rounds = 1)
  } else {
    list(n = 1000, degree = 10, folds = 10, ntest = 10000, rounds = 3)
  }
  set.seed(2026)
  xr <- matrix(stats::runif(3 * mm$n, -pi, pi), ncol = 3)
  yr <- ishigami(xr)
  xt <- matrix(stats::runif(3 * mm$ntest, -pi, pi), ncol = 3)
  yt <- ishigami(xt)
  rel_rmse <- function(pred) sqrt(mean((pred - yt)^2)) / stats::sd(yt)
  ours_fit <- NULL
  ours <- function() {
    ours_fit <<- pce_fit(xr, yr, degree = mm$degree, lower = -pi,
                         upper = pi, validation = "cv", folds = mm$folds)
  }
  ours()
  kmax <- length(ours_fit$pls$validation$q2)
  terms_mm <- chaos_terms(3, mm$degree)
  peer_pred <- NULL
  peer <- function() {
    d <- r_design(xr / pi, terms_mm)[, -1, drop = FALSE]
    m <- pls::plsr(yr ~ d, ncomp = kmax, method = "kernelpls",
                   validation = "CV", segments = mm$folds)
    cv <- m$validation$PRESS[1, ]
    dt <- r_design(xt / pi, terms_mm)[, -1, drop = FALSE]
    peer_pred <<- drop(stats::predict(m, newdata = list(d = dt),
                                      ncomp = which.min(cv)))
  }
  t <- round_robin(list(ours = ours, peer = peer), mm$rounds)
  data.frame(
    case = sprintf("Ishigami, %d runs, degree %d, %d-fold CV, up to %d comp.",
                   mm$n, mm$degree, mm$folds, kmax),
    `pce_fit (s)` = fmt(t[["ours"]], 2),
    `pls pipeline (s)` = fmt(t[["peer"]], 2),
    `pipeline / pce_fit` = fmt(t[["peer"]] / t[["ours"]]),
    goal = paste(">=", goal("metamodel")),
    `test rel. RMSE ours / pipeline` = sprintf(
      "%.2g / %.2g", rel_rmse(stats::predict(ours_fit, xt)),
      rel_rmse(peer_pred)),
    verdict = verdict(t[["peer"]] / t[["ours"]] >= goal("metamodel")),
    kmax = kmax, check.names = FALSE)
}

# --- report ------------------------------------------------------------------

# The columns a table carries for the prose only stay out of it.
shown <- function(df, hidden) md_table(df[setdiff(names(df), hidden)])

range_of <- function(x, digits = 1) {
  r <- fmt(range(x), digits)
  if (r[1] == r[2]) r[1] else paste(r[1], "to", r[2])
}

# One line per missed goal, around the figures that show why.
missed_prose <- function(kern, design_n, fits, malloc, mm) {
  big <- kern[kern$big & !kern$met_literal, ]
  slow_design <- design_n[grepl("missed", design_n$verdict), ]
  c(
    if (nrow(big)) paste(
      "- Kernels against the literal loops at the largest shapes",
      sprintf("(%s): the fast kernels stay within %s times one read of",
              paste(unique(big$shape), collapse = ", "),
              fmt(max(as.numeric(big$`fast / memory`)))),
      "the matrix, but there the literal loops are themselves only",
      sprintf("%s times that read (the column-wise products already walk",
              range_of(big$`literal / memory`)),
      "memory contiguously, and with a few hundred columns the prefetchers",
      "follow the row-wise walks); a larger gain over them would need more",
      "bandwidth than one core has."
    ),
    if (any(grepl("missed", fits$verdict))) paste(
      "- Fits against `kernelpls`/`simpls` and the", goal("fit_oscorespls"),
      sprintf("x goal over `oscorespls`: %s%% of a `pls_fit()` is `.C`",
              range_of(100 * fits$share, 0)),
      "copying X in and out of each call (the `.C copies` column), a floor",
      "that the registered `.C` interface sets. With `MALLOC_MMAP_MAX_=0`",
      "glibc reuses heap memory for those copies instead of faulting in",
      sprintf("fresh mappings, and the fit takes %s times as long",
              fmt(malloc$fit[3] / malloc$fit[1])),
      "(table above)."
    ),
    if (grepl("missed", mm$verdict)) paste(
      "- The metamodel: choosing the number of components by",
      sprintf("cross-validation explores up to %d components,", mm$kmax),
      "each component of each fold one `.C` call on a copy of the fold's",
      "design, where the `pls` pipeline fits them on the fold's",
      "cross-product in kernel form (see `bench/pce-speed.R`)."
    ),
    if (nrow(slow_design)) paste(
      "- The design matrix at",
      paste(sprintf("%s (degree %d): %s ns per entry",
                    slow_design$`obs x terms`, slow_design$degree,
                    slow_design$`ns / entry`), collapse = "; "),
      sprintf("against the %s ns goal.", goal("design_ns"))
    )
  )
}

report <- function(b, kern, design_n, design_r, fits, malloc, mm) {
  lscpu <- tryCatch(run("lscpu"), error = function(e) character())
  pick <- function(key) {
    l <- grep(paste0("^", key, ":"), lscpu, value = TRUE)
    if (length(l)) trimws(sub("^[^:]*:", "", l[1])) else "?"
  }
  missed <- missed_prose(kern, design_n, fits, malloc, mm)
  c(
    "# korvane benchmark results", "",
    sprintf("Generated by `Rscript bench/run.R%s` on %s.",
            if (smoke) " --smoke" else "",
            format(Sys.time(), "%Y-%m-%d %H:%M %Z")),
    if (smoke) c("", "**Smoke run: tiny sizes, the figures mean nothing.**"),
    "",
    sprintf("Machine: %s, %s cores, L1d %s, L2 %s, L3 %s; flags include %s.",
            pick("Model name"), pick("CPU\\(s\\)"), pick("L1d cache"),
            pick("L2 cache"), pick("L3 cache"),
            paste(intersect(c("avx2", "fma", "avx512f"),
                            strsplit(pick("Flags"), " ")[[1]]),
                  collapse = ", ")),
    sprintf(paste("%s; %s; BLAS %s. Single-threaded; the native program is",
                  "pinned to one core; medians over repeated runs, items of",
                  "one table row timed round-robin in one process."),
            R.version.string,
            run("sh", c("-c", shQuote(paste(b$cxx, "--version | head -1")))),
            basename(extSoftVersion()[["BLAS"]] %||% "?")),
    "",
    paste("Every fast path timed here is checked bit for bit against the",
          "literal loops, under every compiler variant, by",
          "`tools/check-bits.sh`."),
    "",
    "## Goals", "",
    md_table(data.frame(goal = goals$what, value = goals$value)),
    "## Native kernels", "",
    paste("`fast / memory`: time over one vectorised read of the matrix",
          "(`multXmoins`: over an in-place read-modify-write).",
          "`literal / fast`: the literal loop's time over the kernel's."),
    "",
    shown(kern, c("literal / memory", "big", "met_literal")),
    "## Design matrix, native", "",
    "Per design entry; `write`: one vectorised write of the design matrix.",
    "",
    md_table(design_n),
    "## Design matrix from R", "",
    paste("`no-op .C`: a `.C` call with the same arguments to a routine that",
          "does nothing (the host's copies). `plain R`: each polynomial of",
          "each input once, vectorised, then the products per term."),
    "",
    md_table(design_r),
    "## PLS fits, 10 components", "",
    paste("`pls_fit()` against `pls::plsr(y ~ x, ncomp = 10, method = )`;",
          "ratios > 1: ours faster. `.C copies`: ten no-op `.C` calls with",
          "`boucleregpls`'s arguments, as a share of the fit."),
    "",
    shown(fits, "share"),
    sprintf("glibc malloc settings, %d x %d:", malloc_shape[1],
            malloc_shape[2]),
    "",
    shown(malloc, "fit"),
    "## Metamodel end to end", "",
    paste("`pce_fit()` against the same pipeline from plain R (design) and",
          "`pls::plsr(method = \"kernelpls\", validation = \"CV\")`,",
          "components chosen by CV among as many as pce_fit explored;",
          "accuracy: RMSE on fresh test points over their SD."),
    "",
    shown(mm, "kmax"),
    if (length(missed)) c("## Where a goal is missed, and why", "", missed)
  )
}

main <- function() {
  work <- tempfile("korvane-bench-")
  dir.create(work)
  on.exit(unlink(work, recursive = TRUE), add = TRUE)
  b <- build(work)
  native <- native_times(b$exe)
  kern <- kernel_table(native)
  design_n <- design_native_table(native)
  .libPaths(c(b$lib, .libPaths()))
  suppressPackageStartupMessages(library(korvane))
  dyn.load(b$noop)
  design_r <- design_r_table()
  fits <- fit_table(b)
  malloc <- malloc_table(b)
  mm <- metamodel_table()
  out <- report(b, kern, design_n, design_r, fits, malloc, mm)
  out_file <- file.path(bench_dir, if (smoke) "results-smoke.md" else
    "results.md")
  writeLines(out, out_file)
  say("wrote %s", out_file)
  cat(out, sep = "\n")
}

main()
