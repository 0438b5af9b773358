// Rows of the co-expression calculation computed into a caller's buffer, for
// drivers that never hold the whole matrix (the edge list). The same kernels,
// per-pair paths and options as CalcCE, so every value is the same bit for bit.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class cExprData;
struct cCEOptions;

class cCETiles {
  public:
    cCETiles();
    ~cCETiles();
    cCETiles(const cCETiles&) = delete;
    cCETiles& operator=(const cCETiles&) = delete;

    // Checks the parameters as CalcCE does (a refusal is printed through d as
    // a message) and packs the table. 1 when ready, -1 refused, 0 memory short.
    int Prepare(cExprData& d, int p, float t, const cCEOptions& o);

    // Working space of one thread.
    class cScratch;
    struct cScratchDelete {
        void operator()(cScratch* s) const;
    };
    using cScratchPtr = std::unique_ptr<cScratch, cScratchDelete>;
    cScratchPtr NewScratch() const; // null when memory is short

    // Rows begin .. end-1 against every partner j > i: the upper cell of (i, j)
    // at tile[(i - begin) * nGenes + j], the hits of row i (partners in
    // increasing order and their values v = r^p) in J[i - begin], V[i - begin],
    // which must be empty. Throws std::bad_alloc when memory is short.
    void Rows(int begin, int end, std::int8_t* tile, std::vector<std::int32_t>* J, std::vector<double>* V,
              cScratch& scratch) const;

  private:
    struct cImpl;
    std::unique_ptr<cImpl> Impl;
};
