// CalcCE and RenewCE: the fast computation against the per-pair definition,
// worked cell values, progress texts, cancellation and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CEMatrix.h"
#include "ExprData.h"
#include "ce_kernels.h"
#include "ce_reference.h"
#include "ce_test_util.h"

using namespace cetest;

namespace {

// Restores automatic kernel choice when a test ends.
struct cIsaGuard {
    // As a local object the guard resets the choice on every way out of the test, including an
    // ASSERT that returns early, so a kernel forced here never carries over into later tests.
    ~cIsaGuard() { CESetIsa(CEIsa::Auto); }
};

// Collects only the kernels that CEIsaSupported accepts on the running machine, in the order
// Portable, Avx2, Avx512, so the comparison loops never force a kernel the processor cannot run.
std::vector<CEIsa> SupportedIsas()
{
    std::vector<CEIsa> isas;
    for (CEIsa isa : {CEIsa::Portable, CEIsa::Avx2, CEIsa::Avx512})
        if (CEIsaSupported(isa)) isas.push_back(isa);
    return isas;
}

// Everything CalcCE leaves behind.
struct cOutcome {
    // The tests expect 1 from a finished run and -1 from a refusal or a cancellation.
    int Result = 0;
    // The cells are copied out of the matrix so the outcome outlives it. CellOf reads them
    // row-major, as row * n + col.
    std::vector<std::int8_t> Matrix;
    std::vector<int> nCE;
    std::vector<float> CELevel;
    int nCEGenes = 0;
    float Progress = 0;
    // Every text passed to Print, each with the progress and gene count that the recorder noted
    // alongside it.
    std::vector<cPrinted> Printed;
};

// Runs one computation on a fresh recorder and matrix and takes a snapshot of everything it wrote.
// reference selects CalcCEReference, the per-pair definition; otherwise the member CalcCE runs
// with the given thread count.
cOutcome RunCE(const std::vector<std::vector<float>>& rows, int p, float t, bool reference, int threads = 1)
{
    cRecorder d;
    Fill(d, rows);
    d.nThreads = threads;
    cCEMatrix M;
    // EXPECT rather than ASSERT: gtest's fatal assertions may only appear in functions that return
    // void, and this one returns the outcome.
    EXPECT_TRUE(M.Alloc(d.nGenes));
    cOutcome o;
    o.Result = reference ? CalcCEReference(d, &M, p, t) : d.CalcCE(&M, p, t);
    o.Matrix = Cells(M);
    // nCE and CELevel are plain arrays of nGenes entries inside the recorder, so they are copied
    // into vectors before the recorder goes out of scope.
    o.nCE.assign(d.nCE, d.nCE + d.nGenes);
    o.CELevel.assign(d.CELevel, d.CELevel + d.nGenes);
    o.nCEGenes = d.nCEGenes;
    o.Progress = d.Progress;
    o.Printed = d.Printed;
    return o;
}

// Demands exact agreement on every field, including the progress value and each printed text, so
// the fast path must reproduce the definition's prints as well as its matrix. CELevel alone is
// compared through SameFloats. what labels a failure with the table, the kernel and the thread
// count.
void ExpectSame(const cOutcome& want, const cOutcome& got, const std::string& what)
{
    EXPECT_EQ(want.Result, got.Result) << what;
    EXPECT_TRUE(want.Matrix == got.Matrix) << what;
    EXPECT_EQ(want.nCE, got.nCE) << what;
    EXPECT_TRUE(SameFloats(want.CELevel.data(), got.CELevel.data(), static_cast<int>(want.CELevel.size())))
        << what;
    EXPECT_EQ(want.nCEGenes, got.nCEGenes) << what;
    EXPECT_EQ(want.Progress, got.Progress) << what;
    EXPECT_TRUE(want.Printed == got.Printed) << what;
}

} // namespace

// Fifteen tables are covered: a single gene with no pairs at all, sizes on both sides of 64, 128
// and 256, missing fractions up to 0.3, powers 1 to 4 and thresholds from 0.005 to 0.9. The
// definition runs once per table, and every supported kernel must match it with one thread and
// with three.
TEST(CalcCEFast, EqualsDefinitionOnRandomTables)
{
    cIsaGuard guard;
    // Each case builds a table of n genes by m arrays with MakeTable, and hands power p and
    // threshold t to both computations.
    struct cCase {
        int n, m;
        double missing;
        int p;
        float t;
    };
    const cCase cases[] = {
        {1, 5, 0.0, 1, 0.9f},      {2, 3, 0.0, 1, 0.5f},    {3, 4, 0.0, 2, 0.3f},
        {5, 2, 0.0, 1, 0.5f},      {9, 7, 0.1, 1, 0.5f},    {17, 20, 0.0, 1, 0.9f},
        {31, 64, 0.05, 3, 0.2f},   {40, 65, 0.3, 2, 0.25f}, {63, 9, 0.0, 1, 0.01f},
        {130, 23, 0.05, 1, 0.9f},  {257, 30, 0.0, 1, 0.8f}, {257, 30, 0.05, 2, 0.5f},
        {150, 130, 0.02, 1, 0.5f}, {211, 57, 0.3, 1, 0.6f}, {100, 12, 0.0, 4, 0.005f},
    };
    // Each case takes the next seed, so the tables differ between cases but are identical on every
    // run.
    std::uint64_t seed = 1;
    for (const cCase& c : cases) {
        const auto rows = MakeTable(c.n, c.m, c.missing, seed++);
        const cOutcome want = RunCE(rows, c.p, c.t, true);
        for (CEIsa isa : SupportedIsas()) {
            // The kernel is forced only for the inner runs; the guard restores automatic choice
            // when the test ends.
            CESetIsa(isa);
            for (int threads : {1, 3}) {
                const std::string what = std::to_string(c.n) + "x" + std::to_string(c.m) + " missing " +
                                         std::to_string(c.missing) + " " + CEIsaName(isa) + " threads " +
                                         std::to_string(threads);
                ExpectSame(want, RunCE(rows, c.p, c.t, false, threads), what);
            }
        }
    }
}

namespace {

// y = r x + sqrt(1 - r^2) z over four arrays, x and z centred and orthogonal
// with equal norms: Corr(x, y) is r up to float rounding.
std::vector<float> WithCorrelation(double r)
{
    // Worked example: r = 0.6 gives s = 0.8 and y = {11.4, 10.2, 9.8, 8.6}. Centred, that is {1.4,
    // 0.2, -0.2, -1.4}, and against {1, -1, 1, -1} the dot product 2.4 divided by the norms 2 × 2
    // gives 0.6. The offset 10 shifts every value alike.
    const double x[4] = {1, -1, 1, -1}, z[4] = {1, 1, -1, -1};
    const double s = std::sqrt(1 - r * r);
    std::vector<float> y(4);
    for (int k = 0; k < 4; ++k)
        y[k] = static_cast<float>(10 + r * x[k] + s * z[k]);
    return y;
}

// kBase is 10 + x, so pairing it with WithCorrelation(r) gives a two-gene table whose only
// correlation is r.
const std::vector<float> kBase = {11, 9, 11, 9};

// Runs CalcCE and the definition on rows; checks they agree and returns the
// fast outcome.
cOutcome Both(const std::vector<std::vector<float>>& rows, int p, float t)
{
    // Runs the definition on one thread and the fast path on two. Every worked test that uses this
    // helper therefore also checks the fast path against the definition, and across a thread count
    // above one.
    const cOutcome want = RunCE(rows, p, t, true);
    const cOutcome got = RunCE(rows, p, t, false, 2);
    ExpectSame(want, got, "fast against definition");
    return got;
}

std::int8_t CellOf(const cOutcome& o, int n, int row, int col)
{
    // Row-major cell lookup in an n-gene matrix: (0, 1) lies above the diagonal and (1, 0) below
    // it.
    return o.Matrix[static_cast<std::size_t>(row) * n + col];
}

} // namespace

