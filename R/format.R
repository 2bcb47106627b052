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
