# The candidate a search keeps, in the one shape that every searcher
# returns and the worker takes. Checks nothing.

# `terms` (the constant row first) and their `design`; `eng` the engine
# result of the PLS component search on the plan (NULL for a search run
# without one, as on a fold's runs); `degree` the degree it was reached
# at; `search` the table of the degrees tried, its row kept `row` (NULL
# and NA for a given basis); the Q2 values, each under its own name:
# `q2_criterion` the sparse path's corrected leave-one-out criterion,
# `q2_pls` the PLS fit's on the plan; `ls_coef` the least-squares
# coefficients of a sparse path's terms on their centred columns and
# `x_mean` the means of those columns.
new_candidate <- function(terms, design, eng, degree, search = NULL,
                          row = NA_integer_, q2_criterion = NA_real_,
                          q2_pls = NA_real_, ls_coef = NULL,
                          x_mean = NULL) {
  list(terms = terms, design = design, eng = eng, degree = degree,
       search = search, row = row, q2_criterion = q2_criterion,
       q2_pls = q2_pls, ls_coef = ls_coef, x_mean = x_mean)
}