TEST(CalcCE, WorkedCellValues)
{
    struct cCase {
        double r;
        int p;
        float t;
        int upper, lower;
    };
    const cCase cases[] = {
        {0.955, 1, 0.9f, 95, 95},    {-0.934, 1, 0.9f, -93, -93}, {0.505, 1, 0.9f, 50, 0},
        {-0.955, 2, 0.81f, -95, 91}, {-0.955, 3, 0.8f, -95, -87}, {0.955, 2, 0.95f, 95, 0},
    };
    for (const cCase& c : cases) {
        cExprData probe;
        Fill(probe, {kBase, WithCorrelation(c.r)});
        // The probe confirms that the four-array construction really yields r before any cell is
        // checked, so a failure further down concerns CalcCE and not the helper.
        ASSERT_NEAR(probe.Corr(0, 1), c.r, 1e-6);
        const cOutcome o = Both({kBase, WithCorrelation(c.r)}, c.p, c.t);
        EXPECT_EQ(CellOf(o, 2, 0, 1), c.upper) << c.r << " p " << c.p;
        EXPECT_EQ(CellOf(o, 2, 1, 0), c.lower) << c.r << " p " << c.p;
        // A pair counts as co-expressed only through its lower cell. With two genes, that one pair
        // gives each gene one partner, and the expected nCEGenes counts both genes.
        const int partners = c.lower != 0 ? 1 : 0;
        EXPECT_EQ(o.nCE, std::vector<int>({partners, partners}));
        EXPECT_EQ(o.nCEGenes, 2 * partners);
    }
}

// Gene 0 meets r = 0.955 (passes), -0.934 (passes, the sign ignored) and 0.505 (fails). Since x
// and z are orthogonal, two constructed genes correlate as r1 r2 + s1 s2. For genes 1 and 2 that
// is -0.892 + 0.297 × 0.357 ≈ -0.79, below 0.9 like the other mutual pairs. Hence counts {2, 1, 1,
// 0} and three genes with partners.
TEST(CalcCE, CountsAndMeanStrength)
{
    const std::vector<std::vector<float>> rows = {kBase, WithCorrelation(0.955), WithCorrelation(-0.934),
                                                  WithCorrelation(0.505)};
    const cOutcome o = Both(rows, 1, 0.9f);
    EXPECT_EQ(o.nCE, std::vector<int>({2, 1, 1, 0}));
    EXPECT_EQ(o.nCEGenes, 3);
    cExprData d;
    Fill(d, rows);
    const double v1 = d.Corr(0, 1), v2 = d.Corr(0, 2);
    // The expected levels replay the accumulation exactly. Each passing r is added, in double, to
    // both genes' float sums, and gene 0 takes v1 before v2 because float rounding depends on the
    // order. Each sum is then divided by 4 in double. Gene 3 has no partner and stays 0.
    float level0 = 0, level1 = 0, level2 = 0;
    level0 = static_cast<float>(double(level0) + v1);
    level1 = static_cast<float>(double(level1) + v1);
    level0 = static_cast<float>(double(level0) + v2);
    level2 = static_cast<float>(double(level2) + v2);
    EXPECT_EQ(o.CELevel[0], static_cast<float>(double(level0) / 4));
    EXPECT_EQ(o.CELevel[1], static_cast<float>(double(level1) / 4));
    EXPECT_EQ(o.CELevel[2], static_cast<float>(double(level2) / 4));
    EXPECT_EQ(o.CELevel[3], 0.0f);
}

TEST(CalcCE, ThresholdIsStrictAndTakenAsFloat)
{
    // r = 0.96 exactly in real arithmetic: 0.96f lies below 0.96, so the pair
    // passes; 0.8f lies above 0.8, so r = 0.8 does not.
    ASSERT_LT(double(0.96f), 0.96);
    ASSERT_GT(double(0.8f), 0.8);
    // Exact worked tables. In the first, the centred profiles have dot product 25 × 96 = 2400 and
    // norms 50 and 50, so r = 2400 / 2500 = 0.96. In the second, 5 × 16 = 80 over 10 × 10 gives
    // 0.8.
    const std::vector<std::vector<float>> r96 = {{25, -25, 25, -25}, {31, -17, 17, -31}};
    const std::vector<std::vector<float>> r80 = {{5, -5, 5, -5}, {7, -1, 1, -7}};
    cExprData d96, d80;
    Fill(d96, r96);
    Fill(d80, r80);
    // The tight 1e-15 tolerance makes the float conversion of the threshold, not rounding inside
    // Corr, the deciding difference.
    ASSERT_NEAR(d96.Corr(0, 1), 0.96, 1e-15);
    ASSERT_NEAR(d80.Corr(0, 1), 0.8, 1e-15);
    EXPECT_EQ(Both(r96, 1, 0.96f).nCE, std::vector<int>({1, 1}));
    EXPECT_EQ(Both(r80, 1, 0.8f).nCE, std::vector<int>({0, 0}));
    // Just above |r| nothing passes, just below it does.
    const float above = std::nextafter(static_cast<float>(d96.Corr(0, 1)), 1.0f);
    const float below = std::nextafter(static_cast<float>(d96.Corr(0, 1)) - 1e-6f, 0.0f);
    EXPECT_EQ(Both(r96, 1, above).nCE, std::vector<int>({0, 0}));
    EXPECT_EQ(Both(r96, 1, below).nCE, std::vector<int>({1, 1}));
}

TEST(CalcCE, ConstantGenesAreNeverCoexpressed)
{
    // Large constant profiles: the rounding residue of the numerator would
    // otherwise pass any threshold.
    std::vector<std::vector<float>> rows = MakeTable(12, 10, 0.0, 77);
    // Adds two fully constant genes and one that is constant apart from a missing last value. A
    // threshold of 0.001 is so low that any nonzero correlation would pass it.
    rows.push_back(std::vector<float>(10, 654321.5f));
    rows.push_back(std::vector<float>(10, 12345.678f));
    std::vector<float> partlyFlat(10, 98765.4f);
    partlyFlat[9] = NA;
    rows.push_back(partlyFlat);
    const int n = static_cast<int>(rows.size());
    const cOutcome o = Both(rows, 1, 0.001f);
    // The last three genes must have no partner, and both their upper and lower cells must be 0
    // against every other gene. So even the correlation stored above the diagonal is 0 for them.
    for (int g = n - 3; g < n; ++g) {
        EXPECT_EQ(o.nCE[g], 0) << g;
        for (int k = 0; k < n; ++k)
            if (k != g) {
                EXPECT_EQ(CellOf(o, n, g, k), 0) << g << " " << k;
                EXPECT_EQ(CellOf(o, n, k, g), 0) << g << " " << k;
            }
    }
}

TEST(CalcCE, GenesWithUnderThreePresentValues)
{
    std::vector<std::vector<float>> rows = MakeTable(10, 8, 0.0, 5);
    rows[4] = {1, NA, NA, 2, NA, NA, NA, NA}; // two present values
    // Gene 7 copies gene 4, so over their two shared values the pair would look perfectly
    // correlated; both must still end with no partner and zero cells.
    rows[7] = rows[4];
    const cOutcome o = Both(rows, 1, 0.0001f);
    // The check reads the cell with the lower index as its row, the upper one, so it covers the
    // stored correlation and not only the pass-or-fail cell.
    for (int g : {4, 7}) {
        EXPECT_EQ(o.nCE[g], 0);
        for (int k = 0; k < 10; ++k)
            if (k != g)
                EXPECT_EQ(o.Matrix[static_cast<std::size_t>(std::min(g, k)) * 10 + std::max(g, k)], 0);
    }
}

