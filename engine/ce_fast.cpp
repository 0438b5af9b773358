// Threaded driver of the co-expression kernels.
//
// Rows are cut into chunks of about equal pair count. Any thread computes a
// chunk: the upper cells and the lower cells of its hits are written at once
// (each cell belongs to one row, so to one thread), the hits with their
// values v are kept per row. The calling thread applies finished chunks
// strictly in row order: per-gene counts and strengths are accumulated in the
// order of the one-threaded definition, and the progress texts are printed
// with the running count they would have there. Only a bounded window of
// chunks may run ahead of that order, which bounds the memory for hits.
#include "ce_fast.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "CEMatrix.h"
#include "ExprData.h"
#include "Measures.h"
#include "ce_kernels.h"
#include "ce_reference.h"
#include "ce_steps.h"
#include "ce_tiles.h"

// Where the hits of the rows being computed go: per row, the partners j in
// increasing order and their values v.
struct CEHitSink {
    int i0 = 0;
    int p = 1;
    std::int8_t* cells = nullptr;
    std::size_t stride = 0;
    std::vector<std::int32_t>* j = nullptr; // row i at j[i - i0]
    std::vector<double>* v = nullptr;
    // Options that can turn a hit down; off by default. Presence bits of
    // gene g at Pres[g * words], for the common-array count.
    bool Signed = false;
    int MinCommon = 0;
    const std::uint64_t* Pres = nullptr;
    int Words = 0;
    // Rows computed into a tile (cCETiles): the lower cells are not written.
    bool NoLower = false;
};

namespace {

int CommonOf(const CEHitSink* sink, int i, int j)
{
    const std::uint64_t* a = sink->Pres + static_cast<std::size_t>(i) * sink->Words;
    const std::uint64_t* b = sink->Pres + static_cast<std::size_t>(j) * sink->Words;
    int c = 0;
    for (int w = 0; w < sink->Words; ++w)
        c += __builtin_popcountll(a[w] & b[w]);
    return c;
}

// Records the hit (i, j) with value r unless an option turns it down.
inline void EmitHit(CEHitSink* sink, int i, int j, double r)
{
    if (sink->Signed && !(r > 0)) return;
    if (sink->MinCommon > 3 && CommonOf(sink, i, j) < sink->MinCommon) return;
    const double v = sink->p == 1 ? r : CEPowerOf(r, sink->p);
    if (!sink->NoLower)
        sink->cells[static_cast<std::size_t>(j) * sink->stride + static_cast<std::size_t>(i)] = CECell(v);
    sink->j[i - sink->i0].push_back(j);
    sink->v[i - sink->i0].push_back(v);
}

} // namespace

void CEEmitHits(CEHitSink* sink, int i, int j0, const double* r, unsigned mask)
{
    if (sink->Signed || sink->MinCommon > 3) {
        for (unsigned h = mask; h; h &= h - 1)
            EmitHit(sink, i, j0 + __builtin_ctz(h), r[__builtin_ctz(h)]);
        return;
    }
    std::vector<std::int32_t>& js = sink->j[i - sink->i0];
    std::vector<double>& vs = sink->v[i - sink->i0];
    std::size_t at = js.size();
    js.resize(at + static_cast<std::size_t>(__builtin_popcount(mask)));
    vs.resize(js.size());
    for (unsigned h = mask; h; h &= h - 1) {
        const int l = __builtin_ctz(h);
        const double v = sink->p == 1 ? r[l] : CEPowerOf(r[l], sink->p);
        if (!sink->NoLower)
            sink->cells[static_cast<std::size_t>(j0 + l) * sink->stride + static_cast<std::size_t>(i)] =
                CECell(v);
        js[at] = j0 + l;
        vs[at] = v;
        ++at;
    }
}

// ---------------------------------------------------------------- dispatch

namespace {

std::atomic<int> gForcedIsa{static_cast<int>(CEIsa::Auto)};

CEIsa BestIsa()
{
    if (CEIsaSupported(CEIsa::Avx512)) return CEIsa::Avx512;
    if (CEIsaSupported(CEIsa::Avx2)) return CEIsa::Avx2;
    return CEIsa::Portable;
}

CERowGroupFn KernelFor(CEIsa isa)
{
    switch (isa) {
#if defined(KORVALENT_X86)
    case CEIsa::Avx512:
        return CERowGroupAvx512;
    case CEIsa::Avx2:
        return CERowGroupAvx2;
#endif
    default:
        return CERowGroupPortable;
    }
}

std::atomic<bool> gRankVnni{true};

CERankRowFn RankKernelFor(CEIsa isa)
{
    switch (isa) {
#if defined(KORVALENT_X86)
    case CEIsa::Avx512:
        return gRankVnni && __builtin_cpu_supports("avx512vnni") ? CERankRowAvx512Vnni : CERankRowAvx512;
    case CEIsa::Avx2:
        return CERankRowAvx2;
#endif
    default:
        return CERankRowPortable;
    }
}

} // namespace

void CESetRankVnni(bool allowed)
{
    gRankVnni = allowed;
}

bool CEIsaSupported(CEIsa isa)
{
    switch (isa) {
    case CEIsa::Auto:
    case CEIsa::Portable:
        return true;
#if defined(KORVALENT_X86)
    case CEIsa::Avx2:
        return __builtin_cpu_supports("avx2");
    case CEIsa::Avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#endif
    default:
        return false;
    }
}

void CESetIsa(CEIsa isa)
{
    gForcedIsa = static_cast<int>(CEIsaSupported(isa) ? isa : CEIsa::Auto);
}

namespace {

// KORVALENT_KERNEL=portable, avx2 or avx512 chooses the kernel where no
// CESetIsa did (comparisons, tests of a whole program); anything else, or
// a kernel the processor lacks, leaves the choice automatic.
CEIsa IsaFromEnvironment()
{
    const char* v = std::getenv("KORVALENT_KERNEL");
    if (!v) return CEIsa::Auto;
    const std::string name(v);
    const CEIsa isa = name == "portable" ? CEIsa::Portable
                      : name == "avx2"   ? CEIsa::Avx2
                      : name == "avx512" ? CEIsa::Avx512
                                         : CEIsa::Auto;
    return CEIsaSupported(isa) ? isa : CEIsa::Auto;
}

} // namespace

CEIsa CEActiveIsa()
{
    CEIsa forced = static_cast<CEIsa>(gForcedIsa.load());
    if (forced == CEIsa::Auto) forced = IsaFromEnvironment();
    return forced == CEIsa::Auto ? BestIsa() : forced;
}

const char* CEIsaName(CEIsa isa)
{
    switch (isa) {
    case CEIsa::Portable:
        return "portable";
    case CEIsa::Avx2:
        return "AVX2";
    case CEIsa::Avx512:
        return "AVX-512";
    default:
        return "auto";
    }
}

// ---------------------------------------------------------------- packing

