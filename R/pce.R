# Polynomial chaos metamodel: a truncated Legendre expansion of the output
# in the inputs mapped onto [-1, 1], its coefficients estimated by PLS on
# the centred design. The expansion's constant term is the PLS intercept.
# The exported functions check the user's arguments and word every failure
# in their terms; the worker (R/pce-worker.R) computes.

# The most splits of a repeated cross-validation.
.max_repeats <- 100L

#' Fit a polynomial chaos metamodel by partial least squares
#'
#' Builds a surrogate of a model (typically an expensive simulator) from a
#' sample of its runs: a Legendre polynomial chaos expansion of the output
#' in the inputs, whose coefficients are estimated by a single-response PLS
#' regression. The inputs are taken as independent, each uniform on
#' \[`lower`, `upper`\] (one interval per column, rescaled to \[-1, 1\]
#' with [rescale_unit()]) or following the law given in `laws` (normal,
#' lognormal, beta, ... see [laws]), mapped to \[-1, 1\] as `map` says
#' (see *Maps of the inputs*); the basis is
#' the truncated set of multi-indices of [chaos_terms()]; the design
#' matrix comes from [legendre_design()] without its constant term, since
#' the PLS regression centres the design and the response and its
#' intercept is the expansion's constant term. The coefficient of every
#' other term is the PLS regression coefficient of its column. With the
#' fitted expansion, [sobol_indices()] gives the inputs' sensitivity
#' indices at no further cost.
#'
#' @section Maps of the inputs: A uniform input is mapped linearly from its
#'   bounds, whatever `map` says. Any other input is mapped, with the
#'   default `map = "natural"`, through its law's *natural variable* (see
#'   [laws]: \eqn{x}{x} itself for a normal, beta, triangular or truncated
#'   normal law, \eqn{\log x}{log x} for a lognormal one), linearly from
#'   the ends of that variable's support where they are finite and from the
#'   sample's range where they are not. A response that is smooth in the
#'   input stays smooth in that variable, and the expansion converges at
#'   the rate of the law's own polynomials. The Legendre terms of such an
#'   input are not orthogonal under its law, so the indices are computed
#'   from the expansion rewritten, exactly, in the orthonormal polynomials
#'   of the laws ([sobol_indices()]). [predict()] extrapolates beyond the
#'   range the map was built on. It warns, naming the rows, of the points
#'   the fit does not cover: outside a bounded law's support, and for an
#'   unbounded law beyond its quantiles at `r format(.map_tail)` and
#'   1 - `r format(.map_tail)` (or the sample, where it reaches further);
#'   runs drawn from the laws, such as a test sample, are covered. (A map
#'   built on those quantiles instead of the sample's range gave larger
#'   held-out errors on the borehole function.)
#'
#'   `map = "cdf"` maps every non-uniform input by \eqn{z = 2 F(x) - 1}{z =
#'   2 F(x) - 1} ([law_to_unit()]), which makes it uniform, so the indices
#'   read off the squared coefficients; but through it a function of an
#'   input of unbounded support converges slowly with the degree (see
#'   *Convergence* in [laws]). On the borehole function with its classical
#'   laws (a normal and a lognormal input among six uniform ones), the
#'   natural map leaves a far smaller held-out error than the map through F
#'   (`bench/accuracy.R` measures both). A law without a natural variable (a
#'   [law_custom()] without `natural`) is mapped through F either way.
#'
#' @section Number of components: When `ncomp` is `NULL`, the number of
#'   components kept is the one with the largest validated
#'   \eqn{Q^2 = 1 - PRESS / PRESS_0}{Q2 = 1 - PRESS / PRESS0} (see
#'   [pls_fit()]), the fewest
#'   on a tie, all folds sharing one split of the runs: the rule by which
#'   [pls_fit()] suggests its number. Every component of every fold is
#'   computed once: each fold fits components until the number with its
#'   smallest held-out error is followed by at least half as many components
#'   again (and at least `r search_margin(0L)`) that do not beat it, or it
#'   reaches the limit (the number of non-constant terms, and one less than
#'   the size of its training set), or it has nothing left to fit. The choice
#'   is then made over the components that every fold has reached; it is
#'   settled when the same margin (half the chosen number, at least
#'   `r search_margin(0L)`) follows it, or the limit is reached, or the fit on
#'   all the runs stops for want of anything left to fit. Otherwise the folds
#'   go on to that margin and the choice is made again. The folds are
#'   independent fits and run through the future framework:
#'   `future::plan(future::multicore)` (or any other plan) spreads them over
#'   workers, with the same result as on one. Designs of fewer than
#'   `r format(parallel_min_cells())` cells (runs times terms; option
#'   `korvane.parallel_min_cells`) stay in the calling process whatever the
#'   plan: their folds cost less than shipping them to a worker. Progress
#'   shows as *Progress and interrupts* says.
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
#'   degrees 1, 2, ..., `r .max_degree` are tried in turn (or those given
#'   to `degree`, such as `2:6`), each truncated by `q` and
#'   `max_interaction`, and the basis is sparse: only the terms that a
#'   greedy forward selection keeps (see *Sparse selection*). The search
#'   stops after `r .degree_patience` degrees in a row that do not improve
#'   on the best. With `basis = "full"`, each degree's whole basis is fitted
#'   instead (see *Whole bases*).
#'
#'   A given degree with `basis = "sparse"` selects from its whole basis
#'   when that has at most `r .terms_per_run` terms per run, and otherwise
#'   runs the selection of a search through the degrees up to it.
#'
#'   A search needs validation and chooses the components at every
#'   candidate: with `validation = "none"` or a fixed `ncomp`, give the
#'   degree (and keep `basis = "full"`).
#'
#'   The degrees tried are in the fit's `search` and printed with it (see
#'   *The search table*). A sparse fit keeps only its terms: `terms`,
#'   `coef()`, `summary()` and [sobol_indices()] show those.
#'
#' @section Sparse selection: The selection is orthogonal matching pursuit
#'   on the centred design: each step adds the term most correlated with
#'   the residual of the least-squares fit on the terms already kept. It
#'   is one path on all the runs, continued from degree to degree.
#'
#'   *The terms it may take.* Up to degree `r .pool_base`, the whole basis.
#'   Beyond it, that basis, the terms of one input up to the degree, the
#'   terms kept so far, and their children: one input's degree raised by
#'   one or two, within the truncation, a child being taken when, for each
#'   input of degree 2 or more in it, the term with that degree lowered by
#'   one or two is kept. At most `r format(.pool_max)` terms, the children
#'   of the terms carrying the largest part of the fit first; of the basis
#'   up to degree `r .pool_base`, at most `r .pool_base_max` terms beside
#'   those kept, the most correlated with the residual (this binds only
#'   with many inputs). So a search reaches high degrees in many inputs
#'   where the whole basis would be far too large.
#'
#'   *How many terms it keeps.* The fits along the path are nested least
#'   squares, whose exact leave-one-out errors come with the path; the
#'   size kept is the one of smallest corrected leave-one-out error
#'   (inflated by
#'   \eqn{n / (n - P) (1 + tr(C^{-1}) / n)}{n / (n - P) (1 + tr(C^-1) / n)}
#'   for \eqn{P}{P} terms whose columns, scaled to unit mean square, have
#'   the second-moment matrix \eqn{C}{C}). The path goes at most
#'   `r path_margin(0L)` terms (or an eighth of the best size) past it, and
#'   never past a third of the runs nor `r .path_max` terms (its cap),
#'   unless the folds measure it past the cap (see *Checking a selection
#'   on the folds*).
#'
#'   *From degree to degree.* Each degree continues the path from the best
#'   size so far, so the criterion never gets worse from one degree to the
#'   next; the search stops after `r .degree_patience` degrees in a row
#'   that do not improve it, or at a degree where the path holds its cap,
#'   since no higher degree could add a term (the table's `stopped` reads
#'   "path at its cap"), or at one whose criterion is at most
#'   `r format(.rss_negligible)` of the output's variance, where the final
#'   PLS fit stops as explained to rounding level (`stopped` reads "error
#'   at the floor of the fit"; NIPALS with in-place deflation itself goes
#'   on to the rounding of double precision, as `bench/high-degree.R`
#'   measures). The terms kept are then fitted by PLS, the number of
#'   components chosen by cross-validation as above.
#'
#'   *Past degree `r .native_degree`.* The Legendre polynomials come from
#'   their three-term recurrence (see [legendre_design()]). A search past
#'   it is kept to degrees up to `r .native_degree` when its largest
#'   design would not fit the memory budget ([korvane_options]) but those
#'   degrees would, and when an input's law is unbounded and mapped by its
#'   natural variable from the runs' range (`map = "natural"`): there a
#'   polynomial of higher degree extrapolates wildly beyond the runs, where
#'   the law still has mass, and the indices, read under the law, would
#'   follow it; a degree above `r .native_degree` given with such an input
#'   is refused (`map = "cdf"` has no such limit). A bounded law's change
#'   of basis holds to rounding up to degree `r .max_degree`.
#'
#' @section Checking a selection on the folds: Further steps guard
#'   the selection, each taken only where its cost is modest. Cost is
#'   counted in multiply-adds: runs times candidate terms times steps of
#'   the path, over the folds where there are folds.
#'
#'   *Selected again.* Where that costs at most
#'   `r format_work(.reselect_work)` (runs times pool times terms kept), a
#'   path is selected again from nothing on the best degree's pool, else,
#'   where that pool was cut at `r format(.pool_max)` terms, on the terms
#'   the path kept (the table's `selected_again`); it is
#'   kept where its criterion is the lower.
#'
#'   *Cross-validated.* Where the runs are few for the pool (the folds'
#'   paths cost at most `r format_work(.cv_work)`), the whole selection is
#'   cross-validated on the folds: on each fold the path runs on the
#'   training runs over the best degree's pool to the size kept and
#'   predicts the held-out runs: the leave-one-out error of a path chosen
#'   on all the runs is optimistic, most of all with many inputs and few
#'   runs.
#'
#'   *The whole search again.* A path on the final pool alone can select
#'   far worse than the one that reached it through the degrees. Where the
#'   folds' error at the size kept is more than `r .cv_disagree` times the
#'   criterion's, and the search over the folds costs at most
#'   `r format_work(.cv_search_work)`, each fold runs the whole search
#'   again on its training runs and predicts its held-out runs by the
#'   least-squares fit on the terms it kept, and that is the error at the
#'   size kept.
#'
#'   *Cut back, or sized by the folds.* Where that error, as 1 - Q2, is
#'   more than `r .overfit_ratio` times the smallest along the path and
#'   above it by more than `r .overfit_loss`, the path went on fitting
#'   noise: it is cut back to the fewest terms whose cross-validated error
#'   is within `r 100 * .path_tolerance` % of the smallest, and the Q2 is
#'   that of the size kept. Where instead the folds' error agrees with the
#'   criterion's (within `r .cv_disagree` times) and the path kept is the
#'   one selected again on the final pool, which the folds' paths repeat
#'   on fewer runs, the folds size it: the fewest terms whose
#'   cross-validated error is within `r 100 * .path_tolerance` % of the
#'   smallest, a size for the folds' training runs, is scaled up by the
#'   ratio of all the runs to those, and the path is cut back to it where
#'   it is shorter (the table's `size_rule` reads "sized by the folds").
#'
#'   *Past its cap.* Where the path stopped at its cap and the folds'
#'   paths to half the runs cost at most `r format_work(.cv_work)`, the
#'   path goes on from its cap, on the best degree's pool, up to half the
#'   runs (its criterion chooses nothing there: past a third of the runs
#'   the leave-one-out error of a path chosen on all the runs is too
#'   optimistic to choose by), and the folds' paths run as long. The
#'   fewest terms whose cross-validated error is within
#'   `r 100 * .path_tolerance` % of the smallest, scaled up by the ratio
#'   of all the runs to the folds' training runs, is the evidence: where it
#'   is past the cap, the longer path is cut back to it, and the Q2 is the
#'   folds' at that size (`size_rule` reads "past its cap, sized by the
#'   folds"); else the path stays at its cap, and the steps above use the
#'   folds' errors up to it.
#'
#' @section Whole bases: With `basis = "full"`, each degree's whole basis
#'   is fitted by the component search, on the same split of the runs into
#'   folds, and the one of largest validated Q2 is kept; the search stops
#'   after `r .degree_patience` degrees in a row that do not beat the best,
#'   or before a basis of more than `r .terms_per_run` terms per run.
#'
#' @section The search table: The fit's `search` is a data frame, one row
#'   per degree tried: `degree`, `basis`, `pool` (the terms the path could
#'   take), `terms` (kept, the constant included), `ncomp` (the components
#'   chosen, for the candidate kept), `q2_loo` and `q2_pls` (see *The
#'   fit's Q2*), `pool_rule` (`"whole basis"`, or `"grown"` from the terms
#'   kept), `selected_again` (`"on the pool"` or `"on its terms"` where the
#'   path kept was selected again from nothing, else `NA`), `size_rule`
#'   (`"sized by the folds"`, `"past its cap, sized by the folds"` or
#'   `"cut back by its cross-validated error"`, else `NA`), `cv_checked`
#'   (whether the folds measured the sparse selection; `NA` for a whole
#'   basis, whose PLS fit they measure),
#'   `stopped` (`"path at its cap"` or `"error at the floor of the fit"`
#'   where the search stopped for that reason, else `NA`) and `chosen`.
#'
#' @section The fit's Q2: The Q2 that the fit reports (its `q2`, printed
#'   by [print()] and [summary()], and the one [validate_on()] sets beside
#'   the error on test runs) estimates the error of the metamodel on new
#'   runs: it is the cross-validated Q2 of the whole procedure that made
#'   it. On each fold (on fewer than `r .refit_split_below` runs, each
#'   half of a fold, its runs taken in turn: a fit on a tenth fewer runs
#'   is markedly worse there, and the Q2 would be pessimistic), the
#'   procedure is done again on the training runs alone, with what the
#'   search chose left to choose: the degrees, the
#'   sparse selection with its pools and its size rules, and the number of
#'   PLS components, validated on the split of those runs that the other
#'   folds make (a split left with one fold is cut into as many folds as
#'   it had, the runs taken in turn); its metamodel then predicts the
#'   held-out runs. Their \eqn{PRESS / PRESS_0}{PRESS / PRESS0}, with
#'   \eqn{PRESS_0}{PRESS0} the error of the folds' training means, summed
#'   over the repeats, is the fit's `refit_error`: the procedure's mean
#'   error on a fold's fewer runs. The inputs are mapped once, as the
#'   fit maps them. Every step is redone, down to the whole search run
#'   again on each inner fold where the fit would run it to decide whether
#'   to cut a selection back (see *Degree and basis*). A fold weighs the
#'   work of its search's steps (a reselection, the folds' paths) as at
#'   all the runs (times the square of all the runs over its own), so that
#'   it takes the steps the fit on all the runs would take. A fit that
#'   chose nothing on the folds (a given degree and number of components)
#'   has that error in the folds' Q2 of its PLS fit, which is then its
#'   `q2`. Under
#'   leave-one-out validation, the procedure is redone on ten folds of
#'   the runs taken in turn (every tenth run; nothing is drawn), each
#'   refit choosing its components by leave-one-out on its own runs:
#'   once per run would cost as many fits as there are runs.
#'
#'   From `r .refit_some_from` runs of a cross-validation, it is done
#'   again on some of the folds only, the fit on all the runs and its plan
#'   unchanged: in each split, the fewest folds (at least 2) that hold out
#'   `r .refit_held` runs together, spread evenly from the first to the
#'   last, the same on any plan. Each trains on the runs of a fold of the
#'   fit, as before; where it has 8 folds or more of its own, it
#'   validates on them merged in pairs (the first and second, the third
#'   and fourth, ...), for it runs the folds' paths again on each. A
#'   refit costs about as much as the fit, and with every fold refitted
#'   they were most of the time of a large fit; the error of a
#'   sum of squares over that many held-out runs spreads by a few percent
#'   of itself, less than the procedure's outcome does from one fold to
#'   the next. Measured against the error on new runs from 1000 to 4000
#'   runs (`bench/q2-at-scale.R`), the Q2 kept as near it as with every
#'   fold refitted, while fewer, larger folds (refits on a fifth fewer
#'   runs, as with `folds = 5`) made it the more pessimistic. The print
#'   says how many folds were redone.
#'
#'   Where the procedure's outcome spreads (a few refits orders of magnitude
#'   worse than the rest, as on smooth functions fitted to near rounding, or
#'   the fit itself worse than most of them), that mean is not the error of
#'   the fit on all the runs. The fit's \eqn{1 - Q^2}{1 - Q2} (`cv_error`) is
#'   `refit_error` held between two bounds through the refits: for refit
#'   \eqn{i}{i}, \eqn{e_i}{e_i} is its held-out runs' PRESS over their
#'   PRESS0, and \eqn{d_i}{d_i} its mean squared difference from the fit,
#'   over the variance of the response, at runs made of the training inputs
#'   (up to ten copies of them, input \eqn{j}{j} of copy \eqn{s}{s} shifted
#'   cyclically by \eqn{s (j - 1)}{s (j - 1)} steps: no response is needed
#'   there). As errors are distances, the fit's lies between \eqn{(\sqrt{d_i}
#'   - \sqrt{e_i})^2}{(sqrt(d_i) - sqrt(e_i))^2} (where \eqn{d_i > e_i}{d_i >
#'   e_i}) and \eqn{(\sqrt{e_i} + \sqrt{d_i})^2}{(sqrt(e_i) + sqrt(d_i))^2}.
#'   The upper bound averages \eqn{\sqrt{e_i} + \sqrt{d_i}}{sqrt(e_i) +
#'   sqrt(d_i)} with weights \eqn{1 / \max(d_i, d_k)}{1 / max(d_i, d_k)}, so
#'   that the refits nearest the fit count most, the \eqn{k}{k} nearest alike
#'   (the fewest that hold out 30 runs together, lest one refit's few runs
#'   decide); the lower one is the median of the lower ends over the refits.
#'   Both rest on each refit's few held-out runs: the estimate is a noisy
#'   one, not a guarantee. `bench/q2-estimators.R` measures it against the
#'   error on new runs.
#'
#'   The refits are independent of one another and of the fit on all the
#'   runs: they go together to the workers of the [future::plan()], with
#'   the same result on any plan. They cost about as many fits as there
#'   are folds (twice as many on few runs, fewer on many). Where they
#'   run the whole
#'   search again on their inner folds, runs two of them share (all but
#'   the same two folds) are searched once, in a stage of its own that
#'   goes to the workers too. Their metamodels are kept in
#'   the fit's `refits` (one per fold refitted, with its `terms`,
#'   `coefficients` and `ncomp`); [sobol_indices()]
#'   draws on their spread for its intervals.
#'
#'   `refits = FALSE` skips the refits, for a fit in a fraction of the
#'   time (a field of many outputs, a first look): the metamodel is the
#'   same, but its `q2` is then `q2_pls`, printed as "choices made on all
#'   the runs", which can be optimistic by orders of magnitude where the
#'   terms were selected, and the intervals of [sobol_indices()] are the
#'   bootstrap's alone.
#'
#'   `cv_error` holds 1 - `q2` as its own number, an error over that of
#'   the mean (as PRESS / PRESS0 is): a fit whose error is
#'   below about 1e-16 of its variance has a `q2` of exactly 1, and prints
#'   it as, say, "1 - 2.4e-19".
#'
#'   The other Q2 values of a fit say what they are: `q2_pls`, the folds'
#'   Q2 of the PLS fit on the terms kept at its number of components
#'   (`q2_path` holds it for every number), optimistic where the terms
#'   were chosen on all the runs; `q2_loo`, for a sparse basis, the
#'   selection's criterion as a Q2 (1 minus the corrected leave-one-out
#'   error over that of the mean), the one the search compared degrees by.
#'   In the search table (`search`), `q2_loo` is that criterion for each
#'   sparse candidate and `q2_pls` the folds' Q2 of each whole basis (and
#'   of the PLS fit of the sparse candidate kept).
#'
#' @section Several outputs: With several outputs, each gets a metamodel of
#'   its own, with its own degree, basis and number of components, chosen
#'   as above on the same split into folds (drawn once) and the same map of
#'   the inputs; the result is a `"korvane_pce_set"`, the named list of the
#'   outputs' `"korvane_pce"` metamodels (`fit[["temp"]]` is one, with all
#'   its methods), with methods of its own (see [korvane_pce_set]), and
#'   [sobol_indices()] gives each output's indices and the aggregated ones
#'   ([sobol_set]). Each output's metamodel is the one `pce_fit()` gives
#'   that output alone from the same seed, but for its call, which refits
#'   that output alone when updated. An output with a missing or infinite
#'   value, or constant, is an error naming it before anything is fitted;
#'   the outputs whose Q2 (see *The fit's Q2*) is below
#'   `r .q2_warn_below` are named
#'   in one warning, and the fits that ended early in one message. The
#'   outputs are independent fits and go, in chunks of consecutive
#'   outputs, to the workers of the [future::plan()] (with the same result
#'   as on one) unless their designs are smaller than
#'   `korvane.parallel_min_cells`; each output's folds then stay on the
#'   worker that fits it. `bench/multi-output.R` measures the gain.
#'
#' @section Progress and interrupts: A fit reports its progress through
#'   \pkg{progressr}, on one bar for the call: a step for each degree the
#'   search tries (of each output, named, with several), saying what it
#'   found, and the rest of an output's share when its fit is done, so
#'   that the bar reaches its end once, as the call returns. It shows
#'   where a handler listens: run `progressr::handlers(global = TRUE)` once
#'   (every call after it shows its bar), or wrap the call in
#'   [progressr::with_progress()]. \pkg{progressr} reports nothing in a
#'   session that is not interactive (`Rscript`) until
#'   `options(progressr.enable = TRUE)` is set (or the environment
#'   variable `R_PROGRESSR_ENABLE=true`); [progressr::handlers()]
#'   chooses how progress shows (a text bar by default). The steps come
#'   from the workers of the [future::plan()] as well, as they run.
#'
#'   Work goes to the workers in chunks of about
#'   `r chunk_seconds()` second (option `korvane.chunk_seconds`), each
#'   sized on the time the items before it took. An interrupt (Ctrl-C)
#'   stops the call at once and leaves each worker to finish the chunk it
#'   is running, then idle: within about that time, or the time of one
#'   item where one takes longer (an output's fit, or a fold's).
#'
#' @param x The inputs: a numeric matrix or data frame, one row per run and
#'   one column per input, in the original units. Its column names, if any,
#'   must all be non-empty and distinct (they name the inputs in the terms,
#'   the indices and when predicting); without names the inputs are called
#'   `x1`, `x2`, ... and new data are matched by position. For the
#'   formula method, a formula `response ~ inputs` (`y ~ .` takes every
#'   other column of `data`, `y ~ . - z` all but `z`). Each term is one
#'   input; the interactions come from the basis.
#' @param y The output: a numeric vector, one value per row of `x` (a
#'   one-column matrix or data frame is taken as that vector). Or several
#'   outputs of the same runs, such as a field or a time series: a numeric
#'   matrix or data frame with two or more columns, one per output, named
#'   (by their column names, or `y1`, `y2`, ... when they have none); in
#'   the formula interface, `cbind(a, b) ~ .` or a matrix column of
#'   `data`. See *Several outputs*.
#' @param degree The largest total degree of the basis, 1 to
#'   `r .max_degree`; or, to choose it by validation (see *Degree and
#'   basis*), several increasing degrees for the search to try (such as
#'   `2:6`, which also bounds its cost), or `NULL` for every degree from 1
#'   to `r .max_degree`.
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
#'   When neither is given, the laws are those `x` (or `data`) carries
#'   when it is a design of [design_runs()], or a subset of one (see *The
#'   design's laws* there); else every input is taken as uniform on the
#'   range of the sample, with a message, which also names the inputs that
#'   hold only whole numbers (taken as continuous all the same).
#'   The sample must lie in the laws' supports (and, with `map = "cdf"`,
#'   not so far in a tail that \eqn{F(x)}{F(x)} rounds to 0 or 1): such values
#'   are an error.
#' @param map `"natural"` (the default) or `"cdf"`: how the inputs that are
#'   not uniform are mapped onto \[-1, 1\] (see *Maps of the inputs*).
#' @param correlation `NULL` (independent inputs) or the correlation matrix
#'   of the inputs' normal scores: a Gaussian copula over their laws (see
#'   [copula]), kept in the fit as `correlation`. The fit itself is the
#'   same regression; [sobol_indices()] then gives the indices of the
#'   inputs under their joint law, and [shapley_effects()] their Shapley
#'   effects. When `NULL` and `x` comes from [design_runs()] with a
#'   `correlation`, that one (its attribute `"correlation"`) is taken.
#' @param ncomp The number of PLS components, or `NULL` to choose it by
#'   cross-validation (see *Number of components*).
#' @param validation `"cv"` (`folds`-fold cross-validation), `"loo"`
#'   (leave one out) or `"none"`.
#' @param folds The number of cross-validation folds, used with
#'   `validation = "cv"` only. By default 10, or the number of runs when
#'   there are fewer. Or the fold of every run: a vector of fold ids, one
#'   per row of `x` (with `repeats` 1).
#' @param repeats The number of splits into folds for a repeated
#'   cross-validation of the choices (1 to `r .max_repeats`), with
#'   `validation = "cv"`
#'   only; see *Number of components*.
#' @param refits `TRUE` to redo the whole fit on each fold's training runs
#'   for the fit's Q2 and the intervals of its indices (see *The fit's
#'   Q2*); `FALSE` to skip those refits, in a fraction of the time, when an
#'   optimistic Q2 will do: the fit is the same, its `q2` that of the PLS
#'   folds on the terms chosen on all the runs, and the intervals the
#'   bootstrap's alone.
#' @param quiet `FALSE` to report, in one message after the fit, the fits
#'   behind it that ended before the components asked of them and changed
#'   what it reports: the fit on all the runs, when it has fewer components
#'   than asked, and cross-validation folds whose training set was
#'   explained or exhausted before the final model's components; `TRUE` to
#'   say nothing. Every such report, folds that reached the final model's
#'   components included, is kept in the object's `events` either way.
#' @param basis `"full"` (every term of the truncated basis) or `"sparse"`
#'   (the terms kept by greedy forward selection); see *Degree and basis*.
#'   `NULL` means `"sparse"` when the degree is searched and `"full"` when
#'   it is given.
#' @param data For the formula method, a data frame holding the variables
#'   of the formula. A missing value in the formula's variables is an
#'   error naming its rows (by the row names of `data`) and columns,
#'   unless `na.action` drops those rows.
#' @param subset For the formula method, the runs to fit, as for
#'   [stats::lm()]: an expression evaluated in `data` (such as `a > 0`),
#'   or row numbers or names.
#' @param na.action For the formula method, what to do with the runs that
#'   have missing values, as for [stats::lm()] ([stats::model.frame()]
#'   applies it): [stats::na.omit()] fits the others, [stats::na.exclude()]
#'   too, and `fitted()`, `residuals()` and `predict()` without `newdata`
#'   then pad the rows left out with `NA`; missing, or
#'   [stats::na.fail()], an error naming the rows and columns (not the
#'   option `na.action`: a simulator's missing run is a fault to see).
#' @param weights Not supported, in either method: an error. The PLS fits,
#'   their cross-validation and the selection of the terms weigh every run
#'   alike.
#' @param ... For the formula method, arguments passed on to the default
#'   method (`degree`, `q`, ...).
#' @return An object of class `"korvane_pce"`: a list with
#'   `coefficients` (the expansion's coefficient of every term, the constant
#'   first), `terms` (the degrees of every term, one row per term, the
#'   constant row first), `degree` and `basis` (those chosen), `search`
#'   (the candidates tried, or `NULL`), `q` and `max_interaction`, `ncomp`
#'   and `ncomp_chosen` (whether it was chosen), `r2` (at `ncomp`), `q2`
#'   (of the whole procedure, see *The fit's Q2*), `q2_pls`, `q2_loo`,
#'   `cv_error` (1 - `q2`, held exactly), `refit_error` (the refits'
#'   pooled error, see *The fit's Q2*), `q2_optimistic` (`TRUE` where
#'   `refits = FALSE` left a Q2 resting on choices made on all the runs),
#'   `refits`, `fitted.values`, `residuals`, `events` (the report on fits
#'   that ended early, or `NULL`), `pls` (the underlying [pls_fit()]
#'   object), `laws` (the inputs' laws, named), `map` and `maps` (how
#'   each input is mapped onto \[-1, 1\]), `lower` and `upper` (the ends
#'   of the laws' supports), `named_inputs` and `call`; with `correlation`
#'   where the inputs have a copula, `formula` and `formula_terms` from the
#'   formula interface, and `refit_split` and `refit_groups` where the
#'   whole fit was redone on some of the folds only. Each fact is held
#'   once: the response, R2 and Q2 by number of components and the
#'   validation's folds are those of `pls` (its `y`, `r2` and
#'   `validation`), and the number of runs is [nobs()]'s. It has methods
#'   for [print()], [summary()], [coef()], [predict()], [fitted()],
#'   [residuals()], [nobs()] and [plot()].
#'   With several outputs, an object of class `"korvane_pce_set"`: a named
#'   list of such objects, one per output (see [korvane_pce_set]).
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
                            quiet = FALSE, repeats = 1,
                            map = c("natural", "cdf"), correlation = NULL,
                            refits = TRUE, ...) {
  # A design of design_runs() carries its copula, kept unless one is given.
  attached <- if (is.null(correlation)) attr(x, "correlation")
  # Recorded under the generic's name, for update() to call it again.
  call <- match.call()
  call[[1L]] <- as.name("pce_fit")
  folds_given <- !missing(folds)
  # A design of design_runs() carries its laws.
  design <- x
  # `x` first: pce_fit("a", data = d) dispatches here, and the fault is
  # `x` not being a formula, not the `data` left in the dots.
  x <- check_numeric_matrix(x, "x", allow_na = FALSE, finite = TRUE)
  named_inputs <- !is.null(check_input_names(colnames(x), "x"))
  check_not_intercept(colnames(x), "x")
  n <- nrow(x)
  d <- ncol(x)
  if (d < 1L) {
    abort_arg("x", "must have at least one column.")
  }
  if (n < 2L) {
    abort_arg("x", paste0("must have at least 2 rows (runs), not ", n, "."))
  }
  check_index_limit(as.double(n) * d, "x", "rows times columns")
  if ("weights" %in% ...names()) {
    refuse_weights()
  }
  check_dots_empty(...)
  quiet <- check_flag(quiet, "quiet")
  refits <- check_flag(refits, "refits")
  # A vector (one output), or a matrix of two or more outputs.
  y <- check_outputs(y, n)
  degrees <- check_degree(degree)
  searched <- length(degrees) > 1L
  degree <- if (!searched) degrees
  basis <- check_basis(basis, searched)
  q <- check_q(q)
  max_interaction <- check_count(max_interaction, "max_interaction",
                                 min = 1, max = d)
  validation <- match_choice(validation, "validation", .validation_choices)
  # Folds matter to cross-validation only; the default adapts to small
  # samples instead of failing on an argument the user never set.
  fold_ids <- NULL
  if (validation == "cv") {
    if (!folds_given) {
      folds <- max(2L, min(10L, n))
    }
    if (length(folds) > 1L) {
      fold_ids <- make_folds(folds, n, validation)
      folds <- max(fold_ids)
    } else {
      folds <- check_count(folds, "folds", min = 2, max = max(2, n))
    }
  }
  repeats <- check_repeats(repeats, validation)
  if (!is.null(fold_ids) && repeats > 1L) {
    abort_arg("repeats", paste0(
      "must be 1 when `folds` gives the fold of every run: there is only ",
      "one split."
    ))
  }
  map <- match_choice(map, "map", c("natural", "cdf"))
  inputs <- colnames(x)
  if (is.null(inputs)) {
    inputs <- default_inputs(d)
  }
  colnames(x) <- inputs
  if (is.null(laws) && is.null(lower) && is.null(upper)) {
    laws <- design_laws(design, inputs)
  }
  if (is.null(laws)) {
    bounds <- resolve_bounds(x, lower, upper, design)
    fit_laws <- Map(law_uniform, bounds$lower, bounds$upper)
  } else {
    if (!is.null(lower) || !is.null(upper)) {
      abort_arg("laws", paste0(
        "cannot be given with `lower` or `upper`: give law_uniform() ",
        "for the uniform inputs."
      ))
    }
    fit_laws <- resolve_laws(laws, inputs)
  }
  names(fit_laws) <- inputs
  correlation <- resolve_correlation(correlation, attached, inputs)
  check_mapped(list(outside = outside_supports(x, fit_laws)), inputs,
               fit_laws)
  maps <- input_maps(fit_laws, map, x)
  degrees <- unbounded_degrees(degrees, maps, fit_laws, searched)
  mapped <- apply_maps(x, fit_laws, maps)
  check_mapped(mapped, inputs)
  # The settings of the fit, resolved here once; the plan and the
  # components join them below.
  settings <- fit_settings(degrees, q, max_interaction, basis,
                           inputs = colnames(mapped$z))
  selected <- searched || sparse_basis(settings)
  if (selected) {
    check_selection(searched, ncomp, validation)
  }
  # The smallest training set: the most components a fit can have is one
  # less (PLS on a centred design).
  n_train <- switch(validation,
    cv = n - ceiling(n / folds),
    loo = n - 1L,
    none = n
  )
  nterm <- if (selected) Inf else check_basis_size(n, d, degree, q,
                                                    max_interaction)
  n_folds <- switch(validation, cv = folds * repeats, loo = n, 0)
  settings <- check_fit_memory(n, settings, n_folds)
  max_ncomp <- component_limit(nterm, n_train)
  if (max_ncomp < 1L && validation == "none") {
    abort_arg("x", paste0("has too few rows (", n, ") for a fit."))
  }
  if (max_ncomp < 1L) {
    abort_arg("x", paste0("has too few rows (", n, ") for a fit with ",
                          "validation."))
  }
  choose_ncomp <- is.null(ncomp)
  if (choose_ncomp && validation == "none") {
    abort_arg("ncomp", paste0(
      "must be given when `validation` is \"none\": the number of ",
      "components is chosen by validation."
    ))
  }
  if (!choose_ncomp) {
    ncomp <- check_count(ncomp, "ncomp", min = 1, max = max_ncomp)
  }
  check_varying(y)

  # One split for the whole search, drawn as pls_fit() draws it.
  plan <- if (validation != "none") {
    fold_plan(draw_splits(if (is.null(fold_ids)) folds else fold_ids, n,
                          validation, repeats), validation)
  }
  if (!is.null(plan)) {
    plan$refits <- refits
  }
  settings <- with_settings(settings, ncomp = ncomp, plan = plan)
  shared <- list(
    laws = fit_laws,
    map = map,
    maps = maps,
    lower = law_ends(fit_laws, 1L),
    upper = law_ends(fit_laws, 2L),
    named_inputs = named_inputs,
    call = call
  )
  shared$correlation <- correlation
  # The call's one progressor: every output's steps (fit_units()).
  progress <- progressr::progressor(steps = NCOL(y) *
                                      fit_units(settings, n))
  if (is.matrix(y)) {
    return(name_runs(fit_outputs(mapped$z, y, settings, quiet, shared,
                                 progress),
                     row_labels(design, n)))
  }
  res <- fit_in_units(mapped$z, y, settings, progress)
  failure <- worker_failure(res, n)
  if (!is.null(failure)) {
    abort_arg(failure$arg, failure$problem)
  }
  fit <- name_runs(pce_object(res$fit, shared), row_labels(design, n))
  notice <- fit_events_notice(fit_event_record(fit))
  if (!quiet && !is.null(notice)) {
    message(notice)
  }
  fit
}

