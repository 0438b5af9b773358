// Spearman pairs with missing values, compiled for the avx2 instruction set.
#include "ce_rank_kernel.h"

void CERankRowAvx2(const CERankPrep& P, int i, const std::int32_t* js, int count, CERankSums* out,
                   std::int16_t* scratch)
{
    RankRowImpl(P, i, js, count, out, scratch);
}
