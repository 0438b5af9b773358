// Kernel for processors with AVX2: a block of 8 partner genes in two
// registers of 4 lanes. Separate multiplies and adds (no fused multiply-add);
// missing partner values are masked out of the sums with bitwise and.
#include <immintrin.h>

#include <cstdint>

#include "ce_kernel_common.h"

namespace {

// All-ones lanes for the bits of a 4-bit mask.
struct LaneMasks {
    // Sixteen rows of four 64-bit lanes: lane l of row v is all ones when bit l of v is set,
    // otherwise 0. The 32-byte alignment lets MaskOf use an aligned 256-bit load.
    alignas(32) std::uint64_t bits[16][4];
    constexpr LaneMasks() : bits{}
    {
        // For example, v = 5 (binary 0101) gives all-ones lanes 0 and 2 and zero lanes 1 and 3.
        for (int v = 0; v < 16; ++v)
            for (int l = 0; l < 4; ++l)
                bits[v][l] = ((v >> l) & 1) ? ~std::uint64_t(0) : 0;
    }
};
// Built at compile time: nothing of this file may run before dispatch.
constexpr LaneMasks kLaneMasks{};

inline __m256d MaskOf(unsigned nibble)
{
    // Only the low 4 bits pick a row, so callers pass mk >> 4 to get the upper four lanes of an
    // 8-bit mask.
    return _mm256_load_pd(reinterpret_cast<const double*>(kLaneMasks.bits[nibble & 15]));
}

inline __m256d Clamp1(__m256d r)
{
    return _mm256_min_pd(_mm256_max_pd(r, _mm256_set1_pd(-1.0)), _mm256_set1_pd(1.0));
}

// Writes the cells of row i for block c from lanes lo (0-3) and hi (4-7).
inline void Finish(const CEPrep& P, int i, int c, __m256d lo, __m256d hi, CEHitSink* sink)
{
    // Clamping first keeps 100 r within [-100, 100], so both saturating packs below leave the
    // values unchanged.
    lo = Clamp1(lo);
    hi = Clamp1(hi);
    const unsigned valid = ValidLanes(P, i, c);
    if (!valid) return;
    const __m256d hundred = _mm256_set1_pd(100.0);
    // Truncation goes toward zero: r = 0.857 gives 85.7 and cell 85, and r = -0.857 gives cell
    // -85.
    const __m128i a = _mm256_cvttpd_epi32(_mm256_mul_pd(lo, hundred));
    const __m128i b = _mm256_cvttpd_epi32(_mm256_mul_pd(hi, hundred));
    // a carries lanes 0-3 and b lanes 4-7, so the low 8 bytes of cells8 hold cells for partner
    // lanes 0 to 7 in order.
    const __m128i cells16 = _mm_packs_epi32(a, b);
    const __m128i cells8 = _mm_packs_epi16(cells16, cells16);
    std::int8_t* dst = P.Cells + static_cast<std::size_t>(i) * P.Stride + 8 * c;
    alignas(16) std::int8_t bytes[16];
    // With all 8 lanes valid, one 8-byte store writes them. Otherwise the bytes are copied one by
    // one, so cells of invalid lanes are left untouched.
    if (valid == 0xFF) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), cells8);
    } else {
        _mm_store_si128(reinterpret_cast<__m128i*>(bytes), cells8);
        for (int l = 0; l < 8; ++l)
            if ((valid >> l) & 1) dst[l] = bytes[l];
    }
    // andnot with -0.0 clears the sign bit, giving |r|. The ordered greater-than never flags NaN.
    // With lo = (0.9, 0.1, -0.95, 0.2) and T = 0.8, the low nibble is 0101.
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d T = _mm256_set1_pd(P.T);
    const unsigned hits =
        (static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, lo), T, _CMP_GT_OQ))) |
         (static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, hi), T, _CMP_GT_OQ)))
          << 4)) &
        valid;
    if (hits) {
        alignas(32) double lanes[8];
        _mm256_store_pd(lanes, lo);
        _mm256_store_pd(lanes + 4, hi);
        // Lane bit l of hits stands for partner column 8 c + l of row i.
        CEEmitHits(sink, i, 8 * c, lanes, hits);
    }
}

// Lanes of a block whose bit in mask is set become 0.
inline __m256d ZeroWhere(__m256d v, unsigned nibble)
{
    // andnot with the all-ones lanes clears exactly those lanes to +0.0.
    return _mm256_andnot_pd(MaskOf(nibble), v);
}