TEST(CalcCE, DuplicatesAndNegationsReachExactlyOne)
{
    // Profiles whose self-correlation rounds above 1 must still give 100.
    cRng rng(11);
    std::vector<float> x;
    // Tries up to 5000 random profiles of at least five values around 50, with seed 11. It keeps
    // the first profile whose unclamped quotient, recomputed here, exceeds 1 while Corr returns
    // exactly 1.
    for (int attempt = 0; attempt < 5000; ++attempt) {
        std::vector<float> c(5 + rng.Below(30));
        for (float& v : c)
            v = static_cast<float>(50 + 10 * rng.Normal());
        cExprData d;
        Fill(d, {c, c});
        // Corr clamps; find a profile where the clamp mattered.
        const double r = d.Corr(0, 1);
        double sx = 0, sxy = 0;
        for (float v : c) {
            sx += v;
            sxy += double(v) * v;
        }
        const double m = double(c.size()), mx = sx / m;
        double sxx = 0;
        for (float v : c)
            sxx += (v - mx) * (v - mx);
        const double sd = std::sqrt(sxx / (m - 1));
        // Uses the one-pass numerator sxy - m mx² over the two-pass (m - 1) sd². A ratio above 1
        // shows that rounding pushed the self-correlation past 1 and Corr clamped it.
        if (r == 1.0 && (sxy - m * mx * mx) / ((m - 1) * sd * sd) > 1.0) {
            x = c;
            break;
        }
    }
    // Without such a profile the precondition fails, and the test stops instead of passing on
    // nothing.
    ASSERT_FALSE(x.empty());
    std::vector<float> neg(x);
    for (float& v : neg)
        v = -v;
    // Genes x, x and -x. The duplicate pair stores 100 above and below the diagonal. The negated
    // pair stores -100 above, and below it stores -100 taken to the power p: -100 for odd p, 100
    // for even p.
    for (int p : {1, 2, 3}) {
        const cOutcome o = Both({x, x, neg}, p, 0.99f);
        EXPECT_EQ(CellOf(o, 3, 0, 1), 100);
        EXPECT_EQ(CellOf(o, 3, 1, 0), 100);
        EXPECT_EQ(CellOf(o, 3, 0, 2), -100);
        EXPECT_EQ(CellOf(o, 3, 2, 0), p % 2 ? -100 : 100);
    }
}

TEST(CalcCE, NothingPassesAThresholdNearOne)
{
    const auto rows = MakeTable(120, 30, 0.0, 9);
    std::vector<std::vector<float>> distinct;
    // Drops any profile that equals, or exactly negates, one kept earlier, since such pairs have
    // |r| = 1 and would pass even 0.99999.
    for (const auto& r : rows) {
        bool copy = false;
        for (const auto& q : distinct) {
            bool same = true, opposite = true;
            for (std::size_t k = 0; k < r.size(); ++k) {
                same = same && r[k] == q[k];
                opposite = opposite && r[k] == -q[k];
            }
            copy = copy || same || opposite;
        }
        if (!copy) distinct.push_back(r);
    }
    const int n = static_cast<int>(distinct.size());
    // With only distinct profiles of 30 random values, every count, every level and every lower
    // cell must be 0.
    const cOutcome o = Both(distinct, 1, 0.99999f);
    EXPECT_EQ(o.nCEGenes, 0);
    for (int g = 0; g < n; ++g) {
        EXPECT_EQ(o.nCE[g], 0);
        EXPECT_EQ(o.CELevel[g], 0.0f);
        for (int k = 0; k < g; ++k)
            EXPECT_EQ(CellOf(o, n, g, k), 0);
    }
}

TEST(CalcCE, ProgressTexts)
{
    char text[32];
    const struct {
        int percent;
        const char* want;
    } texts[] = {{5, "\b\b\b05%%"}, {37, "\b\b\b37%%"}, {0, "\b\b\b00%%"}, {100, "\b\b\b100%%"}};
    for (const auto& c : texts) {
        // The expected texts are three backspaces, two zero-padded digits (three at 100) and a
        // literal double percent sign, compared as plain strings.
        CEProgressText(text, sizeof text, c.percent);
        EXPECT_STREQ(text, c.want);
    }
    // CEReportStep is checked on both sides of each boundary: below 20 gives 100, 20 to 99 gives
    // 50, 100 to 499 gives 20, and 500 gives 10.
    EXPECT_EQ(CEReportStep(19), 100);
    EXPECT_EQ(CEReportStep(20), 50);
    EXPECT_EQ(CEReportStep(99), 50);
    EXPECT_EQ(CEReportStep(100), 20);
    EXPECT_EQ(CEReportStep(499), 20);
    EXPECT_EQ(CEReportStep(500), 10);

    // 250 genes, 10 arrays: a report after rows 100 and 200, then the last
    // text again at 100%.
    const cOutcome o = Both(MakeTable(250, 10, 0.0, 21), 1, 0.9f);
    // Four texts: the header, two reports and a closing repeat. The reported 64 and 96 match the
    // share of the 31,125 pairs that lie in the first 100 and first 200 rows (19,950 and 29,900
    // pairs), not the share of rows, which would be 40 and 80.
    ASSERT_EQ(o.Printed.size(), 4u);
    EXPECT_EQ(o.Printed[0].Text, " Progress:    ");
    EXPECT_EQ(o.Printed[1].Text, "\b\b\b64%%");
    EXPECT_EQ(o.Printed[1].Progress, 64.0f);
    EXPECT_EQ(o.Printed[2].Text, "\b\b\b96%%");
    EXPECT_EQ(o.Printed[2].Progress, 96.0f);
    // The closing call reprints the last text unchanged, but records progress 100 and the final
    // gene count.
    EXPECT_EQ(o.Printed[3].Text, "\b\b\b96%%");
    EXPECT_EQ(o.Printed[3].Progress, 100.0f);
    EXPECT_EQ(o.Printed[3].CEGenes, o.nCEGenes);

    // Too few rows for a report: the final call prints an empty text.
    const cOutcome few = Both(MakeTable(30, 10, 0.0, 22), 1, 0.9f);
    ASSERT_EQ(few.Printed.size(), 2u);
    EXPECT_EQ(few.Printed[1].Text, "");
    EXPECT_EQ(few.Printed[1].Progress, 100.0f);
}

TEST(CalcCE, CancelKeepsTheRowsDone)
{
    cIsaGuard guard;
    const int n = 700, m = 12; // report every 100 rows
    const auto rows = MakeTable(n, m, 0.05, 31);
    // The uncancelled definition supplies the cells that every partial run is compared with.
    const cOutcome full = RunCE(rows, 1, 0.5f, true);
    for (bool reference : {true, false}) {
        for (int threads : {1, 2, 4}) {
            for (int stopAt : {0, 1, 3}) {
                cRecorder d;
                Fill(d, rows);
                d.nThreads = threads;
                // Each run below must end with -1 and Progress back at 0, having printed exactly
                // StopAt texts after the header.
                d.StopAt = stopAt;
                cCEMatrix M;
                ASSERT_TRUE(M.Alloc(n));
                const int rc = reference ? CalcCEReference(d, &M, 1, 0.5f) : d.CalcCE(&M, 1, 0.5f);
                const std::string what = std::string(reference ? "definition" : "fast") + " threads " +
                                         std::to_string(threads) + " stop at print " + std::to_string(stopAt);
                EXPECT_EQ(rc, -1) << what;
                EXPECT_EQ(d.Progress, 0.0f) << what;
                EXPECT_EQ(static_cast<int>(d.Printed.size()), stopAt + 1) << what;
                // Rows up to the one reported last are complete; every row is
                // either complete or untouched.
                const int reported = stopAt * 100;
                int counted = 0;
                std::vector<int> partners(n, 0);
                for (int i = 0; i + 1 < n; ++i) {
                    bool same = true, untouched = true;
                    for (int j = i + 1; j < n; ++j) {
                        const std::size_t up = static_cast<std::size_t>(i) * n + j;
                        const std::size_t low = static_cast<std::size_t>(j) * n + i;
                        same = same && M.Cells[up] == full.Matrix[up] && M.Cells[low] == full.Matrix[low];
                        // untouched means that both cells of every pair in the row are still 0, as
                        // Alloc left them. A row whose correlations all truncate to 0 also counts
                        // as untouched.
                        untouched = untouched && M.Cells[up] == 0 && M.Cells[low] == 0;
                    }
                    if (stopAt > 0 && i <= reported) EXPECT_TRUE(same) << what << " row " << i;
                    // Only the fast path is held to whole rows. With several threads, later rows
                    // may or may not be finished when the stop comes, but none may be left half
                    // written.
                    if (!reference) EXPECT_TRUE(same || untouched) << what << " row " << i;
                    bool hit = false;
                    // Rebuilds the statistics from the lower cells left in the matrix. counted is
                    // the number of rows that have a passing pair with a higher-index gene.
                    for (int j = i + 1; j < n; ++j)
                        if (M.Cells[static_cast<std::size_t>(j) * n + i] != 0) {
                            ++partners[i];
                            ++partners[j];
                            hit = true;
                        }
                    counted += hit ? 1 : 0;
                }
                if (!reference) {
                    // The counts describe exactly the pairs in the matrix.
                    EXPECT_EQ(std::vector<int>(d.nCE, d.nCE + n), partners) << what;
                    EXPECT_EQ(d.nCEGenes, counted) << what;
                }
            }
        }
    }
}

