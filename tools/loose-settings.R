# Counts the settings of a fit passed loose below the front: the
# parameters named like a setting (the truncation, the basis rule, the
# degrees, the components rule, the fold plan, the input names) of the
# package's internal functions that pce_fit.default() reaches, by the
# calls and function values that codetools finds in their bodies. Prints
# them by file and function, and their number.
#
# A function whose first parameter is `plan` has a fold plan as its
# subject: the data it transforms or reads (its folds, their held-out
# rows, a plan derived from it), whichever plan it is given, the settings'
# or one derived from it (a refit's outer or inner folds). That is not a
# setting passed loose, and is listed apart, by the same rule for every
# file. A plan passed beside other data (cv_selection(design, y, plan))
# is loose. The rule reads the parameter's name and place only: renaming
# or reordering a parameter to move a function out of the count is not
# a fix.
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
plan_subject <- vapply(names(loose), function(nm) {
  identical(names(formals(get(nm, envir = ns)))[1L], "plan")
}, logical(1))
subject <- lapply(loose[plan_subject], intersect, "plan")
loose[plan_subject] <- lapply(loose[plan_subject], setdiff, "plan")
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
show <- function(params) {
  at <- home[names(params)]
  for (nm in names(params)[order(at, names(params))]) {
    cat(sprintf("%-16s %-22s %s\n", at[[nm]], nm,
                paste(params[[nm]], collapse = ", ")))
  }
}
show(loose)
cat("\n", length(below), " internal functions below pce_fit.default(); ",
    length(loose), " take a setting loose, ", sum(lengths(loose)),
    " loose-setting parameters in all\n", sep = "")
fitter <- c("pce-budget.R", "pce-set.R", "pce-worker.R", "search.R")
mine <- home[names(loose)] %in% fitter
cat("in the fitter's files (", paste(fitter, collapse = ", "), "): ",
    sum(mine), " functions, ", sum(lengths(loose[mine])),
    " loose-setting parameters\n", sep = "")
cat("\nA plan as their subject (first parameter `plan`), not counted:\n")
show(subject)
cat(length(subject), " functions, ",
    sum(home[names(subject)] %in% fitter), " of them in the fitter's files\n",
    sep = "")
