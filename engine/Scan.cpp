#include "Scan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CEMatrix.h"
#include "ExprData.h"
#include "Writers.h"
#include "ce_steps.h"

namespace {

constexpr int Levels = ScanSteps + 1; // level 0: no hit at any step

// What a cell value gives over the steps: a hit exactly at steps 1..Level
// (the effective threshold grows with the step), and whether the
// re-calculation would leave its co-expression cell nonzero, which is what
// pattern detection reads.
struct cLevelTable {
    int Level[256];
    int PatternLevel[256];
    int MinAbs = 101;  // smallest |cell| with Level > 0
    bool Differ = false; // some cell hits but leaves a zero co-expression cell
    int AbsOfLevel[Levels + 1]; // smallest |cell| with Level >= k (101: none)

    explicit cLevelTable(int p)
    {
        double T[Levels];
        for (int k = 1; k < Levels; ++k)
            T[k] = CEThreshold(p, ScanThreshold(k));
        for (int c = -128; c < 128; ++c) {
            const double q = c * 0.01;
            int level = 0;
            while (level + 1 < Levels && std::fabs(q) > T[level + 1])
                ++level;
            Level[c + 128] = level;
            const bool cell = level > 0 && CECell(CEPowerOf(q, p)) != 0;
            PatternLevel[c + 128] = cell ? level : 0;
            if (level > 0 && !cell) Differ = true;
        }
        for (int k = 0; k <= Levels; ++k)
            AbsOfLevel[k] = 101;
        for (int a = 100; a >= 0; --a)
            for (int k = 0; k <= Level[a + 128]; ++k)
                AbsOfLevel[k] = a;
        MinAbs = AbsOfLevel[1];
    }
};

inline int Abs8(std::int8_t c)
{
    const int v = c;
    return v < 0 ? -v : v;
}

// True when some cell of [p, p + n) has |cell| in [lo, hi].
inline bool AnyInRange(const std::int8_t* p, int n, int lo, int hi)
{
    const unsigned span = static_cast<unsigned>(hi - lo);
    unsigned acc = 0;
    for (int k = 0; k < n; ++k)
        acc |= static_cast<unsigned>(Abs8(p[k]) - lo) <= span;
    return acc != 0;
}

// Calls f(j) for every j in [from, to) with |row[j]| in [lo, hi]
// (1 <= lo <= hi <= 126; cells lie within +-100), sixteen cells tested at a time where SSE2 exists.
// With keep non-null, only j with keep[j] nonzero (keep[j] is 0 or 0xff).
template <class F>
inline void ForEachInRange(const std::int8_t* row, int from, int to, int lo, int hi, F&& f,
                           const std::uint8_t* keep = nullptr)
{
    int j = from;
#if defined(__SSE2__)
    const __m128i pLo = _mm_set1_epi8(static_cast<char>(lo - 1)), pHi = _mm_set1_epi8(static_cast<char>(hi + 1));
    const __m128i nLo = _mm_set1_epi8(static_cast<char>(-lo + 1)), nHi = _mm_set1_epi8(static_cast<char>(-hi - 1));
    for (; j + 16 <= to; j += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
        const __m128i pos = _mm_and_si128(_mm_cmpgt_epi8(c, pLo), _mm_cmpgt_epi8(pHi, c));
        const __m128i neg = _mm_and_si128(_mm_cmpgt_epi8(nLo, c), _mm_cmpgt_epi8(c, nHi));
        __m128i hit = _mm_or_si128(pos, neg);
        if (keep) hit = _mm_and_si128(hit, _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep + j)));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        while (mask) {
            f(j + __builtin_ctz(mask));
            mask &= mask - 1;
        }
    }
#endif
    for (; j < to; ++j) {
        const int a = Abs8(row[j]);
        if (a >= lo && a <= hi && (!keep || keep[j])) f(j);
    }
}

