// Spearman pairs with missing values, compiled for AVX-512 with the byte
// dot-product instructions (VNNI).
#include "ce_rank_kernel.h"

void CERankRowAvx512Vnni(const CERankPrep& P, int i, const std::int32_t* js, int count, CERankSums* out,
                         std::int16_t* scratch)
{
    RankRowImpl(P, i, js, count, out, scratch);
}
