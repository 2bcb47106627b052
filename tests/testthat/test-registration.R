# The routine table as the host sees it, through the installed package.

routine_table <- list(
  Cpolleg2 = c("double", "integer", "integer", "integer", "double"),
  TCpolleg2 = c("double", rep("integer", 5), "double"),
  boucleregpls = c(rep("integer", 2), rep("double", 11)),
  calcHii = c(rep("integer", 3), rep("double", 3))
)

# Arguments of the right types with every count zero, so no routine reads
# or writes anything; a double of length 1 is replaced by two integers so
# that even a wrongly typed call could not read out of bounds.
zero_args <- function(types) {
  lapply(types, function(type) if (type == "double") 0 else 0L)
}
flip_type <- function(arg) if (is.double(arg)) c(0L, 0L) else as.double(arg)

test_that("exactly the four routines are registered, with their arities", {
  routines <- getDLLRegisteredRoutines("korvane")
  expect_identical(names(routines$.C), names(routine_table))
  expect_identical(
    vapply(routines$.C, function(r) r$numParameters, integer(1)),
    vapply(routine_table, length, integer(1))
  )
  expect_length(routines$.Call, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
  expect_false(getLoadedDLLs()[["korvane"]][["dynamicLookup"]])
})

test_that("every argument type is checked by the host", {
  for (name in names(routine_table)) {
    types <- routine_table[[name]]
    args <- zero_args(types)
    # The baseline is accepted, so each failure below is the type alone.
    expect_no_error(do.call(.C, c(list(name), args, PACKAGE = "korvane")))
    for (k in seq_along(types)) {
      bad <- args
      bad[[k]] <- flip_type(bad[[k]])
      expect_error(
        do.call(.C, c(list(name), bad, PACKAGE = "korvane")),
        paste0("wrong type for argument ", k, " in call to ", name, "$")
      )
    }
  }
})

test_that("a call with the wrong arity is refused", {
  expect_error(
    .C(korvane:::C_calcHii, 1L, 1L, 1L, 1, 1),
    "Incorrect number of arguments \\(5\\), expecting 6 for 'calcHii'"
  )
  expect_error(
    .C(korvane:::C_calcHii, 1L, 1L, 1L, 1, 1, 1, 1),
    "Incorrect number of arguments \\(7\\), expecting 6 for 'calcHii'"
  )
})

test_that("a refused call never reaches the routine", {
  # Run, this call prints "degree=11" before failing: it is the witness that
  # the refusals below happened before the routine started.
  good <- list(0.5, 11L, 1L, 1L, result = 0)
  ran <- capture_failure(do.call(.C, c(list(korvane:::C_Cpolleg2), good)))
  expect_identical(ran$output, "degree=11")

  bad_calls <- list(
    wrong_x = replace(good, 1, list(c(0L, 0L))),
    wrong_result = replace(good, 5, list(c(0L, 0L))),
    extra_arg = c(good, list(0)),
    missing_arg = good[-5]
  )
  for (name in names(bad_calls)) {
    refused <- capture_failure(
      do.call(.C, c(list(korvane:::C_Cpolleg2), bad_calls[[name]]))
    )
    expect_s3_class(refused$error, "error")
    expect_no_match(conditionMessage(refused$error), "bad argument struc",
                    fixed = TRUE)
    expect_identical(refused$output, character(0), label = name)
  }

  # calcHii with a double count: an error, and no result to hand back.
  h <- c(7, 7)
  expect_error(
    h <- .C(korvane:::C_calcHii, 1, 1L, 2L, c(1, 2), 1, h = h)$h,
    "wrong type for argument 1"
  )
  expect_identical(h, c(7, 7))
})

test_that("exported kernels are not callable by name", {
  for (sym in c("multsom", "multXmoins", "multmat", "multmat2", "multpps",
                "multppsc", "bouclewhile")) {
    expect_false(is.loaded(sym, PACKAGE = "korvane"))
    expect_error(
      .C(sym, 0L, PACKAGE = "korvane"),
      paste0('"', sym, '" not available for .C\\(\\) for package "korvane"')
    )
  }
  for (sym in names(routine_table)) {
    expect_true(is.loaded(sym, PACKAGE = "korvane"))
  }
})

test_that("the kernels are in the library, hidden only by registration", {
  # A copy under another name has no R_init_ hook of its own, so the host
  # falls back to dynamic lookup and finds every exported symbol.
  copy <- file.path(tempfile("korvanecopy"),
                    paste0("korvanecopy", .Platform$dynlib.ext))
  dir.create(dirname(copy))
  file.copy(getLoadedDLLs()[["korvane"]][["path"]], copy)
  dll <- dyn.load(copy)
  on.exit(dyn.unload(copy), add = TRUE)
  expect_true(dll[["dynamicLookup"]])
  for (sym in c("multsom", "bouclewhile", "Cpolleg2")) {
    expect_true(is.loaded(sym, PACKAGE = "korvanecopy"))
  }
  expect_false(is.loaded("no_such_symbol", PACKAGE = "korvanecopy"))
})