// Rows rows[0 .. R-1] against blocks c .. c+J-1, every gene fully present;
// at least 4 independent sums per step keep the adders busy.
template <int R, int J> void FullTile(const CEPrep& P, const int* rows, int c, CEHitSink* sink)
{
    // One pair of 4-lane sums per row and block covers the 8 partners of that block.
    __m256d lo[R][J], hi[R][J];
    for (int r = 0; r < R; ++r)
        for (int q = 0; q < J; ++q)
            lo[r][q] = hi[r][q] = _mm256_setzero_pd();
    const double* X[R];
    for (int r = 0; r < R; ++r)
        X[r] = GeneColumn(P, rows[r]);
    // Y holds each block as m arrays of 8 doubles, so block c starts at c m 8 and array k starts
    // at k 8 within it.
    const std::size_t blockStride = static_cast<std::size_t>(P.m) * 8;
    const double* Yc = P.Y + static_cast<std::size_t>(c) * blockStride;
    for (int k = 0; k < P.m; ++k) {
        const std::size_t off = static_cast<std::size_t>(k) * 8;
        __m256d y0[J], y1[J];
        for (int q = 0; q < J; ++q) {
            y0[q] = _mm256_loadu_pd(Yc + q * blockStride + off);
            y1[q] = _mm256_loadu_pd(Yc + q * blockStride + off + 4);
        }
        for (int r = 0; r < R; ++r) {
            // A row gene's value for array k sits at stride 8 in its column and is broadcast to
            // all four lanes.
            const __m256d x = _mm256_broadcast_sd(X[r] + off);
            for (int q = 0; q < J; ++q) {
                lo[r][q] = _mm256_add_pd(lo[r][q], _mm256_mul_pd(x, y0[q]));
                hi[r][q] = _mm256_add_pd(hi[r][q], _mm256_mul_pd(x, y1[q]));
            }
        }
    }
    for (int q = 0; q < J; ++q) {
        const int cq = c + q;
        const __m256d mean0 = _mm256_loadu_pd(P.Mean + 8 * cq), mean1 = _mm256_loadu_pd(P.Mean + 8 * cq + 4);
        const __m256d sd0 = _mm256_loadu_pd(P.SD + 8 * cq), sd1 = _mm256_loadu_pd(P.SD + 8 * cq + 4);
        const unsigned zc = P.ZeroFullMask[cq];
        for (int r = 0; r < R; ++r) {
            const int i = rows[r];
            // Each lane becomes (sum - MMean_i Mean_j) / (MSD_i SD_j), using the row's scalars
            // against the partner block's per-lane values.
            const __m256d a = _mm256_set1_pd(P.MMean[i]);
            const __m256d b = _mm256_set1_pd(P.MSD[i]);
            // If the row gene is flagged in ZeroFullMask, all 8 lanes are zeroed. Otherwise only
            // the block's own flagged lanes are.
            const unsigned z = Bit(P.ZeroFullMask, i) ? 0xFF : zc;
            const __m256d r0 =
                _mm256_div_pd(_mm256_sub_pd(lo[r][q], _mm256_mul_pd(a, mean0)), _mm256_mul_pd(b, sd0));
            const __m256d r1 =
                _mm256_div_pd(_mm256_sub_pd(hi[r][q], _mm256_mul_pd(a, mean1)), _mm256_mul_pd(b, sd1));
            Finish(P, i, cq, ZeroWhere(r0, z), ZeroWhere(r1, z >> 4), sink);
        }
    }
}

