# Argument checks shared by the exported functions. Each stops with a
# message that names the argument (`arg`) and says what was wrong; they are
# called before any native routine so that .C only ever sees well-formed,
# correctly sized vectors.

# Largest count or position the native code indexes with 32-bit integers.
.max_index <- .Machine$integer.max

# What `x` is, for messages: its class or type and its size, so that the
# message says what was passed and not a contradiction such as "must be a
# numeric vector, not a double vector".
describe_type <- function(x) {
  if (is.null(x)) {
    return("NULL")
  }
  size <- describe_size(x)
  if (is.data.frame(x)) {
    return(paste0("a data frame", size))
  }
  if (is.factor(x)) {
    return(paste0("a factor", size))
  }
  if (is.object(x)) {
    cls <- paste0("\"", class(x), "\"", collapse = ", ")
    return(paste0(if (isS4(x)) "an S4 object" else "an object",
                  " of class ", cls, size))
  }
  type <- typeof(x)
  article <- if (type %in% c("integer", "S4", "environment")) "an" else "a"
  if (is.function(x)) {
    return("a function")
  }
  if (is.list(x)) {
    return(paste0("a list", size))
  }
  if (!is.atomic(x)) {
    return(paste(article, type))
  }
  d <- dim(x)
  kind <- if (length(d) == 2L) {
    "matrix"
  } else if (length(d)) {
    "array"
  } else if (length(x) == 1L) {
    "scalar"
  } else {
    "vector"
  }
  paste0(article, " ", type, " ", kind, if (kind != "scalar") size)
}

describe_size <- function(x) {
  d <- dim(x)
  if (length(d)) {
    return(paste0(" (", paste(d, collapse = " x "), ")"))
  }
  if (isS4(x) && !is.atomic(x)) {
    return("")
  }
  paste0(" of length ", length(x))
}

# Errors carry the class `korvane_error_arg` so callers and tests can catch
# them without matching the text, and the problem apart from the argument,
# for a caller to say it of another argument without parsing the message.
abort_arg <- function(arg, problem) {
  cond <- structure(
    class = c("korvane_error_arg", "error", "condition"),
    list(message = paste0("`", arg, "` ", problem), call = NULL, arg = arg,
         problem = problem)
  )
  stop(cond)
}

is_plain_numeric <- function(x) {
  (is.double(x) || is.integer(x)) && !is.factor(x) && !is.object(x)
}

# Numbers wrapped in I() (class "AsIs" only) are plain numbers.
strip_asis <- function(x) {
  if (identical(oldClass(x), "AsIs")) {
    x <- unclass(x)
  }
  x
}

# A 1-d array is a vector with a dim attribute; a one-column matrix too.
drop_vector_dim <- function(x) {
  d <- dim(x)
  if (is.atomic(x) && !is.object(x) &&
      (length(d) == 1L || (length(d) == 2L && d[2L] == 1L))) {
    x <- as.vector(x)
  }
  x
}

# A numeric matrix, or a data frame of numeric columns, as a double matrix.
check_numeric_matrix <- function(x, arg, allow_na = TRUE, finite = FALSE) {
  if (is.data.frame(x)) {
    x[] <- lapply(x, strip_asis)
    # as.matrix() would spread a matrix column over several unnamed-looking
    # columns ("m.1", "m.2"), each then taken for an input of its own.
    nested <- which(vapply(x, function(v) !is.null(dim(v)), logical(1)))
    if (length(nested)) {
      j <- nested[1]
      abort_arg(arg, paste0(
        "has a column, ", encodeString(names(x)[j], quote = "'"),
        ", that holds ", describe_type(x[[j]]), ": give each of its ",
        "columns as a column of its own (for instance with ",
        "cbind() or do.call(data.frame, ...))."
      ))
    }
    ok <- vapply(x, is_plain_numeric, logical(1))
    if (!all(ok)) {
      j <- which(!ok)[1]
      abort_arg(arg, paste0(
        "must have only plain numeric columns; column ",
        encodeString(names(x)[j], quote = "'"), " is ",
        describe_type(x[[j]]), if (is.object(x[[j]])) {
          " (convert it with as.numeric() if its numbers are meant)"
        }, "."
      ))
    }
    x <- as.matrix(x)
    # as.matrix() of a data frame without columns, or without rows, is
    # logical.
    if (ncol(x) == 0L || nrow(x) == 0L) storage.mode(x) <- "double"
  }
  if (!is.matrix(x) || !(is.double(x) || is.integer(x))) {
    abort_arg(arg, paste0(
      "must be a numeric matrix or data frame, not ", describe_type(x), "."
    ))
  }
  check_values(x, arg, allow_na, finite)
}

