// SPDX-License-Identifier: Apache-2.0
// The address search of a low space on the bare-metal runtime (a stand-in
// that exports every name is linked, so the process counts as running on
// it). There the mapping asks for MAP_32BIT and the kernel picks its place
// in the low 2 GB; the search's hint must not turn into an exact place
// above 4 GB, and the kernel's low place is what the space wants.

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <vector>

#include "address_map.h"
#include "osal.h"
#include "vmspace_internal.h"

extern "C" int standin_calls;

namespace {

constexpr uintptr_t k4GB = 0x100000000u;
constexpr size_t kSize = 1u << 20;

struct Request {
    uintptr_t hint;
    int flags;
};
std::vector<Request> requests;

// The first request, the attempt to map anywhere, is refused as with a
// full 32-bit window; the search's requests go to the kernel as asked.
pages firstRefused(void *hint, size_t size, int flags)
{
    requests.push_back({reinterpret_cast<uintptr_t>(hint), flags});
    if (requests.size() == 1)
        return nullptr;
    void *p = mmap(hint, size, PROT_NONE, flags | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

TEST(BareMetalSearch, LowSpaceStaysBelow4GBWhenTheSearchRuns)
{
    VELMO_PLACEMENT_NEEDS_PLAIN_BUILD();
    // The stand-in is linked (and so in the global scope) because this
    // test reads its call count.
    ASSERT_GE(standin_calls, 0);
    ASSERT_TRUE(osalUsingBareMetal());
    ASSERT_EQ(vmmiInit(), OSAL_OK);
    vmsiMapReservation = firstRefused;
    VMSpaceP ps = vmsCreate();
    vmsSetAspect(ps, VMS_LOW4GB, true);
    size_t size = kSize;
    pages p = vmsReserve(ps, &size);
    ASSERT_GE(requests.size(), 2u) << "the search never ran";
    EXPECT_EQ(requests[0].hint, 0u);
    for (const Request &r : requests) {
        EXPECT_NE(r.flags & MAP_32BIT, 0) << std::hex << r.hint;
        EXPECT_EQ(r.flags & MAP_FIXED_NOREPLACE, 0) << std::hex << r.hint;
    }
    ASSERT_NE(p, nullptr) << "the kernel's place below 2 GB was refused";
    EXPECT_LT(reinterpret_cast<uintptr_t>(p) + size, k4GB) << p;
    EXPECT_EQ(vmsGetReserved(ps), kSize);
    EXPECT_EQ(vmsFree(ps, p, size), OSAL_OK);
    vmsDestroy(ps);
}

}  // namespace
