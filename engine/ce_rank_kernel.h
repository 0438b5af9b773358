// Spearman correlation of one gene against many partners when values are
// missing: each pair is ranked over its own common arrays. Included only by
// the ce_rank_* files, which compile it with different instruction sets;
// everything here has internal linkage (see ce_kernel_common.h).
//
// Ranks are kept doubled (average ranks are half-integers), as 16-bit lanes.
// A gene's rank over the common arrays is its rank over its own present
// values less, for every value the partner lacks, 1 when that value lies
// below and 1/2 when tied: doubled, sign(R2[a] - R2[b]) + 1. Every sum is an
// exact integer, so the order of summation does not matter and the vector
// lanes give the same numbers as ranking the common arrays afresh.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ce_kernels.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// 64-byte vectors are passed between the inline helpers below; where the
// instruction set lacks such registers the compiler warns that their calling
// convention differs, which cannot matter for functions of this file alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace {

// 32 lanes of 16 bits, and the 16 sums of adjacent products they give.
typedef std::int16_t I16x32 __attribute__((vector_size(64), may_alias, aligned(2)));
typedef std::int32_t I32x16 __attribute__((vector_size(64), may_alias));
// 64 lanes of 8 bits, for tables with fewer than 128 arrays (doubled ranks
// up to 254), and their halves.
typedef std::uint8_t U8x64 __attribute__((vector_size(64), may_alias, aligned(1)));
typedef std::uint8_t U8x32 __attribute__((vector_size(32), may_alias, aligned(1)));

inline int PopCount(std::uint64_t w)
{
    return __builtin_popcountll(w);
}

// a[2l] * b[2l] + a[2l+1] * b[2l+1] for each 32-bit lane l (pmaddwd).
inline I32x16 MulAddPairs(I16x32 a, I16x32 b)
{
#if defined(__AVX512BW__)
    return reinterpret_cast<I32x16>(
        _mm512_madd_epi16(reinterpret_cast<__m512i>(a), reinterpret_cast<__m512i>(b)));
#elif defined(__AVX2__)
    I32x16 r;
    for (int h = 0; h < 64; h += 32) {
        __m256i x, y;
        __builtin_memcpy(&x, reinterpret_cast<const char*>(&a) + h, 32);
        __builtin_memcpy(&y, reinterpret_cast<const char*>(&b) + h, 32);
        const __m256i z = _mm256_madd_epi16(x, y);
        __builtin_memcpy(reinterpret_cast<char*>(&r) + h, &z, 32);
    }
    return r;
#elif defined(__SSE2__)
    I32x16 r;
    for (int h = 0; h < 64; h += 16) {
        __m128i x, y;
        __builtin_memcpy(&x, reinterpret_cast<const char*>(&a) + h, 16);
        __builtin_memcpy(&y, reinterpret_cast<const char*>(&b) + h, 16);
        const __m128i z = _mm_madd_epi16(x, y);
        __builtin_memcpy(reinterpret_cast<char*>(&r) + h, &z, 16);
    }
    return r;
#else
    I32x16 r;
    for (int l = 0; l < 16; ++l)
        r[l] = a[2 * l] * b[2 * l] + a[2 * l + 1] * b[2 * l + 1];
    return r;
#endif
}

typedef std::int32_t I32x8 __attribute__((vector_size(32)));
typedef std::int32_t I32x4 __attribute__((vector_size(16)));

// Sum of the lanes, halving the vector each step.
inline std::int32_t Total(I32x16 v)
{
    I32x8 a, b;
    __builtin_memcpy(&a, &v, 32);
    __builtin_memcpy(&b, reinterpret_cast<const char*>(&v) + 32, 32);
    a += b;
    I32x4 c, d;
    __builtin_memcpy(&c, &a, 16);
    __builtin_memcpy(&d, reinterpret_cast<const char*>(&a) + 16, 16);
    c += d;
    return (c[0] + c[2]) + (c[1] + c[3]);
}

