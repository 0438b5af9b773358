// The importers: delimited text, GEO series matrix, GEO SOFT DataSet and
// family files, plain and gzip-compressed; detection by content; bad input
// refused with the file and line named; the program's own tables read through
// ReadTable exactly as Load reads them; the real GEO file's values.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "ExprData.h"
#include "Import.h"
#include "TableInput.h"
#include "TextFile.h"

namespace fs = std::filesystem;

namespace {

// Missing values are +infinity here; ExpectTable compares bits and counts present cells with
// isfinite, so this value counts as absent.
constexpr float NA = std::numeric_limits<float>::infinity();

// Each instance gets a fresh directory, named by process id and a counter, which is removed with
// everything in it when the object dies; the error_code form keeps a failed removal from throwing
// out of the destructor.
class cTempDir {
  public:
    cTempDir()
    {
        Path = fs::temp_directory_path() /
               ("korvalent-import-" + std::to_string(::getpid()) + "-" + std::to_string(Counter++));
        fs::create_directories(Path);
    }
    ~cTempDir()
    {
        std::error_code ec;
        fs::remove_all(Path, ec);
    }
    // Writes the text byte for byte, replacing any file of that name, and returns its path.
    std::string Write(const std::string& name, const std::string& text) const
    {
        const fs::path p = Path / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    // Compresses the text with zlib into the directory; a failed open or a short write is reported
    // as a test failure, yet the path is returned regardless.
    std::string WriteGzip(const std::string& name, const std::string& text) const
    {
        const std::string p = (Path / name).string();
        gzFile f = gzopen(p.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        // gzwrite returns the count of uncompressed bytes it took, so the count must equal the
        // text length.
        EXPECT_EQ(gzwrite(f, text.data(), unsigned(text.size())), int(text.size()));
        gzclose(f);
        return p;
    }
    fs::path Path;

  private:
    static inline int Counter = 0;
};

// Returns the gzip bytes of the text, made by writing z.gz and reading it back; each call
// overwrites z.gz.
std::string Gzipped(const cTempDir& dir, const std::string& text)
{
    std::ifstream f(dir.WriteGzip("z.gz", text), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Everything a load leaves that a caller can see, as text (floats as bits).
std::string Snapshot(const cExprData& d)
{
    // Floats go out as their bit patterns, so NaN, infinity and signed zero compare exactly;
    // MemUsed is included, so two loads must also account the same memory.
    std::ostringstream s;
    s << d.nGenes << "x" << d.nArrays << " " << d.MemUsed << "\n";
    for (int a = 0; a < d.nArrays; ++a)
        s << d.ArrayName[a] << "|" << std::bit_cast<std::uint32_t>(d.ArrayMean[a]) << "|"
          << std::bit_cast<std::uint32_t>(d.ArraySD[a]) << "\n";
    for (int g = 0; g < d.nGenes; ++g) {
        s << d.GeneID[g] << "|" << d.GeneName[g] << "|" << d.nPresent[g];
        for (int a = 0; a < d.nArrays; ++a)
            s << " " << std::bit_cast<std::uint32_t>(d.Data[g][a]);
        s << "\n";
    }
    s << std::bit_cast<std::uint32_t>(d.TotalMean) << " " << std::bit_cast<std::uint32_t>(d.TotalSD);
    return s.str();
}

struct cExpected {
    std::vector<std::string> arrays;
    std::vector<std::string> ids;
    std::vector<std::string> names; // empty: every name empty
    std::vector<std::vector<float>> values;
};

// On a size mismatch the ASSERTs stop only this helper; values are compared as bits, and nPresent
// must equal the number of finite expected values.
void ExpectTable(const cExprData& d, const cExpected& e)
{
    ASSERT_EQ(d.nArrays, int(e.arrays.size()));
    ASSERT_EQ(d.nGenes, int(e.ids.size()));
    for (int a = 0; a < d.nArrays; ++a)
        EXPECT_STREQ(d.ArrayName[a], e.arrays[std::size_t(a)].c_str()) << "array " << a;
    for (int g = 0; g < d.nGenes; ++g) {
        EXPECT_STREQ(d.GeneID[g], e.ids[std::size_t(g)].c_str());
        EXPECT_STREQ(d.GeneName[g], e.names.empty() ? "" : e.names[std::size_t(g)].c_str());
        unsigned present = 0;
        for (int a = 0; a < d.nArrays; ++a) {
            const float want = e.values[std::size_t(g)][std::size_t(a)];
            EXPECT_EQ(std::bit_cast<std::uint32_t>(d.Data[g][a]), std::bit_cast<std::uint32_t>(want))
                << "gene " << g << " array " << a << ": " << d.Data[g][a] << " for " << want;
            present += std::isfinite(want);
        }
        EXPECT_EQ(d.nPresent[g], present);
    }
}

// The p2 row has null and an empty cell and p3 has NaN; the cases expect all three as missing and
// 1e3 as 1000.
const char* const SeriesMatrix = "!Series_title\t\"A small series\"\n"
                                 "!Series_geo_accession\t\"GSE1\"\n"
                                 "!Sample_title\t\"Control A\"\t\"Treated B\"\n"
                                 "!Sample_geo_accession\t\"GSM1\"\t\"GSM2\"\n"
                                 "!series_matrix_table_begin\n"
                                 "\"ID_REF\"\t\"GSM1\"\t\"GSM2\"\n"
                                 "\"p1\"\t1.25\t-2\n"
                                 "\"p2\"\tnull\t\n"
                                 "\"p3\"\t1e3\tNaN\n"
                                 "!series_matrix_table_end\n";

// The GSM lines describe the columns; the titles case expects tumour1 and normal1 from them, with
// the spaces dropped.
const char* const SoftDataset = "^DATABASE = Geo\n"
                                "!Database_name = Gene Expression Omnibus (GEO)\n"
                                "^DATASET = GDS1\n"
                                "!dataset_value_type = count\n"
                                "#ID_REF = Platform reference identifier\n"
                                "#IDENTIFIER = identifier\n"
                                "#GSM1 = Value for GSM1: tumour 1; src: tissue\n"
                                "#GSM2 = Value for GSM2: normal 1; src: tissue\n"
                                "!dataset_table_begin\n"
                                "ID_REF\tIDENTIFIER\tGSM1\tGSM2\n"
                                "200000_s_at\tPRPF8\t4254.000\t5298.200\n"
                                "200001_at\tCAPNS1\tnull\t12010.7\n"
                                "!dataset_table_end\n";

// Two platforms; the samples of GPL1 list their probes in different orders
// and GSM3 has one the other lacks.
const char* const SoftFamily = "^DATABASE = GeoMiame\n"
                               "^SERIES = GSE9\n"
                               "!Series_title = two platforms\n"
                               "^PLATFORM = GPL1\n"
                               "!Platform_title = first\n"
                               "!platform_table_begin\n"
                               "ID\tGene symbol\n"
                               "a\tGENEA\n"
                               "^not a block, inside the platform table\n"
                               "!platform_table_end\n"
                               "^PLATFORM = GPL2\n"
                               "!platform_table_begin\n"
                               "ID\n"
                               "x\n"
                               "!platform_table_end\n"
                               "^SAMPLE = GSM1\n"
                               "!Sample_title = first sample\n"
                               "!Sample_platform_id = GPL1\n"
                               "!sample_table_begin\n"
                               "ID_REF\tVALUE\tABS_CALL\n"
                               "a\t1.5\tP\n"
                               "b\t2\tA\n"
                               "!sample_table_end\n"
                               "^SAMPLE = GSM2\n"
                               "!Sample_title = other platform\n"
                               "!Sample_platform_id = GPL2\n"
                               "!sample_table_begin\n"
                               "ID_REF\tVALUE\n"
                               "x\t9\n"
                               "!sample_table_end\n"
                               "^SAMPLE = GSM3\n"
                               "!Sample_title = third sample\n"
                               "!Sample_platform_id = GPL1\n"
                               "!sample_table_begin\n"
                               "VALUE\tID_REF\n"
                               "3\tb\n"
                               "4\tc\n"
                               "null\ta\n"
                               "!sample_table_end\n";

// Writes a header with two arrays and one row per gene; gene 23 gives g23,n,1.3,23, and the
// cancel, progress and gzip tests use this to get a large file.
std::string ManyRows(int rows)
{
    std::string s = "ID,Name,A1,A2\n";
    for (int g = 0; g < rows; ++g)
        s += "g" + std::to_string(g) + ",n,1." + std::to_string(g % 10) + "," + std::to_string(g) + "\n";
    return s;
}

// An empty error means the read must succeed and match want; otherwise the returned message must
// contain error.
struct cCase {
    const char* name;
    std::string text;
    cImportOptions options;
    std::string error; // a part of the message expected; empty when the read succeeds
    cExpected want;
};

// Returns default options with f applied; the capture-free lambdas of the cases convert to this
// function pointer.
cImportOptions With(void (*f)(cImportOptions&))
{
    cImportOptions o;
    f(o);
    return o;
}

// SmallCasesPlainAndGzip runs each case both plain and gzip-compressed.
std::vector<cCase> Cases()
{
    using S = std::vector<std::string>;
    return {
        {"csv with names",
         "ID,Name,A1,A2\ng1,alpha,1.5,2\ng2,beta,NA,-3e2\n",
         {},
         "",
         {S{"A1", "A2"}, S{"g1", "g2"}, S{"alpha", "beta"}, {{1.5f, 2}, {NA, -300}}}},
        {"quoted delimiters and quotes",
         "ID,Name,A1\n\"g,1\",\"say \"\"hi\"\"\",\"1.5\"\n  \"g2\" ,plain,2\n",
         {},
         "",
         {S{"A1"}, S{"g,1", "g2"}, S{"say hi", "plain"}, {{1.5f}, {2}}}},
        {"quoted line break",
         "ID,Name,A1\ng1,\"two\nlines\",1\ng2,x,2\n",
         {},
         "",
         {S{"A1"}, S{"g1", "g2"}, S{"two lines", "x"}, {{1}, {2}}}},
        {"empty cells are missing",
         "ID,A1,A2,A3\ng1,,2,\ng2,3,#N/A,-\n",
         {},
         "",
         {S{"A1", "A2", "A3"}, S{"g1", "g2"}, {}, {{NA, 2, NA}, {3, NA, NA}}}},
        {"CR LF",
         "ID,Name,A1\r\ng1,x,1\r\ng2,y,2\r\n",
         {},
         "",
         {S{"A1"}, S{"g1", "g2"}, S{"x", "y"}, {{1}, {2}}}},
        {"CR only",
         "ID,Name,A1\rg1,x,1\rg2,y,2\r",
         {},
         "",
         {S{"A1"}, S{"g1", "g2"}, S{"x", "y"}, {{1}, {2}}}},
        {"R write.csv",
         "\"\",\"A1\",\"A2\"\n\"g1\",1,2\n\"g2\",3,NA\n",
         {},
         "",
         {S{"A1", "A2"}, S{"g1", "g2"}, {}, {{1, 2}, {3, NA}}}},
        {"R write.table header without the row-name cell",
         "A1\tA2\ng1\t1\t2\ng2\t3\t4\n",
         {},
         "",
         {S{"A1", "A2"}, S{"g1", "g2"}, {}, {{1, 2}, {3, 4}}}},
        {"semicolon with decimal comma",
         "ID;Name;A1\ng1;x;1,5\n",
         {},
         "",
         {S{"A1"}, S{"g1"}, S{"x"}, {{1.5f}}}},
        {"trailing delimiter", "ID,A1,\ng1,1,\n", {}, "", {S{"A1"}, S{"g1"}, {}, {{1}}}},
        {"missing markers chosen",
         "ID,A1\ng1,x\ng2,\n",
         With([](cImportOptions& o) {
             // Both the empty cell and the text x count as missing, so both genes get NA.
             o.missing = {"", "x"};
         }),
         "",
         {S{"A1"}, S{"g1", "g2"}, {}, {{NA}, {NA}}}},
        {"empty no longer missing",
         "ID,A1,A2\ng1,,1\n",
         With([](cImportOptions& o) { o.missing = {"NA"}; }),
         "Line 2: column 2 ('A1'): '' is not a number",
         {}},
        {"header row and columns chosen",
         "exported\nX,ID,A1,Sym\n1,g1,2,s\n",
         With([](cImportOptions& o) {
             // Header row 1 is the second line, so exported is skipped; with the ID in column 1
             // and names in column 3, column 0 (X) becomes a sample beside A1.
             o.format = cTableFormat::Delimited;
             o.headerRow = 1;
             o.idColumn = 1;
             o.nameColumn = 3;
         }),
         "",
         {S{"X", "A1"}, S{"g1"}, S{"s"}, {{1, 2}}}},
        {"given delimiter",
         "ID|A1|A2\ng1|1|2\n",
         With([](cImportOptions& o) {
             // The pipe delimiter is given rather than detected.
             o.format = cTableFormat::Delimited;
             o.delimiter = '|';
         }),
         "",
         {S{"A1", "A2"}, S{"g1"}, {}, {{1, 2}}}},
        {"ragged row",
         "ID,A1,A2\ng1,1,2\ng2,1\n",
         {},
         "Line 3: the row has 2 cells where the header has 3",
         {}},
        {"duplicate samples",
         "ID,A1,A1\ng1,1,2\n",
         {},
         "Line 1: the samples of columns 2 and 3 have the same name 'A1'",
         {}},
        {"no numeric column", "ID,Name\ng1,x\n", {}, "no column of values", {}},
        {"text in a value column",
         "ID,Name,A1\ng1,x,abc\n",
         {},
         "Line 2: column 3 ('A1'): 'abc' is not a number",
         {}},
        {"value beyond float",
         "ID,A1\ng1,1e40\n",
         {},
         "Line 2: column 2 ('A1'): '1e40' is beyond the range",
         {}},
        {"unclosed quote", "ID,A1\n\"g1,1\n", {}, "Line 2: a quoted cell is not closed", {}},
        {"header only", "ID,A1\n", {}, "Line 1: the header is not followed by any row", {}},
        {"binary",
         std::string("ID,A1\ng1,1\x00\x01\x02\x03\n", 16),
         {},
         "Line 2: the file holds binary data",
         {}},
        {"binary from the start",
         std::string("\x7f"
                     "ELF\x02\x01\x01\x00\x00\x00\x00\x03\x00\x3e\x00",
                     16),
         {},
         "holds binary data",
         {}},
        {"series matrix",
         SeriesMatrix,
         {},
         "",
         {S{"GSM1", "GSM2"}, S{"p1", "p2", "p3"}, {}, {{1.25f, -2}, {NA, NA}, {1000, NA}}}},
        {"series matrix titles",
         SeriesMatrix,
         With([](cImportOptions& o) { o.sampleTitles = true; }),
         "",
         {S{"ControlA", "TreatedB"}, S{"p1", "p2", "p3"}, {}, {{1.25f, -2}, {NA, NA}, {1000, NA}}}},
        {"series matrix cut short",
         std::string(SeriesMatrix).substr(0, std::string(SeriesMatrix).find("!series_matrix_table_end")),
         {},
         "without the line !series_matrix_table_end",
         {}},
        {"series matrix ragged",
         "!Series_title\t\"x\"\n!series_matrix_table_begin\n\"ID_REF\"\t\"GSM1\"\n\"p1\"\t1\t2\n",
         {},
         "Line 4: the row has 3 cells where the header has 2",
         {}},
        {"series matrix duplicate samples",
         "!Series_title\t\"x\"\n!series_matrix_table_begin\n\"ID_REF\"\t\"GSM1\"\t\"GSM1\"\n\"p1\"\t1\t2\n"
         "!series_matrix_table_end\n",
         {},
         "Line 3: the samples of columns 2 and 3 have the same name 'GSM1'",
         {}},
        {"SOFT DataSet",
         SoftDataset,
         {},
         "",
         {S{"GSM1", "GSM2"},
          S{"200000_s_at", "200001_at"},
          S{"PRPF8", "CAPNS1"},
          {{4254, 5298.2f}, {NA, 12010.7f}}}},
        {"SOFT DataSet titles",
         SoftDataset,
         With([](cImportOptions& o) { o.sampleTitles = true; }),
         "",
         {S{"tumour1", "normal1"},
          S{"200000_s_at", "200001_at"},
          S{"PRPF8", "CAPNS1"},
          {{4254, 5298.2f}, {NA, 12010.7f}}}},
        {"SOFT family, two platforms, none chosen",
         SoftFamily,
         {},
         "The series spans 2 platforms (GPL1, GPL2): choose the one to read",
         {}},
        {"SOFT family, GPL1",
         SoftFamily,
         With([](cImportOptions& o) { o.platform = "GPL1"; }),
         "",
         {S{"GSM1", "GSM3"}, S{"a", "b", "c"}, {}, {{1.5f, NA}, {2, 3}, {NA, 4}}}},
        {"SOFT family, GPL2 titles",
         SoftFamily,
         With([](cImportOptions& o) {
             // Only GSM2 is on GPL2, and its title other platform becomes otherplatform.
             o.platform = "GPL2";
             o.sampleTitles = true;
         }),
         "",
         {S{"otherplatform"}, S{"x"}, {}, {{9}}}},
        {"SOFT family, unknown platform",
         SoftFamily,
         With([](cImportOptions& o) { o.platform = "GPL7"; }),
         "The platform GPL7 is not in the file; it holds GPL1, GPL2",
         {}},
        {"SOFT family, repeated ID_REF",
         "^SAMPLE = GSM1\n!Sample_platform_id = "
         "GPL1\n!sample_table_begin\nID_REF\tVALUE\na\t1\na\t2\n!sample_table_end\n",
         {},
         "Line 6: the ID_REF 'a' appears twice in the table of sample GSM1",
         {}},
        {"cancelled",
         ManyRows(20000),
         With([](cImportOptions& o) { o.progress = [](int) { return false; }; }),
         "Cancelled.",
         {}},
    };
}

// Each case is written to the same file name in turn, plain and then gzipped, and read with its
// own options.
TEST(Import, SmallCasesPlainAndGzip)
{
    cTempDir dir;
    for (const cCase& c : Cases()) {
        for (bool gz : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (gz ? " (gzip)" : ""));
            const std::string path = gz ? dir.WriteGzip("t.gz", c.text) : dir.Write("t.txt", c.text);
            cExprData d;
            // ReadTable returns an empty string on success and the reason otherwise.
            const std::string why = ReadTable(d, path.c_str(), c.options);
            if (c.error.empty()) {
                ASSERT_EQ(why, "");
                ExpectTable(d, c.want);
            } else {
                EXPECT_NE(why.find(c.error), std::string::npos) << why;
                // Every refusal except cancellation must name the file in single quotes.
                if (c.error != "Cancelled.") EXPECT_NE(why.find("'" + path + "'"), std::string::npos) << why;
                // Never a half-filled table.
                EXPECT_EQ(d.nGenes, 0);
                EXPECT_EQ(d.nArrays, 0);
                EXPECT_EQ(d.MemUsed, 0);
            }
        }
    }
}

TEST(Import, ProgressReachesTheEnd)
{
    cTempDir dir;
    const std::string path = dir.Write("many.csv", ManyRows(20000));
    std::vector<int> seen;
    cImportOptions o;
    // Returning true lets the read continue; the cancelled case returns false and gets Cancelled.
    o.progress = [&](int p) {
        seen.push_back(p);
        return true;
    };
    cExprData d;
    ASSERT_EQ(ReadTable(d, path.c_str(), o), "");
    EXPECT_EQ(d.nGenes, 20000);
    ASSERT_FALSE(seen.empty());
    // The reports never go down and end at 100.
    EXPECT_EQ(seen.back(), 100);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST(Import, TruncatedAndDamagedGzip)
{
    cTempDir dir;
    const std::string whole = Gzipped(dir, ManyRows(5000));
    // Cutting at half, cutting off the last four bytes of the eight-byte gzip trailer, and keeping
    // only 12 bytes, just past the ten-byte minimum gzip header, must each be refused as
    // truncated, with the line reached named.
    for (std::size_t keep : {whole.size() / 2, whole.size() - 4, std::size_t(12)}) {
        SCOPED_TRACE(keep);
        const std::string path = dir.Write("cut.csv.gz", whole.substr(0, keep));
        cExprData d;
        const std::string why = ReadTable(d, path.c_str());
        EXPECT_NE(why.find("truncated"), std::string::npos) << why;
        EXPECT_NE(why.find("Line "), std::string::npos) << why;
        EXPECT_EQ(d.nGenes, 0);
    }
    std::string damaged = whole;
    // Flipping bits in bytes 40 to 79 damages the compressed stream; the test requires only some
    // message and an empty table, not a particular wording.
    for (std::size_t i = 40; i < 80; ++i)
        damaged[i] = char(damaged[i] ^ 0x5a);
    cExprData d;
    const std::string why = ReadTable(d, dir.Write("bad.csv.gz", damaged).c_str());
    EXPECT_NE(why, "");
    EXPECT_EQ(d.nGenes, 0);
}

TEST(Import, Detection)
{
    struct cDetect {
        std::string text;
        cTableFormat format;
        char delimiter;
        bool certain;
    };
    // Tab-separated text, even after a leading comment, and a header split by a single space are
    // taken as the program's own Table format; commas and semicolons give Delimited with that
    // delimiter; a header-only delimited file is not certain.
    const std::vector<cDetect> cases = {
        {"ID\tName\tA1\ng1\tx\t1\n", cTableFormat::Table, 0, true},
        {"# comment\n\"ID\"\t\"Name\"\t\"A1\"\n", cTableFormat::Table, 0, true},
        {"ID Name\n", cTableFormat::Table, 0, true}, // the own loader reads it (no arrays), as before
        {"ID,Name,A1,A2\ng1,x,1,2\n", cTableFormat::Delimited, ',', true},
        {"ID;Name;A1\n", cTableFormat::Delimited, ';', true},
        {"Probe,A1\n", cTableFormat::Delimited, ',', false},
        {"Probe\tA1\n", cTableFormat::Delimited, '\t', false},
        {"just words\n", cTableFormat::Table, 0, false},
        {SeriesMatrix, cTableFormat::SeriesMatrix, 0, true},
        {SoftDataset, cTableFormat::Soft, 0, true},
        {SoftFamily, cTableFormat::Soft, 0, true},
    };
    cTempDir dir;
    for (const cDetect& c : cases)
        for (bool gz : {false, true}) {
            SCOPED_TRACE(c.text.substr(0, 30) + (gz ? " (gzip)" : ""));
            const std::string path = gz ? dir.WriteGzip("d.gz", c.text) : dir.Write("d.txt", c.text);
            std::string error;
            const cDetection r = DetectFormat(path.c_str(), &error);
            EXPECT_EQ(error, "");
            EXPECT_EQ(r.format, c.format);
            EXPECT_EQ(r.delimiter, c.delimiter);
            EXPECT_EQ(r.certain, c.certain);
            // The description mentions gzip exactly when the file was compressed.
            EXPECT_EQ(r.description.find("gzip") != std::string::npos, gz) << r.description;
        }
    std::string error;
    const cDetection family = DetectFormat(dir.Write("f.soft", SoftFamily).c_str(), &error);
    EXPECT_EQ(family.platforms, (std::vector<std::string>{"GPL1", "GPL2"}));
    // The result is ignored; only the error must say the file cannot be opened.
    DetectFormat((dir.Path / "absent.txt").c_str(), &error);
    EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;
}

TEST(Import, Preview)
{
    cTempDir dir;
    // The first line is noise that headerRow 1 skips; the semicolon delimiter must be found while
    // the quoted g;1 stays one cell and 1,5 stays text.
    const std::string path = dir.Write("p.csv", "skip me\nID;Name;A1\n\"g;1\";x;1,5\ng2;y;2\n");
    cImportOptions o;
    o.headerRow = 1;
    std::vector<std::vector<std::string>> rows;
    // At most 2 rows come back: the header and the first data row.
    ASSERT_EQ(PreviewDelimited(path.c_str(), o, 2, rows), "");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"ID", "Name", "A1"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"g;1", "x", "1,5"}));
    // A forced comma splits nothing in the header, so it stays one cell; asking for 10 rows yields
    // the 3 left after the skipped line, and rows is replaced rather than appended to.
    o.delimiter = ',';
    ASSERT_EQ(PreviewDelimited(path.c_str(), o, 10, rows), "");
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].size(), 1u);
}

