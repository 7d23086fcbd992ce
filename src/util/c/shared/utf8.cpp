// UTF-8 validation as the Java Native Interface writes it. Long runs of
// ASCII are skipped sixteen bytes at a time; everything else is checked
// one unit at a time.
//
// A unit is a byte 01-7F, a two-byte sequence C0-DF 80-BF whose value is 0
// or at least 0x80, or a three-byte sequence E0-EF 80-BF 80-BF whose value
// is at least 0x800 (surrogate halves included, so a surrogate pair is two
// valid units). relax waives the value conditions.

#include <emmintrin.h>

#include <cstring>

#include "utf8.h"

namespace {

constexpr u8 kOnes = 0x0101010101010101ull;
constexpr u8 kHighBits = 0x8080808080808080ull;

bool isAsciiUnit(u1 byte) { return static_cast<u1>(byte - 1) < 0x7f; }

// The first position at or after i that does not hold a byte 01-7F, or n.
// Text with non-ASCII characters has short ASCII runs between them, so the
// next few bytes are looked at one by one before the wide loops start.
size_t skipAscii(const u1 *buffer, size_t i, size_t n)
{
    for (const size_t end = n - i < 8 ? n : i + 8; i < end; i++)
        if (!isAsciiUnit(buffer[i]))
            return i;
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i v =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(buffer + i));
        const unsigned stop = static_cast<unsigned>(
            _mm_movemask_epi8(v) | _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
        if (stop != 0)
            return i + static_cast<size_t>(__builtin_ctz(stop));
    }
    for (; i + 8 <= n; i += 8) {
        u8 w;
        memcpy(&w, buffer + i, sizeof w);
        // A byte 00 borrows into its top bit; a byte 80-FF has it set.
        if (((w - kOnes) | w) & kHighBits)
            break;
    }
    while (i < n && isAsciiUnit(buffer[i]))
        i++;
    return i;
}

bool isContinuation(u1 byte) { return (byte & 0xc0) == 0x80; }

// Length of the valid two- or three-byte unit at i, or 0 when it is not one.
size_t multiByteUnit(const u1 *buffer, size_t i, size_t n, bool relax)
{
    const u1 lead = buffer[i];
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
    default: // 00 (the zero byte), 80-BF where a unit starts, F0-FF
        return 0;
    }
}

}  // namespace

extern "C" VELMO_API bool utf8_validate(const u1 *buffer, size_t length,
                                        bool relax)
{
    size_t i = 0;
    for (;;) {
        i = skipAscii(buffer, i, length);
        if (i == length)
            return true;
        const size_t unit = multiByteUnit(buffer, i, length, relax);
        if (unit == 0)
            return false;
        i += unit;
    }
}
