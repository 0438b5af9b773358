// Threshold scan, pattern table, clustering and network export.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "CEMatrix.h"
#include "Cluster.h"
#include "ExprData.h"
#include "NetworkExport.h"
#include "PatternTable.h"
#include "Scan.h"
#include "ce_test_util.h"

using namespace cetest;

namespace {

// Expression data whose Print discards its text, so scans, clustering and export run silently.
class cQuiet : public cExprData {
  public:
    void Print(const char*) override {}
};

// Reads the whole file in binary mode, so line ends and non-ASCII bytes are compared exactly as
// written.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Places each file in the test framework's temporary directory under a fixed prefix.
std::string TempPath(const std::string& name)
{
    return ::testing::TempDir() + "korvalent_net_" + name;
}

// Counts overlapping matches too, because each search restarts one byte past the previous match:
// "aa" occurs twice in "aaa".
int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// What RenewCE and pattern detection give at one threshold, counted directly.
struct cDirect {
    int Genes = 0, Patterns = 0, Largest = 0, MaxK = 0;
    long long Pairs = 0;
    double MeanK = 0, MedianK = 0;
};

// Re-thresholds the matrix with RenewCE, finds the patterns and counts every scan figure from nCE
// and Pattern. This overwrites d's per-gene results at threshold t.
cDirect Direct(cExprData& d, cCEMatrix& M, int p, float t)
{
    EXPECT_EQ(d.RenewCE(&M, p, t), 1);
    d.FindPatterns(&M);
    cDirect r;
    std::vector<int> k(d.nCE, d.nCE + d.nGenes);
    long long sum = 0;
    for (int v : k) {
        r.Genes += v > 0;
        sum += v;
        r.MaxK = std::max(r.MaxK, v);
    }
    // Each link is counted once at each of its two genes, so half the degree sum is the number of
    // pairs.
    r.Pairs = sum / 2;
    // The mean runs over all genes, including those without a partner.
    r.MeanK = double(sum) / d.nGenes;
    std::sort(k.begin(), k.end());
    const std::size_t h = k.size() / 2;
    // An even count averages the middle two values: sorted degrees 0 1 2 5 give 1.5.
    r.MedianK = k.size() % 2 ? k[h] : (k[h - 1] + k[h]) / 2.0;
    r.Patterns = d.nPatterns;
    std::map<int, int> sizes;
    for (int g = 0; g < d.nGenes; ++g)
        if (d.Pattern[g] > 0) r.Largest = std::max(r.Largest, ++sizes[d.Pattern[g]]);
    return r;
}

} // namespace

// The scan reads every threshold from the stored cells; each row must equal
// an explicit re-calculation with that threshold, also when the pattern count
// runs over many passes (a small band) and at powers above 1.
TEST(Scan, MatchesExplicitRecalculation)
{
    struct cCase {
        int N, M, Power;
        std::uint64_t Seed;
        std::int64_t Band;
    };
    const cCase cases[] = {{120, 12, 1, 1, 0}, {150, 8, 2, 2, 7}, {90, 20, 3, 3, 1}, {200, 6, 1, 4, 50}};
    for (const cCase& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.Seed));
        cQuiet d;
        Fill(d, MakeTable(c.N, c.M, 0.05, c.Seed));
        cCEMatrix M;
        ASSERT_TRUE(M.Alloc(d.nGenes));
        ASSERT_EQ(d.CalcCE(&M, c.Power, 0.5f), 1);
        // ScanBandPairs is a global. It is set per case and put back to 0 right after the scan, so
        // Direct and the later tests run with the default.
        ScanBandPairs = c.Band;
        cScanResult scan;
        ASSERT_EQ(ScanThresholds(d, M, c.Power, scan), "");
        ScanBandPairs = 0;
        // There is one row per threshold step 1 to 99, and row k - 1 belongs to ScanThreshold(k).
        ASSERT_EQ(scan.Rows.size(), 99u);
        for (int k : {1, 5, 20, 37, 50, 63, 80, 90, 95, 99}) {
            SCOPED_TRACE("threshold step " + std::to_string(k));
            const cScanRow& r = scan.Rows[k - 1];
            // Each sampled step is recomputed from scratch at its threshold and must agree in
            // every field, with the two means compared as doubles.
            const cDirect e = Direct(d, M, c.Power, ScanThreshold(k));
            EXPECT_EQ(r.Genes, e.Genes);
            EXPECT_EQ(r.Pairs, e.Pairs);
            EXPECT_EQ(r.Patterns, e.Patterns);
            EXPECT_EQ(r.Largest, e.Largest);
            EXPECT_EQ(r.MaxK, e.MaxK);
            EXPECT_DOUBLE_EQ(r.MeanK, e.MeanK);
            EXPECT_DOUBLE_EQ(r.MedianK, e.MedianK);
        }
    }
}