TEST(Import, FieldWidthsAsTableFromValues)
{
    // The labels are 40, 300 and 72 characters long; the imported table must equal the one
    // TableFromValues builds from the same labels and the single value 1, so both paths must apply
    // the same field widths.
    const std::string longId(40, 'i'), longName(300, 'n'), longArray(70, 'a');
    cTempDir dir;
    const std::string path =
        dir.Write("w.csv", "ID,Name,\"" + longArray + " x\"\n" + longId + ",\"" + longName + "\",1\n");
    cExprData d, want;
    ASSERT_EQ(ReadTable(d, path.c_str()), "");
    const double one = 1;
    ASSERT_EQ(TableFromValues(want, &one, 1, 1, 1, 1, {longId}, {longName}, {longArray + " x"}), "");
    EXPECT_EQ(Snapshot(d), Snapshot(want));
}

// The program's own tables read through ReadTable exactly as Load reads them,
// plain and gzip-compressed.
TEST(Import, OwnTablesReadAsLoadReadsThem)
{
    // The files are the example table, every .txt file under the test data, and a larger real
    // table when it is present.
    std::vector<std::string> files = {std::string(KORVALENT_SOURCE_ROOT) + "/examples/sample.txt"};
    for (const auto& e : fs::directory_iterator(KORVALENT_TEST_DATA))
        if (e.path().extension() == ".txt") files.push_back(e.path().string());
    const fs::path real = fs::path(KORVALENT_SOURCE_ROOT) / ".." / "shared" / "data" / "bladder.txt";
    if (fs::exists(real)) files.push_back(real.string());
    cTempDir dir;
    // Small own-format texts with the loader's quirks: an empty field is 0, N
    // anywhere is missing, short rows are padded with 0.
    for (const char* text : {"ID\tName\tA1\tA2\ng1_long_id\tx\t\t2\ng2_long_id\ty\tNaN\n",
                             "pre\r\nID\tName\tA\r\nshort\r\nrow_long_enough\tn\t1,5\r\n"})
        files.push_back(dir.Write("own" + std::to_string(files.size()) + ".txt", text));
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        cExprData a, b;
        // Load returns a negative code on failure; ReadTable must fail exactly then, with a
        // message that wraps LoadMessage and names the path.
        const int rc = a.Load(f.c_str());
        const std::string why = ReadTable(b, f.c_str());
        EXPECT_EQ(why.empty(), rc >= 0) << why;
        if (rc < 0) {
            EXPECT_EQ(why, "Cannot load the table '" + f + "'. " + a.LoadMessage);
            continue;
        }
        EXPECT_EQ(Snapshot(a), Snapshot(b));
        // The same bytes are gzipped and read again; detection must still give Table and mark the
        // file compressed, and the snapshot must not change.
        std::ifstream in(f, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        cExprData c;
        cImportResult r;
        ASSERT_EQ(ReadTable(c, dir.WriteGzip("own.gz", s.str()).c_str(), cImportOptions{}, &r), "");
        EXPECT_EQ(r.format, cTableFormat::Table);
        EXPECT_TRUE(r.compressed);
        EXPECT_EQ(Snapshot(a), Snapshot(c));
    }
}

