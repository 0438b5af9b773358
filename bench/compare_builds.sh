#!/bin/bash
# Times two builds of the batch tool side by side: `korvalent-cli TABLE -q
# --threads 2` on the real bladder table and on generated 12,625 x 128 tables
# (complete, and with 5% missing values), the old and the new build in turn,
# RUNS times each; prints the medians of user, system and wall time and peak
# memory, their spread (lowest to highest wall time) and the ratios old/new.
#
# Usage: bench/compare_builds.sh [OLD_CLI [NEW_CLI]]
#   OLD_CLI  default: a build of BASE (default f04dcfc) made in a worktree
#            under /tmp/kv-base (created and built when missing)
#   NEW_CLI  default: build/cli/korvalent-cli of this tree
# Environment: RUNS (default 5), BASE, TABLES (space-separated paths instead
# of the three tables), DATA (default ../shared/data beside the repository),
# WORK (generated tables; default /tmp/kv-bench-tables), and anything the
# program reads (e.g. KORVALENT_HUGE_PAGES=0) applies to both builds.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
base=${BASE:-f04dcfc}
data=${DATA:-$here/../shared/data}
work=${WORK:-/tmp/kv-bench-tables}

old=${1:-}
new=${2:-$here/build/cli/korvalent-cli}
if [ -z "$old" ]; then
    old=/tmp/kv-base/build/cli/korvalent-cli
    if [ ! -x "$old" ]; then
        [ -d /tmp/kv-base ] || git -C "$here" worktree add /tmp/kv-base "$base"
        export CCACHE_DIR=${CCACHE_DIR:-/work/.ccache} CCACHE_BASEDIR=${CCACHE_BASEDIR:-/work}
        cmake -S /tmp/kv-base -B /tmp/kv-base/build -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DKORVALENT_BUILD_GUI=OFF >/dev/null
        cmake --build /tmp/kv-base/build -j2 --target korvalent-cli >/dev/null
    fi
fi
for cli in "$old" "$new"; do
    [ -x "$cli" ] || { echo "not an executable: $cli" >&2; exit 1; }
done

if [ -z "${TABLES:-}" ]; then
    mkdir -p "$work"
    [ -s "$work/gen_12625x128.txt" ] ||
        python3 "$here/bench/gen_table.py" 12625 128 0 1 "$work/gen_12625x128.txt"
    [ -s "$work/gen_12625x128_5pct.txt" ] ||
        python3 "$here/bench/gen_table.py" 12625 128 0.05 1 "$work/gen_12625x128_5pct.txt"
    TABLES="$data/bladder.txt $work/gen_12625x128.txt $work/gen_12625x128_5pct.txt"
fi

# The two builds must agree before their times mean anything.
for table in $TABLES; do
    if ! cmp -s <("$old" "$table" -q --threads 2) <("$new" "$table" -q --threads 2); then
        echo "the builds disagree on $table" >&2
        exit 1
    fi
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "old: $old"
echo "new: $new"
echo "$(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg), $runs runs each, alternating"
printf '%-24s %-4s %8s %8s %8s %9s %17s\n' table build user_s sys_s wall_s peak_MiB "wall lo..hi"
for table in $TABLES; do
    log=$(mktemp)
    for ((r = 0; r < runs; ++r)); do
        for which in old new; do
            cli=$old
            [ $which = new ] && cli=$new
            /usr/bin/time -f "$which %U %S %e %M" -a -o "$log" "$cli" "$table" -q --threads 2 >/dev/null
        done
    done
    declare -A med
    for which in old new; do
        for col in 2 3 4 5; do
            med[$which$col]=$(awk -v w=$which -v c=$col '$1 == w { print $c }' "$log" | median)
        done
        lo=$(awk -v w=$which '$1 == w { print $4 }' "$log" | sort -g | head -1)
        hi=$(awk -v w=$which '$1 == w { print $4 }' "$log" | sort -g | tail -1)
        printf '%-24s %-4s %8.2f %8.2f %8.2f %9.1f %8.2f..%-8.2f\n' "$(basename "$table")" $which \
            "${med[${which}2]}" "${med[${which}3]}" "${med[${which}4]}" \
            "$(echo "${med[${which}5]}" | awk '{ print $1 / 1024 }')" "$lo" "$hi"
    done
    awk -v ow="${med[old4]}" -v nw="${med[new4]}" -v ou="${med[old2]}" -v nu="${med[new2]}" \
        -v os="${med[old3]}" -v ns="${med[new3]}" \
        'BEGIN { printf "%-24s old/new: wall %.2fx, user+sys %.2fx, user %.2fx\n", "", ow / nw, (ou + os) / (nu + ns), ou / nu }'
    rm -f "$log"
done
