# Polynomial chaos metamodel: a truncated Legendre expansion of the output
# in the inputs rescaled to [-1, 1], its coefficients estimated by PLS on
# the centred design. The expansion's constant term is the PLS intercept.

# The PLS fit of a metamodel on its design (centred, not scaled): with
# `chosen`, the component search of pls_search(), whose fits run through the
# future plan; otherwise `ncomp` components. Checks nothing.
pce_pls_worker <- function(design, y, ncomp, fold_id, validation, chosen) {
  st <- column_stats(design, TRUE, FALSE)
  y_center <- fsum(y) / length(y)
  full <- pls_state(centre_scale(design, st$center, st$scale), y - y_center,
                    limit = ncomp)
  if (is.null(fold_id)) {
    full <- pls_advance(full, ncomp)
    return(pls_model(full, full$k, design, y, st, y_center, TRUE, FALSE,
                     ncomp))
  }
  cv <- cv_setup(design, y, TRUE, FALSE, fold_id)
  if (chosen) {
    # Progress, shown where the caller asks for it with progressr's
    # handlers(): one step per component every fold has reached.
    step <- progressr::progressor(steps = ncomp)
    done <- 0L
    progress <- function(k) {
      step(amount = k - done,
           message = paste0("components explored: ", k))
      done <<- k
    }
    res <- pls_search(full, cv, ncomp, progress)
    return(pls_model(res$full, res$explored, design, y, st, y_center, TRUE,
                     FALSE, ncomp, res$cv, validation, chosen = res$best))
  }
  adv <- cv_advance(cv, ncomp, extra = full, extra_to = ncomp)
  cv <- adv$cv
  full <- adv$extra
  pls_model(full, full$k, design, y, st, y_center, TRUE, FALSE, ncomp, cv,
            validation, chosen = full$k)
}

