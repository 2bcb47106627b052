# Which instruction sets this CPU has, and the bit check of one build
# variant: a variant pinned to instructions the CPU lacks cannot run here
# and is skipped with a line that says so; any other failure is an error.

# Instruction-set flags of the CPU (Linux), or NULL when unknown.
cpu_flags <- function(cpuinfo = "/proc/cpuinfo") {
  if (!file.exists(cpuinfo)) {
    return(NULL)
  }
  l <- grep("^flags\\s*:", readLines(cpuinfo, warn = FALSE), value = TRUE)
  if (!length(l)) {
    return(NULL)
  }
  strsplit(trimws(sub("^[^:]*:", "", l[1])), "\\s+")[[1]]
}

# What the pinned clones need: x86-64-v4 is AVX-512 F, BW, CD, DQ and VL
# on top of x86-64-v3.
isa_needs <- list(
  "avx2" = c("avx2"),
  "x86-64-v4" = c("avx2", "fma", "bmi1", "bmi2", "avx512f", "avx512bw",
                  "avx512cd", "avx512dq", "avx512vl")
)

# Runs `exe check` and returns its output lines, or NULL when the variant
# needs instructions (`needs`, from isa_needs) that `flags` lack.
run_variant_check <- function(exe, name, needs = character(),
                              flags = cpu_flags(), say = message) {
  lacking <- if (is.null(flags)) character() else setdiff(needs, flags)
  if (length(lacking)) {
    say(sprintf("skipping the variant \"%s\": this CPU lacks %s", name,
                paste(lacking, collapse = ", ")))
    return(NULL)
  }
  out <- suppressWarnings(system2(exe, "check", stdout = TRUE,
                                  stderr = TRUE))
  status <- attr(out, "status")
  if (!is.null(status) && status != 0) {
    stop(sprintf("the bit check of the variant \"%s\" failed (exit %d):\n%s",
                 name, status, paste(utils::tail(out, 20), collapse = "\n")),
         call. = FALSE)
  }
  out
}
