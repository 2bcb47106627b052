# Counts the settings of a fit passed loose below the front: the
# parameters named like a setting (the truncation, the basis rule, the
# degrees, the components rule, the fold plan, the input names) of the
# package's internal functions that pce_fit.default() reaches, by the
# calls and function values that codetools finds in their bodies. Prints
# them by file and function, and their number.
# Run with korvane installed on R_LIBS:  Rscript tools/loose-settings.R
suppressPackageStartupMessages(library(korvane))
ns <- asNamespace("korvane")
settings <- c("degrees", "q", "max_interaction", "basis", "ncomp", "plan",
              "inputs", "refits")
# The front, and the settings' own constructor.
front <- c("pce_fit", "pce_fit.default", "pce_fit.formula", "fit_settings")
funs <- Filter(function(nm) is.function(get(nm, envir = ns)),
               ls(ns, all.names = TRUE))
uses <- function(nm) {
  f <- get(nm, envir = ns)
  if (is.primitive(f)) {
    return(character())
  }
  intersect(codetools::findGlobals(f), funs)
}
reached <- character()
todo <- "pce_fit.default"
while (length(todo)) {
  nm <- todo[[1L]]
  todo <- todo[-1L]
  if (nm %in% reached) next
  reached <- c(reached, nm)
  todo <- c(todo, setdiff(uses(nm), reached))
}
below <- setdiff(reached, c(front, getNamespaceExports(ns)))
loose <- lapply(below, function(nm) {
  intersect(names(formals(get(nm, envir = ns))), settings)
})
names(loose) <- below
loose <- loose[lengths(loose) > 0L]
# The file of R/ that defines each function, read from this tree.
file_arg <- grep("^--file=", commandArgs(), value = TRUE)
root <- normalizePath(file.path(dirname(sub("^--file=", "", file_arg)), ".."))
home <- character()
for (f in list.files(file.path(root, "R"), pattern = "[.]R$")) {
  for (e in parse(file.path(root, "R", f), keep.source = FALSE)) {
    if (is.call(e) && identical(e[[1]], as.name("<-")) && is.name(e[[2]])) {
      home[[as.character(e[[2]])]] <- f
    }
  }
}
home <- home[names(loose)]
for (nm in names(loose)[order(home, names(loose))]) {
  cat(sprintf("%-16s %-22s %s\n", home[[nm]], nm,
              paste(loose[[nm]], collapse = ", ")))
}
cat("\n", length(below), " internal functions below pce_fit.default(); ",
    length(loose), " take a setting loose, ", sum(lengths(loose)),
    " loose-setting parameters in all\n", sep = "")
fitter <- c("pce-budget.R", "pce-set.R", "pce-worker.R", "search.R")
mine <- home %in% fitter
cat("in the fitter's files (", paste(fitter, collapse = ", "), "): ",
    sum(mine), " functions, ", sum(lengths(loose[mine])),
    " loose-setting parameters\n", sep = "")
