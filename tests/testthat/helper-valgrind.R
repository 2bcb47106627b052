# tools/valgrind.sh sets KORVANE_VALGRIND=true. Under memcheck R runs about
# fifty times slower, so blocks whose time goes to interpreted R, and whose
# native calls other blocks already make, are skipped there.
under_valgrind <- function() {
  isTRUE(as.logical(Sys.getenv("KORVANE_VALGRIND", "false")))
}