namespace {

// An array of T on a 64-byte boundary; empty on allocation failure.
template <typename T> class cAligned {
  public:
    ~cAligned() { Release(); }
    bool Alloc(std::size_t count)
    {
        Release();
        const std::size_t bytes = std::max<std::size_t>(count, 1) * sizeof(T);
        P = static_cast<T*>(::operator new[](bytes, std::align_val_t(64), std::nothrow));
        if (P) std::memset(static_cast<void*>(P), 0, bytes);
        return P != nullptr;
    }
    T* get() const { return P; }

  private:
    void Release()
    {
        if (P) ::operator delete[](P, std::align_val_t(64));
        P = nullptr;
    }
    T* P = nullptr;
};

struct cPrepStore {
    cAligned<double> Y, Mean, SD, MMean, MSD, InvSD, InvMSD, SumSq, Sum, SumAbs;
    cAligned<std::int32_t> GapBegin, GapK;
    cAligned<std::uint8_t> LaneMask, FullMask, ZeroFullMask, ZeroPresMask;
    cAligned<std::uint64_t> Bits;
    cAligned<float> Z, Kappa, ZPrefix, BlockMax;
    cAligned<double> ZSum;
};

// Transformed values standing in for the table: every gene counts as fully
// present with Rows[g * m + k]; Zero[g] marks genes that correlate 0 in the
// kernel (their pairs are computed elsewhere). Centre: the kernel applies
// Pearson's formula to the rows; otherwise it returns their plain dot product.
struct cDense {
    const double* Rows = nullptr;
    const unsigned char* Zero = nullptr;
    bool Centre = true;
};

bool BuildPrep(const cExprData& d, double T, cCEMatrix& M, cPrepStore& S, CEPrep& P,
               const cDense* dense = nullptr)
{
    const int n = d.nGenes, m = std::max(d.nArrays, 0);
    const int nb = (n + 7) / 8;
    const int words = (m + 63) / 64;
    const std::size_t lanes = static_cast<std::size_t>(nb) * 8;
    // Sizes that do not fit the address space cannot be packed.
    if (double(lanes) * double(m) * 8.0 > double(PTRDIFF_MAX) / 4) return false;
    if (!S.Y.Alloc(lanes * m) || !S.LaneMask.Alloc(static_cast<std::size_t>(nb) * m) ||
        !S.Bits.Alloc(lanes * words) || !S.Mean.Alloc(lanes) || !S.SD.Alloc(lanes) || !S.MMean.Alloc(lanes) ||
        !S.MSD.Alloc(lanes) || !S.InvSD.Alloc(lanes) || !S.InvMSD.Alloc(lanes) || !S.SumSq.Alloc(lanes) ||
        !S.Sum.Alloc(lanes) || !S.SumAbs.Alloc(lanes) ||
        !S.GapBegin.Alloc(static_cast<std::size_t>(nb) + 1) || !S.FullMask.Alloc(nb) ||
        !S.ZeroFullMask.Alloc(nb) || !S.ZeroPresMask.Alloc(nb))
        return false;
    // Screening data: unit-length rows (the table's or centred rows, centred
    // and scaled here; the plain dot product's rows are unit length already).
    const std::size_t lanes16 = (static_cast<std::size_t>(n) + 15) / 16 * 16;
    const bool screen = m >= 3 && S.Z.Alloc(lanes16 * m) && S.Kappa.Alloc(lanes16) && S.ZSum.Alloc(lanes16) &&
                        S.ZPrefix.Alloc(lanes16) && S.BlockMax.Alloc(lanes16 / 8);
    if (screen)
        for (std::size_t g = 0; g < lanes16; ++g)
            S.Kappa.get()[g] = INFINITY;
    double* Y = S.Y.get();
    std::uint8_t* laneMask = S.LaneMask.get();
    std::uint64_t* bits = S.Bits.get();
    const double dm = m;
    auto prepGene = [&](std::size_t g) {
        const std::size_t b = g >> 3;
        const unsigned bit = 1u << (g & 7);
        S.Mean.get()[g] = 0;
        S.SD.get()[g] = 1;
        S.MMean.get()[g] = 0;
        S.MSD.get()[g] = 1;
        S.InvSD.get()[g] = 1;
        S.InvMSD.get()[g] = 1;
        if (g >= static_cast<std::size_t>(n)) {
            // Padding: never stored, never a hit.
            S.FullMask.get()[b] |= bit;
            S.ZeroFullMask.get()[b] |= bit;
            S.ZeroPresMask.get()[b] |= bit;
            return;
        }
        const float* row = d.Data[g];
        const double* drow = dense ? dense->Rows + g * static_cast<std::size_t>(m) : nullptr;
        auto value = [&](int k) { return drow ? drow[k] : static_cast<double>(row[k]); };
        bool full = true;
        double sumSq = 0, sum = 0, sumAbs = 0;
        for (int k = 0; k < m; ++k) {
            const bool present = drow || IsPresent(row[k]);
            Y[(b * m + k) * 8 + (g & 7)] = present ? value(k) : 0.0;
            if (present) {
                sumSq += value(k) * value(k);
                sum += value(k);
                sumAbs += std::fabs(value(k));
                laneMask[b * m + k] |= bit;
                bits[(b * words + (k >> 6)) * 8 + (g & 7)] |= std::uint64_t(1) << (k & 63);
            } else {
                full = false;
            }
        }
        S.SumSq.get()[g] = sumSq;
        S.Sum.get()[g] = sum;
        S.SumAbs.get()[g] = sumAbs;
        const bool fewPresent = d.nPresent[g] < 3;
        if (fewPresent) S.ZeroPresMask.get()[b] |= bit;
        if (!full) {
            // Pairs with missing values are screened too: the gene's values
            // centred over its own present arrays and scaled to unit length,
            // 0 where missing, and their sum (about 0). Any centre and scale
            // leave the correlation over any set of arrays as it is.
            if (screen && !dense && !fewPresent) {
                double sx = 0;
                int count = 0;
                for (int k = 0; k < m; ++k)
                    if (IsPresent(row[k])) {
                        sx += value(k);
                        ++count;
                    }
                const double mx = sx / count;
                double sxx = 0;
                for (int k = 0; k < m; ++k)
                    if (IsPresent(row[k])) sxx += (value(k) - mx) * (value(k) - mx);
                const double norm = std::sqrt(sxx);
                if (sxx > 0 && std::isfinite(sxx)) {
                    float* z = S.Z.get() + (g >> 4) * 16 * static_cast<std::size_t>(m) + (g & 15);
                    double zsum = 0;
                    for (int k = 0; k < m; ++k) {
                        const float v = IsPresent(row[k]) ? static_cast<float>((value(k) - mx) / norm) : 0.0f;
                        z[static_cast<std::size_t>(k) * 16] = v;
                        zsum += v;
                    }
                    S.ZSum.get()[g] = zsum;
                    const float kappa = static_cast<float>(std::sqrt(sumSq / sxx) * (1 + 1e-6));
                    S.Kappa.get()[g] = std::isfinite(kappa) ? kappa : INFINITY;
                }
            }
            return;
        }
        if (dense && !dense->Centre) {
            S.FullMask.get()[b] |= bit;
            if (dense->Zero[g]) S.ZeroFullMask.get()[b] |= bit;
            if (screen && !dense->Zero[g]) {
                // The definition's dot product of unit vectors strays from the
                // exact one by at most m u times the magnitudes, which add to 1.
                float* z = S.Z.get() + (g >> 4) * 16 * static_cast<std::size_t>(m) + (g & 15);
                for (int k = 0; k < m; ++k)
                    z[static_cast<std::size_t>(k) * 16] = static_cast<float>(value(k));
                S.Kappa.get()[g] = 1.0f;
            }
            return;
        }
        // The same operations, in the same order, as the per-pair definition
        // performs for a pair of fully present genes.
        double sx = 0;
        for (int k = 0; k < m; ++k)
            sx += value(k);
        const double mx = sx / dm;
        double sxx = 0;
        for (int k = 0; k < m; ++k) {
            const double dx = value(k) - mx;
            sxx += dx * dx;
        }
        double sd = std::sqrt(sxx / (dm - 1));
        if (sd == 0) sd = 0.00001;
        S.FullMask.get()[b] |= bit;
        if (fewPresent || m < 3 || sxx == 0 || (dense && dense->Zero[g])) S.ZeroFullMask.get()[b] |= bit;
        S.Mean.get()[g] = mx;
        S.SD.get()[g] = sd;
        S.MMean.get()[g] = dm * mx;
        S.MSD.get()[g] = (dm - 1) * sd;
        S.InvSD.get()[g] = 1 / sd;
        S.InvMSD.get()[g] = 1 / S.MSD.get()[g];
        if (screen && !(S.ZeroFullMask.get()[b] & bit)) {
            const double norm = std::sqrt(sxx);
            float* z = S.Z.get() + (g >> 4) * 16 * static_cast<std::size_t>(m) + (g & 15);
            double zsum = 0;
            for (int k = 0; k < m; ++k) {
                const float v = static_cast<float>((value(k) - mx) / norm);
                z[static_cast<std::size_t>(k) * 16] = v;
                zsum += v;
            }
            S.ZSum.get()[g] = zsum;
            const float kappa = static_cast<float>(std::sqrt(sumSq / sxx) * (1 + 1e-6));
            S.Kappa.get()[g] = std::isfinite(kappa) ? kappa : INFINITY;
        }
    };
    // Bounds of the single-precision sums' rounding, which grows with the
    // partial sums: sqrt(sum over k of (m - k) z_k^2), rounded up.
    auto prefixBlock = [&](std::size_t b16) {
        const float* z = S.Z.get() + b16 * 16 * static_cast<std::size_t>(m);
        double a[16] = {};
        for (int k = 0; k < m; ++k)
            for (int l = 0; l < 16; ++l) {
                const double v = z[static_cast<std::size_t>(k) * 16 + l];
                a[l] += double(m - k) * v * v;
            }
        float kmax = 0, pmax = 0;
        for (int l = 0; l < 16; ++l) {
            const std::size_t g = b16 * 16 + l;
            S.ZPrefix.get()[g] = static_cast<float>(std::sqrt(a[l]) * (1 + 1e-6));
            // The block's largest, over the lanes the screening of fully
            // present pairs decides by value.
            const std::uint8_t bit = static_cast<std::uint8_t>(1u << (g & 7));
            if (g < static_cast<std::size_t>(n) && (S.FullMask.get()[g >> 3] & bit) &&
                !(S.ZeroFullMask.get()[g >> 3] & bit)) {
                kmax = std::max(kmax, S.Kappa.get()[g]);
                pmax = std::max(pmax, S.ZPrefix.get()[g]);
            }
        }
        S.BlockMax.get()[2 * b16] = kmax;
        S.BlockMax.get()[2 * b16 + 1] = pmax;
    };
    // Blocks of 16 genes share no byte of the masks: threads take a range each.
    const std::size_t blocks16 = (lanes + 15) / 16;
    auto prepBlocks = [&](std::size_t from, std::size_t to) {
        for (std::size_t b16 = from; b16 < to; ++b16) {
            for (std::size_t g = 16 * b16; g < std::min(16 * b16 + 16, lanes); ++g)
                prepGene(g);
            if (screen) prefixBlock(b16);
        }
    };
    const int threads = double(n) * double(m) < 1e5 ? 1 : std::min(CEThreadCount(d.nThreads), 8);
    RunParts(threads, [&](int t) { prepBlocks(blocks16 * t / threads, blocks16 * (t + 1) / threads); });
    // Each lane's missing arrays, slot by slot across the block, for kernels
    // that take the sums over common arrays as whole-gene sums less the gaps.
    std::size_t gaps = 0;
    std::vector<int> count(8);
    for (int b = 0; b < nb; ++b) {
        int slots = 0;
        for (int l = 0; l < 8 && 8 * b + l < n; ++l) {
            int c = 0;
            for (int k = 0; k < m; ++k)
                c += !(laneMask[static_cast<std::size_t>(b) * m + k] >> l & 1);
            slots = std::max(slots, c);
        }
        gaps += static_cast<std::size_t>(slots) * 8;
    }
    if (gaps > static_cast<std::size_t>(INT32_MAX) || !S.GapK.Alloc(std::max<std::size_t>(gaps, 1))) return false;
    gaps = 0;
    for (int b = 0; b < nb; ++b) {
        S.GapBegin.get()[b] = static_cast<std::int32_t>(gaps);
        std::fill(count.begin(), count.end(), 0);
        int slots = 0;
        for (int l = 0; l < 8 && 8 * b + l < n; ++l) {
            for (int k = 0; k < m; ++k)
                count[l] += !(laneMask[static_cast<std::size_t>(b) * m + k] >> l & 1);
            slots = std::max(slots, count[l]);
        }
        std::int32_t* slot = S.GapK.get() + gaps;
        std::fill(slot, slot + static_cast<std::size_t>(slots) * 8, m); // array m: a row of zeros
        for (int l = 0; l < 8 && 8 * b + l < n; ++l) {
            int s = 0;
            for (int k = 0; k < m; ++k)
                if (!(laneMask[static_cast<std::size_t>(b) * m + k] >> l & 1)) slot[8 * s++ + l] = k;
        }
        gaps += static_cast<std::size_t>(slots) * 8;
    }
    S.GapBegin.get()[nb] = static_cast<std::int32_t>(gaps);
    P.n = n;
    P.m = m;
    P.nb = nb;
    P.words = words;
    P.T = T;
    P.Y = Y;
    P.LaneMask = laneMask;
    P.Bits = bits;
    P.Mean = S.Mean.get();
    P.SD = S.SD.get();
    P.MMean = S.MMean.get();
    P.MSD = S.MSD.get();
    P.InvSD = S.InvSD.get();
    P.InvMSD = S.InvMSD.get();
    P.SumSq = S.SumSq.get();
    P.Sum = S.Sum.get();
    P.SumAbs = S.SumAbs.get();
    P.GapBegin = S.GapBegin.get();
    P.GapK = S.GapK.get();
    P.FullMask = S.FullMask.get();
    P.ZeroFullMask = S.ZeroFullMask.get();
    P.ZeroPresMask = S.ZeroPresMask.get();
    P.Z = screen ? S.Z.get() : nullptr;
    P.Kappa = screen ? S.Kappa.get() : nullptr;
    P.ZSum = screen && !dense ? S.ZSum.get() : nullptr;
    P.ZPrefix = screen ? S.ZPrefix.get() : nullptr;
    P.BlockMax = screen ? S.BlockMax.get() : nullptr;
    P.Cells = M.Cells;
    P.Stride = static_cast<std::size_t>(M.Size());
    return true;
}

// ---------------------------------------------------------------- the run

// ---------------------------------------------------------------- measures

// Per-gene data of the measures other than Pearson, and their exact per-pair
// paths. Spearman and biweight midcorrelation go through the kernels on
// transformed rows for pairs of fully present genes (ranks, biweight
// vectors); every pair with a missing value is computed here over its common
// arrays. Mutual information is computed here for every pair.
class cMeasures {
  public:
    cMeasures(const cExprData& d, const cCEOptions& o) : D(d), O(o), Table(std::max(d.nArrays, 1)) {}

