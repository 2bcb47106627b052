# Argument checks shared by the exported functions. Each stops with a
# message that names the argument (`arg`) and says what was wrong; they are
# called before any native routine so that .C only ever sees well-formed,
# correctly sized vectors.

# Largest count or position the native code indexes with 32-bit integers.
.max_index <- .Machine$integer.max

describe_type <- function(x) {
  if (is.null(x)) {
    return("NULL")
  }
  if (is.factor(x)) {
    return("a factor")
  }
  if (is.data.frame(x)) {
    return("a data frame")
  }
  type <- paste(if (typeof(x) == "integer") "an" else "a", typeof(x))
  if (is.matrix(x)) {
    return(paste(type, "matrix"))
  }
  if (is.list(x)) {
    return("a list")
  }
  if (length(x) == 1L) {
    return(paste(type, "scalar"))
  }
  paste(type, "vector")
}

# Errors carry the class `korvane_error_arg` so callers and tests can catch
# them without matching the text.
abort_arg <- function(arg, problem) {
  cond <- structure(
    class = c("korvane_error_arg", "error", "condition"),
    list(message = paste0("`", arg, "` ", problem), call = NULL, arg = arg)
  )
  stop(cond)
}

is_plain_numeric <- function(x) {
  (is.double(x) || is.integer(x)) && !is.factor(x) && !is.object(x)
}

# A numeric matrix, or a data frame of numeric columns, as a double matrix.
check_numeric_matrix <- function(x, arg, allow_na = TRUE, finite = FALSE) {
  if (is.data.frame(x)) {
    ok <- vapply(x, is_plain_numeric, logical(1))
    if (!all(ok)) {
      abort_arg(arg, paste0(
        "must have only numeric columns; column ",
        encodeString(names(x)[which(!ok)[1]], quote = "'"), " is not."
      ))
    }
    x <- as.matrix(x)
    # as.matrix() of a data frame without columns is logical.
    if (ncol(x) == 0L) storage.mode(x) <- "double"
  }
  if (!is.matrix(x) || !(is.double(x) || is.integer(x))) {
    abort_arg(arg, paste0(
      "must be a numeric matrix or data frame, not ", describe_type(x), "."
    ))
  }
  if (!allow_na && anyNA(x)) {
    abort_arg(arg, "must not contain missing values (NA or NaN).")
  }
  if (finite && !all(is.finite(x))) {
    abort_arg(arg, "must contain only finite values.")
  }
  storage.mode(x) <- "double"
  x
}

# A numeric vector of a given length (NULL length means any).
check_numeric_vector <- function(x, arg, len = NULL, allow_na = TRUE,
                                 finite = FALSE) {
  if (is.matrix(x) && ncol(x) == 1L) {
    x <- drop(x)
  }
  if (!is.atomic(x) || !is_plain_numeric(x) || !is.null(dim(x))) {
    abort_arg(arg, paste0("must be a numeric vector, not ",
                          describe_type(x), "."))
  }
  if (!is.null(len) && length(x) != len) {
    abort_arg(arg, paste0("must have length ", len, ", not ",
                          length(x), "."))
  }
  if (!allow_na && anyNA(x)) {
    abort_arg(arg, "must not contain missing values (NA or NaN).")
  }
  if (finite && !all(is.finite(x))) {
    abort_arg(arg, "must contain only finite values.")
  }
  storage.mode(x) <- "double"
  x
}

# A single whole number in [min, max], returned as an integer.
check_count <- function(x, arg, min = 0, max = .max_index) {
  if (!is_plain_numeric(x) || length(x) != 1L) {
    abort_arg(arg, paste0("must be a single number, not ",
                          describe_type(x), "."))
  }
  if (is.na(x) || !is.finite(x) || x != trunc(x)) {
    abort_arg(arg, paste0("must be a whole number, not ", format(x), "."))
  }
  if (x < min || x > max) {
    abort_arg(arg, paste0("must be between ", format(min), " and ",
                          format(max), ", not ", format(x), "."))
  }
  as.integer(x)
}

# A single finite number.
check_scalar <- function(x, arg) {
  if (!is_plain_numeric(x) || length(x) != 1L) {
    abort_arg(arg, paste0("must be a single number, not ",
                          describe_type(x), "."))
  }
  if (!is.finite(x)) {
    abort_arg(arg, paste0("must be finite, not ", format(x), "."))
  }
  as.double(x)
}

# A single TRUE or FALSE.
check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    abort_arg(arg, paste0("must be TRUE or FALSE, not ",
                          describe_type(x), "."))
  }
  x
}

# Products of dimensions that the native code turns into 32-bit positions.
check_index_limit <- function(n, arg, what) {
  if (n > .max_index) {
    abort_arg(arg, paste0(
      "is too large: ", what, " is ",
      format(n, big.mark = ",", scientific = n >= 1e15),
      ", above the limit of ", format(.max_index, big.mark = ","), "."
    ))
  }
  invisible(n)
}

# A numeric matrix (or data frame) of finite whole numbers without NA, as a
# double matrix; the caller checks the range and converts.
check_whole_matrix <- function(x, arg) {
  x <- check_numeric_matrix(x, arg, allow_na = FALSE)
  bad <- which(!is.finite(x) | x != trunc(x), arr.ind = TRUE)
  if (nrow(bad)) {
    first <- bad[order(bad[, 1], bad[, 2])[1], ]
    abort_arg(arg, paste0(
      "must hold whole numbers; row ", first[[1]], ", column ", first[[2]],
      " is ", format(x[first[[1]], first[[2]]], digits = 17), "."
    ))
  }
  x
}

abort_choice <- function(x, arg, choices) {
  abort_arg(arg, paste0(
    "must be one of ", paste0("\"", choices, "\"", collapse = ", "),
    ", not ", if (is.character(x) && length(x) == 1L) {
      encodeString(x, quote = "\"")
    } else {
      describe_type(x)
    }, "."
  ))
}

# One string among `choices`, returned as given.
check_choice <- function(x, arg, choices) {
  if (!is.character(x) || length(x) != 1L || is.na(x) ||
      !(x %in% choices)) {
    abort_choice(x, arg, choices)
  }
  x
}

# match.arg() for user-facing arguments: the default vector means its first
# element, a unique abbreviation is accepted, and anything else is an error
# that names the argument (match.arg()'s own names only `arg`).
match_choice <- function(x, arg, choices) {
  if (identical(x, choices)) {
    return(choices[1L])
  }
  i <- if (is.character(x) && length(x) == 1L && !is.na(x) && nzchar(x)) {
    pmatch(x, choices)
  } else {
    NA_integer_
  }
  if (is.na(i)) {
    abort_choice(x, arg, choices)
  }
  choices[i]
}