class cUnionFind {
  public:
    explicit cUnionFind(int n) : Parent(static_cast<std::size_t>(n)), Size(static_cast<std::size_t>(n), 1)
    {
        std::iota(Parent.begin(), Parent.end(), 0);
    }
    int Find(int x)
    {
        while (Parent[x] != x) {
            Parent[x] = Parent[Parent[x]];
            x = Parent[x];
        }
        return x;
    }
    // Joins the sets of a and b; returns the sizes they had (0, 0 when one set).
    std::pair<int, int> Unite(int a, int b)
    {
        a = Find(a);
        b = Find(b);
        if (a == b) return {0, 0};
        const std::pair<int, int> sizes{Size[a], Size[b]};
        if (Size[a] < Size[b]) std::swap(a, b);
        Parent[b] = a;
        Size[a] += Size[b];
        return sizes;
    }

  private:
    std::vector<int> Parent;
    std::vector<int> Size;
};

double Median(std::vector<int>& v)
{
    if (v.empty()) return 0;
    const std::size_t h = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(h), v.end());
    const double hi = v[h];
    if (v.size() % 2) return hi;
    const double lo = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(h));
    return (lo + hi) / 2;
}

// Row bounds splitting the upper triangle's pairs (row i holds n - 1 - i)
// into `shares` nearly equal parts: share t is rows [b[t], b[t + 1]).
std::vector<int> SplitByPairs(int n, int shares)
{
    std::vector<int> b(static_cast<std::size_t>(shares) + 1, n);
    b[0] = 0;
    const double total = double(n) * (n - 1) / 2;
    double done = 0;
    int t = 1;
    for (int i = 0; i < n && t < shares; ++i) {
        while (t < shares && done >= total * t / shares)
            b[t++] = i;
        done += n - 1 - i;
    }
    return b;
}

// Runs work(t) for t = 0 .. shares - 1, share 0 on the calling thread (so
// that it alone reports progress), the others on threads of their own; a
// thread that cannot be started leaves its share to the calling thread. The
// first exception of any share is passed on once all have ended.
template <class W>
void RunShares(int shares, W&& work)
{
    std::vector<std::exception_ptr> error(static_cast<std::size_t>(shares));
    const auto guarded = [&](int t) {
        try {
            work(t);
        } catch (...) {
            error[t] = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    int started = 1;
    for (; started < shares; ++started) {
        try {
            pool.emplace_back(guarded, started);
        } catch (const std::system_error&) {
            break;
        }
    }
    guarded(0);
    for (int t = started; t < shares; ++t)
        guarded(t);
    for (std::thread& th : pool)
        th.join();
    for (const std::exception_ptr& e : error)
        if (e) std::rethrow_exception(e);
}

} // namespace

std::int64_t ScanBandPairs = 0;

cScaleFreeFit ScaleFreeFit(const std::vector<int>& degrees)
{
    cScaleFreeFit fit;
    if (degrees.empty()) return fit;
    const auto [mn, mx] = std::minmax_element(degrees.begin(), degrees.end());
    const double kmin = *mn, kmax = *mx;
    if (kmin == kmax) return fit;
    constexpr int Bins = 10;
    // seq(min, max, length = 11) as R builds it: both ends exact.
    const double by = (kmax - kmin) / Bins;
    double breaks[Bins + 1];
    for (int i = 0; i <= Bins; ++i)
        breaks[i] = kmin + i * by;
    breaks[Bins] = kmax;
    double mids[Bins];
    for (int i = 0; i < Bins; ++i)
        mids[i] = (breaks[i] + breaks[i + 1]) / 2;
    // cut() widens the outer breaks by a thousandth of the range.
    double cuts[Bins + 1];
    std::copy(breaks, breaks + Bins + 1, cuts);
    cuts[0] = kmin - (kmax - kmin) / 1000;
    cuts[Bins] = kmax + (kmax - kmin) / 1000;
    double sum[Bins] = {};
    double count[Bins] = {};
    for (int k : degrees) {
        int b = 0;
        while (b < Bins - 1 && !(k <= cuts[b + 1]))
            ++b;
        sum[b] += k;
        count[b] += 1;
    }
    const double n = static_cast<double>(degrees.size());
    double x[Bins], y[Bins];
    for (int i = 0; i < Bins; ++i) {
        double dk = count[i] > 0 ? sum[i] / count[i] : mids[i];
        if (dk == 0) dk = mids[i];
        x[i] = std::log10(dk);
        y[i] = std::log10(count[i] / n + 1e-9);
    }
    double mxv = 0, myv = 0;
    for (int i = 0; i < Bins; ++i) {
        mxv += x[i];
        myv += y[i];
    }
    mxv /= Bins;
    myv /= Bins;
    double sxx = 0, sxy = 0, syy = 0;
    for (int i = 0; i < Bins; ++i) {
        sxx += (x[i] - mxv) * (x[i] - mxv);
        sxy += (x[i] - mxv) * (y[i] - myv);
        syy += (y[i] - myv) * (y[i] - myv);
    }
    if (!(sxx > 0) || !(syy > 0)) return fit;
    fit.Slope = sxy / sxx;
    fit.R2 = sxy * sxy / (sxx * syy);
    fit.SignedR2 = fit.Slope > 0 ? -fit.R2 : fit.Slope < 0 ? fit.R2 : 0;
    return fit;
}

int SuggestThreshold(const std::vector<cScanRow>& rows)
{
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].Fit.SignedR2 >= 0.8 && rows[i].MeanK > 1) return static_cast<int>(i);
    return -1;
}

