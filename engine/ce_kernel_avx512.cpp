// Kernel for processors with AVX-512 (F, DQ, BW, VL): one block of 8 partner
// genes per register. Separate multiplies and adds, masked adds for missing
// values: each lane follows the per-pair definition bit for bit.
#include <immintrin.h>

// The compiler's own intrinsics start from deliberately undefined registers,
// which some compiler versions report as uninitialised use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cmath>
#include <cstdint>

#include "ce_kernel_common.h"

namespace {

// Row counts known at compile time: ForRows(n, f) returns f(cRows<n>()) for
// n from 1 to 8 (0 otherwise), so that each count gets its own unrolled tile.
template <int N> struct cRows {
    static constexpr int value = N;
};

template <typename F> inline int ForRows(int n, F&& f)
{
    switch (n) {
    case 8:
        return f(cRows<8>());
    case 7:
        return f(cRows<7>());
    case 6:
        return f(cRows<6>());
    case 5:
        return f(cRows<5>());
    case 4:
        return f(cRows<4>());
    case 3:
        return f(cRows<3>());
    case 2:
        return f(cRows<2>());
    case 1:
        return f(cRows<1>());
    default:
        return 0;
    }
}

// Number of arrays where gene i and each gene of block c are both present.
inline __m512d CommonCounts(const CEPrep& P, int i, int c)
{
    const std::uint64_t* bi = P.Bits + static_cast<std::size_t>(i >> 3) * P.words * 8 + (i & 7);
    const std::uint64_t* bc = P.Bits + static_cast<std::size_t>(c) * P.words * 8;
    const __m512i m1 = _mm512_set1_epi64(0x5555555555555555ll);
    const __m512i m2 = _mm512_set1_epi64(0x3333333333333333ll);
    const __m512i m4 = _mm512_set1_epi64(0x0F0F0F0F0F0F0F0Fll);
    __m512i total = _mm512_setzero_si512();
    for (int w = 0; w < P.words; ++w) {
        __m512i v = _mm512_and_si512(_mm512_loadu_si512(bc + 8 * w),
                                     _mm512_set1_epi64(static_cast<long long>(bi[8 * w])));
        v = _mm512_sub_epi64(v, _mm512_and_si512(_mm512_srli_epi64(v, 1), m1));
        v = _mm512_add_epi64(_mm512_and_si512(v, m2), _mm512_and_si512(_mm512_srli_epi64(v, 2), m2));
        v = _mm512_and_si512(_mm512_add_epi64(v, _mm512_srli_epi64(v, 4)), m4);
        total = _mm512_add_epi64(total, _mm512_sad_epu8(v, _mm512_setzero_si512()));
    }
    return _mm512_cvtepi64_pd(total);
}

// Writes the arrays where gene i is present to out[0 .. count-1] and those
// where it is missing after them, up to out[m-1]; returns count.
int PresentThenMissing(const CEPrep& P, int i, int* out)
{
    const int count = PresentList(P, i, out);
    const std::uint8_t* lm = P.LaneMask + static_cast<std::size_t>(i >> 3) * P.m;
    const unsigned bit = 1u << (i & 7);
    int missing = count;
    for (int k = 0; k < P.m; ++k)
        if (!(lm[k] & bit)) out[missing++] = k;
    return count;
}

// Clamps r into [-1, 1], writes the cells of row i for block c, reports hits.
inline void Finish(const CEPrep& P, int i, int c, __m512d r, CEHitSink* sink)
{
    r = _mm512_min_pd(_mm512_max_pd(r, _mm512_set1_pd(-1.0)), _mm512_set1_pd(1.0));
    const __mmask8 valid = static_cast<__mmask8>(ValidLanes(P, i, c));
    if (!valid) return;
    const __m256i cells32 = _mm512_maskz_cvttpd_epi32(0xFF, _mm512_mul_pd(r, _mm512_set1_pd(100.0)));
    const __m128i cells8 = _mm256_maskz_cvtepi32_epi8(0xFF, cells32);
    std::int8_t* dst = P.Cells + static_cast<std::size_t>(i) * P.Stride + 8 * c;
    if (valid == 0xFF)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), cells8);
    else
        _mm_mask_storeu_epi8(dst, valid, cells8);
    const __mmask8 hits = _mm512_mask_cmp_pd_mask(valid, _mm512_abs_pd(r), _mm512_set1_pd(P.T), _CMP_GT_OQ);
    if (hits) {
        alignas(64) double lanes[8];
        _mm512_store_pd(lanes, r);
        CEEmitHits(sink, i, 8 * c, lanes, hits);
    }
}

// The cross sums of rows rows[0 .. R-1] with blocks c .. c+J-1 over every
// array in array order. Values are 0 where missing, and adding an exact 0
// changes no sum: each lane equals the definition's sum over the arrays
// both genes share. R x J independent sums share each partner load and each
// broadcast row value; 8 x 2 keeps both vector units busy with 19 registers.
template <int R, int J> inline void CrossSums(const CEPrep& P, const int* rows, int c, __m512d (&acc)[R][J])
{
    for (int r = 0; r < R; ++r)
        for (int q = 0; q < J; ++q)
            acc[r][q] = _mm512_setzero_pd();
    const double* X[R];
    for (int r = 0; r < R; ++r)
        X[r] = GeneColumn(P, rows[r]);
    const std::size_t blockStride = static_cast<std::size_t>(P.m) * 8;
    const double* Yc = P.Y + static_cast<std::size_t>(c) * blockStride;
    for (int k = 0; k < P.m; ++k) {
        const std::size_t off = static_cast<std::size_t>(k) * 8;
        __m512d y[J];
        for (int q = 0; q < J; ++q)
            y[q] = _mm512_loadu_pd(Yc + q * blockStride + off);
        for (int r = 0; r < R; ++r) {
            const __m512d x = _mm512_set1_pd(X[r][off]);
            for (int q = 0; q < J; ++q)
                acc[r][q] = _mm512_add_pd(acc[r][q], _mm512_mul_pd(x, y[q]));
        }
    }
}

// The cross sums of rows[0 .. R-1] with blocks c .. c+len-1 (len 1 to 4):
// row r, block c+q at out[(r * 4 + q) * 8].
template <int R> void CrossRun(const CEPrep& P, const int* rows, int c, int len, double* out)
{
    for (int q = 0; q < len; q += 2) {
        if (q + 1 < len) {
            __m512d acc[R][2];
            CrossSums<R, 2>(P, rows, c + q, acc);
            for (int r = 0; r < R; ++r)
                for (int h = 0; h < 2; ++h)
                    _mm512_storeu_pd(out + (r * 4 + q + h) * 8, acc[r][h]);
        } else {
            __m512d acc[R][1];
            CrossSums<R, 1>(P, rows, c + q, acc);
            for (int r = 0; r < R; ++r)
                _mm512_storeu_pd(out + (r * 4 + q) * 8, acc[r][0]);
        }
    }
}

void CrossRunAny(const CEPrep& P, const int* rows, int nr, int c, int len, double* out)
{
    ForRows(nr, [&](auto k) {
        CrossRun<decltype(k)::value>(P, rows, c, len, out);
        return 0;
    });
}

