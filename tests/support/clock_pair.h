// SPDX-License-Identifier: Apache-2.0
// A reading of some counter and of the monotonic clock at one instant: of
// many tries, the one whose two counter readings lie closest around the
// clock's reading. Shared by the tests and benchmarks of fast time.
#ifndef VELMO_TEST_CLOCK_PAIR_H
#define VELMO_TEST_CLOCK_PAIR_H

#include <time.h>

#include <cstdint>

struct ClockPair {
    double counter;       // the midpoint of the two counter readings
    int64_t monotonicNs;  // CLOCK_MONOTONIC
};

inline int64_t monotonicNanos()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

template <typename Read>
ClockPair clockPairNow(Read read, int tries = 100)
{
    ClockPair best{};
    int64_t tightest = -1;
    for (int i = 0; i < tries; i++) {
        const auto before = read();
        const int64_t monotonic = monotonicNanos();
        const auto after = read();
        const auto width = static_cast<int64_t>(after - before);
        if (width >= 0 && (tightest < 0 || width < tightest)) {
            tightest = width;
            best = {static_cast<double>(before) + static_cast<double>(width) / 2, monotonic};
        }
    }
    return best;
}

#endif  // VELMO_TEST_CLOCK_PAIR_H