    // False when memory is short.
    bool Build();
    // The kernels' rows, or none where the table itself is used (Pearson) or
    // no kernel runs (mutual information).
    const cDense* Dense() const
    {
        return O.Measure == cCEMeasure::Spearman || O.Measure == cCEMeasure::Bicor ? &DenseRows : nullptr;
    }
    bool IsMI() const { return O.Measure == cCEMeasure::MutualInformation; }
    const std::uint64_t* Presence() const { return Pres.data(); }
    int PresenceWords() const { return Words; }

    struct cWork {
        std::vector<double> A, B, C, E;
        std::vector<int> Common, DropX, DropY;
        std::vector<std::uint32_t> Joint, MargX, MargY;
        std::vector<std::uint16_t> Joints; // four partners' joint tables
        std::vector<std::uint16_t> Base;
        // Ranked pairs: partners, their sums and the kernel's working space.
        std::vector<std::int32_t> RankJ;
        std::vector<CERankSums> RankSums;
        std::vector<std::pair<int, double>> RankHits;
        std::vector<std::int16_t> RankScratch;
        void Resize(int m, int bins)
        {
            const std::size_t sm = static_cast<std::size_t>(std::max(m, 1));
            A.resize(sm);
            B.resize(sm);
            C.resize(sm);
            E.resize(sm);
            Common.resize(sm);
            DropX.resize(sm);
            DropY.resize(sm);
            Base.resize(sm);
            Joint.assign(static_cast<std::size_t>(bins) * bins, 0);
            Joints.assign(static_cast<std::size_t>(4) * bins * bins, 0);
            MargX.assign(static_cast<std::size_t>(bins), 0);
            MargY.assign(static_cast<std::size_t>(bins), 0);
            const std::size_t lanes = RankLanes(m);
            RankScratch.assign(std::max<std::size_t>(sm, 1) * lanes, 0);
        }
    };
    // Padded lanes of the ranked rows.
    static std::size_t RankLanes(int m) { return (static_cast<std::size_t>(std::max(m, 0)) + 63) / 64 * 64; }

