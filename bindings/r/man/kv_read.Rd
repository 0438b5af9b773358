\name{kv_read}
\alias{kv_read}
\title{Read an expression table}
\description{
Reads a table in any format the program reads into a matrix, as the program
holds it (values rounded to 32-bit floats).
}
\usage{
kv_read(path, ...)
}
\arguments{
  \item{path}{the file name.}
  \item{...}{reserved for options of the table formats.}
}
\value{
A numeric matrix with genes in rows, the gene IDs as row names, the array
names as column names, \code{NA} for missing values and the gene names in the
attribute \code{"gene_names"}.
}
\examples{
path <- tempfile(fileext = ".txt")
writeLines(c("ID\tName\ta1\ta2\ta3", "g1\tfirst gene\t1.5\tNA\t2",
             "g2\tsecond gene\t0.5\t1\t3"), path)
kv_read(path)
}
