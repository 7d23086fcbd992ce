// SPDX-License-Identifier: Apache-2.0
// utf8_validate as one table: every kind of unit, both relax values, and
// each case placed after every length of ASCII lead-in so that the wide
// ASCII skips (one block, and four blocks at a time) stop at every
// alignment and position.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utf8.h"
#include "utf8_reference.h"

namespace {

struct Case {
    std::string bytes;
    bool strict;   // result with relax false
    bool relaxed;  // result with relax true
};

const Case kCases[] = {
    {"", true, true},
    {"plain ascii", true, true},
    {"\x7f\x01", true, true},
    {std::string("a\0b", 3), false, false},           // zero byte
    {"\xc0\x80", true, true},                          // two-byte 0
    {"\xc2\xa9", true, true},                          // U+00A9
    {"\xdf\xbf", true, true},                          // U+07FF
    {"\xc1\x81", false, true},                         // over-long
    {"\xc2", false, false},                            // cut short
    {"\xc2\x41", false, false},                        // bad continuation
    {"\xc2\xc0", false, false},
    {"\xe0\xa0\x80", true, true},                      // U+0800
    {"\xef\xbf\xbf", true, true},                      // U+FFFF
    {"\xe0\x9f\xbf", false, true},                     // over-long
    {"\xe0\x80\x80", false, true},
    {"\xed\xa0\x80", true, true},                      // lone high surrogate
    {"\xed\xb0\x80", true, true},                      // lone low surrogate
    {"\xed\xa0\xbd\xed\xb8\x80", true, true},          // surrogate pair
    {"\xe2\x82", false, false},                        // cut short
    {"\xe2\x28\xa1", false, false},
    {"\xe2\x82\x28", false, false},
    {"\xf0\x90\x80\x80", false, false},                // no four-byte units
    {"\xf8\x88\x80\x80\x80", false, false},
    {"\xff", false, false},
    {"\x80", false, false},                            // continuation first
    {"\xbf", false, false},
    {"caf\xc3\xa9 \xe2\x82\xac 10", true, true},       // mixed text
    {"abc\xc3\xa9" "defghijklmnopqrstuvwxyz\x80", false, false},
};

std::string printable(const std::string &s)
{
    std::string out;
    char hex[4];
    for (unsigned char c : s) {
        snprintf(hex, sizeof hex, "%02x ", c);
        out += hex;
    }
    return out;
}

}  // namespace

TEST(Utf8Validate, EveryCaseAfterEveryLeadIn)
{
    for (const Case &c : kCases) {
        for (size_t lead = 0; lead <= 100; lead++) {
            for (size_t align = 0; align < 8; align++) {
                std::vector<u1> storage(align + lead + c.bytes.size() + 1, 'x');
                u1 *start = storage.data() + align;
                std::fill(start, start + lead, 'a');
                std::copy(c.bytes.begin(), c.bytes.end(), start + lead);
                const size_t length = lead + c.bytes.size();
                EXPECT_EQ(utf8_validate(start, length, false), c.strict)
                    << printable(c.bytes) << "lead " << lead << " align " << align;
                EXPECT_EQ(utf8_validate(start, length, true), c.relaxed)
                    << printable(c.bytes) << "lead " << lead << " align " << align;
            }
        }
    }
}

TEST(Utf8Validate, LengthBoundsTheCheck)
{
    const u1 text[] = {'o', 'k', 0xe2, 0x82, 0xac, 0x00, 0xff};
    EXPECT_TRUE(utf8_validate(text, 2, false));
    EXPECT_FALSE(utf8_validate(text, 4, false)) << "range ends inside a unit";
    EXPECT_TRUE(utf8_validate(text, 5, false)) << "nothing after length is read";
    EXPECT_FALSE(utf8_validate(text, 6, false));
    EXPECT_TRUE(utf8_validate(nullptr, 0, false));
}

TEST(Utf8Validate, BadByteInEveryPositionOfALongAsciiRun)
{
    for (size_t at = 0; at < 200; at++) {
        for (const u1 bad : {u1{0x00}, u1{0x80}, u1{0xff}}) {
            std::vector<u1> text(200, 'q');
            text[at] = bad;
            EXPECT_FALSE(utf8_validate(text.data(), text.size(), true))
                << "byte " << int(bad) << " at " << at;
        }
    }
}


// Random text made of valid units with, now and then, one damaged byte,
// checked against the plain rules at every length up to its end.
TEST(Utf8Validate, AgreesWithThePlainRulesOnRandomText)
{
    const u1 pieces[][3] = {
        {'a'}, {'z'}, {0x7f}, {0xc0, 0x80}, {0xc2, 0x80}, {0xdf, 0xbf}, {0xc1, 0xbf},
        {0xe0, 0xa0, 0x80}, {0xe0, 0x80, 0x80}, {0xed, 0xa0, 0x80}, {0xef, 0xbf, 0xbf},
    };
    const size_t sizes[] = {1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
    const u1 damage[] = {0x00, 0x80, 0xbf, 0xc0, 0xc1, 0xe0, 0xed, 0xf0, 0xff, 'q'};
    u4 seed = 12345;
    const auto next = [&seed] { seed = seed * 1103515245u + 12345u; return seed >> 16; };
    for (int round = 0; round < 3000; round++) {
        std::vector<u1> text;
        const size_t units = next() % 40;
        const bool ascii = round % 3 == 0;
        for (size_t u = 0; u < units; u++) {
            const size_t piece = ascii && next() % 8 != 0 ? next() % 3 : next() % 11;
            text.insert(text.end(), pieces[piece], pieces[piece] + sizes[piece]);
        }
        if (!text.empty() && next() % 2 == 0)
            text[next() % text.size()] = damage[next() % 10];
        for (size_t length = 0; length <= text.size(); length++) {
            for (bool relax : {false, true}) {
                ASSERT_EQ(utf8_validate(text.data(), length, relax),
                          utf8ReferenceValidate(text.data(), length, relax))
                    << "seed round " << round << " length " << length << " relax " << relax
                    << ": " << printable(std::string(text.begin(), text.begin() + length));
            }
        }
    }
}
