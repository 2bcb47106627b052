# Dependent inputs (a Gaussian copula): how accurate the indices under the
# joint law and the Shapley effects of a metamodel are, how long they
# take, and whether the fit itself suffers from dependent runs.
# 1. Correlated normal inputs, a linear model: closed forms of the
#    first-order, total and Shapley indices (c(J) = beta_J' (S_JJ -
#    S_J,-J S_-J,-J^-1 S_-J,J) beta_J, the variance left when x_-J is
#    known), fitted on 300 runs.
# 2. The Ishigami function of inputs uniform on [-pi, pi] tied by a
#    Gaussian copula, fitted on 500 runs; the reference is a Gauss-Hermite
#    quadrature of the costs of the true function in the normal scores,
#    coded here apart from the package (base eigen(), chol() and solve()),
#    checked against a nested Monte Carlo. With --coverage=K (20 by
#    default), the 95 % intervals of K fits on as many seeds against it;
#    with --repeats=R, R further Monte Carlo runs on the fit of `seed`:
#    the estimates' spread against their reported Monte Carlo errors.
# 3. shapley_effects() of a 10-input fit on 500 runs, on one core.
# 4. The fit's held-out error on dependent runs against independent ones.
#    With --bias, each of the K fits' own indices by quadrature too: their
#    distance to the reference, which the intervals do not hold.
# Run: Rscript bench/dependent.R [seed, default 1] [--coverage=K]
#   [--repeats=R] [--bias]
library(korvane)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                   value = TRUE)[1])
source(file.path(dirname(script), "common.R"))
future::plan(future::sequential)
args <- commandArgs(trailingOnly = TRUE)
opt <- grepl("^--", args)
# The value of the option --name=K, or `default`.
option <- function(name, default) {
  hit <- sub(paste0("^--", name, "="), "", args[opt])[
    grepl(paste0("^--", name, "="), args[opt])]
  if (length(hit)) as.integer(hit[1]) else default
}
n_cover <- option("coverage", 20L)
n_repeat <- option("repeats", 0L)
with_bias <- "--bias" %in% args
args <- as.numeric(args[!opt])
seed <- if (length(args) >= 1) args[1] else 1
fmt <- function(x, digits = 4) formatC(x, format = "f", digits = digits)
kinds <- c("shapley", "first", "total")

# Shapley effects from the costs c(J) of every subset (cost() takes the
# indices of J), d inputs, variance v.
shapley_from <- function(cost, d, v) {
  vapply(seq_len(d), function(i) {
    others <- setdiff(seq_len(d), i)
    sum(vapply(0:(2^(d - 1) - 1), function(m) {
      j <- others[bitwAnd(m, 2^(seq_along(others) - 1)) > 0]
      (cost(c(j, i)) - cost(j)) / (d * choose(d - 1, length(j)))
    }, numeric(1))) / v
  }, numeric(1))
}

report <- function(title, est, ref, ref_se = NULL) {
  cat("\n### ", title, "\n\n", sep = "")
  tab <- data.frame(input = est$input)
  for (k in kinds) {
    tab[[paste(k, "(est)")]] <- fmt(est[[k]])
    tab[[paste(k, "(ref)")]] <- fmt(ref[[k]])
  }
  print(tab, row.names = FALSE)
  err <- max(abs(as.matrix(est[kinds]) - as.matrix(ref[kinds])))
  cat("\nlargest error:", fmt(err), " Shapley sum:",
      format(sum(est$shapley), digits = 15), "\n")
  err
}

# 1. Linear model of correlated normals.
set.seed(seed)
nm <- c("a", "b", "c")
r_lin <- matrix(c(1, 0.5, -0.3, 0.5, 1, 0.4, -0.3, 0.4, 1), 3,
                dimnames = list(nm, nm))
