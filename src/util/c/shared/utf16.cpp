// SPDX-License-Identifier: Apache-2.0
// Conversion between UTF-16 units and standard UTF-8 (see
// utf16_internal.h). Log lines are mostly ASCII: runs of it are converted
// eight units at a time, each other character on its own.

#include <emmintrin.h>

#include "utf16_internal.h"

namespace {

constexpr u4 kReplacement = 0xfffd;

bool isHighSurrogate(u4 unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool isLowSurrogate(u4 unit) { return unit >= 0xdc00 && unit <= 0xdfff; }
bool isContinuation(u1 byte) { return (byte & 0xc0) == 0x80; }

size_t encodedLength(u4 c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Writes scalar value c as UTF-8 at out; returns its length.
size_t encode(u4 c, char *out)
{
    auto *o = reinterpret_cast<unsigned char *>(out);
    switch (encodedLength(c)) {
    case 1:
        o[0] = static_cast<unsigned char>(c);
        return 1;
    case 2:
        o[0] = static_cast<unsigned char>(0xc0 | (c >> 6));
        o[1] = static_cast<unsigned char>(0x80 | (c & 0x3f));
        return 2;
    case 3:
        o[0] = static_cast<unsigned char>(0xe0 | (c >> 12));
        o[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3f));
        o[2] = static_cast<unsigned char>(0x80 | (c & 0x3f));
        return 3;
    default:
        o[0] = static_cast<unsigned char>(0xf0 | (c >> 18));
        o[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3f));
        o[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3f));
        o[3] = static_cast<unsigned char>(0x80 | (c & 0x3f));
        return 4;
    }
}

// The scalar value of the sequence at text[i] and its length in *len, or
// U+FFFD with *len 1 when none starts there.
u4 decodeAt(const u1 *text, size_t i, size_t n, size_t *len)
{
    const u1 lead = text[i];
    *len = 1;
    if (lead < 0x80)
        return lead;
    size_t need;
    u4 c, min;
    if (lead >= 0xc2 && lead <= 0xdf) {
        need = 2, c = lead & 0x1fu, min = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        need = 3, c = lead & 0x0fu, min = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        need = 4, c = lead & 0x07u, min = 0x10000;
    } else {
        return kReplacement;
    }
    if (n - i < need)
        return kReplacement;
    for (size_t k = 1; k < need; k++) {
        if (!isContinuation(text[i + k]))
            return kReplacement;
        c = (c << 6) | (text[i + k] & 0x3fu);
    }
    if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        return kReplacement;
    *len = need;
    return c;
}

// Converts the run of ASCII other than U+0000 at units[i] eight units at
// a time while room is left; returns the units (and bytes) converted.
size_t asciiRun(const uint16_t *units, size_t count, char *out, size_t room)
{
    const __m128i limit = _mm_set1_epi16(0x7f);
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    while (count - i >= 8 && room - i >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i));
        // At most 0x7f leaves nothing after subtracting 0x7f; U+0000 is
        // not taken as it is.
        const __m128i small = _mm_cmpeq_epi16(_mm_subs_epu16(v, limit), zero);
        const __m128i plain = _mm_andnot_si128(_mm_cmpeq_epi16(v, zero), small);
        if (_mm_movemask_epi8(plain) != 0xffff)
            break;
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(v, v));
        i += 8;
    }
    return i;
}

}  // namespace

extern "C" {

VELMO_HIDDEN size_t utf16_to_utf8(const uint16_t *units, size_t count, bool more,
                                  char *out, size_t max, size_t *consumed)
{
    size_t i = 0, n = 0;
    while (i < count) {
        const size_t run = asciiRun(units + i, count - i, out + n, max - n);
        i += run, n += run;
        if (i == count)
            break;
        u4 c = units[i];
        size_t used = 1;
        if (isHighSurrogate(c)) {
            if (i + 1 < count && isLowSurrogate(units[i + 1])) {
                c = 0x10000 + ((c - 0xd800) << 10) + (units[i + 1] - 0xdc00u);
                used = 2;
            } else if (i + 1 == count && more) {
                break;  // its low half may be the next call's first unit
            } else {
                c = kReplacement;
            }
        } else if (isLowSurrogate(c) || c == 0) {
            c = kReplacement;
        }
        if (max - n < encodedLength(c))
            break;
        n += encode(c, out + n);
        i += used;
    }
    *consumed = i;
    return n;
}

VELMO_HIDDEN size_t utf8_to_utf16(const char *text, size_t len, uint16_t *out)
{
    const auto *bytes = reinterpret_cast<const u1 *>(text);
    size_t i = 0, n = 0;
    while (i < len) {
        size_t step;
        const u4 c = decodeAt(bytes, i, len, &step);
        if (c >= 0x10000) {
            out[n++] = static_cast<uint16_t>(0xd800 + ((c - 0x10000) >> 10));
            out[n++] = static_cast<uint16_t>(0xdc00 + ((c - 0x10000) & 0x3ff));
        } else {
            out[n++] = static_cast<uint16_t>(c);
        }
        i += step;
    }
    return n;
}

}  // extern "C"
