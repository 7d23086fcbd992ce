// SPDX-License-Identifier: Apache-2.0
// Sequence locks in caller memory and in the global mspace. Reading and
// writing under them are inline operations of osal_seqlock.h.

#include "osal_msmalloc.h"
#include "osal_seqlock.h"
#include "velmo_callsite.h"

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

// The record's allocation site is the caller's.
VELMO_API VELMO_SITE_FRAME SeqLock *seqlockNew(void)
{
    auto *seql = static_cast<SeqLock *>(gsCallocAt(1, sizeof(SeqLock), VELMO_CALLER_SITE()));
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
