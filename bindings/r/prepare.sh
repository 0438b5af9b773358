#!/bin/sh
# Prepares the R package folder: bindings/r with the engine sources it needs
# copied into src/, so the package builds from the same code as the program.
# Usage: prepare.sh DEST   (DEST is replaced)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
engine="$here/../../engine"
dest=${1:?usage: prepare.sh DEST}

# What the correlation matrix, the table and the co-expression analysis need.
# The wide-vector kernel files of the co-expression matrix need their own
# compiler flags and are left out: the portable kernel gives the same cells.
sources="Coexpression CorMatrix TableInput ExprData Loader Memory Stats Correlation
CEMatrix Patterns RenewCE Numeric Format Measures ce_fast ce_reference ce_steps ce_kernel_portable ce_rank_portable
Import ImportCommon ImportDelimited ImportGeo TextFile"

rm -rf "$dest"
mkdir -p "$dest"
cp -R "$here/DESCRIPTION" "$here/NAMESPACE" "$here/R" "$here/man" "$here/src" "$here/tests" "$dest/"
for s in $sources; do
    cp "$engine/$s.cpp" "$dest/src/"
done
cp "$engine"/*.h "$dest/src/"
