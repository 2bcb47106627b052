# An interrupt (SIGINT, as Ctrl-C sends) of sobol_indices(conf =) and of
# pce_fit() of a field under plan(multisession, workers = 2): how long the
# workers go on computing what was abandoned, and how long the next call
# waits for them; then what the chunks cost, each call timed with the
# work gathered into one chunk a worker (korvane.chunk_seconds = Inf, how
# the replicates and the outputs went out before the chunks were sized)
# and with the default chunks of about a second, alternately.
#
#   Rscript bench/interrupt.R            5 interrupts and 3 pairs of timings
#   Rscript bench/interrupt.R --quick    2 interrupts and 1 pair
#   Rscript bench/interrupt.R --lib=DIR  the korvane installed in DIR (an
#                                        older build, say) instead
#
# Builds korvane from the working copy into a private library; every
# figure is computed here. A worker is busy while its CPU time
# (/proc/<pid>/stat) grows; Linux only. An interrupt in the middle of a
# message between the calling process and a worker leaves their
# connection out of step: the next call fails, and the plan is set again;
# the table counts those.

args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
reps <- if (quick) 1L else 3L
interrupts <- if (quick) 2L else 5L
given_lib <- sub("^--lib=", "", grep("^--lib=", args, value = TRUE))
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                   value = TRUE)[1])
bench_dir <- normalizePath(dirname(script))
root <- dirname(bench_dir)
source(file.path(bench_dir, "common.R"))

work <- tempfile("korvane-interrupt-")
dir.create(work)
on.exit(unlink(work, recursive = TRUE), add = TRUE)
attach_korvane(root, work,
               if (length(given_lib)) normalizePath(given_lib))

# A field of `k` outputs on 300 runs of 6 inputs.
field <- function(k) {
  set.seed(2027)
  n <- 300
  x <- matrix(stats::runif(6 * n, -pi, pi), n, 6,
              dimnames = list(NULL, paste0("x", 1:6)))
  s <- seq(0.2, 1, length.out = k)
  y <- vapply(s, function(v) {
    ishigami(x[, 1:3], a = 7 * v) + v * x[, 4] * x[, 5]
  }, numeric(n))
  colnames(y) <- sprintf("s%02d", seq_len(k))
  list(x = x, y = y)
}
boot_data <- field(8)
field_data <- field(40)
set.seed(1)
boot_fit <- pce_fit(boot_data$x, boot_data$y, lower = -pi, upper = pi)
replicates <- 2000L
run_boot <- function() {
  set.seed(3)
  sobol_indices(boot_fit, conf = 0.95, replicates = replicates)
}
run_field <- function() {
  set.seed(4)
  fit <- pce_fit(field_data$x, field_data$y, lower = -pi, upper = pi)
  # The laws hold their distribution functions, closures made at fit
  # time: compared by what they describe.
  lapply(unclass(fit), function(f) {
    f$laws <- lapply(f$laws, function(l) l[c("family", "params", "support")])
    f
  })
}

# The fits of the field are small: they go to the workers all the same.
options(korvane.parallel_min_cells = 0)
# Two fresh workers, and their process ids.
start_workers <- function() {
  future::plan(future::sequential)
  future::plan(future::multisession, workers = 2)
  pids <- future.apply::future_sapply(1:2, function(i) {
    Sys.sleep(0.5)
    Sys.getpid()
  })
  stopifnot(length(unique(pids)) == 2L)
  pids
}
pids <- start_workers()

cpu_ticks <- function(pid) {
  f <- sprintf("/proc/%d/stat", pid)
  if (!file.exists(f)) {
    return(NA_real_)
  }
  # The fields after the command name, which ends with ")".
  rest <- strsplit(sub("^.*\\) ", "", readLines(f, warn = FALSE)), " ")[[1]]
  sum(as.numeric(rest[12:13]))
}