sds <- c(1, 2, 0.5)
beta <- c(1, 0.8, 2)
laws <- stats::setNames(Map(law_normal, 0, sds), nm)
s_cov <- diag(sds) %*% r_lin %*% diag(sds)
v_lin <- drop(t(beta) %*% s_cov %*% beta)
cost_lin <- function(j) {
  if (!length(j)) return(0)
  if (length(j) == 3) return(v_lin)
  k <- setdiff(1:3, j)
  cc <- s_cov[j, j, drop = FALSE] - s_cov[j, k, drop = FALSE] %*%
    solve(s_cov[k, k, drop = FALSE], s_cov[k, j, drop = FALSE])
  drop(t(beta[j]) %*% cc %*% beta[j])
}
ref_lin <- data.frame(
  shapley = shapley_from(cost_lin, 3, v_lin),
  first = vapply(1:3, function(i) sum(s_cov[i, ] * beta)^2 /
                   (s_cov[i, i] * v_lin), numeric(1)),
  total = vapply(1:3, function(i) cost_lin(i) / v_lin, numeric(1))
)
x <- design_runs(300, laws, correlation = r_lin)
fit_lin <- pce_fit(x, drop(as.matrix(x) %*% beta), laws = laws, quiet = TRUE)
t_lin <- system.time(sh_lin <- shapley_effects(fit_lin))[["elapsed"]]
err_lin <- report("Linear model, correlated normals, 300 runs", sh_lin,
                  ref_lin)
cat("time of shapley_effects():", fmt(t_lin, 2), "s\n")

# 2. Ishigami with a Gaussian copula: reference by quadrature of the costs
# of the true function, checked against a nested Monte Carlo.
nm3 <- c("x1", "x2", "x3")
r_ish <- matrix(c(1, 0.3, 0.6, 0.3, 1, 0, 0.6, 0, 1), 3,
                dimnames = list(nm3, nm3))
