// SPDX-License-Identifier: Apache-2.0
// The check every fuzz target uses to turn a broken invariant into a crash
// that libFuzzer reports, with the input that caused it.
#ifndef VELMO_FUZZ_CHECK_H
#define VELMO_FUZZ_CHECK_H

#include <cstdlib>

inline void check(bool ok)
{
    if (!ok)
        abort();
}

#endif  // VELMO_FUZZ_CHECK_H
