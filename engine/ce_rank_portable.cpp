// Spearman pairs with missing values, compiled for any x86-64 or other processor.
#include "ce_rank_kernel.h"

void CERankRowPortable(const CERankPrep& P, int i, const std::int32_t* js, int count, CERankSums* out,
                       std::int16_t* scratch)
{
    RankRowImpl(P, i, js, count, out, scratch);
}