    // The exact pairs of rows begin .. end-1 (correlations), or all of their
    // pairs (mutual information): upper cells written, hits recorded in
    // increasing partner order after those the kernel found.
    void Rows(int begin, int end, double T, CEHitSink& sink, cWork& w) const;

  private:
    double Spearman(int i, int j, cWork& w) const;
    // Spearman against every partner in w.RankJ, through the rank kernel.
    void RankedRow(int i, double T, std::int8_t* row, CEHitSink& sink, cWork& w) const;
    double Bicor(int i, int j, cWork& w) const;
    void MIRow(int i, double T, CEHitSink& sink, cWork& w) const;
    double MIPairMissing(int i, int j, cWork& w) const;

    const cExprData& D;
    const cCEOptions& O;
    int Words = 0;
    std::vector<std::uint64_t> Pres; // gene g at g * Words
    std::vector<unsigned char> Full; // fully present
    std::vector<int> Incomplete;     // genes not fully present, increasing
    std::vector<double> Values;      // transformed rows (ranks, biweight vectors)
    std::vector<unsigned char> Zero; // kernel gives 0
    std::vector<std::int16_t> R2;    // Spearman: doubled ranks for the rank kernel
    std::vector<std::uint8_t> R8;    // and as bytes for fewer than 128 arrays
    std::vector<std::uint8_t> Ties;  // and whether a gene has tied values
    std::vector<std::int32_t> MissBegin, MissList;
    // Genes with 3 values or more by number of missing values, then index:
    // those missing k at ByMissing[ByMissingBegin[k] .. ByMissingBegin[k+1]-1].
    std::vector<std::int32_t> ByMissing;
    std::vector<std::size_t> ByMissingBegin;
    // Per number of common arrays n: n mx my (average ranks always have the
    // mean (n + 1) / 2) and, for two genes without ties, (n - 1) sdx sdy.
    std::vector<double> RankCentre, RankDenominator;
    CERankPrep RankPrep;
    CERankRowFn RankKernel = nullptr;
    cDense DenseRows;
    std::vector<std::uint8_t> Bin;     // mutual information: bin of g at k
    std::vector<std::int64_t> MargSum; // its marginal sum over all arrays
    cMITable Table;
};

bool cMeasures::Build()
{
    const int n = D.nGenes, m = std::max(D.nArrays, 0);
    const std::size_t sm = static_cast<std::size_t>(m);
    Words = (m + 63) / 64;
    try {
        Pres.assign(static_cast<std::size_t>(n) * Words, 0);
        Full.assign(static_cast<std::size_t>(n), 0);
        for (int g = 0; g < n; ++g) {
            for (int k = 0; k < m; ++k)
                if (IsPresent(D.Data[g][k]))
                    Pres[g * std::size_t(Words) + (k >> 6)] |= std::uint64_t(1) << (k & 63);
            Full[g] = D.nPresent[g] == static_cast<unsigned>(m);
            if (!Full[g]) Incomplete.push_back(g);
        }
        if (O.Measure == cCEMeasure::Pearson) return true;
        if (IsMI()) {
            Bin.assign(static_cast<std::size_t>(n) * sm, 255);
            MargSum.assign(static_cast<std::size_t>(n), 0);
            std::vector<std::int64_t> count(static_cast<std::size_t>(O.Bins));
            for (int g = 0; g < n; ++g) {
                double lo = INFINITY, hi = -INFINITY;
                for (int k = 0; k < m; ++k)
                    if (IsPresent(D.Data[g][k])) {
                        lo = std::min(lo, double(D.Data[g][k]));
                        hi = std::max(hi, double(D.Data[g][k]));
                    }
                std::fill(count.begin(), count.end(), 0);
                for (int k = 0; k < m; ++k)
                    if (IsPresent(D.Data[g][k])) {
                        const int b = MIBin(D.Data[g][k], lo, hi, O.Bins);
                        Bin[g * sm + k] = static_cast<std::uint8_t>(b);
                        ++count[b];
                    }
                for (std::int64_t c : count)
                    MargSum[g] += Table.L[c];
            }
            return true;
        }
        Values.assign(static_cast<std::size_t>(n) * sm, 0.0);
        Zero.assign(static_cast<std::size_t>(n), 0);
        if (O.Measure == cCEMeasure::Spearman && m <= CERankMaxArrays && !Incomplete.empty()) {
            R2.assign(static_cast<std::size_t>(n) * RankLanes(m), 0);
            Ties.assign(static_cast<std::size_t>(n), 0);
            RankPrep.Ties = Ties.data();
            MissBegin.assign(static_cast<std::size_t>(n) + 1, 0);
            for (int g = 0; g < n; ++g)
                MissBegin[g + 1] = MissBegin[g] + (m - static_cast<int>(D.nPresent[g]));
            MissList.assign(static_cast<std::size_t>(MissBegin[n]), m);
            for (int g = 0; g < n; ++g) {
                int t = MissBegin[g];
                for (int k = 0; k < m; ++k)
                    if (!IsPresent(D.Data[g][k])) MissList[t++] = k;
            }
            RankCentre.assign(sm + 1, 0.0);
            RankDenominator.assign(sm + 1, 0.0);
            for (int c = 3; c <= m; ++c) {
                // As PearsonFromSums computes them from the sums of ranks 1 .. c.
                const double dm = c, sx = c * (c + 1) / 2.0, mx = sx / dm;
                const std::int64_t suu = std::int64_t(2) * c * (c + 1) * (2 * c + 1) / 3,
                                   su = std::int64_t(c) * (c + 1);
                const double sxx = double(c * suu - su * su) / double(4 * c);
                const double sd = PearsonSD(c, sxx);
                RankCentre[c] = dm * mx * mx;
                RankDenominator[c] = (dm - 1) * sd * sd;
            }
            ByMissingBegin.assign(sm + 2, 0);
            for (int g = 0; g < n; ++g)
                if (D.nPresent[g] >= 3) ++ByMissingBegin[static_cast<std::size_t>(m - D.nPresent[g]) + 1];
            for (std::size_t k = 1; k < ByMissingBegin.size(); ++k)
                ByMissingBegin[k] += ByMissingBegin[k - 1];
            ByMissing.resize(ByMissingBegin.back());
            {
                std::vector<std::size_t> next(ByMissingBegin.begin(), ByMissingBegin.end() - 1);
                for (int g = 0; g < n; ++g)
                    if (D.nPresent[g] >= 3)
                        ByMissing[next[static_cast<std::size_t>(m - D.nPresent[g])]++] = g;
            }
            RankPrep.MissBegin = MissBegin.data();
            RankPrep.MissList = MissList.data();
            RankPrep.m = m;
            RankPrep.lanes = static_cast<int>(RankLanes(m));
            RankPrep.words = Words;
            RankPrep.R2 = R2.data();

            RankPrep.Bits = Pres.data();
            RankKernel = RankKernelFor(CEActiveIsa());
        }
        std::vector<double> x(sm), work(sm);
        std::vector<int> order;
        for (int g = 0; g < n; ++g) {
            double* out = Values.data() + g * sm;
            if (O.Measure == cCEMeasure::Spearman) {
                // Ranks over the gene's own present values; a partner's missing
                // values are taken out pair by pair.
                int c = 0;
                for (int k = 0; k < m; ++k)
                    if (IsPresent(D.Data[g][k])) x[c++] = D.Data[g][k];
                AverageRanks(x.data(), c, work.data(), order);
                c = 0;
                for (int k = 0; k < m; ++k)
                    if (IsPresent(D.Data[g][k])) out[k] = work[c++];
                if (!R2.empty()) {
                    std::int16_t* r2 = R2.data() + g * RankLanes(m);
                    for (int k = 0; k < m; ++k)
                        r2[k] = static_cast<std::int16_t>(IsPresent(D.Data[g][k]) ? 2 * out[k] : 0.0);
                    // Tied values share an odd doubled rank or leave an
                    // integer rank out; either way a rank is not an integer
                    // or two ranks are equal. Checking the ranks' values
                    // against 1 .. c is exact.
                    std::vector<unsigned char> seen(static_cast<std::size_t>(c) + 1, 0);
                    for (int q = 0; q < c && !Ties[g]; ++q) {
                        const double r = work[q];
                        const int k = static_cast<int>(r);
                        if (r != k || k < 1 || k > c || seen[k])
                            Ties[g] = 1;
                        else
                            seen[k] = 1;
                    }
                }
                // Incomplete genes: the kernel gives 0, their pairs are exact here.
                Zero[g] = !Full[g];
            } else {
                if (Full[g]) {
                    for (int k = 0; k < m; ++k)
                        x[k] = D.Data[g][k];
                    Zero[g] = !BicorVector(x.data(), m, out, work.data()) || m < 3;
                } else {
                    Zero[g] = 1;
                }
            }
        }
        if (!R2.empty() && m < 128) {
            R8.resize(R2.size());
            for (std::size_t k = 0; k < R2.size(); ++k)
                R8[k] = R2[k] ? static_cast<std::uint8_t>(R2[k]) : std::uint8_t(255);
            RankPrep.R8 = R8.data();
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    DenseRows.Rows = Values.data();
    DenseRows.Zero = Zero.data();
    DenseRows.Centre = O.Measure == cCEMeasure::Spearman;
    return true;
}

double cMeasures::Spearman(int i, int j, cWork& w) const
{
    const int m = D.nArrays;
    const float* x = D.Data[i];
    const float* y = D.Data[j];
    int nc = 0, ndx = 0, ndy = 0;
    for (int k = 0; k < m; ++k) {
        const bool px = IsPresent(x[k]), py = IsPresent(y[k]);
        if (px && py)
            w.Common[nc++] = k;
        else if (px)
            w.DropX[ndx++] = k;
        else if (py)
            w.DropY[ndy++] = k;
    }
    if (nc < 3) return 0;
    // A rank over the common arrays is the gene's own rank less the dropped
    // values below it and half of those tied with it: half-integers, exact, so
    // the values equal those of ranking the common arrays afresh.
    auto rerank = [&](const float* v, const double* own, const int* drop, int nd, double* out) {
        for (int t = 0; t < nc; ++t) {
            const int k = w.Common[t];
            const float vk = v[k];
            double adj = 0;
            for (int q = 0; q < nd; ++q) {
                const float vd = v[drop[q]];
                adj += (vd < vk ? 1.0 : 0.0) + (vd == vk ? 0.5 : 0.0);
            }
            out[t] = own[k] - adj;
        }
    };
    const std::size_t sm = static_cast<std::size_t>(m);
    rerank(x, Values.data() + i * sm, w.DropX.data(), ndx, w.A.data());
    rerank(y, Values.data() + j * sm, w.DropY.data(), ndy, w.B.data());
    return PearsonOfValues(w.A.data(), w.B.data(), nc);
}

void cMeasures::RankedRow(int i, double T, std::int8_t* row, CEHitSink& sink, cWork& w) const
{
    const int count = static_cast<int>(w.RankJ.size());
    if (!count) return;
    w.RankSums.resize(w.RankJ.size());
    RankKernel(RankPrep, i, w.RankJ.data(), count, w.RankSums.data(), w.RankScratch.data());
    // The partners are not in order: hits are reported once sorted.
    w.RankHits.clear();
    for (int q = 0; q < count; ++q) {
        const CERankSums& s = w.RankSums[q];
        double r = 0;
        const bool plain = !Ties[i] && !Ties[w.RankJ[q]];
        if (s.n >= 3 && plain) {
            r = PearsonFinish(s.suv / 4.0, RankCentre[s.n], RankDenominator[s.n]);
        } else if (s.n >= 3) {
            // Doubled ranks: the sums of ranks are su / 2, of products
            // suv / 4; the centred sums of squares are exact quarter-integers.
            const std::int64_t n = s.n;
            const double sxx = double(n * s.suu - std::int64_t(s.su) * s.su) / double(4 * n);
            const double syy = double(n * s.svv - std::int64_t(s.sv) * s.sv) / double(4 * n);
            r = PearsonFromSums(s.n, s.su / 2.0, s.sv / 2.0, s.suv / 4.0, sxx, syy);
        }
        const int j = w.RankJ[q];
        row[j] = CECell(r);
        if (std::fabs(r) > T) w.RankHits.emplace_back(j, r);
    }
    std::sort(
        w.RankHits.begin(), w.RankHits.end(),
        [](const std::pair<int, double>& a, const std::pair<int, double>& b) { return a.first < b.first; });
    for (const auto& [j, r] : w.RankHits)
        EmitHit(&sink, i, j, r);
}

double cMeasures::Bicor(int i, int j, cWork& w) const
{
    const int m = D.nArrays;
    const float* x = D.Data[i];
    const float* y = D.Data[j];
    int nc = 0;
    for (int k = 0; k < m; ++k)
        if (IsPresent(x[k]) && IsPresent(y[k])) {
            w.A[nc] = x[k];
            w.B[nc] = y[k];
            ++nc;
        }
    if (nc < 3) return 0;
    if (!BicorVector(w.A.data(), nc, w.C.data(), w.E.data())) return 0;
    if (!BicorVector(w.B.data(), nc, w.A.data(), w.E.data())) return 0;
    double r = 0;
    for (int k = 0; k < nc; ++k)
        r += w.C[k] * w.A[k];
    return std::clamp(r, -1.0, 1.0);
}

double cMeasures::MIPairMissing(int i, int j, cWork& w) const
{
    const int m = D.nArrays, K = O.Bins;
    const std::uint8_t* bx = Bin.data() + i * static_cast<std::size_t>(m);
    const std::uint8_t* by = Bin.data() + j * static_cast<std::size_t>(m);
    const std::int64_t* dl = Table.DL.data();
    std::int64_t sj = 0, sx = 0, sy = 0;
    int n = 0;
    for (int k = 0; k < m; ++k) {
        if (bx[k] == 255 || by[k] == 255) continue;
        sj += dl[w.Joint[bx[k] * K + by[k]]++];
        sx += dl[w.MargX[bx[k]]++];
        sy += dl[w.MargY[by[k]]++];
        ++n;
    }
    for (int k = 0; k < m; ++k) {
        if (bx[k] == 255 || by[k] == 255) continue;
        w.Joint[bx[k] * K + by[k]] = 0;
        w.MargX[bx[k]] = 0;
        w.MargY[by[k]] = 0;
    }
    return MIFromSums(Table, n, sj, sx, sy);
}

void cMeasures::MIRow(int i, double T, CEHitSink& sink, cWork& w) const
{
    const int n = D.nGenes, m = D.nArrays, K = O.Bins;
    std::int8_t* row = sink.cells + static_cast<std::size_t>(i) * sink.stride;
    if (D.nPresent[i] < 3) return; // every cell of the row stays 0
    const std::uint8_t* bx = Bin.data() + i * static_cast<std::size_t>(m);
    for (int k = 0; k < m; ++k)
        w.Base[k] = static_cast<std::uint16_t>(bx[k] * K);
    const std::int64_t* dl = Table.DL.data();
    std::uint32_t* joint = w.Joint.data();
    const std::size_t cells = static_cast<std::size_t>(K) * K;
    std::uint16_t* const jt[4] = {w.Joints.data(), w.Joints.data() + cells, w.Joints.data() + 2 * cells,
                                  w.Joints.data() + 3 * cells};
    // Clearing the four tables whole is cheaper than undoing each count
    // while they are small against the arrays.
    const bool clearWhole = cells < 32 * static_cast<std::size_t>(m);
    for (int j = i + 1; j < n; ++j) {
        if (m < 65536 && Full[i] && j + 3 < n && Full[j] && Full[j + 1] && Full[j + 2] && Full[j + 3]) {
            // Four partners at once, each in a table of its own: four chains
            // of increments, so that none waits for another's counts.
            const std::uint8_t* by = Bin.data() + j * static_cast<std::size_t>(m);
            std::int64_t sj[4] = {0, 0, 0, 0};
            for (int k = 0; k < m; ++k) {
                const int base = w.Base[k];
                for (int q = 0; q < 4; ++q)
                    sj[q] += dl[jt[q][base + by[q * m + k]]++];
            }
            if (clearWhole)
                std::memset(w.Joints.data(), 0, 4 * cells * sizeof(std::uint16_t));
            else
                for (int k = 0; k < m; ++k)
                    for (int q = 0; q < 4; ++q)
                        jt[q][w.Base[k] + by[q * m + k]] = 0;
            for (int q = 0; q < 4; ++q) {
                const double r = MIFromSums(Table, m, sj[q], MargSum[i], MargSum[j + q]);
                row[j + q] = CECell(r);
                if (r > T) EmitHit(&sink, i, j + q, r);
            }
            j += 3;
            continue;
        }
        double r = 0;
        if (D.nPresent[j] < 3) {
            r = 0;
        } else if (Full[i] && Full[j]) {
            // Each increment adds the change of c log2 c: the integer sum ends
            // as the sum over the final counts, whatever their order.
            const std::uint8_t* by = Bin.data() + j * static_cast<std::size_t>(m);
            std::int64_t sj = 0;
            for (int k = 0; k < m; ++k)
                sj += dl[joint[w.Base[k] + by[k]]++];
            for (int k = 0; k < m; ++k)
                joint[w.Base[k] + by[k]] = 0;
            r = MIFromSums(Table, m, sj, MargSum[i], MargSum[j]);
        } else {
            r = MIPairMissing(i, j, w);
        }
        row[j] = CECell(r);
        if (r > T) EmitHit(&sink, i, j, r);
    }
}

void cMeasures::Rows(int begin, int end, double T, CEHitSink& sink, cWork& w) const
{
    const int n = D.nGenes;
    if (O.Measure == cCEMeasure::Pearson) return;
    if (IsMI()) {
        for (int i = begin; i < end; ++i)
            MIRow(i, T, sink, w);
        return;
    }
    std::vector<std::int32_t> keptJ;
    std::vector<double> keptV;
    for (int i = begin; i < end; ++i) {
        std::vector<std::int32_t>& js = sink.j[i - sink.i0];
        std::vector<double>& vs = sink.v[i - sink.i0];
        keptJ.swap(js);
        keptV.swap(vs);
        js.clear();
        vs.clear();
        std::int8_t* row = sink.cells + static_cast<std::size_t>(i) * sink.stride;
        auto exact = [&](int j) {
            double r = 0;
            if (D.nPresent[i] >= 3 && D.nPresent[j] >= 3)
                r = O.Measure == cCEMeasure::Spearman ? Spearman(i, j, w) : Bicor(i, j, w);
            row[j] = CECell(r);
            if (std::fabs(r) > T) EmitHit(&sink, i, j, r);
        };
        if (RankKernel) {
            // The partners grouped by their number of missing values, so
            // that the kernel's loop over them runs alike pair after pair.
            w.RankJ.clear();
            if (D.nPresent[i] >= 3)
                for (std::size_t k = Full[i] ? 1 : 0; k + 1 < ByMissingBegin.size(); ++k) {
                    const auto first = ByMissing.begin() + ByMissingBegin[k];
                    const auto last = ByMissing.begin() + ByMissingBegin[k + 1];
                    w.RankJ.insert(w.RankJ.end(), std::upper_bound(first, last, i), last);
                }
            // Pairs left out have a gene with fewer than 3 values.
            const std::int8_t none = CECell(0.0);
            if (!Full[i]) {
                std::fill(row + i + 1, row + n, none);
            } else {
                auto it = std::upper_bound(Incomplete.begin(), Incomplete.end(), i);
                for (; it != Incomplete.end(); ++it)
                    row[*it] = none;
            }
            RankedRow(i, T, row, sink, w);
        } else if (!Full[i]) {
            for (int j = i + 1; j < n; ++j)
                exact(j);
        } else {
            auto it = std::upper_bound(Incomplete.begin(), Incomplete.end(), i);
            for (; it != Incomplete.end(); ++it)
                exact(*it);
        }
        // Merge the kernel's hits (complete partners) with the exact ones.
        if (js.empty()) {
            js.swap(keptJ);
            vs.swap(keptV);
        } else if (!keptJ.empty()) {
            std::vector<std::int32_t> mj;
            std::vector<double> mv;
            mj.reserve(js.size() + keptJ.size());
            mv.reserve(mj.capacity());
            std::size_t a = 0, b = 0;
            while (a < keptJ.size() || b < js.size()) {
                if (b >= js.size() || (a < keptJ.size() && keptJ[a] < js[b])) {
                    mj.push_back(keptJ[a]);
                    mv.push_back(keptV[a++]);
                } else {
                    mj.push_back(js[b]);
                    mv.push_back(vs[b++]);
                }
            }
            js.swap(mj);
            vs.swap(mv);
        }
    }
}

// Working space of one thread for the kernels and the exact pairs.
struct cScratch {
    std::vector<int> Lists;
    std::vector<double> Squares;
    cMeasures::cWork Work;
    void Resize(int m, int bins)
    {
        Lists.resize(static_cast<std::size_t>(kCERowGroup) * static_cast<std::size_t>(std::max(m, 1)));
        // Four tables of kCERowGroup values per array and one zero row.
        Squares.resize(static_cast<std::size_t>(kCERowGroup) * 4 * (static_cast<std::size_t>(std::max(m, 1)) + 1));
        Work.Resize(m, bins);
    }
};

// Hits of one chunk: per row, the partners j in increasing order and v.
struct cChunkHits {
    std::vector<std::vector<std::int32_t>> J;
    std::vector<std::vector<double>> V;

    // Room for rows rows, all empty; capacity is kept between chunks.
    void Reset(int rows)
    {
        if (J.size() < static_cast<std::size_t>(rows)) {
            J.resize(static_cast<std::size_t>(rows));
            V.resize(static_cast<std::size_t>(rows));
        }
        for (int r = 0; r < rows; ++r) {
            J[r].clear();
            V[r].clear();
        }
    }
};

class cCERun {
  public:
    cCERun(cExprData& d, const CEPrep& P, CERowGroupFn kernel, int p, int threads,
           const cMeasures* measures = nullptr, const cCEOptions* options = nullptr)
        : D(d), P(P), Kernel(kernel), Power(p), Step(CEReportStep(d.nArrays)), Threads(threads),
          Meas(measures), Opt(options)
    {
    }

    // Cuts the rows into chunks; false when memory is short.
    bool Plan();
    // Returns 1 when every row was done, -1 when cancelled or out of memory.
    int Run();
    // Tells a complete run's matrix which rows hold lower cells; returns result.
    int Finish(cCEMatrix& M, int result)
    {
        if (result > 0 && !D.Stop) M.SetLowerRows(std::move(Lower));
        return result;
    }

  private:
    void PlanChunks();
    void Worker();
    void Compute(int c, CEHitSink& sink, cScratch& scratch);
    void PopulateRows(int begin, int end);
    std::atomic<bool> NoPopulate{false};
    void ComputeGuarded(int c, CEHitSink& sink, cScratch& scratch);
    void Apply(int c);
    // The calling thread's share: applies finished chunks in order, computes
    // chunks itself meanwhile. Returns whether the run was cancelled.
    bool MainLoop(CEHitSink& sink, cScratch& scratch, bool cancelled);

    cExprData& D;
    const CEPrep& P;
    CERowGroupFn Kernel;
    int Power;
    int Step;
    int Threads;
    const cMeasures* Meas;
    const cCEOptions* Opt;
    char Last[32] = "";
    void InitSink(CEHitSink& sink) const;
    int Bins() const { return Opt ? Opt->Bins : 1; }
    bool Printing = true;

    std::vector<int> Begin; // chunk c: rows Begin[c] .. Begin[c+1]-1
    int Chunks = 0;
    int Window = 0;
    std::vector<cChunkHits> Slots; // chunk c uses Slots[c % Window]
    std::vector<int> RowsDone;
    std::vector<unsigned char> Lower; // per gene: a pair's later gene
    std::vector<unsigned char> Done;

    std::mutex Mu;
    std::condition_variable WorkCv, DoneCv;
    int Next = 0;
    int Applied = 0;
    std::atomic<bool> Abort{false};
    std::atomic<bool> Failed{false};
};

bool cCERun::Plan()
{
    try {
        PlanChunks();
        Lower.assign(static_cast<std::size_t>(std::max(D.nGenes, 0)), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void cCERun::PlanChunks()
{
    const int rows = D.nGenes - 1; // the last gene has no partner of higher index
    const double pairs = 0.5 * double(D.nGenes) * double(rows);
    // Small enough for a prompt cancel and an even share, large enough that
    // the hand-over costs nothing: about 2^24 products of pair and array.
    const double perPair = std::max(P.m, 8);
    const double target =
        std::max(64.0, std::min(pairs / (double(Threads) * 16.0), double(1 << 24) / perPair));
    for (int b = 0; b < rows;) {
        Begin.push_back(b);
        double acc = 0;
        int e = b;
        while (e < rows && acc < target) {
            for (int i = e; i < std::min(e + kCERowGroup, rows); ++i)
                acc += rows - i;
            e = std::min(e + kCERowGroup, rows);
        }
        b = e;
    }
    Chunks = static_cast<int>(Begin.size());
    Begin.push_back(std::max(rows, 0));
    Window = 4 * Threads + 2;
    Slots.resize(static_cast<std::size_t>(std::min(Window, std::max(Chunks, 1))));
    RowsDone.assign(static_cast<std::size_t>(Chunks), 0);
    Done.assign(static_cast<std::size_t>(Chunks), 0);
}

// Backs the pages of rows begin .. end-1's upper cells in one system call
// each, instead of one fault per page as the cells are first written.
void cCERun::PopulateRows(int begin, int end)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (!P.Cells || P.n < 4096 || NoPopulate) return;
    const std::uintptr_t page = 4096;
    std::uintptr_t from = 0, to = 0;
    for (int i = begin; i < end; ++i) {
        const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(P.Cells + static_cast<std::size_t>(i) * P.Stride + i + 1) & ~(page - 1);
        const std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(P.Cells + static_cast<std::size_t>(i + 1) * P.Stride) + page - 1) & ~(page - 1);
        if (a <= to) {
            to = std::max(to, b);
            continue;
        }
        if (to > from && madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0) NoPopulate = true;
        from = a;
        to = b;
    }
    if (to > from && !NoPopulate && madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0) NoPopulate = true;
#else
    (void)begin;
    (void)end;
#endif
}

void cCERun::Compute(int c, CEHitSink& sink, cScratch& scratch)
{
    RowsDone[c] = 0;
    if (D.Stop || Abort) return; // a chunk is done whole or not at all
    const int begin = Begin[c], end = Begin[c + 1];
    cChunkHits& hits = Slots[static_cast<std::size_t>(c) % Slots.size()];
    hits.Reset(end - begin);
    sink.i0 = begin;
    sink.j = hits.J.data();
    sink.v = hits.V.data();
    PopulateRows(begin, end);
    // Partner blocks in ranges that stay in the core's cache while every row
    // group of the chunk passes over them; each row still meets its partners
    // in increasing order.
    const int range = std::max(4, (384 << 10) / (std::max(P.m, 1) * 64));
    if (!Meas || !Meas->IsMI())
        for (int c0 = (begin + 1) >> 3; c0 < P.nb; c0 += range) {
            const int c1 = std::min(c0 + range, P.nb);
            for (int g = begin; g < end; g += kCERowGroup)
                Kernel(P, g, std::min(g + kCERowGroup, end), c0, c1, &sink, scratch.Lists.data(),
                       scratch.Squares.data());
        }
    if (Meas) Meas->Rows(begin, end, P.T, sink, scratch.Work);
    RowsDone[c] = end - begin;
}

void cCERun::ComputeGuarded(int c, CEHitSink& sink, cScratch& scratch)
{
    try {
        Compute(c, sink, scratch);
    } catch (const std::bad_alloc&) {
        // The chunk's rows are not counted; the run ends as if cancelled.
        RowsDone[c] = 0;
        Failed = true;
        Abort = true;
    }
}

void cCERun::InitSink(CEHitSink& sink) const
{
    sink.p = Power;
    sink.cells = P.Cells;
    sink.stride = P.Stride;
    if (Meas && Opt) {
        sink.Signed = Opt->Signed;
        sink.MinCommon = Opt->MinCommon;
        sink.Pres = Meas->Presence();
        sink.Words = Meas->PresenceWords();
    }
}

void cCERun::Worker()
{
    CEHitSink sink;
    InitSink(sink);
    cScratch scratch;
    try {
        scratch.Resize(P.m, Bins());
    } catch (const std::bad_alloc&) {
        return; // the other threads do the work
    }
    std::unique_lock<std::mutex> lock(Mu);
    for (;;) {
        WorkCv.wait(lock, [&] { return Abort || Next >= Chunks || Next < Applied + Window; });
        if (Abort || Next >= Chunks) break;
        const int c = Next++;
        lock.unlock();
        ComputeGuarded(c, sink, scratch);
        lock.lock();
        Done[c] = 1;
        DoneCv.notify_all();
    }
}

void cCERun::Apply(int c)
{
    const cChunkHits& hits = Slots[static_cast<std::size_t>(c) % Slots.size()];
    for (int r = 0; r < RowsDone[c]; ++r) {
        const int i = Begin[c] + r;
        const std::vector<std::int32_t>& js = hits.J[r];
        const std::vector<double>& vs = hits.V[r];
        if (!js.empty()) ++D.nCEGenes;
        if (D.Stop) Printing = false;
        for (std::size_t h = 0; h < js.size(); ++h) {
            const int j = js[h];
            Lower[static_cast<std::size_t>(j)] = 1;
            ++D.nCE[i];
            ++D.nCE[j];
            CEAddLevel(D.CELevel[i], vs[h]);
            CEAddLevel(D.CELevel[j], vs[h]);
        }
        if (Printing && i > 0 && i % Step == 0) {
            D.Progress = CEProgressAt(i, D.nGenes);
            CEProgressText(Last, sizeof Last, static_cast<int>(D.Progress));
            CEPrintProgress(D, Last);
            if (D.Stop) Printing = false;
        }
    }
}

int cCERun::Run()
{
    D.Stop = false;
    CEBegin(D);

    CEHitSink sink;
    InitSink(sink);
    cScratch scratch;
    std::vector<std::thread> pool;
    bool cancelled = false;
    try {
        scratch.Resize(P.m, Bins());
        const int workers = std::min(Threads - 1, Chunks - 1);
        for (int w = 0; w < workers; ++w)
            pool.emplace_back(&cCERun::Worker, this);
    } catch (...) {
        // Fewer threads than asked for (or none): the calling thread works too.
    }
    if (scratch.Lists.empty()) {
        Failed = true;
        cancelled = true;
    }

    try {
        cancelled = MainLoop(sink, scratch, cancelled);
    } catch (...) {
        // Print may throw: stop the workers before the exception goes on.
        {
            std::lock_guard<std::mutex> lock(Mu);
            Abort = true;
        }
        WorkCv.notify_all();
        for (std::thread& t : pool)
            t.join();
        throw;
    }
    for (std::thread& t : pool)
        t.join();

    if (cancelled) {
        // Every row written to the matrix is counted, in row order.
        Printing = false;
        for (int c = Applied; c < Next; ++c)
            Apply(c);
        if (Failed) CEPrintMessage(D, "Not enough memory to complete the co-expression calculation.\n");
        D.Progress = 0;
        return -1;
    }
    CEFinish(D, Last);
    return 1;
}

bool cCERun::MainLoop(CEHitSink& sink, cScratch& scratch, bool cancelled)
{
    std::unique_lock<std::mutex> lock(Mu);
    while (!cancelled && Applied < Chunks) {
        if (Done[Applied]) {
            lock.unlock();
            Apply(Applied);
            lock.lock();
            ++Applied;
            WorkCv.notify_all();
            if (!Printing || D.Stop || Failed) cancelled = true;
            continue;
        }
        if (D.Stop || Failed) {
            cancelled = true;
            break;
        }
        if (Next < Chunks && Next < Applied + Window) {
            const int c = Next++;
            lock.unlock();
            ComputeGuarded(c, sink, scratch);
            lock.lock();
            Done[c] = 1;
            continue;
        }
        DoneCv.wait_for(lock, std::chrono::milliseconds(20));
    }
    if (cancelled) {
        Abort = true;
        WorkCv.notify_all();
    }
    return cancelled;
}

} // namespace

int CalcCEFast(cExprData& d, cCEMatrix* M, int p, float t)
{
    if (!CEMatrixFits(d, M)) return -1;
    if (!CEParamsValid(p, t)) {
        CEPrintMessage(d, CEParamsMessage);
        return -1;
    }
    cPrepStore store;
    CEPrep P;
    // Without room for the packed copy the plain computation does the same work.
    if (!BuildPrep(d, CEThreshold(p, t), *M, store, P)) return CalcCEReference(d, M, p, t);
    cCERun run(d, P, KernelFor(CEActiveIsa()), p, CEThreadCount(d.nThreads));
    if (!run.Plan()) return CalcCEReference(d, M, p, t);
    CEPrepareMatrix(*M);
    return run.Finish(*M, run.Run());
}

int CalcCEFast(cExprData& d, cCEMatrix* M, int p, float t, const cCEOptions& o)
{
    const bool plain = o.Measure == cCEMeasure::Pearson && !o.Signed && o.MinCommon <= 3;
    if (plain && CEOptionsProblem(o).empty()) return CalcCEFast(d, M, p, t);
    if (!CEMatrixFits(d, M)) return -1;
    if (!CEOptionsValid(d, p, t, o)) return -1;
    const bool mi = o.Measure == cCEMeasure::MutualInformation;
    cMeasures measures(d, o);
    if (!measures.Build()) return CalcCEReference(d, M, p, t, o);
    cPrepStore store;
    CEPrep P;
    const double T = mi ? static_cast<double>(o.MIThreshold) : CEThreshold(p, t);
    if (!BuildPrep(d, T, *M, store, P, measures.Dense())) return CalcCEReference(d, M, p, t, o);
    cCERun run(d, P, KernelFor(CEActiveIsa()), mi ? 1 : p, CEThreadCount(d.nThreads), &measures, &o);
    if (!run.Plan()) return CalcCEReference(d, M, p, t, o);
    CEPrepareMatrix(*M);
    return run.Finish(*M, run.Run());
}

bool CEKernelCorrelations(const cExprData& d, CEIsa isa, std::vector<double>& out)
{
    const int n = d.nGenes;
    cCEMatrix M;
    cPrepStore store;
    CEPrep P;
    // A threshold below every |r| makes each pair a hit with v = r (power 1).
    if (!M.Alloc(n) || !BuildPrep(d, -1.0, M, store, P)) return false;
    try {
        out.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
        CEHitSink sink;
        sink.p = 1;
        sink.cells = M.Cells;
        sink.stride = P.Stride;
        cChunkHits hits;
        cScratch scratch;
        scratch.Resize(P.m, 1);
        const CERowGroupFn kernel = KernelFor(CEIsaSupported(isa) ? isa : CEIsa::Portable);
        for (int g = 0; g + 1 < n; g += kCERowGroup) {
            const int g1 = std::min(g + kCERowGroup, n - 1);
            hits.Reset(kCERowGroup);
            sink.i0 = g;
            sink.j = hits.J.data();
            sink.v = hits.V.data();
            // Two block ranges where there are enough blocks, to cover the
            // range split as well.
            const int half = P.nb > 2 ? P.nb / 2 : P.nb;
            kernel(P, g, g1, 0, half, &sink, scratch.Lists.data(), scratch.Squares.data());
            kernel(P, g, g1, half, P.nb, &sink, scratch.Lists.data(), scratch.Squares.data());
            for (int r = 0; r < g1 - g; ++r)
                for (std::size_t h = 0; h < hits.J[r].size(); ++h)
                    out[static_cast<std::size_t>(g + r) * n + hits.J[r][h]] = hits.V[r][h];
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- tiles

struct cCETiles::cImpl {
    cCEOptions Options;
    bool Plain = true;
    int Power = 1;
    std::unique_ptr<cMeasures> Meas;
    cPrepStore Store;
    CEPrep P;
    CERowGroupFn Kernel = nullptr;
};

class cCETiles::cScratch {
  public:
    ::cScratch S;
};

cCETiles::cCETiles() = default;
cCETiles::~cCETiles() = default;

int cCETiles::Prepare(cExprData& d, int p, float t, const cCEOptions& o)
{
    Impl.reset();
    try {
        auto impl = std::make_unique<cImpl>();
        impl->Options = o;
        impl->Plain =
            o.Measure == cCEMeasure::Pearson && !o.Signed && o.MinCommon <= 3 && CEOptionsProblem(o).empty();
        if (impl->Plain) {
            if (!CEParamsValid(p, t)) {
                CEPrintMessage(d, CEParamsMessage);
                return -1;
            }
        } else if (!CEOptionsValid(d, p, t, o)) {
            return -1;
        }
        const bool mi = o.Measure == cCEMeasure::MutualInformation;
        impl->Power = mi ? 1 : p;
        const double T = mi ? static_cast<double>(o.MIThreshold) : CEThreshold(p, t);
        if (!impl->Plain) {
            impl->Meas = std::make_unique<cMeasures>(d, impl->Options);
            if (!impl->Meas->Build()) return 0;
        }
        // The cells are the caller's tile; BuildPrep takes them from a matrix.
        cCEMatrix none;
        if (!BuildPrep(d, T, none, impl->Store, impl->P, impl->Meas ? impl->Meas->Dense() : nullptr))
            return 0;
        impl->Kernel = KernelFor(CEActiveIsa());
        Impl = std::move(impl);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

void cCETiles::cScratchDelete::operator()(cScratch* s) const
{
    delete s;
}

cCETiles::cScratchPtr cCETiles::NewScratch() const
{
    try {
        cScratchPtr s(new cScratch);
        s->S.Resize(Impl->P.m, Impl->Options.Bins);
        return s;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void cCETiles::Rows(int begin, int end, std::int8_t* tile, std::vector<std::int32_t>* J,
                    std::vector<double>* V, cScratch& scratch) const
{
    const cImpl& I = *Impl;
    const std::size_t stride = static_cast<std::size_t>(I.P.n);
    // Row i's cells are addressed as i * stride + j from a base that puts
    // row begin at the tile's start.
    std::int8_t* base = tile - static_cast<std::size_t>(begin) * stride;
    CEPrep P = I.P;
    P.Cells = base;
    P.Stride = stride;
    CEHitSink sink;
    sink.i0 = begin;
    sink.p = I.Power;
    sink.cells = base;
    sink.stride = stride;
    sink.j = J;
    sink.v = V;
    sink.NoLower = true;
    if (I.Meas) {
        sink.Signed = I.Options.Signed;
        sink.MinCommon = I.Options.MinCommon;
        sink.Pres = I.Meas->Presence();
        sink.Words = I.Meas->PresenceWords();
    }
    ::cScratch& s = scratch.S;
    const int range = std::max(4, (384 << 10) / (std::max(P.m, 1) * 64));
    if (!I.Meas || !I.Meas->IsMI())
        for (int c0 = (begin + 1) >> 3; c0 < P.nb; c0 += range) {
            const int c1 = std::min(c0 + range, P.nb);
            for (int g = begin; g < end; g += kCERowGroup)
                I.Kernel(P, g, std::min(g + kCERowGroup, end), c0, c1, &sink, s.Lists.data(),
                         s.Squares.data());
        }
    if (I.Meas) I.Meas->Rows(begin, end, P.T, sink, s.Work);
}