#' Fit a polynomial chaos metamodel by partial least squares
#'
#' Builds a surrogate of a model (typically an expensive simulator) from a
#' sample of its runs: a Legendre polynomial chaos expansion of the output
#' in the inputs, whose coefficients are estimated by a single-response PLS
#' regression. The inputs are taken as independent, each uniform on
#' \[`lower`, `upper`\] (one interval per column, rescaled to \[-1, 1\]
#' with [rescale_unit()]) or following the law given in `laws` (normal,
#' lognormal, beta, ... see [laws]), mapped to \[-1, 1\] by
#' \eqn{z = 2 F(x) - 1}{z = 2 F(x) - 1} ([law_to_unit()]); the basis is
#' the truncated set of multi-indices of [chaos_terms()]; the design
#' matrix comes from [legendre_design()] without its constant term, since
#' the PLS regression centres the design and the response and its
#' intercept is the expansion's constant term. The coefficient of every
#' other term is the PLS regression coefficient of its column. With the
#' fitted expansion, [sobol_indices()] gives the inputs' sensitivity
#' indices at no further cost.
#'
#' @section Number of components: When `ncomp` is `NULL`, the number of
#'   components kept is the one with the largest validated
#'   \eqn{Q^2 = 1 - PRESS / PRESS_0}{Q2 = 1 - PRESS / PRESS0} (see
#'   [pls_fit()]), the fewest on a tie, all folds sharing one split of
#'   the runs. Every component of every fold is computed once: each fold
#'   fits components until the number with its smallest held-out error is
#'   followed by at least half as many components again (and at least 8)
#'   that do not beat it, or it reaches the limit (the number of
#'   non-constant terms, and one less than the size of its training set),
#'   or it has nothing left to fit. The choice is then made over the
#'   components that every fold has reached; it is settled when the same
#'   margin (half the chosen number, at least 8) follows it, or the limit
#'   is reached, or the fit on all the runs stops for want of anything
#'   left to fit. Otherwise the folds go on to that margin and the choice
#'   is made again. The folds are independent fits and run through the
#'   future framework: `future::plan(future::multicore)` (or any other
#'   plan) spreads them over workers, with the same result as on one.
#'   Designs of fewer than 2^17 cells (runs times terms; option
#'   `korvane.parallel_min_cells`) stay in the calling process whatever the
#'   plan: their folds cost less than shipping them to a worker.
#'   Progress is reported through progressr (see
#'   [progressr::handlers()]).
#'
#'   The choice depends on the split into folds: on a small sample,
#'   another split can choose a noticeably different number of
#'   components. `repeats` splits make the search a repeated
#'   cross-validation: the splits are drawn one after the other with
#'   [sample()] (the first is the one drawn without repeats), every fold of
#'   every split is a fit of its own, each run is held out once per split,
#'   PRESS and \eqn{PRESS_0}{PRESS0} are summed over the splits and the
#'   choice and its stopping rule above are made on those sums. The fit's
#'   Q2 is that of the sums; `pls$validation$folds` has one column per
#'   split and `pls$validation$pred` holds the held-out predictions
#'   averaged over the splits. A search of the degree and basis validates
#'   every candidate on the same splits. The folds' work grows in
#'   proportion to `repeats`.
#'
#'   What repeats buy was measured by `bench/ncomp-stability.R` (one sample
#'   of 200 runs of each function, the whole basis, splits drawn from ten
#'   seeds, accuracy on fresh runs): on the Ishigami function at degree 8,
#'   3 and then 5 splits narrow the spread of the number of components
#'   chosen markedly and avoid the worst of the single-split fits, but the
#'   typical error on fresh runs is no smaller (slightly larger on that
#'   sample); on the borehole function at degree 3, where Q2 is flat over
#'   a wide range of components, they hardly narrow the spread, and the
#'   accuracy on fresh runs does not depend on the choice. The time grows
#'   about in proportion to the number of splits. Repeats make the choice
#'   steadier where Q2 has a marked maximum; they do not make the
#'   metamodel better on average.
#'   `validation = "none"` with `ncomp = NULL` is an error.
#'
#'   The split into folds is drawn with [sample()]: call [set.seed()] first
#'   for a reproducible fit. The choice depends on the split: another
#'   seed can choose a rather different number of components, most of all
#'   on small samples with large bases, where Q² is flat around its
#'   maximum. The number chosen is the object's `ncomp`, the one printed
#'   and the one marked by `plot(fit, which = 2)` and by `plot(fit$pls)`
#'   (whose `validation$ncomp` holds it too).
#'
#' @section Degree and basis: With `degree = NULL` (the default) the total
#'   degrees 1, 2, ..., 10 are tried in turn, each truncated by `q` and
#'   `max_interaction`. At each degree the candidates are the whole basis
#'   and a sparse one (with `basis = "auto"`; only one of them with
#'   `"full"` or `"sparse"`), each fitted by the component search above on
#'   the same split of the runs into folds, and the one of largest validated
#'   Q2 is kept (the lower degree, and the whole basis, on a tie). The
#'   search stops after two degrees in a row that do not beat the best so
#'   far, or before a basis of more than 10 terms per run; the whole basis
#'   is no longer fitted after two degrees in a row that do not improve its
#'   own Q2 (it only gets worse past its best degree), and, beside sparse
#'   candidates, once its 1 - Q2 is more than 5 times the best candidate's
#'   (or 1.5 times at two degrees in a row), and at degrees with more terms
#'   than a training set has runs. The
#'   candidates tried are in the fit's `search` (a data frame: `degree`,
#'   `basis`, `terms`, `ncomp`, `q2`; `ncomp` is `NA` for the sparse
#'   candidates not chosen, whose terms are not fitted by PLS) and printed
#'   with it.
#'
#'   The sparse basis comes from a greedy forward selection (orthogonal
#'   matching pursuit) on the centred design: each step adds the term most
#'   correlated with the residual of the least-squares fit on the terms
#'   already kept. The number of terms is chosen by cross-validation of the
#'   whole selection, on the same folds: on each fold the selection runs on
#'   the training runs alone and predicts the held-out ones at every size;
#'   the size of smallest summed held-out error (the fewest terms within
#'   rounding of it) is kept, and its Q2 is the one compared with the other
#'   candidates. The selection is then run on all the runs to that size and
#'   its terms fitted by PLS with the component search. The fit's `q2` is
#'   the validated Q2 of the whole selection, the one the choice was made
#'   on; the `q2_path` of the last PLS fit, on terms chosen with all the
#'   runs, is optimistic.
#'   A sparse fit keeps only its terms: `terms`, `coef()`, `summary()` and
#'   [sobol_indices()] show those.
#'
#'   A search needs validation and chooses the components at every
#'   candidate: with `validation = "none"` or a fixed `ncomp`, give the
#'   degree (and keep `basis = "full"`).
#'
#' @param x The inputs: a numeric matrix or data frame, one row per run and
#'   one column per input, in the original units. Its column names, if any,
#'   must all be non-empty and distinct (they name the inputs in the terms,
#'   the indices and when predicting); without names the inputs are called
#'   `x1`, `x2`, ... and new data are matched by position. For the
#'   formula method, a formula `response ~ inputs` (`y ~ .` takes every
#'   other column of `data`, `y ~ . - z` all but `z`). Each term is one input; the
#'   interactions come from the basis.
#' @param y The output: a numeric vector, one value per row of `x`.
#' @param degree The largest total degree of the basis, 1 to 10, or `NULL`
#'   to choose it by validation (see *Degree and basis*).
#' @param q The exponent of the hyperbolic truncation, in (0, 1]: a term is
#'   kept when the q-norm of its degrees is at most `degree`. 1 keeps every
#'   term of total degree up to `degree`; smaller values drop high-order
#'   interactions.
#' @param max_interaction The largest number of inputs a term may involve.
#' @param lower,upper The bounds of the inputs' uniform laws: numeric
#'   vectors with one value per input, or a single value for all. Named
#'   vectors are matched to the inputs by name (every input once). `NULL`
#'   uses the sample's range of each input, with a message. The sample must
#'   lie within the bounds: a value outside is an error.
#' @param laws `NULL` for uniform inputs on \[`lower`, `upper`\], or the
#'   inputs' laws: a law made by [law_normal()], [law_uniform()], ... for
#'   every input, or a list of them, one per input, matched by name when it
#'   has the inputs' names. Give `lower` and `upper` or `laws`, not both.
#'   The sample must lie in the laws' supports, and not so far in a tail
#'   that \eqn{F(x)} rounds to 0 or 1: such values are an error. Through
#'   \eqn{z = 2 F(x) - 1} a function of an input of unbounded support
#'   converges more slowly with the degree than one of a uniform input (see
#'   *Convergence* in [laws]).
#' @param ncomp The number of PLS components, or `NULL` to choose it by
#'   cross-validation (see *Number of components*).
#' @param validation `"cv"` (`folds`-fold cross-validation), `"loo"`
#'   (leave one out) or `"none"`.
#' @param folds The number of cross-validation folds, used with
#'   `validation = "cv"` only. By default 10, or the number of runs when
#'   there are fewer.
#' @param repeats The number of splits into folds for a repeated
#'   cross-validation of the choices (1 to 100), with `validation = "cv"`
#'   only; see *Number of components*.
#' @param quiet `FALSE` to report, in one message after the fit, the fits
#'   behind it that ended before the components asked of them (the fit on
#'   all the runs, cross-validation folds whose training set was explained
#'   or exhausted) and whether the final model is affected; `TRUE` to say
#'   nothing. The report is kept in the object's `events` either way.
#' @param basis `"full"` (every term of the truncated basis), `"sparse"`
#'   (the terms kept by greedy forward selection) or `"auto"` (whichever
#'   validates better); see *Degree and basis*. `NULL` means `"auto"` when
#'   the degree is searched and `"full"` when it is given.
#' @param data For the formula method, a data frame holding the variables
#'   of the formula.
#' @param ... For the formula method, arguments passed on to the default
#'   method (`degree`, `q`, ...).
#' @return An object of class `"korvane_pce"`: a list with, among others,
#'   `coefficients` (the expansion's coefficient of every term, the constant
#'   first), `terms` (the degrees of every term, one row per term, the
#'   constant row first), `laws` (the inputs' laws, named), `lower` and
#'   `upper` (the ends of their supports), `degree` and `basis` (those
#'   chosen), `search` (the candidates tried, or `NULL`), `ncomp`, `r2`
#'   and `q2` (at `ncomp`), `fitted.values`, `residuals` and `pls`, the
#'   underlying
#'   [pls_fit()] object. It has methods for [print()], [summary()],
#'   [coef()], [predict()], [fitted()], [residuals()] and [plot()].
#' @seealso [sobol_indices()], [predict.korvane_pce()],
#'   [summary.korvane_pce()], [laws], [design_runs()].
#' @examples
#' set.seed(1)
#' x <- matrix(runif(900, -pi, pi), ncol = 3)
#' fit <- pce_fit(x, ishigami(x), degree = 6, lower = -pi, upper = pi)
#' fit
#' summary(fit)
#' head(coef(fit))
#' sobol_indices(fit)
#'
#' # The formula interface, with the sample's range as bounds
#' d <- data.frame(x1 = runif(200), x2 = runif(200))
#' d$y <- d$x1 + d$x1 * d$x2^2
#' pce_fit(y ~ ., data = d, degree = 3)
#'
#' # A normal and a uniform input, from a Latin hypercube design
#' laws <- list(a = law_normal(1, 0.2), b = law_uniform(0, 2))
#' x <- design_runs(100, laws)
#' fit <- pce_fit(x, exp(x$a) * x$b, degree = 4, laws = laws, ncomp = 8,
#'                validation = "none")
#' fit
#' sobol_indices(fit)
#' @export
pce_fit <- function(x, ...) {
  UseMethod("pce_fit")
}