# Fitted values and residuals named by the runs, as lm()'s are (named
# after the fit: names on the design would slow every fold's copy).
name_runs <- function(fit, labels) {
  if (inherits(fit, "korvane_pce_set")) {
    out <- unclass(fit)
    for (j in seq_along(out)) {
      out[[j]] <- name_runs(out[[j]], labels)
    }
    class(out) <- class(fit)
    return(out)
  }
  names(fit$fitted.values) <- labels
  names(fit$residuals) <- labels
  fit
}

# `degree`: NULL for every degree the basis has, one degree, or increasing
# degrees for the search to try. Returns the degrees.
check_degree <- function(degree) {
  if (is.null(degree)) {
    return(seq_len(.max_degree))
  }
  if (length(degree) == 1L) {
    return(check_count(degree, "degree", min = 1, max = .max_degree))
  }
  degree <- strip_asis(degree)
  if (!is_plain_numeric(degree) || !length(degree) || anyNA(degree) ||
      any(degree != trunc(degree)) ||
      any(degree < 1 | degree > .max_degree) || any(diff(degree) <= 0)) {
    abort_arg("degree", paste0(
      "must be a degree from 1 to ", .max_degree, ", or increasing ",
      "degrees for the search to try (such as 2:6), not ",
      if (is_plain_numeric(degree)) {
        paste(format(degree), collapse = ", ")
      } else {
        describe_type(degree)
      }, "."
    ))
  }
  as.integer(degree)
}

