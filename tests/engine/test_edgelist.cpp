// The edge-list calculation against the dense one: the same pairs and cells,
// counts, strength bits, pattern labels and files, with the pairs in memory
// and spilled to a temporary file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CEMatrix.h"
#include "EdgeList.h"
#include "ExprData.h"
#include "Measures.h"
#include "Writers.h"
#include "ce_test_util.h"

using namespace cetest;
namespace fs = std::filesystem;

namespace {

// Print is overridden with an empty body, so whatever the calculations print while these tests run
// is dropped.
class cQuiet : public cExprData {
  public:
    void Print(const char*) override {}
};

// Groups of genes that follow a shared profile, the rest noise; some genes
// constant, one all missing, missing values spread at the given rate.
void MakeTable(cExprData& d, int n, int m, double missing, std::uint64_t seed)
{
    // The table depends only on the seed, so building the dense and the edge-list tables from the
    // same seed gives identical copies.
    cRng rng(seed);
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(n), std::vector<float>(static_cast<std::size_t>(m)));
    // There is one shared profile per group, seven in all; a grouped gene is its profile, possibly
    // with the sign flipped, plus its own weighted noise.
    std::vector<std::vector<double>> profiles(7, std::vector<double>(static_cast<std::size_t>(m)));
    for (auto& p : profiles)
        for (double& x : p)
            x = rng.Normal();
    for (int g = 0; g < n; ++g) {
        const int group = rng.Below(10); // 7 groups, 3 in 10 noise
        const double noise = 0.2 + 0.8 * rng.Uniform();
        // A draw below 0.3 turns the gene against its profile, so both positive and negative
        // co-expression occur.
        const double sign = rng.Uniform() < 0.3 ? -1 : 1;
        for (int k = 0; k < m; ++k) {
            double x = rng.Normal();
            if (group < 7) x = sign * profiles[group][k] + noise * x;
            // Each cell is missing on its own with probability missing; the same draws are made
            // whatever the rate, so only which cells are missing changes with it.
            rows[g][k] = rng.Uniform() < missing ? NA : static_cast<float>(x);
        }
        // Genes 5, 102, 199 and so on are overwritten with a constant 2.5 in every array, missing
        // cells included, giving rows with no spread.
        if (g % 97 == 5)
            for (float& x : rows[g])
                x = 2.5f;
    }
    // Row 3 becomes all missing; the guard keeps the one-gene case from indexing past the table.
    if (n > 3)
        for (float& x : rows[3])
            x = NA;
    Fill(d, rows);
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each case is one table and option set: n genes by m arrays, the missing rate, the p and t passed
// to every calculation and writer, the measure, the Signed flag and MinCommon.
struct cCase {
    int n, m;
    double missing;
    int p;
    float t;
    cCEMeasure measure;
    bool signedOnly;
    int minCommon;
};

class EdgeListMatchesDense : public ::testing::TestWithParam<cCase> {};

TEST_P(EdgeListMatchesDense, PairsCountsLevelsPatternsAndFiles)
{
    const cCase c = GetParam();
    cCEOptions o;
    o.Measure = c.measure;
    o.Signed = c.signedOnly;
    o.MinCommon = c.minCommon;
    o.MIThreshold = 0.3f;
    cQuiet dense, edges;
    // Both objects get the same size, rate and seed, so they hold identical tables; a seed of 7 +
    // n varies the data between cases.
    MakeTable(dense, c.n, c.m, c.missing, 7 + c.n);
    MakeTable(edges, c.n, c.m, c.missing, 7 + c.n);
    dense.nThreads = 2;
    edges.nThreads = 2;
    cCEMatrix M;
    // The dense run fills the n by n matrix M, and the edge list is checked against its cells
    // below.
    ASSERT_TRUE(M.Alloc(c.n));
    ASSERT_EQ(dense.CalcCE(&M, c.p, c.t, o), 1);
    dense.FindPatterns(&M);

    // A tiny bound forces the pairs through the temporary file.
    for (std::uint64_t bound : {std::uint64_t(1) << 30, std::uint64_t(100)}) {
        // Each pass starts with a fresh list, but the same edges object is computed again, and its
        // counts and labels must still equal the dense ones.
        cEdgeList list(bound);
        ASSERT_EQ(CalcCEEdges(edges, c.p, c.t, o, &list), 1);
        ASSERT_TRUE(FindPatternsEdges(edges, list));
        // Only the small bound may spill, and only once the list holds more than ten pairs; the
        // one-gene case has no pair and stays in memory under both bounds.
        EXPECT_EQ(list.Spilled(), bound == 100 && list.Size() > 10);

        // Every pair of the list is a nonzero... or a co-expressed cell of the
        // matrix, and the matrix has no other.
        std::int64_t count = 0;
        int lastI = -1, lastJ = -1;
        bool same = true;
        // ForEach hands over chunks of k edges; lastI and lastJ live outside the callback, so the
        // strict (I, J) order is checked across chunk boundaries too, which also rules out
        // repeated pairs.
        ASSERT_TRUE(list.ForEach([&](const cEdge* e, std::size_t k) {
            for (std::size_t h = 0; h < k; ++h) {
                same = same && (e[h].I > lastI || (e[h].I == lastI && e[h].J > lastJ));
                lastI = e[h].I;
                lastJ = e[h].J;
                // Upper must equal the matrix cell (I, J) and Lower the mirrored cell (J, I).
                same = same && e[h].Upper == M.At(e[h].I, e[h].J) && e[h].Lower == M.At(e[h].J, e[h].I);
                ++count;
            }
            return true;
        }));
        EXPECT_TRUE(same);
        EXPECT_EQ(count, list.Size());
        std::int64_t nce = 0;
        for (int g = 0; g < c.n; ++g)
            nce += dense.nCE[g];
        // Each pair adds one to nCE of both its genes, so the counts sum to twice the pairs: 40
        // pairs give a sum of 80.
        EXPECT_EQ(count * 2, nce);
        if (c.n > 1) EXPECT_GT(count, 0);
        EXPECT_EQ(edges.nCEGenes, dense.nCEGenes);
        EXPECT_EQ(edges.nPatterns, dense.nPatterns);
        for (int g = 0; g < c.n; ++g) {
            ASSERT_EQ(edges.nCE[g], dense.nCE[g]) << g;
            // memcmp compares the float bits, so levels must match exactly, and a NaN level can
            // match only this way.
            ASSERT_EQ(std::memcmp(&edges.CELevel[g], &dense.CELevel[g], sizeof(float)), 0) << g;
            ASSERT_EQ(edges.Pattern[g], dense.Pattern[g]) << g;
        }

        // One directory is made per process and removed at the end of each pass.
        const fs::path dir = fs::temp_directory_path() / ("kv_edges_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const std::string a = (dir / "a").string(), b = (dir / "b").string();
        // Each writer returns an empty string on success, and the two files must be
        // byte-identical.
        ASSERT_EQ(WritePairwiseCE(a.c_str(), dense, M, c.p, c.t), "");
        ASSERT_EQ(WritePairwiseCEEdges(b.c_str(), edges, list, c.p, c.t), "");
        EXPECT_EQ(Slurp(a), Slurp(b));
        // The loops cover patterns 1 and the last, and genes 0 and the middle one; each call
        // overwrites a and b, so each comparison reads the files just written.
        for (int pattern : {1, edges.nPatterns}) {
            for (int gene : {0, c.n / 2}) {
                const std::string da = WritePatternFile(a.c_str(), dense, M, gene, pattern, c.p, c.t);
                const std::string db = WritePatternFileEdges(b.c_str(), edges, list, o, gene, pattern, c.p, c.t);
                EXPECT_EQ(da, db);
                EXPECT_EQ(Slurp(a), Slurp(b)) << pattern << " " << gene;
            }
        }
        fs::remove_all(dir);
    }
}

// The cases run from a single gene up to 3001 genes, with missing values, the Signed option, a
// MinCommon of 25 against 10% missing, and the Spearman, Bicor and mutual information measures.
INSTANTIATE_TEST_SUITE_P(
    Tables, EdgeListMatchesDense,
    ::testing::Values(cCase{1, 5, 0, 1, 0.5f, cCEMeasure::Pearson, false, 3},
                      cCase{9, 4, 0, 1, 0.3f, cCEMeasure::Pearson, false, 3},
                      cCase{300, 17, 0.05, 1, 0.6f, cCEMeasure::Pearson, false, 3},
                      cCase{1200, 40, 0.02, 2, 0.4f, cCEMeasure::Pearson, false, 3},
                      cCase{3001, 23, 0.05, 3, 0.2f, cCEMeasure::Pearson, false, 3},
                      cCase{700, 30, 0, 1, 0.7f, cCEMeasure::Pearson, true, 3},
                      cCase{700, 30, 0.1, 1, 0.6f, cCEMeasure::Pearson, false, 25},
                      cCase{500, 21, 0.05, 2, 0.5f, cCEMeasure::Spearman, false, 3},
                      cCase{500, 21, 0.05, 1, 0.6f, cCEMeasure::Bicor, false, 3},
                      cCase{300, 25, 0.05, 1, 0.5f, cCEMeasure::MutualInformation, false, 3}));

// Blocks cover every row once, with about the same number of pairs.
TEST(EdgeBlocks, CoverEveryRowOnceBalancedByPairs)
{
    // Every block count is tried on tables ranging from empty to 200000 rows.
    for (int n : {0, 1, 2, 3, 10, 1000, 200000})
        for (int blocks : {1, 2, 4, 7}) {
            int prev = 0;
            for (int k = 0; k < blocks; ++k) {
                // Both outputs start at -1, so a call that leaves them unset fails the checks.
                int b = -1, e = -1;
                EdgeBlockRows(n, k, blocks, b, e);
                EXPECT_EQ(b, prev);
                EXPECT_LE(b, e);
                if (n >= 2) {
                    const double rows = e - b;
                    // Row i pairs with every later row, giving n - 1 - i pairs, and summing over
                    // rows b to e - 1 gives this formula; with n = 10, b = 0 and e = 2 it gives 18
                    // - 1 - 0 = 17, which is 9 + 8.
                    const double pairs = rows * (n - 1.0) - rows * (rows - 1) / 2 - rows * b;
                    // With n = 10 and 2 blocks, each block should hold about 22.5 of the 45 pairs.
                    const double share = 0.5 * n * (n - 1.0) / blocks;
                    EXPECT_LE(std::fabs(pairs - share), n); // one row at most
                }
                prev = e;
            }
            // The last block ends at n - 1, since the final row has no later partner; an empty
            // table ends at 0.
            EXPECT_EQ(prev, std::max(n - 1, 0));
        }
}

// A block's rows and the rows of the others, tallied in row order, give the
// whole calculation; cancelling stops it with -1.
TEST(EdgeBlocks, RowsOfEveryBlockTallyToTheWholeRun)
{
    // The two tables are identical: whole runs in one call, and parts runs block by block.
    cQuiet whole, parts;
    MakeTable(whole, 800, 20, 0.03, 5);
    MakeTable(parts, 800, 20, 0.03, 5);
    cCEOptions o;
    cEdgeList all;
    ASSERT_EQ(CalcCEEdges(whole, 2, 0.3f, o, &all), 1);
    struct cHit {
        int i, j;
        double v;
        std::int8_t u;
    };
    std::vector<cHit> hits;
    for (int k = 0; k < 4; ++k) {
        int b, e;
        EdgeBlockRows(parts.nGenes, k, 4, b, e);
        // With no list and a row range, results come back through the callback as a row i, c
        // partner indices, their values and one int8 each; returning true lets the run go on.
        ASSERT_EQ(CalcCEEdges(parts, 2, 0.3f, o, nullptr, b, e,
                              [&](int i, const std::int32_t* j, const double* v, const std::int8_t* u, std::size_t c) {
                                  EXPECT_TRUE(i >= b && i < e);
                                  for (std::size_t h = 0; h < c; ++h)
                                      hits.push_back({i, j[h], v[h], u[h]});
                                  return true;
                              }),
                  1);
    }
    // The four blocks together must yield exactly as many pairs as the list of the whole run.
    ASSERT_EQ(static_cast<std::int64_t>(hits.size()), all.Size());
    // Tallying the collected hits in the order the blocks produced them, between Begin and End,
    // must rebuild the counts and levels of the whole run.
    EdgeTallyBegin(parts);
    for (const cHit& h : hits)
        EdgeTally(parts, h.i, h.j, h.v);
    EdgeTallyEnd(parts);
    EXPECT_EQ(parts.nCEGenes, whole.nCEGenes);
    for (int g = 0; g < whole.nGenes; ++g) {
        ASSERT_EQ(parts.nCE[g], whole.nCE[g]);
        ASSERT_EQ(std::memcmp(&parts.CELevel[g], &whole.CELevel[g], sizeof(float)), 0);
    }
}

TEST(EdgeList, CancelledAndRefusedRunsReturnMinusOne)
{
    cRecorder d;
    MakeTable(d, 400, 10, 0, 3);
    // With StopAt set to 1, the run must end with -1.
    d.StopAt = 1;
    cEdgeList list;
    EXPECT_EQ(CalcCEEdges(d, 1, 0.5f, cCEOptions{}, &list), -1);
    cRecorder bad;
    MakeTable(bad, 10, 5, 0, 3);
    // A p of 0 is refused with -1, and the last printed message must mention the power.
    EXPECT_EQ(CalcCEEdges(bad, 0, 0.5f, cCEOptions{}, &list), -1);
    ASSERT_FALSE(bad.Printed.empty());
    EXPECT_NE(bad.Printed.back().Text.find("power"), std::string::npos);
}

} // namespace