#' @rdname pce_fit
#' @export
pce_fit.default <- function(x, y, degree = NULL, q = 1,
                            max_interaction = ncol(x), lower = NULL,
                            upper = NULL, ncomp = NULL, validation = "cv",
                            folds = 10, laws = NULL, basis = NULL,
                            quiet = FALSE, repeats = 1, ...) {
  # Recorded under the generic's name, for update() to call it again.
  call <- match.call()
  call[[1L]] <- as.name("pce_fit")
  folds_given <- !missing(folds)
  # `x` first: pce_fit("a", data = d) dispatches here, and the fault is
  # `x` not being a formula, not the `data` left in the dots.
  x <- check_numeric_matrix(x, "x", allow_na = FALSE)
  n <- nrow(x)
  d <- ncol(x)
  if (d < 1L) {
    abort_arg("x", "must have at least one column.")
  }
  named_inputs <- !is.null(check_input_names(colnames(x), "x"))
  if (!all(is.finite(x))) {
    abort_arg("x", "must contain only finite values.")
  }
  check_dots_empty(...)
  quiet <- check_flag(quiet, "quiet")
  y <- check_numeric_vector(y, "y", len = n, allow_na = FALSE,
                            finite = TRUE)
  searched <- is.null(degree)
  if (!searched) {
    degree <- check_count(degree, "degree", min = 1, max = 10)
  }
  basis <- if (is.null(basis)) {
    if (searched) "auto" else "full"
  } else {
    match_choice(basis, "basis", c("auto", "full", "sparse"))
  }
  q <- check_scalar(q, "q")
  if (q <= 0 || q > 1) {
    abort_arg("q", paste0("must be in (0, 1], not ", format_number(q), "."))
  }
  max_interaction <- check_count(max_interaction, "max_interaction",
                                 min = 1, max = d)
  validation <- match_choice(validation, "validation", .validation_choices)
  # Folds matter to cross-validation only; the default adapts to small
  # samples instead of failing on an argument the user never set.
  if (validation == "cv") {
    if (!folds_given) {
      folds <- max(2L, min(10L, n))
    }
    folds <- check_count(folds, "folds", min = 2, max = max(2, n))
  }
  repeats <- check_repeats(repeats, validation)
  inputs <- colnames(x)
  if (is.null(inputs)) {
    inputs <- default_inputs(d)
  }
  colnames(x) <- inputs

  if (is.null(laws)) {
    bounds <- resolve_bounds(x, lower, upper)
    fit_laws <- Map(law_uniform, bounds$lower, bounds$upper)
  } else {
    if (!is.null(lower) || !is.null(upper)) {
      abort_arg("laws", paste0(
        "cannot be given with `lower` or `upper`: give law_uniform() ",
        "for the uniform inputs."
      ))
    }
    fit_laws <- resolve_laws(laws, inputs)
    mapped <- map_laws(x, fit_laws)
    check_mapped(mapped, inputs)
  }
  names(fit_laws) <- inputs
  selected <- searched || basis != "full"
  if (selected) {
    check_selection(searched, ncomp, validation)
    # Stands in for the largest basis in the checks below; the search
    # checks each basis it builds.
    nterm <- .Machine$integer.max
  } else {
    terms <- chaos_terms(d, degree, q = q, max_interaction = max_interaction)
    colnames(terms) <- inputs
    nterm <- nrow(terms) - 1L
    if (nterm < 1L) {
      abort_arg("degree", "gives a basis with no term besides the constant.")
    }
    check_index_limit(as.double(n) * nterm, "degree", paste0(
      "the size of the design (", n, " runs times ", nterm, " terms)"
    ))
  }

  # The most components a fit can have: PLS on a centred design of rank at
  # most n - 1, each training set at least as small as the largest fold
  # leaves.
  n_train <- switch(validation,
    cv = n - ceiling(n / folds),
    loo = n - 1L,
    none = n
  )
  max_ncomp <- min(nterm, n_train - 1L)
  if (max_ncomp < 1L) {
    abort_arg("x", paste0("has too few rows (", n, ") for a fit",
                          if (validation != "none") " with validation",
                          "."))
  }
  chosen <- is.null(ncomp)
  if (chosen && validation == "none") {
    abort_arg("ncomp", paste0(
      "must be given when `validation` is \"none\": the number of ",
      "components is chosen by validation."
    ))
  }
  if (!chosen) {
    ncomp <- check_count(ncomp, "ncomp", min = 1, max = max_ncomp)
  }

  if (!any(y != y[1L])) {
    abort_arg("y", "is constant: there is nothing to fit.")
  }

  z <- if (is.null(laws)) {
    rescale_unit(x, bounds$lower, bounds$upper)
  } else {
    mapped$z
  }
  # One split for the whole search, drawn as pls_fit() draws it.
  fold_id <- if (validation != "none") make_folds(folds, n, validation)
  if (repeats > 1L) {
    # Further splits, one column each, drawn after the first.
    fold_id <- cbind(fold_id, vapply(seq_len(repeats - 1L), function(r) {
      make_folds(folds, n, validation)
    }, integer(n)), deparse.level = 0L)
  }
  search <- NULL
  search_q2 <- NULL
  if (selected) {
    sel <- select_basis(z, y, if (searched) seq_len(.max_degree) else degree,
                        q, max_interaction, inputs, basis, fold_id,
                        validation, n_train)
    if (is.null(sel$pls)) {
      abort_arg("degree", "gives a basis with no term besides the constant.")
    }
    terms <- sel$terms
    design <- sel$design
    pls <- sel$pls
    degree <- sel$degree
    basis <- sel$basis
    search <- sel$search
    if (basis == "sparse") search_q2 <- sel$q2
  } else {
    design <- legendre_design(z, terms[-1L, , drop = FALSE])
    pls <- pce_pls_worker(design, y, if (chosen) max_ncomp else ncomp,
                          fold_id, validation, chosen)
  }
  if (pls$ncomp == 0L) {
    abort_arg("y", paste0(
      "has no variation that the basis can fit: no PLS component could ",
      "be extracted from the design."
    ))
  }
  requested <- ncomp
  ncomp <- if (chosen) pls$validation$ncomp else pls$ncomp
  events <- fit_events_report(pls, ncomp, requested, chosen)
  if (!quiet && !is.null(events)) {
    message(events)
  }
  q2_path <- if (validation == "none") NULL else unname(pls$validation$q2)

  beta <- c(pls$intercept[ncomp], pls$coefficients[, ncomp])
  names(beta) <- c("(Intercept)", colnames(design))
  fitted <- expansion_sum(design, beta)
  names(fitted) <- rownames(x)

  structure(
    list(
      coefficients = beta,
      terms = terms,
      laws = fit_laws,
      lower = law_ends(fit_laws, 1L),
      upper = law_ends(fit_laws, 2L),
      degree = degree,
      basis = basis,
      search = search,
      q = q,
      max_interaction = max_interaction,
      ncomp = ncomp,
      ncomp_chosen = chosen,
      r2 = unname(pls$r2[ncomp]),
      # A sparse basis is validated as a whole selection: its Q2 is the one
      # the choice was made on, not the PLS refit's on terms chosen with
      # every run.
      q2 = if (!is.null(search_q2)) search_q2 else if (is.null(q2_path))
        NA_real_ else q2_path[ncomp],
      r2_path = unname(pls$r2),
      q2_path = q2_path,
      validation = validation,
      folds = if (validation == "cv") folds else NULL,
      repeats = repeats,
      fitted.values = fitted,
      residuals = y - fitted,
      y = y,
      # The mapped inputs, for refits on resampled runs.
      z = z,
      events = events,
      nobs = n,
      named_inputs = named_inputs,
      pls = pls,
      call = call
    ),
    class = "korvane_pce"
  )
}

