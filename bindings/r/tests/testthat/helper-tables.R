# Writes x as the program's table format: ID, Name, one column per array, NA
# for missing values; 17 significant digits so that the file holds the doubles.
write_table <- function(x, path, names = paste("name", rownames(x))) {
    lines <- c(paste(c("ID", "Name", colnames(x)), collapse = "\t"),
               vapply(seq_len(nrow(x)), function(g) {
                   v <- ifelse(is.na(x[g, ]), "NA", sprintf("%.17g", x[g, ]))
                   paste(c(rownames(x)[g], names[g], v), collapse = "\t")
               }, ""))
    writeLines(lines, path)
}

# Correlated groups, ties, a constant gene, a gene with two values, missing values.
awkward_table <- function(genes = 60, arrays = 14, missing = 0.08, seed = 7) {
    set.seed(seed)
    base <- matrix(rnorm(4 * arrays), 4, arrays)
    x <- base[(seq_len(genes) - 1) %% 4 + 1, ] * 2 + matrix(rnorm(genes * arrays, sd = 0.4), genes, arrays)
    x[seq(2, genes, by = 5), ] <- round(x[seq(2, genes, by = 5), ])
    x[5, ] <- 3.5
    x[sample(length(x), round(missing * length(x)))] <- NA
    x[9, -(1:2)] <- NA
    dimnames(x) <- list(sprintf("g%03d", seq_len(genes)), sprintf("a%02d", seq_len(arrays)))
    x
}

cli_path <- function() {
    cli <- Sys.getenv("KORVALENT_CLI")
    if (!nzchar(cli) || !file.exists(cli)) skip("KORVALENT_CLI does not name the batch tool")
    cli
}
