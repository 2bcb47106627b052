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

format_percent <- function(v) {
  paste0(formatC(100 * max(v, 0), format = "f", digits = 1), "%")
}