#' @rdname pce_fit
#' @export
pce_fit.formula <- function(x, data, ...) {
  call <- match.call()
  call[[1L]] <- as.name("pce_fit")
  if (missing(data)) {
    abort_arg("data", "must be a data frame holding the formula's variables.")
  }
  if (!is.data.frame(data)) {
    abort_arg("data", paste0("must be a data frame, not ",
                             describe_type(data), "."))
  }
  # Missing values go through, for the default method to name them.
  mf <- formula_frame(x, data, "data", stats::na.pass)
  mt <- attr(mf, "terms")
  if (attr(mt, "response") == 0L) {
    abort_arg("x", "must be a formula with a response, such as `y ~ .`.")
  }
  inputs <- formula_inputs(mt)
  y <- stats::model.response(mf)
  # The inputs are the formula's terms, not every variable it mentions: a
  # variable taken out with `-` is not an input.
  # Column of the model frame that holds each term's variable (the term
  # labels quote non-syntactic names, the frame's names do not).
  factors <- attr(mt, "factors")
  x_in <- mf[apply(factors, 2L, function(v) which(v > 0))]
  response <- attr(mt, "variables")[[attr(mt, "response") + 1L]]
  fit <- formula_errors(pce_fit.default(x_in, y, ...),
                        response = deparse1(response))
  rhs <- stats::reformulate(inputs)
  environment(rhs) <- environment(mt)
  fit$formula_terms <- stats::terms(rhs)
  # The formula with its terms spelled out (no `.`), for formula() and
  # update().
  fit$formula <- stats::reformulate(inputs, response = response)
  environment(fit$formula) <- environment(mt)
  fit$call <- call
  fit
}