# Where a matrix has missing values, for messages: "column 'a' at rows 2,
# 5; column 'c' at row 1" (the first three columns); for a vector, "rows
# 2, 5".
missing_cells <- function(x) {
  if (is.null(dim(x))) {
    return(paste0("at ", format_rows(which(is.na(x)))))
  }
  cols <- which(colSums(is.na(x)) > 0)
  label <- if (is.null(colnames(x))) cols else
    encodeString(colnames(x)[cols], quote = "'")
  shown <- seq_len(min(3L, length(cols)))
  where <- vapply(shown, function(k) {
    paste0(label[k], " at ", format_rows(which(is.na(x[, cols[k]]))))
  }, character(1))
  paste0("column ", paste(where, collapse = "; column "),
         if (length(cols) > 3L) paste0("; and ", length(cols) - 3L,
                                       " more columns"))
}

# A numeric vector of a given length (NULL length means any).
check_numeric_vector <- function(x, arg, len = NULL, allow_na = TRUE,
                                 finite = FALSE) {
  x <- drop_vector_dim(strip_asis(x))
  if (!is.atomic(x) || !is_plain_numeric(x) || !is.null(dim(x))) {
    abort_arg(arg, paste0("must be a numeric vector, not ",
                          describe_type(x), "."))
  }
  if (!is.null(len) && length(x) != len) {
    abort_arg(arg, paste0("must have length ", len, ", not ",
                          length(x), "."))
  }
  check_values(x, arg, allow_na, finite)
}

# The numbers of a matrix or vector `x` checked for missing (unless
# `allow_na`) and, with `finite`, infinite values; returned as doubles.
check_values <- function(x, arg, allow_na, finite) {
  if (!allow_na && anyNA(x)) {
    abort_arg(arg, paste0("must not contain missing values (NA or NaN); ",
                          missing_cells(x), "."))
  }
  if (finite && !all(is.finite(x))) {
    abort_arg(arg, "must contain only finite values.")
  }
  storage.mode(x) <- "double"
  x
}

# A single whole number in [min, max], returned as an integer.
check_count <- function(x, arg, min = 0, max = .max_index) {
  x <- drop_vector_dim(strip_asis(x))
  if (!is_plain_numeric(x) || length(x) != 1L) {
    abort_arg(arg, paste0("must be a single number, not ",
                          describe_type(x), "."))
  }
  if (is.na(x) || !is.finite(x) || x != trunc(x)) {
    abort_arg(arg, paste0("must be a whole number, not ", format_number(x),
                          "."))
  }
  if (x < min || x > max) {
    abort_arg(arg, paste0("must be between ", format_number(min), " and ",
                          format_number(max), ", not ", format_number(x),
                          "."))
  }
  as.integer(x)
}

