# The plot methods take `which` as plot.lm() does, give each panel the
# graphics arguments that belong to it, and draw fields of many inputs
# legibly.

# Graphics drawn from fits whose native calls the other files make: left
# out under valgrind, where the fixtures alone take many minutes.
skip_if(under_valgrind(), "graphics over native calls made elsewhere")

plot_fixture <- local({
  fit <- three_input_fit(seed = 21, n = 100, interaction = 0.3,
                         degree = 4)$fit
  # 12 inputs, indices below 0.5, 6 outputs.
  z <- matrix(runif(120 * 12), ncol = 12,
              dimnames = list(NULL, paste0("x", 1:12)))
  w <- 12:1 / 12
  field <- sapply(seq(0, 1, length.out = 6), function(t) {
    rowSums(z * rep(w * (1 + t * (1:12 %% 3)), each = nrow(z))) +
      (1 - t) * z[, 1] * z[, 2]
  })
  set <- pce_fit(z, field, degree = 2, lower = 0, upper = 1, quiet = TRUE)
  list(fit = fit, set = set, s_set = sobol_indices(set))
})

# Draws on a null device, whose state is then checked with `check`.
on_device <- function(code, width = 9, height = 4.5) {
  grDevices::pdf(NULL, width = width, height = height)
  on.exit(grDevices::dev.off())
  force(code)
}

test_that("plot() takes several panels, as plot.lm() does", {
  fit <- plot_fixture$fit
  s2 <- sobol_indices(fit, second_order = TRUE)
  on_device({
    graphics::par(mfrow = c(2, 2))
    expect_no_warning(expect_invisible(plot(fit, which = 2:4)))
    # Three panels drawn: the fourth figure of the layout is next.
    expect_identical(graphics::par("mfg")[1:2], c(2L, 1L))
    expect_no_warning(plot(fit, which = c(4, 1), main = c("a", "b")))
    graphics::par(mfrow = c(1, 2))
    expect_no_warning(plot(s2, which = 1:2, cex.names = 0.7))
    expect_no_warning(plot(plot_fixture$set, which = 1:2))
  })
  on_device({
    expect_no_warning(plot(fit, which = 1:2, ask = TRUE))
    expect_false(grDevices::devAskNewPage())
  })
  s <- sobol_indices(fit)
  sh <- shapley_effects(fit)
  u <- matrix(seq(-1, 1, length.out = 30), dimnames = list(NULL, "u"))
  one <- pce_fit(u, sin(2 * u[, 1]), degree = 3, lower = -1, upper = 1,
                 quiet = TRUE, refits = FALSE)
  s_one <- sobol_indices(one, second_order = TRUE)
  set.seed(9)
  ci <- confint(sobol_indices(one, second_order = TRUE, conf = 0.9,
                              replicates = 3))
  expect_identical(rownames(ci), c("first u", "total u"))
  # Refused before any device is opened.
  before <- grDevices::dev.list()
  expect_arg_errors(list(
    list(quote(plot(fit, which = 5)), "which", "no panel 5"),
    list(quote(plot(fit, which = "all")), "which"),
    list(quote(plot(fit, which = 1, ask = NA)), "ask"),
    list(quote(plot(s, which = 2)), "which", "second_order = TRUE"),
    list(quote(plot(plot_fixture$set, which = 3)), "which"),
    list(quote(plot(plot_fixture$s_set, which = 0)), "which"),
    # It used to pass `which` to barplot(), warning four times.
    list(quote(plot(sh, which = 2)), "which", "no panel 2"),
    # One input has no pairs: matrix() of no bars failed on its names.
    list(quote(plot(s_one, which = 1:2)), "which", "no pair of inputs")
  ))
  expect_identical(grDevices::dev.list(), before)
  on_device(expect_no_warning(plot(sh, which = 1)))
})

test_that("a field's plot gives each panel its arguments, no warnings", {
  s <- plot_fixture$s_set
  on_device({
    expect_no_warning(plot(s, cex.names = 0.6, ylim = c(0, 0.8),
                           las = 1, border = NA))
    expect_no_warning(plot(s, which = 2, cex.names = 0.6, main = "Bars"))
  })
  parts <- split_panel_dots(list(cex.names = 0.6, ylim = c(0, 1), las = 2,
                                 border = NA), both = TRUE)
  expect_named(parts$bars, c("cex.names", "las", "border"))
  expect_named(parts$lines, c("ylim", "las"))
  alone <- split_panel_dots(list(cex.names = 0.6, ylim = c(0, 1)),
                            both = FALSE)
  expect_named(alone$bars, c("cex.names", "ylim"))
})

test_that("the lines of a field fit their indices, in distinct colours", {
  s <- plot_fixture$s_set
  top <- max(s$first, s$total)
  expect_lt(top, 0.8)
  on_device({
    plot(s, which = 1)
    # The axis ends a little above the largest index, not at 1.2.
    expect_lt(graphics::par("usr")[4], top * 1.15)
    expect_gt(graphics::par("usr")[4], top)
  })
  col <- input_colours(12)
  expect_length(unique(col[1:8]), 8L)
  # Black is the key's, for solid and dashed.
  expect_false(any(grDevices::col2rgb(col) == 0 &
                     rep(colSums(grDevices::col2rgb(col)) == 0, each = 3)))
  # Colours repeat beyond eight; the lines then carry symbols (checked on
  # the picture), so no two inputs look alike.
  expect_identical(col[9:12], col[1:4])
  on_device({
    expect_no_warning(plot(s, which = 1, col = grDevices::rainbow(12)))
  })
})