// The data of one pair that every group of chunks reads.
struct cPair {
    const std::int16_t* x;    // row gene's doubled ranks
    const std::int16_t* y;    // partner's
    const std::int16_t* step; // row gene's correction rows
    std::size_t lanes;
    const std::int32_t* missJ; // partner's missing arrays
    int nMissJ;
    const std::int16_t* lose;  // partner's values where the row gene is missing
    const std::int32_t* missI; // the row gene's missing arrays (nLose of them)
    int nLose;
    bool tiesI, tiesJ;
};

// Lanes 32 c0 .. 32 (c0 + C) - 1 of a pair: every accumulator in registers,
// each correction row read once per group.
template <int C> inline void PairGroup(const cPair& p, int c0, I32x16& suu, I32x16& svv, I32x16& suv)
{
    const I16x32 one = I16x32{} + 1, minusOne = I16x32{} - 1;
    const std::size_t base = static_cast<std::size_t>(c0) * 32;
    I16x32 ci[C], cj[C], y[C];
    for (int c = 0; c < C; ++c) {
        ci[c] = I16x32{};
        cj[c] = I16x32{} + static_cast<std::int16_t>(p.nLose);
        y[c] = *reinterpret_cast<const I16x32*>(p.y + base + 32 * c);
    }
    for (int t = 0; t < p.nMissJ; ++t) {
        const std::int16_t* row = p.step + static_cast<std::size_t>(p.missJ[t]) * p.lanes + base;
        for (int c = 0; c < C; ++c)
            ci[c] += *reinterpret_cast<const I16x32*>(row + 32 * c);
    }
    for (int t = 0; t < p.nLose; ++t) {
        const std::int16_t v = p.lose[t];
        for (int c = 0; c < C; ++c) {
            I16x32 d = y[c] - v;
            d = d > one ? one : d;
            d = d < minusOne ? minusOne : d;
            cj[c] += d;
        }
    }
    for (int c = 0; c < C; ++c) {
        const I16x32 x = *reinterpret_cast<const I16x32*>(p.x + base + 32 * c);
        const I16x32 both = (x != 0) & (y[c] != 0);
        const I16x32 u = (x - ci[c]) & both;
        const I16x32 v = (y[c] - cj[c]) & both;
        if (p.tiesI) suu += MulAddPairs(u, u);
        if (p.tiesJ) svv += MulAddPairs(v, v);
        suv += MulAddPairs(u, v);
    }
}

// Widens lanes 32 h .. 32 h + 31 of a byte vector to 16 bits.
inline I16x32 Widen(U8x64 v, int h)
{
    U8x32 half;
    __builtin_memcpy(&half, reinterpret_cast<const char*>(&v) + 32 * h, 32);
    return __builtin_convertvector(half, I16x32);
}

