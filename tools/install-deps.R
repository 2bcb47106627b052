# Installs the R packages that building, testing and checking korvane need,
# from CRAN, for whatever is not installed yet, into the user library.
# Quiet: one line says what is installed; the compilers' output goes to one
# log per package, shown when a package could not be installed.
# Usage: Rscript tools/install-deps.R [package...]
args <- commandArgs(trailingOnly = TRUE)
needed <- if (length(args)) args else c("testthat", "pls", "roxygen2")
missing <- needed[!vapply(needed, requireNamespace, logical(1),
                          quietly = TRUE)]
if (length(missing)) {
  lib <- Sys.getenv("R_LIBS_USER")
  if (!nzchar(lib)) lib <- .libPaths()[1]
  lib <- path.expand(lib)
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  .libPaths(c(lib, .libPaths()))

  # fs (testthat -> pkgload) compiles against the system's libuv (Debian's
  # libuv1-dev) or, when told to, builds the copy it ships, with cmake.
  has_header <- function(header) {
    r <- file.path(R.home("bin"), "R")
    cc <- system2(r, c("CMD", "config", "CC"), stdout = TRUE)
    cppflags <- system2(r, c("CMD", "config", "CPPFLAGS"), stdout = TRUE)
    src <- tempfile(fileext = ".c")
    writeLines(sprintf("#include <%s>", header), src)
    status <- suppressWarnings(system(
      paste(cc, cppflags, "-E", shQuote(src), ">/dev/null 2>&1")
    ))
    status == 0
  }
  needs <- function(pkg) {
    deps <- tools::package_dependencies(missing, utils::available.packages(),
                                        recursive = TRUE)
    pkg %in% c(missing, unlist(deps)) &&
      !length(find.package(pkg, quiet = TRUE))
  }
  if (!nzchar(Sys.getenv("USE_BUNDLED_LIBUV")) && !has_header("uv.h")) {
    if (nzchar(Sys.which("cmake"))) {
      Sys.setenv(USE_BUNDLED_LIBUV = "1")
    } else if (Sys.info()[["effective_user"]] == "root" &&
               nzchar(Sys.which("apt-get")) && needs("fs")) {
      message("Installing Debian's libuv1-dev, for the fs package")
      Sys.setenv(DEBIAN_FRONTEND = "noninteractive")
      apt_log <- tempfile(fileext = ".log")
      status <- system(paste("{ apt-get update -qq &&",
                             "apt-get install -y -qq libuv1-dev; } >",
                             shQuote(apt_log), "2>&1"))
      if (status != 0) writeLines(readLines(apt_log))
    }
  }

  # install.packages() runs in a child process with its output sent to a
  # file: it prints, whatever its quiet argument, the logs of the packages
  # that failed when it installs several at once (and not otherwise).
  logs <- file.path(tempdir(), "install-logs")
  dir.create(logs, showWarnings = FALSE)
  out <- file.path(logs, "install.packages.txt")
  ncpus <- getOption("Ncpus", parallel::detectCores())
  if (is.na(ncpus) || ncpus < 1) ncpus <- 1L
  code <- sprintf(
    "install.packages(%s, lib = %s, keep_outputs = %s, Ncpus = %d, %s)",
    paste(deparse(missing), collapse = ""), deparse(lib), deparse(logs),
    as.integer(ncpus), "quiet = TRUE"
  )
  message("Installing from CRAN into ", lib, ": ",
          paste(missing, collapse = ", "), " (and what they need)")
  system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)),
          stdout = out, stderr = out)
  still <- missing[!vapply(missing, requireNamespace, logical(1),
                           quietly = TRUE)]
  if (length(still)) {
    # The log of every package that did not end up installed; without one
    # (CRAN not reached, say), what install.packages() said.
    shown <- FALSE
    for (log in list.files(logs, pattern = "[.]out$", full.names = TRUE)) {
      pkg <- sub("[.]out$", "", basename(log))
      if (!length(find.package(pkg, lib.loc = lib, quiet = TRUE))) {
        cat("== install log of ", pkg, "\n", sep = "")
        writeLines(readLines(log))
        shown <- TRUE
      }
    }
    if (!shown) writeLines(readLines(out))
    stop("could not install: ", paste(still, collapse = ", "), call. = FALSE)
  }
}
