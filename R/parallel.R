# What goes out to the workers of the user's future::plan() and what stays
# in the calling process. Results never depend on which: every item is a
# fit of its own, whose bits are the same wherever it runs.

# Work smaller than this many design cells (runs times columns; option
# korvane.parallel_min_cells) stays in the calling process whatever the
# plan: it costs less than shipping it to a worker and back.
parallel_min_cells <- function() {
  getOption("korvane.parallel_min_cells", 2^17)
}

# Whether independent items of `cells` design cells each go to workers.
use_workers <- function(n_items, cells) {
  n_items >= 2L && future::nbrOfWorkers() >= 2L &&
    cells >= parallel_min_cells()
}

# The seconds of work one future is given, where the items allow (option
# korvane.chunk_seconds). An interrupt leaves the futures that are running
# to go on, each worker to the end of its chunk: nothing bounds how long
# one item takes, but what is gathered around it is kept this small.
chunk_seconds <- function() {
  getOption("korvane.chunk_seconds", 1)
}

# How many of `left` items the next future takes, `per_item` the seconds
# an item has taken so far (NA before any is measured): the items of
# `target` seconds, at least one, and never more than an equal share of
# what is left among the workers, so that the last ones do not wait on
# one. Before any measure, one item (or the share, with no target).
chunk_size <- function(left, workers, per_item, target = chunk_seconds()) {
  share <- ceiling(left / workers)
  if (is.na(per_item)) {
    return(as.integer(if (is.finite(target)) min(1, share) else share))
  }
  as.integer(max(1, min(share, floor(target / max(per_item, 1e-9)))))
}

# Maps `fun` over independent items, through the future framework when
# use_workers() says so, else with lapply(). Items go out in chunks of
# consecutive items, a new future as soon as a worker is free, each chunk
# sized by chunk_size() from the time the items before it took on the
# workers, so that items of uneven cost spread over the workers and an
# interrupt stops the work within about chunk_seconds(); meanwhile the
# calling process runs `while_waiting()` (a step of other work, returning
# FALSE when it has none left). Arguments in `...` go to every call;
# `cells` is the size of one item's design.
map_fits <- function(items, fun, ..., cells, while_waiting = NULL) {
  if (!use_workers(length(items), cells)) {
    return(lapply(items, fun, ...))
  }
  workers <- future::nbrOfWorkers()
  args <- list(...)
  # The work goes out in the future's call itself, without globals or
  # packages: each of those costs the launch a round trip to the worker
  # (the package is loaded there by the functions the call holds).
  launch <- function(chunk) {
    job <- list(fun = fun, chunk = chunk, args = args)
    future::future(as.call(list(run_chunk, job)), substitute = FALSE,
                   globals = FALSE, packages = NULL, seed = NULL)
  }
  out <- vector("list", length(items))
  pending <- seq_along(items)
  running <- list()
  spent <- 0
  measured <- 0L
  busy <- !is.null(while_waiting)
  repeat {
    # An interrupt in the middle of a message to or from a worker would
    # leave the connection out of step, and the plan's next call would
    # fail on it: interrupts wait while futures are launched, polled and
    # collected, but where R waits on a socket (which it lets them
    # through), and otherwise land in the waits below. The futures left
    # running are collected by the plan's next call.
    suspendInterrupts({
      while (length(running) < workers && length(pending)) {
        per_item <- if (measured > 0L) spent / measured else NA_real_
        take <- pending[seq_len(chunk_size(length(pending), workers,
                                           per_item))]
        running[[length(running) + 1L]] <- list(
          future = launch(items[take]), ids = take
        )
        pending <- pending[-seq_along(take)]
      }
      done <- vapply(running, function(r) future::resolved(r$future),
                     logical(1))
      for (r in running[done]) {
        res <- future::value(r$future)
        out[r$ids] <- res$value
        spent <- spent + res$seconds
        measured <- measured + length(r$ids)
      }
      running <- running[!done]
    })
    if (!length(running) && !length(pending)) {
      return(out)
    }
    if (!any(done)) {
      busy <- busy && isTRUE(while_waiting())
      if (!busy) Sys.sleep(0.002)
    }
  }
}

# What a future of map_fits() runs: the items of `job$chunk`, with the
# seconds they took.
run_chunk <- function(job) {
  started <- proc.time()[[3L]]
  value <- lapply(job$chunk, function(item) {
    do.call(job$fun, c(list(item), job$args))
  })
  list(value = value, seconds = proc.time()[[3L]] - started)
}

# map_fits() of `fun` on items that draw random numbers: each item runs
# with the stream that future.apply's future_lapply(future.seed = TRUE)
# gives it, drawn from the caller's seed and leaving it where
# future_lapply() does, so that the results are the same whatever the
# plan, its workers and the chunks. `fun` is called as fun(item, ...).
map_seeded <- function(items, fun, ..., cells) {
  seeds <- suspendInterrupts(future.apply::future_lapply(
    seq_along(items), random_seed, future.seed = TRUE,
    future.chunk.size = length(items)
  ))
  # Where the items run here, each sets the caller's seed to its own.
  after <- random_seed()
  on.exit(assign(".Random.seed", after, envir = globalenv()), add = TRUE)
  seeded <- Map(function(item, seed) list(item = item, seed = seed),
                items, seeds)
  map_fits(unname(seeded), seeded_call, what = fun, ..., cells = cells)
}

# The caller's random seed (whatever the arguments, for future_lapply()).
random_seed <- function(...) {
  get(".Random.seed", envir = globalenv())
}

# `what` of the item of `x`, from the seed of `x`.
seeded_call <- function(x, what, ...) {
  assign(".Random.seed", x$seed, envir = globalenv())
  what(x$item, ...)
}

# Progress, through progressr as its authors intend: one progressor for a
# call of the user's, made in the calling process with its number of
# steps known, signalled from wherever the work runs (the future framework
# relays the signals from the workers). One output's fit is `units` steps
# of it: fit_progress() below counts them, so that the steps signalled add
# up to the progressor's whatever the fit stops at.

# One output's account of steps on the progressor `progress` (NULL:
# none): step() signals one, keeping the last for done(), which signals
# what is left. `label` names the output in the messages of a field;
# left() is the number of steps not yet signalled.
fit_progress <- function(progress, units, label = NULL) {
  left <- units
  say <- function(what) {
    if (is.null(label)) what else paste0("output ", label, ", ", what)
  }
  list(
    step = function(what) {
      if (!is.null(progress) && left > 1L) {
        left <<- left - 1L
        progress(message = say(what))
      }
    },
    done = function(what) {
      if (!is.null(progress) && left > 0L) {
        progress(amount = left, message = say(what))
        left <<- 0L
      }
    },
    left = function() left
  )
}
