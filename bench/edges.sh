#!/bin/sh
# Edge-list mode end to end: a generated 200,000 x 50 table (co-expressed
# groups, 2% missing values) with 2 threads, wall time and peak memory; then a
# 20,000-gene table in edge-list and dense mode, outputs compared byte for byte.
#   bench/edges.sh BUILD_DIR [WORK_DIR]
# The build needs the targets korvalent-cli and bench_edges_table.
set -eu
build=${1:?build folder}
work=${2:-${TMPDIR:-/tmp}/korvalent-bench-edges}
cli=$build/cli/korvalent-cli
gen=$build/bench/bench_edges_table
mkdir -p "$work"
cd "$work"

timed() { # label, command...: prints wall seconds and peak resident MB
    label=$1
    shift
    /usr/bin/time -f "%e %M %U %S" -o time.txt "$@" > /dev/null
    read -r wall kb user sys < time.txt
    echo "$label: wall ${wall} s, user ${user} s, sys ${sys} s, peak $((kb / 1024)) MB"
}

outs="--pairs pairs.ce --genes genes.tsv --filtered filtered.txt --pattern 1 pattern.txt"

[ -s big.txt ] || "$gen" big.txt 200000 50 0.02 1
timed "200000 x 50, --edges-only, 2 threads" "$cli" big.txt -q --threads 2 -t 0.8 --edges-only $outs
echo "pairs written: $(($(wc -l < pairs.ce) - 4))"

[ -s mid.txt ] || "$gen" mid.txt 20000 50 0.02 2
for mode in dense edges; do
    mkdir -p "$mode"
    extra=""
    [ "$mode" = edges ] && extra=--edges-only
    (cd "$mode" && timed "20000 x 50, $mode, 2 threads" "$cli" ../mid.txt -q --threads 2 -t 0.8 $extra $outs)
done
for f in pairs.ce genes.tsv filtered.txt pattern.txt; do
    cmp -s "dense/$f" "edges/$f" && echo "$f: identical" || echo "$f: DIFFERENT"
done