// PairGroup on byte lanes: 64 lanes per chunk, every sum modulo 256, which
// holds the exact values since none exceeds 254.
template <int C>
inline void PairGroupBytes(const cPair& p, const std::uint8_t* x8, const std::uint8_t* y8,
                           const std::uint8_t* step8, I32x16& suu, I32x16& svv, I32x16& suv)
{
    U8x64 ci[C], cj[C], y[C];
    for (int c = 0; c < C; ++c) {
        ci[c] = U8x64{};
        cj[c] = U8x64{};
        y[c] = *reinterpret_cast<const U8x64*>(y8 + 64 * c);
    }
    for (int t = 0; t < p.nMissJ; ++t) {
        const std::uint8_t* row = step8 + static_cast<std::size_t>(p.missJ[t]) * p.lanes;
        for (int c = 0; c < C; ++c)
            ci[c] += *reinterpret_cast<const U8x64*>(row + 64 * c);
    }
    // sign(y - v) + 1 = [y > v] + [y >= v]. Without ties y equals v only
    // on v's own lane, which is not common: twice [y > v].
    if (p.tiesJ) {
        for (int t = 0; t < p.nLose; ++t) {
            const std::uint8_t v = y8[p.missI[t]];
            for (int c = 0; c < C; ++c) {
                cj[c] = y[c] > v ? cj[c] + 1 : cj[c];
                cj[c] = y[c] >= v ? cj[c] + 1 : cj[c];
            }
        }
    } else {
        for (int t = 0; t < p.nLose; ++t) {
            const std::uint8_t v = y8[p.missI[t]];
            for (int c = 0; c < C; ++c)
                cj[c] = y[c] > v ? cj[c] + 1 : cj[c];
        }
        for (int c = 0; c < C; ++c)
            cj[c] += cj[c];
    }
    for (int c = 0; c < C; ++c) {
        const U8x64 x = *reinterpret_cast<const U8x64*>(x8 + 64 * c);
#if defined(__AVX512BW__)
        // The common lanes as a mask register (255 marks a missing value),
        // then zeroing subtractions.
        const __m512i none = _mm512_set1_epi8(static_cast<char>(0xFF));
        const __mmask64 both = _mm512_cmpneq_epu8_mask(reinterpret_cast<__m512i>(x), none) &
                               _mm512_cmpneq_epu8_mask(reinterpret_cast<__m512i>(y[c]), none);
        const U8x64 u8 = reinterpret_cast<U8x64>(
            _mm512_maskz_sub_epi8(both, reinterpret_cast<__m512i>(x), reinterpret_cast<__m512i>(ci[c])));
        const U8x64 v8 = reinterpret_cast<U8x64>(
            _mm512_maskz_sub_epi8(both, reinterpret_cast<__m512i>(y[c]), reinterpret_cast<__m512i>(cj[c])));
#else
        const U8x64 both = reinterpret_cast<U8x64>((x != 255) & (y[c] != 255));
        const U8x64 u8 = (x - ci[c]) & both;
        const U8x64 v8 = (y[c] - cj[c]) & both;
#endif
#if defined(__AVX512VNNI__)
        // Unsigned times signed bytes, four products a 32-bit lane: the
        // second factor less 128, which the caller adds back as 128 times
        // the first factor's sum.
        const __m512i uu = reinterpret_cast<__m512i>(u8), vv = reinterpret_cast<__m512i>(v8);
        const __m512i bias = _mm512_set1_epi8(static_cast<char>(0x80));
        if (p.tiesI)
            suu = reinterpret_cast<I32x16>(
                _mm512_dpbusd_epi32(reinterpret_cast<__m512i>(suu), uu, _mm512_xor_si512(uu, bias)));
        if (p.tiesJ)
            svv = reinterpret_cast<I32x16>(
                _mm512_dpbusd_epi32(reinterpret_cast<__m512i>(svv), vv, _mm512_xor_si512(vv, bias)));
        suv = reinterpret_cast<I32x16>(
            _mm512_dpbusd_epi32(reinterpret_cast<__m512i>(suv), uu, _mm512_xor_si512(vv, bias)));
#else
        for (int h = 0; h < 2; ++h) {
            const I16x32 u = Widen(u8, h), v = Widen(v8, h);
            if (p.tiesI) suu += MulAddPairs(u, u);
            if (p.tiesJ) svv += MulAddPairs(v, v);
            suv += MulAddPairs(u, v);
        }
#endif
    }
}

// Every chunk of the pair, in groups of up to 4.
inline void Groups(const cPair& p, int chunks, I32x16& suu, I32x16& svv, I32x16& suv)
{
    int c0 = 0;
    for (; c0 + 4 <= chunks; c0 += 4)
        PairGroup<4>(p, c0, suu, svv, suv);
    switch (chunks - c0) {
    case 3:
        PairGroup<3>(p, c0, suu, svv, suv);
        break;
    case 2:
        PairGroup<2>(p, c0, suu, svv, suv);
        break;
    case 1:
        PairGroup<1>(p, c0, suu, svv, suv);
        break;
    default:
        break;
    }
}