// Writes the cells of row i for block c from r, which needs no clamp, and
// reports no hit: the caller has checked both.
inline void FinishPlain(const CEPrep& P, int i, int c, __m512d r)
{
    const __mmask8 valid = static_cast<__mmask8>(ValidLanes(P, i, c));
    const __m256i cells32 = _mm512_cvttpd_epi32(_mm512_mul_pd(r, _mm512_set1_pd(100.0)));
    const __m128i cells8 = _mm256_maskz_cvtepi32_epi8(0xFF, cells32);
    std::int8_t* dst = P.Cells + static_cast<std::size_t>(i) * P.Stride + 8 * c;
    if (valid == 0xFF)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), cells8);
    else if (valid)
        _mm_mask_storeu_epi8(dst, valid, cells8);
}

// Cells and hits of row i against block c from the cross sums s, every
// gene fully present.
//
// The quotient num / den is first taken as num * (1/MSD_i * 1/SD_j), within
// 6 roundings (below 2^-50 |r|) of the exact quotient. Where every lane
// that matters is clear of the threshold, of the clamp at 1 and of the
// cell's whole-number boundaries by more than that (with room to spare),
// cells and hits are those of the exact quotient; otherwise the block is
// divided exactly. Lanes that the definition sets to 0 are 0 either way.
inline void FullFinish(const CEPrep& P, int i, int c, __m512d s, CEHitSink* sink)
{
    const double margin = 1e-13;
    const __m512d below = _mm512_set1_pd(P.T < 1.0 ? P.T - margin : 1.0 - margin);
    const __m512d hundred = _mm512_set1_pd(100.0);
    const __m512d edge = _mm512_set1_pd(1e-11), edgeHigh = _mm512_set1_pd(1.0 - 1e-11);
    const __m512d num = _mm512_sub_pd(s, _mm512_mul_pd(_mm512_set1_pd(P.MMean[i]), _mm512_loadu_pd(P.Mean + 8 * c)));
    const __mmask8 keep = Bit(P.ZeroFullMask, i) ? 0 : static_cast<__mmask8>(~P.ZeroFullMask[c]);
    const __m512d quick = _mm512_maskz_mul_pd(
        keep, num, _mm512_mul_pd(_mm512_set1_pd(P.InvMSD[i]), _mm512_loadu_pd(P.InvSD + 8 * c)));
    const __m512d h = _mm512_abs_pd(_mm512_mul_pd(quick, hundred));
    const __m512d f = _mm512_sub_pd(h, _mm512_roundscale_pd(h, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
    __mmask8 ok = _mm512_cmp_pd_mask(_mm512_abs_pd(quick), below, _CMP_LT_OQ);
    ok &= _mm512_cmp_pd_mask(f, edge, _CMP_GT_OQ) & _mm512_cmp_pd_mask(f, edgeHigh, _CMP_LT_OQ);
    const __mmask8 need = static_cast<__mmask8>(ValidLanes(P, i, c) & keep);
    if ((ok & need) == need) {
        FinishPlain(P, i, c, quick);
    } else {
        const __m512d den = _mm512_mul_pd(_mm512_set1_pd(P.MSD[i]), _mm512_loadu_pd(P.SD + 8 * c));
        Finish(P, i, c, _mm512_maskz_div_pd(keep, num, den), sink);
    }
}

// Rows rows[0 .. R-1] against blocks c .. c+J-1, every gene fully present.
template <int R, int J> void FullTile(const CEPrep& P, const int* rows, int c, CEHitSink* sink)
{
    __m512d acc[R][J];
    CrossSums<R, J>(P, rows, c, acc);
    for (int r = 0; r < R; ++r)
        for (int q = 0; q < J; ++q)
            FullFinish(P, rows[r], c + q, acc[r][q], sink);
}

// Row and block pairs that the single-precision screening left open, every
// gene fully present, computed exactly N at a time: one pair alone is a
// single chain of dependent adds, N of them keep the vector units busy.
// Screened lanes never make hits, so each row's hits stay in increasing
// order as long as the queue is emptied, in order, before any other path
// reports hits for the group's rows.
struct cOpenPairs {
    int n = 0;
    int Row[8];
    int Block[8];
};

template <int N> void OpenPairs(const CEPrep& P, const cOpenPairs& o, CEHitSink* sink)
{
    const std::size_t blockStride = static_cast<std::size_t>(P.m) * 8;
    const double* X[N];
    const double* Y[N];
    __m512d acc[N];
    for (int e = 0; e < N; ++e) {
        X[e] = GeneColumn(P, o.Row[e]);
        Y[e] = P.Y + static_cast<std::size_t>(o.Block[e]) * blockStride;
        acc[e] = _mm512_setzero_pd();
    }
    for (int k = 0; k < P.m; ++k) {
        const std::size_t off = static_cast<std::size_t>(k) * 8;
        for (int e = 0; e < N; ++e)
            acc[e] = _mm512_add_pd(acc[e], _mm512_mul_pd(_mm512_set1_pd(X[e][off]), _mm512_loadu_pd(Y[e] + off)));
    }
    for (int e = 0; e < N; ++e)
        FullFinish(P, o.Row[e], o.Block[e], acc[e], sink);
}

void Flush(const CEPrep& P, cOpenPairs& o, CEHitSink* sink)
{
    ForRows(o.n, [&](auto k) {
        OpenPairs<decltype(k)::value>(P, o, sink);
        return 0;
    });
    o.n = 0;
}

inline void Queue(const CEPrep& P, cOpenPairs& o, int i, int c, CEHitSink* sink)
{
    o.Row[o.n] = i;
    o.Block[o.n] = c;
    if (++o.n == 8) Flush(P, o, sink);
}

// Row i against blocks c .. c+J-1 in general. Sums run over the arrays where
// gene i is present; partner values are 0 where missing, so only the partner
// masks are needed.
template <int J> void MissingRow(const CEPrep& P, int i, int c, const int* K, int nk, CEHitSink* sink)
{
    const double* Xi = GeneColumn(P, i);
    const std::size_t blockStride = static_cast<std::size_t>(P.m) * 8;
    const double* Yc = P.Y + static_cast<std::size_t>(c) * blockStride;
    const std::uint8_t* Mc = P.LaneMask + static_cast<std::size_t>(c) * P.m;
    __m512d sxy[J], sx[J], sy[J];
    for (int q = 0; q < J; ++q)
        sxy[q] = sx[q] = sy[q] = _mm512_setzero_pd();
    for (int t = 0; t < nk; ++t) {
        const int k = K[t];
        const std::size_t off = static_cast<std::size_t>(k) * 8;
        const __m512d x = _mm512_set1_pd(Xi[off]);
        for (int q = 0; q < J; ++q) {
            const __m512d y = _mm512_loadu_pd(Yc + q * blockStride + off);
            const __mmask8 mk = Mc[static_cast<std::size_t>(q) * P.m + k];
            sxy[q] = _mm512_add_pd(sxy[q], _mm512_mul_pd(x, y));
            sy[q] = _mm512_add_pd(sy[q], y);
            sx[q] = _mm512_mask_add_pd(sx[q], mk, sx[q], x);
        }
    }
    __m512d dm[J], mx[J], my[J];
    for (int q = 0; q < J; ++q) {
        dm[q] = CommonCounts(P, i, c + q);
        mx[q] = _mm512_div_pd(sx[q], dm[q]);
        my[q] = _mm512_div_pd(sy[q], dm[q]);
    }
    __m512d sxx[J], syy[J];
    for (int q = 0; q < J; ++q)
        sxx[q] = syy[q] = _mm512_setzero_pd();
    for (int t = 0; t < nk; ++t) {
        const int k = K[t];
        const std::size_t off = static_cast<std::size_t>(k) * 8;
        const __m512d x = _mm512_set1_pd(Xi[off]);
        for (int q = 0; q < J; ++q) {
            const __m512d y = _mm512_loadu_pd(Yc + q * blockStride + off);
            const __mmask8 mk = Mc[static_cast<std::size_t>(q) * P.m + k];
            const __m512d dx = _mm512_sub_pd(x, mx[q]);
            const __m512d dy = _mm512_sub_pd(y, my[q]);
            sxx[q] = _mm512_mask_add_pd(sxx[q], mk, sxx[q], _mm512_mul_pd(dx, dx));
            syy[q] = _mm512_mask_add_pd(syy[q], mk, syy[q], _mm512_mul_pd(dy, dy));
        }
    }
    const bool zi = Bit(P.ZeroPresMask, i);
    const __m512d zero = _mm512_setzero_pd();
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d standIn = _mm512_set1_pd(0.00001);
    for (int q = 0; q < J; ++q) {
        __mmask8 z = static_cast<__mmask8>(P.ZeroPresMask[c + q]);
        z |= _mm512_cmp_pd_mask(dm[q], _mm512_set1_pd(3.0), _CMP_LT_OQ);
        z |= _mm512_cmp_pd_mask(sxx[q], zero, _CMP_EQ_OQ);
        z |= _mm512_cmp_pd_mask(syy[q], zero, _CMP_EQ_OQ);
        const __mmask8 keep = zi ? 0 : static_cast<__mmask8>(~z);
        const __m512d dm1 = _mm512_sub_pd(dm[q], one);
        __m512d sdx = _mm512_sqrt_pd(_mm512_div_pd(sxx[q], dm1));
        __m512d sdy = _mm512_sqrt_pd(_mm512_div_pd(syy[q], dm1));
        sdx = _mm512_mask_mov_pd(sdx, _mm512_cmp_pd_mask(sdx, zero, _CMP_EQ_OQ), standIn);
        sdy = _mm512_mask_mov_pd(sdy, _mm512_cmp_pd_mask(sdy, zero, _CMP_EQ_OQ), standIn);
        const __m512d num = _mm512_sub_pd(sxy[q], _mm512_mul_pd(_mm512_mul_pd(dm[q], mx[q]), my[q]));
        const __m512d den = _mm512_mul_pd(_mm512_mul_pd(dm1, sdx), sdy);
        Finish(P, i, c + q, _mm512_maskz_div_pd(keep, num, den), sink);
    }
}

// Lanes to vectors: out[8 r + j] = in[j] lane r.
inline void Transpose8(const __m512d (&in)[8], double* out)
{
    __m512d t[8], u[8];
    for (int a = 0; a < 8; a += 2) {
        t[a] = _mm512_unpacklo_pd(in[a], in[a + 1]);     // a0 b0 a2 b2 a4 b4 a6 b6
        t[a + 1] = _mm512_unpackhi_pd(in[a], in[a + 1]); // a1 b1 a3 b3 a5 b5 a7 b7
    }
    const __m512i even = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i odd = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    for (int a = 0; a < 8; a += 4)
        for (int h = 0; h < 2; ++h) {
            u[a + 2 * h] = _mm512_permutex2var_pd(t[a + h], even, t[a + 2 + h]);
            u[a + 2 * h + 1] = _mm512_permutex2var_pd(t[a + h], odd, t[a + 2 + h]);
        }
    // u[0] holds lanes 0 and 4 of in[0..3], u[1] lanes 2 and 6, u[2] lanes 1
    // and 5, u[3] lanes 3 and 7; u[4..7] the same of in[4..7].
    const int lane[4][2] = {{0, 4}, {2, 6}, {1, 5}, {3, 7}};
    for (int v = 0; v < 4; ++v) {
        _mm512_storeu_pd(out + 8 * lane[v][0], _mm512_shuffle_f64x2(u[v], u[v + 4], 0x44));
        _mm512_storeu_pd(out + 8 * lane[v][1], _mm512_shuffle_f64x2(u[v], u[v + 4], 0xEE));
    }
}

// The group's rows i0 .. i1-1 side by side: X[8k + l] is value(i0+l, k)
// (0 past the group), X[8(m+1) + 8k + l] its square; array m is a row of
// zeros.
template <typename V> void GroupTable(const CEPrep& P, int i0, int i1, double* X, V value)
{
    double* X2 = X + 8 * (static_cast<std::size_t>(P.m) + 1);
    for (int k = 0; k <= P.m; ++k) {
        alignas(64) double lanes[8] = {};
        if (k < P.m)
            for (int l = 0; l < i1 - i0; ++l)
                lanes[l] = value(i0 + l, k);
        const __m512d v = _mm512_load_pd(lanes);
        _mm512_storeu_pd(X + 8 * k, v);
        _mm512_storeu_pd(X2 + 8 * k, _mm512_mul_pd(v, v));
    }
}

// The rows' values (0 where missing).
void GroupRows(const CEPrep& P, int i0, int i1, double* X)
{
    GroupTable(P, i0, i1, X, [&](int g, int k) { return GeneColumn(P, g)[static_cast<std::size_t>(k) * 8]; });
}

// The rows' Z values (for the screening of pairs with missing values).
void GroupRowsZ(const CEPrep& P, int i0, int i1, double* X)
{
    const std::size_t blockStride = static_cast<std::size_t>(P.m) * 16;
    GroupTable(P, i0, i1, X, [&](int g, int k) {
        return double(P.Z[static_cast<std::size_t>(g >> 4) * blockStride + static_cast<std::size_t>(k) * 16 + (g & 15)]);
    });
}

// The rows' sums of values and of squares over the arrays where each partner
// of block c is missing: out[8 r + j] and out[256 + 8 r + j] for row lane r
// and partner lane j. Only bounded sums are needed (any order will do), and
// per partner the arrays it lacks are few: one pass over the block's slots
// serves all 8 rows.
void GapSums(const CEPrep& P, const double* X, int c, double* out)
{
    const double* X2 = X + 8 * (static_cast<std::size_t>(P.m) + 1);
    const std::int32_t* g = P.GapK + P.GapBegin[c];
    const int slots = (P.GapBegin[c + 1] - P.GapBegin[c]) / 8;
    __m512d s1[8], s2[8];
    for (int j = 0; j < 8; ++j)
        s1[j] = s2[j] = _mm512_setzero_pd();
    for (int s = 0; s < slots; ++s, g += 8)
        for (int j = 0; j < 8; ++j) {
            const std::size_t off = static_cast<std::size_t>(g[j]) * 8;
            s1[j] = _mm512_add_pd(s1[j], _mm512_loadu_pd(X + off));
            s2[j] = _mm512_add_pd(s2[j], _mm512_loadu_pd(X2 + off));
        }
    Transpose8(s1, out);
    Transpose8(s2, out + 256);
}

// Row i against blocks c .. c+J-1 in general, deciding most pairs without
// the second pass over the arrays.
//
// The sums Sxy, Sx, Sy are those of the definition. The correlation is then
// approximated: means by multiplying with 1/m, centred sums of squares in one
// pass (sum(x^2) - Sx mx), the root by a refined reciprocal square root; and
// bounded: by standard rounding analysis the one-pass and the two-pass
// centred sums lie within about (4m + 5) u (A + |S|) of each other, A a sum
// of squares bounding the common arrays' one from above; B = 4 (4m + 8) u
// (A + |S|) allows nearly four times that. The approximate numerator lies
// within 11 u |m mx my| + 3 u |num|, the root within 2^-27. A pair is decided
// here only when the resulting bound e on |r - r exact| leaves nothing open: both
// centred sums well above their bound, |r| + e below the threshold (no hit)
// and below 1 (no clamp), and 100 |r| farther than 100 e from every whole
// number. Any other block is computed exactly by MissingRow.
template <int J>
int MissingRowFast(const CEPrep& P, int i, int c, const int* K, const double* cross, const double* gaps, int nk,
                   CEHitSink* sink)
{
    int exact = 0;
    const std::size_t blockStride = static_cast<std::size_t>(P.m) * 8;
    const double* Yc = P.Y + static_cast<std::size_t>(c) * blockStride;
    __m512d sxy[J], cutY[J], cut[J], gapX[J], gapXX[J];
    for (int q = 0; q < J; ++q) {
        sxy[q] = _mm512_loadu_pd(cross + 8 * q);
        cutY[q] = cut[q] = gapX[q] = gapXX[q] = _mm512_setzero_pd();
    }
    // The partners' sums and squares over the arrays where gene i is missing
    // (listed after the present ones in K; partner values there are 0 where
    // the partner is missing too).
    for (int t = nk; t < P.m; ++t) {
        const std::size_t off = static_cast<std::size_t>(K[t]) * 8;
        for (int q = 0; q < J; ++q) {
            const __m512d y = _mm512_loadu_pd(Yc + q * blockStride + off);
            cutY[q] = _mm512_add_pd(cutY[q], y);
            cut[q] = _mm512_add_pd(cut[q], _mm512_mul_pd(y, y));
        }
    }
    // Gene i's values and squares over the arrays where a partner is missing
    // (gene i's value is 0 where it is missing itself), from the group's tables.
    for (int q = 0; q < J; ++q) {
        gapX[q] = _mm512_loadu_pd(gaps + 64 * q);
        gapXX[q] = _mm512_loadu_pd(gaps + 64 * q + 4 * 64);
    }
    // Sums over the common arrays as whole-gene sums less those parts. Each
    // of the three sums so formed, and the definition's own, lies within
    // about m u times the magnitudes it adds of the exact sum, so the sums
    // here differ from the definition's by at most 4 (m + 2) u (A + |S|),
    // A the sum of magnitudes over the gene's present arrays.
    __m512d sx[J], sy[J], sxx[J], ex[J], ey[J], exx[J];
    const __m512d eps = _mm512_set1_pd(4.0 * (P.m + 2.0) * 0x1p-53);
    for (int q = 0; q < J; ++q) {
        const int cq = c + q;
        sx[q] = _mm512_sub_pd(_mm512_set1_pd(P.Sum[i]), gapX[q]);
        sxx[q] = _mm512_sub_pd(_mm512_set1_pd(P.SumSq[i]), gapXX[q]);
        sy[q] = _mm512_sub_pd(_mm512_loadu_pd(P.Sum + 8 * cq), cutY[q]);
        ex[q] = _mm512_mul_pd(eps, _mm512_add_pd(_mm512_set1_pd(P.SumAbs[i]), _mm512_abs_pd(sx[q])));
        exx[q] = _mm512_mul_pd(eps, _mm512_set1_pd(P.SumSq[i]));
        ey[q] = _mm512_mul_pd(eps, _mm512_add_pd(_mm512_loadu_pd(P.SumAbs + 8 * cq), _mm512_abs_pd(sy[q])));
    }
    const bool zi = Bit(P.ZeroPresMask, i);
    const double u = 0x1p-53;
    const __m512d bound = _mm512_set1_pd(4.0 * (4.0 * P.m + 8.0) * u);
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d half = _mm512_set1_pd(0.5);
    const __m512d hundred = _mm512_set1_pd(100.0);
    const __m512d low = _mm512_set1_pd(1e-150), high = _mm512_set1_pd(1e150);
    for (int q = 0; q < J; ++q) {
        const __m512d dm = CommonCounts(P, i, c + q);
        __mmask8 z = static_cast<__mmask8>(P.ZeroPresMask[c + q]);
        z |= _mm512_cmp_pd_mask(dm, _mm512_set1_pd(3.0), _CMP_LT_OQ);
        if (zi) z = 0xFF;
        const __m512d inv = _mm512_div_pd(one, dm);
        const __m512d mx = _mm512_mul_pd(sx[q], inv);
        const __m512d my = _mm512_mul_pd(sy[q], inv);
        const __m512d prod = _mm512_mul_pd(_mm512_mul_pd(dm, mx), my);
        const __m512d num = _mm512_sub_pd(sxy[q], prod);
        // One-pass centred sums and their bounds; ay bounds the partners'
        // sum of squares over the common arrays from above.
        const __m512d ay = _mm512_loadu_pd(P.SumSq + 8 * (c + q));
        const __m512d cx = _mm512_sub_pd(sxx[q], _mm512_mul_pd(sx[q], mx));
        const __m512d cy = _mm512_sub_pd(_mm512_sub_pd(ay, cut[q]), _mm512_mul_pd(sy[q], my));
        // Plus what the sums' own differences can move them: Sxx by exx,
        // Sx^2 / dm by (2 |Sx| + ex) ex / dm, likewise for y.
        const __m512d slackSums = _mm512_set1_pd(1.01);
        const __m512d dcx = _mm512_add_pd(
            exx[q],
            _mm512_mul_pd(
                _mm512_mul_pd(_mm512_add_pd(_mm512_add_pd(_mm512_abs_pd(sx[q]), _mm512_abs_pd(sx[q])), ex[q]),
                              ex[q]),
                inv));
        const __m512d dcy = _mm512_mul_pd(
            _mm512_mul_pd(_mm512_add_pd(_mm512_add_pd(_mm512_abs_pd(sy[q]), _mm512_abs_pd(sy[q])), ey[q]),
                          ey[q]),
            inv);
        const __m512d bx = _mm512_add_pd(_mm512_mul_pd(bound, _mm512_add_pd(sxx[q], _mm512_abs_pd(cx))),
                                         _mm512_mul_pd(slackSums, dcx));
        const __m512d by = _mm512_add_pd(_mm512_mul_pd(bound, _mm512_add_pd(ay, _mm512_abs_pd(cy))),
                                         _mm512_mul_pd(slackSums, dcy));
        __mmask8 ok = _mm512_cmp_pd_mask(cx, _mm512_add_pd(bx, bx), _CMP_GT_OQ) &
                      _mm512_cmp_pd_mask(cy, _mm512_add_pd(by, by), _CMP_GT_OQ);
        ok &= _mm512_cmp_pd_mask(cx, low, _CMP_GT_OQ) & _mm512_cmp_pd_mask(cy, low, _CMP_GT_OQ);
        ok &= _mm512_cmp_pd_mask(cx, high, _CMP_LT_OQ) & _mm512_cmp_pd_mask(cy, high, _CMP_LT_OQ);
        // (m-1) sdx sdy is sqrt(Sxx Syy) up to a few roundings: r = num / that,
        // with one Newton step on the 14-bit reciprocal square root.
        const __m512d sq = _mm512_maskz_mov_pd(ok, _mm512_mul_pd(cx, cy));
        const __m512d y0 = _mm512_maskz_rsqrt14_pd(ok, sq);
        const __m512d rs =
            _mm512_mul_pd(y0, _mm512_sub_pd(_mm512_set1_pd(1.5),
                                            _mm512_mul_pd(half, _mm512_mul_pd(_mm512_mul_pd(sq, y0), y0))));
        const __m512d r = _mm512_maskz_mul_pd(ok, num, rs);
        // Relative distance of the two denominators: at most
        // 1.5 (bx / Sxx + by / Syy) + 16 u, the quotients taken as
        // (bx Syy + by Sxx) rs^2; the slack covers the error of rs.
        const __m512d slack = _mm512_set1_pd(1.5 * (1.0 + 0x1p-20));
        const __m512d cross = _mm512_add_pd(_mm512_mul_pd(bx, cy), _mm512_mul_pd(by, cx));
        const __m512d rho = _mm512_add_pd(_mm512_mul_pd(slack, _mm512_mul_pd(_mm512_mul_pd(cross, rs), rs)),
                                          _mm512_set1_pd(16 * u));
        // e = |r| (2 rho + 2^-23) + 1.5 (11 u |m mx my| + 3 u |num|) / root,
        // valid while rho < 1/4.
        const __m512d a = _mm512_abs_pd(r);
        // The product Sx Sy / dm moves by at most ex |my| + ey |mx| + ex ey / dm.
        const __m512d sumsErr = _mm512_add_pd(
            _mm512_add_pd(_mm512_mul_pd(ex[q], _mm512_abs_pd(my)), _mm512_mul_pd(ey[q], _mm512_abs_pd(mx))),
            _mm512_mul_pd(_mm512_mul_pd(ex[q], ey[q]), inv));
        const __m512d numErr =
            _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(11 * u), _mm512_abs_pd(prod)),
                                        _mm512_mul_pd(_mm512_set1_pd(3 * u), _mm512_abs_pd(num))),
                          _mm512_mul_pd(_mm512_set1_pd(1.01), sumsErr));
        const __m512d e =
            _mm512_add_pd(_mm512_mul_pd(a, _mm512_add_pd(_mm512_add_pd(rho, rho), _mm512_set1_pd(0x1p-23))),
                          _mm512_mul_pd(_mm512_set1_pd(1.5), _mm512_mul_pd(numErr, rs)));
        const __m512d reach = _mm512_add_pd(a, e);
        ok &= _mm512_cmp_pd_mask(rho, _mm512_set1_pd(0.25), _CMP_LT_OQ);
        ok &= _mm512_cmp_pd_mask(reach, _mm512_set1_pd(P.T), _CMP_LT_OQ);
        ok &= _mm512_cmp_pd_mask(reach, one, _CMP_LT_OQ);
        // 100 |r| and its exact counterpart truncate alike when no whole
        // number lies within 100 e (plus the rounding of the product).
        const __m512d h = _mm512_mul_pd(a, hundred);
        const __m512d f =
            _mm512_sub_pd(h, _mm512_roundscale_pd(h, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
        const __m512d w = _mm512_add_pd(_mm512_mul_pd(e, hundred), _mm512_set1_pd(1e-12));
        ok &= _mm512_cmp_pd_mask(f, w, _CMP_GT_OQ);
        ok &= _mm512_cmp_pd_mask(f, _mm512_sub_pd(one, w), _CMP_LT_OQ);
        const __mmask8 need = static_cast<__mmask8>(ValidLanes(P, i, c + q) & ~z);
        if ((ok & need) == need) {
            Finish(P, i, c + q, _mm512_maskz_mov_pd(static_cast<__mmask8>(~z), r), sink);
        } else {
            MissingRow<1>(P, i, c + q, K, nk, sink);
            ++exact;
        }
    }
    return exact;
}

// Single-precision dot products of the rows' Z vectors with those of the
// 16-gene blocks b .. b+J-1, fused multiply-adds in array order.
template <int R, int J> inline void ZDots(const CEPrep& P, const int* rows, int b, __m512 (&acc)[R][J])
{
    const std::size_t blockStride = static_cast<std::size_t>(P.m) * 16;
    for (int r = 0; r < R; ++r)
        for (int q = 0; q < J; ++q)
            acc[r][q] = _mm512_setzero_ps();
    const float* X[R];
    for (int r = 0; r < R; ++r)
        X[r] = P.Z + static_cast<std::size_t>(rows[r] >> 4) * blockStride + (rows[r] & 15);
    const float* Yb = P.Z + static_cast<std::size_t>(b) * blockStride;
    for (int k = 0; k < P.m; ++k) {
        const std::size_t off = static_cast<std::size_t>(k) * 16;
        __m512 y[J];
        for (int q = 0; q < J; ++q)
            y[q] = _mm512_loadu_ps(Yb + q * blockStride + off);
        for (int r = 0; r < R; ++r) {
            const __m512 x = _mm512_set1_ps(X[r][off]);
            for (int q = 0; q < J; ++q)
                acc[r][q] = _mm512_fmadd_ps(x, y[q], acc[r][q]);
        }
    }
}

// Rows of one call of the screening of pairs with missing values: each
// row's present arrays K[0 .. Nk-1], then its missing ones up to K[m-1].
struct cMissingRows {
    int n = 0;
    int Row[kCERowGroup];
    const int* K[kCERowGroup];
    int Nk[kCERowGroup];
};

// Rows against the 16-gene blocks b .. b+J-1 where a pair may lack values,
// in single precision; returns the number of half blocks computed exactly.
//
// With z a gene's values centred over its own present arrays and scaled to
// unit length (0 where missing), the correlation over a pair's n common
// arrays C is that of z over C (any centre and scale leave it unchanged):
//   r = (D - Sx Sy / n) / sqrt(Nx Ny),  N = Q - S^2 / n,
// D the dot product of the two z vectors (the zeros drop the other arrays),
// S and Q the sums of z and z^2 over C: the gene's whole sums less those
// over the arrays where the partner is missing (Q of the whole is 1).
// Bounds, against the exact values for the z the floats were rounded from:
// D within dD = u32 (1.02 bx by + 2.02) (the m-term sum's roundings, see
// ZPrefix, and the rounding of z), each S within dS = 1.02 u32 sqrt(m), each Q within
// 2.02 u32 (plus the roundings in double), which make dN and dnum below.
// Where each N exceeds 10 dN, r is within
//   1.12 dnum / root + 0.56 |r| (dNx / Nx + dNy / Ny)
// of the exact correlation, and the definition's double arithmetic within
// (4n + 16) u64 (1 + kx ky) of it, kappa over C being at most the gene's
// kappa / sqrt(0.9 N). A half block is decided here only when every lane
// that matters lies farther than the sum from the threshold, from 1 and
// from its cell's whole-number boundaries; any other is computed exactly.
template <int R, int J>
int MissingScreen(const CEPrep& P, const cMissingRows& M, int i0, int b, const double* zgaps, CEHitSink* sink)
{
    __m512 acc[R][J];
    ZDots<R, J>(P, M.Row, b, acc);
    const double u32 = 0x1p-24, u64 = 0x1p-53;
    const double m = P.m;
    // Double sums of the floats add (m + 2) u64 per magnitude; the roundings
    // of the formulas in double a few u64 more (tiny).
    const double dS = std::sqrt(m) * (1.02 * u32 + 2.0 * (m + 2.0) * u64);
    const __m512d dD0 = _mm512_set1_pd(2.02 * u32 + 0x1p-22);
    const __m512d vS = _mm512_set1_pd(dS), vS2 = _mm512_set1_pd(dS * dS);
    const __m512d dQ = _mm512_set1_pd(2.02 * u32 + 2.0 * (m + 6.0) * u64);
    const __m512d tiny = _mm512_set1_pd(4.0 * (m + 8.0) * u64);
    const __m512d def = _mm512_set1_pd((4.0 * m + 16.0) * u64 * 1.1);
    const __m512d one = _mm512_set1_pd(1.0), ten = _mm512_set1_pd(10.0), hundred = _mm512_set1_pd(100.0);
    const __m512d limit = _mm512_set1_pd(P.T < 1.0 ? P.T : 1.0);
    const std::size_t blockStride = static_cast<std::size_t>(P.m) * 16;
    int exact = 0;
    for (int r = 0; r < R; ++r) {
        const int i = M.Row[r];
        const double* gi = zgaps + 8 * (i - i0);
        const __m512d Ti = _mm512_set1_pd(P.ZSum[i]);
        const __m512d Ki = _mm512_set1_pd(P.Kappa[i] / 0.9);
        const __m512d Bi = _mm512_set1_pd(1.02 * u32 * P.ZPrefix[i]);
        const bool zi = Bit(P.ZeroPresMask, i);
        for (int q = 0; q < J; ++q) {
            // The partners' sums over the arrays where row i is missing.
            __m512d g1[2], g2[2];
            g1[0] = g1[1] = g2[0] = g2[1] = _mm512_setzero_pd();
            const float* Yb = P.Z + static_cast<std::size_t>(b + q) * blockStride;
            for (int t = M.Nk[r]; t < P.m; ++t) {
                const __m512 y = _mm512_loadu_ps(Yb + static_cast<std::size_t>(M.K[r][t]) * 16);
                const __m512d lo = _mm512_cvtps_pd(_mm512_castps512_ps256(y));
                const __m512d hi = _mm512_cvtps_pd(_mm512_extractf32x8_ps(y, 1));
                g1[0] = _mm512_add_pd(g1[0], lo);
                g2[0] = _mm512_add_pd(g2[0], _mm512_mul_pd(lo, lo));
                g1[1] = _mm512_add_pd(g1[1], hi);
                g2[1] = _mm512_add_pd(g2[1], _mm512_mul_pd(hi, hi));
            }
            for (int h = 0; h < 2; ++h) {
                const int c = 2 * (b + q) + h;
                const __mmask8 valid = static_cast<__mmask8>(ValidLanes(P, i, c));
                if (!valid) continue;
                const __m512d n = CommonCounts(P, i, c);
                // Lanes the definition sets to 0: cell 0, no hit.
                __mmask8 z = static_cast<__mmask8>(P.ZeroPresMask[c]);
                z |= _mm512_cmp_pd_mask(n, _mm512_set1_pd(3.0), _CMP_LT_OQ);
                if (zi) z = 0xFF;
                const __m512d d =
                    _mm512_cvtps_pd(h ? _mm512_extractf32x8_ps(acc[r][q], 1) : _mm512_castps512_ps256(acc[r][q]));
                const std::size_t at = static_cast<std::size_t>(2 * q + h) * 64;
                const __m512d inv = _mm512_div_pd(one, n);
                const __m512d sx = _mm512_sub_pd(Ti, _mm512_loadu_pd(gi + at));
                const __m512d sy = _mm512_sub_pd(_mm512_loadu_pd(P.ZSum + 8 * c), g1[h]);
                const __m512d nx =
                    _mm512_sub_pd(_mm512_sub_pd(one, _mm512_loadu_pd(gi + at + 256)), _mm512_mul_pd(_mm512_mul_pd(sx, sx), inv));
                const __m512d ny = _mm512_sub_pd(_mm512_sub_pd(one, g2[h]), _mm512_mul_pd(_mm512_mul_pd(sy, sy), inv));
                const __m512d num = _mm512_sub_pd(d, _mm512_mul_pd(_mm512_mul_pd(sx, sy), inv));
                const __m512d ax = _mm512_abs_pd(sx), ay = _mm512_abs_pd(sy);
                const __m512d dnx =
                    _mm512_add_pd(_mm512_add_pd(dQ, tiny),
                                  _mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_add_pd(ax, ax), vS), vS2), inv));
                const __m512d dny =
                    _mm512_add_pd(_mm512_add_pd(dQ, tiny),
                                  _mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_add_pd(ay, ay), vS), vS2), inv));
                const __m512d dD = _mm512_add_pd(dD0, _mm512_mul_pd(Bi, _mm512_cvtps_pd(_mm256_loadu_ps(P.ZPrefix + 8 * c))));
                const __m512d dnum = _mm512_add_pd(
                    _mm512_add_pd(dD, tiny), _mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_add_pd(ax, ay), vS), vS2), inv));
                __mmask8 ok = _mm512_cmp_pd_mask(nx, _mm512_mul_pd(ten, dnx), _CMP_GT_OQ) &
                              _mm512_cmp_pd_mask(ny, _mm512_mul_pd(ten, dny), _CMP_GT_OQ);
                // One division for the root's reciprocal q; the bound's own
                // roundings lie within its slack (1.12 for 1.112, 0.6 for 0.556).
                const __m512d nxy = _mm512_maskz_mul_pd(ok, nx, ny);
                const __m512d iroot = _mm512_maskz_div_pd(ok, one, _mm512_sqrt_pd(nxy));
                const __m512d rv = _mm512_mul_pd(num, iroot);
                const __m512d a = _mm512_abs_pd(rv);
                const __m512d ky = _mm512_cvtps_pd(_mm256_loadu_ps(P.Kappa + 8 * c));
                const __m512d rel = _mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(dnx, ny), _mm512_mul_pd(dny, nx)),
                                                  _mm512_mul_pd(iroot, iroot));
                const __m512d eFloat = _mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(1.12), _mm512_mul_pd(dnum, iroot)),
                                                     _mm512_mul_pd(_mm512_mul_pd(_mm512_set1_pd(0.6), a), rel));
                const __m512d eDef =
                    _mm512_mul_pd(def, _mm512_add_pd(one, _mm512_mul_pd(_mm512_mul_pd(Ki, ky), iroot)));
                const __m512d e = _mm512_add_pd(_mm512_add_pd(eFloat, eDef), _mm512_set1_pd(1e-12));
                ok &= _mm512_cmp_pd_mask(_mm512_add_pd(a, e), limit, _CMP_LT_OQ);
                // Decided cell: 100 |r| -+ w truncate alike.
                const __m512d hv = _mm512_mul_pd(a, hundred);
                const __m512d w = _mm512_add_pd(_mm512_mul_pd(e, hundred), _mm512_set1_pd(1e-9));
                ok &= _mm256_cmpeq_epi32_mask(_mm512_cvttpd_epi32(_mm512_sub_pd(hv, w)),
                                              _mm512_cvttpd_epi32(_mm512_add_pd(hv, w)));
                const __mmask8 need = static_cast<__mmask8>(valid & ~z);
                if ((ok & need) == need) {
                    FinishPlain(P, i, c, _mm512_maskz_mov_pd(static_cast<__mmask8>(~z), rv));
                } else {
                    MissingRow<1>(P, i, c, M.K[r], M.Nk[r], sink);
                    ++exact;
                }
            }
        }
    }
    return exact;
}