// Row i against block c in general (see the wider kernel).
void MissingRow(const CEPrep& P, int i, int c, const int* K, int nk, CEHitSink* sink)
{
    const double* Xi = GeneColumn(P, i);
    const double* Yc = P.Y + static_cast<std::size_t>(c) * P.m * 8;
    // Mc[k] holds the 8 lane bits of block c for array k. A set bit lets that lane add the row
    // value into sx and the squares below.
    const std::uint8_t* Mc = P.LaneMask + static_cast<std::size_t>(c) * P.m;
    __m256d sxy0 = _mm256_setzero_pd(), sxy1 = sxy0, sx0 = sxy0, sx1 = sxy0, sy0 = sxy0, sy1 = sxy0;
    // Only arrays in K are visited: nk entries taken from the row's present list.
    for (int t = 0; t < nk; ++t) {
        const int k = K[t];
        const std::size_t off = static_cast<std::size_t>(k) * 8;
        const __m256d x = _mm256_broadcast_sd(Xi + off);
        const __m256d y0 = _mm256_loadu_pd(Yc + off);
        const __m256d y1 = _mm256_loadu_pd(Yc + off + 4);
        const unsigned mk = Mc[k];
        // sxy and sy add every lane unmasked. Only sx and the centred squares use the lane mask.
        sxy0 = _mm256_add_pd(sxy0, _mm256_mul_pd(x, y0));
        sxy1 = _mm256_add_pd(sxy1, _mm256_mul_pd(x, y1));
        sy0 = _mm256_add_pd(sy0, y0);
        sy1 = _mm256_add_pd(sy1, y1);
        sx0 = _mm256_add_pd(sx0, _mm256_and_pd(x, MaskOf(mk)));
        sx1 = _mm256_add_pd(sx1, _mm256_and_pd(x, MaskOf(mk >> 4)));
    }
    alignas(32) double counts[8];
    // Bits stores 8 words per group of 8 genes for each of P.words words. Row i reads lane i & 7
    // at stride 8, and block c reads its 8 lanes side by side.
    const std::uint64_t* bi = P.Bits + static_cast<std::size_t>(i >> 3) * P.words * 8 + (i & 7);
    const std::uint64_t* bc = P.Bits + static_cast<std::size_t>(c) * P.words * 8;
    for (int l = 0; l < 8; ++l) {
        int count = 0;
        for (int w = 0; w < P.words; ++w)
            count += __builtin_popcountll(bi[8 * w] & bc[8 * w + l]);
        counts[l] = count;
    }
    const __m256d dm0 = _mm256_load_pd(counts), dm1 = _mm256_load_pd(counts + 4);
    const __m256d mx0 = _mm256_div_pd(sx0, dm0), mx1 = _mm256_div_pd(sx1, dm1);
    const __m256d my0 = _mm256_div_pd(sy0, dm0), my1 = _mm256_div_pd(sy1, dm1);
    // The second pass centres on the first pass's means. The masks restrict the squares to the
    // arrays counted in dm.
    __m256d sxx0 = _mm256_setzero_pd(), sxx1 = sxx0, syy0 = sxx0, syy1 = sxx0;
    for (int t = 0; t < nk; ++t) {
        const int k = K[t];
        const std::size_t off = static_cast<std::size_t>(k) * 8;
        const __m256d x = _mm256_broadcast_sd(Xi + off);
        const __m256d y0 = _mm256_loadu_pd(Yc + off);
        const __m256d y1 = _mm256_loadu_pd(Yc + off + 4);
        const unsigned mk = Mc[k];
        const __m256d m0 = MaskOf(mk), m1 = MaskOf(mk >> 4);
        const __m256d dx0 = _mm256_sub_pd(x, mx0), dx1 = _mm256_sub_pd(x, mx1);
        const __m256d dy0 = _mm256_sub_pd(y0, my0), dy1 = _mm256_sub_pd(y1, my1);
        sxx0 = _mm256_add_pd(sxx0, _mm256_and_pd(_mm256_mul_pd(dx0, dx0), m0));
        sxx1 = _mm256_add_pd(sxx1, _mm256_and_pd(_mm256_mul_pd(dx1, dx1), m1));
        syy0 = _mm256_add_pd(syy0, _mm256_and_pd(_mm256_mul_pd(dy0, dy0), m0));
        syy1 = _mm256_add_pd(syy1, _mm256_and_pd(_mm256_mul_pd(dy1, dy1), m1));
    }
    const __m256d zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d three = _mm256_set1_pd(3.0);
    const __m256d standIn = _mm256_set1_pd(0.00001);
    auto lanes = [&](__m256d dm, __m256d mx, __m256d my, __m256d sxy, __m256d sxx, __m256d syy,
                     unsigned& zbits) {
        // A lane is forced to 0 when fewer than 3 arrays are shared or either centred sum of
        // squares is exactly 0.
        const __m256d zmask = _mm256_or_pd(
            _mm256_or_pd(_mm256_cmp_pd(dm, three, _CMP_LT_OQ), _mm256_cmp_pd(sxx, zero, _CMP_EQ_OQ)),
            _mm256_cmp_pd(syy, zero, _CMP_EQ_OQ));
        zbits = static_cast<unsigned>(_mm256_movemask_pd(zmask));
        // For example, dm = 4 and sxx = 12 give sdx = sqrt(12 / 3) = 2.
        const __m256d dmm1 = _mm256_sub_pd(dm, one);
        __m256d sdx = _mm256_sqrt_pd(_mm256_div_pd(sxx, dmm1));
        __m256d sdy = _mm256_sqrt_pd(_mm256_div_pd(syy, dmm1));
        // A zero deviation becomes 0.00001, so the division stays finite. Such lanes already have
        // sxx or syy equal to 0 and are zeroed through zbits.
        sdx = _mm256_blendv_pd(sdx, standIn, _mm256_cmp_pd(sdx, zero, _CMP_EQ_OQ));
        sdy = _mm256_blendv_pd(sdy, standIn, _mm256_cmp_pd(sdy, zero, _CMP_EQ_OQ));
        // r = (Sxy - dm mx my) / ((dm - 1) sdx sdy).
        const __m256d num = _mm256_sub_pd(sxy, _mm256_mul_pd(_mm256_mul_pd(dm, mx), my));
        const __m256d den = _mm256_mul_pd(_mm256_mul_pd(dmm1, sdx), sdy);
        return _mm256_div_pd(num, den);
    };
    unsigned z0 = 0, z1 = 0;
    const __m256d r0 = lanes(dm0, mx0, my0, sxy0, sxx0, syy0, z0);
    const __m256d r1 = lanes(dm1, mx1, my1, sxy1, sxx1, syy1, z1);
    // The row's ZeroPresMask bit overrides everything. Otherwise the block's flags are combined
    // with the per-lane zero bits of both halves.
    const unsigned z = Bit(P.ZeroPresMask, i) ? 0xFF : (P.ZeroPresMask[c] | z0 | (z1 << 4));
    Finish(P, i, c, ZeroWhere(r0, z), ZeroWhere(r1, z >> 4), sink);
}

} // namespace

