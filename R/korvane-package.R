#' korvane: polynomial chaos metamodels by partial least squares
#'
#' Builds Legendre polynomial chaos design matrices, fits single-response
#' PLS regressions one NIPALS component at a time, and computes leverages.
#' The compiled core fixes the order of every floating-point operation, so
#' results are the same bit for bit whatever compiler flags were used.
#'
#' @seealso [korvane_options] for the global settings, such as the memory
#'   budget.
#' @keywords internal
#' @useDynLib korvane, .registration = TRUE, .fixes = "C_"
"_PACKAGE"
