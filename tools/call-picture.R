# The picture of the default call: the package's functions that one default
# pce_fit(x, y, lower, upper) then sobol_indices(fit, conf = 0.95) run
# (Ishigami, 200 runs), in the order of their first call, with their files
# and how often each is called. Every function of the namespace is traced;
# the traced fit must be identical to an untraced one (but for the
# environments of its laws' functions). Last, the data the call builds:
# the designs made from the runs and the centred copies of matrices, by the
# function that asked for them.
# Run with korvane installed from this tree on R_LIBS:
#   Rscript tools/call-picture.R [--by-file]
# --by-file: one paragraph per file, in the order of its first visit, of
# its functions in the order of their first call.
file_arg <- grep("^--file=", commandArgs(), value = TRUE)
root <- normalizePath(file.path(dirname(sub("^--file=", "", file_arg)), ".."))
suppressPackageStartupMessages(library(korvane))
ns <- asNamespace("korvane")

# The file of R/ that defines each top-level name.
files <- sort(list.files(file.path(root, "R"), pattern = "[.]R$"))
home <- character()
for (f in files) {
  for (e in parse(file.path(root, "R", f), keep.source = FALSE)) {
    if (is.call(e) && identical(e[[1]], as.name("<-")) && is.name(e[[2]])) {
      home[[as.character(e[[2]])]] <- f
    }
  }
}

set.seed(1)
x <- matrix(stats::runif(600, -pi, pi), ncol = 3)
y <- ishigami(x)
the_call <- function() {
  set.seed(2)
  # Through `::`: the namespace's functions, which are the traced ones.
  fit <- korvane::pce_fit(x, y, lower = -pi, upper = pi)
  list(fit = fit, indices = korvane::sobol_indices(fit, conf = 0.95))
}
plain <- suppressMessages(the_call())

calls <- character()
record <- function(name) calls[length(calls) + 1L] <<- name
# The data the call builds: each design of Legendre columns made from the
# runs (design_matrix()) and each centred copy of a matrix
# (centre_scale()), by the function that asked for it, in cells.
built <- list()
record_built <- function(what, cells) {
  stack <- sys.calls()
  heads <- vapply(stack, function(cl) paste(deparse(cl[[1L]]), collapse = ""),
                  character(1))
  # The frame that called it, not where its argument was forced.
  at <- sys.parents()[max(which(heads == what))]
  caller <- if (at > 0L) sub("^.*:::?", "", heads[[at]]) else "?"
  built[[length(built) + 1L]] <<- data.frame(what = what, caller = caller,
                                             cells = cells)
}
measure <- list(
  design_matrix = quote(as.double(nrow(z)) * nrow(terms)),
  centre_scale = quote(as.double(length(x)))
)
traced <- character()
for (name in names(home)) {
  if (!exists(name, envir = ns, inherits = FALSE) ||
      !is.function(get(name, envir = ns)) ||
      is.primitive(get(name, envir = ns))) next
  # The generics' methods are found in the namespace when the package
  # calls them, and in the S3 table otherwise: both see the traced copy.
  tracer <- if (name %in% names(measure)) {
    bquote({
      .(record)(.(name))
      .(record_built)(.(name), .(measure[[name]]))
    })
  } else {
    bquote(.(record)(.(name)))
  }
  suppressMessages(trace(name, tracer = tracer, where = ns, print = FALSE))
  traced <- c(traced, name)
}
s3 <- get(".__S3MethodsTable__.", envir = ns)
for (m in intersect(ls(s3, all.names = TRUE), traced)) {
  assign(m, get(m, envir = ns), envir = s3)
}
# basis_terms() keeps the bases it built: emptied, the traced call builds
# them again, as a first call does, and the functions behind it show.
memo <- get(".basis_memo", envir = ns)
rm(list = ls(memo, all.names = TRUE), envir = memo)
again <- suppressMessages(the_call())
for (name in traced) {
  suppressMessages(untrace(name, where = ns))
}
if (!identical(plain, again, ignore.environment = TRUE)) {
  stop("the traced call gave another result than the untraced one",
       call. = FALSE)
}
first <- unique(calls)
picture <- data.frame(
  order = seq_along(first), "function" = first,
  file = unname(home[first]),
  calls = as.vector(table(factor(calls, levels = first))),
  check.names = FALSE
)
cat("pce_fit(x, y, lower = -pi, upper = pi) then sobol_indices(fit, conf =",
    "0.95),\nIshigami, 200 runs: the package's functions in the order of",
    "their first call\n\n")
count <- function(n, what) paste(n, if (n == 1) what else paste0(what, "s"))
if ("--by-file" %in% commandArgs(trailingOnly = TRUE)) {
  for (f in unique(picture$file)) {
    here <- picture[picture$file == f, ]
    cat(strwrap(paste0(f, " (", count(nrow(here), "function"), ", ",
                       count(sum(here$calls), "call"), "): ",
                       paste(here[["function"]], collapse = ", ")),
                width = 78, exdent = 2), sep = "\n")
  }
} else {
  print(picture, row.names = FALSE, right = FALSE)
}
cat("\n", nrow(picture), " functions in ", length(unique(picture$file)),
    " of the ", length(files), " files of R/, ", length(calls), " calls\n",
    sep = "")
cat(strwrap(paste("Files in the order of their first visit:",
                  paste(unique(picture$file), collapse = ", ")),
             width = 78, exdent = 2), sep = "\n")
built <- do.call(rbind, built)
if (!is.null(built)) {
  cat("\nData built from the runs or copied, by the function that asked:\n")
  tab <- aggregate(cells ~ what + caller, data = built, FUN = sum)
  tab$times <- aggregate(cells ~ what + caller, data = built,
                         FUN = length)$cells
  tab <- tab[order(tab$what, -tab$cells), c("what", "caller", "times",
                                             "cells")]
  print(tab, row.names = FALSE, right = FALSE)
}
