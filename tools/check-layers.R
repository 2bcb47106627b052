# Checks that no file of R/ calls a function defined in a file above it in
# the layering below (lowest first): each file may use its own functions
# and those of the files before it. Run: Rscript tools/check-layers.R
layers <- c(
  "sums.R", "format.R", "validate.R", "budget.R", "native.R",
  "load-check.R", "basis.R", "laws.R", "quadrature.R", "orthonormal.R",
  "inputs.R", "copula.R", "folds.R", "parallel.R",
  "pls-path.R", "pls-cv.R", "pls-engine.R", "pls.R", "pls-methods.R",
  "leverage.R", "trust.R", "omp.R", "search.R", "pce-worker.R",
  "indices.R", "bootstrap.R", "pce-budget.R", "pce-object.R", "pce-set.R",
  "pce.R", "pce-methods.R", "pce-set-methods.R", "holdout.R",
  "sobol-set.R", "shapley.R", "sobol.R",
  "design.R", "testfunctions.R", "korvane-package.R"
)
file_arg <- grep("^--file=", commandArgs(), value = TRUE)
root <- normalizePath(file.path(dirname(sub("^--file=", "", file_arg)), ".."))
files <- sort(list.files(file.path(root, "R"), pattern = "[.]R$"))
unknown <- setdiff(files, layers)
gone <- setdiff(layers, files)
if (length(unknown) || length(gone)) {
  stop("the layers do not list the files of R/: ",
       paste(c(if (length(unknown)) paste("unlisted", unknown),
               if (length(gone)) paste("missing", gone)), collapse = ", "),
       call. = FALSE)
}
tokens <- lapply(files, function(f) {
  pd <- utils::getParseData(parse(file.path(root, "R", f), keep.source = TRUE))
  pd <- pd[pd$terminal, c("line1", "col1", "token", "text")]
  pd <- pd[order(pd$line1, pd$col1), ]
  # A name after `$` or `@` is a field, not a call of the function of
  # that name.
  field <- c(FALSE, pd$token[-nrow(pd)] %in% c("'$'", "'@'"))
  pd[!field, c("line1", "token", "text")]
})
names(tokens) <- files
# Where each function or constant is defined: a top-level `name <- ...`.
home <- list()
for (f in files) {
  exprs <- parse(file.path(root, "R", f), keep.source = FALSE)
  for (e in exprs) {
    if (is.call(e) && identical(e[[1]], as.name("<-")) &&
        is.name(e[[2]])) {
      home[[as.character(e[[2]])]] <- f
    }
  }
}
rank <- stats::setNames(seq_along(layers), layers)
bad <- character()
for (f in files) {
  tk <- tokens[[f]]
  used <- tk[tk$token %in% c("SYMBOL_FUNCTION_CALL", "SYMBOL") &
               tk$text %in% names(home), ]
  for (i in seq_len(nrow(used))) {
    to <- home[[used$text[i]]]
    if (rank[[to]] > rank[[f]]) {
      bad <- c(bad, sprintf("R/%s:%d uses %s() of R/%s", f, used$line1[i],
                            used$text[i], to))
    }
  }
}
if (length(bad)) {
  cat(bad, sep = "\n")
  stop(length(bad), " call(s) to a file above the caller", call. = FALSE)
}
cat("layers: every call goes to the same file or one below it (",
    length(files), " files)\n", sep = "")
