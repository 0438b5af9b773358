// The measures besides Pearson and the co-expression options: the fast
// computation against the per-pair definitions, worked values, refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "CEMatrix.h"
#include "ExprData.h"
#include "Measures.h"
#include "ce_kernels.h"
#include "ce_reference.h"
#include "ce_test_util.h"

using namespace cetest;

namespace {

using cRows = std::vector<std::vector<float>>;

// Restores automatic kernel selection and the VNNI rank path when it leaves scope, so a test that
// exits early through a failed ASSERT still hands the process-wide kernel choice back unchanged to
// the tests after it.
struct cIsaGuard {
    ~cIsaGuard()
    {
        CESetIsa(CEIsa::Auto);
        CESetRankVnni(true);
    }
};

// Everything one run leaves behind, copied out of the recorder and the matrix so that two runs can
// be compared after both objects are gone.
struct cOutcome {
    int Result = 0;
    std::vector<std::int8_t> Matrix;
    std::vector<int> nCE;
    std::vector<float> CELevel;
    int nCEGenes = 0;
    std::vector<cPrinted> Printed;
};

// Builds a fresh recorder from rows on every call, so runs never share state. It then runs either
// the per-pair definition (reference true) or the fast CalcCE. threads only sets the recorder's
// worker count.
cOutcome RunMeasure(const cRows& rows, const cCEOptions& o, int p, float t, bool reference, int threads = 1)
{
    cRecorder d;
    Fill(d, rows);
    d.nThreads = threads;
    cCEMatrix M;
    EXPECT_TRUE(M.Alloc(d.nGenes));
    cOutcome r;
    r.Result = reference ? CalcCEReference(d, &M, p, t, o) : d.CalcCE(&M, p, t, o);
    r.Matrix = Cells(M);
    // nCE and CELevel belong to the recorder, which is destroyed on return, so their first nGenes
    // entries are copied.
    r.nCE.assign(d.nCE, d.nCE + d.nGenes);
    r.CELevel.assign(d.CELevel, d.CELevel + d.nGenes);
    r.nCEGenes = d.nCEGenes;
    r.Printed = d.Printed;
    return r;
}

// Compares every field of two outcomes, down to the printed text; what labels each failure with
// the case, instruction set and thread count.
void ExpectSame(const cOutcome& want, const cOutcome& got, const std::string& what)
{
    EXPECT_EQ(want.Result, got.Result) << what;
    EXPECT_TRUE(want.Matrix == got.Matrix) << what;
    EXPECT_EQ(want.nCE, got.nCE) << what;
    EXPECT_TRUE(SameFloats(want.CELevel.data(), got.CELevel.data(), static_cast<int>(want.CELevel.size())))
        << what;
    EXPECT_EQ(want.nCEGenes, got.nCEGenes) << what;
    EXPECT_TRUE(want.Printed == got.Printed) << what;
}

// Correlated groups of genes with ties (values rounded to a coarse grid),
// constant genes, a gene with fewer than 3 values and missing values.
cRows MixedTable(int genes, int arrays, double missing, std::uint64_t seed)
{
    cRng rng(seed);
    cRows rows(genes, std::vector<float>(arrays));
    std::vector<double> base(arrays);
    for (int g = 0; g < genes; ++g) {
        // Every sixth gene draws a new base profile, so genes 0-5, 6-11 and so on share one
        // profile plus noise. Genes with g % 4 == 3 (3, 7, 11, ...) follow its negative, which
        // puts anti-correlated members in the groups.
        if (g % 6 == 0)
            for (double& b : base)
                b = rng.Normal();
        const double sign = g % 4 == 3 ? -1.0 : 1.0;
        for (int k = 0; k < arrays; ++k) {
            double v = sign * base[k] + 0.5 * rng.Normal();
            if (g % 5 == 1) v = std::round(v * 2) / 2; // many ties
            // The overrides apply in order, so a gene matching both g % 5 == 1 and g % 17 == 2,
            // such as gene 36, ends up constant.
            if (g % 17 == 2) v = 3;                    // constant
            // With 21 arrays only k = 0, 5, 10, 15 and 20 keep their drawn values and the other 16
            // are 1, so the median is 1 and the median absolute deviation is 0.
            if (g % 17 == 9 && k % 5) v = 1;           // median absolute deviation 0
            rows[g][k] = static_cast<float>(v);
            // Missing values are drawn after the overrides, so constant and zero-deviation genes
            // can lose values too.
            if (rng.Uniform() < missing) rows[g][k] = NA;
        }
    }
    // The last gene keeps at most arrays 0 and 1, and either of those may also have been made
    // missing.
    for (int k = 2; k < arrays; ++k)
        rows[genes - 1][k] = NA; // two values only
    return rows;
}

} // namespace