TEST(CalcCE, RefusesBadParametersWithoutTouchingAnything)
{
    struct cCase {
        int p;
        float t;
    };
    // Powers below 1, and thresholds that are zero, negative, NaN or infinite, each tried on
    // CalcCE and on RenewCE.
    const cCase bad[] = {{0, 0.9f},
                         {-2, 0.9f},
                         {1, 0.0f},
                         {1, -0.5f},
                         {2, std::numeric_limits<float>::quiet_NaN()},
                         {1, std::numeric_limits<float>::infinity()}};
    for (bool renew : {false, true}) {
        for (const cCase& c : bad) {
            cRecorder d;
            Fill(d, MakeTable(5, 6, 0.0, 3));
            // Markers set before the call — a count, a progress value and an off-diagonal cell —
            // show whether a refused call wrote anything.
            d.nCE[2] = 7;
            d.Progress = 42;
            cCEMatrix M;
            ASSERT_TRUE(M.Alloc(5));
            M.At(3, 1) = 55;
            const auto before = Cells(M);
            const int rc = renew ? d.RenewCE(&M, c.p, c.t) : d.CalcCE(&M, c.p, c.t);
            EXPECT_EQ(rc, -1);
            EXPECT_TRUE(Cells(M) == before);
            EXPECT_EQ(d.nCE[2], 7);
            EXPECT_EQ(d.Progress, 42.0f);
            // A refusal prints exactly one text, the shared parameter message.
            ASSERT_EQ(d.Printed.size(), 1u);
            EXPECT_EQ(d.Printed[0].Text, CEParamsMessage);
            // The definition must refuse the same parameters.
            if (!renew) EXPECT_EQ(CalcCEReference(d, &M, c.p, c.t), -1);
        }
    }
    // No matrix, or one of another size: -1 and silence.
    cRecorder d;
    Fill(d, MakeTable(5, 6, 0.0, 3));
    cCEMatrix small;
    ASSERT_TRUE(small.Alloc(4));
    EXPECT_EQ(d.CalcCE(nullptr, 1, 0.9f), -1);
    EXPECT_EQ(d.RenewCE(nullptr, 1, 0.9f), -1);
    EXPECT_EQ(d.CalcCE(&small, 1, 0.9f), -1);
    EXPECT_EQ(d.RenewCE(&small, 1, 0.9f), -1);
    EXPECT_TRUE(d.Printed.empty());
    // A tiny positive threshold is valid.
    cCEMatrix M;
    ASSERT_TRUE(M.Alloc(5));
    // denorm_min is the smallest positive float; it is above 0, so it passes validation and the
    // run completes with 1.
    EXPECT_EQ(d.CalcCE(&M, 1, std::numeric_limits<float>::denorm_min()), 1);
}

TEST(CEParameters, ProblemNamesThePowerFirstThenTheThresholdAsAFloat)
{
    const std::string power = "The correlation power must be a whole number of at least 1.";
    const std::string threshold = "The filtering threshold must be a number above 0.";
    const struct {
        int p;
        double t;
        std::string want;
    } cases[] = {
        {1, 0.9, ""},
        {7, 5.0, ""},   // a threshold above 1 is usable (it lets no pair through)
        {1, 1e-40, ""}, // a float below the normal range is still above 0
        {0, 0.9, power},
        {-3, 0.9, power},
        {0, -1.0, power}, // the power is named first
        {1, 0.0, threshold},
        {1, -0.5, threshold},
        {1, 1e-50, threshold}, // 0 as a float
        {1, 1e39, threshold},  // infinite as a float
        {2, std::numeric_limits<double>::quiet_NaN(), threshold},
        {2, std::numeric_limits<double>::infinity(), threshold},
    };
    for (const auto& c : cases) {
        // Labels each failure with the power and threshold that produced it.
        SCOPED_TRACE(std::to_string(c.p) + " " + std::to_string(c.t));
        EXPECT_EQ(CEParametersProblem(c.p, c.t), c.want);
        // CEParamsValid receives the threshold already as a float, and must accept exactly the
        // cases whose problem text is empty, so the two checks cannot disagree.
        EXPECT_EQ(CEParamsValid(c.p, static_cast<float>(c.t)), c.want.empty());
    }
}

TEST(CalcCE, ReusedMatrixGivesTheSameResult)
{
    const auto rows = MakeTable(90, 20, 0.1, 41);
    const cOutcome fresh = RunCE(rows, 1, 0.3f, false, 2);
    for (bool reference : {false, true}) {
        cRecorder d;
        Fill(d, rows);
        d.nThreads = 2;
        cCEMatrix M;
        ASSERT_TRUE(M.Alloc(d.nGenes));
        // A first run at power 2 and threshold 0.01 fills far more lower cells, and diagonal cell
        // (5, 5) is then overwritten. The second run must still give the fresh result, which
        // requires every cell, the diagonal included, to be rewritten and the counts reset.
        ASSERT_EQ(d.CalcCE(&M, 2, 0.01f), 1); // many more pairs
        M.At(5, 5) = 0;
        ASSERT_EQ(reference ? CalcCEReference(d, &M, 1, 0.3f) : d.CalcCE(&M, 1, 0.3f), 1);
        EXPECT_TRUE(Cells(M) == fresh.Matrix);
        EXPECT_EQ(std::vector<int>(d.nCE, d.nCE + d.nGenes), fresh.nCE);
    }
}

TEST(CalcCE, HugePowerEndsEarlyWithTheSameValue)
{
    // r = 1 stays 1 under any power; the repeated products stop as soon as
    // they repeat.
    const std::vector<float> x = {1, 2, 3};
    cExprData probe;
    Fill(probe, {x, x});
    ASSERT_EQ(probe.Corr(0, 1), 1.0);
    // The third gene {3, 1, 2} centres to {1, -1, 0}. Against x, centred {-1, 0, 1}, the dot
    // product is -1 over norms √2 × √2, so r = -0.5. Its thousandth power is far too small to
    // pass, which leaves gene 0 with just one partner.
    const cOutcome o = Both({x, x, {3, 1, 2}}, MaxCEPower, 0.5f);
    EXPECT_EQ(CellOf(o, 3, 1, 0), 100);
    EXPECT_EQ(o.nCE[0], 1);
    // CEPowerOf works on doubles: 0.5 cubed is exactly 0.125, the sign survives an odd power,
    // power 1 returns r itself, and 1e-200 to the fifth power underflows to 0.
    EXPECT_EQ(CEPowerOf(0.5, 3), 0.125);
    EXPECT_EQ(CEPowerOf(-0.5, 3), -0.125);
    EXPECT_EQ(CEPowerOf(0.9, 1), 0.9);
    EXPECT_EQ(CEPowerOf(1e-200, 5), 0.0);
}

namespace {

// The definition: r multiplied by r, p - 1 times, with no early end.
double PlainPower(double r, int p)
{
    // For p = 1 the loop does not run and r comes back as it was. Each further step rounds once,
    // and CEPowerOf must reproduce that same sequence of roundings.
    double v = r;
    for (int q = 1; q < p; ++q)
        v = v * r;
    return v;
}

std::uint64_t Bits(double x)
{
    std::uint64_t b;
    // Copying the 64 bits lets the comparison tell +0 from -0, which == treats as equal.
    std::memcpy(&b, &x, sizeof b);
    return b;
}

} // namespace

