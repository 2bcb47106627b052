# The settings of a metamodel fit, resolved once by pce_fit() from the
# user's arguments, as glm.control() holds glm()'s: what the worker, the
# fitters of several outputs and the searches take. Plain data, sent as
# it is to the workers of the future framework. Checks nothing.

# `degrees` one degree, or the increasing degrees a search tries; `q` and
# `max_interaction` the truncation; `basis` "full" or "sparse"; `ncomp`
# the components, NULL to choose them on `plan`; `plan` the fold plan
# (NULL without validation, its `refits` flag saying whether the
# procedure is refitted on its folds); `inputs` the names of the inputs,
# those of the columns of the mapped runs.
fit_settings <- function(degrees, q, max_interaction, basis, ncomp = NULL,
                         plan = NULL, inputs) {
  list(degrees = degrees, q = q, max_interaction = max_interaction,
       basis = basis, ncomp = ncomp, plan = plan, inputs = inputs)
}

# The settings `s` with the fields given changed (NULL clears a field to
# NULL, as a plan left out is), for a sub-call that differs in them: a
# fold's plan, one degree.
with_settings <- function(s, ...) {
  s[names(list(...))] <- list(...)
  s
}

# Whether the settings, or a fit made with them, select a sparse basis.
sparse_basis <- function(s) {
  identical(s$basis, "sparse")
}