// The triangle is shared among threads: any thread count, also more threads
// than rows and with pattern passes narrowed many times, gives the same rows.
TEST(Scan, ThreadCountDoesNotChangeRows)
{
    struct cCase {
        int N, M, Power;
        std::uint64_t Seed;
        std::int64_t Band;
    };
    // The 5-gene case has more threads than rows once 8 threads run; the bands 40 and 1 force many
    // narrowed pattern passes.
    const cCase cases[] = {{300, 10, 1, 11, 0}, {260, 7, 2, 12, 40}, {5, 4, 1, 13, 1}};
    for (const cCase& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.Seed));
        cQuiet d;
        Fill(d, MakeTable(c.N, c.M, 0.05, c.Seed));
        cCEMatrix M;
        ASSERT_TRUE(M.Alloc(d.nGenes));
        ASSERT_EQ(d.CalcCE(&M, c.Power, 0.5f), 1);
        ScanBandPairs = c.Band;
        cScanResult one;
        // The single-thread scan is the baseline that each larger thread count must match.
        ASSERT_EQ(ScanThresholds(d, M, c.Power, one, nullptr, nullptr, nullptr, 1), "");
        for (int threads : {2, 3, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            cScanResult many;
            ASSERT_EQ(ScanThresholds(d, M, c.Power, many, nullptr, nullptr, nullptr, threads), "");
            ASSERT_EQ(many.Rows.size(), one.Rows.size());
            EXPECT_EQ(many.Suggested, one.Suggested);
            for (std::size_t k = 0; k < one.Rows.size(); ++k) {
                const cScanRow &a = one.Rows[k], &b = many.Rows[k];
                EXPECT_EQ(std::make_tuple(a.Genes, a.Pairs, a.Patterns, a.Largest, a.MaxK),
                          std::make_tuple(b.Genes, b.Pairs, b.Patterns, b.Largest, b.MaxK))
                    << "row " << k;
                // The means and the fit use exact equality, so any thread count must give
                // bit-identical floating-point values.
                EXPECT_EQ(a.MeanK, b.MeanK);
                EXPECT_EQ(a.MedianK, b.MedianK);
                EXPECT_EQ(a.Fit.SignedR2, b.Fit.SignedR2);
            }
        }
        ScanBandPairs = 0;
    }
}

TEST(Scan, RefusesWithoutMatrixAndHonoursStop)
{
    cQuiet d;
    Fill(d, MakeTable(20, 5, 0, 9));
    cCEMatrix M;
    cScanResult scan;
    // An unallocated matrix is refused with a message.
    EXPECT_NE(ScanThresholds(d, M, 1, scan), "");
    ASSERT_TRUE(M.Alloc(d.nGenes));
    ASSERT_EQ(d.CalcCE(&M, 1, 0.9f), 1);
    std::atomic<bool> stop{true};
    // A stop flag that is already set refuses the scan before any row is produced.
    EXPECT_NE(ScanThresholds(d, M, 1, scan, &stop), "");
    EXPECT_TRUE(scan.Rows.empty());
    // Power 0 is refused.
    EXPECT_NE(ScanThresholds(d, M, 0, scan), "");
}