int MissingScreenAny(const CEPrep& P, const cMissingRows& M, int i0, int b, int J, const double* zgaps,
                     CEHitSink* sink)
{
    return ForRows(M.n, [&](auto k) {
        constexpr int R = decltype(k)::value;
        return J == 2 ? MissingScreen<R, 2>(P, M, i0, b, zgaps, sink) : MissingScreen<R, 1>(P, M, i0, b, zgaps, sink);
    });
}

inline bool BlockFull(const CEPrep& P, int c)
{
    return P.FullMask[c] == 0xFF;
}

// The single-precision screening in one row group: how it fares (where most
// blocks need the exact computation anyway, at low thresholds with hits
// everywhere, the group stops screening) and the pairs it left open.
struct cScreenTrial {
    int Blocks = 0;
    int Exact = 0;
    cOpenPairs Open;
    bool Worth() const { return Blocks < 32 || 4 * Exact <= Blocks; }
};

// Rows rows[0 .. R-1] against the 16-gene blocks b .. b+J-1 (8-gene blocks
// 2b ..), every gene fully present.
//
// The correlation is first taken in single precision as the dot product of
// the unit-length centred vectors z (fused multiply-adds in array order).
// Against the exact correlation it is off by at most u32 (1.02 bx by +
// 2.02) (the m-term sum's roundings, see ZPrefix, and the rounding of z); the
// definition's double arithmetic is off by at most (4m + 16) u64 (1 +
// kx ky), kappa being the ratio of a gene's raw to its centred length. Where
// every lane that matters lies farther than the sum of both (with room for
// the single-precision checks themselves) from the threshold, from 1 and
// from the cell's whole-number boundaries, its cell is that of the exact
// value and it is no hit. Any other block is computed exactly by FullTile.
template <int R, int J>
void ScreenTile(const CEPrep& P, const int* rows, int b, CEHitSink* sink, cScreenTrial& trial)
{
    __m512 acc[R][J];
    ZDots<R, J>(P, rows, b, acc);
    // margin = single + dbl (1 + kx ky), single = u32 (1.02 bx by + 2.02) +
    // 2^-22 with b the genes' prefix bounds, ky and by the largest of the
    // partner block: one margin for the block. The float roundings of its
    // few terms (2^-23 relative) vanish in the slack of each.
    const float dbl = static_cast<float>((4.0 * P.m + 16.0) * 0x1p-53 * 1.1);
    const float base = static_cast<float>(2.04 * 0x1p-24 + 0x1p-22) + dbl;
    // Below the threshold and below 1, by float comparison: rounded down.
    const double limit = P.T < 1.0 ? P.T : 1.0;
    float lf = static_cast<float>(limit);
    if (double(lf) > limit) lf = std::nextafter(lf, 0.0f);
    const __m512 hundred = _mm512_set1_ps(100.0f);
    // Rounding of 100 |r| and of 100 |r| -+ w (below 2^-18 each under 128).
    const float room = 0x1p-16f;
    for (int r = 0; r < R; ++r) {
        const int i = rows[r];
        const float kx = dbl * P.Kappa[i];
        const float bx = static_cast<float>(1.02 * 0x1p-24) * P.ZPrefix[i];
        const bool zi = Bit(P.ZeroFullMask, i);
        for (int q = 0; q < J; ++q) {
            const int c = 2 * (b + q);
            const __mmask16 valid = 16 * (b + q) > i && 16 * (b + q) + 16 <= P.n
                                        ? static_cast<__mmask16>(0xFFFF)
                                        : static_cast<__mmask16>(ValidLanes(P, i, c) | (ValidLanes(P, i, c + 1) << 8));
            if (!valid) continue;
            ++trial.Blocks;
            // Pairs the definition sets to 0 are decided: cell 0, no hit.
            const __mmask16 zero =
                zi ? static_cast<__mmask16>(0xFFFF)
                   : static_cast<__mmask16>(P.ZeroFullMask[c] | (unsigned(P.ZeroFullMask[c + 1]) << 8));
            acc[r][q] = _mm512_maskz_mov_ps(static_cast<__mmask16>(~zero), acc[r][q]);
            const float margin = base + bx * P.BlockMax[2 * (b + q) + 1] + kx * P.BlockMax[2 * (b + q)];
            const __m512 a = _mm512_abs_ps(acc[r][q]);
            __mmask16 ok = _mm512_cmp_ps_mask(a, _mm512_set1_ps(lf - margin), _CMP_LT_OQ);
            // The cell is decided when 100 |r| -+ w truncate alike: no whole
            // number lies within w (a value below 1 truncates to 0 either way).
            const __m512 h = _mm512_mul_ps(a, hundred);
            const __m512 w = _mm512_set1_ps(margin * 100.0f + room);
            ok &= _mm512_cmpeq_epi32_mask(_mm512_cvttps_epi32(_mm512_sub_ps(h, w)),
                                          _mm512_cvttps_epi32(_mm512_add_ps(h, w)));
            ok |= zero;
            const __mmask16 open = static_cast<__mmask16>(valid & ~ok);
            // Cells of the decided half blocks; the others exactly, in order.
            __mmask16 store = valid;
            if (open & 0x00FF) store &= 0xFF00;
            if (open & 0xFF00) store &= 0x00FF;
            if (store) {
                const __m512i cells32 = _mm512_cvttps_epi32(_mm512_mul_ps(acc[r][q], hundred));
                const __m128i cells8 = _mm512_cvtepi32_epi8(cells32);
                std::int8_t* dst = P.Cells + static_cast<std::size_t>(i) * P.Stride + 8 * c;
                if (store == 0xFFFF)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), cells8);
                else
                    _mm_mask_storeu_epi8(dst, store, cells8);
            }
            if (open) ++trial.Exact;
            if (open & 0x00FF) Queue(P, trial.Open, i, c, sink);
            if (open & 0xFF00) Queue(P, trial.Open, i, c + 1, sink);
        }
    }
}

