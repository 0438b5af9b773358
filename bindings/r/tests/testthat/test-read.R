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
