// Threshold scan: what the re-calculation would give at every threshold from
// 0.01 to 0.99 (steps of 0.01) at a given power, read from the stored upper
// triangle of a filled matrix; no correlation is recomputed and the matrix is
// not changed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class cCEMatrix;
class cExprData;

constexpr int ScanSteps = 99; // thresholds 0.01 .. 0.99

// The threshold of scan step k (1-based), as the calculation reads it.
inline float ScanThreshold(int k)
{
    return static_cast<float>(k / 100.0);
}

// Least-squares fit of log10 p(k) on log10 k over 10 equal-width degree bins.
struct cScaleFreeFit {
    double R2 = 0;
    double Slope = 0;
    double SignedR2 = 0; // -sign(slope) x R2
};

// The fit of a degree vector (every gene, degree 0 included). Defined as the
// scale-free fit index of the WGCNA R package (scaleFreeFitIndex, nBreaks =
// 10): the bins are the intervals of cut(k, 10), right-closed, from the lowest
// to the highest degree; a bin's x is the mean degree of its genes, or the
// bin's midpoint when it is empty or its mean is 0; y is log10(share of genes
// + 1e-9). A vector with a single distinct degree has no spread: all 0.
cScaleFreeFit ScaleFreeFit(const std::vector<int>& degrees);

struct cScanRow {
    double Threshold = 0; // k / 100
    int Genes = 0;        // genes with nCE > 0
    std::int64_t Pairs = 0;
    int Patterns = 0;     // as pattern detection would count them
    int Largest = 0;      // genes in the largest pattern
    double MeanK = 0;     // degree over every gene of the table
    double MedianK = 0;
    int MaxK = 0;
    cScaleFreeFit Fit;
};

struct cScanResult {
    int Power = 1;
    std::vector<cScanRow> Rows; // ScanSteps rows, threshold increasing
    // Index into Rows of the lowest threshold whose signed R2 reaches 0.8 while
    // the mean degree stays above 1; -1 when none does.
    int Suggested = -1;
};

// Fills out for power p. Returns an empty text, or why nothing was scanned (a
// matrix that does not belong to the table, a bad power, too little memory,
// a stop request). stop is polled between rows; progress (0..100) may be null
// and is called on the calling thread only. threads: worker threads (0: the
// hardware's, at most 8, fewer for a small table; at most 64); the result does
// not depend on it.
std::string ScanThresholds(const cExprData& d, const cCEMatrix& M, int p, cScanResult& out,
                           const std::atomic<bool>* stop = nullptr, void (*progress)(void*, float) = nullptr,
                           void* progressArg = nullptr, int threads = 0);

// Pairs gathered per pass of the pattern count (0: chosen from the table's
// size). A testing aid: small values make the count run over many passes.
extern std::int64_t ScanBandPairs;

// The suggestion rule above, applied to rows.
int SuggestThreshold(const std::vector<cScanRow>& rows);

// The scan as a tab-separated table: a header line, one line per threshold.
std::string WriteScanTable(const char* path, const cScanResult& scan);