laws3 <- stats::setNames(rep(list(law_uniform(-pi, pi)), 3), nm3)
to_x <- function(z) (2 * pnorm(z) - 1) * pi
subsets <- list(1, 2, 3, c(1, 2), c(1, 3), c(2, 3))
keys <- vapply(subsets, paste, character(1), collapse = ",")
# The three kinds of index from the costs of `subsets` and the variance v.
indices_of <- function(costs, v) {
  cost <- function(j) {
    if (!length(j)) return(0)
    if (length(j) == 3) return(v)
    costs[[match(paste(sort(j), collapse = ","), keys)]]
  }
  data.frame(
    shapley = shapley_from(cost, 3, v),
    first = vapply(1:3, function(i) 1 - cost(setdiff(1:3, i)) / v,
                   numeric(1)),
    total = vapply(1:3, function(i) cost(i) / v, numeric(1))
  )
}
# For the scores z_-J = u L_-J' and z_J = z_-J A' + e C' (u, e standard
# normal), the draw of a subset J: its A, C, and L_-J.
conditional <- function(j) {
  k <- setdiff(1:3, j)
  a <- r_ish[j, k, drop = FALSE] %*% solve(r_ish[k, k, drop = FALSE])
  list(k = k, a = a,
       c = t(chol(r_ish[j, j, drop = FALSE] -
                    a %*% r_ish[k, j, drop = FALSE])),
       l = t(chol(r_ish[k, k, drop = FALSE])))
}
# Gauss-Hermite rule of n nodes for the standard normal (Golub and Welsch:
# the eigenvalues of the Jacobi matrix, the weights the first components
# of its eigenvectors squared), and its tensor product in k dimensions.
gauss_hermite <- function(n, k) {
  j <- matrix(0, n, n)
  j[cbind(seq_len(n - 1), seq_len(n - 1) + 1)] <- sqrt(seq_len(n - 1))
  e <- eigen(j + t(j), symmetric = TRUE)
  list(x = as.matrix(expand.grid(rep(list(e$values), k))),
       w = Reduce(`*`, expand.grid(rep(list(e$vectors[1, ]^2), k))))
}
# The indices of `model` (the true function, or a fit's predictions) by
# quadrature, n nodes a dimension: c(J) is the outer rule's mean over u of
# the inner rule's variance over e.
ish_quadrature <- function(n, model = ishigami) {
  g <- gauss_hermite(n, 3)
  y <- model(to_x(g$x %*% chol(r_ish)))
  v <- sum(g$w * (y - sum(g$w * y))^2)
  costs <- vapply(subsets, function(j) {
    cd <- conditional(j)
    outer <- gauss_hermite(n, length(cd$k))
    inner <- gauss_hermite(n, length(j))
    n_o <- length(outer$w)
    n_i <- length(inner$w)
    zk <- (outer$x %*% t(cd$l))[rep(seq_len(n_o), each = n_i), ,
                                  drop = FALSE]
    z <- matrix(0, n_o * n_i, 3)
    z[, cd$k] <- zk
    z[, j] <- zk %*% t(cd$a) +
      (inner$x %*% t(cd$c))[rep(seq_len(n_i), n_o), , drop = FALSE]
    f <- matrix(model(to_x(z)), n_i)
    m1 <- colSums(f * inner$w)
    sum(outer$w * (colSums(f^2 * inner$w) - m1^2))
  }, numeric(1))
  indices_of(costs, v)
}
ref_ish <- ish_quadrature(160)
quad_change <- max(abs(as.matrix(ref_ish) - as.matrix(ish_quadrature(120))))
# The nested Monte Carlo of the costs (n_i inner draws for each of n_o
# outer points, as the package does) and its standard errors (the costs'
# spread over the outer points and the variance's, through the indices'
# gradients).
nested <- local({
  set.seed(seed + 100)
  l <- t(chol(r_ish))
  draw <- function(n) matrix(rnorm(3 * n), n) %*% t(l)
  n_v <- 2e6
  yv <- ishigami(to_x(draw(n_v)))
  v <- var(yv)
  v_se <- sqrt((mean((yv - mean(yv))^4) - v^2) / n_v)
  n_o <- 3e5
  n_i <- 3
  mc <- vapply(subsets, function(j) {
    cd <- conditional(j)
    zo <- draw(n_o)
    z <- zo[rep(seq_len(n_o), each = n_i), , drop = FALSE]
    z[, j] <- z[, cd$k, drop = FALSE] %*% t(cd$a) +
      matrix(rnorm(n_o * n_i * length(j)), ncol = length(j)) %*% t(cd$c)
    w <- apply(matrix(ishigami(to_x(z)), n_i), 2, var)
    c(mean(w), sd(w) / sqrt(n_o))
  }, numeric(2))
  est <- indices_of(mc[1, ], v)
  h <- 1e-6 * v
  grad2 <- lapply(seq_along(subsets), function(m) {
    cm <- mc[1, ]
    cm[m] <- cm[m] + h
    ((as.matrix(indices_of(cm, v)) - as.matrix(est)) / h * mc[2, m])^2
  })
  gv <- (as.matrix(indices_of(mc[1, ], v + h)) - as.matrix(est)) / h
  list(est = est, evals = n_v + 6 * n_o * n_i,
       se = sqrt(Reduce(`+`, grad2) + (gv * v_se)^2))
})
set.seed(seed)
x3 <- design_runs(500, laws3, correlation = r_ish)
fit_ish <- pce_fit(x3, ishigami(as.matrix(x3)), laws = laws3, quiet = TRUE)
t_ish <- system.time(
  sh_ish <- shapley_effects(fit_ish, conf = 0.95, replicates = 50)
)[["elapsed"]]
err_ish <- report(paste0(
  "Ishigami, Gaussian copula, 500 runs (reference: Gauss-Hermite ",
  "quadrature, 160 nodes a dimension)"), sh_ish, ref_ish)
cat("quadrature: largest change from 120 to 160 nodes",
    format(quad_change, digits = 2), "\n")