// Each case runs the per-pair reference once, then the fast computation on every supported
// instruction set with 1 and 3 threads, and requires identical outcomes.
TEST(Measures, FastEqualsDefinitionForEveryMeasureAndOption)
{
    cIsaGuard guard;
    struct cCase {
        cCEMeasure Measure;
        bool Signed;
        int MinCommon;
        double Missing;
        int p;
        float t;
        int Arrays = 21;
    };
    const cCase cases[] = {
        {cCEMeasure::Spearman, false, 3, 0.0, 1, 0.3f},
        {cCEMeasure::Spearman, false, 3, 0.08, 2, 0.1f},
        {cCEMeasure::Spearman, true, 12, 0.2, 1, 0.2f},
        // Presence over two words, 8-bit and 16-bit ranks; and more arrays than
        // the ranked pairs' vector path takes: the pair-by-pair path.
        {cCEMeasure::Spearman, false, 3, 0.05, 1, 0.2f, 70},
        {cCEMeasure::Spearman, false, 3, 0.1, 1, 0.2f, 150},
        {cCEMeasure::Spearman, false, 3, 0.05, 1, 0.1f, 530},
        {cCEMeasure::Bicor, false, 3, 0.0, 1, 0.3f},
        {cCEMeasure::Bicor, false, 3, 0.08, 3, 0.05f},
        {cCEMeasure::Bicor, true, 10, 0.2, 1, 0.2f},
        {cCEMeasure::MutualInformation, false, 3, 0.0, 7, 9.0f},
        {cCEMeasure::MutualInformation, false, 15, 0.15, 1, 0.5f},
        {cCEMeasure::Pearson, true, 3, 0.05, 1, 0.3f},
        {cCEMeasure::Pearson, false, 14, 0.2, 2, 0.1f},
    };
    for (const cCase& c : cases) {
        // The seed depends only on the measure, so cases of one measure start from the same random
        // stream while differing in missing rate and array count.
        const cRows rows = MixedTable(45, c.Arrays, c.Missing, 7 + static_cast<int>(c.Measure));
        cCEOptions o;
        o.Measure = c.Measure;
        o.Signed = c.Signed;
        o.MinCommon = c.MinCommon;
        o.Bins = 5;
        o.MIThreshold = 0.25f;
        const std::string what = std::string(CEMeasureName(c.Measure)) + " missing " +
                                 std::to_string(c.Missing) + " signed " + std::to_string(c.Signed) + " min " +
                                 std::to_string(c.MinCommon) + " arrays " + std::to_string(c.Arrays);
        const cOutcome want = RunMeasure(rows, o, c.p, c.t, true);
        // The reference result anchors every comparison, and a refused or empty reference would
        // make the checks below pass without testing anything.
        ASSERT_EQ(want.Result, 1) << what;
        EXPECT_GT(want.nCEGenes, 0) << what; // the case tests something
        for (CEIsa isa : {CEIsa::Portable, CEIsa::Avx2, CEIsa::Avx512}) {
            // Instruction sets this machine lacks are skipped rather than failed.
            if (!CEIsaSupported(isa)) continue;
            CESetIsa(isa);
            // The AVX-512 rank kernel with and without the byte dot products.
            for (bool vnni : {true, false}) {
                // The VNNI switch is varied only for AVX-512; the other instruction sets run once
                // with it on.
                if (!vnni && isa != CEIsa::Avx512) continue;
                CESetRankVnni(vnni);
                const std::string how = what + " " + CEIsaName(isa) + (vnni ? "" : " without VNNI");
                ExpectSame(want, RunMeasure(rows, o, c.p, c.t, false, 1), how + " 1 thread");
                ExpectSame(want, RunMeasure(rows, o, c.p, c.t, false, 3), how + " 3 threads");
            }
            // Switched back on before the next instruction set, so the no-VNNI setting never
            // carries over.
            CESetRankVnni(true);
        }
    }
}

