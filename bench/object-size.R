# The fields of a "korvane_pce" object and its size, for the installs of
# korvane given: a default fit of the Ishigami function on 200 and on 1000
# runs, and a set of three outputs on 200, each made by every library in a
# process of its own. object.size() counts a vector shared by two fields
# twice, as saving the object does; the serialized bytes are what saveRDS()
# writes before compression.
# Run: Rscript bench/object-size.R LIB [LIB ...]
args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 2L && args[[1]] == "--one") {
  suppressPackageStartupMessages(library(korvane))
  quietly <- function(expr) suppressWarnings(suppressMessages(expr))
  runs <- function(n, seed) {
    set.seed(seed)
    matrix(stats::runif(3 * n, -pi, pi), ncol = 3)
  }
  x200 <- runs(200, 1)
  x1000 <- runs(1000, 1)
  set.seed(2)
  fit200 <- quietly(pce_fit(x200, ishigami(x200), lower = -pi, upper = pi))
  set.seed(2)
  fit1000 <- quietly(pce_fit(x1000, ishigami(x1000), lower = -pi,
                             upper = pi))
  set.seed(9)
  ys <- cbind(a = ishigami(x200), b = ishigami(x200, a = 3),
              c = x200[, 1] * x200[, 2]^2)
  set <- quietly(pce_fit(x200, ys, lower = -pi, upper = pi))
  cat("fields of the object:", paste(names(unclass(fit200)),
                                     collapse = " "), "\n")
  cat("fields of its `pls`: ", paste(names(fit200$pls), collapse = " "),
      "\n")
  size <- function(label, obj) {
    cat(sprintf("%-26s object.size %9.0f bytes, serialized %9.0f bytes\n",
                label, as.double(utils::object.size(obj)),
                as.double(length(serialize(obj, NULL)))))
  }
  size("default fit, 200 runs", fit200)
  size("default fit, 1000 runs", fit1000)
  size("set of 3 outputs, 200 runs", set)
  # What every output of a set holds alike (in memory one vector that the
  # outputs share; saved once per output).
  first <- unclass(set)[[1L]]
  alike <- intersect(c("laws", "map", "lower", "upper", "named_inputs",
                       "correlation"), names(first))
  cat(sprintf("set: %s alike in each output, serialized %.0f bytes\n",
              paste(alike, collapse = ", "),
              as.double(length(serialize(first[alike], NULL)))))
  quit(save = "no")
}
file_arg <- grep("^--file=", commandArgs(), value = TRUE)
script <- normalizePath(sub("^--file=", "", file_arg))
for (lib in args) {
  cat("== ", lib, "\n", sep = "")
  out <- system2("Rscript", c(shQuote(script), "--one", "x"),
                 env = paste0("R_LIBS=", shQuote(normalizePath(lib))),
                 stdout = TRUE)
  for (line in out) {
    writeLines(if (startsWith(line, "fields")) {
      strwrap(line, width = 78, exdent = 4)
    } else {
      line
    })
  }
}
