// The measures against R: Spearman against cor(method = "spearman") with
// pairwise-complete observations, biweight midcorrelation against the
// co-expression package's bicor. Skipped with a message where R or the
// package is absent.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/ExprData.h"
#include "engine/Measures.h"

namespace {

namespace fs = std::filesystem;

// Runs an R script; its standard output, or nothing when R did not run it.
bool RunR(const std::string& script, std::string& out)
{
    // The folder name carries the process id, so two test processes running at once write
    // different script files. remove_all deletes the folder again after R has finished.
    const fs::path dir = fs::temp_directory_path() / ("korvalent-measures-r-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "check.R";
    std::ofstream(file) << script;
    // The script path is wrapped in single quotes for the shell, and R's error stream is
    // discarded, so out receives only what the script prints.
    const std::string cmd = "Rscript --vanilla '" + file.string() + "' 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return false;
    char buf[4096];
    std::size_t n;
    out.clear();
    // The pipe is read in chunks until fread returns 0 at its end.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int rc = ::pclose(p);
    fs::remove_all(dir);
    // Only a zero exit status counts as success, even when some output was read.
    return rc == 0;
}

bool HaveR()
{
    std::string out;
    // R counts as present only if it both exits with 0 and prints exactly "ok".
    return RunR("cat('ok')", out) && out == "ok";
}

// Values on a coarse grid (ties) with missing values where asked.
void Fill(cExprData& d, int genes, int arrays, double missing, unsigned seed)
{
    d.Alloc(genes, arrays);
    // A fixed seed gives the same table on every run, so a failing pair can be reproduced.
    std::srand(seed);
    for (int g = 0; g < genes; ++g) {
        unsigned present = 0;
        for (int k = 0; k < arrays; ++k) {
            const double u = std::rand() / (RAND_MAX + 1.0), w = std::rand() / (RAND_MAX + 1.0);
            // Scaling by 8, rounding and dividing by 4 puts values on a grid of quarters, so ties
            // are common: u = 0.3 with no trend gives round(2.4) / 4 = 0.5. Genes with g % 3 of 1
            // or 2 get a rise across the arrays, so their columns correlate.
            float v = static_cast<float>(std::round((u + 0.7 * (g % 3) * k / arrays) * 8) / 4);
            // Infinity marks a missing value. Since w is uniform in [0, 1), each value is dropped
            // with probability missing, and with 0 none is dropped.
            if (w < missing) v = std::numeric_limits<float>::infinity();
            d.Data[g][k] = v;
            present += std::isfinite(v);
        }
        // nPresent holds the count of finite values of the gene.
        d.nPresent[g] = present;
    }
}

// The table as R code: a matrix with genes as columns.
std::string RMatrix(const cExprData& d)
{
    std::ostringstream s;
    // Seventeen significant digits let R read back exactly the values the table holds.
    s.precision(17);
    s << "x <- matrix(c(";
    for (int g = 0; g < d.nGenes; ++g)
        for (int k = 0; k < d.nArrays; ++k) {
            // Values are written gene by gene. R fills a matrix column by column, so with nrow =
            // nArrays each gene becomes one column.
            if (g || k) s << ",";
            if (std::isfinite(d.Data[g][k]))
                s << d.Data[g][k];
            else
                s << "NA";
        }
    s << "), nrow = " << d.nArrays << ")\n";
    return s.str();
}

// Collects whitespace-separated numbers up to the first token that does not parse. An NA would end
// the list early, which the callers' size checks then catch.
std::vector<double> Numbers(const std::string& text)
{
    std::istringstream s(text);
    std::vector<double> v;
    for (double x; s >> x;)
        v.push_back(x);
    return v;
}

} // namespace

TEST(MeasuresR, SpearmanMatchesRWithMissingValuesAndTies)
{
    if (!HaveR()) GTEST_SKIP() << "Rscript is not installed; Spearman is not checked against R";
    cExprData d;
    Fill(d, 12, 30, 0.15, 3);
    std::string out;
    // R prints the matrix in column order, one full-precision value per line, so the entry for
    // genes a and b lands at index b * nGenes + a.
    ASSERT_TRUE(RunR(RMatrix(d) + "r <- cor(x, method = 'spearman', use = 'pairwise.complete.obs')\n"
                                  "cat(sprintf('%.17g', r), sep = '\\n')\n",
                     out));
    const std::vector<double> r = Numbers(out);
    ASSERT_EQ(r.size(), std::size_t(d.nGenes * d.nGenes));
    for (int a = 0; a < d.nGenes; ++a)
        for (int b = 0; b < d.nGenes; ++b)
            if (a != b) EXPECT_NEAR(SpearmanReference(d, a, b), r[std::size_t(b) * d.nGenes + a], 1e-12) << a << "," << b;
}

TEST(MeasuresR, BicorMatchesTheCoexpressionPackage)
{
    std::string out;
    // The package is checked in a run of its own, so a missing package skips the test instead of
    // failing it.
    if (!HaveR() || !RunR("suppressMessages(library(WGCNA)); cat('ok')", out) || out != "ok")
        GTEST_SKIP() << "R or its WGCNA package is not installed; bicor is not checked against R";
    cExprData d;
    // No value is missing in this table.
    Fill(d, 12, 25, 0.0, 5);
    // A gene with median absolute deviation 0 takes the Pearson fallback.
    for (int k = 0; k < d.nArrays; ++k)
        d.Data[4][k] = k % 4 == 0 ? static_cast<float>(k) : 2.0f;
    ASSERT_TRUE(RunR(RMatrix(d) + "suppressMessages(library(WGCNA))\n"
                                  "r <- bicor(x)\n"
                                  "cat(sprintf('%.17g', r), sep = '\\n')\n",
                     out));
    const std::vector<double> r = Numbers(out);
    ASSERT_EQ(r.size(), std::size_t(d.nGenes * d.nGenes));
    for (int a = 0; a < d.nGenes; ++a)
        for (int b = 0; b < d.nGenes; ++b)
            if (a != b) EXPECT_NEAR(BicorReference(d, a, b), r[std::size_t(b) * d.nGenes + a], 1e-10) << a << "," << b;
}