// Omitting the options argument and passing a default-constructed cCEOptions must give the same
// cells and co-expression levels.
TEST(Measures, DefaultOptionsGiveThePearsonResult)
{
    const cRows rows = MixedTable(30, 12, 0.1, 3);
    cRecorder a, b;
    Fill(a, rows);
    Fill(b, rows);
    cCEMatrix Ma, Mb;
    ASSERT_TRUE(Ma.Alloc(30) && Mb.Alloc(30));
    ASSERT_EQ(a.CalcCE(&Ma, 2, 0.2f), 1);
    ASSERT_EQ(b.CalcCE(&Mb, 2, 0.2f, cCEOptions{}), 1);
    EXPECT_TRUE(Cells(Ma) == Cells(Mb));
    EXPECT_TRUE(SameFloats(a.CELevel, b.CELevel, 30));
}

TEST(Measures, WorkedValues)
{
    cRecorder d;
    Fill(d, {
                {1, 2, 3, 4, NA, 6},
                {1, 3, 2, 4, 9, NA},
                {1, 2, NA, 3, 10, 0},
                {3, NA, 1, 2, 5, 0},
                {0, 0, 1, 1, 1, 1},
                {0, 1, 1, 1, 1, 1},
            });
    // Common arrays 0-3: ranks 1 2 3 4 and 1 3 2 4, rho = 1 - 6 * 2 / 60.
    EXPECT_NEAR(SpearmanReference(d, 0, 1), 0.8, 1e-15);
    // Common arrays 0, 3, 4, 5 re-ranked: 2 3 4 1 against 3 2 4 1.
    EXPECT_NEAR(SpearmanReference(d, 2, 3), 1 - 6.0 * 2 / 60, 1e-15);
    // Two bins each; joint counts (0,0) 1, (0,1) 1, (1,1) 4 of 6.
    auto h = [](std::vector<double> p) {
        double s = 0;
        for (double q : p)
            s -= q * std::log2(q);
        return s;
    };
    const double hx = h({2 / 6.0, 4 / 6.0}), hy = h({1 / 6.0, 5 / 6.0}), hxy = h({1 / 6.0, 1 / 6.0, 4 / 6.0});
    // The normalised value is the shared entropy hx + hy - hxy divided by the geometric mean of
    // the two marginal entropies.
    EXPECT_NEAR(MIReference(d, 4, 5, 2), (hx + hy - hxy) / std::sqrt(hx * hy), 1e-10);
    // A gene against itself has joint entropy equal to each marginal entropy h, so (h + h - h) / h
    // is exactly 1.
    EXPECT_NEAR(MIReference(d, 4, 4, 2), 1.0, 1e-12);
    // A constant gene has no entropy.
    Fill(d, {{2, 2, 2, 2}, {1, 2, 3, 4}});
    // The result is exactly 0 here, even though the normalising square root would be 0.
    EXPECT_EQ(MIReference(d, 0, 1, 4), 0.0);
    // Median absolute deviation 0: biweight falls back to Pearson for that gene.
    Fill(d, {{1, 1, 1, 5, 1, 1, 2}, {2, 4, 1, 7, 3, 3, 1}, {1, 1, 1, 1, 1, 1, 9}});
    // Gene 0 (five 1s among 1 1 1 5 1 1 2) and gene 2 (six 1s and a 9) both have median 1 and
    // median absolute deviation 0, so the pair reduces to plain Pearson.
    EXPECT_NEAR(BicorReference(d, 0, 2), CorrReference(d, 0, 2), 1e-12);
    // Gene 1 sorted is 1 1 2 3 3 4 7, with median 3 and absolute deviations 0 0 1 1 1 2 4 whose
    // median is 1, so it is weighted and the value departs from Pearson.
    EXPECT_NE(BicorReference(d, 0, 1), CorrReference(d, 0, 1)); // gene 1 is weighted
}