TEST(Import, TextFileLines)
{
    cTempDir dir;
    std::string text;
    // The text is 300000 lines ending alternately in LF and CR LF, then a last line with no
    // ending; Next must hand each one back without its line end.
    for (int i = 0; i < 300000; ++i)
        text += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    text += "last";
    for (bool gz : {false, true}) {
        cTextFile f;
        ASSERT_EQ(f.Open((gz ? dir.WriteGzip("l.gz", text) : dir.Write("l.txt", text)).c_str()), "");
        std::string_view line;
        int n = 0;
        while (f.Next(line)) {
            const std::string want = n < 300000 ? "line " + std::to_string(n) : "last";
            ASSERT_EQ(line, want);
            ++n;
        }
        // That is the 300000 numbered lines plus the last one.
        EXPECT_EQ(n, 300001);
        EXPECT_EQ(f.Error(), "");
        EXPECT_EQ(f.Compressed(), gz);
        // After Rewind the first line comes back, for the gzip file as well.
        ASSERT_TRUE(f.Rewind());
        ASSERT_TRUE(f.Next(line));
        EXPECT_EQ(line, "line 0");
    }
}

// A pipe can be read once only: detection and reading share one read of it.
TEST(Import, Pipes)
{
    cTempDir dir;
    const std::string csv = "ID,Name,A1\ng1,x,1.5\ng2,y,NA\n";
    const std::string own = "ID\tName\tA1\ng1_long_id\tx\t\n";
    for (const std::string& text : {csv, Gzipped(dir, csv), own}) {
        const std::string fifo = (dir.Path / "fifo").string();
        // The FIFO is created afresh each round, since it is unlinked after each read.
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Opening a FIFO for writing blocks until a reader opens it, so the writer runs on its own
        // thread while ReadTable reads; it captures text and fifo by reference, and both stay
        // alive until the join.
        std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << text; });
        cExprData d;
        const std::string why = ReadTable(d, fifo.c_str());
        // The join comes before any ASSERT, since leaving the scope with a joinable thread would
        // terminate the program.
        writer.join();
        ::unlink(fifo.c_str());
        ASSERT_EQ(why, "");
        if (text == own) {
            cExprData want;
            // The own-format text is compared with what LoadBuffer reads from the same bytes, so
            // its empty value cell follows the loader's rules.
            ASSERT_GE(want.LoadBuffer(own.data(), own.size()), 0);
            EXPECT_EQ(Snapshot(d), Snapshot(want));
        } else {
            ExpectTable(d, {{"A1"}, {"g1", "g2"}, {"x", "y"}, {{1.5f}, {NA}}});
        }
    }
}

