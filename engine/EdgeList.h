// The co-expression relation without the matrix: only the co-expressed pairs
// are kept (in memory up to a bound, then in a temporary file), so a table of
// any number of genes needs memory for its values and its pairs only. The
// results (pairs, nCE, CELevel, nCEGenes, patterns) are those of CalcCE and
// FindPatterns on the dense matrix, bit for bit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class cExprData;
struct cCEOptions;

// One co-expressed pair i < j: the matrix's upper cell trunc(100 r) and lower
// cell trunc(100 r^p), which may be 0 for a weak r^p.
struct cEdge {
    std::int32_t I = 0;
    std::int32_t J = 0;
    std::int8_t Upper = 0;
    std::int8_t Lower = 0;
};

// The pairs in the order added (the calculation adds them by row, then
// partner). Past MemoryBytes of pairs in memory, the rest go to a temporary
// file (in TMPDIR, else /tmp) that disappears with the list.
class cEdgeList {
  public:
    explicit cEdgeList(std::uint64_t memoryBytes = std::uint64_t(256) << 20);
    ~cEdgeList();
    cEdgeList(const cEdgeList&) = delete;
    cEdgeList& operator=(const cEdgeList&) = delete;

    // False when the spill file cannot be written; Error says why.
    bool Add(const cEdge& e);
    void Clear();
    std::int64_t Size() const { return Count; }
    bool Spilled() const { return Spill != nullptr; }
    const std::string& Error() const { return Why; }

    // Calls visit with consecutive runs of pairs, in order; stops when visit
    // returns false. False when the spill file cannot be read back.
    bool ForEach(const std::function<bool(const cEdge* pairs, std::size_t count)>& visit) const;

  private:
    bool Flush();
    std::uint64_t Bound;
    std::vector<cEdge> Buffer;
    std::FILE* Spill = nullptr;
    std::int64_t Count = 0;
    std::string Why;
};

// The hits of one row as the calculation hands them over, in row order: the
// partners j > i in increasing order, their values v = r^p and upper cells.
// Returning false ends the calculation (as a failure).
using cEdgeRowFn =
    std::function<bool(int i, const std::int32_t* j, const double* v, const std::int8_t* upper, std::size_t count)>;

// The rows of block k (0-based) of `blocks`: consecutive row ranges with about
// the same number of pairs (i, j > i) each. Every row belongs to one block.
void EdgeBlockRows(int nGenes, int k, int blocks, int& begin, int& end);

// The calculation of CalcCE with any measure and options, for rows begin ..
// end-1 (end < 0: every row), keeping the pairs in edges (when not null) and
// handing each row to onRow (when set). Progress, messages, threads and
// cancelling (Stop) as CalcCE; nCE, CELevel and nCEGenes are CalcCE's when
// every row is computed. Returns 1 when done, -1 when refused (the message is
// printed), cancelled, short of memory or a pair could not be kept.
int CalcCEEdges(cExprData& d, int p, float t, const cCEOptions& o, cEdgeList* edges, int begin = 0, int end = -1,
                const cEdgeRowFn& onRow = {});

// Adds one pair to the counts and strengths in the order CalcCE does; the
// pairs must arrive by row, then partner. EdgeTallyBegin clears, EdgeTallyEnd
// finishes as CalcCE does (nCEGenes, CELevel divided by the gene count).
void EdgeTallyBegin(cExprData& d);
inline void EdgeTally(cExprData& d, int i, int j, double v);
void EdgeTallyEnd(cExprData& d);

// FindPatterns over the pairs: the same labels as on the dense matrix. False
// when memory is short or the pairs cannot be read (patterns then cleared).
bool FindPatternsEdges(cExprData& d, const cEdgeList& edges);

// The upper cell of any pair a != b as the calculation writes it (computed from
// the data by the per-pair definition of the measure).
std::int8_t EdgeUpperCell(const cExprData& d, const cCEOptions& o, int a, int b);

#include "ExprData.h"
#include "ce_steps.h"

inline void EdgeTally(cExprData& d, int i, int j, double v)
{
    ++d.nCE[i];
    ++d.nCE[j];
    CEAddLevel(d.CELevel[i], v);
    CEAddLevel(d.CELevel[j], v);
}
