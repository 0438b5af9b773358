/*
 * Computes co-expression measures for one pair of genes of an expression table, along with the
 * helpers they share. Each reference function first keeps only the arrays where both genes are
 * present and needs at least three of them. Spearman is Pearson's correlation of the average
 * ranks. Biweight midcorrelation is the dot product of two unit-length weighted vectors. Mutual
 * information is built from integer sums of fixed-point c log2 c terms taken from cMITable.
 * CEOptionsProblem checks options up front, and MeasureReference dispatches on the chosen measure.
 */
#include "Measures.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "ExprData.h"
#include "ce_reference.h"

// Returns an empty string when the options are acceptable, otherwise the message to show. A NaN
// threshold fails the isfinite test, so it is rejected.
std::string CEOptionsProblem(const cCEOptions& o)
{
    switch (o.Measure) {
    case cCEMeasure::Pearson:
    case cCEMeasure::Spearman:
    case cCEMeasure::Bicor:
        break;
    case cCEMeasure::MutualInformation:
        if (o.Bins < MinMIBins || o.Bins > MaxMIBins)
            return "The number of bins must be a whole number from " + std::to_string(MinMIBins) + " to " +
                   std::to_string(MaxMIBins) + ".";
        if (!(std::isfinite(o.MIThreshold) && o.MIThreshold >= 0.0f && o.MIThreshold <= 1.0f))
            return "The mutual information threshold must be a number from 0 to 1.";
        break;
    // Catches enum values outside the four named measures.
    default:
        return "Unknown co-expression measure.";
    }
    if (o.MinCommon < 3) return "The minimum of common arrays must be a whole number of at least 3.";
    return {};
}

const char* CEMeasureName(cCEMeasure m)
{
    switch (m) {
    case cCEMeasure::Pearson:
        return "Pearson correlation";
    case cCEMeasure::MutualInformation:
        return "mutual information";
    case cCEMeasure::Spearman:
        return "Spearman rank correlation";
    case cCEMeasure::Bicor:
        return "biweight midcorrelation";
    }
    return "unknown measure";
}

// `order` is scratch space the caller can reuse across calls. Ties share one rank: for v = {5, 2,
// 5}, gene 1 gets rank 1 and both fives get 0.5 * (1 + 3 + 1) = 2.5.
void AverageRanks(const double* v, int n, double* out, std::vector<int>& order)
{
    order.resize(static_cast<std::size_t>(std::max(n, 0)));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [v](int a, int b) { return v[a] < v[b]; });
    for (int s = 0; s < n;) {
        int e = s + 1;
        while (e < n && v[order[e]] == v[order[s]])
            ++e;
        // Positions s .. e-1 share the mean of the ranks s+1 .. e.
        const double rank = 0.5 * (double(s) + double(e) + 1.0);
        for (int q = s; q < e; ++q)
            out[order[q]] = rank;
        s = e;
    }
}

// The means come from a first pass and the centred squares from a second, so sxx and syy are not
// differences of large sums.
double PearsonOfValues(const double* x, const double* y, int n)
{
    if (n < 3) return 0;
    const double dm = n;
    double sx = 0, sy = 0, sxy = 0;
    for (int k = 0; k < n; ++k) {
        sx += x[k];
        sy += y[k];
        sxy += x[k] * y[k];
    }
    const double mx = sx / dm, my = sy / dm;
    double sxx = 0, syy = 0;
    for (int k = 0; k < n; ++k) {
        const double dx = x[k] - mx, dy = y[k] - my;
        sxx += dx * dx;
        syy += dy * dy;
    }
    return PearsonFromSums(n, sx, sy, sxy, sxx, syy);
}

// Sample standard deviation with divisor n - 1. A zero result becomes 0.00001, so a product of two
// of them is never zero.
double PearsonSD(int n, double ss)
{
    const double sd = std::sqrt(ss / (double(n) - 1));
    return sd == 0 ? 0.00001 : sd;
}

double PearsonFromSums(int n, double sx, double sy, double sxy, double sxx, double syy)
{
    if (n < 3) return 0;
    const double dm = n;
    const double mx = sx / dm, my = sy / dm;
    // A gene with no spread gives 0 before any division.
    if (sxx == 0 || syy == 0) return 0;
    return PearsonFinish(sxy, dm * mx * my, (dm - 1) * PearsonSD(n, sxx) * PearsonSD(n, syy));
}