# The inputs of a formula's right-hand side: its terms, each one variable
# (the chaos basis makes the interactions), with the constant term kept.
formula_inputs <- function(mt) {
  labels <- attr(mt, "term.labels")
  if (length(labels) == 0L) {
    abort_arg("x", "must name at least one input on its right-hand side.")
  }
  if (any(attr(mt, "order") > 1L)) {
    abort_arg("x", paste0(
      "must list single inputs; the term ",
      encodeString(labels[attr(mt, "order") > 1L][1], quote = "'"),
      " is an interaction, and the basis makes those itself ",
      "(see `max_interaction`)."
    ))
  }
  if (attr(mt, "intercept") == 0L) {
    abort_arg("x", paste0(
      "must keep the constant term: the expansion always has one ",
      "(remove the `- 1` or `+ 0`)."
    ))
  }
  if (!is.null(attr(mt, "offset"))) {
    abort_arg("x", "must not have an offset().")
  }
  labels
}

# The default method names `x` and `y`, which the formula method's caller
# did not pass: their faults are in `data` (the response, or an input).
formula_errors <- function(expr, response) {
  tryCatch(expr, korvane_error_arg = function(e) {
    if (!e$arg %in% c("x", "y")) {
      stop(e)
    }
    problem <- sub("^`[xy]` ", "", conditionMessage(e))
    if (e$arg == "y") {
      problem <- paste0("has a response, ", encodeString(response,
                        quote = "'"), ", that ", problem)
    }
    abort_arg("data", problem)
  })
}

#' Refit a polynomial chaos metamodel with changed arguments
#'
#' Calls [pce_fit()] again with the call recorded in the fit, changed as
#' given, like [stats::update()] does for `lm` fits. For a fit made with a
#' formula, `formula.` changes it with [stats::update.formula()] (as in
#' `update(fit, . ~ . - x3)`). The variables are looked up again where
#' `update()` is called.
#'
#' @param object A metamodel fitted by [pce_fit()].
#' @param formula. For a fit made with a formula, the changes to it.
#' @param ... Arguments of [pce_fit()] to change (`degree = 4`, ...); `NULL`
#'   removes one.
#' @param evaluate `FALSE` to return the new call instead of evaluating it.
#' @return The new fit, or the call when `evaluate` is `FALSE`.
#' @examples
#' set.seed(6)
#' d <- data.frame(a = runif(100), b = runif(100), c = runif(100))
#' d$y <- d$a + d$b^2
#' fit <- pce_fit(y ~ ., data = d, degree = 2, lower = 0, upper = 1)
#' update(fit, . ~ . - c, degree = 3)
#' @export
update.korvane_pce <- function(object, formula., ..., evaluate = TRUE) {
  call <- stats::getCall(object)
  if (is.null(call)) {
    abort_arg("object", "has no recorded call to update.")
  }
  if (!missing(formula.)) {
    old <- formula(object)
    if (is.null(old)) {
      abort_arg("formula.", "can only change a fit made with a formula.")
    }
    call$x <- stats::update(old, formula.)
  }
  extras <- match.call(expand.dots = FALSE)$...
  for (a in names(extras)) {
    call[[a]] <- extras[[a]]
  }
  if (evaluate) eval(call, parent.frame()) else call
}

#' @export
formula.korvane_pce <- function(x, ...) {
  x$formula
}

# model.frame() whose failures (a variable not in the data, a column of
# the wrong type, a missing value under na.fail) become errors naming the
# argument.
formula_frame <- function(formula, data, arg, na_action) {
  tryCatch(
    stats::model.frame(formula, data = data, na.action = na_action),
    error = function(e) {
      abort_arg(arg, paste0(
        "does not fit the formula: ", conditionMessage(e), "."
      ))
    }
  )
}

