# Thin wrappers: argument checks and shaping here, the work in the engine.

as_gene_matrix <- function(x) {
    if (is.data.frame(x)) x <- as.matrix(x)
    if (!is.matrix(x) || !(is.numeric(x) || is.logical(x)))
        stop("'x' must be a numeric matrix with genes in rows")
    if (storage.mode(x) != "double") storage.mode(x) <- "double"
    x
}

count_arg <- function(value, name) {
    if (!is.numeric(value) || length(value) != 1L || is.na(value) || value < 0 ||
        value != round(value) || value > .Machine$integer.max)
        stop(sprintf("'%s' must be a whole number, 0 or more", name))
    as.integer(value)
}

kv_cor <- function(x, method = c("pearson", "spearman", "bicor"), min_common = 3, threads = 0) {
    x <- as_gene_matrix(x)
    method <- match.arg(method)
    r <- .Call(kv_cor_c, x, method, count_arg(min_common, "min_common"), count_arg(threads, "threads"))
    ids <- rownames(x)
    if (!is.null(ids)) dimnames(r) <- list(ids, ids)
    r
}

norm_mode <- function(value, name) {
    modes <- c("none", "cs", "c", "s")
    if (!is.character(value) || length(value) != 1L || !(value %in% modes))
        stop(sprintf("'%s' must be one of %s", name, paste(sprintf("\"%s\"", modes), collapse = ", ")))
    value
}

kv_coexpression <- function(x, threshold = 0.9, power = 1, gene_norm = "none", array_norm = "none",
                            renew = NULL, threads = 0, names = attr(x, "gene_names")) {
    x <- as_gene_matrix(x)
    if (!is.numeric(threshold) || length(threshold) != 1L || is.na(threshold))
        stop("'threshold' must be a number")
    if (!is.numeric(power) || length(power) != 1L || is.na(power) || power != round(power))
        stop("'power' must be a whole number")
    renew_power <- 0L
    renew_threshold <- 0
    if (!is.null(renew)) {
        if (!is.numeric(renew) || length(renew) != 2L || anyNA(renew) || renew[1] != round(renew[1]))
            stop("'renew' must be c(power, threshold)")
        renew_power <- as.integer(renew[1])
        renew_threshold <- as.double(renew[2])
    }
    ids <- rownames(x)
    if (is.null(ids)) ids <- as.character(seq_len(nrow(x)))
    if (is.null(names)) names <- character(0)
    arrays <- colnames(x)
    if (is.null(arrays)) arrays <- character(0)
    res <- .Call(kv_coexpression_c, x, as.character(ids), as.character(names), as.character(arrays),
                 as.integer(power), as.double(threshold), norm_mode(gene_norm, "gene_norm"),
                 norm_mode(array_norm, "array_norm"), !is.null(renew), renew_power, renew_threshold,
                 count_arg(threads, "threads"))
    edges <- data.frame(from = ids[res$from], to = ids[res$to], r = res$r, v = res$v,
                        stringsAsFactors = FALSE)
    genes <- data.frame(id = ids, nCE = res$nCE, CELevel = res$CELevel, pattern = res$pattern,
                        stringsAsFactors = FALSE)
    list(edges = edges, genes = genes, coexpressed = res$coexpressed, patterns = res$patterns,
         power = as.integer(power), threshold = as.double(threshold))
}

kv_read <- function(path, ...) {
    if (!is.character(path) || length(path) != 1L || is.na(path))
        stop("'path' must be one file name")
    res <- .Call(kv_read_c, path.expand(path))
    x <- res$values
    dimnames(x) <- list(res$ids, res$arrays)
    attr(x, "gene_names") <- res$names
    x
}
