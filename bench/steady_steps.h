// SPDX-License-Identifier: Apache-2.0
// The steady state that native code lives in, for the allocator benchmarks:
// 1,000 live blocks, and each step frees the block in a random slot and
// allocates one of a random size into it, writing its first and last byte.
// Sizes are uniform in 16-240 bytes (small) or log-uniform in 8 B-64 KiB
// (wide). The sizes and slots are drawn from the seed before the clock
// starts; the live blocks are made at construction and freed at the end.
#ifndef VELMO_BENCH_STEADY_STEPS_H
#define VELMO_BENCH_STEADY_STEPS_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

enum class Mix { Small, Wide };

// A is an allocator with malloc(size) and free(block); it outlives the steps.
template <class A>
class SteadySteps {
public:
    static constexpr int kLive = 1000;
    static constexpr int kSteps = 1 << 16;  // drawn sizes and slots

    SteadySteps(A &a, Mix mix, unsigned seed) : a_(a), sizes_(kSteps), slots_(kSteps), live_(kLive)
    {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<uint32_t> small(16, 240);
        std::uniform_real_distribution<double> logSize(3.0, 16.0);
        for (int i = 0; i < kSteps; i++) {
            sizes_[i] = mix == Mix::Small ? small(rng) : static_cast<uint32_t>(std::exp2(logSize(rng)));
            slots_[i] = static_cast<uint16_t>(rng() % kLive);
        }
        for (int i = 0; i < kLive; i++)
            live_[i] = static_cast<char *>(a_.malloc(sizes_[(i * 7919) & (kSteps - 1)]));
    }
    ~SteadySteps()
    {
        for (char *p : live_)
            a_.free(p);
    }
    SteadySteps(const SteadySteps &) = delete;
    SteadySteps &operator=(const SteadySteps &) = delete;

    void run(int n)
    {
        for (int i = 0; i < n; i++) {
            char *&slot = live_[slots_[step_]];
            a_.free(slot);
            const size_t size = sizes_[step_];
            slot = static_cast<char *>(a_.malloc(size));
            slot[0] = 1;
            slot[size - 1] = 1;
            step_ = (step_ + 1) & (kSteps - 1);
        }
    }

private:
    A &a_;
    std::vector<uint32_t> sizes_;
    std::vector<uint16_t> slots_;
    std::vector<char *> live_;
    int step_ = 0;
};

#endif /* VELMO_BENCH_STEADY_STEPS_H */