# Runs `call()` and interrupts it `after` seconds in, from a forked
# monitor that then watches the workers' CPU until both have been idle for
# a second and a half. Returns, in seconds after the interrupt, when the
# last worker last computed and how long the next call (a trivial future
# per worker) waited, and whether that call failed (the plan is then set
# again).
interrupted <- function(call, after) {
  me <- Sys.getpid()
  monitor <- parallel::mcparallel({
    start <- Sys.time()
    repeat {
      if (as.numeric(Sys.time() - start, units = "secs") >= after) break
      Sys.sleep(0.01)
    }
    tools::pskill(me, tools::SIGINT)
    at <- Sys.time()
    last <- vapply(pids, cpu_ticks, 0)
    last_busy <- rep(at, 2)
    repeat {
      Sys.sleep(0.05)
      now <- Sys.time()
      ticks <- vapply(pids, cpu_ticks, 0)
      grew <- ticks > last
      last_busy[grew] <- now
      last <- ticks
      idle <- as.numeric(now - last_busy, units = "secs")
      if (all(idle >= 1.5) ||
          as.numeric(now - at, units = "secs") > 300) break
    }
    list(at = at, busy = as.numeric(last_busy - at, units = "secs"))
  })
  outcome <- tryCatch({
    call()
    "finished"
  }, interrupt = function(e) "interrupted")
  t0 <- Sys.time()
  failed <- inherits(try(silent = TRUE, future.apply::future_lapply(
    1:2, function(i) Sys.getpid()
  )), "try-error")
  wait <- as.numeric(Sys.time() - t0, units = "secs")
  m <- parallel::mccollect(monitor)[[1L]]
  if (outcome != "interrupted") {
    stop("the call ended before its interrupt", call. = FALSE)
  }
  if (failed) {
    pids <<- start_workers()
  }
  c(worker_busy = max(m$busy), next_call = wait, failed = failed)
}

settings <- list(
  "one chunk a worker (before)" = Inf,
  "chunks of about 1 s (default)" = 1
)
calls <- list(
  "sobol_indices(conf = 0.95, replicates = 2000), 8 outputs" =
    list(run = run_boot, after = 3),
  "pce_fit() of 40 outputs" = list(run = run_field, after = 2)
)

say("interrupts")
rows <- list()
for (what in names(calls)) {
  for (way in names(settings)) {
    options(korvane.chunk_seconds = settings[[way]])
    m <- vapply(seq_len(interrupts), function(r) {
      say("%s, %s, interrupt %d", what, way, r)
      interrupted(calls[[what]]$run, calls[[what]]$after)
    }, numeric(3))
    rows[[length(rows) + 1L]] <- data.frame(
      call = what, chunks = way,
      interrupt_after_s = fmt(calls[[what]]$after, 0),
      worker_busy_after_s = fmt(stats::median(m["worker_busy", ])),
      next_call_waits_s = fmt(stats::median(m["next_call", ])),
      next_call_failed = sprintf("%d of %d", sum(m["failed", ]), interrupts)
    )
  }
}
cat(sprintf(paste0("Seconds after the interrupt (median of %d) until the ",
                   "last worker stopped computing, and that the next ",
                   "call waited; how often that call failed, the ",
                   "connection to a worker out of step:\n\n"),
            interrupts))
cat(md_table(do.call(rbind, rows)), sep = "\n")

say("timings")
rows <- list()
for (what in names(calls)) {
  times <- matrix(NA_real_, reps, length(settings))
  values <- vector("list", length(settings))
  for (r in seq_len(reps)) {
    for (i in seq_along(settings)) {
      options(korvane.chunk_seconds = settings[[i]])
      say("%s, %s, run %d", what, names(settings)[i], r)
      invisible(gc(verbose = FALSE))
      t0 <- Sys.time()
      values[[i]] <- calls[[what]]$run()
      times[r, i] <- as.numeric(Sys.time() - t0, units = "secs")
    }
  }
  med <- apply(times, 2, stats::median)
  rows[[length(rows) + 1L]] <- data.frame(
    call = what,
    one_chunk_a_worker_s = fmt(med[1]),
    default_chunks_s = fmt(med[2]),
    ratio = fmt(med[2] / med[1], 3),
    identical = if (identical(values[[1]], values[[2]])) "yes" else "**no**"
  )
}
options(korvane.chunk_seconds = NULL)
cat(sprintf(paste0("\nSeconds per call (median of %d, the two ways in ",
                   "turn) under plan(multisession, workers = 2):\n\n"),
            reps))
cat(md_table(do.call(rbind, rows)), sep = "\n")
future::plan(future::sequential)
