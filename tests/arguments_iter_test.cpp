// SPDX-License-Identifier: Apache-2.0
// The list walk as (bytes, length, delimiter) -> items. Every list is
// copied into a buffer of exactly its length with no terminator, so a
// search that runs past the end is caught under AddressSanitizer.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "argiter_reference.h"
#include "arguments.h"
#include "osal_msmalloc.h"

namespace {

using Items = ArgItems;

// The len bytes of text in a block of exactly len bytes.
std::unique_ptr<char[]> unterminated(const std::string &text, size_t len)
{
    auto copy = std::make_unique<char[]>(len == 0 ? 1 : len);
    memcpy(copy.get(), text.data(), len);
    return copy;
}

// Walks len bytes and checks on the way that every item lies inside the
// text and that the walk moves forward; stops after len + 1 items.
Items walk(const char *text, size_t len, char delim)
{
    ArgIter it;
    argIterInit(&it, text, len, delim);
    Items items;
    const char *end = text + len;
    while (!argIterDone(&it) && items.size() <= len) {
        EXPECT_NE(*it.args, delim) << "the position rests on a delimiter";
        const char *before = it.args;
        argIterNext(&it);
        EXPECT_GT(it.args, before) << "the walk did not advance";
        EXPECT_LE(it.args, end);
        EXPECT_TRUE(it.name >= text && it.name + it.n_len <= end);
        EXPECT_TRUE(it.value >= text && it.value + it.v_len <= end);
        items.emplace_back(std::string(it.name, it.n_len), std::string(it.value, it.v_len));
    }
    EXPECT_TRUE(argIterDone(&it));
    return items;
}

struct Case {
    std::string text;
    size_t len;  // npos: the whole text
    char delim;
    Items items;
};

}  // namespace

TEST(ArgIter, ListsYieldTheirItems)
{
    const size_t all = std::string::npos;
    const Case cases[] = {
        {"", all, ',', {}},
        {",,,", all, ',', {}},
        {"a=1,,b,c='x,y'z,d=", all, ',', {{"a", "1"}, {"b", ""}, {"c", "x,y"}, {"d", ""}}},
        {"x", all, ',', {{"x", ""}}},
        {"x=", all, ',', {{"x", ""}}},
        {"=5", all, ',', {{"", "5"}}},
        {"a,b=1", all, ',', {{"a", ""}, {"b", "1"}}},
        {"p='1,2'", all, ',', {{"p", "1,2"}}},
        {"p='1,2", all, ',', {{"p", "1,2"}}},
        {"p=\"1,2\",q", all, ',', {{"p", "1,2"}, {"q", ""}}},
        {"p=\"x'y\"", all, ',', {{"p", "x'y"}}},
        {"v='it\\'s'", all, ',', {{"v", "it\\'s"}}},
        {"v='x\\\\',w", all, ',', {{"v", "x\\\\',w"}}},
        {"a = 1", all, ',', {{"a ", " 1"}}},
        {"a=b=c", all, ',', {{"a", "b=c"}}},
        {",,a,,", all, ',', {{"a", ""}}},
        {"a=1;b=2", all, ';', {{"a", "1"}, {"b", "2"}}},
        {"a=1;b=2", all, ',', {{"a", "1;b=2"}}},
        {"a='", all, ',', {{"a", ""}}},
        {"a='b'c", all, '\'', {{"a", "b"}, {"c", ""}}},
        {"a=1", all, '=', {{"a", ""}, {"1", ""}}},
        // The length ends the list, whatever lies beyond it.
        {"ab=c", 2, ',', {{"ab", ""}}},
        {"a=1,b", 3, ',', {{"a", "1"}}},
        {"a='x'", 4, ',', {{"a", "x"}}},
        {"a='x',b", 3, ',', {{"a", ""}}},
        {"a=\"", 3, ',', {{"a", ""}}},
        {"a=b", 0, ',', {}},
    };
    for (const Case &c : cases) {
        const size_t len = c.len == std::string::npos ? c.text.size() : c.len;
        auto text = unterminated(c.text, len);
        EXPECT_EQ(walk(text.get(), len, c.delim), c.items) << c.text << " (" << len << ")";
    }
}

TEST(ArgIter, DefaultDelimiterIsComma)
{
    ArgIter it;
    argIterInitDefault(&it, "a;b;c");
    ASSERT_FALSE(argIterDone(&it));
    argIterNext(&it);
    EXPECT_EQ(std::string(it.name, it.n_len), "a;b;c");
    EXPECT_TRUE(argIterDone(&it));

    argIterInitDefault(&it, "a,b");
    EXPECT_EQ(walk(it.args, 3, ','), (Items{{"a", ""}, {"b", ""}}));
}

// Bytes that matter to the walk in every order: items lie inside the text,
// the walk always advances and ends, and the items are those of the
// plainly written rules.
TEST(ArgIter, GeneratedListsStayInside)
{
    const char alphabet[] = "ab=,;'\"\\ ";
    u8 state = 10;
    for (int i = 0; i < 20000; i++) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const size_t len = (state >> 33) % 12;
        std::string text;
        for (size_t k = 0; k < len; k++)
            text += alphabet[(state >> (k * 4 % 56)) % (sizeof alphabet - 1)];
        const char delim = alphabet[(state >> 60) % (sizeof alphabet - 1)];
        auto bytes = unterminated(text, len);
        EXPECT_EQ(walk(bytes.get(), len, delim), referenceWalk(text, delim));
        if (HasFailure()) {
            ADD_FAILURE() << "list '" << text << "' delimiter '" << delim << "'";
            return;
        }
    }
}

TEST(ArgIter, NextAfterTheEndGivesAnEmptyItem)
{
    ArgIter it;
    argIterInit(&it, "a", 1, ',');
    argIterNext(&it);
    ASSERT_TRUE(argIterDone(&it));
    argIterNext(&it);
    EXPECT_EQ(it.n_len, 0u);
    EXPECT_EQ(it.v_len, 0u);
    EXPECT_TRUE(argIterDone(&it));
}

TEST(ArgIter, GetNextMakesTerminatedCopies)
{
    const std::string list = "name=value,bare,q='x,y'";
    auto text = unterminated(list, list.size());
    ArgIter it;
    argIterInit(&it, text.get(), list.size(), ',');
    Items items;
    char *name = nullptr, *value = nullptr;
    while (argIterGetNext(&it, &name, &value)) {
        items.emplace_back(name, value);
        gsFree(name);
        gsFree(value);
    }
    EXPECT_TRUE(argIterDone(&it));
    EXPECT_EQ(items, (Items{{"name", "value"}, {"bare", ""}, {"q", "x,y"}}));
    name = value = reinterpret_cast<char *>(&it);
    EXPECT_FALSE(argIterGetNext(&it, &name, &value));
    EXPECT_EQ(name, reinterpret_cast<char *>(&it)) << "nothing is stored at the end";
}
