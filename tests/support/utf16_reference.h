// SPDX-License-Identifier: Apache-2.0
// UTF-16 and UTF-8 written out plainly, for tests and fuzz targets to
// compare the conversions of the Java natives with: the scalar values a
// run of UTF-16 units stands for (a pair is one, a lone half or U+0000 is
// U+FFFD), their UTF-8 bytes, and a UTF-8 reader that tries every length
// at every position and takes the one that encodes back to itself.
#ifndef VELMO_TEST_UTF16_REFERENCE_H
#define VELMO_TEST_UTF16_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline std::vector<uint32_t> utf16ReferenceScalars(const uint16_t *u, size_t n)
{
    std::vector<uint32_t> scalars;
    for (size_t i = 0; i < n; i++) {
        const uint32_t c = u[i];
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < n && u[i + 1] >= 0xdc00 && u[i + 1] < 0xe000) {
            scalars.push_back(0x10000 + ((c - 0xd800) << 10) + (u[i + 1] - 0xdc00u));
            i++;
        } else if ((c >= 0xd800 && c < 0xe000) || c == 0) {
            scalars.push_back(0xfffd);
        } else {
            scalars.push_back(c);
        }
    }
    return scalars;
}

inline std::string utf8ReferenceEncode(uint32_t c)
{
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xc0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xe0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        s += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        s += static_cast<char>(0xf0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        s += static_cast<char>(0x80 | (c & 0x3f));
    }
    return s;
}

inline std::vector<uint16_t> utf16ReferenceEncode(const std::vector<uint32_t> &scalars)
{
    std::vector<uint16_t> units;
    for (uint32_t c : scalars) {
        if (c >= 0x10000) {
            units.push_back(static_cast<uint16_t>(0xd800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<uint16_t>(0xdc00 + ((c - 0x10000) & 0x3ff)));
        } else {
            units.push_back(static_cast<uint16_t>(c));
        }
    }
    return units;
}

// The scalar values of UTF-8 text: at each position the length (1 to 4)
// whose bits, read as a value, encode back to exactly those bytes and are
// a scalar value; without one, U+FFFD for the byte alone.
inline std::vector<uint32_t> utf8ReferenceScalars(const std::string &text)
{
    std::vector<uint32_t> scalars;
    for (size_t i = 0; i < text.size();) {
        size_t taken = 0;
        for (size_t k = 1; k <= 4 && i + k <= text.size() && taken == 0; k++) {
            const auto b = [&](size_t j) { return static_cast<unsigned char>(text[i + j]); };
            uint32_t c = k == 1 ? b(0) : b(0) & (0x7fu >> k);
            for (size_t j = 1; j < k; j++)
                c = (c << 6) | (b(j) & 0x3fu);
            const bool scalar = c <= 0x10ffff && (c < 0xd800 || c > 0xdfff);
            if (scalar && utf8ReferenceEncode(c) == text.substr(i, k)) {
                scalars.push_back(c);
                taken = k;
            }
        }
        if (taken == 0) {
            scalars.push_back(0xfffd);
            taken = 1;
        }
        i += taken;
    }
    return scalars;
}

#endif  // VELMO_TEST_UTF16_REFERENCE_H