void RankRowImpl(const CERankPrep& P, int i, const std::int32_t* js, int count, CERankSums* out,
                 std::int16_t* scratch)
{
    const int M = P.lanes, m = P.m, W = P.words, chunks = M / 32;
    const std::int16_t* ai = P.R2 + static_cast<std::size_t>(i) * M;
    const std::uint64_t* bi = P.Bits + static_cast<std::size_t>(i) * W;
    const I16x32 one = I16x32{} + 1, minusOne = I16x32{} - 1;
    // step[b]: the doubled correction i's value at array b makes to every
    // other rank of gene i; zero rows where i is missing.
    std::int16_t* step = scratch;
    std::uint8_t* step8 = reinterpret_cast<std::uint8_t*>(scratch);
    const std::uint8_t* a8 = P.R8 ? P.R8 + static_cast<std::size_t>(i) * M : nullptr;
    if (a8) {
        for (int b = 0; b < m; ++b) {
            const bool present = a8[b] != 255;
            const std::uint8_t tv = present ? a8[b] : std::uint8_t(0);
            for (int c = 0; c < M; c += 64) {
                const U8x64 x = *reinterpret_cast<const U8x64*>(a8 + c);
                const U8x64 d = reinterpret_cast<U8x64>(x > tv) & 1;
                const U8x64 e = reinterpret_cast<U8x64>(x >= tv) & 1;
                *reinterpret_cast<U8x64*>(step8 + static_cast<std::size_t>(b) * M + c) =
                    present ? d + e : U8x64{};
            }
        }
    } else {
        for (int b = 0; b < m; ++b) {
            const bool present = ai[b] != 0;
            const std::int16_t tv = present ? ai[b] : std::int16_t(0);
            const I16x32 t = I16x32{} + tv;
            for (int c = 0; c < M; c += 32) {
                I16x32 d = *reinterpret_cast<const I16x32*>(ai + c) - t;
                d = d > one ? one : d;
                d = d < minusOne ? minusOne : d;
                *reinterpret_cast<I16x32*>(step + static_cast<std::size_t>(b) * M + c) =
                    present ? d + one : I16x32{};
            }
        }
    }
    const std::int32_t* missI = P.MissList + P.MissBegin[i];
    const int nMissI = P.MissBegin[i + 1] - P.MissBegin[i];
    std::int16_t lose[CERankMaxArrays];
    cPair p;
    p.x = ai;
    p.step = step;
    p.lanes = static_cast<std::size_t>(M);
    p.lose = lose;
    p.missI = missI;
    p.nLose = nMissI;
    p.tiesI = P.Ties[i];
    for (int q = 0; q < count; ++q) {
        const int j = js[q];
        const std::int16_t* aj = P.R2 + static_cast<std::size_t>(j) * M;
        const std::uint64_t* bj = P.Bits + static_cast<std::size_t>(j) * W;
        int n = 0;
        for (int w = 0; w < W; ++w)
            n += PopCount(bi[w] & bj[w]);
        CERankSums& o = out[q];
        o.n = n;
        if (n < 3) {
            o.su = o.sv = o.suu = o.svv = o.suv = 0;
            continue;
        }
        // i loses its values where j is missing: the rows of step at j's
        // missing arrays. j loses its values where i is missing: per value
        // v, sign(y - v) + 1 on every lane; where j is missing too, the mark
        // (255 for bytes, 32767 here for 16 bits) makes that 0.
        p.y = aj;
        p.missJ = P.MissList + P.MissBegin[j];
        p.nMissJ = P.MissBegin[j + 1] - P.MissBegin[j];
        p.tiesJ = P.Ties[j];
        std::int32_t back = 0;
        I32x16 suu{}, svv{}, suv{};
        if (a8) {
            const std::uint8_t* y8 = P.R8 + static_cast<std::size_t>(j) * M;

            if (M == 64)
                PairGroupBytes<1>(p, a8, y8, step8, suu, svv, suv);
            else
                PairGroupBytes<2>(p, a8, y8, step8, suu, svv, suv);
#if defined(__AVX512VNNI__)
            // Back the 128 times each first factor's sum, n(n + 1).
            back = 128 * n * (n + 1);
#endif
        } else {
            for (int t = 0; t < nMissI; ++t) {
                const std::int16_t v = aj[missI[t]];
                lose[t] = v ? v : std::int16_t(32767);
            }
            Groups(p, chunks, suu, svv, suv);
        }
        // Without ties a gene's ranks over the common arrays are 1 .. n:
        // doubled, their squares sum to 2n(n + 1)(2n + 1)/3. Average ranks
        // always sum to n(n + 1) doubled.
        const std::int32_t sum = n * (n + 1), squares = 2 * n * (n + 1) * (2 * n + 1) / 3;
        o.su = sum;
        o.sv = sum;
        o.suu = p.tiesI ? Total(suu) + back : squares;
        o.svv = p.tiesJ ? Total(svv) + back : squares;
        o.suv = Total(suv) + back;
    }
}

} // namespace