// Reference values from the WGCNA package's scaleFreeFitIndex(k, nBreaks = 10).
TEST(Scan, ScaleFreeFitMatchesReference)
{
    const cScaleFreeFit a = ScaleFreeFit({0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 5, 8, 13, 20});
    EXPECT_NEAR(a.R2, 0.248882800160399, 1e-12);
    EXPECT_NEAR(a.Slope, -4.61406277736141, 1e-11);
    // With this negative slope the signed fit equals R2.
    EXPECT_NEAR(a.SignedR2, 0.248882800160399, 1e-12);
    const cScaleFreeFit b = ScaleFreeFit({1, 1, 1, 1, 2, 2, 10});
    EXPECT_NEAR(b.R2, 0.269594993187294, 1e-12);
    EXPECT_NEAR(b.Slope, -6.79098511399801, 1e-11);
    // No spread: no fit.
    const cScaleFreeFit c = ScaleFreeFit({3, 3, 3});
    EXPECT_EQ(c.R2, 0);
    EXPECT_EQ(c.Slope, 0);
}

TEST(Scan, SuggestionIsLowestGoodFitWithConnectivity)
{
    std::vector<cScanRow> rows(5);
    const double r2[] = {0.9, 0.85, 0.5, 0.81, 0.95};
    const double k[] = {0.5, 1.0, 3, 2, 1.5};
    for (int i = 0; i < 5; ++i) {
        rows[i].Fit.SignedR2 = r2[i];
        rows[i].MeanK = k[i];
    }
    // Row 0 fits well but has mean connectivity 0.5, row 1 has only 1.0 and row 2 fits poorly. Row
    // 3 (fit 0.81, connectivity 2) is the first to pass, so 3 comes back.
    EXPECT_EQ(SuggestThreshold(rows), 3);
    rows[3].MeanK = 1;
    rows[4].Fit.SignedR2 = -0.9;
    // Row 3 now has connectivity 1, which row 1 showed is not enough, and row 4's signed fit is
    // negative, so no row qualifies and the result is -1.
    EXPECT_EQ(SuggestThreshold(rows), -1);
}