std::string ScanThresholds(const cExprData& d, const cCEMatrix& M, int p, cScanResult& out,
                           const std::atomic<bool>* stop, void (*progress)(void*, float), void* progressArg,
                           int threads)
{
    if (!CEMatrixFits(d, &M)) return "The co-expression matrix is missing; calculate CE first.";
    if (!CEParametersProblem(p, 0.5).empty()) return CEParametersProblem(p, 0.5);
    const auto stopped = [&] { return stop && stop->load(std::memory_order_relaxed); };
    const auto report = [&](double percent) {
        if (progress) progress(progressArg, static_cast<float>(percent));
    };
    const int n = d.nGenes;
    const cLevelTable lt(p);
    out = cScanResult();
    out.Power = p;
    try {
        // Left to choose, a share of the triangle below a million pairs is
        // not worth a thread.
        const std::int64_t most = threads > 0 ? std::min(threads, 64)
                                              : std::min<std::int64_t>(std::int64_t(n) * (n - 1) / 2 >> 20,
                                                                       std::min(std::thread::hardware_concurrency(), 8u));
        const int shares = static_cast<int>(std::clamp<std::int64_t>(most, 1, std::max(n, 1)));
        const std::vector<int> split = SplitByPairs(n, shares);
        // Per gene and level, the partners whose cell reaches exactly that
        // level; each share counts into its own table, summed afterwards.
        std::vector<std::vector<std::uint32_t>> histOf(static_cast<std::size_t>(shares));
        // Highest level at which a gene has a partner in the pattern graph.
        std::vector<std::vector<int>> maxPatternOf(static_cast<std::size_t>(shares));
        for (int t = 0; t < shares; ++t) {
            histOf[t].assign(static_cast<std::size_t>(n) * Levels, 0);
            if (lt.Differ) maxPatternOf[t].assign(static_cast<std::size_t>(n), 0);
        }
        const std::size_t stride = static_cast<std::size_t>(n);
        std::atomic<bool> cancelled{false};
        const double sharePairs0 = double(split[1] - split[0]) * (2.0 * n - 1 - split[0] - split[1]) / 2;
        RunShares(shares, [&](int t) {
            std::uint32_t* const hist = histOf[t].data();
            int* const maxPattern = maxPatternOf[t].data();
            const int r0 = split[t], r1 = split[t + 1];
            // Row blocks of 256 genes by column tiles of 64: the counters of
            // both stay in the cache while the tile is read.
            constexpr int RB = 256, CT = 64;
            for (int b0 = r0; b0 < r1; b0 += RB) {
                if (stopped() || cancelled.load(std::memory_order_relaxed)) {
                    cancelled = true;
                    return;
                }
                if (t == 0 && sharePairs0 > 0)
                    report(50.0 * (double(b0 - r0) * (2.0 * n - 1 - r0 - b0) / 2) / sharePairs0);
                const int b1 = std::min(b0 + RB, r1);
                for (int j0 = b0 + 1; j0 < n; j0 += CT) {
                    const int j1 = std::min(j0 + CT, n);
                    for (int i = b0; i < std::min(b1, j1 - 1); ++i) {
                        const int js = std::max(j0, i + 1);
                        const std::int8_t* row = M.Cells + static_cast<std::size_t>(i) * stride;
                        // The row's next tile, read when this block comes back to the row.
                        if (j1 + CT <= n) __builtin_prefetch(row + j1 + CT - 1);
                        if (!AnyInRange(row + js, j1 - js, lt.MinAbs, 128)) continue;
                        std::uint32_t* hi = hist + static_cast<std::size_t>(i) * Levels;
                        // Level 0 is counted too (and never read): no branch
                        // on the rare cells below the lowest threshold.
                        if (!lt.Differ) {
                            for (int j = js; j < j1; ++j) {
                                const int L = lt.Level[row[j] + 128];
                                ++hi[L];
                                ++hist[static_cast<std::size_t>(j) * Levels + L];
                            }
                            continue;
                        }
                        for (int j = js; j < j1; ++j) {
                            const int c = row[j] + 128;
                            const int L = lt.Level[c];
                            if (!L) continue;
                            ++hi[L];
                            ++hist[static_cast<std::size_t>(j) * Levels + L];
                            {
                                const int P = lt.PatternLevel[c];
                                maxPattern[i] = std::max(maxPattern[i], P);
                                maxPattern[j] = std::max(maxPattern[j], P);
                            }
                        }
                    }
                }
            }
        });
        if (cancelled) return "The threshold scan was cancelled.";
        std::vector<std::uint32_t> hist = std::move(histOf[0]);
        std::vector<int> maxPattern(static_cast<std::size_t>(n), 0);
        if (lt.Differ) maxPattern = std::move(maxPatternOf[0]);
        for (int t = 1; t < shares; ++t) {
            const std::uint32_t* h = histOf[t].data();
            for (std::size_t x = 0; x < hist.size(); ++x)
                hist[x] += h[x];
            std::vector<std::uint32_t>().swap(histOf[t]);
            if (lt.Differ)
                for (int g = 0; g < n; ++g)
                    maxPattern[g] = std::max(maxPattern[g], maxPatternOf[t][g]);
        }
        // Pairs per level (for sizing the pattern passes), then degrees as
        // counts at or above each level.
        std::vector<std::int64_t> levelPairs(Levels, 0);
        std::vector<int> maxLevel(static_cast<std::size_t>(n), 0);
        for (int g = 0; g < n; ++g) {
            std::uint32_t* h = hist.data() + static_cast<std::size_t>(g) * Levels;
            std::uint32_t run = 0;
            for (int L = Levels - 1; L >= 1; --L) {
                levelPairs[L] += h[L];
                if (h[L] && !maxLevel[g]) maxLevel[g] = L;
                run += h[L];
                h[L] = run;
            }
            if (!lt.Differ) maxPattern[g] = maxLevel[g];
        }
        for (auto& v : levelPairs)
            v /= 2;

        out.Rows.resize(ScanSteps);
        std::vector<int> deg(static_cast<std::size_t>(n));
        for (int k = 1; k < Levels; ++k) {
            cScanRow& r = out.Rows[k - 1];
            r.Threshold = k / 100.0;
            std::int64_t sum = 0;
            int genes = 0, mx = 0;
            for (int g = 0; g < n; ++g) {
                const int v = static_cast<int>(hist[static_cast<std::size_t>(g) * Levels + k]);
                deg[g] = v;
                sum += v;
                genes += v > 0;
                mx = std::max(mx, v);
            }
            r.Genes = genes;
            r.Pairs = sum / 2;
            r.MaxK = mx;
            r.MeanK = n > 0 ? double(sum) / n : 0;
            r.Fit = ScaleFreeFit(deg);
            r.MedianK = Median(deg);
        }
        hist.clear();
        hist.shrink_to_fit();

        // Patterns at every level from one union-find, fed with the pairs in
        // decreasing level. The pairs are gathered in bands of levels, one
        // pass over the upper triangle each, keeping only pairs that join
        // different sets as they stood before the band: the others change
        // no set at that level or below. Once the pattern graph at level 1 is
        // one set, every lower level is that one set too.
        std::vector<int> isolated(Levels + 1, 0); // genes with nCE > 0 but no nonzero cell
        for (int g = 0; g < n; ++g)
            for (int L = maxPattern[g] + 1; L <= maxLevel[g]; ++L)
                ++isolated[L];
        int target = 0; // genes of the pattern graph at level 1
        for (int g = 0; g < n; ++g)
            target += maxPattern[g] >= 1;
        std::vector<int> maxPatternAt(Levels + 1, 0); // genes with a pattern-graph edge at level >= L
        for (int g = 0; g < n; ++g)
            ++maxPatternAt[maxPattern[g]];
        for (int L = Levels - 1; L >= 1; --L)
            maxPatternAt[L] += maxPatternAt[L + 1];

        cUnionFind sets(n);
        std::vector<int> comp(static_cast<std::size_t>(n));
        std::vector<std::vector<std::vector<std::uint64_t>>> bucket(
            static_cast<std::size_t>(shares), std::vector<std::vector<std::uint64_t>>(Levels));
        int groups = 0, largest = 0; // sets of two or more genes
        int largestGene = 0;         // a gene of the largest set
        std::vector<int> bandFrom(static_cast<std::size_t>(shares)); // lowest level each share kept
        std::vector<int> outside;    // genes outside the largest set, increasing
        std::vector<std::uint8_t> notBig(static_cast<std::size_t>(n)); // 0xff: outside it
        const std::int64_t budget =
            ScanBandPairs > 0 ? ScanBandPairs : std::max<std::int64_t>(std::int64_t(1) << 22, 4 * std::int64_t(n));
        // Each band takes as many levels as the share of pairs kept in the
        // last one suggests will fit the budget; a band that overflows is
        // gathered again with fewer levels.
        double kept = 1.0;
        int L = Levels - 1;
        while (L >= 1 && !(target > 0 && largest == target)) {
            if (stopped()) return "The threshold scan was cancelled.";
            report(50.0 + 50.0 * (Levels - 1 - L) / (Levels - 1));
            const double allowed = double(budget) / std::max(kept, 1e-6);
            int lo = L;
            std::int64_t inBand = levelPairs[L];
            while (lo > 1 && (double(inBand + levelPairs[lo - 1]) <= allowed || inBand == 0)) {
                --lo;
                inBand += levelPairs[lo];
            }
            std::int64_t stored = 0;
            if (inBand > 0) {
                for (int g = 0; g < n; ++g)
                    comp[g] = sets.Find(g);
                const int aLo = lt.AbsOfLevel[lo];
                const int aHi = std::min(lt.AbsOfLevel[L + 1] - 1, 126);
                // Once one set holds most genes, a row of that set can only
                // add pairs towards the few genes outside it: those cells are
                // read one by one instead of the whole row.
                const int big = largest > 0 ? sets.Find(largestGene) : -1;
                outside.clear();
                for (int g = 0; g < n; ++g) {
                    // A gene without a partner at the band's levels takes no pair in it.
                    const bool open = comp[g] != big && maxPattern[g] >= lo;
                    notBig[g] = open ? 0xff : 0;
                    if (big >= 0 && open) outside.push_back(g);
                }
                const bool sparse = big >= 0 && std::int64_t(outside.size()) * 16 < n;
                // The shares gather into buckets of their own; the sets reached
                // at each level do not depend on the order of the pairs. A
                // share over its part of the budget gives up its lowest levels
                // as it goes (never the top one), so the pass is not repeated.
                const std::int64_t cap = std::max<std::int64_t>(2 * budget / shares, 1);
                RunShares(shares, [&](int t) {
                    std::vector<std::vector<std::uint64_t>>& own = bucket[t];
                    std::int64_t mine = 0;
                    int from = lo, aFrom = aLo;
                    const double pairs = double(split[t + 1] - split[t]) * (2.0 * n - 1 - split[t] - split[t + 1]) / 2;
                    double done = 0;
                    for (int i = split[t]; i < split[t + 1] && i + 1 < n; ++i) {
                        done += n - 1 - i;
                        // A gene without a partner at the band's levels has nothing to read.
                        if (maxPattern[i] < from) continue;
                        const std::int8_t* row = M.Cells + static_cast<std::size_t>(i) * stride;
                        const int ci = comp[i];
                        const auto take = [&](int j) {
                            const int P = lt.PatternLevel[row[j] + 128];
                            if (P < from || P > L || ci == comp[j]) return;
                            own[P].push_back(std::uint64_t(i) << 32 | std::uint32_t(j));
                            ++mine;
                        };
                        if (sparse && ci == big) {
                            for (auto o = std::upper_bound(outside.begin(), outside.end(), i); o != outside.end(); ++o)
                                take(*o);
                        } else {
                            // A row of the largest set skips its partners in it.
                            ForEachInRange(row, i + 1, n, aFrom, aHi, take, ci == big ? notBig.data() : nullptr);
                        }
                        // Narrowed as soon as the rows read so far foretell
                        // an overflow, not only once it happened.
                        const double share = done / pairs;
                        for (; from < L && (mine > cap || (share >= 0.02 && double(mine) > cap * share)); ++from) {
                            mine -= static_cast<std::int64_t>(own[from].size());
                            std::vector<std::uint64_t>().swap(own[from]);
                            aFrom = lt.AbsOfLevel[from + 1];
                        }
                    }
                    bandFrom[t] = from;
                });
                const int from = *std::max_element(bandFrom.begin(), bandFrom.end());
                for (auto& own : bucket) {
                    for (int l = lo; l < from; ++l)
                        std::vector<std::uint64_t>().swap(own[l]);
                    for (int l = from; l <= L; ++l)
                        stored += static_cast<std::int64_t>(own[l].size());
                }
                for (; lo < from; ++lo)
                    inBand -= levelPairs[lo];
            }
            kept = inBand > 0 ? std::max(double(stored) / double(inBand), 1e-6) : kept;
            for (int l = L; l >= lo; --l) {
                for (auto& own : bucket) {
                    for (std::uint64_t e : own[l]) {
                        const auto [a, b] = sets.Unite(static_cast<int>(e >> 32), static_cast<int>(e & 0xffffffffu));
                        if (!a) continue;
                        if (a == 1 && b == 1)
                            ++groups;
                        else if (a > 1 && b > 1)
                            --groups;
                        if (a + b > largest) {
                            largest = a + b;
                            largestGene = static_cast<int>(e >> 32);
                        }
                    }
                    std::vector<std::uint64_t>().swap(own[l]);
                }
                cScanRow& r = out.Rows[l - 1];
                r.Patterns = groups + isolated[l];
                r.Largest = std::max(largest, isolated[l] > 0 ? 1 : 0);
            }
            L = lo - 1;
        }
        for (; L >= 1; --L) {
            cScanRow& r = out.Rows[L - 1];
            r.Patterns = (maxPatternAt[L] > 0 ? 1 : 0) + isolated[L];
            r.Largest = std::max(maxPatternAt[L], isolated[L] > 0 ? 1 : 0);
        }
    } catch (const std::bad_alloc&) {
        out = cScanResult();
        return "Not enough memory for the threshold scan.";
    }
    out.Suggested = SuggestThreshold(out.Rows);
    report(100);
    return {};
}

std::string WriteScanTable(const char* path, const cScanResult& scan)
{
    cOutputFile f;
    if (std::string why = f.Create(path); !why.empty()) return why;
    std::fputs("threshold\tgenes\tpairs\tpatterns\tlargest\tmean_k\tmedian_k\tmax_k\tr2\tslope\tsigned_r2\n",
               f.Stream());
    for (const cScanRow& r : scan.Rows) {
        if (f.Failed()) break;
        std::fprintf(f.Stream(), "%.2f\t%d\t%lld\t%d\t%d\t%.6g\t%.6g\t%d\t%.6g\t%.6g\t%.6g\n", r.Threshold, r.Genes,
                     static_cast<long long>(r.Pairs), r.Patterns, r.Largest, r.MeanK, r.MedianK, r.MaxK, r.Fit.R2,
                     r.Fit.Slope, r.Fit.SignedR2);
    }
    return f.Close();
}
