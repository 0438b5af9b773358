// Internal interface between the co-expression driver and its vector kernels.
// The kernels live in files compiled with different instruction sets, so this
// header holds only plain data and declarations: nothing here may be an inline
// function or template that a wide-vector file would instantiate.
#pragma once

#include <cstddef>
#include <cstdint>

// Genes are packed in blocks of 8 (one lane each). Every kernel sums over the
// arrays in array order without fused multiply-add, lane by lane, so each lane
// reproduces the per-pair sums of the definition bit for bit.
struct CEPrep {
    int n = 0;     // genes
    int m = 0;     // arrays
    int nb = 0;    // blocks of 8 genes; lanes past n are padding
    int words = 0; // 64-bit presence words per gene
    double T = 0;  // effective threshold on |r|
    // Value of gene 8b+l at array k at Y[(b*m + k)*8 + l]; 0 where missing.
    const double* Y = nullptr;
    // Bit l of LaneMask[b*m + k]: gene 8b+l present at array k.
    const std::uint8_t* LaneMask = nullptr;
    // Presence bits: word w of gene 8b+l at Bits[(b*words + w)*8 + l].
    const std::uint64_t* Bits = nullptr;
    // Per gene (nb*8 entries) for fully present genes: mean, standard
    // deviation with the 0.00001 stand-in, m*mean and (m-1)*sd.
    const double* Mean = nullptr;
    const double* SD = nullptr;
    const double* MMean = nullptr;
    const double* MSD = nullptr;
    // Their reciprocals 1/SD and 1/MSD, for kernels that decide most pairs
    // with a multiplication and divide only where that could differ.
    const double* InvSD = nullptr;
    const double* InvMSD = nullptr;
    // Per gene: sum of squares of its present values, in array order; the
    // sum of those values in array order and the sum of their magnitudes.
    const double* SumSq = nullptr;
    const double* Sum = nullptr;
    const double* SumAbs = nullptr;
    // Per block b: the arrays where each lane has no value, slot by slot:
    // GapK[GapBegin[b] + 8s + l] is lane l's s-th missing array, or m once
    // the lane has no more (padding lanes have none); slots =
    // (GapBegin[b+1] - GapBegin[b]) / 8, the most any lane of the block has.
    const std::int32_t* GapBegin = nullptr;
    const std::int32_t* GapK = nullptr;
    // Per block, bit l for lane l: fully present (padding counts as full);
    // correlation 0 with every fully present partner; fewer than 3 present.
    const std::uint8_t* FullMask = nullptr;
    const std::uint8_t* ZeroFullMask = nullptr;
    const std::uint8_t* ZeroPresMask = nullptr;
    // Screening in single precision (optional; null: none). For fully
    // present genes whose correlation follows Pearson's formula: the centred
    // values scaled to unit length, 16 genes a block, gene 16b+l at array k
    // at Z[(b*m + k)*16 + l]; and per gene Kappa = sqrt(sum of squares /
    // centred sum of squares), rounded up, which bounds how far the
    // definition's double arithmetic can stray. Kappa is +inf for every gene
    // that must not be screened (padding, no spread, and missing values
    // unless ZSum is set).
    const float* Z = nullptr;
    const float* Kappa = nullptr;
    // Plain Pearson with missing values (optional; null: not screened): the
    // genes with missing values have Z and Kappa too, taken over their own
    // present arrays (Z 0 where missing), and ZSum holds each gene's sum of
    // its Z values (in double, array order).
    const double* ZSum = nullptr;
    // Per gene (with Z): sqrt(sum over k of (m - k) Z_k^2), rounded up. The
    // partial sums of a dot product of two genes' Z are at most the products
    // of their prefix lengths, so its m roundings add up to at most
    // u32 ZPrefix_x ZPrefix_y (Cauchy-Schwarz twice), about half of m u32.
    const float* ZPrefix = nullptr;
    // Per 16-gene block b: the largest Kappa and ZPrefix of its fully present
    // genes that do not correlate 0 throughout, at BlockMax[2b] and [2b+1].
    const float* BlockMax = nullptr;
    // Cell (i, j) at Cells[i * Stride + j]. Stride need not be n: a caller
    // may point Cells into a buffer of its own, the upper cells of row i
    // written at Cells[i * Stride + j] and the lower cells of hits through
    // CEEmitHits.
    std::int8_t* Cells = nullptr;
    std::size_t Stride = 0;
};

