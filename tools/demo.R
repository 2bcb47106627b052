# Runs korvane's demo: installs the package from this working copy into
# the user library when it is missing or older than the sources, then runs
# demo("ishigami"). Usage: Rscript tools/demo.R [path-of-the-png]
args <- commandArgs(trailingOnly = TRUE)
file_arg <- grep("^--file=", commandArgs(), value = TRUE)
script <- if (length(file_arg)) sub("^--file=", "", file_arg[1]) else
  "tools/demo.R"
root <- normalizePath(file.path(dirname(script), ".."))

if (length(args) && !dir.exists(dirname(args[1]))) {
  message("Cannot write the plot to ", args[1], ": the directory ",
          dirname(args[1]), " does not exist.")
  quit(save = "no", status = 1)
}

lib <- Sys.getenv("R_LIBS_USER")
if (!nzchar(lib)) {
  lib <- file.path(tempdir(), "lib")
}
lib <- path.expand(lib)
dir.create(lib, recursive = TRUE, showWarnings = FALSE)
.libPaths(c(lib, .libPaths()))

sources <- c(
  file.path(root, c("DESCRIPTION", "NAMESPACE")),
  list.files(file.path(root, c("R", "src", "demo")), full.names = TRUE,
             recursive = TRUE)
)
sources <- sources[!grepl("[.](o|so|dll)$", sources)]
installed <- system.file("DESCRIPTION", package = "korvane")
wanted <- read.dcf(file.path(root, "DESCRIPTION"), fields = "Version")[1]
stale <- !nzchar(installed) ||
  packageDescription("korvane")$Version != wanted ||
  max(file.mtime(sources)) > file.mtime(installed)
if (stale) {
  # korvane's own dependencies, from CRAN when missing.
  deps <- c("future", "future.apply", "progressr")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(file.path(root, "tools", "install-deps.R")),
                      deps))
  if (status != 0) {
    stop("could not install korvane's dependencies.", call. = FALSE)
  }
  message("Installing korvane ", wanted, " from ", root, " into ", lib)
  log <- tempfile(fileext = ".log")
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "--preclean", "--no-multiarch", "-l", shQuote(lib),
                      shQuote(root)),
                    stdout = log, stderr = log)
  if (status != 0) {
    writeLines(readLines(log))
    stop("R CMD INSTALL failed; its output is above.", call. = FALSE)
  }
}

if (length(args)) {
  options(korvane.demo_png = args[1])
}
demo("ishigami", package = "korvane", ask = FALSE, echo = FALSE)
