// SPDX-License-Identifier: Apache-2.0
// Mutexes, monitors, events and semaphores in the global mspace: each
// creator takes the record from it and initialises it, each freer destroys
// the record and gives it back. A record's allocation site is the
// creator's caller, so that traced allocations name the code that made it.

#include "osal_monitor.h"
#include "osal_msmalloc.h"
#include "velmo_callsite.h"

namespace {

// A record from the global mspace, ready after init(record), or NULL: a
// record whose initialisation fails goes back at once.
template <typename Record, typename Init>
Record *createRecord(CallSite site, Init init)
{
    auto *record = static_cast<Record *>(gsMallocAt(sizeof(Record), site));
    if (record == nullptr)
        return nullptr;
    if (!init(record)) {
        gsFree(record);
        return nullptr;
    }
    return record;
}

template <typename Record, typename Destroy>
void freeRecord(Record *record, Destroy destroy)
{
    if (record == nullptr)
        return;
    destroy(record);
    gsFree(record);
}

}  // namespace

extern "C" {

VELMO_API VELMO_SITE_FRAME OSMutex *osMutexCreateAttr(u4 spincount)
{
    return createRecord<OSMutex>(VELMO_CALLER_SITE(), [spincount](OSMutex *mutex) {
        return osMutexInitAttr(mutex, spincount);
    });
}

VELMO_API void osMutexFree(OSMutex *mutex) { freeRecord(mutex, osMutexDestroy); }

VELMO_API VELMO_SITE_FRAME OSMonitor *osMonitorCreateAttr(u4 spincount)
{
    return createRecord<OSMonitor>(VELMO_CALLER_SITE(), [spincount](OSMonitor *monitor) {
        return osMonitorInitAttr(monitor, spincount);
    });
}

VELMO_API void osMonitorFree(OSMonitor *monitor) { freeRecord(monitor, osMonitorDestroy); }

VELMO_API VELMO_SITE_FRAME OSEvent *osEventCreate(bool selfReset)
{
    return createRecord<OSEvent>(VELMO_CALLER_SITE(),
                                 [selfReset](OSEvent *e) { return osEventInit(e, selfReset); });
}

VELMO_API void osEventFree(OSEvent *e) { freeRecord(e, osEventDestroy); }

VELMO_API VELMO_SITE_FRAME OSSemaphore *osSemaphoreCreate(u4 max, u4 init)
{
    return createRecord<OSSemaphore>(VELMO_CALLER_SITE(), [max, init](OSSemaphore *s) {
        return osSemaphoreInit(s, max, init);
    });
}

VELMO_API void osSemaphoreFree(OSSemaphore *s) { freeRecord(s, osSemaphoreDestroy); }

}  // extern "C"
