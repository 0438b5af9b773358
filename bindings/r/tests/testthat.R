library(testthat)
library(korvalent)
test_check("korvalent")
