# tools/valgrind.sh sets KORVANE_VALGRIND=true. Under memcheck R runs about
# fifty times slower, so blocks whose time goes to interpreted R, and whose
# native calls other blocks already make, are skipped there.
under_valgrind <- function() {
  isTRUE(as.logical(Sys.getenv("KORVANE_VALGRIND", "false")))
}

# The output of a script of the lines `code` run by Rscript in a child
# process on this session's library path (with the attribute "status"
# where it failed).
child_rscript <- function(code) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script), add = TRUE)
  writeLines(code, script)
  system2(file.path(R.home("bin"), "Rscript"), shQuote(script),
          stdout = TRUE, stderr = TRUE,
          env = paste0("R_LIBS=", paste(.libPaths(),
                                        collapse = .Platform$path.sep)))
}