namespace {

// Median of v[0 .. n-1] (n >= 1); reorders v.
double MedianOf(double* v, int n)
{
    const int h = n / 2;
    std::nth_element(v, v + h, v + n);
    const double hi = v[h];
    if (n & 1) return hi;
    const double lo = *std::max_element(v, v + h);
    return (lo + hi) / 2;
}

} // namespace

// Needs n doubles in both `out` and `work`. Writes a unit-length vector, so the dot product of two
// genes' vectors is their correlation. Returns false when the vector would be all zeros.
bool BicorVector(const double* x, int n, double* out, double* work)
{
    if (n <= 0) return false;
    std::copy(x, x + n, work);
    const double med = MedianOf(work, n);
    for (int k = 0; k < n; ++k)
        work[k] = std::fabs(x[k] - med);
    const double mad = MedianOf(work, n);
    // A zero MAD would make the scale zero and every u infinite.
    if (mad == 0) {
        // No spread around the median: Pearson's centred values for this gene.
        double s = 0;
        for (int k = 0; k < n; ++k)
            s += x[k];
        const double mean = s / n;
        for (int k = 0; k < n; ++k)
            out[k] = x[k] - mean;
    } else {
        // Deviations of nine MADs or more get weight 0. For x = {1, 2, 3, 4, 100}: the median is 3
        // and the MAD is 1, so 100 has u = 97/9 > 1 and drops out.
        const double scale = 9 * mad;
        for (int k = 0; k < n; ++k) {
            const double d = x[k] - med;
            const double u = d / scale;
            double w = 1 - u * u;
            w = std::fabs(u) < 1 ? w * w : 0.0;
            out[k] = d * w;
        }
    }
    double ss = 0;
    for (int k = 0; k < n; ++k)
        ss += out[k] * out[k];
    if (ss == 0) return false;
    const double norm = std::sqrt(ss);
    for (int k = 0; k < n; ++k)
        out[k] /= norm;
    return true;
}

// L[c] is c log2 c scaled by 2^frac and rounded, with L[0] = L[1] = 0. DL[c] is the change in that
// term when a count goes from c to c + 1.
cMITable::cMITable(int n)
{
    n = std::max(n, 1);
    // As many fraction bits as the largest sum n log2 n leaves room for.
    const double top = double(n) * std::log2(double(n) + 1) + 1;
    int frac = 40;
    // Keeps totals within 2^61 so int64 sums cannot overflow. For n = 1000 the top is about
    // 2^13.3, so frac stays 40. For n = 10^6 it is about 2^24.2, so frac drops to 36.
    while (frac > 8 && std::ldexp(top, frac) > 0x1p61)
        --frac;
    L.resize(static_cast<std::size_t>(n) + 2);
    for (int c = 0; c <= n + 1; ++c)
        L[c] = c < 2 ? 0 : std::llround(std::ldexp(double(c) * std::log2(double(c)), frac));
    DL.resize(static_cast<std::size_t>(n) + 1);
    for (int c = 0; c <= n; ++c)
        DL[c] = L[c + 1] - L[c];
}

// sj, sx and sy are sums of t.L over the joint and marginal bin counts, and n must be within the
// table. The result is the shared information divided by the geometric mean of the two entropies.
double MIFromSums(const cMITable& t, int n, std::int64_t sj, std::int64_t sx, std::int64_t sy)
{
    if (n < 3) return 0;
    // With N the count: N H(X) = N log2 N - sum n_a log2 n_a, N I = N H(X) +
    // N H(Y) - N H(X,Y); the factors N and the fixed-point scale cancel.
    const std::int64_t ln = t.L[n];
    const std::int64_t hx = ln - sx, hy = ln - sy;
    // If all values of a gene fall in one bin, its entropy is zero and the result is 0.
    if (hx <= 0 || hy <= 0) return 0;
    const double r = double(hx + hy - (ln - sj)) / std::sqrt(double(hx) * double(hy));
    return std::clamp(r, 0.0, 1.0);
}

