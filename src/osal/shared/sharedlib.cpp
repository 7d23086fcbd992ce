// SPDX-License-Identifier: Apache-2.0
// Library names: which names the loader gets unchanged, and how a bare name
// becomes the platform's file name. Neither touches loader state.

#include <cstdio>
#include <cstring>
#include <string_view>

#include "osal_internal.h"
#include "stringutil_pd.h"

namespace {

constexpr std::string_view kPrefix = "lib";
constexpr std::string_view kSuffix = ".so";
// Prefix, suffix and terminator.
constexpr size_t kDecoration = kPrefix.size() + kSuffix.size() + 1;

}  // namespace

extern "C" {

VELMO_API bool sharedlibIsDecoratedName(const char *name)
{
    const std::string_view n(name);
    if (n.find_first_of("/:") != std::string_view::npos)
        return true;  // a path
    // Compared by hand: string_view's own comparisons throw on a bad
    // position, and without optimisation their throw is a call into the C++
    // runtime, which this library must not need.
    if (n.size() < kPrefix.size() || memcmp(n.data(), kPrefix.data(), kPrefix.size()) != 0)
        return false;
    const size_t dot = n.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    const std::string_view ending(n.data() + dot, n.size() - dot);
    return ending.size() == kSuffix.size() &&
           strncasecmp(ending.data(), kSuffix.data(), kSuffix.size()) == 0;
}

VELMO_API osalError sharedlibMapLibraryName(const char *name, char *buf,
                                            size_t len)
{
    if (len == 0)
        return OSAL_BAD_ARGUMENT;
    if (sharedlibIsDecoratedName(name)) {
        velmo_util_strncpy(buf, name, len);
        return strlen(name) >= len ? OSAL_ERROR : OSAL_OK;
    }
    buf[0] = '\0';
    const size_t req = strlen(name) + kDecoration;
    if (len < req)
        return OSAL_ERROR;
    std::snprintf(buf, len, "%s%s%s", kPrefix.data(), name, kSuffix.data());
    OSAL_ASSERT(buf[req-1] == '\0');  // the exact length was written
    return OSAL_OK;
}

}  // extern "C"
