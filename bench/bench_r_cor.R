# Times the correlation step of an R co-expression workflow in one R session:
# korvalent's kv_cor against WGCNA's cor and stats::cor on the same matrix.
# Usage: Rscript bench/bench_r_cor.R [table] [runs] [stats_runs]
# (the korvalent package installed, e.g. by the CTest test r_package_tests
# into build/bindings/r/tests/lib: R_LIBS=build/bindings/r/tests/lib).
args <- commandArgs(trailingOnly = TRUE)
table <- if (length(args) >= 1) args[1] else "../shared/data/bladder.txt"
runs <- if (length(args) >= 2) as.integer(args[2]) else 5L
stats_runs <- if (length(args) >= 3) as.integer(args[3]) else runs

suppressPackageStartupMessages({
    library(korvalent)
    library(WGCNA)
})
x <- kv_read(table)
cat(sprintf("table %s: %d genes x %d arrays\n", table, nrow(x), ncol(x)))

time_runs <- function(label, n, f) {
    secs <- numeric(0)
    for (k in seq_len(n)) {
        gc()
        secs[k] <- system.time(r <- f())[["elapsed"]]
        if (k == 1) first <<- r[1:5, 1:5]
        rm(r)
    }
    cat(sprintf("%-28s median %7.2f s  (runs: %s)\n", label, median(secs),
                paste(sprintf("%.2f", secs), collapse = " ")))
    invisible(median(secs))
}

first <- NULL
a <- time_runs("kv_cor(x, threads = 2)", runs, function() kv_cor(x, threads = 2))
ka <- first
b <- time_runs("WGCNA::cor(t(x), nThreads=2)", runs, function() WGCNA::cor(t(x), nThreads = 2))
stopifnot(max(abs(ka - unname(first))) < 1e-10)
if (stats_runs > 0)
    s <- time_runs("stats::cor(t(x))", stats_runs, function() stats::cor(t(x)))
cat(sprintf("WGCNA / korvalent: %.1fx\n", b / a))
