# Validation errors: the package's class, the argument named in the
# condition and at the start of the message, and the message's substance
# when `regexp` is given. Returns the condition for further checks.
expect_arg_error <- function(code, arg, regexp = NULL,
                             label = deparse1(substitute(code))) {
  cnd <- expect_error(code, class = "korvane_error_arg", label = label)
  if (is.null(cnd)) {
    return(invisible(NULL))
  }
  expect_identical(cnd$arg, arg, label = label)
  msg <- conditionMessage(cnd)
  expect_true(startsWith(msg, paste0("`", arg, "`")),
              label = paste(label, "names", arg, "first"))
  if (!is.null(regexp)) {
    expect_match(msg, regexp, label = label)
  }
  invisible(cnd)
}

# A table of such errors: each case is list(quoted call, argument[,
# regexp]), evaluated in `env`.
expect_arg_errors <- function(cases, env = parent.frame()) {
  for (case in cases) {
    expect_arg_error(eval(case[[1]], env), case[[2]],
                     if (length(case) >= 3L) case[[3]],
                     label = deparse1(case[[1]]))
  }
}
