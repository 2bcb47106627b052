# Runs a fixed set of seeded inputs through the four registered routines of
# the korvane installed in the library given as first argument, and writes
# one "md5 name" line per output to the file given as second argument.
# check-bits.sh runs it once per build and compares the files.
#
# With a third argument, every .C call (its inputs) and every output kept
# from it are also written to that file, for tests/native/replay to run the
# same calls without R (tools/check-aarch64.sh).
#
# Only NaN payloads are normalised: which NaN comes out of an operation may
# legitimately depend on operand order, every other bit is the contract.
args <- commandArgs(trailingOnly = TRUE)
lib <- args[1]
out_file <- args[2]
record_file <- if (length(args) >= 3) args[3] else NA

warnings_seen <- character()
withCallingHandlers(
  library(korvane, lib.loc = lib),
  warning = function(w) {
    warnings_seen <<- c(warnings_seen, conditionMessage(w))
    invokeRestart("muffleWarning")
  }
)
if (length(warnings_seen)) {
  cat("load-time warning:", warnings_seen, sep = "\n  ")
}
writeLines(warnings_seen, paste0(out_file, ".warnings"))

routines <- list(
  Cpolleg2 = korvane:::C_Cpolleg2, TCpolleg2 = korvane:::C_TCpolleg2,
  boucleregpls = korvane:::C_boucleregpls, calcHii = korvane:::C_calcHii
)

# The record: a header, then one entry per call (kind 1: routine, then each
# argument's name, type, length and values) and per kept output (kind 2:
# which argument of the last call, and its name); kind 0 ends it. Integers
# are 32-bit and every number little-endian.
record <- if (!is.na(record_file)) file(record_file, "wb")
put_int <- function(x) {
  writeBin(as.integer(x), record, size = 4L, endian = "little")
}
put_string <- function(s) {
  put_int(nchar(s, type = "bytes"))
  writeBin(charToRaw(s), record)
}
if (!is.null(record)) {
  put_string("korvane .C record 1")
  writeBin(NaN, record, endian = "little")
}

dot_c <- function(routine, ..., NAOK = FALSE) {
  args <- list(...)
  if (!is.null(record)) {
    put_int(1L)
    put_string(routine)
    put_int(length(args))
    for (nm in names(args)) {
      a <- args[[nm]]
      put_string(nm)
      put_int(if (is.double(a)) 1L else 0L)
      put_int(length(a))
      if (is.double(a)) {
        writeBin(as.vector(a), record, endian = "little")
      } else {
        writeBin(as.vector(a), record, size = 4L, endian = "little")
      }
    }
  }
  do.call(.C, c(list(routines[[routine]]), args, list(NAOK = NAOK)))
}

outputs <- list()
keep <- function(name, r, arg) {
  if (!is.null(record)) {
    put_int(2L)
    put_int(match(arg, names(r)) - 1L)
    put_string(name)
  }
  value <- as.double(r[[arg]])
  value[is.nan(value)] <- NaN
  outputs[[name]] <<- value
}

set.seed(20240611)

# Legendre products: every degree on points inside, on and outside [-1, 1].
v <- c(runif(400, -1, 1), -1, 1, 0, -0.5, 0.5, runif(40, -3, 3), 1e-300,
       -1e-8, 1e8, Inf, -Inf, NaN)
for (g in 0:10) {
  r <- dot_c("Cpolleg2", x = v, degrees = g, nobs = length(v), nvar = 1L,
             result = double(length(v)), NAOK = TRUE)
  keep(sprintf("Cpolleg2 degree %2d", g), r, "result")
}
# Several variables at once, each with its own degree.
xm <- matrix(runif(300 * 11, -1, 1), 300, 11)
r <- dot_c("Cpolleg2", x = xm, degrees = 0:10, nobs = 300L, nvar = 11L,
           result = double(300))
keep("Cpolleg2 11 variables", r, "result")