namespace {

struct cCommon {
    std::vector<double> X, Y;
};

void Gather(const cExprData& d, int a, int b, cCommon& c)
{
    c.X.clear();
    c.Y.clear();
    const float* x = d.Data[a];
    const float* y = d.Data[b];
    for (int k = 0; k < d.nArrays; ++k) {
        if (!IsPresent(x[k]) || !IsPresent(y[k])) continue;
        c.X.push_back(x[k]);
        c.Y.push_back(y[k]);
    }
}

// Out-of-range indices are clamped to the first or last gene, not rejected.
bool ValidPair(const cExprData& d, int& a, int& b)
{
    if (d.nGenes <= 0) return false;
    a = std::clamp(a, 0, d.nGenes - 1);
    b = std::clamp(b, 0, d.nGenes - 1);
    return d.nPresent[a] >= 3 && d.nPresent[b] >= 3;
}

} // namespace

int CommonArrays(const cExprData& d, int a, int b)
{
    int m = 0;
    for (int k = 0; k < d.nArrays; ++k)
        m += IsPresent(d.Data[a][k]) && IsPresent(d.Data[b][k]);
    return m;
}

double SpearmanReference(const cExprData& d, int a, int b)
{
    if (!ValidPair(d, a, b)) return 0;
    cCommon c;
    Gather(d, a, b, c);
    const int n = static_cast<int>(c.X.size());
    if (n < 3) return 0;
    std::vector<double> rx(n), ry(n);
    std::vector<int> order;
    AverageRanks(c.X.data(), n, rx.data(), order);
    AverageRanks(c.Y.data(), n, ry.data(), order);
    return PearsonOfValues(rx.data(), ry.data(), n);
}

double BicorReference(const cExprData& d, int a, int b)
{
    if (!ValidPair(d, a, b)) return 0;
    cCommon c;
    Gather(d, a, b, c);
    const int n = static_cast<int>(c.X.size());
    if (n < 3) return 0;
    // `work` can serve both calls because BicorVector copies its input into it before use.
    std::vector<double> u(n), v(n), work(n);
    if (!BicorVector(c.X.data(), n, u.data(), work.data()) ||
        !BicorVector(c.Y.data(), n, v.data(), work.data()))
        return 0;
    double r = 0;
    for (int k = 0; k < n; ++k)
        r += u[k] * v[k];
    return std::clamp(r, -1.0, 1.0);
}

double MIReference(const cExprData& d, int a, int b, int bins)
{
    if (!ValidPair(d, a, b)) return 0;
    // Bin edges come from all of a gene's present values, not only the arrays it shares with the
    // other gene.
    auto range = [&](int g, double& lo, double& hi) {
        lo = INFINITY;
        hi = -INFINITY;
        for (int k = 0; k < d.nArrays; ++k)
            if (IsPresent(d.Data[g][k])) {
                lo = std::min(lo, double(d.Data[g][k]));
                hi = std::max(hi, double(d.Data[g][k]));
            }
    };
    double lx, hx, ly, hy;
    range(a, lx, hx);
    range(b, ly, hy);
    std::vector<int> joint(static_cast<std::size_t>(bins) * bins, 0), mx(bins, 0), my(bins, 0);
    int n = 0;
    for (int k = 0; k < d.nArrays; ++k) {
        const float x = d.Data[a][k], y = d.Data[b][k];
        if (!IsPresent(x) || !IsPresent(y)) continue;
        const int bx = MIBin(x, lx, hx, bins), by = MIBin(y, ly, hy, bins);
        ++joint[static_cast<std::size_t>(bx) * bins + by];
        ++mx[bx];
        ++my[by];
        ++n;
    }
    // Sized by nArrays so that any bin count indexes into L.
    const cMITable t(d.nArrays);
    std::int64_t sj = 0, sx = 0, sy = 0;
    for (int c : joint)
        sj += t.L[c];
    for (int q = 0; q < bins; ++q) {
        sx += t.L[mx[q]];
        sy += t.L[my[q]];
    }
    return MIFromSums(t, n, sj, sx, sy);
}

double MeasureReference(const cExprData& d, const cCEOptions& o, int a, int b)
{
    switch (o.Measure) {
    case cCEMeasure::Spearman:
        return SpearmanReference(d, a, b);
    case cCEMeasure::Bicor:
        return BicorReference(d, a, b);
    case cCEMeasure::MutualInformation:
        return MIReference(d, a, b, o.Bins);
    // Pearson, and any value not listed above, goes to CorrReference.
    default:
        return CorrReference(d, a, b);
    }
}
