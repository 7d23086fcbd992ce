// SPDX-License-Identifier: Apache-2.0
// Sizes and times scaled down to the largest unit that divides them.
//
// Everything is integer arithmetic: sizes shift, times divide as 64-bit
// integers (a double would lose exactness above 2^53), and the rounded
// fixed scaling works on quotient and remainder so that it cannot wrap.

#include "osal.h"
#include "scaled_printfmt.h"

namespace {

constexpr const char *kUnit = "src/util/c/shared/scaled_printfmt";

struct Scale {
    u8 factor;
    const char *suffix;
};

constexpr Scale kSizeScales[] = {
    {u8{1} << 30, "G"},
    {u8{1} << 20, "M"},
    {u8{1} << 10, "K"},
};

constexpr Scale kTimeScales[] = {
    {1000000000, "s"},
    {1000000, "ms"},
    {1000, "us"},
};

// The first (largest) scale that x is a non-zero whole multiple of.
template <size_t N>
const Scale *scaleOf(const Scale (&scales)[N], u8 x)
{
    for (const Scale &s : scales)
        if (x >= s.factor && x % s.factor == 0)
            return &s;
    return nullptr;
}

const Scale *timeScaleOf(nanotime n)
{
    return n > 0 ? scaleOf(kTimeScales, static_cast<u8>(n)) : nullptr;
}

}  // namespace

extern "C" {

VELMO_API u8 scaledownU8(u8 x)
{
    const Scale *s = scaleOf(kSizeScales, x);
    return s != nullptr ? x / s->factor : x;
}

VELMO_API const char *scaledDownU8Suffix(u8 x)
{
    const Scale *s = scaleOf(kSizeScales, x);
    return s != nullptr ? s->suffix : "";
}

VELMO_API size_t scaledownSize(size_t x) { return scaledownU8(x); }

VELMO_API const char *scaledDownSizeSuffix(size_t x) { return scaledDownU8Suffix(x); }

VELMO_API nanotime scaledownNanotime(nanotime n)
{
    const Scale *s = timeScaleOf(n);
    return s != nullptr ? n / static_cast<nanotime>(s->factor) : n;
}

VELMO_API const char *scaledDownNanotimeSuffix(nanotime n)
{
    if (n == 0)
        return "s";
    const Scale *s = timeScaleOf(n);
    return s != nullptr ? s->suffix : "ns";
}

VELMO_API size_t scaledownSizeFixed(size_t x, size_t scale_factor)
{
    if (scale_factor == 0) {
        assertReport("scale_factor != 0", kUnit, __LINE__, "scaledownSizeFixed", nullptr);
        return 0;
    }
    // (x + f / 2) / f without the sum: with x = q * f + r, the result is q,
    // plus one when r + f / 2 reaches f.
    const size_t q = x / scale_factor;
    const size_t r = x % scale_factor;
    return q + (r >= scale_factor - scale_factor / 2 ? 1 : 0);
}

}  // extern "C"
