// SPDX-License-Identifier: Apache-2.0
// UTF-8 validation as the Java Native Interface writes it.
//
// A unit is a byte 01-7F, a two-byte sequence C0-DF 80-BF whose value is 0
// or at least 0x80, or a three-byte sequence E0-EF 80-BF 80-BF whose value
// is at least 0x800 (surrogate halves included, so a surrogate pair is two
// valid units). relax waives the value conditions.
//
// The bulk of the buffer is checked sixteen bytes at a time: every byte is
// classified, and a block is valid when each byte is a continuation exactly
// where a lead byte one or two places before asks for one, no byte is 00 or
// F0-FF, and (unless relax) no lead starts an over-long form. A run of ASCII
// blocks costs one test per four blocks. The last bytes, and a unit that
// crosses the end of the bulk, are checked one unit at a time.

#include <emmintrin.h>

#include "utf8.h"

namespace {

bool isContinuation(u1 byte) { return (byte & 0xc0) == 0x80; }

// Length of the valid unit at i, or 0 when there is none.
size_t unitAt(const u1 *buffer, size_t i, size_t n, bool relax)
{
    const u1 lead = buffer[i];
    if (static_cast<u1>(lead - 1) < 0x7f)
        return 1;
    switch (lead >> 4) {
    case 0xc:
    case 0xd: {
        if (n - i < 2 || !isContinuation(buffer[i + 1]))
            return 0;
        const u4 value = (u4{lead & 0x1fu} << 6) | (buffer[i + 1] & 0x3fu);
        return relax || value == 0 || value >= 0x80 ? 2 : 0;
    }
    case 0xe: {
        if (n - i < 3 || !isContinuation(buffer[i + 1]) ||
            !isContinuation(buffer[i + 2]))
            return 0;
        const u4 value = (u4{lead & 0x0fu} << 12) |
                         (u4{buffer[i + 1] & 0x3fu} << 6) |
                         (buffer[i + 2] & 0x3fu);
        return relax || value >= 0x800 ? 3 : 0;
    }
    default: // 00, 80-BF where a unit starts, F0-FF
        return 0;
    }
}

bool validateUnits(const u1 *buffer, size_t i, size_t n, bool relax)
{
    while (i < n) {
        const size_t unit = unitAt(buffer, i, n, relax);
        if (unit == 0)
            return false;
        i += unit;
    }
    return true;
}

// Byte-wise comparisons on signed bytes: 00-7F are 0..127, 80-BF are
// -128..-65, C0-DF -64..-33, E0-EF -32..-17 and F0-FF -16..-1.
__m128i bytes(int value) { return _mm_set1_epi8(static_cast<char>(value)); }
__m128i inRange(__m128i v, int low, int high)
{
    return _mm_and_si128(_mm_cmpgt_epi8(v, bytes(low - 1)),
                         _mm_cmplt_epi8(v, bytes(high + 1)));
}

// v shifted up by n bytes, the bytes coming in taken from the end of prev:
// lane k of the result is the byte n places before lane k of v.
template <int n>
__m128i before(__m128i v, __m128i prev)
{
    return _mm_or_si128(_mm_slli_si128(v, n), _mm_srli_si128(prev, 16 - n));
}

// The error lanes of block v, whose sixteen predecessors are prev.
__m128i blockErrors(__m128i v, __m128i prev, bool relax)
{
    const __m128i prev1 = before<1>(v, prev);
    const __m128i prev2 = before<2>(v, prev);
    const __m128i continuation = _mm_cmplt_epi8(v, bytes(-64));
    const __m128i wanted = _mm_or_si128(inRange(prev1, -64, -17),
                                        inRange(prev2, -32, -17));
    __m128i errors = _mm_xor_si128(continuation, wanted);
    errors = _mm_or_si128(errors, _mm_cmpeq_epi8(v, _mm_setzero_si128()));
    errors = _mm_or_si128(errors, inRange(v, -16, -1));
    if (!relax) {
        // C1 xx is over-long; so is C0 xx but for C0 80, the form of 0.
        const __m128i afterC0 = _mm_cmpeq_epi8(prev1, bytes(0xc0));
        const __m128i notZeroForm = _mm_cmpeq_epi8(_mm_cmpeq_epi8(v, bytes(0x80)),
                                                   _mm_setzero_si128());
        errors = _mm_or_si128(errors, _mm_and_si128(afterC0, notZeroForm));
        errors = _mm_or_si128(errors, _mm_cmpeq_epi8(prev1, bytes(0xc1)));
        // E0 80-9F xx is over-long.
        const __m128i afterE0 = _mm_cmpeq_epi8(prev1, bytes(0xe0));
        errors = _mm_or_si128(errors, _mm_and_si128(afterE0, _mm_cmplt_epi8(v, bytes(-96))));
    }
    return errors;
}

// Where the unit that holds the byte before end starts, when that unit may
// run past end: end itself when the last two bytes ask nothing of end.
size_t unitBoundary(const u1 *buffer, size_t end)
{
    if (end >= 1 && buffer[end - 1] >= 0xc0)
        return end - 1;
    if (end >= 2 && (buffer[end - 2] & 0xf0) == 0xe0)
        return end - 2;
    return end;
}

// i is the next block after an ASCII block, prev: steps i over the ASCII
// blocks that follow, four at a time while four are left before bulk, up to
// the four that hold a byte above 7F. The zero bytes among them go into
// errors, and prev becomes the last block stepped over.
size_t skipAscii(const u1 *buffer, size_t i, size_t bulk, __m128i &prev, __m128i &errors)
{
    for (; bulk - i >= 64; i += 64) {
        const __m128i *at = reinterpret_cast<const __m128i *>(buffer + i);
        const __m128i a = _mm_loadu_si128(at);
        const __m128i b = _mm_loadu_si128(at + 1);
        const __m128i c = _mm_loadu_si128(at + 2);
        const __m128i d = _mm_loadu_si128(at + 3);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0)
            break;
        const __m128i least = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
        errors = _mm_or_si128(errors, _mm_cmpeq_epi8(least, _mm_setzero_si128()));
        prev = d;
    }
    return i;
}

}  // namespace

extern "C" VELMO_API bool utf8_validate(const u1 *buffer, size_t length,
                                        bool relax)
{
    const size_t bulk = length & ~size_t{15};
    __m128i prev = _mm_setzero_si128();
    __m128i errors = _mm_setzero_si128();
    for (size_t i = 0; i < bulk;) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buffer + i));
        // An ASCII block after an ASCII block: only a zero byte can be wrong.
        if ((_mm_movemask_epi8(v) | _mm_movemask_epi8(prev)) == 0) {
            errors = _mm_or_si128(errors, _mm_cmpeq_epi8(v, _mm_setzero_si128()));
            prev = v;
            i = skipAscii(buffer, i + 16, bulk, prev, errors);
            continue;
        }
        errors = _mm_or_si128(errors, blockErrors(v, prev, relax));
        if (_mm_movemask_epi8(errors) != 0)
            return false;
        prev = v;
        i += 16;
    }
    if (_mm_movemask_epi8(errors) != 0)
        return false;
    return validateUnits(buffer, unitBoundary(buffer, bulk), length, relax);
}