// Pattern table on profiles with a known first component: every gene is
// a * f + b, so the eigengene is f standardized, kME is the sign of a and the
// component explains everything. A gene following an orthogonal profile g
// takes a quarter of the variance when three genes follow f.
TEST(PatternTable, EigengeneAndKmeKnownAnswer)
{
    const std::vector<float> f = {1, 3, 2, 5, 4, 0, 6, 2};
    const std::vector<float> gOrth = {3, -1, -2, 0, 0, 0, 1, -1};
    auto lin = [](const std::vector<float>& v, float a, float b) {
        std::vector<float> r;
        for (float x : v)
            r.push_back(a * x + b);
        return r;
    };
    cQuiet d;
    Fill(d, {lin(f, 2, 1), lin(f, -1, 10), lin(f, 0.5f, -3), lin(f, 3, 0), lin(gOrth, 1, 0), lin(gOrth, 2, 5)});
    cCEMatrix M;
    ASSERT_TRUE(M.Alloc(d.nGenes));
    // Patterns by hand: genes 0-3 (all pairs) and 4-5.
    for (int i = 0; i < 6; ++i)
        for (int j = i + 1; j < 6; ++j) {
            // Every pair's correlation, scaled by 100, goes into the upper cell. Lower cells and
            // degrees are set only within a group, so genes 0-3 and 4-5 form the two patterns.
            const int cell = static_cast<int>(100 * d.Corr(i, j));
            M.At(i, j) = static_cast<std::int8_t>(cell);
            const bool same = (i < 4) == (j < 4);
            if (same) {
                M.At(j, i) = static_cast<std::int8_t>(cell);
                ++d.nCE[i];
                ++d.nCE[j];
            }
        }
    d.FindPatterns(&M);
    ASSERT_EQ(d.nPatterns, 2);
    cPatternTable t;
    ASSERT_EQ(BuildPatternTable(d, M, t), "");
    ASSERT_EQ(t.Patterns.size(), 2u);
    const cPatternInfo& p = t.Patterns[0];
    EXPECT_EQ(p.Size, 4);
    EXPECT_EQ(p.Hub, 0); // all have degree 3: the lower index
    EXPECT_EQ(p.HubDegree, 3);
    EXPECT_NEAR(p.VarianceExplained, 1.0, 1e-12);
    // Mean of the stored cells: 3 pairs at +100, 3 at -100 (gene 1 is negated).
    EXPECT_NEAR(p.MeanCorrelation, 0.0, 0.011);
    double mean = 0;
    for (float x : f)
        mean += x;
    mean /= f.size();
    double ss = 0;
    for (float x : f)
        ss += (x - mean) * (x - mean);
    // The eigengene is expected as f standardized with the n - 1 sample deviation.
    const double sd = std::sqrt(ss / (f.size() - 1));
    ASSERT_EQ(p.Eigengene.size(), f.size());
    for (std::size_t a = 0; a < f.size(); ++a)
        EXPECT_NEAR(p.Eigengene[a], (f[a] - mean) / sd, 1e-9);
    // Gene 1 has slope -1, so its kME is -1; the other genes on f have positive slopes.
    EXPECT_NEAR(t.KME[0], 1, 1e-9);
    EXPECT_NEAR(t.KME[1], -1, 1e-9);
    EXPECT_NEAR(t.KME[3], 1, 1e-9);
    EXPECT_NEAR(t.Patterns[1].VarianceExplained, 1.0, 1e-12);

    // Three genes on f and one on an orthogonal profile: a quarter is left.
    cQuiet e;
    Fill(e, {lin(f, 1, 0), lin(f, 2, 0), lin(f, 3, 1), lin(gOrth, 1, 0)});
    // f and gOrth must be orthogonal once centred for the exact answer.
    double dot = 0;
    for (std::size_t a = 0; a < f.size(); ++a)
        dot += (f[a] - mean) * gOrth[a];
    // The mean of f is 23/8 = 2.875 and gOrth sums to 0, while f·gOrth = 3 - 3 - 4 + 6 - 2 = 0, so
    // the centred dot product is exactly 0 in floating point.
    ASSERT_EQ(dot, 0);
    cCEMatrix N;
    ASSERT_TRUE(N.Alloc(4));
    // Lower cells of 50 link genes 1-3 to gene 0 only, a star, so gene 0 has degree 3 and is the
    // hub.
    for (int g = 1; g < 4; ++g) {
        N.At(g, 0) = 50;
        ++e.nCE[g];
        ++e.nCE[0];
    }
    e.FindPatterns(&N);
    ASSERT_EQ(BuildPatternTable(e, N, t), "");
    // Three of the four standardized profiles lie on f and one is orthogonal to it, so the first
    // component explains 3/4 and gene 3's kME is 0.
    EXPECT_NEAR(t.Patterns[0].VarianceExplained, 0.75, 1e-12);
    EXPECT_NEAR(t.KME[3], 0, 1e-9);
    EXPECT_EQ(t.Patterns[0].Hub, 0);
    EXPECT_EQ(t.Degree[0], 3);
}