# A single finite number.
check_scalar <- function(x, arg) {
  x <- drop_vector_dim(strip_asis(x))
  if (!is_plain_numeric(x) || length(x) != 1L) {
    abort_arg(arg, paste0("must be a single number, not ",
                          describe_type(x), "."))
  }
  if (!is.finite(x)) {
    abort_arg(arg, paste0("must be finite, not ", format_number(x), "."))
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

# The validations of pls_fit() and pce_fit(), in the order their messages
# list them.
.validation_choices <- c("none", "cv", "loo")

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

# Names that can match columns: present, non-empty, distinct.
usable_names <- function(names) {
  !is.null(names) && !anyNA(names) && all(nzchar(names)) &&
    !anyDuplicated(names)
}

# Column names of the inputs at fit time: NULL (columns then go by
# position), or names that are all usable, i.e. present, non-empty and
# distinct. Anything in between would make predict() guess, so it is an
# error.
check_input_names <- function(names, arg) {
  if (is.null(names)) {
    return(NULL)
  }
  bad <- which(is.na(names) | !nzchar(names))
  if (length(bad)) {
    abort_arg(arg, paste0(
      "has a column without a name (column ", bad[1], "): name every ",
      "column, or none to have new data matched by position."
    ))
  }
  dup <- which(duplicated(names))
  if (length(dup)) {
    first <- match(names[dup[1]], names)
    abort_arg(arg, paste0(
      "has two columns named ", encodeString(names[dup[1]], quote = "'"),
      " (columns ", first, " and ", dup[1], "): give the columns distinct ",
      "names, or none to have new data matched by position."
    ))
  }
  names
}

# The columns of the matrix `newdata` that feed the inputs of a fit, in the
# fit's order. By name when the fit's inputs are named and `newdata` has
# column names (every input must then be there exactly once; other columns
# are ignored); by position when either has no names (the column count must
# then be the number of inputs). `inputs` NULL means the fit is positional.
match_columns <- function(newdata, inputs, arg, n_inputs = length(inputs)) {
  have <- colnames(newdata)
  if (is.null(inputs) || is.null(have)) {
    if (ncol(newdata) != n_inputs) {
      abort_arg(arg, paste0(
        "must have ", n_inputs, " column", if (n_inputs != 1L) "s",
        " (one per input, matched by position), not ", ncol(newdata), "."
      ))
    }
    if (!is.null(inputs)) {
      colnames(newdata) <- inputs
    }
    return(newdata)
  }
  absent <- setdiff(inputs, have)
  if (length(absent)) {
    abort_arg(arg, paste0(
      "lacks the input", if (length(absent) > 1L) "s", " ",
      quote_names(absent), " of the fit (its columns: ", quote_names(have),
      "): name its columns as the fit's inputs, or remove the names to ",
      "match by position."
    ))
  }
  twice <- inputs[inputs %in% have[duplicated(have)]]
  if (length(twice)) {
    abort_arg(arg, paste0(
      "has more than one column named ", quote_names(twice[1]),
      ": it is not clear which one to use."
    ))
  }
  newdata[, match(inputs, have), drop = FALSE]
}

# The constant term of an expansion is labelled "(Intercept)": an input of
# that name would give two coefficients, and two terms, one label.
check_not_intercept <- function(names, arg) {
  j <- match("(Intercept)", names)
  if (!is.na(j)) {
    abort_arg(arg, paste0(
      "has a column named '(Intercept)' (column ", j, "), the label of ",
      "the expansion's constant term: give that input another name."
    ))
  }
  invisible(names)
}

# The significant digits of a print method: a whole number from 1 to 22,
# as print() takes them (NA or 0 failed inside format()).
check_digits <- function(digits) {
  check_count(digits, "digits", min = 1, max = 22)
}

# `...` that must be empty: a misspelt argument would otherwise be lost.
check_dots_empty <- function(...) {
  if (...length()) {
    # Not list(...): an argument meant for another function may not
    # evaluate here (update(fit, subset = x1 > 0) of a matrix fit).
    dots <- ...names()
    what <- if (is.null(dots) || is.na(dots[1]) || !nzchar(dots[1])) {
      "an unnamed argument"
    } else {
      paste0("`", dots[1], "`")
    }
    abort_arg("...", paste0("must be empty; got ", what, "."))
  }
}

# Values all below the smallest normal double in size: a power of two that
# brings them near 1 would overflow (R/pls-path.R's pow2_factor()), and
# they hold too few bits to fit. Zeros alone are another error, the
# callers'.
check_not_subnormal <- function(x, arg, what = "its values") {
  m <- max(abs(x))
  if (m > 0 && m < .Machine$double.xmin) {
    abort_arg(arg, paste0(
      "is too small to fit: the largest of ", what, " in size, ",
      format(m, digits = 3), ", is below ",
      format(.Machine$double.xmin, digits = 3), ", the smallest normal ",
      "double, where numbers lose their precision. Rescale it (for ",
      "instance multiply by 1e300) and scale the results back."
    ))
  }
  invisible(x)
}

# The arguments of the indices' bootstrap intervals, checked with or
# without `conf`, so that a wrong value is not silently ignored until
# intervals are asked for: list(conf, replicates, interval).
check_interval_args <- function(conf, replicates, interval) {
  if (!is.null(conf)) {
    conf <- check_scalar(conf, "conf")
    if (conf <= 0 || conf >= 1) {
      abort_arg("conf", paste0("must be in (0, 1), not ",
                               format_number(conf), "."))
    }
  }
  list(conf = conf,
       replicates = check_count(replicates, "replicates", min = 2),
       interval = match_choice(interval, "interval",
                               c("normal", "percentile")))
}

# `fit` checked to be a metamodel of one output or several.
check_metamodel <- function(fit) {
  if (!inherits(fit, c("korvane_pce", "korvane_pce_set"))) {
    abort_arg("fit", paste0("must be a metamodel fitted by pce_fit(), not ",
                            describe_type(fit), "."))
  }
}
