/*
 * Gets a table into a cExprData in two ways. ReadTable with no options reads a file with default
 * import options. TableFromValues copies a caller's strided doubles and text lists into a newly
 * allocated table, then calls CalcStat for its statistics. CopyTableField is the shared rule for
 * cutting a text into a fixed-width field.
 */
#include "TableInput.h"

#include "ExprData.h"
#include "Import.h"
#include "Memory.h"

#include <cmath>
#include <cstdint>
#include <limits>

std::string ReadTable(cExprData& d, const char* path)
{
    return ReadTable(d, path, cImportOptions{});
}

void CopyTableField(const std::string& text, char* dst, int width, bool dropBlanks)
{
    int kept = 0;
    for (char c : text) {
        // Stopping at width - 1 leaves room for the terminator; for example width 4 and the text
        // ab"cd give "abc", since the quote is skipped and not counted.
        if (kept >= width - 1 || c == '\0') break;
        if (c == '"' || (dropBlanks && (c == ' ' || c == '\t'))) continue;
        dst[kept++] = c;
    }
    dst[kept] = '\0';
}

namespace {

void CopyField(const std::vector<std::string>& texts, std::size_t i, char* dst, int width, bool dropBlanks)
{
    static const std::string none;
    CopyTableField(i < texts.size() ? texts[i] : none, dst, width, dropBlanks);
}

} // namespace

std::string TableFromValues(cExprData& d, const double* x, std::ptrdiff_t rowStride, std::ptrdiff_t colStride,
                            int genes, int arrays, const std::vector<std::string>& ids,
                            const std::vector<std::string>& names, const std::vector<std::string>& arrayNames)
{
    if (genes < 0 || arrays < 0) return "The table size is negative.";
    if (!x && genes > 0 && arrays > 0) return "No values were given.";
    // The estimate is 4 bytes per value plus 316 bytes per gene; for example 1000 genes x 10
    // arrays gives 40,000 + 316,000 bytes.
    const double bytes = double(genes) * double(arrays) * 4.0 + double(genes) * 316.0;
    if (std::string why = MemoryShortfall(static_cast<std::uint64_t>(bytes), "the table"); !why.empty()) return why;
    d.Alloc(genes, arrays);
    // The sizes Alloc left are checked, and any mismatch is reported as too little memory.
    if (d.nGenes != genes || d.nArrays != arrays) return "Not enough memory for the table.";
    for (int g = 0; g < genes; ++g) {
        CopyField(ids, std::size_t(g), d.GeneID[g], cExprData::IDLen, false);
        CopyField(names, std::size_t(g), d.GeneName[g], cExprData::NameLen, false);
        float* row = d.Data[g];
        unsigned present = 0;
        for (int a = 0; a < arrays; ++a) {
            // Strides count doubles: a row-major block uses rowStride = arrays and colStride = 1,
            // a column-major one rowStride = 1 and colStride = genes.
            const double v = x[std::ptrdiff_t(g) * rowStride + std::ptrdiff_t(a) * colStride];
            if (std::isfinite(v)) {
                // As the loader: the nearest float; beyond the float range
                // that is an infinity, read but never present in the sums.
                row[a] = static_cast<float>(v);
                ++present;
            } else {
                // A missing value is stored as infinity and not counted in nPresent, so it differs
                // from an overflowed present value only in the count.
                row[a] = std::numeric_limits<float>::infinity();
            }
        }
        d.nPresent[g] = present;
    }
    for (int a = 0; a < arrays; ++a)
        CopyField(arrayNames, std::size_t(a), d.ArrayName[a], cExprData::ArrayLen, true);
    d.CalcStat();
    return {};
}
