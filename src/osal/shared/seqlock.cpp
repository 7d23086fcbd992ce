// Sequence locks in caller memory and in the global mspace. Reading and
// writing under them are inline operations of osal_seqlock.h.

#include "osal_msmalloc.h"
#include "osal_seqlock.h"

namespace {

// The writers' monitor takes this spin count; it has no effect.
constexpr u4 kSeqlockSpinCount = 4000;

}  // namespace

extern "C" {

VELMO_API bool seqlockInit(SeqLock *seql)
{
    seql->sequence = 0;
    return osMonitorInitAttr(&seql->lock, kSeqlockSpinCount);
}

VELMO_API void seqlockDestroy(SeqLock *seql) { osMonitorDestroy(&seql->lock); }

VELMO_API SeqLock *seqlockNew(void)
{
    auto *seql = static_cast<SeqLock *>(gsCalloc(1, sizeof(SeqLock)));
    if (seql == nullptr)
        return nullptr;
    if (!osMonitorInitAttr(&seql->lock, kSeqlockSpinCount)) {
        gsFree(seql);
        return nullptr;
    }
    return seql;
}

VELMO_API void seqlockFree(SeqLock *seql)
{
    if (seql == nullptr)
        return;
    seqlockDestroy(seql);
    gsFree(seql);
}

}  // extern "C"