TEST(CEPower, EarlyEndsGiveTheBitsOfThePlainLoop)
{
    const double tiny = std::numeric_limits<double>::denorm_min();
    // Inputs around the places where repeated products stop changing: ±1 exactly, the doubles next
    // to 1 in magnitude, exact halves, signed zeros, values that underflow through the subnormals,
    // subnormals themselves, the largest float below 1 widened to double, values that overflow,
    // and magnitudes above 1.
    std::vector<double> rs = {1.0,
                              -1.0,
                              1 - 0x1p-52,
                              1 - 0x1p-53,
                              -(1 - 0x1p-53),
                              -(1 - 0x1p-52),
                              1 + 0x1p-52,
                              -(1 + 0x1p-52),
                              0.5,
                              -0.5,
                              0.0,
                              -0.0,
                              1e-200,
                              -1e-200,
                              1e-160, // underflows through the subnormals
                              -1e-160,
                              tiny,
                              -tiny,
                              4 * tiny,
                              -3 * tiny,
                              0.9999999,
                              -0.9999999,
                              double(1 - 0x1p-24f), // the largest float below 1
                              -double(1 - 0x1p-24f),
                              1e200,
                              -1e200,
                              1.27,
                              -1.27};
    // The stored cells as RenewCE reads them back.
    for (int c = -128; c < 128; ++c)
        rs.push_back(c * 0.01);
    // Every power from 1 to 80, then pairs around 100, 256, 500 and 1000, and the limit itself.
    std::vector<int> ps;
    for (int p = 1; p <= 80; ++p)
        ps.push_back(p);
    for (int p : {99, 100, 255, 256, 499, 500, 997, 998, 999, MaxCEPower})
        ps.push_back(p);
    for (double r : rs)
        for (int p : ps)
            ASSERT_EQ(Bits(CEPowerOf(r, p)), Bits(PlainPower(r, p))) << r << " ^ " << p;
    // Zero and infinity keep flipping their sign with a negative factor.
    EXPECT_TRUE(std::signbit(CEPowerOf(-1e-200, 7)));
    EXPECT_FALSE(std::signbit(CEPowerOf(-1e-200, 8)));
    EXPECT_TRUE(std::signbit(CEPowerOf(-1e200, 9)));
    EXPECT_TRUE(std::isnan(CEPowerOf(std::numeric_limits<double>::quiet_NaN(), 5)));
}

TEST(CEPower, PowersAboveTheLimitAreRefused)
{
    const std::string limit =
        "The correlation power must be at most 1000: higher powers would take too long to compute.";
    EXPECT_EQ(MaxCEPower, 1000);
    EXPECT_EQ(CEParametersProblem(MaxCEPower, 0.9), "");
    EXPECT_EQ(CEParametersProblem(MaxCEPower + 1, 0.9), limit);
    EXPECT_EQ(CEParametersProblem(std::numeric_limits<int>::max(), 0.9), limit);
    EXPECT_EQ(CEParametersProblem(2000, -1.0), limit); // the power is named first
    EXPECT_FALSE(CEParamsValid(MaxCEPower + 1, 0.9f));

    const std::vector<float> x = {1, 2, 3};
    cRecorder d;
    Fill(d, {x, x, {3, 1, 2}});
    cCEMatrix M;
    ASSERT_TRUE(M.Alloc(d.nGenes));
    // CalcCE and the definition both refuse a power one above the limit, and the largest int.
    EXPECT_EQ(d.CalcCE(&M, MaxCEPower + 1, 0.5f), -1);
    EXPECT_EQ(CalcCEReference(d, &M, 2147483647, 0.5f), -1);
    // A valid run first fills the upper cells, so RenewCE has a matrix to reread; its refusal must
    // then print the parameter message.
    ASSERT_EQ(d.CalcCE(&M, 2, 0.5f), 1);
    d.Printed.clear();
    EXPECT_EQ(d.RenewCE(&M, 2147483647, 0.5f), -1);
    ASSERT_FALSE(d.Printed.empty());
    EXPECT_EQ(d.Printed.back().Text, CEParamsMessage);
}

TEST(CEPower, TheLargestPowerOnNearlyIdenticalGenesTakesLittleTime)
{
    // Genes that differ by a rounding: r just below 1, where the product
    // never settles, so every pair multiplies MaxCEPower - 1 times.
    std::vector<std::vector<float>> rows;
    // 120 genes over 30 arrays, each the ramp 0 to 29 with one value raised by 1e-5 at array g mod
    // 30. Genes 30 apart are therefore identical, and the rest differ only slightly.
    for (int g = 0; g < 120; ++g) {
        std::vector<float> row;
        for (int a = 0; a < 30; ++a)
            row.push_back(float(a) + (a == g % 30 ? 1e-5f : 0.0f));
        rows.push_back(row);
    }
    // The measured time covers both runs inside Both, the definition and the fast path.
    const auto start = std::chrono::steady_clock::now();
    const cOutcome o = Both(rows, MaxCEPower, 0.5f);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(o.Result, 1);
    EXPECT_GT(o.nCE[0], 0);
    EXPECT_LT(seconds, 20.0); // about 7,000 pairs times 999 products, twice
    cRecorder d;
    Fill(d, rows);
    cCEMatrix M;
    ASSERT_TRUE(M.Alloc(d.nGenes));
    ASSERT_EQ(d.CalcCE(&M, 1, 0.5f), 1);
    // RenewCE at the maximum power is checked too, after a power-1 run has filled the upper cells.
    EXPECT_EQ(d.RenewCE(&M, MaxCEPower, 0.5f), 1);
}

TEST(CEMatrix, AllocationAndRefusals)
{
    cCEMatrix M;
    EXPECT_TRUE(M.Empty());
    EXPECT_FALSE(M.Alloc(-1));
    EXPECT_TRUE(M.Empty());
    // A zero-gene matrix is allocated but not empty, so Empty tells an allocated matrix from none
    // rather than testing the size.
    ASSERT_TRUE(M.Alloc(0));
    EXPECT_FALSE(M.Empty());
    EXPECT_EQ(M.Size(), 0);
    ASSERT_TRUE(M.Alloc(3));
    // A fresh matrix holds 100 on its diagonal and 0 everywhere else.
    const std::vector<std::int8_t> want = {100, 0, 0, 0, 100, 0, 0, 0, 100};
    EXPECT_TRUE(Cells(M) == want);
    // Coexpr reads the same cell as At.
    EXPECT_EQ(M.Coexpr(2, 0), M.At(2, 0));
    // A large matrix's diagonal written by several threads: every cell of it,
    // nothing else (row sums tell both at once).
    for (int threads : {0, 3}) {
        // Allocates 5003 genes with thread counts 0 and 3. Sampling every seventh column keeps the
        // check short: row i's sample includes its diagonal only when i is a multiple of 7. So the
        // sum is 100 on those rows and 0 on the rest, and a missing diagonal or a stray 100 in a
        // sampled column shows.
        ASSERT_TRUE(M.Alloc(5003, threads));
        bool exact = true;
        for (int i = 0; i < M.Size(); ++i) {
            long sum = 0;
            for (int j = 0; j < M.Size(); j += 7)
                sum += M.At(i, j);
            exact = exact && M.At(i, i) == 100 && sum == (i % 7 == 0 ? 100 : 0);
        }
        EXPECT_TRUE(exact) << threads << " threads";
    }
    // About 4.6e18 bytes: refused, not a crash; the old matrix is gone.
    EXPECT_FALSE(M.Alloc(std::numeric_limits<int>::max()));
    EXPECT_TRUE(M.Empty());
    M.Free();
    EXPECT_TRUE(M.Empty());
}

namespace {

// The re-calculation in its defined order: row by row, pair by pair.
void RenewByDefinition(cRecorder& d, cCEMatrix& M, int p, float t)
{
    const int n = d.nGenes;
    // T is the value that |q| must exceed; it depends on both p and t.
    const double T = CEThreshold(p, t);
    d.nCEGenes = 0;
    d.Print(" Progress:    ");
    // Counts and levels are reset before the loop, so values from an earlier run cannot leak into
    // this one.
    for (int g = 0; g < n; ++g) {
        d.nCE[g] = 0;
        d.CELevel[g] = 0;
    }
    char last[32] = "";
    for (int i = 0; i + 1 < n; ++i) {
        // h counts only the passing partners of gene i that have a higher index.
        int h = 0;
        for (int j = i + 1; j < n; ++j) {
            // Each lower cell is cleared first, so a pair that no longer passes loses its old
            // value.
            M.At(j, i) = 0;
            // The upper cell holds the correlation in hundredths, so q is its decimal value: -93
            // gives -0.93.
            const double q = M.At(i, j) * 0.01;
            if (std::fabs(q) > T) {
                double v = 1;
                // v starts at 1 and is multiplied by q p times, giving the same roundings as
                // PlainPower for p ≥ 1.
                for (int k = 0; k < p; ++k)
                    v *= q;
                // The cast truncates toward zero: q = 0.91 at p = 2 gives v = 0.8281, stored as
                // 82; q = -1 gives -100.
                M.At(j, i) = static_cast<std::int8_t>(static_cast<int>(100 * v));
                ++d.nCE[i];
                ++d.nCE[j];
                d.CELevel[i] = static_cast<float>(double(d.CELevel[i]) + v);
                d.CELevel[j] = static_cast<float>(double(d.CELevel[j]) + v);
                ++h;
            }
        }
        // A gene counts here only through its own row. For four genes where only pair (2, 3)
        // passes, the count is 1, because gene 3 has no higher partner.
        if (h > 0) ++d.nCEGenes;
        // Reports come at rows 100, 200 and so on, giving the percentage of rows done: row 100 of
        // 257 gives 38.9, printed as 38.
        if (i > 0 && i % 100 == 0) {
            d.Progress = static_cast<float>(100.0 * i / n);
            CEProgressText(last, sizeof last, static_cast<int>(d.Progress));
            d.Print(last);
        }
    }
    for (int g = 0; g < n; ++g)
        d.CELevel[g] = static_cast<float>((double(d.CELevel[g]) - 1) / (2.0 * n));
    d.Progress = 100;
    // The closing print repeats the last report, or the empty string if there was none, now with
    // progress 100.
    d.Print(last);
}

} // namespace