TEST(PatternTable, MissingValuesStandardizeOverPresentOnes)
{
    std::vector<double> z(4);
    cQuiet d;
    Fill(d, {{1, NA, 3, 5}, {2, 2, 2, 2}, {NA, NA, NA, 7}});
    // Gene 0's present values 1, 3 and 5 have mean 3 and sample deviation sqrt((4 + 0 + 4) / 2) =
    // 2, giving -1, 0 and 1, with the missing array set to 0.
    StandardizedProfile(d, 0, z.data());
    EXPECT_DOUBLE_EQ(z[0], -1);
    EXPECT_DOUBLE_EQ(z[1], 0);
    EXPECT_DOUBLE_EQ(z[2], 0);
    EXPECT_DOUBLE_EQ(z[3], 1);
    StandardizedProfile(d, 1, z.data()); // no spread
    EXPECT_EQ(std::count(z.begin(), z.end(), 0.0), 4);
    StandardizedProfile(d, 2, z.data()); // one value
    EXPECT_EQ(std::count(z.begin(), z.end(), 0.0), 4);
}

namespace {

// Greedy average linkage from the original distances, O(n^3): at every step
// the pair of groups with the lowest mean distance, ties to the lower pair of
// smallest leaves. Returns each merge as its leaf set and height.
std::vector<std::pair<std::vector<int>, double>> NaiveAverageLinkage(const std::vector<std::vector<int>>& dist)
{
    std::vector<std::vector<int>> groups;
    for (std::size_t i = 0; i < dist.size(); ++i)
        groups.push_back({static_cast<int>(i)});
    std::vector<std::pair<std::vector<int>, double>> merges;
    while (groups.size() > 1) {
        std::size_t ba = 0, bb = 1;
        // bs of -1 marks that no pair has been chosen yet; bs / bp holds the best mean distance as
        // an exact fraction.
        long long bs = -1, bp = 1;
        for (std::size_t a = 0; a < groups.size(); ++a)
            for (std::size_t b = a + 1; b < groups.size(); ++b) {
                long long s = 0;
                for (int x : groups[a])
                    for (int y : groups[b])
                        s += dist[x][y];
                const long long p = static_cast<long long>(groups[a].size() * groups[b].size());
                const auto key = [&](std::size_t i, std::size_t j) {
                    return std::make_pair(std::min(groups[i][0], groups[j][0]), std::max(groups[i][0], groups[j][0]));
                };
                // Mean distances are compared by cross-multiplying (s / p < bs / bp as s * bp < bs
                // * p), so ties are detected exactly. A tie goes to the pair whose smallest
                // leaves, ordered low then high, come first; each group is kept sorted, so [0] is
                // its smallest leaf.
                if (bs < 0 || s * bp < bs * p || (s * bp == bs * p && key(a, b) < key(ba, bb))) {
                    ba = a;
                    bb = b;
                    bs = s;
                    bp = p;
                }
            }
        std::vector<int> joined = groups[ba];
        joined.insert(joined.end(), groups[bb].begin(), groups[bb].end());
        std::sort(joined.begin(), joined.end());
        // The height is the mean distance divided by 100; for example a cell of 80 gives distance
        // 20 and height 0.2.
        merges.push_back({joined, double(bs) / double(bp) / 100.0});
        // bb is above ba, so erasing bb first leaves ba's index valid for the assignment that
        // follows.
        groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(bb));
        groups[ba] = joined;
    }
    return merges;
}

} // namespace