# `basis`: NULL means "sparse" when the degree is searched, "full" when
# it is given.
check_basis <- function(basis, searched) {
  if (is.null(basis)) {
    return(if (searched) "sparse" else "full")
  }
  match_choice(basis, "basis", c("full", "sparse"))
}

# The size of the basis of a given degree, which must fit the native
# code's 32-bit positions: its terms (rows of degrees, one column per
# input) and its design.
check_basis_size <- function(n, d, degree, q, max_interaction) {
  nterm <- basis_size(d, degree, q, max_interaction) - 1
  check_index_limit(nterm * d, "degree", paste0(
    "the number of terms times the number of inputs (", format(nterm),
    " times ", d, ")"
  ))
  check_index_limit(as.double(n) * nterm, "degree", paste0(
    "the size of the design (", n, " runs times ", format(nterm), " terms)"
  ))
  nterm
}

# Repeated splits are for cross-validation: leave-one-out has only one.
check_repeats <- function(repeats, validation) {
  repeats <- check_count(repeats, "repeats", min = 1, max = .max_repeats)
  if (repeats > 1L && validation != "cv") {
    abort_arg("repeats", paste0(
      "must be 1 when `validation` is \"", validation, "\": only ",
      "cross-validation splits the runs at random."
    ))
  }
  repeats
}

