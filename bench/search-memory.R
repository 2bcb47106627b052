# The peak memory of a default sparse fit, against the package in another
# library: borehole on 4000 runs (and any other sizes asked), each fit in
# a fresh R process on the sequential plan, R's heap measured by
# gc(reset = TRUE) before the fit and gc() after it (the "max used" of the
# vector cells, in MB: the heap when the collector ran, its garbage
# included, so that it moves with when it runs), and the process's peak
# resident memory (VmHWM, MB); the two libraries alternating; the medians
# of the peaks and times, their ratios, each fit's heap peak, and whether
# the fits are identical().
# Run:
#   Rscript bench/search-memory.R --orig=LIBRARY [--lib=LIBRARY] [--reps=3]
#     [--runs=4000,10000] [--gc-grow=0]
# --gc-grow: R_GC_MEM_GROW for the fits (0 to 3; 0 grows the heap least,
# so that the collector runs often and its "max used" is near the most
# memory live at once).
# --lib: the library holding the package measured (default: the first of
# .libPaths() that has it); --orig: the library it is compared with.
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                   value = TRUE)[1L])
source(file.path(dirname(script), "common.R"))
flag <- cli_flag

# One fit, in a process of its own: its peak heap, seconds and result.
if (identical(flag("job"), "fit")) {
  library(korvane, lib.loc = flag("lib"))
  n <- as.integer(flag("n"))
  b <- borehole_bounds()
  set.seed(20270103)
  x <- matrix(runif(n * nrow(b)), n) * rep(b$upper - b$lower, each = n) +
    rep(b$lower, each = n)
  colnames(x) <- b$input
  y <- borehole(x)
  invisible(gc(reset = TRUE))
  t0 <- proc.time()[["elapsed"]]
  fit <- pce_fit(x, y, lower = b$lower, upper = b$upper, quiet = TRUE)
  secs <- proc.time()[["elapsed"]] - t0
  g <- gc()
  status <- readLines("/proc/self/status")
  hwm <- as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE)))
  saveRDS(list(peak = g["Vcells", 6L], rss = hwm / 1024, secs = secs,
               fit = unclass(fit)[c("coefficients", "terms", "q2",
                                    "q2_loo", "search")]),
          flag("out"))
  quit(save = "no")
}

orig <- flag("orig")
if (is.null(orig)) stop("give --orig=LIBRARY", call. = FALSE)
lib <- flag("lib", dirname(find.package("korvane")))
reps <- as.integer(flag("reps", "3"))
sizes <- as.integer(strsplit(flag("runs", "4000"), ",")[[1L]])
grow <- flag("gc-grow")
rscript <- file.path(R.home("bin"), "Rscript")
one <- function(where, n) {
  out <- tempfile(fileext = ".rds")
  run(rscript, c(shQuote(script), "--job=fit", paste0("--lib=", where),
                 paste0("--n=", n), paste0("--out=", out)),
      env = c("OMP_NUM_THREADS=1", "R_FUTURE_PLAN=sequential",
              if (!is.null(grow)) paste0("R_GC_MEM_GROW=", grow)))
  readRDS(out)
}
rows <- list()
for (n in sizes) {
  old <- new <- list()
  for (r in seq_len(reps)) {
    say("borehole %d runs, rep %d", n, r)
    old[[r]] <- one(orig, n)
    new[[r]] <- one(lib, n)
  }
  med <- function(res, what) stats::median(vapply(res, `[[`, 1, what))
  each <- function(res) {
    paste(fmt(vapply(res, `[[`, 1, "peak"), 1), collapse = ", ")
  }
  same <- all(vapply(seq_len(reps), function(r) {
    identical(old[[r]]$fit, new[[r]]$fit)
  }, logical(1)))
  rows[[length(rows) + 1L]] <- data.frame(
    runs = n, peak_orig_mb = fmt(med(old, "peak"), 1),
    peak_new_mb = fmt(med(new, "peak"), 1),
    peak_ratio = fmt(med(new, "peak") / med(old, "peak"), 3),
    peaks_orig = each(old), peaks_new = each(new),
    rss_orig_mb = fmt(med(old, "rss"), 1), rss_new_mb = fmt(med(new, "rss"), 1),
    rss_ratio = fmt(med(new, "rss") / med(old, "rss"), 3),
    secs_orig = fmt(med(old, "secs")), secs_new = fmt(med(new, "secs")),
    time_ratio = fmt(med(new, "secs") / med(old, "secs")),
    identical = same
  )
}
cat(md_table(do.call(rbind, rows)), sep = "\n")
