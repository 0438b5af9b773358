// Times the preparation steps and the whole-table writer on a generated table:
// bench_prepare [GENES [ARRAYS [RUNS [OUTDIR]]]] (default 20000 x 100, 5 runs).
// Values are unlogged-looking (2^U(0,16)), one in 50 missing; IDs repeat in
// pairs so that the collapse has work to do.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ExprData.h"
#include "Prepare.h"
#include "Timing.h"
#include "Writers.h"

namespace {

// IDs come from g / 2, so genes 0 and 1 are both probe_0, genes 2 and 3 are both probe_1, and so
// on. Values are 2 raised to U(0, 16), from 1 up to 65536, and missing cells are INFINITY. Seed 11
// makes every call build the same table.
void Fill(cExprData& d, int genes, int arrays)
{
    d.Alloc(genes, arrays);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 16);
    for (int a = 0; a < arrays; ++a)
        std::snprintf(d.ArrayName[a], cExprData::ArrayLen, "A%d", a + 1);
    for (int g = 0; g < genes; ++g) {
        std::snprintf(d.GeneID[g], cExprData::IDLen, "probe_%d", g / 2);
        unsigned present = 0;
        for (int a = 0; a < arrays; ++a) {
            const bool missing = rng() % 50 == 0;
            d.Data[g][a] = missing ? INFINITY : float(std::exp2(u(rng)));
            present += !missing;
        }
        d.nPresent[g] = present;
    }
    d.CalcStat();
}

// A fresh table is filled before each run and outside the timed lambda, so only Prepare is timed
// and every run starts from the same input; why keeps only the last run's message.
void Time(const char* what, int runs, int genes, int arrays, const cPrepOptions& o)
{
    std::vector<double> ms;
    std::string why;
    for (int r = 0; r < runs; ++r) {
        cExprData d;
        Fill(d, genes, arrays);
        std::vector<cPrepStep> steps;
        ms.push_back(TimeMs([&] { why = Prepare(d, o, steps); }));
    }
    std::printf("%-34s median %8.1f ms over %d runs%s%s\n", what, Median(ms), runs, why.empty() ? "" : ": ",
                why.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const int genes = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int arrays = argc > 2 ? std::atoi(argv[2]) : 100;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    const std::string dir = argc > 4 ? argv[4] : "/tmp";
    if (genes < 1 || arrays < 1 || runs < 1) {
        std::fprintf(stderr, "usage: bench_prepare [GENES [ARRAYS [RUNS [OUTDIR]]]]\n");
        return 2;
    }
    std::printf("table: %d genes x %d arrays\n", genes, arrays);
    cPrepOptions o;
    o.log2 = true;
    Time("log2", runs, genes, arrays, o);
    // Options are reset to their defaults between cases so that each timing covers only the steps
    // it names.
    o = {};
    o.minPresent = 0.99;
    o.dropConstant = true;
    Time("min present + drop constant", runs, genes, arrays, o);
    for (cTopBy by : {cTopBy::Variance, cTopBy::Mad, cTopBy::Mean}) {
        o = {};
        // A quarter of the genes is kept: 20000 genes gives 5000.
        o.topN = genes / 4;
        o.topBy = by;
        Time(by == cTopBy::Variance ? "top 25% by variance"
             : by == cTopBy::Mad    ? "top 25% by MAD"
                                    : "top 25% by mean",
             runs, genes, arrays, o);
    }
    o = {};
    o.collapse = cCollapse::MaxMean;
    Time("collapse max mean (by ID)", runs, genes, arrays, o);
    o = {};
    o.quantile = true;
    Time("quantile normalization", runs, genes, arrays, o);
    o = {};
    o.log2 = true;
    // The combined case selects by topPercent rather than topN.
    o.topPercent = 25;
    o.collapse = cCollapse::MaxMean;
    o.quantile = true;
    Time("log2 + top + collapse + quantile", runs, genes, arrays, o);

    // The writer and the loader use a single filled table; the file written to OUTDIR is removed
    // at the end.
    cExprData d;
    Fill(d, genes, arrays);
    const std::string path = dir + "/bench_prepare_table.txt";
    std::vector<double> ms;
    std::string why;
    for (int r = 0; r < runs; ++r)
        ms.push_back(TimeMs([&] { why = WriteTable(path.c_str(), d); }));
    std::printf("%-34s median %8.1f ms over %d runs %s\n", "WriteTable", Median(ms), runs, why.c_str());
    ms.clear();
    for (int r = 0; r < runs; ++r) {
        cExprData back;
        // Load's return value is not checked here; only its time is kept.
        ms.push_back(TimeMs([&] { back.Load(path.c_str()); }));
    }
    std::printf("%-34s median %8.1f ms over %d runs\n", "Load of the written table", Median(ms), runs);
    std::remove(path.c_str());
    return 0;
}
