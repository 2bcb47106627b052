# Property-based fuzzing of the exported functions: each generated call
# takes valid arguments and replaces one or two of them by a mutant (wrong
# type, NULL, zero length, one element, mismatched dimensions, NA/NaN/Inf,
# negative, fractional or huge numbers, a missing argument). Every call must
# either return a well-formed result or stop with an error that names one
# of the function's arguments.

# Mutants that do not depend on the valid value.
fuzz_generic <- function() {
  list(
    "NULL" = NULL, "a string" = "a", "strings" = c("1", "2"),
    "TRUE" = TRUE, "NA" = NA, "a list" = list(1, 2),
    "a factor" = factor(c("a", "b")), "a complex" = 1 + 2i,
    "double(0)" = double(0), "integer(0)" = integer(0),
    "NA_real_" = NA_real_, "NaN" = NaN, "Inf" = Inf, "-Inf" = -Inf,
    "-1" = -1, "0" = 0, "0.5" = 0.5, "2.5" = 2.5, "1e10" = 1e10,
    "2^31" = 2^31, "-2^31" = -2^31, "1e300" = 1e300,
    "a function" = sum, "a 0 x 0 matrix" = matrix(numeric(0), 0, 0),
    "a character data frame" = data.frame(a = c("x", "y"))
  )
}

# Mutants derived from a valid value, by its shape.
fuzz_derived <- function(v) {
  if (is.data.frame(v)) {
    v <- as.matrix(v)
  }
  if (is.matrix(v) && is.numeric(v) && length(v) > 0L) {
    i <- sample.int(nrow(v), 1L)
    j <- sample.int(ncol(v), 1L)
    put <- function(value) {
      v[i, j] <- value
      v
    }
    big <- v
    big[] <- big * 1e300
    chr <- v
    storage.mode(chr) <- "character"
    lgl <- v != 0
    cpx <- v
    storage.mode(cpx) <- "complex"
    with_factor <- as.data.frame(v)
    with_factor[[1]] <- factor(with_factor[[1]])
    constant <- v
    constant[, j] <- constant[1, j]
    return(list(
      "one element" = v[1, 1, drop = FALSE],
      "one row" = v[1, , drop = FALSE],
      "one column" = v[, 1, drop = FALSE],
      "no rows" = v[0, , drop = FALSE],
      "no columns" = v[, 0, drop = FALSE],
      "a row less" = v[-1, , drop = FALSE],
      "a column less" = v[, -1, drop = FALSE],
      "a row more" = rbind(v, v[1, ]),
      "a column more" = cbind(v, 1),
      "transposed" = t(v),
      "NA inside" = put(NA), "NaN inside" = put(NaN),
      "Inf inside" = put(Inf), "-Inf inside" = put(-Inf),
      "negative inside" = put(-3), "fractional inside" = put(0.5),
      "huge inside" = put(1e300), "all huge" = big,
      "as a vector" = as.vector(v), "character matrix" = chr,
      "logical matrix" = lgl, "complex matrix" = cpx,
      "data frame" = as.data.frame(v),
      "data frame with a factor" = with_factor,
      "3-d array" = array(v, c(dim(v), 1L)),
      "a constant column" = constant,
      "all zero" = v * 0
    ))
  }
  if (is.numeric(v) && length(v) > 1L) {
    i <- sample.int(length(v), 1L)
    put <- function(value) {
      v[i] <- value
      v
    }
    return(list(
      "one element" = v[1], "an element less" = v[-1],
      "an element more" = c(v, v[1]), "NA inside" = put(NA),
      "NaN inside" = put(NaN), "Inf inside" = put(Inf),
      "huge inside" = put(1e300), "negative inside" = put(-1),
      "a column matrix" = matrix(v), "a row matrix" = matrix(v, 1L),
      "as character" = as.character(v), "as factor" = factor(v),
      "as a list" = as.list(v), "constant" = rep(v[1], length(v)),
      "all zero" = v * 0
    ))
  }
  if (is.numeric(v) && length(v) == 1L) {
    return(list(
      "negated" = -v, "plus one" = v + 1, "minus one" = v - 1,
      "plus a half" = v + 0.5, "times a million" = v * 1e6,
      "as character" = as.character(v), "as integer" = as.integer(v),
      "repeated" = c(v, v), "a 1 x 1 matrix" = matrix(v)
    ))
  }
  if (is.character(v)) {
    return(list(
      "another string" = "bogus", "NA string" = NA_character_,
      "empty string" = "", "two strings" = c(v, v),
      "first letter" = substr(v[1], 1, 1), "upper case" = toupper(v)
    ))
  }
  if (is.logical(v)) {
    return(list(
      "NA" = NA, "two flags" = c(TRUE, FALSE), "the string TRUE" = "TRUE",
      "the number 1" = 1, "negated" = !v
    ))
  }
  list()
}

