# KORVANE_LIGHT_TESTS=true makes the heavy tests smaller (fewer generated
# calls, smaller matrices) for slow runs such as tools/valgrind.sh.
light_tests <- function() {
  isTRUE(as.logical(Sys.getenv("KORVANE_LIGHT_TESTS", "false")))
}
