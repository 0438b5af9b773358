// Measures benchmark: load, CalcCE and patterns on the bladder table for
// Pearson, Spearman, biweight midcorrelation and mutual information with 16
// bins; then Spearman on a generated 10,000 x 100 table, complete and with 5%
// missing values. Medians of several runs in one process.
//
// Usage: bench_measures [table] [runs] [threads]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CEMatrix.h"
#include "ExprData.h"
#include "Measures.h"
#include "Timing.h"

namespace {

// Silences the engine's console output so that it does not mix with the timings.
class cQuiet : public cExprData {
  public:
    void Print(const char*) override {}
};

// Consecutive blocks of 50 genes share one base profile in [0, 1), and each cell adds uniform
// noise below 0.3. The missing test draws a number for every cell even at rate 0, so after the
// reseed both calls give the same table apart from the cells set to INFINITY, which nPresent does
// not count.
void Generate(cExprData& d, int genes, int arrays, double missing)
{
    d.Alloc(genes, arrays);
    std::srand(17);
    std::vector<double> base(arrays);
    for (int g = 0; g < genes; ++g) {
        if (g % 50 == 0)
            for (double& b : base)
                b = std::rand() / (RAND_MAX + 1.0);
        unsigned present = 0;
        for (int k = 0; k < arrays; ++k) {
            float v = static_cast<float>(base[k] + 0.3 * std::rand() / (RAND_MAX + 1.0));
            if (std::rand() / (RAND_MAX + 1.0) < missing) v = INFINITY;
            d.Data[g][k] = v;
            present += std::isfinite(v);
        }
        d.nPresent[g] = present;
    }
}

// One matrix is allocated and reused across runs; returns -1 when that allocation fails, otherwise
// the median run time in ms.
double TimeCE(cExprData& d, const cCEOptions& o, int runs, bool patterns, float t)
{
    cCEMatrix M;
    if (!M.Alloc(d.nGenes)) return -1;
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r)
        ms.push_back(TimeMs([&] {
            d.CalcCE(&M, 1, t, o);
            if (patterns) d.FindPatterns(&M);
        }));
    return Median(ms);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string table = argc > 1 ? argv[1] : "../shared/data/bladder.txt";
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 2;
    cQuiet d;
    d.nThreads = threads;
    if (d.Load(table.c_str()) <= 0) {
        std::fprintf(stderr, "cannot load %s\n", table.c_str());
        return 1;
    }
    std::printf("%s: %d genes x %d arrays, %d threads, median of %d runs (CalcCE + patterns)\n", table.c_str(),
                d.nGenes, d.nArrays, threads, runs);
    // Pearson comes first in the list, so its ratio is 1 and every later measure is printed
    // relative to it.
    double pearson = 0;
    for (cCEMeasure m :
         {cCEMeasure::Pearson, cCEMeasure::Spearman, cCEMeasure::Bicor, cCEMeasure::MutualInformation}) {
        cCEOptions o;
        o.Measure = m;
        const double ms = TimeCE(d, o, runs, true, 0.9f);
        if (m == cCEMeasure::Pearson) pearson = ms;
        std::printf("  %-28s %9.0f ms  %.2fx Pearson  (%d co-expressed genes)\n", CEMeasureName(m), ms,
                    ms / pearson, d.nCEGenes);
        std::fflush(stdout);
    }
    cCEOptions sp;
    sp.Measure = cCEMeasure::Spearman;
    cQuiet g;
    g.nThreads = threads;
    Generate(g, 10000, 100, 0.0);
    // Patterns are skipped on the generated tables, so these figures cover CalcCE alone.
    const double full = TimeCE(g, sp, runs, false, 0.9f);
    Generate(g, 10000, 100, 0.05);
    const double part = TimeCE(g, sp, runs, false, 0.9f);
    std::printf("generated 10000 x 100, Spearman CalcCE: complete %.0f ms, 5%% missing %.0f ms (%.2fx)\n", full,
                part, part / full);
    return 0;
}