void CERowGroupAvx2(const CEPrep& P, int i0, int i1, int c0, int c1, CEHitSink* sink, int* scratch,
                    double* squares)
{
    (void)squares;
    // Gene n - 1 has no partner above it, so a group starting there or beyond writes nothing.
    if (i0 + 1 >= P.n) return;
    // The group must hold at most kCERowGroup rows, because these arrays are sized to that bound.
    int full[kCERowGroup], part[kCERowGroup], nk[kCERowGroup];
    int nf = 0, np = 0;
    for (int i = i0; i < i1; ++i) {
        if (Bit(P.FullMask, i)) {
            full[nf++] = i;
        } else {
            // Each partial row keeps its list of present arrays in its own m-int slice of scratch.
            // The slot after the last one holds allPresent, so scratch needs (np + 1) m ints.
            nk[np] = PresentList(P, i, scratch + np * P.m);
            part[np++] = i;
        }
    }
    int* allPresent = scratch + np * P.m;
    // -1 means not yet built. full[0]'s list is built once and then serves every fully present
    // row.
    int nAll = -1;
    for (int c = FirstBlock(i0, c0); c < c1;) {
        if (P.FullMask[c] == 0xFF) {
            // Hits of one row stay in increasing order: each call covers
            // whole blocks for all its rows, and blocks go in order.
            // Sixteen registers: at most 4 rows x 2 halves of sums at once.
            const bool two = c + 1 < c1 && P.FullMask[c + 1] == 0xFF;
            for (int r0 = 0; r0 < nf; r0 += 4) {
                const int* rows = full + r0;
                const int nr = nf - r0 < 4 ? nf - r0 : 4;
                if (nr == 4) FullTile<4, 1>(P, rows, c, sink);
                if (nr == 3) FullTile<3, 1>(P, rows, c, sink);
                if (nr == 2) FullTile<2, 1>(P, rows, c, sink);
                // A lone full row takes both full blocks in one tile, so its loads serve twice the
                // sums.
                if (nr == 1) two && nf == 1 ? FullTile<1, 2>(P, rows, c, sink) : FullTile<1, 1>(P, rows, c, sink);
            }
            // step matches what the tiles covered: 2 only in the lone-row, two-block case. The
            // partial rows then cover the same blocks before c moves on.
            const int step = nf == 1 && two ? 2 : 1;
            for (int r = 0; r < np; ++r)
                for (int q = 0; q < step; ++q)
                    MissingRow(P, part[r], c + q, scratch + r * P.m, nk[r], sink);
            c += step;
            continue;
        }
        // A block with missing partner values sends fully present rows through the general path
        // too, because the pair may lack values on the partner side.
        if (nf > 0 && nAll < 0) nAll = PresentList(P, full[0], allPresent);
        for (int r = 0; r < nf; ++r)
            MissingRow(P, full[r], c, allPresent, nAll, sink);
        for (int r = 0; r < np; ++r)
            MissingRow(P, part[r], c, scratch + r * P.m, nk[r], sink);
        ++c;
    }
}