# The search chooses the components by validation at every candidate.
check_selection <- function(searched, ncomp, validation) {
  if (validation == "none" && searched) {
    abort_arg("degree", paste0(
      "must be given when `validation` is \"none\": the degree is chosen ",
      "by validation."
    ))
  }
  if (validation == "none") {
    abort_arg("basis", paste0(
      "must be \"full\" when `validation` is \"none\": the sparse terms ",
      "are chosen by validation."
    ))
  }
  if (!is.null(ncomp) && searched) {
    abort_arg("degree", paste0(
      "must be given with a fixed `ncomp`: the degree is chosen by ",
      "validation, and the components with it."
    ))
  }
  if (!is.null(ncomp)) {
    abort_arg("basis", paste0(
      "must be \"full\" with a fixed `ncomp`: the sparse terms are chosen ",
      "by validation, and the components with it."
    ))
  }
}

#' @rdname pce_fit
#' @export
pce_fit.formula <- function(x, data, subset, na.action, weights, ...) {
  call <- match.call()
  call[[1L]] <- as.name("pce_fit")
  if (missing(data)) {
    abort_arg("data", "must be a data frame holding the formula's variables.")
  }
  if (!is.data.frame(data)) {
    abort_arg("data", paste0("must be a data frame, not ",
                             describe_type(data), "."))
  }
  # Not evaluated: lm() would look `weights` up in `data`.
  if (!missing(weights) && !is.null(substitute(weights))) {
    refuse_weights()
  }
  # A `y` among the other arguments would shift the response into `degree`.
  if ("y" %in% ...names()) {
    abort_arg("y", paste0("cannot be given with a formula: the response is ",
                          "its left-hand side."))
  }
  # model.frame() as lm() calls it, for `subset` to be evaluated in `data`.
  # Missing values go through unless `na.action` drops them, to be named.
  mf <- match.call(expand.dots = FALSE)
  mf <- mf[c(1L, match(c("x", "data", "subset", "na.action"), names(mf),
                       0L))]
  names(mf)[names(mf) == "x"] <- "formula"
  if (!missing(na.action) && !is.function(na.action) &&
      !(is.character(na.action) && length(na.action) == 1L &&
        !is.na(na.action))) {
    abort_arg("na.action", paste0(
      "must be a function such as na.omit, or its name, not ",
      describe_type(na.action), "."
    ))
  }
  if (missing(na.action) || is_na_fail(na.action)) {
    mf$na.action <- stats::na.pass
    check_subset_complete(substitute(subset), data, parent.frame())
  }
  mf[[1L]] <- quote(stats::model.frame)
  mf <- tryCatch(eval(mf, parent.frame()), error = function(e) {
    # model.frame() evaluates `subset` by eval(substitute(subset), ...).
    if (grepl("subset", deparse1(conditionCall(e)), fixed = TRUE)) {
      abort_arg("subset", paste0("cannot be evaluated in `data`: ",
                                 conditionMessage(e), "."))
    }
    abort_arg("data", paste0("does not fit the formula: ",
                             conditionMessage(e), "."))
  })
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
  columns <- apply(factors, 2L, function(v) which(v > 0))
  check_frame_complete(mf, c(attr(mt, "response"), columns))
  x_in <- mf[columns]
  # What a design of design_runs() carries, for the inputs it has.
  attr(x_in, "laws") <- attr(data, "laws", exact = TRUE)
  attr(x_in, "correlation") <- attr(data, "correlation", exact = TRUE)
  response <- attr(mt, "variables")[[attr(mt, "response") + 1L]]
  fit <- formula_errors(pce_fit.default(x_in, y, ...),
                        response = deparse1(response))
  rhs <- stats::reformulate(inputs)
  environment(rhs) <- environment(mt)
  omitted <- attr(mf, "na.action")
  if (inherits(fit, "korvane_pce_set")) {
    set <- set_formula(fit, stats::terms(rhs), inputs, response,
                       environment(mt), call)
    attr(set, "na.action") <- omitted
    return(set)
  }
  # fitted() and residuals() pad the rows of na.exclude, as for lm.
  fit$na.action <- omitted
  fit$formula_terms <- stats::terms(rhs)
  # The formula with its terms spelled out (no `.`), for formula() and
  # update().
  fit$formula <- stats::reformulate(inputs, response = response)
  environment(fit$formula) <- environment(mt)
  fit$call <- call
  fit
}

