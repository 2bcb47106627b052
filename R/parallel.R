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

# Maps `fun` over independent items, through the future framework when
# use_workers() says so, else with lapply(). Items go out one future each,
# a new one as soon as a worker is free, so that items of uneven cost
# spread over the workers; meanwhile the calling process runs
# `while_waiting()` (a step of other work, returning FALSE when it has none
# left). Arguments in `...` go to every call; `cells` is the size of one
# item's design.
map_fits <- function(items, fun, ..., cells, while_waiting = NULL) {
  if (!use_workers(length(items), cells)) {
    return(lapply(items, fun, ...))
  }
  workers <- future::nbrOfWorkers()
  args <- list(...)
  launch <- function(item) {
    future::future(do.call(fun, c(list(item), args)),
                   globals = list(fun = fun, item = item, args = args),
                   packages = "korvane", seed = NULL)
  }
  out <- vector("list", length(items))
  pending <- seq_along(items)
  running <- list()
  busy <- !is.null(while_waiting)
  repeat {
    while (length(running) < workers && length(pending)) {
      running[[as.character(pending[1L])]] <- launch(items[[pending[1L]]])
      pending <- pending[-1L]
    }
    done <- vapply(running, future::resolved, logical(1))
    for (id in names(running)[done]) {
      out[[as.integer(id)]] <- future::value(running[[id]])
      running[[id]] <- NULL
    }
    if (!length(running) && !length(pending)) {
      return(out)
    }
    if (!any(done)) {
      busy <- busy && isTRUE(while_waiting())
      if (!busy) Sys.sleep(0.002)
    }
  }
}