// The real GEO DataSet: every value is the nearest float of its text.
TEST(Import, RealGds507)
{
    const fs::path file = fs::path(KORVALENT_SOURCE_ROOT) / ".." / "shared" / "data" / "GDS507.soft.gz";
    // The real file is optional; without it the test is skipped, not failed.
    if (!fs::exists(file)) GTEST_SKIP() << file << " is absent";
    cExprData d;
    cImportResult r;
    ASSERT_EQ(ReadTable(d, file.c_str(), cImportOptions{}, &r), "");
    EXPECT_EQ(r.format, cTableFormat::Soft);
    ASSERT_EQ(d.nGenes, 22645);
    ASSERT_EQ(d.nArrays, 17);
    EXPECT_STREQ(d.ArrayName[0], "GSM11815");
    EXPECT_STREQ(d.ArrayName[16], "GSM12448");

    // The table read independently: zlib, tab splitting, from_chars.
    gzFile f = gzopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buf[1 << 16];
    // The whole file is inflated in 64 KiB reads, independently of the importer's reader.
    for (int got; (got = gzread(f, buf, sizeof buf)) > 0;)
        text.append(buf, std::size_t(got));
    gzclose(f);
    std::istringstream in(text);
    std::string line;
    // Skips the metadata up to the table marker.
    while (std::getline(in, line) && line != "!dataset_table_begin") {
    }
    std::getline(in, line); // header
    int g = 0, checked = 0;
    while (std::getline(in, line) && line != "!dataset_table_end") {
        // Every 37th row is checked: 613 rows of 17 values, 10421 cells, which clears the 10000
        // required below.
        if (g % 37 == 0) {
            std::vector<std::string> cells;
            std::istringstream row(line);
            for (std::string c; std::getline(row, c, '\t');)
                cells.push_back(c);
            // Each row has 19 cells: ID_REF, IDENTIFIER and 17 sample values.
            ASSERT_EQ(cells.size(), 19u);
            EXPECT_STREQ(d.GeneID[g], cells[0].c_str());
            EXPECT_STREQ(d.GeneName[g], cells[1].c_str());
            for (int a = 0; a < 17; ++a) {
                const std::string& c = cells[std::size_t(a) + 2];
                double v = 0;
                ASSERT_EQ(std::from_chars(c.data(), c.data() + c.size(), v).ec, std::errc()) << c;
                // Parsing as a double and then converting to float must give the same float as the
                // importer, value for value.
                EXPECT_EQ(d.Data[g][a], static_cast<float>(v)) << "row " << g << " cell " << c;
                ++checked;
            }
        }
        ++g;
    }
    EXPECT_EQ(g, 22645);
    EXPECT_GT(checked, 10000);
}

} // namespace
