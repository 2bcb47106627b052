# Runs every ```r block of README.md in a fresh Rscript against the
# installed korvane and compares the output with the block's "#>" lines.
# A block without "#>" lines must run without error. Reports the block and
# the first line that differs. Usage: Rscript tools/check-readme.R [README]
args <- commandArgs(trailingOnly = TRUE)
readme <- if (length(args)) args[1] else "README.md"
lines <- readLines(readme, warn = FALSE)
starts <- which(lines == "```r")
ends <- which(lines == "```")
failed <- 0L
for (b in seq_along(starts)) {
  end <- ends[ends > starts[b]][1]
  body <- lines[seq_len(end - starts[b] - 1L) + starts[b]]
  shown <- sub("^#> ?", "", grep("^#>", body, value = TRUE))
  code <- grep("^#>", body, value = TRUE, invert = TRUE)
  script <- tempfile(fileext = ".R")
  writeLines(code, script)
  wd <- tempfile("readme-")
  dir.create(wd)
  out <- suppressWarnings(system2(
    file.path(R.home("bin"), "Rscript"), shQuote(script), stdout = TRUE,
    stderr = TRUE, env = paste0("R_LIBS=", Sys.getenv("R_LIBS"))
  ))
  where <- sprintf("README block %d (line %d)", b, starts[b])
  status <- attr(out, "status")
  if (!is.null(status) && status != 0) {
    cat(where, ": fails\n", paste(out, collapse = "\n"), "\n", sep = "")
    failed <- failed + 1L
    next
  }
  if (length(shown)) {
    # The shown lines must appear in the output, in order, one after the
    # other.
    at <- which(trimws(out, "right") == trimws(shown[1], "right"))
    ok <- vapply(at, function(i) {
      got <- out[i + seq_along(shown) - 1L]
      identical(trimws(got, "right"), trimws(shown, "right"))
    }, logical(1))
    if (!any(ok)) {
      i <- if (length(at)) at[1] else NA
      got <- if (is.na(i)) character() else out[i + seq_along(shown) - 1L]
      k <- which(trimws(got, "right") != trimws(shown, "right") |
                   is.na(got))[1]
      if (is.na(k)) k <- 1L
      cat(where, ": README line ", starts[b] + which(body == paste0(
        "#>", if (nzchar(shown[k])) " ", shown[k]))[1], " shows\n  ",
        shown[k], "\nbut the code prints\n  ",
        if (is.na(i)) "(no such line)" else got[k], "\n", sep = "")
      cat("whole output:\n", paste(out, collapse = "\n"), "\n", sep = "")
      failed <- failed + 1L
      next
    }
  }
  cat(where, ": ok\n", sep = "")
  unlink(wd, recursive = TRUE)
}
if (failed) {
  cat(failed, "README block(s) differ from what they show\n")
  quit(save = "no", status = 1)
}
cat("README: every block runs and prints what it shows\n")