// Random cells with many ties (coarse values) and a few genes without a
// partner: the chain must make the greedy method's merges.
TEST(Cluster, SameMergesAsNaiveAverageLinkage)
{
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        cRng rng(seed);
        const int n = 5 + rng.Below(30);
        cQuiet d;
        // All expression values are 1, and the expected merges are built from the cells alone.
        Fill(d, std::vector<std::vector<float>>(n, std::vector<float>(3, 1)));
        cCEMatrix M;
        ASSERT_TRUE(M.Alloc(n));
        // Odd seeds draw multiples of 5 from -100 to 95 (Below(40) * 5 - 100); even seeds draw any
        // value from -100 to 100.
        const int coarse = seed % 2 ? 5 : 1; // multiples of 5: ties everywhere
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j)
                M.At(i, j) = static_cast<std::int8_t>((rng.Below(201 / coarse) * coarse) - 100);
        for (int g = 0; g < n; ++g)
            d.nCE[g] = rng.Below(6) == 0 ? 0 : 1;
        cDendrogram tree;
        ASSERT_EQ(ClusterGenes(d, M, tree), "");
        // Distances are indexed by leaf position and equal 100 - |cell|, so cells of 100 and -100
        // both give distance 0.
        std::vector<std::vector<int>> dist(tree.Leaves.size(), std::vector<int>(tree.Leaves.size(), 0));
        for (std::size_t a = 0; a < tree.Leaves.size(); ++a)
            for (std::size_t b = a + 1; b < tree.Leaves.size(); ++b)
                dist[a][b] = dist[b][a] = 100 - std::abs(int(M.At(tree.Leaves[a], tree.Leaves[b])));
        const auto naive = NaiveAverageLinkage(dist);
        ASSERT_EQ(tree.Merges.size(), naive.size());
        const int k = static_cast<int>(tree.Leaves.size());
        // Leaves are nodes 0 to k - 1, and the m-th merge becomes node k + m, which is how A and B
        // are resolved below.
        std::vector<std::vector<int>> under(static_cast<std::size_t>(2 * k));
        for (int i = 0; i < k; ++i)
            under[i] = {i};
        for (std::size_t m = 0; m < tree.Merges.size(); ++m) {
            const cMerge& mg = tree.Merges[m];
            std::vector<int> joined = under[mg.A];
            joined.insert(joined.end(), under[mg.B].begin(), under[mg.B].end());
            std::sort(joined.begin(), joined.end());
            under[k + m] = joined;
            EXPECT_EQ(joined, naive[m].first) << "merge " << m;
            // Heights must match exactly, not just within a tolerance.
            EXPECT_EQ(mg.Height, naive[m].second) << "merge " << m;
            EXPECT_EQ(mg.Size, static_cast<int>(joined.size()));
        }
        // The order is a permutation with the unpartnered genes last.
        ASSERT_EQ(tree.Order.size(), static_cast<std::size_t>(n));
        std::vector<int> sorted = tree.Order;
        std::sort(sorted.begin(), sorted.end());
        for (int g = 0; g < n; ++g)
            EXPECT_EQ(sorted[g], g);
        for (int r = 0; r < n; ++r)
            EXPECT_EQ(d.nCE[tree.Order[r]] > 0, r < k);
    }
}

TEST(Cluster, NewickNamesAndQuotes)
{
    cQuiet d;
    Fill(d, std::vector<std::vector<float>>(3, std::vector<float>(3, 1)));
    std::snprintf(d.GeneID[0], cExprData::IDLen, "A");
    std::snprintf(d.GeneID[1], cExprData::IDLen, "it's (b)");
    std::snprintf(d.GeneID[2], cExprData::IDLen, "C");
    cCEMatrix M;
    ASSERT_TRUE(M.Alloc(3));
    M.At(0, 1) = 80; // distance 0.2
    M.At(0, 2) = -40; // 0.6
    M.At(1, 2) = 20; // 0.8
    for (int g = 0; g < 3; ++g)
        d.nCE[g] = 1;
    cDendrogram tree;
    ASSERT_EQ(ClusterGenes(d, M, tree), "");
    // A and 'it's (b)' merge at 0.2 with branches of 0.1 each. C joins at the mean (0.6 + 0.8) / 2
    // = 0.7, a branch of 0.35, so the inner branch is 0.35 - 0.1 = 0.25. The ID holding a quote is
    // single-quoted with the quote doubled.
    EXPECT_EQ(NewickText(d, tree), "((A:0.1,'it''s (b)':0.1):0.25,C:0.35);");
    EXPECT_EQ(tree.Order, (std::vector<int>{0, 1, 2}));
}

