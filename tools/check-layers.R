# Checks that no file of R/ calls a function defined in a file above it in
# the layering below (lowest first): each file may use its own functions
# and those of the files before it.
# Run: Rscript tools/check-layers.R [package root, by default this one]
#
# What counts as a use: a name defined at the top level of a file of R/
# (a function or a constant) that a function refers to freely, that is
# called, passed on as a value (`lapply(x, f)`) or read, where it is not
# one of the function's own arguments or local variables (codetools decides
# that, by R's scoping rules); `korvane::f` and `korvane:::f` count too.
# Names after `$` or `@`, argument names and quoted code are no uses; nor
# are names in strings (do.call("f")), which R/ does not call that way.
# (codetools comes with future, through globals.)
#
# S3 dispatch. A call of a generic runs the method that the class of its
# argument picks, so it counts as a call of each method the argument may
# pick, and such a method must be defined in the caller's file or below.
# The classes an argument may have are those its function may hold by its
# own doing: those it names in a string ("korvane_pce", as in
# structure(class =) or inherits()), its own class if it is a method, and
# those of the functions it calls, transitively (whatever a function holds,
# it may return). An object reaching a function only through its arguments
# was handed down by a caller above, as a function passed down is, which
# the layering allows. A method of a class named nowhere in R/ ("default",
# "formula") may be picked anywhere. Dispatching calls are those of the
# generics with methods here (print(), `$`, pls::R2, ..., also when passed
# on as a value, and NextMethod() in a method); a generic of the package
# is called as a function, and its methods must lie at or below it, as its
# UseMethod() calls them. Classes built from computed strings go unseen.
layers <- c(
  "sums.R", "format.R", "validate.R", "budget.R", "native.R",
  "load-check.R", "basis.R", "laws.R", "quadrature.R", "orthonormal.R",
  "inputs.R", "copula.R", "folds.R", "parallel.R",
  "pls-path.R", "pls-cv.R", "pls-engine.R", "pls.R", "pls-methods.R",
  "leverage.R", "trust.R", "omp.R", "fit-settings.R", "candidate.R",
  "search.R", "pce-worker.R", "pce-fields.R",
  "indices.R", "bootstrap.R", "pce-budget.R", "pce-object.R", "pce-set.R",
  "pce.R", "pce-methods.R", "pce-set-methods.R", "holdout.R",
  "sobol-display.R", "sobol-set.R", "shapley.R", "sobol.R",
  "design.R", "testfunctions.R", "korvane-package.R"
)
args <- commandArgs(trailingOnly = TRUE)
if (length(args)) {
  root <- normalizePath(args[[1]])
} else {
  file_arg <- grep("^--file=", commandArgs(), value = TRUE)
  root <- normalizePath(file.path(dirname(sub("^--file=", "", file_arg)),
                                  ".."))
}
pkg <- read.dcf(file.path(root, "DESCRIPTION"), "Package")[[1]]
files <- sort(list.files(file.path(root, "R"), pattern = "[.]R$"))
unknown <- setdiff(files, layers)
gone <- setdiff(layers, files)
if (length(unknown) || length(gone)) {
  stop("the layers do not list the files of R/: ",
       paste(c(if (length(unknown)) paste("unlisted", unknown),
               if (length(gone)) paste("missing", gone)), collapse = ", "),
       call. = FALSE)
}
rank <- stats::setNames(seq_along(layers), layers)

# The names `pkg::name` or `pkg:::name` in an expression, as "pkg::name".
qualified <- function(e) {
  if (!is.call(e)) {
    return(character())
  }
  head <- e[[1]]
  if (is.name(head) && as.character(head) %in% c("::", ":::")) {
    return(paste0(as.character(e[[2]]), "::", as.character(e[[3]])))
  }
  if (is.name(head) && as.character(head) == "quote") {
    return(character())
  }
  unlist(lapply(as.list(e), qualified), use.names = FALSE)
}

# One record per top-level expression: its file, the name it defines (or
# "top level"), the lines it spans, the names it uses freely, and whether
# it holds UseMethod() or NextMethod().
units <- list()
token_data <- list()
for (f in files) {
  exprs <- parse(file.path(root, "R", f), keep.source = TRUE)
  refs <- attr(exprs, "srcref")
  pd <- utils::getParseData(exprs)
  pd <- pd[pd$terminal & !pd$token %in% c("COMMENT", "STR_CONST"), ]
  all_pd <- utils::getParseData(exprs)
  all_pd <- all_pd[all_pd$token == "STR_CONST", ]
  for (i in seq_along(exprs)) {
    e <- exprs[[i]]
    name <- "top level"
    value <- e
    if (is.call(e) && identical(e[[1]], as.name("<-")) && is.name(e[[2]])) {
      name <- as.character(e[[2]])
      value <- e[[3]]
    }
    fun <- function() NULL
    if (is.call(value) && identical(value[[1]], as.name("function"))) {
      fun <- eval(value, baseenv())
    } else {
      body(fun) <- value
    }
    g <- codetools::findGlobals(fun, merge = FALSE)
    q <- qualified(value)
    own <- sub("^[^:]*:::?", "", q[startsWith(q, paste0(pkg, ":"))])
    units[[length(units) + 1L]] <- list(
      file = f, name = name, defines = name != "top level",
      lines = c(refs[[i]][1], refs[[i]][3]),
      uses = unique(c(g$functions, g$variables, own)),
      qualified = q[!startsWith(q, paste0(pkg, ":"))],
      dispatches = c("UseMethod", "NextMethod") %in% g$functions,
      strings = gsub("^[\"']|[\"']$", "", all_pd$text[
        all_pd$line1 >= refs[[i]][1] & all_pd$line1 <= refs[[i]][3]
      ])
    )
  }
  token_data[[f]] <- list(tokens = pd)
}

