test_that("pearson and spearman equal stats::cor pairwise wherever it is defined", {
    x <- awkward_table()
    ok_gene <- rowSums(!is.na(x)) >= 3
    common <- (!is.na(x) + 0) %*% t(!is.na(x) + 0)
    for (method in c("pearson", "spearman")) {
        ours <- kv_cor(x, method)
        theirs <- suppressWarnings(cor(t(x), use = "pairwise.complete.obs", method = method))
        defined <- !is.na(theirs) & common >= 3 & outer(ok_gene, ok_gene, "&")
        expect_lt(max(abs(ours[defined] - theirs[defined])), 1e-12)
        # The program's rules where R has no value or too few arrays.
        expect_true(all(ours[!defined & row(ours) != col(ours)] == 0))
        expect_identical(dimnames(ours), list(rownames(x), rownames(x)))
    }
})

test_that("the rules for short, constant and sparse profiles hold", {
    x <- awkward_table()
    r <- kv_cor(x)
    expect_true(all(r[5, ] == 0))                 # constant gene, itself included
    expect_true(all(r[9, ] == 0))                 # two values only
    expect_equal(unname(diag(r)[-c(5, 9)]), rep(1, nrow(x) - 2))
    strict <- kv_cor(x, min_common = 14)
    complete <- rowSums(is.na(x)) == 0
    expect_true(all(strict[!complete, ][, !complete] == 0 | diag(nrow(x))[!complete, !complete] == 1))
    expect_equal(strict[complete, complete], r[complete, complete])
})

test_that("bicor equals WGCNA's biweight midcorrelation on a complete table", {
    skip_if_not_installed("WGCNA")
    set.seed(3)
    x <- matrix(rnorm(45 * 21), 45, 21)
    x[4, ] <- c(rep(2, 12), rnorm(9))     # MAD 0: falls back to pearson
    x[7, 1:3] <- c(40, -35, 60)           # outliers get weight 0
    theirs <- suppressWarnings(WGCNA::bicor(t(x)))
    expect_lt(max(abs(kv_cor(x, "bicor") - theirs)), 1e-10)
})

test_that("threads do not change a single bit", {
    x <- awkward_table(genes = 131, arrays = 9, missing = 0.01)
    for (method in c("pearson", "spearman", "bicor"))
        expect_identical(kv_cor(x, method, threads = 1), kv_cor(x, method, threads = 2))
})

test_that("bad arguments are refused with a message", {
    expect_error(kv_cor(letters), "numeric matrix")
    expect_error(kv_cor(matrix(1:6, 2), "kendall"), "should be one of")
    expect_error(kv_cor(matrix(1:6, 2), min_common = -1), "min_common")
    expect_error(kv_cor(matrix(1:6, 2), threads = 1.5), "threads")
    expect_equal(dim(kv_cor(matrix(numeric(0), 0, 4))), c(0L, 0L))
})