template <int R>
void FullRows(const CEPrep& P, const int* rows, int c, int len, CEHitSink* sink, cScreenTrial& trial)
{
    if (P.Z && trial.Worth()) {
        int q = 0;
        if (c & 1) {
            Flush(P, trial.Open, sink);
            FullTile<R, 1>(P, rows, c, sink);
            q = 1;
        }
        while (len - q >= 2) {
            if (len - q >= 4) {
                ScreenTile<R, 2>(P, rows, (c + q) / 2, sink, trial);
                q += 4;
            } else {
                ScreenTile<R, 1>(P, rows, (c + q) / 2, sink, trial);
                q += 2;
            }
        }
        if (q < len) {
            Flush(P, trial.Open, sink);
            FullTile<R, 1>(P, rows, c + q, sink);
        }
        return;
    }
    Flush(P, trial.Open, sink);
    for (int q = 0; q < len; q += 2) {
        if (q + 1 < len)
            FullTile<R, 2>(P, rows, c + q, sink);
        else
            FullTile<R, 1>(P, rows, c + q, sink);
    }
}

// Fully present rows against a run of len (1 to 4) fully present blocks.
void FullRun(const CEPrep& P, const int* rows, int nf, int c, int len, CEHitSink* sink, cScreenTrial& trial)
{
    if (nf == 1 && !(P.Z && trial.Worth())) {
        Flush(P, trial.Open, sink);
        if (len == 4) FullTile<1, 4>(P, rows, c, sink);
        if (len == 3) FullTile<1, 3>(P, rows, c, sink);
        if (len == 2) FullTile<1, 2>(P, rows, c, sink);
        if (len == 1) FullTile<1, 1>(P, rows, c, sink);
        return;
    }
    ForRows(nf, [&](auto k) {
        FullRows<decltype(k)::value>(P, rows, c, len, sink, trial);
        return 0;
    });
}

