#!/bin/sh
# Prepares the package in WORK, installs it into WORK/lib and runs its
# testthat tests; with "check", runs R CMD check on it instead.
# Usage: run-tests.sh WORK [check]. Exits 77 (skipped) when R, Rcpp or
# testthat is missing.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=${1:?usage: run-tests.sh WORK [check]}
mode=${2:-test}

if ! command -v Rscript >/dev/null 2>&1; then
    echo "skipped: Rscript not found (install r-base-core)"
    exit 77
fi
for p in Rcpp testthat; do
    if ! Rscript -e "quit(status = !requireNamespace('$p', quietly = TRUE))" >/dev/null 2>&1; then
        echo "skipped: the R package $p is missing (install r-cran-$(echo $p | tr A-Z a-z))"
        exit 77
    fi
done

mkdir -p "$work"
"$here/prepare.sh" "$work/korvalent"
: "${MAKEFLAGS:=-j2}"
export MAKEFLAGS
cd "$work"
if [ "$mode" = check ]; then
    rm -rf korvalent.Rcheck korvalent_*.tar.gz
    R CMD build --no-build-vignettes korvalent >build.log 2>&1 || { cat build.log; exit 1; }
    # No PDF manual: it needs a TeX installation, which the package does not.
    _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual korvalent_*.tar.gz >check.log 2>&1 || true
    cat check.log
    if grep -Eq "^Status:.*(ERROR|WARNING)" check.log || ! grep -q "^Status:" check.log; then
        exit 1
    fi
    exit 0
fi
rm -rf lib
mkdir -p lib
R CMD INSTALL --no-test-load -l lib korvalent >install.log 2>&1 || { cat install.log; exit 1; }
R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}" Rscript -e '
res <- testthat::test_dir("korvalent/tests/testthat", package = "korvalent", load_package = "installed",
                          reporter = "summary", stop_on_failure = TRUE)'
