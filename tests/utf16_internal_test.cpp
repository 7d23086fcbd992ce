// SPDX-License-Identifier: Apache-2.0
// The conversions between Java's UTF-16 and standard UTF-8: each kind of
// character, what has no standard form, cuts at a character boundary, and
// a high surrogate held back at the end of a piece.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utf16_internal.h"
#include "utf16_reference.h"

namespace {

struct Converted {
    std::string text;
    size_t consumed;
};

Converted toUtf8(const std::u16string &units, size_t max, bool more = false)
{
    std::string out(max, '\0');
    size_t consumed = 0;
    out.resize(utf16_to_utf8(reinterpret_cast<const uint16_t *>(units.data()), units.size(),
                             more, out.data(), max, &consumed));
    return {out, consumed};
}

const std::string kReplacement = UTF16_REPLACEMENT_UTF8;

TEST(Utf16ToUtf8, EachKindOfCharacterAndWhatHasNoStandardForm)
{
    const struct {
        std::u16string units;
        std::string utf8;
    } cases[] = {
        {u"", ""},
        {u"plain %d", "plain %d"},
        {u"\u00e9", "\xc3\xa9"},
        {u"\u20ac", "\xe2\x82\xac"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
        {u"\uFFFF", "\xef\xbf\xbf"},
        // No standard form: a lone half of either kind, two highs, a low
        // before its high, and U+0000, which would end a C string.
        {std::u16string(u"a") + char16_t(0xd800) + u"b", "a" + kReplacement + "b"},
        {std::u16string(u"a") + char16_t(0xdc00) + u"b", "a" + kReplacement + "b"},
        {std::u16string{char16_t(0xd800), char16_t(0xd800)}, kReplacement + kReplacement},
        {std::u16string{char16_t(0xdc00), char16_t(0xd800)}, kReplacement + kReplacement},
        {std::u16string(u"x") + char16_t(0xd83d), "x" + kReplacement},
        {std::u16string(u"n") + char16_t(0) + u"l", "n" + kReplacement + "l"},
    };
    for (const auto &c : cases) {
        const Converted got = toUtf8(c.units, 64);
        EXPECT_EQ(got.text, c.utf8);
        EXPECT_EQ(got.consumed, c.units.size());
    }
}

TEST(Utf16ToUtf8, StopsBeforeTheFirstCharacterThatDoesNotFit)
{
    const std::u16string text = u"ab\U0001F600c";
    const struct {
        size_t max;
        std::string utf8;
        size_t consumed;
    } cases[] = {
        {0, "", 0}, {1, "a", 1}, {2, "ab", 2}, {5, "ab", 2},
        {6, "ab\xf0\x9f\x98\x80", 4}, {7, "ab\xf0\x9f\x98\x80" "c", 5},
    };
    for (const auto &c : cases) {
        const Converted got = toUtf8(text, c.max);
        EXPECT_EQ(got.text, c.utf8) << c.max;
        EXPECT_EQ(got.consumed, c.consumed) << c.max;
    }
}

TEST(Utf16ToUtf8, AHighSurrogateEndingAPieceWaitsForTheNextOne)
{
    const std::u16string piece = std::u16string(u"ab") + char16_t(0xd83d);
    const Converted held = toUtf8(piece, 16, true);
    EXPECT_EQ(held.text, "ab");
    EXPECT_EQ(held.consumed, 2u);
    // Nothing follows: it is a lone half.
    EXPECT_EQ(toUtf8(piece, 16, false).text, "ab" + kReplacement);
}

TEST(Utf8ToUtf16, ReadsStandardUtf8AndReplacesEveryFaultyByte)
{
    const std::string cases[] = {
        "",
        "plain",
        "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
        "\xc0\x80",          // the modified form of U+0000: over-long
        "\xed\xa0\x80",      // a surrogate half
        "\xf4\x90\x80\x80",  // beyond U+10FFFF
        "\xe2\x82",          // cut short
        "\x80\xbf\xff\xfe",  // no lead byte
        "\xe0\x80\xaf",      // over-long three-byte form
    };
    for (const std::string &text : cases) {
        std::vector<uint16_t> units(text.size());
        units.resize(utf8_to_utf16(text.data(), text.size(), units.data()));
        EXPECT_EQ(units, utf16ReferenceEncode(utf8ReferenceScalars(text))) << text;
    }
}

}  // namespace
