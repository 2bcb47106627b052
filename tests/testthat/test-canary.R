test_that("the installed build rounds every product on its own", {
  # Each probe compares one routine with R's one-operation-at-a-time
  # arithmetic on inputs where a fused multiply-add changes the result.
  expect_true(korvane:::fp_probe_legendre())
  expect_true(korvane:::fp_probe_leverage())
  expect_silent(expect_true(korvane:::check_fp_contraction()))
})