// Builds 200 random count tables and checks MIFromSums, which sees only n and three sums of table
// entries, against mutual information taken straight from the entropies.
TEST(Measures, MutualInformationFromCountsMatchesTheEntropyFormula)
{
    cRng rng(11);
    for (int trial = 0; trial < 200; ++trial) {
        const int bins = 2 + rng.Below(6), n = 3 + rng.Below(60);
        std::vector<int> joint(bins * bins, 0), mx(bins, 0), my(bins, 0);
        // With skew 0 the two labels are drawn independently; with skew 1, b equals a; with skew
        // 2, b is a or the next bin. The dependent tables carry high information.
        const int skew = rng.Below(3);
        for (int s = 0; s < n; ++s) {
            const int a = rng.Below(bins), b = skew ? (a + rng.Below(skew)) % bins : rng.Below(bins);
            ++joint[a * bins + b];
            ++mx[a];
            ++my[b];
        }
        const cMITable t(n);
        std::int64_t sj = 0, sx = 0, sy = 0;
        double hj = 0, hx = 0, hy = 0;
        // An empty cell adds nothing, which also keeps log2(0) out of the sums.
        auto ent = [n](int c) { return c ? -(c / double(n)) * std::log2(c / double(n)) : 0.0; };
        for (int c : joint)
            sj += t.L[c], hj += ent(c);
        for (int q = 0; q < bins; ++q)
            sx += t.L[mx[q]], sy += t.L[my[q]], hx += ent(mx[q]), hy += ent(my[q]);
        // A constant marginal gives an expected value of 0, as in the constant-gene worked case.
        const double want = hx > 0 && hy > 0 ? (hx + hy - hj) / std::sqrt(hx * hy) : 0.0;
        // The formula's value is clamped to [0, 1] before comparing, so the fast result is held to
        // that range.
        EXPECT_NEAR(MIFromSums(t, n, sj, sx, sy), std::clamp(want, 0.0, 1.0), 1e-9) << trial;
    }
}

TEST(Measures, MutualInformationCellsAndHits)
{
    cRecorder d;
    // Gene 1 is gene 0 reversed and gene 2 a shuffle, so the first pair shares all information
    // even though it runs the other way.
    Fill(d, {{1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1}, {1, 5, 2, 6, 3, 4}});
    cCEMatrix M;
    ASSERT_TRUE(M.Alloc(3));
    cCEOptions o;
    o.Measure = cCEMeasure::MutualInformation;
    o.Bins = 3;
    o.MIThreshold = 0.5f;
    // The power and the Pearson threshold play no part.
    ASSERT_EQ(d.CalcCE(&M, 9, 100.0f, o), 1);
    EXPECT_EQ(M.At(0, 1), 100); // a falling gene shares all its information
    EXPECT_EQ(M.At(1, 0), 100);
    const int c02 = M.At(0, 2);
    // The upper cell holds 100 times the measure, truncated toward zero.
    EXPECT_EQ(c02, static_cast<int>(100 * MIReference(d, 0, 2, 3)));
    // The lower cell repeats the upper cell only above MIThreshold 0.5, that is for cells over 50;
    // otherwise it is 0.
    EXPECT_EQ(M.At(2, 0), c02 > 50 ? c02 : 0);
    // Gene 0 always counts gene 1, and counts gene 2 as a second partner only when its cell
    // passes.
    EXPECT_EQ(d.nCE[0], c02 > 50 ? 2 : 1);
}

TEST(Measures, SignedNetworkAndMinimumCommonArrays)
{
    cRecorder d;
    // Gene 1 reverses gene 0 (correlation -1). On its four present arrays, gene 2 follows gene 0
    // except for one swapped pair, which gives a strong positive value.
    Fill(d, {
                {1, 2, 3, 4, 5, 6, 7, 8},
                {8, 7, 6, 5, 4, 3, 2, 1},
                {1, 2, 4, 3, NA, NA, NA, NA},
            });
    cCEMatrix M;
    ASSERT_TRUE(M.Alloc(3));
    cCEOptions o;
    o.Signed = true;
    // In a signed network a negative correlation stays in the upper cell but never becomes a link,
    // however strong it is.
    for (cCEMeasure m : {cCEMeasure::Pearson, cCEMeasure::Spearman, cCEMeasure::Bicor}) {
        o.Measure = m;
        ASSERT_EQ(d.CalcCE(&M, 1, 0.5f, o), 1);
        EXPECT_EQ(M.At(0, 1), -100) << CEMeasureName(m); // the upper cell keeps its sign
        EXPECT_EQ(M.At(1, 0), 0) << CEMeasureName(m);    // but is no co-expression
        EXPECT_GT(M.At(2, 0), 50) << CEMeasureName(m);
        EXPECT_EQ(d.nCE[1], 0) << CEMeasureName(m);
    }
    o.Signed = false;
    o.MinCommon = 5; // genes 0 and 2 share 4 arrays
    for (cCEMeasure m : {cCEMeasure::Pearson, cCEMeasure::Spearman, cCEMeasure::Bicor}) {
        o.Measure = m;
        ASSERT_EQ(d.CalcCE(&M, 1, 0.5f, o), 1);
        // Pair 0,2 is still measured and stored above the diagonal, but it shares only four arrays
        // and so is not linked below it.
        EXPECT_GT(M.At(0, 2), 50) << CEMeasureName(m);
        EXPECT_EQ(M.At(2, 0), 0) << CEMeasureName(m);
        // Unsigned again, so the -1 pair is linked and its lower cell holds the signed -100.
        EXPECT_EQ(M.At(1, 0), -100) << CEMeasureName(m);
        EXPECT_EQ(d.nCE[2], 0) << CEMeasureName(m);
    }
    // Re-filtering keeps both rules.
    o.Measure = cCEMeasure::Pearson;
    o.Signed = true;
    // CalcCE without options fills the cells; RenewCE with the signed rule and the five-array
    // minimum must then unlink both pairs, leaving no gene with a partner.
    ASSERT_EQ(d.CalcCE(&M, 1, 0.5f), 1);
    ASSERT_EQ(d.RenewCE(&M, 1, 0.5f, o), 1);
    EXPECT_EQ(M.At(1, 0), 0);
    EXPECT_EQ(M.At(2, 0), 0);
    EXPECT_EQ(d.nCEGenes, 0);
}

