# Runs korvane's demo: installs the package, with its vignette, from this
# working copy into the user library (tools/install.R) when it is missing,
# older than the sources or without its vignette, then runs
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
  list.files(file.path(root, c("R", "src", "demo", "vignettes")),
             full.names = TRUE, recursive = TRUE)
)
sources <- sources[!grepl("[.](o|so|dll)$", sources)]
installed <- system.file("DESCRIPTION", package = "korvane")
wanted <- read.dcf(file.path(root, "DESCRIPTION"), fields = "Version")[1]
# A copy installed without its vignette (R CMD INSTALL .) is replaced too.
stale <- !nzchar(installed) ||
  packageDescription("korvane")$Version != wanted ||
  max(file.mtime(sources)) > file.mtime(installed) ||
  !nzchar(system.file("Meta", "vignette.rds", package = "korvane"))
if (stale) {
  # korvane and its vignette, with what they need from CRAN when missing.
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(file.path(root, "tools", "install.R")),
                      shQuote(lib)))
  if (status != 0) {
    stop("could not install korvane.", call. = FALSE)
  }
}

if (length(args)) {
  options(korvane.demo_png = args[1])
}
demo("ishigami", package = "korvane", ask = FALSE, echo = FALSE)
