// Preparation of a table (annotation, log2, filters, collapse, quantile
// normalization) on small tables with hand-computed results, and the whole
// table writer, which must load back bit for bit.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "ExprData.h"
#include "Prepare.h"
#include "Writers.h"

namespace fs = std::filesystem;

namespace {

// Missing values are stored as positive infinity, and IsPresent is expected to reject them. In
// ExpectValues an infinite wanted value means "must be missing", so only the cell's presence is
// checked, not its bits.
const float NA = std::numeric_limits<float>::infinity();

// One input row: a probe ID, a gene name and one value per array, in the order Fill copies them
// into the table.
struct Row {
    std::string id, name;
    std::vector<float> v;
};

// Builds a table from rows the way a loader would. It allocates genes by arrays, names the arrays
// A1, A2 and so on, and copies IDs, names and values. It counts the present values of each gene
// and then calls CalcStat, so the statistics match the data. Each row must hold at least `arrays`
// values; longer IDs and names are cut by snprintf to the fixed field lengths.
void Fill(cExprData& d, const std::vector<Row>& rows, int arrays)
{
    d.Alloc(int(rows.size()), arrays);
    for (int a = 0; a < arrays; ++a)
        std::snprintf(d.ArrayName[a], cExprData::ArrayLen, "A%d", a + 1);
    for (std::size_t g = 0; g < rows.size(); ++g) {
        std::snprintf(d.GeneID[g], cExprData::IDLen, "%s", rows[g].id.c_str());
        std::snprintf(d.GeneName[g], cExprData::NameLen, "%s", rows[g].name.c_str());
        // The present count is kept next to the values because several tests compare nPresent
        // after a step has set values missing.
        unsigned present = 0;
        for (int a = 0; a < arrays; ++a) {
            d.Data[g][a] = rows[g].v[std::size_t(a)];
            present += IsPresent(d.Data[g][a]);
        }
        d.nPresent[g] = present;
    }
    // Statistics are computed from the filled values, so ExpectSameTable can compare means bit for
    // bit between two tables built the same way.
    d.CalcStat();
}

std::vector<Row> Rows(const cExprData& d)
{
    std::vector<Row> out;
    for (int g = 0; g < d.nGenes; ++g)
        out.push_back({d.GeneID[g], d.GeneName[g], std::vector<float>(d.Data[g], d.Data[g] + d.nArrays)});
    return out;
}

// Gene IDs in table order; most tests compare these to see which rows a step kept and in what
// order.
std::vector<std::string> Ids(const cExprData& d)
{
    std::vector<std::string> ids;
    for (int g = 0; g < d.nGenes; ++g)
        ids.emplace_back(d.GeneID[g]);
    return ids;
}

// Copies out the raw bit pattern of a float, so comparisons tell 0 from -0 where operator== would
// call them equal.
std::uint32_t Bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Every ID, name and value bit for bit, and the statistics.
void ExpectSameTable(const cExprData& a, const cExprData& b)
{
    // ASSERT returns from the helper on a size mismatch, so the loops below never index past the
    // end of either table.
    ASSERT_EQ(a.nGenes, b.nGenes);
    ASSERT_EQ(a.nArrays, b.nArrays);
    for (int k = 0; k < a.nArrays; ++k)
        EXPECT_STREQ(a.ArrayName[k], b.ArrayName[k]);
    for (int g = 0; g < a.nGenes; ++g) {
        EXPECT_STREQ(a.GeneID[g], b.GeneID[g]);
        EXPECT_STREQ(a.GeneName[g], b.GeneName[g]);
        EXPECT_EQ(a.nPresent[g], b.nPresent[g]);
        // Means are compared by bits too: a reloaded or untouched table must produce the identical
        // float, not just a close one.
        EXPECT_EQ(Bits(a.GeneMean[g]), Bits(b.GeneMean[g]));
        for (int k = 0; k < a.nArrays; ++k)
            EXPECT_EQ(Bits(a.Data[g][k]), Bits(b.Data[g][k])) << "gene " << g << " array " << k;
    }
    EXPECT_EQ(Bits(a.TotalMean), Bits(b.TotalMean));
    EXPECT_EQ(Bits(a.TotalSD), Bits(b.TotalSD));
}

// Exact float equality, or within 4 units in the last place when !exact
// (values interpolated in double may differ from the fraction in the last bit).
void ExpectValues(const cExprData& d, const std::vector<std::vector<double>>& want, bool exact = true)
{
    ASSERT_EQ(d.nGenes, int(want.size()));
    for (int g = 0; g < d.nGenes; ++g)
        for (int a = 0; a < d.nArrays; ++a) {
            const double w = want[std::size_t(g)][std::size_t(a)];
            // An infinite wanted value stands for missing, so the stored missing marker itself is
            // never compared against it.
            if (std::isinf(w))
                EXPECT_FALSE(IsPresent(d.Data[g][a])) << "gene " << g << " array " << a;
            else if (exact)
                EXPECT_EQ(d.Data[g][a], float(w)) << "gene " << g << " array " << a;
            else
                EXPECT_FLOAT_EQ(d.Data[g][a], float(w)) << "gene " << g << " array " << a;
        }
}

// Gives each test a private temporary directory for its annotation and output files, so tests
// cannot overwrite each other's files.
class Preparation : public testing::Test {
  protected:
    void SetUp() override
    {
        // The process ID plus a counter shared by all tests in the process keeps directory names
        // distinct within one run and across concurrent runs.
        static std::atomic<int> serial{0};
        Dir = fs::temp_directory_path() /
              ("korvalent_prepare_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
        fs::create_directories(Dir);
    }
    void TearDown() override
    {
        // The error_code overload keeps TearDown from throwing if the directory cannot be removed.
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
    std::string Write(const std::string& name, const std::string& text)
    {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is handed to Prepare.
        std::ofstream(Dir / name, std::ios::binary) << text;
        return (Dir / name).string();
    }
    // Writes the same text through zlib, so the gzip reading path of the annotation loader sees
    // the same content as a plain file.
    std::string WriteGz(const std::string& name, const std::string& text)
    {
        const std::string path = (Dir / name).string();
        gzFile f = gzopen(path.c_str(), "wb");
        gzwrite(f, text.data(), unsigned(text.size()));
        gzclose(f);
        return path;
    }
    // Runs Prepare, expecting success; returns the log lines.
    std::vector<std::string> Run(cExprData& d, const cPrepOptions& o)
    {
        std::vector<cPrepStep> steps;
        const std::string why = Prepare(d, o, steps);
        // Prepare reports failure with a non-empty message; the test is marked failed, but the
        // lines are still returned so later checks show what ran.
        EXPECT_EQ(why, "");
        std::vector<std::string> lines;
        for (const cPrepStep& s : steps)
            lines.push_back(s.line);
        return lines;
    }
    fs::path Dir;
};

// ---------------------------------------------------------------- log2

TEST_F(Preparation, Log2OfValuePlusOffsetAndValuesAtOrBelowMinusOffsetMissing)
{
    cExprData d;
    // With offset 1, the values 0 1 3 7 become log2 of 1 2 4 8, that is 0 1 2 3. The values -1 and
    // -2 are at or below -1 and turn missing. The value already missing is not among the 2 counted
    // in the log line; 15 becomes 4.
    Fill(d, {{"g1", "a", {0, 1, 3, 7}}, {"g2", "b", {-1, -2, NA, 15}}}, 4);
    cPrepOptions o;
    o.log2 = true;
    EXPECT_EQ(Run(d, o), std::vector<std::string>{"log2: log2(x + 1), 2 values <= -1 set missing"});
    ExpectValues(d, {{0, 1, 2, 3}, {NA, NA, NA, 4}});
    EXPECT_EQ(d.nPresent[1], 1u);
    EXPECT_FLOAT_EQ(d.GeneMean[0], 1.5f); // statistics follow the new values

    cExprData e;
    Fill(e, {{"g1", "a", {1.5, -0.25, -0.5, 0}}}, 4);
    // Offset 0.5: 1.5 gives log2 2 = 1, -0.25 gives log2 0.25 = -2, 0 gives log2 0.5 = -1, and
    // -0.5 is at the bound, so it becomes missing.
    o.log2Offset = 0.5;
    EXPECT_EQ(Run(e, o), std::vector<std::string>{"log2: log2(x + 0.5), 1 values <= -0.5 set missing"});
    ExpectValues(e, {{1, -2, NA, -1}});
}

// ---------------------------------------------------------------- filters

TEST_F(Preparation, MinPresentKeepsGenesWithAtLeastTheFractionPresent)
{
    struct Case {
        double fraction;
        std::vector<std::string> kept;
    };
    // The needed count is the fraction times the 5 arrays, rounded up. 0.01 × 5 = 0.05 needs only
    // 1 value, so all four genes stay; 1.0 needs all 5.
    const Case cases[] = {{0.8, {"five", "four"}},          // 4 of 5 needed
                          {0.6, {"five", "four", "three"}}, // 3 of 5
                          {0.5, {"five", "four", "three"}}, // 2.5 rounds up to 3
                          {1.0, {"five"}},
                          {0.01, {"five", "four", "three", "two"}}};
    for (const Case& c : cases) {
        cExprData d;
        Fill(d,
             {{"five", "", {1, 2, 3, 4, 5}},
              {"four", "", {1, NA, 3, 4, 5}},
              {"three", "", {NA, NA, 3, 4, 5}},
              {"two", "", {NA, NA, NA, 4, 5}}},
             5);
        cPrepOptions o;
        o.minPresent = c.fraction;
        // The log lines are ignored here; only the kept IDs matter.
        Run(d, o);
        EXPECT_EQ(Ids(d), c.kept) << c.fraction;
    }
}

TEST_F(Preparation, DropConstantDropsGenesWhosePresentValuesAreAllEqual)
{
    cExprData d;
    // "same_na" compares only its present values, 1 and 1. "single" has one value and "none" has
    // no value, and both count as constant. "varies_na" has present values 2 and 3, so it stays.
    Fill(d,
         {{"same", "", {1, 1, 1}},
          {"same_na", "", {1, NA, 1}},
          {"single", "", {2, NA, NA}},
          {"none", "", {NA, NA, NA}},
          {"varies", "", {1, 2, 1}},
          {"varies_na", "", {NA, 2, 3}}},
         3);
    cPrepOptions o;
    o.dropConstant = true;
    EXPECT_EQ(Run(d, o), std::vector<std::string>{"drop constant: 4 genes dropped, kept 2 genes"});
    EXPECT_EQ(Ids(d), (std::vector<std::string>{"varies", "varies_na"}));
}

// Variances 1.667, 25, 0.333, 1.667, none; MADs 1, 0, 0.5, 1, 0; means 2.5,
// 2.5, 5.5, 3.5, 7. Equal scores go to the earlier row; kept rows keep their order.
TEST_F(Preparation, TopGenesByVarianceMadOrMean)
{
    struct Case {
        long n;
        double percent;
        cTopBy by;
        std::vector<std::string> kept;
    };
    // Cases with n 0 take their count from the percentage of the 5 rows: 40% is 2. With n 10,
    // above the row count, every row is kept. The variance cases show the sample variance, e.g. r1
    // = (3 × 2.5² + 7.5²) / 3 = 25.
    const Case cases[] = {
        {2, 0, cTopBy::Variance, {"r0", "r1"}},
        {3, 0, cTopBy::Variance, {"r0", "r1", "r3"}},
        {4, 0, cTopBy::Variance, {"r0", "r1", "r2", "r3"}}, // no variance from one value: last
        {2, 0, cTopBy::Mad, {"r0", "r3"}},
        {3, 0, cTopBy::Mad, {"r0", "r2", "r3"}},
        {4, 0, cTopBy::Mad, {"r0", "r1", "r2", "r3"}}, // MAD 0 twice: the earlier
        {2, 0, cTopBy::Mean, {"r2", "r4"}},
        {3, 0, cTopBy::Mean, {"r2", "r3", "r4"}},
        {4, 0, cTopBy::Mean, {"r0", "r2", "r3", "r4"}}, // mean 2.5 twice: the earlier
        {10, 0, cTopBy::Mean, {"r0", "r1", "r2", "r3", "r4"}},
        {0, 40, cTopBy::Variance, {"r0", "r1"}},
        {0, 50, cTopBy::Variance, {"r0", "r1", "r3"}}, // 2.5 genes round to 3
    };
    for (const Case& c : cases) {
        cExprData d;
        Fill(d,
             {{"r0", "", {1, 2, 3, 4}},
              {"r1", "", {0, 0, 0, 10}},
              {"r2", "", {5, 5, 6, 6}},
              {"r3", "", {2, 3, 4, 5}},
              {"r4", "", {NA, NA, NA, 7}}},
             4);
        cPrepOptions o;
        o.topN = c.n;
        o.topPercent = c.percent;
        o.topBy = c.by;
        Run(d, o);
        EXPECT_EQ(Ids(d), c.kept) << c.n << " " << c.percent << " by " << int(c.by);
    }
}

// ---------------------------------------------------------------- collapse

TEST_F(Preparation, CollapseByIdMaxMeanAndMean)
{
    const std::vector<Row> rows = {{"x", "first x", {1, 3}},   // mean 2
                                   {"y", "first y", {5, NA}},  // mean 5
                                   {"x", "second x", {3, 1}},  // mean 2: a tie, the earlier wins
                                   {"z", "only z", {NA, NA}},  // no mean, alone in its group
                                   {"y", "second y", {4, 8}}}; // mean 6: the highest of y
    cExprData d;
    Fill(d, rows, 2);
    cPrepOptions o;
    // MaxMean keeps, for each ID, the whole row with the highest mean, name included. The group
    // takes the position of its first row, which is why x, y, z keep the order in which each ID
    // first appears.
    o.collapse = cCollapse::MaxMean;
    EXPECT_EQ(Run(d, o), std::vector<std::string>{"collapse: max mean by ID, 3 genes from 5 rows"});
    EXPECT_EQ(Ids(d), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_STREQ(d.GeneName[0], "first x");
    EXPECT_STREQ(d.GeneName[1], "second y");
    // y keeps the values 4 and 8 of "second y". z, with no present value, stays as the only row of
    // its group.
    ExpectValues(d, {{1, 3}, {4, 8}, {NA, NA}});

    cExprData m;
    Fill(m, rows, 2);
    // Mean averages each array over the present values of the group. For x this gives (1+3)/2 and
    // (3+1)/2, both 2. For y, array 1 gives (5+4)/2 = 4.5 and array 2 has only 8 present. The name
    // comes from the first row of the group.
    o.collapse = cCollapse::Mean;
    EXPECT_EQ(Run(m, o), std::vector<std::string>{"collapse: mean by ID, 3 genes from 5 rows"});
    EXPECT_EQ(Ids(m), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_STREQ(m.GeneName[1], "first y");
    ExpectValues(m, {{2, 2}, {4.5, 8}, {NA, NA}});
}

TEST_F(Preparation, CollapseBySymbolNeverGroupsEmptySymbols)
{
    // p2 and p3 both have an empty name, yet each stays a row of its own; only p1 and p4 merge, so
    // 5 rows become 4 genes rather than 3.
    cExprData d;
    Fill(d,
         {{"p1", "S", {1, 1}},
          {"p2", "", {2, 2}},
          {"p3", "", {3, 3}},
          {"p4", "S", {4, 4}},
          {"p5", "T", {5, 5}}},
         2);
    cPrepOptions o;
    o.collapse = cCollapse::MaxMean;
    o.collapseBy = cCollapseBy::Symbol;
    EXPECT_EQ(Run(d, o), std::vector<std::string>{"collapse: max mean by symbol, 4 genes from 5 rows"});
    // S takes the place of its first row with the values of p4.
    EXPECT_EQ(Ids(d), (std::vector<std::string>{"p4", "p2", "p3", "p5"}));
    ExpectValues(d, {{4, 4}, {2, 2}, {3, 3}, {5, 5}});
}

// ---------------------------------------------------------------- quantile

TEST_F(Preparation, QuantileNormalizationWorkedExampleWithTies)
{
    // Sorted columns 2 3 4 5 | 1 2 4 4 | 3 4 6 8; reference 2, 3, 14/3, 17/3.
    // The two 4s of A2 share positions 3 and 4: (14/3 + 17/3) / 2 = 31/6.
    cExprData d;
    Fill(d, {{"a", "", {5, 4, 3}}, {"b", "", {2, 1, 4}}, {"c", "", {3, 4, 6}}, {"d", "", {4, 2, 8}}}, 3);
    cPrepOptions o;
    o.quantile = true;
    EXPECT_EQ(Run(d, o), std::vector<std::string>{"quantile: 3 arrays normalized"});
    // The reference is the mean of the sorted columns at each rank, e.g. rank 3 is (4 + 4 + 6) / 3
    // = 14/3.
    const double r2 = 14.0 / 3, r3 = 17.0 / 3, tie = (14.0 / 3 + 17.0 / 3) / 2;
    // Each value takes the reference at its rank in its own column. In A3 the values 3, 4, 6, 8 of
    // genes a to d get 2, 3, 14/3 and 17/3; in A1, 5 is the largest value and gets 17/3.
    ExpectValues(d, {{r3, tie, 2}, {2, 2, 3}, {3, tie, r2}, {r2, 3, r3}});
}

TEST_F(Preparation, QuantileNormalizationWithAMissingValue)
{
    // A3 has 3 present values (3 6 8), read at the 4 reference points by
    // interpolation: 3, 5, 20/3, 8. Reference: 2, 10/3, 44/9, 17/3. A3's
    // middle value reads the reference half-way between points 2 and 3:
    // (10/3 + 44/9) / 2 = 37/9. A4 has no present value and stays missing.
    cExprData d;
    Fill(d,
         {{"a", "", {5, 4, 3, NA}},
          {"b", "", {2, 1, NA, NA}},
          {"c", "", {3, 4, 6, NA}},
          {"d", "", {4, 2, 8, NA}}},
         4);
    cPrepOptions o;
    o.quantile = true;
    Run(d, o);
    const double r1 = 10.0 / 3, r2 = 44.0 / 9, r3 = 17.0 / 3, tie = (44.0 / 9 + 17.0 / 3) / 2;
    ExpectValues(d, {{r3, tie, 2, NA}, {2, 2, NA, NA}, {r1, tie, 37.0 / 9, NA}, {r2, r1, r3, NA}}, false);
    // Normalization only moves present values: b still has its 2 values, and its missing A3 and A4
    // cells are untouched.
    EXPECT_EQ(d.nPresent[1], 2u);
}

// ---------------------------------------------------------------- annotation

const char* const PlatformFile = "^PLATFORM = GPL0\n"
                                 "!Platform_title = test platform\n"
                                 "#ID = probe set\n"
                                 "!platform_table_begin\n"
                                 "ID\tGene title\tGene symbol\tGene ID\n"
                                 "p1\talpha protein\tALPHA\t11\n"
                                 "p2\tbeta protein\t\t12\n"
                                 "p3\tgamma protein\t---\t13\n"
                                 "\"p4\"\t\"delta\"\t\"DELTA\"\t14\r\n"
                                 "p1\tlater line\tOTHER\t15\n"
                                 "!platform_table_end\n";

// Returns an owning raw pointer, which callers wrap in unique_ptr. The five probes carry old
// names; p5 appears in no annotation file, so it tests an unmatched probe.
cExprData* AnnotTable()
{
    auto* d = new cExprData;
    Fill(*d,
         {{"p1", "old1", {1, 2}},
          {"p2", "old2", {3, 4}},
          {"p3", "old3", {5, 6}},
          {"p4", "old4", {7, 8}},
          {"p5", "old5", {9, 10}}},
         2);
    return d;
}

TEST_F(Preparation, AnnotationFromPlatformFilesAndTwoColumnTables)
{
    struct Case {
        std::string file;
        std::string column;
        bool drop;
        std::vector<std::string> ids, names;
        std::string line;
    };
    // In the platform table, p1 appears twice and its first line wins (ALPHA, not OTHER). p2's
    // symbol is empty and p3's is "---", and both count as no symbol. p4 is quoted and ends in CR
    // LF, and both are stripped.
    const std::string plain = Write("GPL0.annot", PlatformFile);
    const std::string gz = WriteGz("GPL0.annot.gz", PlatformFile);
    // Only the second column supplies symbols here, even though its header is "symbol" and the
    // requested column is "Gene symbol". p9 matches no probe and is ignored; the quotes around p5
    // and E5 are removed.
    const std::string two = Write("two.txt", "probe\tsymbol\np2\tB2\n\"p5\"\t\"E5\"\np9\tZ\n");
    const std::string twoGz = WriteGz("two.txt.gz", "probe\tsymbol\np2\tB2\n\"p5\"\t\"E5\"\np9\tZ\n");
    // The column name is matched without regard to case ("gene id"). dropUnannotated decides
    // whether probes without a symbol are removed or kept with an empty name.
    const Case cases[] = {
        {plain,
         "Gene symbol",
         false,
         {"p1", "p2", "p3", "p4", "p5"},
         {"ALPHA", "", "", "DELTA", ""},
         "annotation: 2 of 5 probes have a symbol in \"Gene symbol\", 3 without one kept"},
        {gz,
         "Gene symbol",
         true,
         {"p1", "p4"},
         {"ALPHA", "DELTA"},
         "annotation: 2 of 5 probes have a symbol in \"Gene symbol\", 3 without one dropped"},
        {plain,
         "gene id",
         false,
         {"p1", "p2", "p3", "p4", "p5"},
         {"11", "12", "13", "14", ""},
         "annotation: 4 of 5 probes have a symbol in \"gene id\", 1 without one kept"},
        {two,
         "Gene symbol",
         true,
         {"p2", "p5"},
         {"B2", "E5"},
         "annotation: 2 of 5 probes have a symbol in \"Gene symbol\", 3 without one dropped"},
        {twoGz,
         "Gene symbol",
         false,
         {"p1", "p2", "p3", "p4", "p5"},
         {"", "B2", "", "", "E5"},
         "annotation: 2 of 5 probes have a symbol in \"Gene symbol\", 3 without one kept"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<cExprData> d(AnnotTable());
        cPrepOptions o;
        o.annotation = c.file;
        o.symbolColumn = c.column;
        o.dropUnannotated = c.drop;
        EXPECT_EQ(Run(*d, o), std::vector<std::string>{c.line}) << c.file;
        EXPECT_EQ(Ids(*d), c.ids) << c.file;
        std::vector<std::string> names;
        for (int g = 0; g < d->nGenes; ++g)
            names.emplace_back(d->GeneName[g]);
        EXPECT_EQ(names, c.names) << c.file;
    }
}

TEST_F(Preparation, CollapseAfterAnnotationGoesBySymbol)
{
    const std::string file = Write("two.txt", "ID\tGene symbol\np1\tG\np2\tG\np3\tH\np4\tG\n");
    std::unique_ptr<cExprData> d(AnnotTable());
    cPrepOptions o;
    o.annotation = file;
    // collapseBy is not set here; the groups follow the symbols that the annotation just wrote
    // into the names.
    o.collapse = cCollapse::MaxMean;
    Run(*d, o);
    // G: p1, p2, p4 (highest mean p4) in the place of p1; H: p3; p5 without a symbol stays.
    EXPECT_EQ(Ids(*d), (std::vector<std::string>{"p4", "p3", "p5"}));
    ExpectValues(*d, {{7, 8}, {5, 6}, {9, 10}});
}

// ---------------------------------------------------------------- failures

TEST_F(Preparation, FailuresLeaveTheTableUnchanged)
{
    std::string truncated;
    {
        // The 20000 padding characters make the compressed stream long enough that cutting it in
        // half leaves a stream that ends mid-data.
        const std::string full = WriteGz("full.gz", std::string(PlatformFile) + std::string(20000, '#'));
        std::ifstream f(full, std::ios::binary);
        truncated.assign(std::istreambuf_iterator<char>(f), {});
        truncated.resize(truncated.size() / 2);
    }
    struct Case {
        const char* what;
        cPrepOptions o;
        const char* message; // part of the message
    };
    // Builds default options and lets a lambda set a few fields, so each case fits on one line.
    auto opts = [](auto set) {
        cPrepOptions o;
        set(o);
        return o;
    };
    const std::string noMatch = Write("nomatch.txt", "ID\tGene symbol\nq1\tA\nq2\tB\n");
    const std::string noColumn = Write("nocol.txt", "ID\tTitle\tOther\np1\tA\tB\n");
    // The explicit length keeps the bytes after the embedded NUL, which a C string would cut off,
    // so the loader sees binary data on its second line.
    const std::string binary = Write("binary.txt", std::string("ID\tGene symbol\np1\tA\x00\x01\n", 22));
    const std::string cut = Write("cut.gz", truncated);
    const std::string empty = Write("empty.txt", "");
    // In "nothing left", offset -100 puts every value (at most 10) at or below 100, so log2 sets
    // them all missing and min present 0.5 then drops all five probes.
    const Case cases[] = {
        {"missing file", opts([](cPrepOptions& o) { o.annotation = "/nonexistent/x.annot"; }),
         "cannot be opened"},
        {"no such column", opts([&](cPrepOptions& o) { o.annotation = noColumn; }),
         "no column \"Gene symbol\""},
        {"no ID matches", opts([&](cPrepOptions& o) { o.annotation = noMatch; }), "No probe ID"},
        {"binary", opts([&](cPrepOptions& o) { o.annotation = binary; }), "binary data (line 2)"},
        {"truncated gzip", opts([&](cPrepOptions& o) { o.annotation = cut; }), "truncated"},
        {"empty file", opts([&](cPrepOptions& o) { o.annotation = empty; }), "holds no probe IDs"},
        {"bad fraction", opts([](cPrepOptions& o) { o.minPresent = 1.5; }), "fraction"},
        {"bad offset", opts([](cPrepOptions& o) { o.log2 = true, o.log2Offset = NAN; }), "offset"},
        {"bad percentage", opts([](cPrepOptions& o) { o.topPercent = 101; }), "percentage"},
        {"nothing left",
         opts([](cPrepOptions& o) { o.log2 = true, o.log2Offset = -100, o.minPresent = 0.5; }),
         "No gene is left after the step min present"},
        {"late step fails",
         opts([&](cPrepOptions& o) { o.log2 = true, o.quantile = true, o.annotation = noMatch; }),
         "No probe ID"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<cExprData> d(AnnotTable()), before(AnnotTable());
        // The list starts with a stale entry so the test can check that a failed run empties it
        // rather than leaving old entries.
        std::vector<cPrepStep> steps{{"stale", "stale", 0, 0}};
        const std::string why = Prepare(*d, c.o, steps);
        EXPECT_NE(why.find(c.message), std::string::npos) << c.what << ": " << why;
        EXPECT_TRUE(steps.empty()) << c.what;
        // The result is compared with a second copy built the same way and never passed to
        // Prepare.
        ExpectSameTable(*d, *before);
    }
}

TEST_F(Preparation, TableThatDoesNotFitTwiceIsRefusedUnchanged)
{
    // The working copy and the new table are checked against the memory available.
    ::setenv("KORVALENT_MEMORY_AVAILABLE", "1000", 1);
    // The limit was set through the environment just above and is removed right after Prepare, so
    // no later test runs under it.
    std::unique_ptr<cExprData> d(AnnotTable()), before(AnnotTable());
    cPrepOptions o;
    o.log2 = true;
    std::vector<cPrepStep> steps;
    const std::string why = Prepare(*d, o, steps);
    ::unsetenv("KORVALENT_MEMORY_AVAILABLE");
    EXPECT_NE(why.find("Not enough memory for the prepared table"), std::string::npos) << why;
    ExpectSameTable(*d, *before);
}

TEST_F(Preparation, CancelLeavesTheTableUnchanged)
{
    for (int allowed : {0, 1, 3, 6}) {
        std::unique_ptr<cExprData> d(AnnotTable()), before(AnnotTable());
        cPrepOptions o;
        o.log2 = true;
        o.dropConstant = true;
        o.quantile = true;
        int calls = 0;
        std::vector<cPrepStep> steps;
        // The callback answers false for its first `allowed` calls and true after that: with 3 it
        // gives false, false, false, then true. With 0 the very first check cancels.
        const std::string why = Prepare(*d, o, steps, [&] { return calls++ >= allowed; });
        EXPECT_NE(why.find("cancelled"), std::string::npos) << allowed;
        ExpectSameTable(*d, *before);
    }
}

// ---------------------------------------------------------------- order of steps

TEST_F(Preparation, StepsRunInTheirFixedOrder)
{
    // p5 gets no symbol of its own in the annotation, but it is dropped by min present before
    // collapse.
    const std::string file = Write("ann.txt", "ID\tGene symbol\np1\tG\np2\tG\np3\tH\np4\tH\np5\tK\n");
    cExprData d;
    // log2 runs before the filters: -1 becomes missing, so p5 fails min present.
    // The top step sees rows, not genes: it keeps p1 (mean 3) and p2, p3 (4, 5)
    // over p4 (2); then G collapses to p2.
    Fill(d,
         {{"p1", "", {7, 7, 7, 7}},
          {"p2", "", {15, 15, 15, 15}},
          {"p3", "", {31, 31, 31, 31}},
          {"p4", "", {3, 3, 3, 3}},
          {"p5", "", {-1, -1, 1, 1}}},
         4);
    cPrepOptions o;
    o.annotation = file;
    o.log2 = true;
    o.minPresent = 0.75;
    o.topN = 3;
    o.topBy = cTopBy::Mean;
    o.collapse = cCollapse::MaxMean;
    o.quantile = true;
    // The preview counts the same without touching the table.
    std::vector<cPrepStep> preview;
    // After the preview, the table still has 5 genes and the raw -1 of p5, so nothing was written.
    ASSERT_EQ(PreviewPrepare(d, o, preview), "");
    EXPECT_EQ(d.nGenes, 5);
    EXPECT_EQ(d.Data[4][0], -1.0f);
    std::vector<cPrepStep> steps;
    ASSERT_EQ(Prepare(d, o, steps), "");
    ASSERT_EQ(preview.size(), steps.size());
    for (std::size_t k = 0; k < steps.size(); ++k)
        EXPECT_EQ(preview[k].line, steps[k].line);
    std::vector<std::string> names;
    for (const cPrepStep& s : steps)
        names.push_back(s.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"annotation", "log2", "min present", "top", "collapse", "quantile"}));
    // Genes before and after each step. min present needs 3 of 4 values and removes p5; top keeps
    // 3 rows; collapse merges p1 and p2 into one gene.
    const int counts[][2] = {{5, 5}, {5, 5}, {5, 4}, {4, 3}, {3, 2}, {2, 2}};
    for (std::size_t k = 0; k < steps.size(); ++k) {
        EXPECT_EQ(steps[k].genesBefore, counts[k][0]) << steps[k].name;
        EXPECT_EQ(steps[k].genesAfter, counts[k][1]) << steps[k].name;
    }
    EXPECT_EQ(Ids(d), (std::vector<std::string>{"p2", "p3"}));
    // Quantile last: every array holds 4 and 5, so the reference is 4, 5 and nothing moves.
    ExpectValues(d, {{4, 4, 4, 4}, {5, 5, 5, 5}});
}

// ---------------------------------------------------------------- unlogged data

TEST_F(Preparation, LooksUnloggedByThe99thPercentile)
{
    std::vector<Row> rows;
    for (int g = 0; g < 100; ++g)
        rows.push_back({"g" + std::to_string(g), "", {float(g), float(g) + 0.5f}});
    cExprData logged;
    Fill(logged, rows, 2);
    // Starts non-empty to show that LooksUnlogged clears the reason when the data look logged.
    std::string why = "x";
    EXPECT_FALSE(LooksUnlogged(logged, &why));
    EXPECT_EQ(why, "");

    // Three values of 200 are 1.5% of 200 values: the 99th percentile is 200.
    rows[97].v = {200, 200};
    rows[98].v = {200, NA};
    cExprData raw;
    Fill(raw, rows, 2);
    EXPECT_TRUE(LooksUnlogged(raw, &why));
    EXPECT_NE(why.find("200"), std::string::npos) << why;
}

// ---------------------------------------------------------------- whole table writer

TEST_F(Preparation, SavedTableLoadsBackBitForBit)
{
    // A fixed seed keeps the random bit patterns the same on every run.
    std::mt19937 rng(7);
    std::vector<Row> rows;
    // Array 0 cycles through edge floats: both zeros, the smallest subnormal, the negative
    // smallest normal, the largest finite value, values with no exact binary form, and a missing
    // value.
    const float special[] = {0.0f,           -0.0f, 1e-45f,   -1.17549435e-38f,
                             3.40282347e38f, 0.1f,  1.0f / 3, 16777217.0f,
                             -123456.789f,   5e-8f, NA};
    for (int g = 0; g < 200; ++g) {
        // Every gene whose index divides by 3 gets an empty name, so empty name fields are written
        // and read back too.
        Row r{"probe_" + std::to_string(g), g % 3 ? "name " + std::to_string(g) : "", {}};
        for (int a = 0; a < 6; ++a) {
            // Random 32-bit patterns reinterpreted as floats cover every exponent range.
            std::uint32_t bits = rng();
            float f;
            std::memcpy(&f, &bits, 4);
            // Infinities and NaNs become the missing marker, so each value is either finite or
            // missing.
            if (!std::isfinite(f)) f = NA;
            r.v.push_back(a == 0 ? special[std::size_t(g) % std::size(special)] : f);
        }
        rows.push_back(r);
    }
    cExprData d;
    Fill(d, rows, 6);
    const std::string path = (Dir / "saved.txt").string();
    ASSERT_EQ(WriteTable(path.c_str(), d), "");
    cExprData back;
    // Load returns a positive count on success; the check below expects 2 for a two-gene table.
    ASSERT_GT(back.Load(path.c_str()), 0);
    ExpectSameTable(back, d);

    // Lines of up to 10 characters, which the loader would take for blank ones unless padded.
    cExprData one;
    Fill(one, {{"s", "", {NA}}, {"t", "", {2}}}, 1);
    ASSERT_EQ(WriteTable(path.c_str(), one), "");
    cExprData oneBack;
    ASSERT_GT(oneBack.Load(path.c_str()), 0);
    ExpectSameTable(oneBack, one);

    // The filtered table shares the writer: its short lines load as genes too.
    one.nCE[0] = one.nCE[1] = 1;
    // Both genes get a nonzero partner count before the filtered write, and the load then expects
    // both genes back.
    ASSERT_EQ(WriteFilteredTable(path.c_str(), one), "");
    cExprData filtered;
    ASSERT_EQ(filtered.Load(path.c_str()), 2);
    EXPECT_FALSE(IsPresent(filtered.Data[0][0]));
    EXPECT_EQ(filtered.Data[1][0], 2.0f);
}

TEST_F(Preparation, PreparedTableSavesAndLoadsIdentically)
{
    // Values after log2 and quantile are computed in floating point, so the round trip checks that
    // the writer keeps enough digits for such results.
    const std::string file = WriteGz("ann.gz", PlatformFile);
    std::unique_ptr<cExprData> d(AnnotTable());
    cPrepOptions o;
    o.annotation = file;
    o.log2 = true;
    o.quantile = true;
    Run(*d, o);
    const std::string path = (Dir / "prepared.txt").string();
    ASSERT_EQ(WriteTable(path.c_str(), *d), "");
    cExprData back;
    ASSERT_GT(back.Load(path.c_str()), 0);
    ExpectSameTable(back, *d);
}

} // namespace
