read_pairs <- function(path) {
    lines <- readLines(path)
    lines <- sub("\r$", "", lines)
    start <- grep("^\"ID1\"", lines)
    body <- lines[-seq_len(start)]
    if (!length(body)) return(data.frame(from = character(0), to = character(0), r = integer(0)))
    f <- strsplit(body, "\t", fixed = TRUE)
    data.frame(from = vapply(f, `[`, "", 1), to = vapply(f, `[`, "", 3),
               r = as.integer(vapply(f, `[`, "", 5)), stringsAsFactors = FALSE)
}

run_cli <- function(table, args) {
    pairs <- tempfile(fileext = ".ce")
    genes <- tempfile(fileext = ".txt")
    status <- system2(cli_path(), c(shQuote(table), args, "--pairs", shQuote(pairs), "--genes", shQuote(genes), "-q"),
                      stdout = FALSE, stderr = FALSE)
    expect_equal(status, 0L)
    list(pairs = read_pairs(pairs), genes = read.delim(genes, colClasses = "character"))
}

test_that("kv_coexpression gives the batch tool's pairs and per-gene results", {
    x <- awkward_table(genes = 80, arrays = 12)
    path <- tempfile(fileext = ".txt")
    write_table(x, path)
    cases <- list(list(t = 0.9, p = 1, args = character(0)),
                  list(t = 0.6, p = 3, args = c("-t", "0.6", "-p", "3")),
                  list(t = 0.8, p = 2, norm = "cs", args = c("-t", "0.8", "-p", "2", "--gene-norm", "cs")))
    for (case in cases) {
        cli <- run_cli(path, case$args)
        gene_norm <- if (is.null(case$norm)) "none" else case$norm
        for (input in list(x, kv_read(path))) {
            res <- kv_coexpression(input, threshold = case$t, power = case$p, gene_norm = gene_norm)
            expect_gt(nrow(res$edges), 0)
            expect_identical(res$edges[c("from", "to", "r")], cli$pairs)
            expect_identical(as.character(res$genes$nCE), cli$genes$nCE)
            expect_identical(sprintf("%.9g", res$genes$CELevel), cli$genes$CELevel)
            expect_identical(as.character(res$genes$pattern), cli$genes$pattern)
        }
    }
})

test_that("the filtered value is the correlation raised to the power, in hundredths", {
    x <- awkward_table(genes = 40, arrays = 10, missing = 0)
    res <- kv_coexpression(x, threshold = 0.5, power = 2)
    expect_true(all(res$edges$v > 0))
    expect_true(all(abs(res$edges$v - trunc(100 * (res$edges$r / 100)^2)) <= 2))
    expect_equal(res$coexpressed, sum(res$genes$nCE > 0))
})

test_that("bad parameters are refused", {
    x <- awkward_table(genes = 10, arrays = 5)
    expect_error(kv_coexpression(x, threshold = 0), "threshold")
    expect_error(kv_coexpression(x, power = 0), "power")
    expect_error(kv_coexpression(x, gene_norm = "z"), "gene_norm")
})