# Sentinel for "leave this argument out of the call".
fuzz_missing <- structure(list(), class = "fuzz_missing")

# Does the error name one of the function's arguments?
names_an_argument <- function(e, arg_names) {
  if (inherits(e, "korvane_error_arg")) {
    return(e$arg %in% arg_names)
  }
  msg <- conditionMessage(e)
  quoted <- c(paste0("`", arg_names, "`"), paste0("'", arg_names, "'"),
              paste0("\"", arg_names, "\""))
  any(vapply(quoted, grepl, logical(1), x = msg, fixed = TRUE))
}

# Runs `n` generated calls of `fn` (a function of the arguments in `args`,
# all given by name) mutating only the arguments in `mutable`; `check`
# returns NULL for a well-formed result, else what is wrong. Returns the
# counts and the calls that broke the contract.
fuzz_function <- function(fn, args, check, n, mutable = names(args),
                          arg_names = names(formals(fn))) {
  generic <- fuzz_generic()
  pools <- lapply(mutable, function(a) {
    c(generic, fuzz_derived(args[[a]]), list("missing" = fuzz_missing))
  })
  names(pools) <- mutable
  bad <- character()
  n_ok <- 0L
  n_err <- 0L
  limit <- if (light_tests()) 120 else 20
  for (k in seq_len(n)) {
    # The first call is the valid one, so that both sides are reached.
    which_args <- if (k == 1L) {
      character()
    } else {
      sample(mutable, min(length(mutable), sample(1:2, 1L, prob = c(3, 1))))
    }
    call_args <- args
    label <- character()
    for (a in which_args) {
      pick <- sample.int(length(pools[[a]]), 1L)
      label <- c(label, paste0(a, " = <", names(pools[[a]])[pick], ">"))
      value <- pools[[a]][[pick]]
      if (inherits(value, "fuzz_missing")) {
        call_args[a] <- NULL
      } else if (is.null(value)) {
        call_args[a] <- list(NULL)
      } else {
        call_args[[a]] <- value
      }
    }
    label <- if (length(label)) paste(label, collapse = ", ") else "valid"
    # A hang becomes an error that does not name an argument.
    setTimeLimit(elapsed = limit, transient = TRUE)
    res <- tryCatch(
      withCallingHandlers(
        list(value = do.call(fn, call_args)),
        message = function(m) invokeRestart("muffleMessage"),
        warning = function(w) invokeRestart("muffleWarning")
      ),
      error = function(e) e
    )
    setTimeLimit()
    if (inherits(res, "error")) {
      n_err <- n_err + 1L
      if (!names_an_argument(res, arg_names)) {
        bad <- c(bad, paste0(label, ": error naming no argument: ",
                             conditionMessage(res)))
      }
    } else {
      n_ok <- n_ok + 1L
      problem <- tryCatch(check(res$value, call_args),
                          error = function(e) conditionMessage(e))
      if (!is.null(problem)) {
        bad <- c(bad, paste0(label, ": malformed result: ", problem))
      }
    }
  }
  list(n_ok = n_ok, n_err = n_err, bad = unique(bad))
}

# Problems of a numeric result, NULL if none.
check_dims <- function(x, nrow, ncol, type = "double") {
  if (!is.matrix(x) || typeof(x) != type) {
    return(paste("not a", type, "matrix"))
  }
  if (!identical(dim(x), as.integer(c(nrow, ncol)))) {
    return(paste0("dimensions ", paste(dim(x), collapse = " x "),
                  ", expected ", nrow, " x ", ncol))
  }
  NULL
}

nrow_of <- function(x) if (is.null(dim(x))) length(x) else nrow(x)

expect_fuzz_clean <- function(res, label) {
  shown <- utils::head(res$bad, 8)
  expect(
    length(res$bad) == 0L,
    paste0(label, ": ", length(res$bad), " contract violations, e.g.\n",
           paste(shown, collapse = "\n"))
  )
  # The generator must reach both sides of the contract.
  expect(res$n_ok > 0L && res$n_err > 0L,
         paste0(label, ": ", res$n_ok, " results and ", res$n_err,
                " errors; the generator misses one side"))
}

`%||%` <- function(a, b) if (is.null(a)) b else a