// How one row has fared with the one-pass decision so far. Where most
// blocks need the exact computation anyway (low thresholds: hits everywhere),
// the row goes straight to it.
struct cRowTrial {
    int Blocks = 0;
    int Exact = 0;
    bool Worth() const { return Blocks < 8 || 4 * Exact <= Blocks; }
};

void MissingRun(const CEPrep& P, int i, int c, int len, const int* K, int nk, const double* cross,
                const double* gaps, CEHitSink* sink, cRowTrial& trial)
{
    if (!trial.Worth()) {
        if (len == 4) MissingRow<4>(P, i, c, K, nk, sink);
        if (len == 3) MissingRow<3>(P, i, c, K, nk, sink);
        if (len == 2) MissingRow<2>(P, i, c, K, nk, sink);
        if (len == 1) MissingRow<1>(P, i, c, K, nk, sink);
        return;
    }
    trial.Blocks += len;
    if (len == 4) trial.Exact += MissingRowFast<4>(P, i, c, K, cross, gaps, nk, sink);
    if (len == 3) trial.Exact += MissingRowFast<3>(P, i, c, K, cross, gaps, nk, sink);
    if (len == 2) trial.Exact += MissingRowFast<2>(P, i, c, K, cross, gaps, nk, sink);
    if (len == 1) trial.Exact += MissingRowFast<1>(P, i, c, K, cross, gaps, nk, sink);
}

} // namespace