# Where each function or constant is defined.
home <- list()
for (u in units) {
  if (u$defines) {
    home[[u$name]] <- u$file
  }
}

# The methods: those registered in NAMESPACE, and the functions named
# `generic.class` of the package's own generics (UseMethod() finds them).
ns <- parseNamespaceFile(basename(root), dirname(root))
methods <- data.frame(generic = sub("^.*::", "", ns$S3methods[, 1]),
                      class = ns$S3methods[, 2], stringsAsFactors = FALSE)
own_generics <- unique(vapply(Filter(function(u) u$dispatches[1], units),
                              function(u) u$name, ""))
for (g in own_generics) {
  m <- grep(paste0("^", g, "[.]"), names(home), value = TRUE)
  methods <- rbind(methods, data.frame(
    generic = g, class = substring(m, nchar(g) + 2L),
    stringsAsFactors = FALSE
  ))
}
methods <- unique(methods)
methods$name <- paste0(methods$generic, ".", methods$class)
missing <- setdiff(methods$name, names(home))
if (length(missing)) {
  stop("NAMESPACE registers methods that R/ does not define: ",
       paste(missing, collapse = ", "), call. = FALSE)
}
methods$file <- unlist(home[methods$name])
classes <- unique(methods$class)
named <- unique(unlist(lapply(units, function(u) u$strings)))
always <- setdiff(classes, named)

# What each defined function may hold, to a fixed point over the calls.
holds <- list()
for (u in units) {
  own <- intersect(u$strings, classes)
  if (u$defines && u$name %in% methods$name) {
    own <- c(own, methods$class[methods$name == u$name])
  }
  holds[[paste(u$file, u$name)]] <- unique(c(own, always))
}
callees <- lapply(units, function(u) {
  to <- intersect(u$uses, names(home))
  paste(unlist(home[to]), to)
})
repeat {
  grown <- FALSE
  for (i in seq_along(units)) {
    key <- paste(units[[i]]$file, units[[i]]$name)
    more <- unique(c(holds[[key]], unlist(holds[callees[[i]]])))
    if (length(more) > length(holds[[key]])) {
      holds[[key]] <- more
      grown <- TRUE
    }
  }
  if (!grown) break
}
# The first line of the unit `u` where `name` appears.
line_of <- function(u, name) {
  tk <- token_data[[u$file]]$tokens
  hit <- tk$line1[tk$line1 >= u$lines[1] & tk$line1 <= u$lines[2] &
                    tk$text == name]
  if (length(hit)) min(hit) else u$lines[1]
}

bad <- character()
for (u in units) {
  where <- rank[[u$file]]
  for (callee in intersect(u$uses, names(home))) {
    to <- home[[callee]]
    if (rank[[to]] > where) {
      bad <- c(bad, sprintf("R/%s:%d: %s() calls %s() of R/%s, above it",
                            u$file, line_of(u, callee), u$name, callee, to))
    }
  }
  # Dispatching calls here, and the classes their argument may have.
  ext <- setdiff(methods$generic, own_generics)
  sites <- unique(c(intersect(u$uses, ext),
                    intersect(sub("^.*::", "", u$qualified), ext)))
  if (u$dispatches[2]) {
    sites <- c(sites, methods$generic[methods$name == u$name])
  }
  held <- holds[[paste(u$file, u$name)]]
  for (g in unique(sites)) {
    reach <- methods[methods$generic == g & methods$class %in% held &
                       rank[methods$file] > where, ]
    for (j in seq_len(nrow(reach))) {
      bad <- c(bad, sprintf(paste0(
        "R/%s:%d: %s() calls %s(), which dispatches to %s() of R/%s, ",
        "above it, for class \"%s\""),
        u$file, line_of(u, g), u$name, g, reach$name[j], reach$file[j],
        reach$class[j]))
    }
  }
  # A generic of the package calls each of its methods.
  if (u$dispatches[1]) {
    up <- methods[methods$generic == u$name & rank[methods$file] > where, ]
    for (j in seq_len(nrow(up))) {
      bad <- c(bad, sprintf(
        "R/%s:%d: generic %s() dispatches to %s() of R/%s, above it",
        u$file, u$lines[1], u$name, up$name[j], up$file[j]))
    }
  }
}
if (length(bad)) {
  cat(bad, sep = "\n")
  stop(length(bad), " call(s) to a file above the caller", call. = FALSE)
}
cat("layers: every call goes to the same file or one below it (",
    length(files), " files, ", nrow(methods), " methods)\n", sep = "")
