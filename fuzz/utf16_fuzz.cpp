// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: the UTF-16 to UTF-8 conversion of the Java natives
// agrees with the plainly written rules, whole, within any bound and in
// any pieces; the UTF-8 reader agrees on any bytes; and text converted one
// way reads back the other.
//
// Input: one byte choosing the bound and the piece size, then the text,
// read as UTF-16 units (two bytes each, in the machine's order) and, the
// same bytes, as UTF-8.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "utf16_internal.h"
#include "utf16_reference.h"

namespace {

std::string referenceUtf8(const std::vector<uint32_t> &scalars)
{
    std::string s;
    for (uint32_t c : scalars)
        s += utf8ReferenceEncode(c);
    return s;
}

// Converts in pieces of at most piece units, as a caller reading a string
// piece by piece does, into at most max bytes.
std::string inPieces(const std::vector<uint16_t> &units, size_t piece, size_t max)
{
    std::string out(max, '\0');
    size_t pos = 0, written = 0;
    while (pos < units.size()) {
        const size_t take = std::min(piece, units.size() - pos);
        size_t used = 0;
        written += utf16_to_utf8(units.data() + pos, take, pos + take < units.size(),
                                 out.data() + written, max - written, &used);
        if (used == 0)
            break;
        pos += used;
    }
    out.resize(written);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t max = data[0] * 4u;
    const size_t piece = 2 + data[0] % 7;
    data++, size--;
    std::vector<uint16_t> units(size / 2);
    if (!units.empty())
        memcpy(units.data(), data, units.size() * 2);

    const std::vector<uint32_t> scalars = utf16ReferenceScalars(units.data(), units.size());
    const std::string whole = referenceUtf8(scalars);

    // Whole, with room to spare.
    std::string out(whole.size() + 4, '\0');
    size_t used = 0;
    out.resize(utf16_to_utf8(units.data(), units.size(), false, out.data(), out.size(), &used));
    check(out == whole && used == units.size());

    // Within max bytes: the longest prefix of whole characters that fits.
    std::string cut;
    for (uint32_t c : scalars) {
        const std::string e = utf8ReferenceEncode(c);
        if (cut.size() + e.size() > max)
            break;
        cut += e;
    }
    std::string bounded(max, '\0');
    bounded.resize(utf16_to_utf8(units.data(), units.size(), false, bounded.data(), max, &used));
    check(bounded == cut);
    check(inPieces(units, piece, max) == cut);
    check(inPieces(units, piece, whole.size()) == whole);

    // Back again: the scalar values, with U+FFFD where a unit had none.
    std::vector<uint16_t> back(whole.size());
    back.resize(utf8_to_utf16(whole.data(), whole.size(), back.data()));
    check(back == utf16ReferenceEncode(scalars));

    // The same bytes read as UTF-8.
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    std::vector<uint16_t> read(size);
    read.resize(utf8_to_utf16(bytes.data(), bytes.size(), read.data()));
    check(read == utf16ReferenceEncode(utf8ReferenceScalars(bytes)));
    return 0;
}
