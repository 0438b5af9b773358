\name{korvalent-package}
\alias{korvalent-package}
\alias{korvalent}
\docType{package}
\title{Fast exact gene correlation and co-expression analysis}
\description{
\code{\link{kv_cor}} computes correlation matrices exactly over the arrays
each pair shares; \code{\link{kv_coexpression}} runs the co-expression filter
and pattern detection of the Korvalent program; \code{\link{kv_read}} reads
the tables the program reads.
}
