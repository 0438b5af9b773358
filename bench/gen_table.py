#!/usr/bin/env python3
"""Writes a generated expression table for timing runs.

Usage: gen_table.py GENES ARRAYS MISSING_FRACTION SEED OUT

Genes follow one of 20 latent profiles plus noise of a strength drawn per
gene, values around 8 on a log2-like scale; a fraction of the values is
written NA. Same arguments, same bytes: the output depends on nothing but
them.
"""
import math
import random
import sys


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    n, m = int(sys.argv[1]), int(sys.argv[2])
    missing = float(sys.argv[3])
    rng = random.Random(int(sys.argv[4]))
    profiles = [[rng.gauss(0.0, 1.0) for _ in range(m)] for _ in range(20)]
    with open(sys.argv[5], "w", encoding="ascii", newline="\n") as out:
        out.write("ID\tName\t" + "\t".join(f"A{k + 1}" for k in range(m)) + "\n")
        for g in range(n):
            base = profiles[g % len(profiles)]
            noise = 0.3 + 2.0 * rng.random()
            cells = []
            for k in range(m):
                value = 8.0 + base[k] + noise * rng.gauss(0.0, 1.0)
                cells.append("NA" if rng.random() < missing else "%.6g" % value)
            out.write(f"G{g + 1}\tgene {g + 1}\t" + "\t".join(cells) + "\n")


if __name__ == "__main__":
    main()