nested_z <- (as.matrix(nested$est) - as.matrix(ref_ish)) / nested$se
cat("nested Monte Carlo (", format(nested$evals, big.mark = ","),
    " evaluations, 3 inner draws): largest error ",
    fmt(max(abs(as.matrix(nested$est) - as.matrix(ref_ish)))),
    ", largest se ", fmt(max(nested$se)), ", largest |error| / se ",
    fmt(max(abs(nested_z)), 2), "\n", sep = "")
cat("validated Q2 of the fit:", format(fit_ish$q2, digits = 6), "\n")
cat("time of shapley_effects(conf = 0.95, replicates = 50):",
    fmt(t_ish, 2), "s\n")

# R's default generator seeded by s, whatever the future worker's.
default_seed <- function(s) {
  set.seed(s, kind = "Mersenne-Twister", normal.kind = "Inversion",
           sample.kind = "Rejection")
}
# The 95 % intervals of the fits on `n_cover` seeds from `seed` on, the
# runs and the Monte Carlo of each drawn from its seed: per kind, the share
# that cover the reference, and the errors over the intervals' standard
# errors (half-width over the normal quantile) and over the Monte Carlo
# ones alone.
cover_one <- function(s) {
  default_seed(s)
  x <- design_runs(500, laws3, correlation = r_ish)
  f <- pce_fit(x, ishigami(as.matrix(x)), laws = laws3, quiet = TRUE)
  sh <- shapley_effects(f, conf = 0.95, replicates = 50)
  # The fit's own indices, whose distance to the reference the intervals
  # do not hold.
  own <- if (with_bias) {
    ish_quadrature(80, function(x) predict(f, `colnames<-`(x, nm3)))
  }
  do.call(rbind, lapply(kinds, function(k) {
    data.frame(seed = s, kind = k, input = sh$input,
               bias = if (with_bias) own[[k]] - ref_ish[[k]] else NA,
               err = sh[[k]] - ref_ish[[k]],
               se = (sh[[paste0(k, "_upper")]] -
                       sh[[paste0(k, "_lower")]]) / (2 * qnorm(0.975)),
               mc_se = sh[[paste0(k, "_mc_se")]],
               covered = sh[[paste0(k, "_lower")]] <= ref_ish[[k]] &
                 ref_ish[[k]] <= sh[[paste0(k, "_upper")]])
  }))
}
cover <- NULL
if (n_cover > 0) {
  future::plan(future::multisession,
               workers = min(3, future::availableCores()))
  t_cover <- system.time(cover <- do.call(rbind, future.apply::future_lapply(
    seed + seq_len(n_cover) - 1, cover_one, future.seed = TRUE
  )))[["elapsed"]]
  future::plan(future::sequential)
  cover_tab <- do.call(rbind, lapply(kinds, function(k) {
    ck <- cover[cover$kind == k, ]
    z <- ck$err / ck$se
    data.frame(kind = k, intervals = nrow(ck), covered = sum(ck$covered),
               rate = fmt(mean(ck$covered), 3),
               `mean z` = fmt(mean(z), 2), `sd z` = fmt(sd(z), 2),
               `sd err / mc se` = fmt(sd(ck$err / ck$mc_se), 2),
               `rms err` = fmt(sqrt(mean(ck$err^2))),
               `rms se` = fmt(sqrt(mean(ck$se^2))),
               `largest fit bias` = format(max(abs(ck$bias)), digits = 2),
               check.names = FALSE)
  }))
  cat("\n### Coverage of the 95 % intervals, ", n_cover, " fits (seeds ",
      seed, " to ", seed + n_cover - 1, ") x 3 inputs, against the ",
      "quadrature (", fmt(t_cover, 0), " s)\n\n", sep = "")
  print(cover_tab, row.names = FALSE)
  cat("\nz: error over the interval's se; by input:\n\n")
  by_input <- aggregate(cbind(z = err / se) ~ kind + input, cover,
                        function(z) round(c(mean = mean(z), sd = sd(z)), 2))
  print(by_input, row.names = FALSE)
}
if (n_repeat > 0) {
  future::plan(future::multisession,
               workers = min(3, future::availableCores()))
  reps <- future.apply::future_lapply(seq_len(n_repeat), function(r) {
    default_seed(1e6 + 1000 * seed + r)
    shapley_effects(fit_ish)
  }, future.seed = TRUE)
  future::plan(future::sequential)
  cat("\n### ", n_repeat, " Monte Carlo runs on the fit of seed ", seed,
      ": spread of the estimates over their mean Monte Carlo se, and ",
      "the share of estimate +- 1.96 se that cover the reference\n\n",
      sep = "")
  rep_tab <- do.call(rbind, lapply(kinds, function(k) {
    est <- vapply(reps, `[[`, numeric(3), k)
    se <- vapply(reps, `[[`, numeric(3), paste0(k, "_mc_se"))
    data.frame(kind = k, input = nm3,
               `sd / se` = fmt(apply(est, 1, sd) / rowMeans(se), 2),
               covered = fmt(rowMeans(abs(est - ref_ish[[k]]) <=
                                        qnorm(0.975) * se), 3),
               `mean err / se of mean` = fmt((rowMeans(est) - ref_ish[[k]]) /
                                               (apply(est, 1, sd) /
                                                  sqrt(n_repeat)), 2),
               check.names = FALSE)
  }))
  print(rep_tab, row.names = FALSE)
}