namespace {

// Four genes in one pattern with odd characters in IDs and names, two more
// in a second pattern; one pair anti-correlated.
struct cNetFixture {
    cNetFixture()
    {
        Fill(D, {{1, 2, 3, 4, 5},
                 {2, 4, 6, 8, 11},
                 {1, 2, 3, 5, 5},
                 {5, 4, 3, 2, 1},
                 {1, 0, 1, 0, 1},
                 {2, 0, 2, 0, NA}});
        // The IDs carry XML and JSON special characters, a tab and a Latin-1 byte; the names carry
        // a comma and a control byte. Each one exercises an escaping rule checked below.
        const char* ids[] = {"a&b", "<x>", "q\"uote's", "tab\there", "plain", "caf\xe9"};
        for (int g = 0; g < 6; ++g) {
            std::snprintf(D.GeneID[g], cExprData::IDLen, "%s", ids[g]);
            std::snprintf(D.GeneName[g], cExprData::NameLen, "name, %d \x01", g);
        }
        EXPECT_TRUE(M.Alloc(6));
        // Genes 0-3 form one pattern containing the anti-correlated pair 0,3, and genes 4-5 form
        // the other: five links in all.
        Link(0, 1, 99);
        Link(0, 2, 97);
        Link(1, 2, 95);
        Link(0, 3, -100);
        Link(4, 5, 100);
        D.FindPatterns(&M);
        EXPECT_EQ(BuildPatternTable(D, M, Table), "");
    }
    // Sets both cells and both degree counts, so a link looks the same from either gene.
    void Link(int a, int b, int cell)
    {
        M.At(a, b) = static_cast<std::int8_t>(cell);
        M.At(b, a) = static_cast<std::int8_t>(cell);
        ++D.nCE[a];
        ++D.nCE[b];
    }
    cQuiet D;
    cCEMatrix M;
    cPatternTable Table;
};

} // namespace

TEST(NetworkExport, FormatsCountsAndEscaping)
{
    cNetFixture fx;
    const std::string base = TempPath("fx");
    struct cCase {
        const char* Ext;
        const char* NodeMark;
        const char* EdgeMark;
    };
    const cCase cases[] = {{".graphml", "<node ", "<edge "},
                           {".gexf", "<node ", "<edge "},
                           {".cyjs", "\"gene_id\":", "\"source\":"},
                           {".sif", nullptr, "\n"}};
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.Ext);
        const std::string path = base + c.Ext;
        cNetworkReport rep;
        ASSERT_EQ(WriteNetwork(path.c_str(), fx.D, fx.M, fx.Table, {}, &rep), "");
        EXPECT_EQ(rep.Nodes, 6);
        EXPECT_EQ(rep.Edges, 5);
        EXPECT_EQ(rep.Warning, "");
        const std::string text = ReadAll(path);
        // .sif has no node lines to count, so only its newlines, one per edge, are checked.
        if (c.NodeMark) EXPECT_EQ(Count(text, c.NodeMark), 6);
        EXPECT_EQ(Count(text, c.EdgeMark), 5);
        if (std::string(c.Ext) == ".graphml" || std::string(c.Ext) == ".gexf") {
            EXPECT_NE(text.find("a&amp;b"), std::string::npos);
            EXPECT_NE(text.find("&lt;x&gt;"), std::string::npos);
            EXPECT_NE(text.find("q&quot;uote&apos;s"), std::string::npos);
            EXPECT_NE(text.find("caf\xc3\xa9"), std::string::npos); // Latin-1 byte as UTF-8
            // The control byte does not survive, and no raw Latin-1 byte is left in front of a
            // tag.
            EXPECT_EQ(text.find('\x01'), std::string::npos);
            EXPECT_EQ(text.find("\xe9<"), std::string::npos);
        }
        if (std::string(c.Ext) == ".cyjs") {
            EXPECT_NE(text.find("\"q\\\"uote's\""), std::string::npos);
            EXPECT_NE(text.find("\"tab\\there\""), std::string::npos);
            EXPECT_NE(text.find("\"elements\": {\"nodes\": ["), std::string::npos);
        }
        std::remove(path.c_str());
    }
}

