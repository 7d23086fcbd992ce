// SPDX-License-Identifier: Apache-2.0
// The UTF-8 rules of utf8_validate written out plainly, one unit at a time,
// for tests and fuzz targets to compare the fast validator with; and the
// writing of one code point of the basic plane.
#ifndef VELMO_TEST_UTF8_REFERENCE_H
#define VELMO_TEST_UTF8_REFERENCE_H

#include <cstddef>
#include <string>

#include "osal_types.h"

inline bool utf8ReferenceValidate(const u1 *b, size_t n, bool relax)
{
    for (size_t i = 0; i < n;) {
        const u1 c = b[i];
        const auto cont = [&](size_t k) { return i + k < n && (b[i + k] & 0xc0) == 0x80; };
        if (c >= 0x01 && c <= 0x7f) {
            i += 1;
        } else if (c >= 0xc0 && c <= 0xdf && cont(1)) {
            const u4 v = ((c & 0x1fu) << 6) | (b[i + 1] & 0x3fu);
            if (!relax && v != 0 && v < 0x80)
                return false;
            i += 2;
        } else if (c >= 0xe0 && c <= 0xef && cont(1) && cont(2)) {
            const u4 v = ((c & 0x0fu) << 12) | ((b[i + 1] & 0x3fu) << 6) | (b[i + 2] & 0x3fu);
            if (!relax && v < 0x800)
                return false;
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

// Appends cp (below 0x10000) as one, two or three bytes.
inline void utf8ReferenceAppend(std::string &out, unsigned cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

#endif  // VELMO_TEST_UTF8_REFERENCE_H
