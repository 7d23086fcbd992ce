// SPDX-License-Identifier: Apache-2.0
// Stacked thread-local values: the thread's top node lives in one
// thread-local slot, created once at load time; the nodes are the callers'.

#include <cstdlib>

#include "osal_thread.h"
#include "stacked_threadlocal.h"
#include "util_internal.h"

namespace {

TLSKey tls;

__tlnode *top() { return static_cast<__tlnode *>(tlsGet(tls)); }

}  // namespace

// The first step of libvelutil's start-up. Every later call relies on the
// key, so a process that cannot have it stops here.
VELMO_HIDDEN void _sisltls()
{
    if (tlsAlloc(&tls) != OSAL_OK)
        abort();
}

extern "C" {

VELMO_API void stackedLocalPush(__tlnode *pnode, void *data, __slkey key)
{
    pnode->key = key;
    pnode->data = data;
    pnode->next = top();
    tlsSet(tls, pnode);
}

VELMO_API void stackedLocalPop(__tlnode *pnode)
{
    (void)pnode;  // popped by position, as pushes and pops pair up
    if (__tlnode *node = top())
        tlsSet(tls, node->next);
}

VELMO_API void *stackedLocalGet(__slkey key)
{
    for (const __tlnode *node = top(); node != nullptr; node = node->next) {
        if (node->key == key)
            return node->data;
    }
    return nullptr;
}

}  // extern "C"
