# Installs the R packages that building, testing and checking korvane need,
# from CRAN, for whatever is not installed yet.
args <- commandArgs(trailingOnly = TRUE)
needed <- if (length(args)) args else c("testthat", "pls", "roxygen2")
missing <- needed[!vapply(needed, requireNamespace, logical(1),
                          quietly = TRUE)]
if (length(missing)) {
  lib <- Sys.getenv("R_LIBS_USER")
  if (!nzchar(lib)) lib <- .libPaths()[1]
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  .libPaths(c(lib, .libPaths()))
  install.packages(missing, lib = lib)
  still <- missing[!vapply(missing, requireNamespace, logical(1),
                           quietly = TRUE)]
  if (length(still)) {
    stop("could not install: ", paste(still, collapse = ", "))
  }
}
