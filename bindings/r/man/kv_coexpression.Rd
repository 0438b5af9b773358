\name{kv_coexpression}
\alias{kv_coexpression}
\title{Co-expressed gene pairs and patterns}
\description{
The co-expression analysis of the batch tool \command{korvalent-cli}: the
Pearson correlation of every pair of genes on the table held as 32-bit floats,
the pairs whose correlation raised to \code{power} exceeds \code{threshold},
and the co-expression patterns (connected groups of co-expressed genes).
}
\usage{
kv_coexpression(x, threshold = 0.9, power = 1, gene_norm = "none",
                array_norm = "none", renew = NULL, threads = 0,
                names = attr(x, "gene_names"))
}
\arguments{
  \item{x}{a numeric matrix with genes in rows; row names are the gene IDs.}
  \item{threshold}{the filtering threshold, above 0.}
  \item{power}{the correlation power, a whole number from 1 to 1000.}
  \item{gene_norm, array_norm}{normalization before the calculation, genes
    first: \code{"none"}, \code{"cs"} (centre and scale), \code{"c"} or \code{"s"}.}
  \item{renew}{\code{NULL}, or \code{c(power, threshold)} to filter the stored
    correlations again with these values, as the batch tool's \option{--renew}.}
  \item{threads}{worker threads; 0 uses every processor.}
  \item{names}{gene names (the table's Name column), or \code{NULL}.}
}
\value{
A list with
  \item{edges}{a data frame of the co-expressed pairs, the earlier gene first,
    in the order of the batch tool's pairwise file: \code{from}, \code{to}
    (gene IDs), \code{r} (the correlation in hundredths, truncated, as the
    file's \code{Correlation(*100)}) and \code{v} (the filtered value
    \code{r^power} in hundredths, truncated).}
  \item{genes}{a data frame with \code{id}, \code{nCE} (number of co-expressed
    partners), \code{CELevel} (mean co-expression strength) and \code{pattern}
    (0 for none).}
  \item{coexpressed, patterns}{the number of co-expressed genes and of patterns.}
  \item{power, threshold}{the parameters used.}
}
\examples{
x <- matrix(rnorm(200), 20, 10, dimnames = list(paste0("g", 1:20), NULL))
x[2, ] <- x[1, ] + rnorm(10, sd = 0.1)
kv_coexpression(x, threshold = 0.8)$edges
}