# Design matrix of all monomials of total degree <= 6 in 3 variables.
nvar <- 3L
grid <- as.matrix(expand.grid(rep(list(0:6), nvar)))
structure <- grid[rowSums(grid) <= 6, , drop = FALSE]
storage.mode(structure) <- "integer"
nobs <- 120L
x <- matrix(runif(nobs * nvar, -1, 1), nobs, nvar)
r <- dot_c("TCpolleg2", x = x, structure = structure, nmono = nrow(structure),
           nobs = nobs, nvar = nvar, work = integer(nvar),
           design = double(nobs * nrow(structure)))
keep("TCpolleg2 design", r, "design")
design <- matrix(r$design, nobs)

# Chained PLS components; each call starts from the deflated arrays of the
# previous one, with u = y, a zero wold and uscale = sum(y^2).
chain <- function(label, x, y, ncomp) {
  n <- nrow(x)
  m <- ncol(x)
  scores <- matrix(0, n, ncomp)
  for (a in seq_len(ncomp)) {
    r <- dot_c("boucleregpls", nobs = n, npred = m, X = x, y = y, w = double(m),
               wold = double(m), c = double(1), u = y, t = double(n),
               p = double(m), dw = double(m), uscale = sum(y^2),
               rss = double(1))
    for (nm in c("X", "y", "w", "wold", "c", "u", "t", "p", "dw", "rss")) {
      keep(sprintf("boucleregpls %s comp %d %s", label, a, nm), r, nm)
    }
    x <- matrix(r$X, n)
    y <- r$y
    scores[, a] <- r$t
  }
  scores
}
xs <- design[, -1]
xs <- sweep(xs, 2, colMeans(xs))
f <- sin(pi * x[, 1]) + 7 * sin(pi * x[, 2])^2 +
  0.1 * (pi * x[, 3])^4 * sin(pi * x[, 1])
scores <- chain("design", xs, f - mean(f), 6)
# Noise against noise: many passes before the weights settle.
invisible(chain("noise", matrix(rnorm(61 * 23), 61), rnorm(61), 3))
# Sizes that leave every remainder of a short vector length.
invisible(chain("small", matrix(rnorm(7 * 6), 7), rnorm(7), 3))
invisible(chain("column", matrix(rnorm(13), 13), rnorm(13), 1))
# More rows than one block of a blocked kernel (a few thousand), odd count.
xl <- matrix(runif(9001 * 7, -1, 1), 9001)
invisible(chain("long", xl, xl[, 1] - xl[, 2]^2 + rnorm(9001, sd = 0.1), 3))
r <- dot_c("TCpolleg2", x = xl[, 1:3], structure = structure,
           nmono = nrow(structure), nobs = 9001L, nvar = nvar,
           work = integer(nvar), design = double(9001 * nrow(structure)))
keep("TCpolleg2 design 9001 rows", r, "design")

# Leverages: scores of the chain, one column per observation (stride = k),
# against a fixed, non-symmetric matrix; then a stride longer than k.
k <- ncol(scores)
m <- matrix(rnorm(k * k), k)
r <- dot_c("calcHii", stride = k, ncomp = k, nobs = nobs, T = t(scores), M = m,
           h = double(nobs))
keep("calcHii stride k", r, "h")
tt <- matrix(rnorm((k + 2) * 50), k + 2)
r <- dot_c("calcHii", stride = k + 2L, ncomp = k, nobs = 50L, T = tt, M = m,
           h = double(50))
keep("calcHii stride k+2", r, "h")
r <- dot_c("calcHii", stride = 7L, ncomp = 5L, nobs = 117L, T = rnorm(7 * 117),
           M = rnorm(25), h = double(117))
keep("calcHii k 5 stride 7", r, "h")

md5_of <- function(value) {
  f <- tempfile()
  on.exit(unlink(f))
  writeBin(value, f, endian = "little")
  unname(tools::md5sum(f))
}
digests <- vapply(outputs, md5_of, character(1))
writeLines(paste(digests, names(digests)), out_file)
if (!is.null(record)) {
  put_int(0L)
  close(record)
}
all_file <- tempfile()
writeLines(digests, all_file)
cat(length(digests), "outputs, combined md5", tools::md5sum(all_file), "\n")