void CERowGroupAvx512(const CEPrep& P, int i0, int i1, int c0, int c1, CEHitSink* sink, int* scratch,
                      double* squares)
{
    if (i0 + 1 >= P.n) return;
    // Fully present rows against fully present blocks: FullTile. Any pair
    // with a missing value: cross sums in the same shared tiles (every row
    // of the group), then the rest per row.
    int full[kCERowGroup], part[kCERowGroup], nk[kCERowGroup];
    int nf = 0, np = 0;
    for (int i = i0; i < i1; ++i) {
        if (Bit(P.FullMask, i)) {
            full[nf++] = i;
        } else {
            nk[np] = PresentThenMissing(P, i, scratch + np * P.m);
            part[np++] = i;
        }
    }
    // Fully present rows that correlate 0 with every fully present partner
    // (no spread, or left to another path): their cells there are written
    // without computing anything.
    int live[kCERowGroup], dead[kCERowGroup];
    int nl = 0, nd = 0;
    for (int r = 0; r < nf; ++r)
        (Bit(P.ZeroFullMask, full[r]) ? dead[nd++] : live[nl++]) = full[r];
    int* allPresent = scratch + np * P.m;
    int nAll = -1;
    cRowTrial trials[kCERowGroup], fullTrials[kCERowGroup];
    cScreenTrial screen;
    alignas(64) double crossPart[kCERowGroup * 4 * 8], crossFull[kCERowGroup * 4 * 8];
    alignas(64) double gaps[2 * 4 * 64];
    bool rowsLoaded = false;
    // Pairs with missing values in single precision where the table allows
    // it: every row against blocks with gaps, rows with gaps against the rest.
    cMissingRows every, gapped;
    if (P.ZSum && P.Z) {
        if (nf > 0) nAll = PresentThenMissing(P, full[0], allPresent);
        for (int r = 0; r < nf; ++r) {
            every.Row[every.n] = full[r];
            every.K[every.n] = allPresent;
            every.Nk[every.n++] = nAll;
        }
        for (int r = 0; r < np; ++r) {
            every.Row[every.n] = gapped.Row[gapped.n] = part[r];
            every.K[every.n] = gapped.K[gapped.n] = scratch + r * P.m;
            every.Nk[every.n++] = gapped.Nk[gapped.n++] = nk[r];
        }
    }
    cScreenTrial missingScreen;
    double* zrows = squares + 16 * (static_cast<std::size_t>(P.m) + 1);
    alignas(64) double zgaps[2 * 4 * 64];
    bool zLoaded = false;
    for (int c = FirstBlock(i0, c0); c < c1;) {
        const bool fullBlocks = BlockFull(P, c);
        // Runs end on multiples of 4 blocks, so that full runs pair their
        // blocks into the screening's blocks of 16 genes.
        int len = 1;
        while (len < 4 && (c + len) % 4 != 0 && c + len < c1 && BlockFull(P, c + len) == fullBlocks)
            ++len;
        const cMissingRows& rows = fullBlocks ? gapped : every;
        if (rows.n > 0 && c % 2 == 0 && len % 2 == 0 && missingScreen.Worth()) {
            // Queued pairs of the fully present rows come first in their rows.
            if (!fullBlocks) Flush(P, screen.Open, sink);
            if (!zLoaded) GroupRowsZ(P, i0, i1, zrows);
            zLoaded = true;
            for (int q = 0; q < len; ++q)
                GapSums(P, zrows, c + q, zgaps + 64 * q);
            missingScreen.Blocks += rows.n * len;
            missingScreen.Exact += MissingScreenAny(P, rows, i0, c / 2, len / 2, zgaps, sink);
            if (fullBlocks) {
                if (nl > 0) FullRun(P, live, nl, c, len, sink, screen);
                for (int r = 0; r < nd; ++r)
                    for (int q = 0; q < len; ++q)
                        FinishPlain(P, dead[r], c + q, _mm512_setzero_pd());
            }
            c += len;
            continue;
        }
        if (np > 0 || (nf > 0 && !fullBlocks)) {
            if (!rowsLoaded) GroupRows(P, i0, i1, squares);
            rowsLoaded = true;
            for (int q = 0; q < len; ++q)
                GapSums(P, squares, c + q, gaps + 64 * q);
        }
        if (fullBlocks) {
            if (nl > 0) FullRun(P, live, nl, c, len, sink, screen);
            for (int r = 0; r < nd; ++r)
                for (int q = 0; q < len; ++q)
                    FinishPlain(P, dead[r], c + q, _mm512_setzero_pd());
        } else if (nf > 0) {
            // Blocks with missing partner values: the general path for every row.
            Flush(P, screen.Open, sink);
            if (nAll < 0) nAll = PresentThenMissing(P, full[0], allPresent);
            CrossRunAny(P, full, nf, c, len, crossFull);
            for (int r = 0; r < nf; ++r)
                MissingRun(P, full[r], c, len, allPresent, nAll, crossFull + r * 32, gaps + 8 * (full[r] - i0), sink,
                           fullTrials[r]);
        }
        if (np > 0) {
            CrossRunAny(P, part, np, c, len, crossPart);
            for (int r = 0; r < np; ++r)
                MissingRun(P, part[r], c, len, scratch + r * P.m, nk[r], crossPart + r * 32, gaps + 8 * (part[r] - i0),
                           sink, trials[r]);
        }
        c += len;
    }
    Flush(P, screen.Open, sink);
}