// Rows a kernel takes at once: up to 8 fully present rows share every
// partner load (8 rows x 2 blocks of 8 partners per inner loop with 512-bit
// registers).
constexpr int kCERowGroup = 8;

// Collects the co-expressed pairs of one group of rows (opaque to kernels).
struct CEHitSink;
// Records the pairs (i, j0 + l), i < j0 + l, for every bit l of mask, each
// with |r[l]| > T: writes their lower cells and keeps their v.
void CEEmitHits(CEHitSink* sink, int i, int j0, const double* r, unsigned mask);

// Rows i0 .. i1-1 (at most kCERowGroup) against the partners j > i in blocks
// c0 .. c1-1: writes the upper cells of those pairs, each once, and reports
// every hit through CEEmitHits, for each row in increasing j. Calls for
// consecutive block ranges of the same rows continue each row's order.
// scratch holds at least kCERowGroup*m ints, squares kCERowGroup*4*(m+1) doubles.
using CERowGroupFn = void (*)(const CEPrep& P, int i0, int i1, int c0, int c1, CEHitSink* sink, int* scratch,
                              double* squares);

void CERowGroupPortable(const CEPrep& P, int i0, int i1, int c0, int c1, CEHitSink* sink, int* scratch,
                        double* squares);
#if defined(KORVALENT_X86)
void CERowGroupAvx2(const CEPrep& P, int i0, int i1, int c0, int c1, CEHitSink* sink, int* scratch,
                    double* squares);
void CERowGroupAvx512(const CEPrep& P, int i0, int i1, int c0, int c1, CEHitSink* sink, int* scratch,
                      double* squares);
#endif

// Spearman correlation for pairs with missing values, ranked pair by pair.
// Gene g's doubled average rank over its own present values at array k is
// R2[g * lanes + k], 0 where missing and in the padding lanes (lanes is a
// multiple of 64, m <= CERankMaxArrays so every sum fits 32 bits).
constexpr int CERankMaxArrays = 512;
struct CERankPrep {
    int m = 0;
    int lanes = 0;
    int words = 0; // presence words per gene
    const std::int16_t* R2 = nullptr;
    // The same as bytes where m < 128 (else none), 255 where missing and in
    // the padding lanes: R8[g * lanes + k].
    const std::uint8_t* R8 = nullptr;
    const std::uint64_t* Bits = nullptr; // gene g at Bits[g * words]
    const std::uint8_t* Ties = nullptr;  // gene g has tied present values
    // The arrays where gene g is missing, increasing, at
    // MissList[MissBegin[g] .. MissBegin[g + 1] - 1].
    const std::int32_t* MissBegin = nullptr;
    const std::int32_t* MissList = nullptr;
};
// Exact integer sums over the common arrays of one pair: n arrays, the
// doubled ranks u (row gene) and v (partner), su = sum u, suu = sum u^2, ...
struct CERankSums {
    int n;
    std::int32_t su, sv, suu, svv, suv;
};
// Row i against the partners js[0 .. count-1]. scratch holds
// m * lanes int16 values.
using CERankRowFn = void (*)(const CERankPrep& P, int i, const std::int32_t* js, int count, CERankSums* out,
                             std::int16_t* scratch);
void CERankRowPortable(const CERankPrep& P, int i, const std::int32_t* js, int count, CERankSums* out,
                       std::int16_t* scratch);
#if defined(KORVALENT_X86)
void CERankRowAvx2(const CERankPrep& P, int i, const std::int32_t* js, int count, CERankSums* out,
                   std::int16_t* scratch);
void CERankRowAvx512(const CERankPrep& P, int i, const std::int32_t* js, int count, CERankSums* out,
                     std::int16_t* scratch);
void CERankRowAvx512Vnni(const CERankPrep& P, int i, const std::int32_t* js, int count, CERankSums* out,
                         std::int16_t* scratch);
#endif

// Whether the AVX-512 rank kernel may use the byte dot-product
// instructions where the processor has them (default yes; tests turn it off
// to check the other).
void CESetRankVnni(bool allowed);

// Which kernel CalcCE uses. Tests and benchmarks may force one (CESetIsa,
// or the environment variable KORVALENT_KERNEL=portable|avx2|avx512 where
// CESetIsa left Auto); Auto picks the widest the processor supports.
enum class CEIsa { Auto, Portable, Avx2, Avx512 };
bool CEIsaSupported(CEIsa isa);
void CESetIsa(CEIsa isa); // an unsupported choice falls back to Auto
CEIsa CEActiveIsa();      // the kernel the next CalcCE will use
const char* CEIsaName(CEIsa isa);
