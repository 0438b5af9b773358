"""Exact gene correlation matrices and the Korvalent co-expression analysis.

cor(x, method="pearson", min_common=3, threads=0)
    genes x genes correlation matrix of a genes x arrays array (NaN missing),
    each pair over the arrays both genes share.
coexpression(x, threshold=0.9, power=1, ...)
    the batch tool's co-expressed pairs, per-gene counts and patterns.
read(path)
    a table in any format the program reads.
"""
from dataclasses import dataclass, field
from typing import List, Optional, Sequence, Tuple

import numpy as np

from . import _korvalent

__all__ = ["cor", "coexpression", "read", "Table", "Coexpression"]


@dataclass
class Table:
    """An expression table: values genes x arrays (NaN missing) and its texts."""

    values: np.ndarray
    ids: List[str] = field(default_factory=list)
    names: List[str] = field(default_factory=list)
    arrays: List[str] = field(default_factory=list)


@dataclass
class Coexpression:
    """Result of coexpression().

    edges: dict of equal-length arrays, one entry per co-expressed pair in the
    order of the batch tool's pairwise file: "from" and "to" (0-based gene
    indices, from < to), "r" (the correlation in hundredths, truncated) and
    "v" (r to the power, in hundredths, truncated).
    genes: dict of per-gene arrays "nCE", "CELevel" and "pattern" (0: none).
    """

    edges: dict
    genes: dict
    ids: List[str]
    coexpressed: int
    patterns: int
    power: int
    threshold: float


def _values(x):
    if isinstance(x, Table):
        return x.values
    return np.asarray(x, dtype=np.float64)


def cor(x, method: str = "pearson", min_common: int = 3, threads: int = 0) -> np.ndarray:
    """Correlation of every pair of genes (rows) over their common arrays.

    method is "pearson", "spearman" (average ranks) or "bicor" (biweight
    midcorrelation). A pair gets 0 with fewer than min_common common arrays,
    when a gene has fewer than 3 values, or when a profile is constant over
    the common arrays; the diagonal is 1 otherwise.
    """
    return _korvalent.cor(_values(x), method, int(min_common), int(threads))


def coexpression(x, threshold: float = 0.9, power: int = 1, gene_norm: str = "none",
                 array_norm: str = "none", renew: Optional[Tuple[int, float]] = None,
                 threads: int = 0, ids: Optional[Sequence[str]] = None,
                 names: Optional[Sequence[str]] = None,
                 arrays: Optional[Sequence[str]] = None) -> Coexpression:
    """The co-expression analysis of korvalent-cli on the table x.

    The values are held as 32-bit floats, as the program holds a table it
    loads. gene_norm and array_norm ("none", "cs", "c", "s") normalize before
    the calculation, genes first; renew=(power, threshold) filters the stored
    correlations again. A Table passes its own texts.
    """
    if isinstance(x, Table):
        ids = x.ids if ids is None else ids
        names = x.names if names is None else names
        arrays = x.arrays if arrays is None else arrays
    values = _values(x)
    if ids is None:
        ids = [str(g + 1) for g in range(values.shape[0] if values.ndim == 2 else 0)]
    res = _korvalent.coexpression(values, float(threshold), int(power), gene_norm, array_norm,
                                  None if renew is None else (int(renew[0]), float(renew[1])),
                                  int(threads), list(map(str, ids)), list(map(str, names or [])),
                                  list(map(str, arrays or [])))
    edges = {k: res[k] for k in ("from", "to", "r", "v")}
    genes = {k: res[k] for k in ("nCE", "CELevel", "pattern")}
    return Coexpression(edges, genes, list(map(str, ids)), res["coexpressed"], res["patterns"],
                        int(power), float(threshold))


def read(path) -> Table:
    """Reads a table in any format the program reads."""
    res = _korvalent.read(str(path))
    return Table(res["values"], res["ids"], res["names"], res["arrays"])