TEST(RenewCE, HandFilledMatrix)
{
    cRecorder d;
    Fill(d, MakeTable(4, 5, 0.0, 1));
    cCEMatrix M;
    ASSERT_TRUE(M.Alloc(4));
    // Only the upper cells carry input, and each case rereads them, so the lower cells written by
    // one case do not feed the next.
    M.At(0, 1) = 95;
    M.At(0, 2) = -93;
    M.At(0, 3) = 50;
    M.At(1, 2) = 91;
    M.At(1, 3) = 0;
    M.At(2, 3) = -100;
    M.At(3, 0) = 77; // stale: cleared
    struct cCase {
        int p;
        float t;
        std::vector<std::int8_t> lower; // (1,0) (2,0) (3,0) (2,1) (3,1) (3,2)
        std::vector<int> nCE;
        int nCEGenes;
    };
    // Worked rows. At p = 2, 0.95², 0.93² and 0.91² are 0.9025, 0.8649 and 0.8281, giving 90, 86
    // and 82. At p = 3, 0.857 and -0.804 give 85 and -80, while 0.91³ = 0.754 is dropped. 50 never
    // passes, and -100 passes every threshold here.
    const cCase cases[] = {
        {1, 0.9f, {95, -93, 0, 91, 0, -100}, {2, 2, 3, 1}, 3},
        {2, 0.81f, {90, 86, 0, 82, 0, 100}, {2, 2, 3, 1}, 3},
        {3, 0.8f, {85, -80, 0, 0, 0, -100}, {2, 1, 2, 1}, 2},
        {1, 0.99f, {0, 0, 0, 0, 0, -100}, {0, 0, 1, 1}, 1},
    };
    for (const cCase& c : cases) {
        d.Printed.clear();
        ASSERT_EQ(d.RenewCE(&M, c.p, c.t), 1);
        const std::vector<std::int8_t> lower = {M.At(1, 0), M.At(2, 0), M.At(3, 0),
                                                M.At(2, 1), M.At(3, 1), M.At(3, 2)};
        EXPECT_EQ(lower, c.lower) << "p " << c.p;
        EXPECT_EQ(std::vector<int>(d.nCE, d.nCE + 4), c.nCE) << "p " << c.p;
        // A running count over rows: the co-expressed gene of highest index is
        // not counted.
        EXPECT_EQ(d.nCEGenes, c.nCEGenes) << "p " << c.p;
        EXPECT_EQ(d.Progress, 100.0f);
        // Four genes reach no report row, so only the header and an empty closing text appear.
        ASSERT_EQ(d.Printed.size(), 2u);
        EXPECT_EQ(d.Printed[1].Text, "");
    }
    // CELevel = (sum of v - 1) / (2 n), even where that is negative.
    ASSERT_EQ(d.RenewCE(&M, 1, 0.9f), 1);
    // Gene 0 sums 0.95 and -0.93 in float, about 0.02, so its level is about (0.02 - 1) / 8 =
    // -0.1225. Gene 3 has only -1, giving -0.25.
    EXPECT_EQ(d.CELevel[0], static_cast<float>((double(static_cast<float>(0.95 + -0.93)) - 1) / 8));
    EXPECT_EQ(d.CELevel[3], static_cast<float>((-1.0 - 1) / 8));
    EXPECT_LT(d.CELevel[3], 0.0f);
}

TEST(RenewCE, DiffersFromCalcCENearTheThreshold)
{
    // r = 0.855 passes 0.85 (as a float, 0.85000002), but its stored cell 85
    // gives q = 0.85, which does not.
    const std::vector<std::vector<float>> rows = {kBase, WithCorrelation(0.855)};
    cRecorder d;
    Fill(d, rows);
    cCEMatrix M;
    ASSERT_TRUE(M.Alloc(2));
    // CalcCE stores 85.5 truncated to 85 below the diagonal.
    ASSERT_EQ(d.CalcCE(&M, 1, 0.85f), 1);
    EXPECT_EQ(M.At(1, 0), 85);
    ASSERT_EQ(d.RenewCE(&M, 1, 0.85f), 1);
    EXPECT_EQ(M.At(1, 0), 0);
    // RenewCE clears the lower cell but leaves the stored correlation above the diagonal as it
    // was.
    EXPECT_EQ(M.At(0, 1), 85);
    EXPECT_EQ(d.nCE[0], 0);
}

TEST(RenewCE, EqualsTheDefinitionOnRandomMatrices)
{
    cRng rng(99);
    // Sizes 130 and 257 reach the report rows 100 and 200, so the printed texts are compared as
    // well.
    for (int n : {1, 2, 65, 130, 257}) {
        for (int p : {1, 2, 3}) {
            for (float t : {0.3f, 0.5f, 0.81f}) {
                cRecorder a, b;
                // The gene data only sizes the recorders, since the re-calculation works from the
                // matrix cells; every gene is the constant profile 1, 1, 1.
                Fill(a,
                     std::vector<std::vector<float>>(static_cast<std::size_t>(n), std::vector<float>(3, 1)));
                Fill(b,
                     std::vector<std::vector<float>>(static_cast<std::size_t>(n), std::vector<float>(3, 1)));
                cCEMatrix Ma, Mb;
                ASSERT_TRUE(Ma.Alloc(n));
                ASSERT_TRUE(Mb.Alloc(n));
                // Both matrices receive the same random cells in -100..100 off the diagonal, below
                // as well as above, so old lower cells must be overwritten.
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < n; ++j)
                        if (i != j)
                            Ma.At(i, j) = Mb.At(i, j) = static_cast<std::int8_t>(rng.Below(201) - 100);
                RenewByDefinition(a, Ma, p, t);
                ASSERT_EQ(b.RenewCE(&Mb, p, t), 1);
                const std::string what =
                    std::to_string(n) + " p " + std::to_string(p) + " t " + std::to_string(t);
                EXPECT_TRUE(Cells(Ma) == Cells(Mb)) << what;
                EXPECT_EQ(std::vector<int>(a.nCE, a.nCE + n), std::vector<int>(b.nCE, b.nCE + n)) << what;
                EXPECT_TRUE(SameFloats(a.CELevel, b.CELevel, n)) << what;
                EXPECT_EQ(a.nCEGenes, b.nCEGenes) << what;
                EXPECT_TRUE(a.Printed == b.Printed) << what;
            }
        }
    }
}