TEST(Measures, RefusesUnusableOptions)
{
    struct cCase {
        cCEMeasure Measure;
        int Bins;
        float Threshold;
        int MinCommon;
        const char* Says;
    };
    // Bins of 1 and 65 lie outside the accepted range, NaN and 1.5 are unusable thresholds,
    // MinCommon 2 is refused for Spearman, and 9 names no measure.
    const cCase cases[] = {
        {cCEMeasure::MutualInformation, 1, 0.5f, 3, "bins"},
        {cCEMeasure::MutualInformation, 65, 0.5f, 3, "bins"},
        {cCEMeasure::MutualInformation, 16, NAN, 3, "threshold"},
        {cCEMeasure::MutualInformation, 16, 1.5f, 3, "threshold"},
        {cCEMeasure::Spearman, 16, 0.5f, 2, "common arrays"},
        {static_cast<cCEMeasure>(9), 16, 0.5f, 3, "measure"},
    };
    for (const cCase& c : cases) {
        cCEOptions o;
        o.Measure = c.Measure;
        o.Bins = c.Bins;
        o.MIThreshold = c.Threshold;
        o.MinCommon = c.MinCommon;
        // The problem text must contain the case's keyword. Both computations must then return -1
        // and print exactly that text plus a newline as their last output.
        const std::string problem = CEOptionsProblem(o);
        EXPECT_NE(problem.find(c.Says), std::string::npos) << problem;
        for (bool reference : {false, true}) {
            const cOutcome r = RunMeasure(MixedTable(10, 6, 0, 1), o, 1, 0.5f, reference);
            EXPECT_EQ(r.Result, -1);
            ASSERT_FALSE(r.Printed.empty());
            EXPECT_EQ(r.Printed.back().Text, problem + "\n");
        }
    }
    // The correlation power still matters for the correlations only.
    cCEOptions mi;
    mi.Measure = cCEMeasure::MutualInformation;
    // With mutual information, power 0 and threshold -1 are accepted, while power 0 alone makes
    // Spearman refuse.
    EXPECT_EQ(RunMeasure(MixedTable(10, 6, 0, 1), mi, 0, -1.0f, false).Result, 1);
    cCEOptions sp;
    sp.Measure = cCEMeasure::Spearman;
    EXPECT_EQ(RunMeasure(MixedTable(10, 6, 0, 1), sp, 0, 0.5f, false).Result, -1);
}

TEST(Measures, CancelStopsEveryMeasure)
{
    const cRows rows = MixedTable(400, 20, 0.05, 5);
    // Each measure other than Pearson runs on two threads with a stop requested at the first
    // progress text.
    for (cCEMeasure m : {cCEMeasure::MutualInformation, cCEMeasure::Spearman, cCEMeasure::Bicor}) {
        cRecorder d;
        Fill(d, rows);
        d.nThreads = 2;
        d.StopAt = 1; // the first progress text after the start
        cCEMatrix M;
        ASSERT_TRUE(M.Alloc(d.nGenes));
        cCEOptions o;
        o.Measure = m;
        EXPECT_EQ(d.CalcCE(&M, 1, 0.5f, o), -1) << CEMeasureName(m);
        // A stopped run returns -1 and leaves Progress at 0.
        EXPECT_EQ(d.Progress, 0) << CEMeasureName(m);
    }
}
