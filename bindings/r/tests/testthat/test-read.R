test_that("kv_read gives the values, names and missing values of a table", {
    x <- awkward_table(genes = 12, arrays = 5)
    path <- tempfile(fileext = ".txt")
    write_table(x, path, names = paste0("gene name ", seq_len(12)))
    y <- kv_read(path)
    expect_identical(dimnames(y), dimnames(x))
    expect_identical(is.na(y), is.na(x))
    # Values are held as 32-bit floats.
    expect_lt(max(abs(y - x) / pmax(abs(x), 1e-30), na.rm = TRUE), 1e-7)
    expect_identical(attr(y, "gene_names"), paste0("gene name ", seq_len(12)))
    expect_identical(kv_cor(y), kv_cor(kv_read(path)))
})

test_that("an unreadable file is reported by name", {
    expect_error(kv_read(file.path(tempdir(), "no-such-table.txt")), "no-such-table.txt")
    empty <- tempfile()
    writeLines(character(0), empty)
    expect_error(kv_read(empty), "Cannot load")
})

test_that("kv_read reads R's own CSV output and gzip-compressed tables as the program does", {
    x <- awkward_table(genes = 12, arrays = 5)
    csv <- tempfile(fileext = ".csv")
    write.csv(x, csv)
    y <- kv_read(csv)
    expect_identical(dimnames(y), dimnames(x))
    expect_identical(is.na(y), is.na(x))
    expect_lt(max(abs(y - x) / pmax(abs(x), 1e-30), na.rm = TRUE), 1e-6)
    gz <- tempfile(fileext = ".csv.gz")
    con <- gzfile(gz, "w")
    write.csv(x, con)
    close(con)
    expect_identical(kv_read(gz), y)
})