TEST(NetworkExport, OptionsAndEdgeTable)
{
    cNetFixture fx;
    const std::string path = TempPath("opts.csv");
    cNetworkOptions o;
    o.Sign = cEdgeSign::Negative;
    cNetworkReport rep;
    ASSERT_EQ(WriteNetwork(path.c_str(), fx.D, fx.M, fx.Table, o, &rep), "");
    // Only pair 0,3 at -100 is negative, so one edge and its two genes remain.
    EXPECT_EQ(rep.Edges, 1);
    EXPECT_EQ(rep.Nodes, 2);
    std::string edges = ReadAll(path);
    // n is 5 because both genes have all five arrays, and the p-value prints as 0 for a
    // correlation of -1.
    EXPECT_EQ(edges, "source,target,correlation,coexpression,sign,n,p_value\na&b,tab\there,-1.00,-1.00,-1,5,0\n");
    const std::string nodes = ReadAll(NodeTablePath(path));
    EXPECT_EQ(NodeTablePath(path), TempPath("opts.nodes.csv"));
    // A header plus one line for each of the two nodes.
    EXPECT_EQ(Count(nodes, "\n"), 3);
    EXPECT_NE(nodes.find("\"name, 0  \""), std::string::npos); // quoted, control byte as a space

    o = {};
    o.Pattern = 2;
    ASSERT_EQ(WriteNetwork(path.c_str(), fx.D, fx.M, fx.Table, o, &rep), "");
    // Pattern 2 keeps only the 4-5 link; n is 4 because gene 5 lacks its last array.
    EXPECT_EQ(rep.Edges, 1);
    edges = ReadAll(path);
    EXPECT_NE(edges.find("plain,caf\xc3\xa9,1.00,1.00,1,4,0\n"), std::string::npos);

    // The cap keeps the strongest pairs and says so.
    o = {};
    o.MaxEdges = 2;
    // Cells of -100 and 100 outrank 99, 97 and 95, so the kept edges are 0-3 and 4-5.
    ASSERT_EQ(WriteNetwork(path.c_str(), fx.D, fx.M, fx.Table, o, &rep), "");
    EXPECT_EQ(rep.Edges, 2);
    EXPECT_EQ(rep.Matching, 5);
    EXPECT_NE(rep.Warning.find("left out 3 of 5"), std::string::npos);
    edges = ReadAll(path);
    EXPECT_NE(edges.find("a&b,tab\there"), std::string::npos);
    EXPECT_NE(edges.find("plain,caf"), std::string::npos);

    // A .txt path names no known format and is refused.
    EXPECT_NE(WriteNetwork(TempPath("x.txt").c_str(), fx.D, fx.M, fx.Table, {}, &rep), "");
    std::remove(path.c_str());
    std::remove(NodeTablePath(path).c_str());
}

TEST(NetworkExport, PValueOfCorrelation)
{
    // r = 0.5 with n = 10 gives t = 0.5 * sqrt(8) / sqrt(0.75), about 1.633, on 8 degrees of
    // freedom.
    EXPECT_NEAR(CorrelationPValue(0.5, 10), 0.14111328125, 1e-9); // R: 2 * pt(-t, 8)
    EXPECT_NEAR(CorrelationPValue(-0.5, 10), 0.14111328125, 1e-9);
    EXPECT_EQ(CorrelationPValue(1.0, 10), 0);
    // Two observations leave no degrees of freedom, so the value is NaN.
    EXPECT_TRUE(std::isnan(CorrelationPValue(0.9, 2)));
    // A correlation of 0 gives a p-value of 1.
    EXPECT_NEAR(CorrelationPValue(0, 30), 1, 1e-12);
}
