import math
import os
import subprocess

import numpy as np
import pytest

import korvalent


def awkward_table(genes=60, arrays=14, missing=0.08, seed=7):
    """Correlated groups, ties, a constant gene, a gene with two values, NaN."""
    rng = np.random.default_rng(seed)
    base = rng.normal(size=(4, arrays))
    x = base[np.arange(genes) % 4] * 2 + rng.normal(scale=0.4, size=(genes, arrays))
    x[1::5] = np.round(x[1::5])
    x[4] = 3.5
    x[rng.random(x.shape) < missing] = np.nan
    x[8, 2:] = np.nan
    return x


def write_table(x, path, ids):
    with open(path, "w") as f:
        f.write("\t".join(["ID", "Name"] + [f"a{a}" for a in range(x.shape[1])]) + "\n")
        for g, row in enumerate(x):
            vals = ["NA" if math.isnan(v) else repr(float(v)) for v in row]
            f.write("\t".join([ids[g], f"name {ids[g]}"] + vals) + "\n")


def pairwise_reference(x, method):
    genes = x.shape[0]
    out = np.zeros((genes, genes))
    present = ~np.isnan(x)
    for i in range(genes):
        for j in range(genes):
            ok = present[i] & present[j]
            if present[i].sum() < 3 or present[j].sum() < 3 or ok.sum() < 3:
                continue
            a, b = x[i, ok], x[j, ok]
            if np.all(a == a[0]) or np.all(b == b[0]):
                continue
            if method == "spearman":
                a, b = average_ranks(a), average_ranks(b)
            out[i, j] = 1.0 if i == j else np.corrcoef(a, b)[0, 1]
    return out


def average_ranks(v):
    return np.array([(v < t).sum() + ((v == t).sum() + 1) / 2 for t in v])


@pytest.mark.parametrize("method", ["pearson", "spearman"])
def test_cor_equals_numpy_over_common_arrays(method):
    x = awkward_table()
    got = korvalent.cor(x, method)
    assert np.max(np.abs(got - pairwise_reference(x, method))) < 1e-12
    assert np.array_equal(got, got.T)


def test_cor_complete_table_equals_corrcoef_in_any_memory_order():
    x = np.random.default_rng(1).normal(size=(70, 11))
    want = np.corrcoef(x)
    for layout in (x, np.asfortranarray(x), x.T.copy().T, x.astype(np.float32)):
        tol = 1e-12 if layout.dtype == np.float64 else 1e-6
        assert np.max(np.abs(korvalent.cor(layout) - want)) < tol


def test_cor_threads_and_rules():
    x = awkward_table(genes=131, arrays=9, missing=0.01)
    for method in ("pearson", "spearman", "bicor"):
        one = korvalent.cor(x, method, threads=1)
        assert np.array_equal(one, korvalent.cor(x, method, threads=2))
        assert np.all(one[4] == 0) and np.all(one[8] == 0)
    strict = korvalent.cor(x, min_common=10)
    assert np.all(strict[~np.eye(131, dtype=bool)] == 0)


def test_cor_refuses_bad_arguments():
    with pytest.raises(ValueError):
        korvalent.cor(np.zeros(5))
    with pytest.raises(ValueError):
        korvalent.cor(np.zeros((3, 4)), "kendall")
    with pytest.raises(ValueError):
        korvalent.cor(np.zeros((3, 4)), min_common=-1)
    assert korvalent.cor(np.zeros((0, 4))).shape == (0, 0)


def cli():
    path = os.environ.get("KORVALENT_CLI", "")
    if not path or not os.path.exists(path):
        pytest.skip("KORVALENT_CLI does not name the batch tool")
    return path


def read_pairs(path):
    with open(path, newline="") as f:
        lines = f.read().split("\r\n")
    start = next(k for k, l in enumerate(lines) if l.startswith('"ID1"'))
    rows = [l.split("\t") for l in lines[start + 1:] if l]
    return [(r[0], r[2], int(r[4])) for r in rows]


def read_genes(path):
    with open(path, newline="") as f:
        rows = [l.split("\t") for l in f.read().splitlines()[1:] if l]
    return [(r[5], r[6], r[7]) for r in rows]


@pytest.mark.parametrize("threshold,power,args", [
    (0.9, 1, []),
    (0.6, 3, ["-t", "0.6", "-p", "3"]),
    (0.8, 2, ["-t", "0.8", "-p", "2", "--gene-norm", "cs", "--renew", "1", "0.7"]),
])
def test_coexpression_equals_the_batch_tool(tmp_path, threshold, power, args):
    x = awkward_table(genes=80, arrays=12)
    ids = [f"g{g:03d}" for g in range(80)]
    table = tmp_path / "table.txt"
    write_table(x, table, ids)
    pairs, genes = tmp_path / "pairs.ce", tmp_path / "genes.txt"
    subprocess.run([cli(), str(table), *args, "--pairs", str(pairs), "--genes", str(genes), "-q"],
                   check=True, stdout=subprocess.DEVNULL)
    norm = "cs" if "--gene-norm" in args else "none"
    renew = (1, 0.7) if "--renew" in args else None
    for source in (x, korvalent.read(table)):
        res = korvalent.coexpression(source, threshold, power, gene_norm=norm, renew=renew, ids=ids)
        e = res.edges
        ours = [(ids[a], ids[b], int(r)) for a, b, r in zip(e["from"], e["to"], e["r"])]
        assert ours and ours == read_pairs(pairs)
        g = res.genes
        assert [(str(n), "%.9g" % l, str(p)) for n, l, p in zip(g["nCE"], g["CELevel"], g["pattern"])] \
            == read_genes(genes)


def test_coexpression_refuses_bad_parameters():
    x = awkward_table(genes=10, arrays=5)
    for kwargs in ({"threshold": 0}, {"power": 0}, {"gene_norm": "z"}):
        with pytest.raises(ValueError):
            korvalent.coexpression(x, **kwargs)


def test_read_gives_values_texts_and_missing(tmp_path):
    x = awkward_table(genes=12, arrays=5)
    ids = [f"p{g}" for g in range(12)]
    path = tmp_path / "t.txt"
    write_table(x, path, ids)
    t = korvalent.read(path)
    assert t.ids == ids and t.names == [f"name {i}" for i in ids] and len(t.arrays) == 5
    assert np.array_equal(np.isnan(t.values), np.isnan(x))
    assert np.array_equal(t.values, x.astype(np.float32).astype(np.float64), equal_nan=True)
    with pytest.raises(ValueError, match="no-such"):
        korvalent.read(tmp_path / "no-such.txt")