# A sample outside its laws' supports, or where F(x) is 0 or 1 (the map
# cannot tell such values apart), cannot be fitted.
check_mapped <- function(mapped, inputs) {
  for (what in c("outside", "saturated")) {
    bad <- mapped[[what]]
    if (any(bad)) {
      j <- which(colSums(bad) > 0)[1]
      abort_arg("x", paste0(
        "has values ", if (what == "outside") {
          "outside the support of their law"
        } else {
          "so far in a tail of their law that F(x) is 0 or 1"
        }, ": input ", encodeString(inputs[j], quote = "'"), ", ",
        format_rows(which(bad[, j])), "."
      ))
    }
  }
}

# The lower (1) or upper (2) ends of the laws' supports, named by input.
law_ends <- function(laws, end) {
  vapply(laws, function(law) law$support[[end]], numeric(1))
}

# The laws of a fit; fits made before there were laws have bounds only.
fit_laws_of <- function(object) {
  if (!is.null(object$laws)) {
    return(object$laws)
  }
  laws <- Map(law_uniform, object$lower, object$upper)
  names(laws) <- names(object$lower)
  laws
}

# Bounds of the uniform laws, one per input; NULL takes the sample's range.
resolve_bounds <- function(x, lower, upper) {
  inputs <- colnames(x)
  d <- ncol(x)
  lo <- apply(x, 2L, min)
  hi <- apply(x, 2L, max)
  missing <- c(if (is.null(lower)) "lower", if (is.null(upper)) "upper")
  if (length(missing)) {
    message("Bounds not given (`", paste(missing, collapse = "`, `"),
            "`): taking the range of the sample for each input.")
  }
  lower <- if (is.null(lower)) lo else check_bounds(lower, "lower", inputs)
  upper <- if (is.null(upper)) hi else check_bounds(upper, "upper", inputs)
  if (!length(missing)) {
    bad <- which(!(lower < upper))
    if (length(bad)) {
      abort_arg("upper", paste0(
        "must be above `lower` for every input; input ",
        encodeString(inputs[bad[1]], quote = "'"), " has lower ",
        format(lower[bad[1]]), " and upper ", format(upper[bad[1]]), "."
      ))
    }
  }
  check_inside(lo, lower, inputs, "lower", "below")
  check_inside(hi, upper, inputs, "upper", "above")
  # Left: a constant input whose range stands in for a bound.
  bad <- which(!(lower < upper))
  if (length(bad)) {
    abort_arg("x", paste0(
      "has a constant input, ", encodeString(inputs[bad[1]], quote = "'"),
      ": give `lower` and `upper`."
    ))
  }
  names(lower) <- inputs
  names(upper) <- inputs
  list(lower = lower, upper = upper)
}


# The basis is orthogonal for the uniform law on the bounds only: a sample
# outside them means the bounds, or the data, are wrong.
check_inside <- function(extreme, bound, inputs, arg, side) {
  out <- if (side == "below") extreme < bound else extreme > bound
  if (any(out)) {
    j <- which(out)[1]
    abort_arg(arg, paste0(
      "must contain the sample: input ", encodeString(inputs[j], quote = "'"),
      " has values ", side, " it (", format(extreme[j], digits = 7),
      " vs ", format(bound[j], digits = 7), ")",
      if (sum(out) > 1L) paste0(", as do ", sum(out) - 1L, " more inputs"),
      "."
    ))
  }
}

# constant + sum_k coef[k + 1] * design[, k], adding the terms in order
# from the constant, without the BLAS.
expansion_sum <- function(design, coef) {
  terms <- rbind(rep(coef[[1L]], nrow(design)), t(design) * coef[-1L])
  as.vector(rowsum(terms, rep.int(1L, nrow(terms)), reorder = FALSE))
}

# Repeated splits are for cross-validation: leave-one-out has only one.
check_repeats <- function(repeats, validation) {
  repeats <- check_count(repeats, "repeats", min = 1, max = 100)
  if (repeats > 1L && validation != "cv") {
    abort_arg("repeats", paste0(
      "must be 1 when `validation` is \"", validation, "\": only ",
      "cross-validation splits the runs at random."
    ))
  }
  repeats
}

check_dots_empty <- function(...) {
  if (...length()) {
    dots <- names(list(...))
    what <- if (is.null(dots) || !nzchar(dots[1])) {
      "an unnamed argument"
    } else {
      paste0("`", dots[1], "`")
    }
    abort_arg("...", paste0("must be empty; got ", what, "."))
  }
}

