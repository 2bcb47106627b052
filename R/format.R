# Numbers and names as messages and print-outs show them.

# A number as printed in messages: the shortest form that reads back as the
# same double, so that 3.0000000000000004 is not shown as 3.
format_number <- function(x) {
  x <- as.double(x)
  if (length(x) != 1L || !is.finite(x)) {
    return(format(x))
  }
  for (digits in 7:17) {
    out <- format(x, digits = digits)
    if (as.double(out) == x) {
      return(out)
    }
  }
  out
}

# 'a', 'b', 'c': names quoted for messages.
quote_names <- function(v) {
  paste(encodeString(v, quote = "'"), collapse = ", ")
}

# "an output with ..., 'a'" (`one`) or "2 outputs with ..., 'a', 'b'"
# (`many`, after the count), the first five and how many more, for
# messages.
outputs_phrase <- function(outputs, one, many) {
  shown <- quote_names(outputs[seq_len(min(5L, length(outputs)))])
  if (length(outputs) > 5L) {
    shown <- paste0(shown, " and ", length(outputs) - 5L, " more")
  }
  if (length(outputs) == 1L) {
    return(paste0(one, ", ", shown))
  }
  paste0(length(outputs), " ", many, ", ", shown)
}

# "rows 3, 8 and 12" (the first few), for messages.
format_rows <- function(rows, most = 5L) {
  shown <- rows[seq_len(min(most, length(rows)))]
  text <- paste(shown, collapse = ", ")
  if (length(rows) > most) {
    text <- paste0(text, ", ...")
  }
  paste0(if (length(rows) == 1L) "row " else "rows ", text)
}

# R2 and Q2 with `digits` decimals, all alike so that they line up, and
# more where a value below 1 would otherwise print as 1.
format_stats <- function(v, digits = 4) {
  dec <- max(0L, as.integer(digits))
  ok <- is.finite(v)
  while (dec < 15L && any(ok & v < 1 & round(v, dec) >= 1)) {
    dec <- dec + 1L
  }
  out <- formatC(v, format = "f", digits = dec)
  out[!ok] <- format(v[!ok])
  out
}

# R2 and Q2 of a column of outputs, each on its own: `digits` decimals,
# more for a value below 1 that would print as 1, and, where that takes
# more than two extra decimals, the gap to 1 ("1 - 3.2e-12"). `gap`, where
# known exactly (a Q2's cross-validated error), is that gap even where the
# value itself rounds to 1.
format_stat_cells <- function(v, digits = 4, gap = 1 - v) {
  gap <- rep_len(gap, length(v))
  vapply(seq_along(v), function(i) {
    e <- v[i]
    out <- format_stats(e, digits)
    if (is.finite(e) && is.finite(gap[i]) && gap[i] > 0 &&
        (e == 1 || nchar(sub("^[^.]*\\.?", "", out)) > digits + 2L)) {
      out <- paste0("1 - ", format(gap[i], digits = 2))
    }
    out
  }, character(1), USE.NAMES = FALSE)
}

# An amount of work for the help pages, in words: "about 134 million
# multiply-adds".
format_work <- function(x) {
  units <- c(billion = 1e9, million = 1e6, thousand = 1e3)
  big <- units[x >= units]
  if (!length(big)) {
    return(paste(format(x, big.mark = ","), "multiply-adds"))
  }
  paste("about", format(signif(x / big[1], 3)), names(big)[1],
        "multiply-adds")
}

format_percent <- function(v) {
  paste0(formatC(100 * max(v, 0), format = "f", digits = 1), "%")
}

# An index with its interval when there is one: "0.3139 [0.3012, 0.3255]".
index_cells <- function(df, col, digits) {
  fixed <- function(v) formatC(v, format = "f", digits = digits)
  lo <- df[[paste0(col, "_lower")]]
  if (is.null(lo)) {
    return(fixed(df[[col]]))
  }
  paste0(fixed(df[[col]]), " [", fixed(lo), ", ",
         fixed(df[[paste0(col, "_upper")]]), "]")
}

# The first-order and total indices of `x` (a "korvane_sobol" data frame),
# then its second-order ones under `second_title` when it has some. With
# the bias and standard error of bootstrap refits, one table per kind of
# index in the columns of the field's tools: original, bias, std. error,
# min. c.i., max. c.i.
print_index_tables <- function(x, digits, second_title) {
  second <- attr(x, "second_order")
  if (!is.null(x$first_se)) {
    cat("\nFirst-order indices\n")
    print(spread_table(data.frame(input = x$input), x, "first", digits),
          row.names = FALSE, right = TRUE)
    cat("\nTotal indices\n")
    print(spread_table(data.frame(input = x$input), x, "total", digits),
          row.names = FALSE, right = TRUE)
  } else {
    print(data.frame(input = x$input,
                     first = index_cells(x, "first", digits),
                     total = index_cells(x, "total", digits)),
          row.names = FALSE, right = TRUE)
  }
  if (!is.null(second) && nrow(second) > 0L) {
    cat("\n", second_title, "\n", sep = "")
    pairs <- data.frame(input1 = second$input1, input2 = second$input2)
    print(if (!is.null(second$second_se)) {
      spread_table(pairs, second, "second", digits)
    } else {
      cbind(pairs, second = index_cells(second, "second", digits))
    }, row.names = FALSE, right = TRUE)
  }
}

# The columns original, bias, std. error, min. c.i. and max. c.i. of the
# index `col` of `df`, after those of `rows`.
spread_table <- function(rows, df, col, digits) {
  fixed <- function(v) formatC(v, format = "f", digits = digits)
  rows$original <- fixed(df[[col]])
  rows$bias <- fixed(df[[paste0(col, "_bias")]])
  rows[["std. error"]] <- fixed(df[[paste0(col, "_se")]])
  rows[["min. c.i."]] <- fixed(df[[paste0(col, "_lower")]])
  rows[["max. c.i."]] <- fixed(df[[paste0(col, "_upper")]])
  rows
}

# The call that made an object, as the line under a print-out's title;
# nothing when it is not known.
print_provenance <- function(call, indent = "") {
  if (!is.null(call)) {
    cat(indent, "Call: ", paste(deparse(call, width.cutoff = 70L),
                                collapse = paste0("\n      ", indent)),
        "\n", sep = "")
  }
}

# The metamodel that indices come from (fit_source()), under their title.
print_source <- function(source) {
  if (is.character(source)) {
    cat(source, "\n", sep = "")
  }
  invisible()
}

# A variance for a print-out; one that overflows a double says so.
format_variance <- function(v, digits) {
  if (length(v) == 1L && is.infinite(v)) {
    return("above the largest double")
  }
  format(v, digits = digits)
}
