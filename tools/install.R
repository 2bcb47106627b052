# Installs korvane from this working copy, with its vignette, into the user
# library or the one given: installs from CRAN what korvane and its vignette
# need (tools/install-deps.R), builds the source package (R CMD build, which
# runs the vignette's code) and installs it. Quiet, but for a line of what
# it does, unless a step fails: then it shows that step's output.
# Usage: Rscript tools/install.R [library]
args <- commandArgs(trailingOnly = TRUE)
file_arg <- grep("^--file=", commandArgs(), value = TRUE)
script <- if (length(file_arg)) sub("^--file=", "", file_arg[1]) else
  "tools/install.R"
root <- normalizePath(file.path(dirname(script), ".."))

lib <- if (length(args)) args[1] else Sys.getenv("R_LIBS_USER")
if (!nzchar(lib)) lib <- .libPaths()[1]
lib <- path.expand(lib)
dir.create(lib, recursive = TRUE, showWarnings = FALSE)
lib <- normalizePath(lib)

# korvane's own dependencies, and the vignette's engine (knitr, which turns
# the R Markdown into HTML with markdown or litedown: no pandoc needed).
deps <- c("future", "future.apply", "progressr", "knitr", "markdown")
status <- system2(file.path(R.home("bin"), "Rscript"),
                  c(shQuote(file.path(root, "tools", "install-deps.R")),
                    deps))
if (status != 0) {
  stop("could not install korvane's dependencies.", call. = FALSE)
}

work <- tempfile("korvane-install-")
dir.create(work)
log <- file.path(work, "log")
ncpus <- parallel::detectCores()
env <- if (!nzchar(Sys.getenv("MAKEFLAGS")) && !is.na(ncpus)) {
  sprintf("MAKEFLAGS=-j%d", min(ncpus, 8L))
} else {
  character()
}
run_r <- function(args, what) {
  status <- system2(file.path(R.home("bin"), "R"), args, stdout = log,
                    stderr = log, env = env)
  if (status != 0) {
    writeLines(readLines(log))
    stop(what, " failed; its output is above.", call. = FALSE)
  }
}

version <- read.dcf(file.path(root, "DESCRIPTION"), fields = "Version")[1]
message("Installing korvane ", version, " with its vignette from ", root,
        " into ", lib)
owd <- setwd(work)
run_r(c("CMD", "build", "--no-manual", shQuote(root)), "R CMD build")
tarball <- file.path(work, sprintf("korvane_%s.tar.gz", version))
run_r(c("CMD", "INSTALL", "--no-multiarch", "-l", shQuote(lib),
        shQuote(tarball)), "R CMD INSTALL")
setwd(owd)
unlink(work, recursive = TRUE)