# The PLS fits, their folds and the selection of the terms weigh every
# run alike; weighted runs would need all of them weighted.
refuse_weights <- function() {
  abort_arg("weights", paste0(
    "is not supported: the PLS fits, their cross-validation and the ",
    "selection of the terms weigh every run alike, and weighting the rows ",
    "of the design would not make them a weighted fit. Fit the runs as ",
    "they are."
  ))
}

# na.action = na.fail (or "na.fail"): the missing values are named.
is_na_fail <- function(na_action) {
  identical(na_action, stats::na.fail) || identical(na_action, "na.fail")
}

# A model frame whose `columns` (the response and the inputs) have no
# missing values, or an error naming their rows (by the row names of
# `data`) and columns.
check_frame_complete <- function(mf, columns) {
  vars <- names(mf)
  bad <- vapply(seq_along(mf), function(j) {
    j %in% columns && anyNA(mf[[j]])
  }, logical(1))
  if (!any(bad)) {
    return(invisible(mf))
  }
  rows <- row.names(mf)
  response <- attr(attr(mf, "terms"), "response")
  where <- vapply(which(bad)[seq_len(min(3L, sum(bad)))], function(j) {
    i <- which(if (is.matrix(mf[[j]])) rowSums(is.na(mf[[j]])) > 0 else
      is.na(mf[[j]]))
    paste0(if (j == response) "the response, ",
           encodeString(vars[j], quote = "'"), if (j == response) ",",
           " at ", format_row_names(rows[i]))
  }, character(1))
  abort_arg("data", paste0(
    "has missing values (NA or NaN) in ", paste(where, collapse = "; "),
    if (sum(bad) > 3L) paste0("; and ", sum(bad) - 3L, " more columns"),
    ": give `na.action = na.omit` (or na.exclude) to fit the other rows."
  ))
}

