// The co-expression measures besides Pearson correlation and their options,
// with the per-pair definitions that the fast computation must reproduce.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class cExprData;

// In the order of the window's "Measure:" items.
enum class cCEMeasure { Pearson = 0, MutualInformation = 1, Spearman = 2, Bicor = 3 };

struct cCEOptions {
    cCEMeasure Measure = cCEMeasure::Pearson;
    int Bins = 16;            // mutual information: equal-width bins per gene
    float MIThreshold = 0.5f; // mutual information: co-expressed above this
    bool Signed = false;      // only positive values count as co-expression
    int MinCommon = 3;        // fewer common present arrays: never co-expressed
};

constexpr int MinMIBins = 2;
constexpr int MaxMIBins = 64;

// Empty when the options can be used with CalcCE; otherwise the message.
std::string CEOptionsProblem(const cCEOptions& o);
// "Pearson correlation", "mutual information", ...
const char* CEMeasureName(cCEMeasure m);
// The correlation measures use the power and the threshold; mutual
// information uses neither.
inline bool CEMeasureIsCorrelation(cCEMeasure m)
{
    return m != cCEMeasure::MutualInformation;
}

// ---- building blocks shared by the definitions and the fast paths

// Average ranks (1-based) of v[0 .. n-1]; ties share the mean of their ranks.
// order is working space for n ints.
void AverageRanks(const double* v, int n, double* out, std::vector<int>& order);
// Pearson correlation of x and y by the two-pass formula of CorrReference,
// summed in index order: 0 for n < 3 or a zero centred sum of squares.
double PearsonOfValues(const double* x, const double* y, int n);
// Its result from the sums: sx, sy and sxy summed raw, sxx and syy centred
// on the means sx / n and sy / n.
double PearsonFromSums(int n, double sx, double sy, double sxy, double sxx, double syy);
// Its parts: the standard deviation from a centred sum of squares (with the
// 0.00001 stand-in for 0), and r from sxy, n mx my and (n - 1) sdx sdy.
double PearsonSD(int n, double ss);
inline double PearsonFinish(double sxy, double centre, double denominator)
{
    double r = (sxy - centre) / denominator;
    if (r > 1) r = 1;
    if (r < -1) r = -1;
    return r;
}
// The biweight vector of x: (x - median) times (1 - u^2)^2 for |u| < 1 with
// u = (x - median) / (9 MAD), scaled to unit length; where the MAD is 0, the
// centred values (x - mean) scaled to unit length instead. False when the
// vector is all zero (no spread). work holds n doubles.
bool BicorVector(const double* x, int n, double* out, double* work);

// Equal-width bin of value x for a gene with present values in [lo, hi].
inline int MIBin(double x, double lo, double hi, int bins)
{
    if (!(hi > lo)) return 0;
    const int b = static_cast<int>((x - lo) / (hi - lo) * bins);
    return b < 0 ? 0 : (b >= bins ? bins - 1 : b);
}
// c log2 c in fixed point (2^-Frac) for every count c from 0 to n: the
// entropies come from exact integer sums of these, so they do not depend on
// the order in which the counts are gathered.
struct cMITable {
    explicit cMITable(int n);
    std::vector<std::int64_t> L;  // L[c]
    std::vector<std::int64_t> DL; // L[c + 1] - L[c]
};
// Normalized mutual information I / sqrt(H(X) H(Y)) from the integer sums of
// the table over the joint cells (sj) and the two marginals (sx, sy) of n
// counts; 0 when n < 3 or an entropy is 0; within [0, 1].
double MIFromSums(const cMITable& t, int n, std::int64_t sj, std::int64_t sx, std::int64_t sy);

// ---- per-pair definitions (the oracles)

// Spearman: average ranks over the common present arrays, then
// PearsonOfValues; 0 when a gene has fewer than 3 present values.
double SpearmanReference(const cExprData& d, int a, int b);
// Biweight midcorrelation over the common present arrays: the dot product of
// the two biweight vectors in array order, within [-1, 1]; 0 for fewer than
// 3 common arrays or a vector without spread.
double BicorReference(const cExprData& d, int a, int b);
// Normalized mutual information with per-gene bins over all its present
// values and histograms over the common arrays.
double MIReference(const cExprData& d, int a, int b, int bins);
// The measure of the options for one pair (Pearson: CorrReference).
double MeasureReference(const cExprData& d, const cCEOptions& o, int a, int b);
// Number of arrays where both genes are present.
int CommonArrays(const cExprData& d, int a, int b);