TEST(CalcCE, TypedHooksFollowEveryPrint)
{
    // Print and the typed hooks in one sequence: each hook call notes how many
    // texts had been printed when it came.
    struct cHookLog : cRecorder {
        struct cCall {
            std::string Message; // empty for a progress call
            float Percent;
            int CEGenes;
            std::size_t AfterPrints;
        };
        std::vector<cCall> Calls;
        cHookLog()
        {
            // Each hook records what it was given, plus how many texts Print had stored by then.
            // The message hook also records the recorder's current Progress and nCEGenes.
            OnProgress = [this](float percent, int ceGenes) {
                Calls.push_back({"", percent, ceGenes, Printed.size()});
            };
            OnMessage = [this](const char* text) {
                Calls.push_back({text, Progress, nCEGenes, Printed.size()});
            };
        }
    };
    cIsaGuard guard;
    const auto rows = MakeTable(250, 10, 0.0, 21); // four progress texts
    enum class How { Fast, Reference, Renew };
    const struct {
        const char* what;
        How how;
        int threads, p;
        float t;
        int stopAt;
        std::size_t prints;
    } cases[] = {
        {"fast", How::Fast, 1, 1, 0.9f, -1, 4},
        {"fast, 3 threads", How::Fast, 3, 1, 0.5f, -1, 4},
        {"definition", How::Reference, 1, 2, 0.5f, -1, 4},
        {"re-calculation", How::Renew, 1, 1, 0.3f, -1, 4},
        {"fast, cancelled", How::Fast, 2, 1, 0.5f, 1, 2},
        {"definition, cancelled", How::Reference, 1, 1, 0.5f, 1, 2},
        {"fast, bad power", How::Fast, 1, 0, 0.5f, -1, 1},
        {"definition, bad threshold", How::Reference, 1, 1, -1.0f, -1, 1},
        {"re-calculation, bad threshold", How::Renew, 1, 1, 0.0f, -1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cHookLog d;
        Fill(d, rows);
        d.nThreads = c.threads;
        cCEMatrix M;
        ASSERT_TRUE(M.Alloc(d.nGenes));
        // For the re-calculation, the upper cells come from a CalcCE run first, whose texts and
        // hook calls are then discarded.
        if (c.how == How::Renew) {
            ASSERT_EQ(d.CalcCE(&M, 1, 0.2f), 1);
            d.Printed.clear();
            d.Calls.clear();
        }
        // StopAt is set only after that setup, so the setup run is never cancelled; cases without
        // a stop carry -1.
        d.StopAt = c.stopAt;
        if (c.how == How::Fast) d.CalcCE(&M, c.p, c.t);
        if (c.how == How::Reference) CalcCEReference(d, &M, c.p, c.t);
        if (c.how == How::Renew) d.RenewCE(&M, c.p, c.t);
        ASSERT_EQ(d.Printed.size(), c.prints);
        // One hook call per text, each arriving right after its own text (AfterPrints is k + 1).
        ASSERT_EQ(d.Calls.size(), d.Printed.size());
        for (std::size_t k = 0; k < d.Printed.size(); ++k) {
            SCOPED_TRACE("text " + std::to_string(k));
            const cPrinted& printed = d.Printed[k];
            const auto& call = d.Calls[k];
            EXPECT_EQ(call.AfterPrints, k + 1);
            // Among these cases only the refused runs print a single text. That text must come
            // with the parameter message, and every other text with a progress call.
            const bool parameters = c.prints == 1;
            EXPECT_EQ(call.Message, parameters ? std::string(CEParamsMessage) : std::string());
            if (parameters) continue;
            // A progress call must report the same percent and gene count that the recorder noted
            // with the text.
            EXPECT_TRUE(printed == (cPrinted{printed.Text, call.Percent, call.CEGenes}));
        }
        // In a completed run, the final hook reports 100 percent and the final gene count.
        if (c.stopAt < 0 && c.prints > 1) {
            EXPECT_EQ(d.Calls.back().Percent, 100.0f);
            EXPECT_EQ(d.Calls.back().CEGenes, d.nCEGenes);
        }
    }
}

TEST(CalcCE, AThrowingPrintStopsTheWorkersFirst)
{
    struct cThrower : cRecorder {
        void Print(const char* text) override
        {
            cRecorder::Print(text);
            // In this 700-gene run the third text is the report after row 200, so the exception is
            // raised while the table is still being computed.
            if (Printed.size() == 3) throw std::runtime_error("window closed");
        }
    };
    cThrower d;
    Fill(d, MakeTable(700, 12, 0.0, 4));
    d.nThreads = 3;
    cCEMatrix M;
    ASSERT_TRUE(M.Alloc(d.nGenes));
    // The exception must come out of CalcCE, and no text may follow it, not even the closing
    // print.
    EXPECT_THROW(d.CalcCE(&M, 1, 0.9f), std::runtime_error);
    EXPECT_EQ(d.Printed.size(), 3u);
}

TEST(CalcCEFast, TiledKernelsOnAwkwardSizes)
{
    // Row groups of 8, partner blocks of 8 taken two at a time: sizes around
    // every tile edge, odd array counts, fully present rows mixed with rows
    // that miss a value inside one group, genes with no value at all and
    // constant genes; each kernel, one thread and several.
    cIsaGuard guard;
    struct cCase {
        int n, m;
        double missing;
    };
    const cCase cases[] = {
        {1, 3, 0.0},    {2, 1, 0.0},    {2, 2, 0.0},   {2, 7, 0.0},    {7, 5, 0.0},   {8, 3, 0.0},
        {9, 57, 0.0},   {15, 4, 0.0},   {16, 63, 0.0}, {17, 65, 0.0},  {23, 9, 0.01}, {24, 57, 0.0},
        {25, 129, 0.0}, {31, 64, 0.02}, {33, 57, 0.0}, {47, 17, 0.05}, {63, 3, 0.0},  {65, 11, 0.0},
    };
    std::uint64_t seed = 900;
    for (const cCase& c : cases) {
        auto rows = MakeTable(c.n, c.m, c.missing, seed++);
        cRng rng(seed);
        // For tables of more than four genes, one random gene loses every value, one becomes
        // constant at 7.25, and one random cell goes missing; the three picks may land on the same
        // gene.
        if (c.n > 4) {
            for (float& v : rows[static_cast<std::size_t>(rng.Below(c.n))])
                v = NA; // a gene with no value
            const std::size_t constant = static_cast<std::size_t>(rng.Below(c.n));
            std::fill(rows[constant].begin(), rows[constant].end(), 7.25f);
            // One missing value in a row of an otherwise complete group.
            rows[static_cast<std::size_t>(rng.Below(c.n))][static_cast<std::size_t>(rng.Below(c.m))] = NA;
        }
        // Two thresholds at power 1, with the definition computed once for each.
        for (float t : {0.3f, 0.9f}) {
            const cOutcome want = RunCE(rows, 1, t, true);
            for (CEIsa isa : SupportedIsas()) {
                CESetIsa(isa);
                for (int threads : {1, 3}) {
                    const std::string what = std::to_string(c.n) + "x" + std::to_string(c.m) + " t " +
                                             std::to_string(t) + " " + CEIsaName(isa) + " threads " +
                                             std::to_string(threads);
                    ExpectSame(want, RunCE(rows, 1, t, false, threads), what);
                }
            }
        }
    }
}

TEST(CalcCEFast, CompleteGenesOnWholeHundredths)
{
    // Complete genes of small whole numbers over few arrays: many of their
    // correlations are whole hundredths (0.5, -0.25, ...), where a quotient
    // one rounding off lands in the neighbouring cell. The kernels' quick
    // quotient and single-precision screening must leave those to the exact
    // division. Far from 0 (offset 1e6) the definition's own sums cancel and
    // its value strays from the true correlation: the screening must allow
    // for that too.
    cIsaGuard guard;
    cRng rng(4242);
    // Floats still hold small whole numbers exactly near 1e6, where they step by 0.0625, so both
    // offsets give exact inputs.
    for (float offset : {0.0f, 1e6f}) {
        for (int m : {6, 8, 12, 40}) {
            std::vector<std::vector<float>> rows(160, std::vector<float>(static_cast<std::size_t>(m)));
            for (auto& row : rows)
                for (float& v : row)
                    v = offset + static_cast<float>(rng.Below(4));
            for (float t : {0.5f, 0.95f}) {
                const cOutcome want = RunCE(rows, 1, t, true);
                for (CEIsa isa : SupportedIsas()) {
                    CESetIsa(isa);
                    ExpectSame(want, RunCE(rows, 1, t, false, 2),
                               "offset " + std::to_string(offset) + " m " + std::to_string(m) + " t " +
                                   std::to_string(t) + " " + CEIsaName(isa));
                }
            }
        }
    }
}

TEST(CalcCEFast, HardCasesWithMissingValues)
{
    // Pairs with missing values are mostly decided from one-pass sums with
    // an error bound. These tables put that bound to work: correlations on
    // whole hundredths (small integers), nearly constant profiles far from 0
    // whose one-pass sums cancel, and extreme magnitudes.
    cIsaGuard guard;
    cRng rng(2024);
    struct cKind {
        const char* what;
        std::function<float(int, int)> value;
    };
    // The lambdas share rng by reference, so the draws continue one sequence across kinds and
    // tables, and the tables are the same on every run.
    const cKind kinds[] = {
        {"small integers", [&](int, int) { return static_cast<float>(rng.Below(3)); }},
        {"nearly constant",
         [&](int g, int) { return (g % 2 ? 1e6f : -3e5f) + 0.0625f * static_cast<float>(rng.Below(3)); }},
        {"extreme magnitudes",
         [&](int g, int k) {
             // Odd genes lie near 1e34 and even ones near 1e-34, each value scaled by k mod 3 plus
             // a uniform draw.
             return static_cast<float>((g % 2 ? 1e34 : 1e-34) * ((k % 3) + rng.Uniform()));
         }},
    };
    for (const cKind& kind : kinds) {
        for (int m : {6, 13, 40}) {
            std::vector<std::vector<float>> rows(90, std::vector<float>(static_cast<std::size_t>(m)));
            for (int g = 0; g < 90; ++g)
                for (int k = 0; k < m; ++k)
                    rows[g][k] = rng.Uniform() < 0.15 ? NA : kind.value(g, k);
            for (float t : {0.5f, 0.95f}) {
                const cOutcome want = RunCE(rows, 1, t, true);
                for (CEIsa isa : SupportedIsas()) {
                    CESetIsa(isa);
                    ExpectSame(want, RunCE(rows, 1, t, false, 2),
                               std::string(kind.what) + " m " + std::to_string(m) + " " + CEIsaName(isa));
                }
            }
        }
    }
}

TEST(CalcCEFast, MissingValuesOnWholeHundredths)
{
    // Pairs with missing values over small whole numbers: their correlations
    // over the common arrays fall on whole hundredths often enough that a
    // single-precision decision one bound too bold shows in a cell. Far from
    // 0 the definition's own sums stray as well.
    cIsaGuard guard;
    cRng rng(515);
    for (float offset : {0.0f, 1e6f}) {
        for (int m : {12, 24, 40, 100}) {
            // 400 genes give 79,800 pairs per table, so even a rare decision that is off by one
            // rounding has a chance to show.
            std::vector<std::vector<float>> rows(400, std::vector<float>(static_cast<std::size_t>(m)));
            for (auto& row : rows)
                for (float& v : row)
                    v = rng.Uniform() < 0.05 ? NA : offset + static_cast<float>(rng.Below(m > 40 ? 2 : 4));
            const cOutcome want = RunCE(rows, 1, 0.95f, true);
            for (CEIsa isa : SupportedIsas()) {
                CESetIsa(isa);
                ExpectSame(want, RunCE(rows, 1, 0.95f, false, 2),
                           "offset " + std::to_string(offset) + " m " + std::to_string(m) + " " + CEIsaName(isa));
            }
        }
    }
}

TEST(CalcCEFast, OnePassSumsThatCancelBelowZero)
{
    // Nearly constant profiles whose one-pass centred sums of squares both
    // come out negative through rounding: such pairs must go the exact way.
    cIsaGuard guard;
    cRng rng(77);
    std::vector<std::vector<float>> rows;
    // Each attempt draws a fresh pair of 200-array profiles and keeps it only when both one-pass
    // sums come out negative; at most 12 pairs are gathered.
    for (int attempt = 0; attempt < 1000 && rows.size() < 24; ++attempt) {
        // Two neighbouring floats near 2^24 and 2^25 over many arrays: the
        // sums of squares exceed 2^53 and round, by more than the spread.
        const int m = 200;
        std::vector<float> x(m), y(m);
        for (int k = 0; k < m; ++k) {
            // 16777215 and 16777216 are 2^24 - 1 and 2^24; 33554430 and 33554432 are two apart at
            // 2^25. About 15% of each profile is missing.
            x[k] = rng.Uniform() < 0.15 ? NA : (rng.Below(2) ? 16777215.0f : 16777216.0f);
            y[k] = rng.Uniform() < 0.15 ? NA : (rng.Below(2) ? 33554430.0f : 33554432.0f);
        }
        // The sums as the vector kernel forms them.
        double sx = 0, sy = 0, sxx = 0, syy = 0, cut = 0;
        int count = 0;
        for (int k = 0; k < m; ++k) {
            // syy takes every present y, and cut collects the y² values where x is missing so they
            // can be subtracted. sx, sxx and sy count only the arrays where both values are
            // present.
            if (std::isfinite(y[k])) syy += double(y[k]) * y[k];
            if (!std::isfinite(x[k])) {
                if (std::isfinite(y[k])) cut += double(y[k]) * y[k];
                continue;
            }
            sy += std::isfinite(y[k]) ? y[k] : 0.0;
            if (!std::isfinite(y[k])) continue;
            ++count;
            sx += x[k];
            sxx += double(x[k]) * x[k];
        }
        if (count < 3) continue;
        const double inv = 1.0 / count;
        // A centred sum of squares is never negative in exact arithmetic. With squares near 2^48
        // and 2^50 summed over well over a hundred arrays, doubles step by 8 and 32, and the
        // rounding gathered over the additions can exceed the true centred sums.
        const double cx = sxx - sx * (sx * inv), cy = (syy - cut) - sy * (sy * inv);
        if (cx < 0 && cy < 0) {
            rows.push_back(x);
            rows.push_back(y);
        }
    }
    // At least one such pair must be found for the comparison to mean anything.
    ASSERT_GE(rows.size(), 2u);
    for (float t : {0.3f, 0.9f}) {
        const cOutcome want = RunCE(rows, 1, t, true);
        for (CEIsa isa : SupportedIsas()) {
            CESetIsa(isa);
            // One thread only, with each kernel compared against the definition.
            ExpectSame(want, RunCE(rows, 1, t, false, 1), CEIsaName(isa));
        }
    }
}

TEST(CEMatrix, ClearReturnsToTheAllocatedState)
{
    // A small matrix (heap) and one large enough to come from the system.
    for (int n : {5, 4200}) {
        cCEMatrix M;
        ASSERT_TRUE(M.Alloc(n));
        EXPECT_TRUE(M.Untouched());
        // Writes to the two off-diagonal corners and a 0 on the diagonal each leave the matrix
        // reporting touched.
        M.At(n - 1, 0) = 42;
        M.At(0, n - 1) = -7;
        M.At(2, 2) = 0;
        EXPECT_FALSE(M.Untouched());
        // Clear restores the state Alloc left: 100 on the diagonal, 0 elsewhere, and Untouched
        // true again.
        M.Clear();
        // Reading through a const view keeps the state.
        const cCEMatrix& view = M;
        EXPECT_EQ(view.At(n - 1, 0), 0);
        EXPECT_EQ(view.At(0, n - 1), 0);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(view.At(i, i), 100);
        EXPECT_TRUE(M.Untouched());
        // Taking a non-const row, without writing to it, is enough to make Untouched report false.
        M.Row(1);
        EXPECT_FALSE(M.Untouched());
    }
}

TEST(CalcCEFast, KernelChosenByEnvironment)
{
    // KORVALENT_KERNEL applies where CESetIsa left the choice automatic;
    // unknown names leave it automatic.
    cIsaGuard guard;
    // best is the kernel that automatic choice gives, read before the variable is set here.
    const CEIsa best = CEActiveIsa();
    struct cCase {
        const char* value;
        CEIsa want;
    };
    const cCase cases[] = {{"portable", CEIsa::Portable},
                           {"avx2", CEIsaSupported(CEIsa::Avx2) ? CEIsa::Avx2 : best},
                           {"avx512", CEIsaSupported(CEIsa::Avx512) ? CEIsa::Avx512 : best},
                           {"fastest", best},
                           {"", best}};
    for (const cCase& c : cases) {
        // CEActiveIsa is read after each setenv, so the variable must be consulted at the time of
        // the call. Unsupported kernels, "fastest" and the empty string all give best.
        setenv("KORVALENT_KERNEL", c.value, 1);
        EXPECT_EQ(CEActiveIsa(), c.want) << c.value;
    }
    setenv("KORVALENT_KERNEL", "portable", 1);
    // With the variable still naming portable, the explicit choice made through CESetIsa must take
    // precedence.
    CESetIsa(best);
    EXPECT_EQ(CEActiveIsa(), best); // an explicit choice wins
    // Removing the variable lets later tests see automatic choice again; the guard undoes the
    // CESetIsa call.
    unsetenv("KORVALENT_KERNEL");
}