# `d` standard normal inputs whose correlation falls as rho^|i - j|, and
# 500 runs of them drawn from `seed`.
banded_normals <- function(d, rho) {
  nm <- paste0("x", seq_len(d))
  laws <- stats::setNames(rep(list(law_normal(0, 1)), d), nm)
  r <- rho^abs(outer(seq_len(d), seq_len(d), "-"))
  dimnames(r) <- list(nm, nm)
  set.seed(seed)
  list(laws = laws, r = r,
       x = as.matrix(design_runs(500, laws, correlation = r)))
}

# 3. A 10-input fit on 500 runs.
d <- 10
b10 <- banded_normals(d, 0.5)
laws10 <- b10$laws
r10 <- b10$r
x10 <- b10$x
f10 <- function(x) drop(x %*% (seq_len(d) / d)) + x[, 1] * x[, 2] +
  sin(x[, 3]) + 0.3 * x[, 4]^2
y10 <- f10(x10)
fit10 <- pce_fit(x10, y10, laws = laws10, correlation = r10, quiet = TRUE)
times <- vapply(1:3, function(i) {
  system.time(sh10 <<- shapley_effects(fit10))[["elapsed"]]
}, numeric(1))
mc <- attr(sh10, "monte_carlo")
cat("\n### shapley_effects() of a 10-input fit on 500 runs (",
    nrow(fit10$terms), " terms), one core\n\n", sep = "")
cat("median of 3:", fmt(stats::median(times), 2), "s; Monte Carlo:",
    mc$n_outer, "outer points per subset (", mc$n_outer * mc$boost,
    "for the first-order and total ones),", mc$n_inner, "inner; largest",
    "Monte Carlo se of a Shapley effect:",
    fmt(max(sh10$shapley_mc_se)), "\n")

# 3b. 14 inputs: Shapley effects from random orders of the inputs.
d14 <- 14
b14 <- banded_normals(d14, 0.4)
x14 <- b14$x
y14 <- drop(x14 %*% seq(1, 0.2, length.out = d14)) + x14[, 1] * x14[, 2]
fit14 <- pce_fit(x14, y14, laws = b14$laws, correlation = b14$r,
                 quiet = TRUE)
t14 <- system.time(sh14 <- shapley_effects(fit14))[["elapsed"]]
cat("\n14 inputs (", nrow(fit14$terms), " terms): ",
    attr(sh14, "monte_carlo")$n_perm, " random orders, ", fmt(t14, 2),
    " s; largest Monte Carlo se of a Shapley effect: ",
    fmt(max(sh14$shapley_mc_se)), "\n", sep = "")