# A missing value in a logical `subset` gives model.frame() a row of NAs
# named "NA": named here by its position instead. Other failures are left
# to model.frame() to report.
check_subset_complete <- function(expr, data, env) {
  keep <- tryCatch(eval(expr, data, env), error = function(e) NULL)
  if (is.logical(keep) && anyNA(keep)) {
    abort_arg("subset", paste0(
      "must not contain missing values; it has NA at ",
      format_rows(which(is.na(keep))), ": write `!is.na(v) & ...` to ",
      "leave those rows out, or give `na.action = na.omit`."
    ))
  }
  invisible(keep)
}

# Rows by their names: numbers as format_rows() writes them, else quoted.
format_row_names <- function(rows) {
  if (!anyNA(suppressWarnings(as.integer(rows)))) {
    return(format_rows(as.integer(rows)))
  }
  shown <- quote_names(rows[seq_len(min(5L, length(rows)))])
  paste0(if (length(rows) == 1L) "row " else "rows ", shown,
         if (length(rows) > 5L) ", ...")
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
    if (e$arg == "x") {
      abort_arg("data", e$problem)
    }
    abort_arg("data", paste0("has a response, ", encodeString(response,
                             quote = "'"), ", that ", e$problem))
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
  call <- refit_call(stats::getCall(object), formula(object),
                     if (!missing(formula.)) list(formula.),
                     match.call(expand.dots = FALSE)$...)
  if (evaluate) eval(call, parent.frame()) else call
}

# The recorded `call` of a fit changed as update() asks: its formula `old`
# updated by `formula.` (a list of the change, or NULL for none), and the
# arguments in `extras` set (NULL removes one).
refit_call <- function(call, old, formula., extras) {
  if (is.null(call)) {
    abort_arg("object", "has no recorded call to update.")
  }
  if (length(formula.)) {
    if (is.null(old)) {
      abort_arg("formula.", "can only change a fit made with a formula.")
    }
    call$x <- stats::update(old, formula.[[1L]])
  }
  for (a in names(extras)) {
    # Setting a missing argument to NULL is an error for a call.
    if (!is.null(extras[[a]]) || a %in% names(call)) {
      call[[a]] <- extras[[a]]
    }
  }
  call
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

