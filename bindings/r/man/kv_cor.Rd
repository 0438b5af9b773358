\name{kv_cor}
\alias{kv_cor}
\title{Gene-by-gene correlation matrix over common arrays}
\description{
Pearson, Spearman or biweight midcorrelation of every pair of genes (rows),
each pair computed exactly over the arrays where both genes have a value.
}
\usage{
kv_cor(x, method = c("pearson", "spearman", "bicor"), min_common = 3, threads = 0)
}
\arguments{
  \item{x}{a numeric matrix with genes in rows and arrays in columns; \code{NA}
    (and any value that is not finite) is missing.}
  \item{method}{\code{"pearson"}, \code{"spearman"} (Pearson correlation of the
    average ranks over the common arrays) or \code{"bicor"} (biweight
    midcorrelation; a gene whose median absolute deviation is 0 falls back to
    its Pearson profile).}
  \item{min_common}{pairs with fewer common arrays get 0.}
  \item{threads}{worker threads; 0 uses every processor. The result does not
    depend on it.}
}
\value{
A genes x genes double matrix with the row names of \code{x} as dimnames.
A pair gets 0 when it has fewer than \code{min_common} common arrays, when
either gene has fewer than 3 values, or when either profile is constant over
the common arrays; the diagonal is 1 except for such genes. Elsewhere the
result equals \code{cor(t(x), use = "pairwise.complete.obs")} to rounding.
}
\examples{
x <- matrix(rnorm(50), 10, 5)
x[2, 3] <- NA
r <- kv_cor(x)
all.equal(r[1, 2], cor(x[1, ], x[2, ], use = "complete.obs"))
}