# 4. The fit on dependent runs: held-out error on 10,000 runs of the same
# joint law, the Ishigami function of 2. with its correlations scaled.
cat("\n### The fit under dependence (Ishigami, 500 runs, held-out 1 - Q2",
    "on 10,000 runs of the same law)\n\n")
# The fit of `model` on 500 runs of `laws` tied by the correlations of
# `r_full` times `s`, and its held-out 1 - Q2 on 10,000 runs of that law.
# Test runs of a normal input beyond the sample's range, which its map
# takes, are warned of: expected here.
dependent_fit <- function(s, laws, r_full, model) {
  r <- diag(nrow(r_full)) + s * (r_full - diag(nrow(r_full)))
  set.seed(seed)
  x <- as.matrix(design_runs(500, laws, correlation = r))
  f <- pce_fit(x, model(x), laws = laws, quiet = TRUE)
  xt <- as.matrix(design_runs(1e4, laws, method = "random",
                              correlation = r))
  list(r = r, fit = f,
       err = held_out_error(suppressWarnings(predict(f, xt)), model(xt)))
}
rows <- lapply(c(0, 0.5, 1), function(s) {
  o <- dependent_fit(s, laws3, r_ish, ishigami)
  data.frame(scale = s, `corr x1:x3` = o$r[1, 3], degree = o$fit$degree,
             terms = nrow(o$fit$terms), q2 = format(o$fit$q2, digits = 6),
             `held-out 1 - Q2` = format(o$err, digits = 3),
             check.names = FALSE)
})
print(do.call(rbind, rows), row.names = FALSE)
cat("\nThe 10-input function of 3. (normal inputs, whose natural map takes",
    "the sample's range):\n\n")
rows <- lapply(c(0, 1), function(s) {
  o <- dependent_fit(s, laws10, r10, f10)
  f <- o$fit
  data.frame(scale = s, `corr x1:x2` = o$r[1, 2], degree = f$degree,
             `x10 mapped from` = paste0("[", fmt(f$maps$x10$a, 3), ", ",
                                        fmt(f$maps$x10$b, 3), "]"),
             terms = nrow(f$terms), q2 = format(f$q2, digits = 6),
             `held-out 1 - Q2` = format(o$err, digits = 3),
             check.names = FALSE)
})
print(do.call(rbind, rows), row.names = FALSE)

cat("\n### Goals\n\n")
cat("linear, 300 runs: largest error", fmt(err_lin), "<= 0.005:",
    if (err_lin <= 0.005) "met" else "MISSED", "\n")
cat("Shapley sum within 0.005 of 1:",
    if (abs(sum(sh_lin$shapley) - 1) <= 0.005) "met" else "MISSED", "\n")
cat("Ishigami, 500 runs: largest error", fmt(err_ish), "<= 0.01:",
    if (err_ish <= 0.01) "met" else "MISSED", "\n")
if (!is.null(cover)) {
  # At most the misses that intervals of a true 95 % exceed with chance
  # 1 % (binomial, the intervals taken as independent).
  n_int <- 3 * n_cover
  most <- stats::qbinom(0.99, n_int, 0.05)
  missed <- tapply(!cover$covered, cover$kind, sum)[kinds]
  cat("Ishigami, 95% intervals of ", n_cover, " seeds x 3 inputs cover ",
      "the reference at the rates ",
      paste(kinds, fmt(1 - missed / n_int, 3), collapse = ", "),
      "; each misses at most ", most, " of ", n_int, ": ",
      if (all(missed <= most)) "met" else "MISSED", "\n", sep = "")
}
cat("10 inputs, 500 runs: median", fmt(stats::median(times), 2),
    "s < 10 s:", if (stats::median(times) < 10) "met" else "MISSED", "\n")