#' @export
print.korvane_pce <- function(x, digits = 4, ...) {
  cat("Polynomial chaos metamodel (Legendre basis, PLS)\n")
  # How good it is comes first.
  stats <- format_stats(c(x$r2, x$q2), digits)
  cat("  Q2 = ", stats[2], q2_label(x), ", R2 = ", stats[1], "\n", sep = "")
  cat("  ", length(x$lower), " inputs, ", x$nobs, " runs; degree ",
      x$degree, ", q = ", format(x$q), ", at most ", x$max_interaction,
      "-input interactions: ", nrow(x$terms), " terms\n", sep = "")
  cat("  ", x$ncomp, " PLS component", if (x$ncomp != 1L) "s",
      ncomp_rule(x), "\n", sep = "")
  laws <- fit_laws_of(x)
  cat("  Laws:\n")
  cat(paste0("    ", format(names(laws)), " ~ ",
             vapply(laws, format, character(1)), "\n"), sep = "")
  print_search(x$search, x$basis, digits)
  invisible(x)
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

ncomp_rule <- function(x) {
  if (!isTRUE(x$ncomp_chosen)) {
    return("")
  }
  paste0(" (largest ", q2_label(x, bare = TRUE), " Q2)")
}

q2_label <- function(x, bare = FALSE) {
  label <- switch(x$validation,
    cv = paste0(x$folds, "-fold cross-validated",
                if (isTRUE(x$repeats > 1L)) {
                  paste0(", ", x$repeats, " splits")
                }),
    loo = "leave-one-out",
    none = "no validation"
  )
  if (bare) label else paste0(" (", label, ")")
}

#' Summarise a polynomial chaos metamodel
#'
#' Reports the size of the basis, the number of PLS components, the
#' coefficient of determination R² on the sample and the validated Q², the
#' inputs' laws and the ends of their supports, and the terms that carry
#' the most variance. Warns, as [sobol_indices()] does, when the validated
#' Q² is below 0.9 or the number of components chosen is the largest the
#' search could explore (see the *Warnings* section of [sobol_indices()]).
#'
#' @param object A metamodel fitted by [pce_fit()].
#' @param n_terms How many of the largest terms to list.
#' @param x A `"summary.korvane_pce"` object.
#' @param digits Significant digits to print.
#' @param ... Unused.
#' @return `summary()`: an object of class `"summary.korvane_pce"`, a list
#'   with `n_terms` (basis size, constant included), `ncomp`, `r2`, `q2`,
#'   `bounds` (a data frame: `input`, `law`, `lower`, `upper`),
#'   `largest` (a data frame of the largest terms: `term`, `coefficient`
#'   and `share`, the term's share of the metamodel's variance), `terms`
#'   (the labels of every non-constant term kept) and `search` (the
#'   candidates of a search, or `NULL`), printed by its `print()` method.
#' @examples
#' set.seed(2)
#' x <- matrix(runif(600, -pi, pi), ncol = 3)
#' fit <- pce_fit(x, ishigami(x), degree = 5, lower = -pi, upper = pi)
#' summary(fit, n_terms = 5)
#' @export
summary.korvane_pce <- function(object, n_terms = 10, ...) {
  n_terms <- check_count(n_terms, "n_terms", min = 1)
  warn_trust(object)
  beta <- object$coefficients
  v_term <- unname(term_variances(object$terms, beta))
  v_term[1L] <- 0
  v <- fsum(v_term)
  keep <- largest_first(v_term[-1L], n_terms) + 1L
  largest <- data.frame(
    term = names(beta)[keep],
    coefficient = unname(beta[keep]),
    share = unname(v_term[keep]) / v
  )
  structure(
    list(
      n_terms = nrow(object$terms), ncomp = object$ncomp, r2 = object$r2,
      q2 = object$q2, nobs = object$nobs, degree = object$degree,
      q = object$q, max_interaction = object$max_interaction,
      constant = unname(beta[1L]), variance = v,
      bounds = data.frame(input = names(object$lower),
                          law = vapply(fit_laws_of(object), format,
                                       character(1), USE.NAMES = FALSE),
                          lower = unname(object$lower),
                          upper = unname(object$upper)),
      largest = largest, label = q2_label(object),
      rule = ncomp_rule(object), basis = object$basis,
      search = object$search, terms = names(beta)[-1L]
    ),
    class = "summary.korvane_pce"
  )
}

# Positions of the n largest values, largest first, ties by position.
largest_first <- function(v, n) {
  o <- order(-v, seq_along(v))
  o[seq_len(min(n, length(o)))]
}

#' @rdname summary.korvane_pce
#' @export
print.summary.korvane_pce <- function(x, digits = 4, ...) {
  cat("Polynomial chaos metamodel (Legendre basis, PLS)\n\n")
  cat("Runs:           ", x$nobs, "\n")
  cat("Basis:          ", x$n_terms, " terms (degree ", x$degree, ", q = ",
      format(x$q), ", at most ", x$max_interaction, "-input interactions)\n",
      sep = "")
  if (identical(x$basis, "sparse")) {
    cat("Terms kept:     ", x$n_terms, " (sparse, by greedy forward ",
        "selection)\n", sep = "")
  }
  cat("PLS components: ", x$ncomp, x$rule, "\n", sep = "")
  stats <- format_stats(c(x$r2, x$q2), digits)
  cat("R2:             ", stats[1], "\n", sep = "")
  cat("Q2:             ", stats[2], x$label, "\n", sep = "")
  cat("Mean:           ", format(x$constant, digits = digits),
      "   variance: ", format(x$variance, digits = digits), "\n", sep = "")
  cat("\nInput laws and their supports\n")
  print(x$bounds, digits = digits, row.names = FALSE)
  cat("\nLargest terms\n")
  largest <- x$largest
  largest$coefficient <- format(largest$coefficient, digits = digits)
  # A share of the variance, in [0, 1]: fixed decimals, as the indices.
  largest$share <- formatC(largest$share, format = "f", digits = digits)
  print(largest, row.names = FALSE, right = TRUE)
  if (!is.null(x$search)) cat("\n")
  print_search(x$search, x$basis, digits)
  invisible(x)
}

#' Coefficients of a polynomial chaos metamodel
#'
#' @param object A metamodel fitted by [pce_fit()].
#' @param ... Unused.
#' @return The coefficient of every term of the expansion, named by the
#'   term, the constant term `(Intercept)` first. Multiplying each by its
#'   Legendre product of the inputs rescaled to \[-1, 1\] and adding gives
#'   the prediction.
#' @examples
#' set.seed(3)
#' x <- matrix(runif(200), ncol = 2)
#' fit <- pce_fit(x, 1 + x[, 1] - 2 * x[, 2]^2, degree = 2,
#'                lower = 0, upper = 1)
#' coef(fit)
#' @export
coef.korvane_pce <- function(object, ...) {
  object$coefficients
}

#' Predict with a polynomial chaos metamodel
#'
#' Evaluates the fitted expansion at new input points given in the original
#' units: they are mapped onto \[-1, 1\] through the fit's laws as in
#' [law_to_unit()] (rescaled with the bounds for uniform inputs), the
#' Legendre products of every term evaluated, and their sum weighted by the
#' coefficients added to the constant term.
#'
#' Points outside the bounds of a uniform input are extrapolated, with a
#' warning that names their rows: the polynomial is only fitted, and the
#' indices only meaningful, within them. For an input of any other law,
#' points outside its support or so far in a tail that \eqn{F(x)} rounds
#' to 0 or 1 are mapped to \eqn{z = -1} or 1, the end of the basis's
#' interval, with a warning that names their rows; never to an infinity.
#'
#' @param object A metamodel fitted by [pce_fit()].
#' @param newdata A numeric matrix or data frame of inputs. When the fit's
#'   `x` had column names and `newdata` has column names, its columns are
#'   matched by name: every input must be found exactly once, other columns
#'   are ignored, and a partial match is an error. When either has no
#'   names, they are matched by position and `newdata` must have one column
#'   per input.
#'   For a metamodel fitted with a formula, a data frame holding the
#'   formula's inputs. When missing, the fitted values are returned.
#' @param ... Unused.
#' @return A numeric vector of predictions, one per row of `newdata`; a
#'   row with a missing input gets a missing prediction.
#' @examples
#' set.seed(4)
#' x <- matrix(runif(900, -pi, pi), ncol = 3)
#' fit <- pce_fit(x, ishigami(x), degree = 6, lower = -pi, upper = pi)
#' x_new <- matrix(runif(30, -pi, pi), ncol = 3)
#' cbind(predicted = predict(fit, x_new), true = ishigami(x_new))
#' @export
predict.korvane_pce <- function(object, newdata, ...) {
  if (missing(newdata) || is.null(newdata)) {
    return(object$fitted.values)
  }
  inputs <- names(object$lower)
  if (!is.null(object$formula_terms)) {
    if (!is.data.frame(newdata)) {
      abort_arg("newdata", paste0(
        "must be a data frame for a metamodel fitted with a formula, not ",
        describe_type(newdata), "."
      ))
    }
    newdata <- formula_frame(object$formula_terms, newdata, "newdata",
                             stats::na.pass)
  }
  newdata <- check_numeric_matrix(newdata, "newdata")
  # A fit on unnamed columns (its inputs named x1, x2, ...) goes by position.
  named <- !isFALSE(object$named_inputs)
  newdata <- match_columns(newdata, if (named) inputs, "newdata",
                           length(inputs))
  colnames(newdata) <- inputs
  laws <- fit_laws_of(object)
  mapped <- map_laws(newdata, laws, "newdata")
  warn_unmapped(mapped, laws, "newdata")
  z <- mapped$z
  design <- legendre_design(z, object$terms[-1L, , drop = FALSE])
  f <- expansion_sum(design, object$coefficients)
  names(f) <- rownames(newdata)
  f
}

#' Diagnostic plots of a polynomial chaos metamodel
#'
#' `which = 1` plots the fitted values against the observed outputs, with
#' the identity line; `which = 2` plots R² and the validated Q² against the
#' number of PLS components, marking the number kept.
#'
#' @param x A metamodel fitted by [pce_fit()].
#' @param which 1 or 2, the plot to draw.
#' @param ... Passed on to [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' set.seed(5)
#' x <- matrix(runif(600, -pi, pi), ncol = 3)
#' fit <- pce_fit(x, ishigami(x), degree = 5, lower = -pi, upper = pi)
#' plot(fit)
#' plot(fit, which = 2)
#' @export
plot.korvane_pce <- function(x, which = 1, ...) {
  which <- check_count(which, "which", min = 1, max = 2)
  if (which == 1L) {
    graphics::plot(x$y, x$fitted.values, xlab = "observed",
                   ylab = "fitted", main = "Polynomial chaos metamodel",
                   ...)
    graphics::abline(0, 1, col = "grey50")
  } else {
    k <- seq_along(x$r2_path)
    q2 <- if (is.null(x$q2_path)) rep(NA_real_, length(k)) else x$q2_path
    range_y <- range(c(x$r2_path, q2), na.rm = TRUE)
    graphics::plot(k, x$r2_path, type = "l", ylim = range_y,
                   xlab = "PLS components", ylab = "R2 and Q2",
                   main = "Fit by number of components", ...)
    graphics::lines(k, q2, lty = 2)
    graphics::abline(v = x$ncomp, col = "grey50")
    graphics::legend("bottomright", legend = c("R2", "Q2"), lty = 1:2,
                     bty = "n")
  }
  invisible(x)
}
