# Fixtures of the tests of several outputs in one call.

# The Ishigami function with a = 7 s at the values `s`: one column each.
ishigami_field <- function(n, s, seed = 1) {
  set.seed(seed)
  x <- matrix(runif(3 * n, -pi, pi), ncol = 3,
              dimnames = list(NULL, c("x1", "x2", "x3")))
  y <- vapply(s, function(v) ishigami(x, a = 7 * v), numeric(n))
  colnames(y) <- paste0("s", seq_along(s))
  list(x = x, y = y, s = s)
}

# A metamodel without what two fits cannot share: the closures of the
# laws (made at fit time, compared by what they describe) and, when asked,
# the call.
comparable <- function(fit, call = TRUE) {
  fit$laws <- lapply(fit$laws, function(l) l[c("family", "params",
                                               "support")])
  if (!call) fit$call <- NULL
  fit
}

comparable_set <- function(set, call = TRUE) {
  lapply(unclass(set), comparable, call = call)
}

# The warnings and messages an expression gives, and its value.
conditions <- function(expr) {
  warnings <- messages <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  }, message = function(m) {
    messages <<- c(messages, conditionMessage(m))
    invokeRestart("muffleMessage")
  })
  list(value = value, warnings = warnings, messages = messages)
}
