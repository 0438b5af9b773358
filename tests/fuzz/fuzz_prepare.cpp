// Fuzz target: preparation of a small table. The first byte chooses the steps,
// the next 48 give the 12 values of a 4 x 3 table (any bit pattern, NaN and
// infinities too), the rest is the annotation file (read from a memfd, plain
// or gzip as the bytes make it). A failure must leave the table exactly as it
// was; a success must leave a consistent table no larger than before, whose
// missing values are all +inf, with its statistics recomputed.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "ExprData.h"
#include "Prepare.h"

namespace {

class cQuietData : public cExprData {
  public:
    void Print(const char* text) override
    {
        if (std::strcmp(text, "Memory leak detected!") == 0) std::abort();
    }
};

void Require(bool ok)
{
    if (!ok) std::abort();
}

constexpr int Genes = 4, Arrays = 3;

void Fill(cExprData& d, const std::uint8_t* values)
{
    d.Alloc(Genes, Arrays);
    const char* const ids[Genes] = {"p1", "p2", "p1", "p4"};
    const char* const names[Genes] = {"A", "", "A", "B"};
    for (int g = 0; g < Genes; ++g) {
        std::snprintf(d.GeneID[g], cExprData::IDLen, "%s", ids[g]);
        std::snprintf(d.GeneName[g], cExprData::NameLen, "%s", names[g]);
        unsigned present = 0;
        for (int a = 0; a < Arrays; ++a) {
            std::memcpy(&d.Data[g][a], values + 4 * (g * Arrays + a), 4);
            present += IsPresent(d.Data[g][a]);
        }
        d.nPresent[g] = present;
    }
    d.CalcStat();
}

bool SameBits(const cExprData& a, const cExprData& b)
{
    if (a.nGenes != b.nGenes || a.nArrays != b.nArrays) return false;
    for (int g = 0; g < a.nGenes; ++g) {
        if (std::strcmp(a.GeneID[g], b.GeneID[g]) != 0 || std::strcmp(a.GeneName[g], b.GeneName[g]) != 0 ||
            a.nPresent[g] != b.nPresent[g] ||
            std::memcmp(a.Data[g], b.Data[g], 4 * std::size_t(a.nArrays)) != 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 + 4 * Genes * Arrays) return 0;
    const std::uint8_t pick = data[0];
    const std::uint8_t* values = data + 1;
    const std::uint8_t* text = values + 4 * Genes * Arrays;
    const std::size_t textSize = size - std::size_t(text - data);

    const int fd = ::memfd_create("annotation", 0);
    if (fd < 0) return 0;
    Require(::write(fd, text, textSize) == static_cast<ssize_t>(textSize));
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    cPrepOptions o;
    if (pick & 1) o.annotation = path;
    o.dropUnannotated = pick & 2;
    o.log2 = pick & 4;
    o.log2Offset = (pick & 8) ? -1 : 1;
    o.minPresent = (pick & 16) ? 0.5 : 0;
    o.dropConstant = pick & 32;
    o.topN = (pick & 64) ? 2 : 0;
    o.topBy = static_cast<cTopBy>(pick % 3);
    o.collapse = static_cast<cCollapse>((pick >> 3) % 3);
    o.quantile = pick & 128;
    if (textSize > 0 && (text[0] & 1)) o.symbolColumn = "Gene ID";

    cQuietData d, before;
    Fill(d, values);
    Fill(before, values);
    std::vector<cPrepStep> steps;
    const std::string why = Prepare(d, o, steps);
    if (!why.empty()) {
        Require(steps.empty());
        Require(SameBits(d, before));
    } else {
        Require(d.nGenes >= 1 && d.nGenes <= Genes && d.nArrays == Arrays);
        Require(steps.size() <= 7 && (steps.empty() || steps.back().genesAfter == d.nGenes));
        for (int g = 0; g < d.nGenes; ++g) {
            unsigned present = 0;
            for (int a = 0; a < Arrays; ++a) {
                const float v = d.Data[g][a];
                Require(IsPresent(v) || v == std::numeric_limits<float>::infinity());
                present += IsPresent(v);
            }
            Require(present == d.nPresent[g]);
            Require(std::strlen(d.GeneName[g]) < cExprData::NameLen);
        }
        cQuietData again;
        again.Alloc(d.nGenes, Arrays);
        for (int g = 0; g < d.nGenes; ++g) {
            std::memcpy(again.Data[g], d.Data[g], 4 * Arrays);
            again.nPresent[g] = d.nPresent[g];
        }
        again.CalcStat();
        Require(std::memcmp(&again.TotalMean, &d.TotalMean, 4) == 0);
    }
    ::close(fd);
    return 0;
}
