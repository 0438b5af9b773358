/*
 * Checks the correlation-matrix engine against reference code written inside this file:
 * `TextbookMatrix` (within 1e-12) and `PerPairMatrix` (bit for bit, across thread counts and block
 * sizes). `AwkwardTable` generates the shared test data as a gene-major table, with value (g, a)
 * at `g * arrays + a`. Both references apply the same cell rules. A cell stays 0, even on the
 * diagonal, when either gene has fewer than 3 finite values, when the pair has fewer than
 * max(minCommon, 1) common arrays, or when a common profile cannot be used. Otherwise the diagonal
 * is exactly 1. Other tests cover strided input, argument errors and the stop flag, method
 * parsing, and `TableFromValues` against the text loader.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "CorMatrix.h"
#include "ExprData.h"
#include "TableInput.h"

namespace {

// NaN marks a missing value; the references treat every non-finite value, infinities included, as
// missing.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Textbook definitions, written independently of the engine: per pair, over
// the common arrays.
double Mean(const std::vector<double>& v)
{
    double s = 0;
    for (double x : v)
        s += x;
    // Callers only pass non-empty vectors, because the matrix builders require at least one common
    // array first.
    return s / double(v.size());
}

double TextbookPearson(const std::vector<double>& x, const std::vector<double>& y)
{
    const double mx = Mean(x), my = Mean(y);
    double sxy = 0, sxx = 0, syy = 0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        sxy += (x[k] - mx) * (y[k] - my);
        sxx += (x[k] - mx) * (x[k] - mx);
        syy += (y[k] - my) * (y[k] - my);
    }
    // A zero spread gives 0 rather than a division by zero; `TextbookMatrix` already skips
    // constant profiles, so this only guards direct calls.
    if (sxx == 0 || syy == 0) return 0;
    return sxy / std::sqrt(sxx * syy);
}

std::vector<double> TextbookRanks(const std::vector<double>& v)
{
    std::vector<double> r(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        double less = 0, equal = 0;
        for (double w : v) {
            less += w < v[i];
            equal += w == v[i];
        }
        // Tied values share the mean of the ranks they span. For {5, 3, 5}, each 5 has less = 1
        // and equal = 2, so its rank is 1 + 3/2 = 2.5, and 3 gets rank 1.
        r[i] = less + (equal + 1) / 2;
    }
    return r;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    // With an even count the two middle values are averaged, e.g. {1, 2, 3, 4} gives (2 + 3) / 2 =
    // 2.5.
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// Weighted, median-centred profile; the plain centred one when the MAD is 0.
std::vector<double> BiweightProfile(const std::vector<double>& v)
{
    const double med = Median(v);
    std::vector<double> dev;
    for (double x : v)
        dev.push_back(std::fabs(x - med));
    const double mad = Median(dev);
    std::vector<double> out;
    // With a MAD of 0 the biweight scale is undefined, so this side falls back to plain
    // mean-centring, which is the Pearson profile.
    if (mad == 0) {
        const double mean = Mean(v);
        for (double x : v)
            out.push_back(x - mean);
        return out;
    }
    for (double x : v) {
        // Values 9 MADs or more from the median get weight 0. With median 0 and MAD 1, x = 4.5
        // gives u = 0.5, weight 0.75² = 0.5625 and output 2.53125.
        const double u = (x - med) / (9 * mad);
        const double w = std::fabs(u) < 1 ? (1 - u * u) * (1 - u * u) : 0;
        out.push_back((x - med) * w);
    }
    return out;
}

double TextbookBicor(const std::vector<double>& x, const std::vector<double>& y)
{
    const std::vector<double> a = BiweightProfile(x), b = BiweightProfile(y);
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        ab += a[k] * b[k];
        aa += a[k] * a[k];
        bb += b[k] * b[k];
    }
    if (aa == 0 || bb == 0) return 0;
    return ab / std::sqrt(aa * bb);
}

bool Constant(const std::vector<double>& v)
{
    // The check runs over the common values only, so a gene can be constant for one partner and
    // not for another.
    return std::all_of(v.begin(), v.end(), [&](double x) { return x == v[0]; });
}

// The whole matrix by the textbook definitions and the program's rules.
std::vector<double> TextbookMatrix(const std::vector<double>& x, int genes, int arrays, cCorMethod method,
                                   int minCommon)
{
    // Present counts are taken over all arrays, not the common ones; the 3-value minimum uses
    // these counts.
    std::vector<int> present(std::size_t(genes), 0);
    for (int g = 0; g < genes; ++g)
        for (int a = 0; a < arrays; ++a)
            present[std::size_t(g)] += std::isfinite(x[std::size_t(g * arrays + a)]);
    std::vector<double> out(std::size_t(genes) * std::size_t(genes), 0.0);
    for (int i = 0; i < genes; ++i)
        for (int j = 0; j < genes; ++j) {
            std::vector<double> xi, xj;
            for (int a = 0; a < arrays; ++a) {
                const double u = x[std::size_t(i * arrays + a)], v = x[std::size_t(j * arrays + a)];
                if (std::isfinite(u) && std::isfinite(v)) xi.push_back(u), xj.push_back(v);
            }
            const int m = int(xi.size());
            // A minCommon of 0 acts as 1. Constant profiles leave the cell at 0, which is why a
            // constant gene's own diagonal is 0.
            if (present[std::size_t(i)] < 3 || present[std::size_t(j)] < 3 || m < std::max(minCommon, 1) ||
                Constant(xi) || Constant(xj))
                continue;
            double r = 0;
            if (method == cCorMethod::Pearson)
                r = TextbookPearson(xi, xj);
            else if (method == cCorMethod::Spearman)
                r = TextbookPearson(TextbookRanks(xi), TextbookRanks(xj));
            else
                r = TextbookBicor(xi, xj);
            // The diagonal is set to exactly 1 instead of the computed r, which could differ from
            // 1 by rounding.
            out[std::size_t(i * genes + j)] = i == j ? 1.0 : r;
        }
    return out;
}

// The per-pair definition the fast paths must equal bit for bit: each
// profile over the common arrays to its unit vector, then the dot product in
// array order.
std::vector<double> PerPairMatrix(const std::vector<double>& x, int genes, int arrays, cCorMethod method,
                                  int minCommon)
{
    std::vector<int> present(std::size_t(genes), 0);
    for (int g = 0; g < genes; ++g)
        for (int a = 0; a < arrays; ++a)
            present[std::size_t(g)] += std::isfinite(x[std::size_t(g * arrays + a)]);
    std::vector<double> out(std::size_t(genes) * std::size_t(genes), 0.0);
    const std::size_t am = static_cast<std::size_t>(arrays);
    // `zi` and `zj` hold up to `arrays` unit-vector entries; `work` is the 2 * arrays scratch
    // buffer handed to `CorUnitVector`.
    std::vector<double> zi(am), zj(am), work(2 * am);
    for (int i = 0; i < genes; ++i)
        for (int j = 0; j < genes; ++j) {
            std::vector<double> xi, xj;
            for (int a = 0; a < arrays; ++a) {
                const double u = x[std::size_t(i * arrays + a)], v = x[std::size_t(j * arrays + a)];
                if (std::isfinite(u) && std::isfinite(v)) xi.push_back(u), xj.push_back(v);
            }
            const int m = int(xi.size());
            if (present[std::size_t(i)] < 3 || present[std::size_t(j)] < 3 || m < std::max(minCommon, 1)) continue;
            // When `CorUnitVector` returns false for either profile, the cell stays 0, matching
            // the constant-profile rule of the textbook reference.
            if (!CorUnitVector(method, xi.data(), m, zi.data(), work.data()) ||
                !CorUnitVector(method, xj.data(), m, zj.data(), work.data()))
                continue;
            double s = 0;
            // The sum runs in array order because floating-point addition is not associative, and
            // bitwise equality needs the same order.
            for (int k = 0; k < m; ++k)
                s += zi[std::size_t(k)] * zj[std::size_t(k)];
            // Rounding can push a dot product of two unit vectors just past ±1, so the result is
            // clamped.
            out[std::size_t(i * genes + j)] = i == j ? 1.0 : std::clamp(s, -1.0, 1.0);
        }
    return out;
}

// Values with ties (a coarse grid), constant rows, rows with few values and a
// share of missing values; the first `complete` rows have none missing.
std::vector<double> AwkwardTable(int genes, int arrays, double missingShare, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal(0, 1);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<double> x(std::size_t(genes) * std::size_t(arrays));
    for (int g = 0; g < genes; ++g) {
        const double shared = normal(rng);
        for (int a = 0; a < arrays; ++a) {
            // Every third gene carries a factor shared across arrays and scaled by the array
            // index, so these rows correlate with one another.
            double v = (g % 3 == 0 ? shared * a : 0.0) + normal(rng);
            // Rounding to half-steps creates ties for the Spearman ranks.
            if (g % 5 == 1) v = std::round(v * 2) / 2; // ties
            if (g % 17 == 4) v = 7.25;                 // constant
            // Huge values in the first three arrays make the biweight weights differ from 1.
            if (g % 19 == 6 && a < 3) v = 1e6 * (a + 1); // outliers
            // Missingness is drawn after the special patterns, so constant rows and tied rows can
            // also have gaps.
            if (unit(rng) < missingShare) v = NaN;
            x[std::size_t(g * arrays + a)] = v;
        }
        // Keeping only arrays 0 and 1 leaves at most two values, below the 3-value minimum.
        if (g % 23 == 9) // two values only
            for (int a = 2; a < arrays; ++a)
                x[std::size_t(g * arrays + a)] = NaN;
    }
    return x;
}

std::vector<double> CorOf(const std::vector<double>& x, int genes, int arrays, cCorMethod method, int minCommon,
                        int threads)
{
    cCorOptions o;
    o.Method = method;
    o.MinCommon = minCommon;
    o.Threads = threads;
    // The output is prefilled with -7, so any cell the engine fails to write shows up as a
    // mismatch.
    std::vector<double> out(std::size_t(genes) * std::size_t(genes), -7.0);
    // The geneStride/arrayStride pair (arrays, 1) reads the table gene-major. An empty returned
    // string means success.
    const std::string why = CorMatrix(x.data(), arrays, 1, genes, arrays, o, out.data());
    EXPECT_EQ(why, "");
    return out;
}

const char* Name(cCorMethod m)
{
    return m == cCorMethod::Pearson ? "pearson" : m == cCorMethod::Spearman ? "spearman" : "bicor";
}

} // namespace

TEST(CorMatrix, EqualsTheTextbookDefinitionsWithMissingValuesTiesAndConstantRows)
{
    const int genes = 61, arrays = 13;
    const std::vector<double> x = AwkwardTable(genes, arrays, 0.12, 5);
    for (cCorMethod method : {cCorMethod::Pearson, cCorMethod::Spearman, cCorMethod::Bicor})
        for (int minCommon : {0, 3, 9}) {
            SCOPED_TRACE(std::string(Name(method)) + " min_common " + std::to_string(minCommon));
            const std::vector<double> got = CorOf(x, genes, arrays, method, minCommon, 2);
            const std::vector<double> want = TextbookMatrix(x, genes, arrays, method, minCommon);
            int bad = 0;
            for (std::size_t c = 0; c < got.size() && bad < 5; ++c)
                if (!(std::fabs(got[c] - want[c]) <= 1e-12)) {
                    ADD_FAILURE() << "cell " << c / genes << "," << c % genes << ": " << got[c] << " vs " << want[c];
                    ++bad;
                }
        }
}

TEST(CorMatrix, BlockedAndThreadedPathsEqualThePerPairDefinitionBitForBit)
{
    // Complete-gene counts around the kernel's 4-row, 8-lane and 64-row blocks.
    struct Case {
        int genes, arrays;
        double missing;
    };
    // Cases with missing share 0 keep every gene eligible, so all genes go through the blocked
    // kernel paths.
    for (const Case c : {Case{1, 5, 0}, Case{7, 4, 0}, Case{9, 31, 0.0}, Case{67, 6, 0.02}, Case{203, 17, 0.004},
                         Case{130, 3, 0.0}})
        for (cCorMethod method : {cCorMethod::Pearson, cCorMethod::Spearman, cCorMethod::Bicor}) {
            SCOPED_TRACE(std::string(Name(method)) + " " + std::to_string(c.genes) + "x" + std::to_string(c.arrays));
            const std::vector<double> x = AwkwardTable(c.genes, c.arrays, c.missing, unsigned(c.genes));
            const std::vector<double> want = PerPairMatrix(x, c.genes, c.arrays, method, 3);
            for (int threads : {1, 3}) {
                const std::vector<double> got = CorOf(x, c.genes, c.arrays, method, 3, threads);
                // `memcmp` compares raw bytes, so even -0.0 against 0.0 or a one-ulp difference
                // fails the test.
                EXPECT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * sizeof(double)))
                    << threads << " threads";
            }
        }
}

TEST(CorMatrix, ProgramRulesForShortAndConstantProfiles)
{
    // Gene 0 and 1: 2 common arrays; gene 2 has two values; gene 3 is constant;
    // gene 4 is complete.
    const int genes = 5, arrays = 5;
    const std::vector<double> x = {
        1, 2, NaN, NaN, 3,   //
        2, 5, 4, 3, NaN,     //
        NaN, 1, NaN, 2, NaN, //
        4, 4, 4, 4, 4,       //
        5, 1, 4, 2, 3,
    };
    struct Expect {
        int minCommon, i, j;
        double r;
    };
    // For pair (0, 4) the common arrays are 0, 1 and 4, giving (1, 2, 3) against (5, 1, 3).
    // Pearson gives -2 / sqrt(2 * 8) = -0.5. The ranks (1, 2, 3) against (3, 1, 2) give -1 / 2 =
    // -0.5 as well. With min_common 6, which is more than the 5 arrays, even the complete gene's
    // diagonal is 0.
    for (const Expect e : {Expect{3, 0, 1, 0.0}, Expect{2, 0, 1, 1.0}, Expect{0, 0, 1, 1.0}, Expect{0, 2, 4, 0.0},
                           Expect{3, 2, 2, 0.0}, Expect{3, 3, 4, 0.0}, Expect{3, 3, 3, 0.0}, Expect{3, 4, 4, 1.0},
                           Expect{6, 4, 4, 0.0}, Expect{3, 0, 4, -0.5}})
        for (cCorMethod method : {cCorMethod::Pearson, cCorMethod::Spearman}) {
            const std::vector<double> got = CorOf(x, genes, arrays, method, e.minCommon, 1);
            EXPECT_NEAR(got[std::size_t(e.i * genes + e.j)], e.r, 1e-15)
                << Name(method) << " min_common " << e.minCommon << " pair " << e.i << "," << e.j;
            // The matrix must be symmetric for every rule tested here.
            EXPECT_EQ(got[std::size_t(e.i * genes + e.j)], got[std::size_t(e.j * genes + e.i)]);
        }
}

TEST(CorMatrix, ReadsColumnMajorValuesAndInfinitiesAsMissing)
{
    const int genes = 23, arrays = 9;
    std::vector<double> x = AwkwardTable(genes, arrays, 0.1, 11);
    // Column-major, as R and NumPy's Fortran order hold a matrix; an infinity
    // counts as missing.
    std::vector<double> colMajor(x.size());
    for (int g = 0; g < genes; ++g)
        for (int a = 0; a < arrays; ++a) {
            double& v = x[std::size_t(g * arrays + a)];
            // About half the missing cells become -infinity in both the input and the reference,
            // so both must skip infinities as missing.
            if (std::isnan(v) && (g + a) % 2) v = -std::numeric_limits<double>::infinity();
            colMajor[std::size_t(a * genes + g)] = v;
        }
    cCorOptions o;
    std::vector<double> got(std::size_t(genes * genes));
    // Strides (1, genes) read the column-major copy. The result is compared with Pearson at
    // min_common 3 under default options.
    ASSERT_EQ(CorMatrix(colMajor.data(), 1, genes, genes, arrays, o, got.data()), "");
    const std::vector<double> want = PerPairMatrix(x, genes, arrays, cCorMethod::Pearson, 3);
    EXPECT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * sizeof(double)));
}

TEST(CorMatrix, RefusesBadArgumentsAndStops)
{
    const std::vector<double> x = AwkwardTable(10, 6, 0.1, 3);
    std::vector<double> out(100);
    cCorOptions o;
    o.MinCommon = -1;
    EXPECT_NE(CorMatrix(x.data(), 6, 1, 10, 6, o, out.data()), "");
    o.MinCommon = 3;
    EXPECT_NE(CorMatrix(x.data(), 6, 1, -1, 6, o, out.data()), "");
    std::atomic<bool> stop{true};
    o.Stop = &stop;
    // A stop flag already set before the call must end it with this exact message.
    EXPECT_EQ(CorMatrix(x.data(), 6, 1, 10, 6, o, out.data()), "The calculation was stopped.");
    o.Stop = nullptr;
    // Zero genes is accepted even with a null output pointer.
    EXPECT_EQ(CorMatrix(x.data(), 6, 1, 0, 6, o, nullptr), "");

    cCorMethod m;
    EXPECT_TRUE(ParseCorMethod("bicor", m));
    EXPECT_EQ(m, cCorMethod::Bicor);
    // Method names are matched case-sensitively: "bicor" parses but "Pearson" does not.
    EXPECT_FALSE(ParseCorMethod("Pearson", m));
}

TEST(TableFromValues, GivesTheFloatsTheLoaderReadsFromTheSameText)
{
    // Values whose decimal text rounds to float like the double does, an
    // overflow beyond the float range, missing values, and texts that the
    // loader cuts or cleans.
    const std::string longId(40, 'g');
    const char* text = "ID\tName\tarr 1\t\"a2\"\ta3\n"
                       "g1\tfirst\t0.1\t-2.5e-3\tNA\n"
                       "ggggggggggggggggggggggggggggggggggggggggg\t\"quoted\"\t1e39\t3\t16777217\n";
    cExprData loaded;
    ASSERT_GT(loaded.LoadBuffer(text, std::strlen(text)), 0);

    const std::vector<double> x = {0.1, -2.5e-3, NaN, 1e39, 3, 16777217};
    cExprData built;
    // Strides (3, 1) describe the same 2 x 3 gene-major layout as the text. The builder gets the
    // raw id, name and array texts, so it must cut and clean them exactly as the loader does.
    ASSERT_EQ(TableFromValues(built, x.data(), 3, 1, 2, 3, {"g1", longId + "g"}, {"first", "\"quoted\""},
                              {"arr 1", "\"a2\"", "a3"}),
              "");
    ASSERT_EQ(built.nGenes, loaded.nGenes);
    ASSERT_EQ(built.nArrays, loaded.nArrays);
    for (int g = 0; g < 2; ++g) {
        EXPECT_STREQ(built.GeneID[g], loaded.GeneID[g]);
        EXPECT_STREQ(built.GeneName[g], loaded.GeneName[g]);
        EXPECT_EQ(built.nPresent[g], loaded.nPresent[g]);
        // 16777217 is 2^24 + 1, which a float cannot hold, and 1e39 exceeds the float range. The
        // floats from both routes must match byte for byte, including these two conversions.
        EXPECT_EQ(0, std::memcmp(built.Data[g], loaded.Data[g], 3 * sizeof(float))) << "gene " << g;
        EXPECT_EQ(built.GeneMean[g], loaded.GeneMean[g]);
    }
    for (int a = 0; a < 3; ++a)
        EXPECT_STREQ(built.ArrayName[a], loaded.ArrayName[a]);
}
