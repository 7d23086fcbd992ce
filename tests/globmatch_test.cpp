// SPDX-License-Identifier: Apache-2.0
// Glob matching and pattern sets as a user of libvelutil.so sees them: the
// matching rules against fnmatch and a reference table, the multi-string
// forms against the joined text, patterns that would be exponential for a
// backtracking matcher, and the parsing and matching of pattern sets.

#include <gtest/gtest.h>

#include <fnmatch.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include <random>
#include <string>
#include <vector>

#include "glob_reference.h"
#include "globmatch.h"

namespace {

TEST(GlobMatch, Rules)
{
    const struct {
        const char *pattern;
        const char *text;
        bool match;
    } table[] = {
        {"*", "", true},
        {"*", "anything at all", true},
        {"", "", true},
        {"", "a", false},
        {"a*", "a", true},
        {"*b", "", false},
        {"**b", "b", true},
        {"a**", "abc", true},
        {"java.*", "java.lang", true},
        {"java.*", "javax.swing", false},
        {"*.String", "java.lang.String", true},
        {"?", "?", true},
        {"?", "a", false},
        {"[ab]", "a", false},
        {"[ab]", "[ab]", true},
        {"a\\*", "a\\bc", true},
        {"a\\*", "a*", false},
        {"A*", "abc", false},
        {"*a*b*c", "xxaxxbxxc", true},
        {"*a*b*c", "xxaxxbxxcx", false},
        {"a*a", "a", false},
        {"*ab", "aab", true},
        {"\xe9*", "\xe9t\xe9", true},
    };
    for (const auto &row : table)
        EXPECT_EQ(globMatch(row.pattern, row.text), row.match)
            << '"' << row.pattern << "\" against \"" << row.text << '"';
}

std::string randomText(std::mt19937 &rng, std::string_view alphabet, size_t maxLength)
{
    std::string s(rng() % (maxLength + 1), ' ');
    for (char &c : s)
        c = alphabet[rng() % alphabet.size()];
    return s;
}

// fnmatch without flags, in the C locale, treats a star and a plain byte
// as the matcher does, also for '/', a leading '.' and bytes from 0x80 on.
TEST(GlobMatch, AgreesWithFnmatchAndTheReferenceTable)
{
    std::mt19937 rng(12);
    for (int i = 0; i < 40000; i++) {
        const std::string p = randomText(rng, "ab.*", 8);
        const std::string t = randomText(rng, "ab./\xe9", 10);
        const bool expected = fnmatch(p.c_str(), t.c_str(), 0) == 0;
        ASSERT_EQ(globMatch(p.c_str(), t.c_str()), expected) << p << " / " << t;
        ASSERT_EQ(globReferenceMatch(p, t), expected) << p << " / " << t;
    }
}

// Patterns that cost a recursive matcher the text length to the power of
// the stars end at once here (the run has no time limit of its own: a
// matcher that explodes never finishes).
TEST(GlobMatch, ManyStarsOverLongTextsStayCheap)
{
    const std::string as(64, 'a');
    EXPECT_FALSE(globMatch("*a*a*a*a*a*a*a*a*b", as.c_str()));
    EXPECT_TRUE(globMatch("*a*a*a*a*a*a*a*a*a", as.c_str()));
    const std::string long_text = std::string(100000, 'a') + "b";
    EXPECT_TRUE(globMatch("*a*a*a*a*a*a*a*a*b", long_text.c_str()));
    EXPECT_FALSE(globMatch("*a*a*a*a*a*a*a*a*c", long_text.c_str()));
    const char *strs[] = {as.c_str(), as.c_str(), as.c_str()};
    EXPECT_FALSE(globMatchArray("*a*a*a*a*a*a*a*a*b", strs, 3, ".."));
    EXPECT_FALSE(globMatchList("*a*a*a*a*a*a*a*a*b", 3, strs[0], '.', strs[1], '.', strs[2], 0));
}

TEST(GlobMatch, ArrayExamples)
{
    const char *parts[] = {"java", "lang", "Object"};
    EXPECT_TRUE(globMatchArray("java.lang.*", parts, 3, ".."));
    EXPECT_FALSE(globMatchArray("java.lang.*", parts, 3, "\0\0"));
    EXPECT_TRUE(globMatchArray("javalang*", parts, 3, "\0\0"));
    EXPECT_TRUE(globMatchArray("jav*ng.Object", parts, 3, ".."));
    EXPECT_TRUE(globMatchArray("*", parts, 1, nullptr));
    // A used-up pattern matches when all that follows is empty.
    const char *trailingEmpty[] = {"ab", ""};
    EXPECT_TRUE(globMatchArray("ab", trailingEmpty, 2, "\0"));
    EXPECT_FALSE(globMatchArray("ab", trailingEmpty, 2, "."));
    EXPECT_TRUE(globMatchArray("ab.", trailingEmpty, 2, "."));
    const char *empties[] = {"", "", "a", ""};
    EXPECT_TRUE(globMatchArray("a", empties, 4, "\0\0\0"));
    EXPECT_TRUE(globMatchList("ab", 2, "ab", 0, "", 0));
    // The separator of the last pair is not part of the text.
    EXPECT_FALSE(globMatchList("a.", 1, "a", '.'));
}

// Separators are bytes: 0xE9 given as a char of an array, as an int from
// 0 to 255 and as a negative int all equal the byte 0xE9 of a string.
TEST(GlobMatch, HighSeparatorsEqualTheSameByteInAString)
{
    const char *parts[] = {"a", "b"};
    EXPECT_TRUE(globMatchArray("a\xe9" "b", parts, 2, "\xe9"));
    EXPECT_TRUE(globMatchList("a\xe9" "b", 2, "a", 0xe9, "b", 0));
    EXPECT_TRUE(globMatchList("a\xe9" "b", 2, "a", static_cast<int>(static_cast<char>(0xe9)), "b", 0));
    EXPECT_TRUE(globMatchList("a*\xe9*", 2, "a", 0xe9, "b", 0));
    EXPECT_FALSE(globMatchList("a\xe8" "b", 2, "a", 0xe9, "b", 0));
}

struct Subject {
    std::vector<std::string> strs;
    std::vector<char> separators;
    std::vector<const char *> pointers() const
    {
        std::vector<const char *> p;
        for (const auto &s : strs)
            p.push_back(s.c_str());
        return p;
    }
};

// A text cut at random places into up to four strings (some empty), with
// separators of 0, a dot or a high byte.
Subject randomSubject(std::mt19937 &rng)
{
    Subject s;
    const size_t n = 1 + rng() % 4;
    for (size_t i = 0; i < n; i++) {
        s.strs.push_back(rng() % 4 == 0 ? "" : randomText(rng, "ab.\xe9", 4));
        if (i + 1 < n) {
            const char choices[] = {0, 0, '.', '\xe9', 'a'};
            s.separators.push_back(choices[rng() % sizeof choices]);
        }
    }
    return s;
}

bool matchList(const char *p, const Subject &s)
{
    const auto v = s.pointers();
    const auto str = [&](size_t i) { return i < v.size() ? v[i] : "never read"; };
    const auto sep = [&](size_t i) { return i < s.separators.size() ? s.separators[i] : 0; };
    // Separators go in as ints of the char, sign-extended for high bytes.
    return globMatchList(p, static_cast<u4>(v.size()), str(0), sep(0), str(1), sep(1), str(2),
                         sep(2), str(3), sep(3));
}

TEST(GlobMatch, ArrayAndListFormsMatchTheJoinedText)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; i++) {
        const std::string p = randomText(rng, "ab.*\xe9", 7);
        const Subject s = randomSubject(rng);
        const std::string joined = globReferenceJoin(s.strs, s.separators);
        const bool expected = globReferenceMatch(p, joined);
        ASSERT_EQ(globMatch(p.c_str(), joined.c_str()), expected) << p << " / " << joined;
        const auto v = s.pointers();
        ASSERT_EQ(globMatchArray(p.c_str(), v.data(), static_cast<u4>(v.size()),
                                 s.separators.data()),
                  expected)
            << p << " / " << joined;
        ASSERT_EQ(matchList(p.c_str(), s), expected) << p << " / " << joined;
    }
}

struct Expected {
    const char *str;
    MatchType type;
};

void expectSet(const char *text, const std::vector<Expected> &expected)
{
    patternset ps;
    ASSERT_EQ(patternSetCreate(&ps, text), 0) << text;
    ASSERT_EQ(ps.num_patterns, expected.size()) << '"' << text << '"';
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_STREQ(ps.patterns[i].str, expected[i].str) << '"' << text << "\" #" << i;
        EXPECT_EQ(ps.patterns[i].type, expected[i].type) << '"' << text << "\" #" << i;
    }
    patternSetFree(&ps);
    EXPECT_EQ(ps.patterns, nullptr);
    EXPECT_EQ(ps.num_patterns, 0u);
}

TEST(PatternSet, CreationSplitsAtRunsOfBlanksAndCommas)
{
    expectSet("-java.lang.*, +java.*  org.*",
              {{"java.lang.*", REJECT}, {"java.*", FORCE}, {"org.*", MATCH}});
    expectSet("a", {{"a", MATCH}});
    expectSet(",a", {{"", MATCH}, {"a", MATCH}});
    expectSet("a, ", {{"a", MATCH}, {"", MATCH}});
    expectSet(" ,, ", {{"", MATCH}, {"", MATCH}});
    expectSet("+", {{"", FORCE}});
    expectSet("-", {{"", REJECT}});
    expectSet("+-a -+b", {{"-a", FORCE}, {"+b", REJECT}});
    expectSet("a\tb,c", {{"a\tb", MATCH}, {"c", MATCH}});
    expectSet("a,,,b  c", {{"a", MATCH}, {"b", MATCH}, {"c", MATCH}});
}

TEST(PatternSet, EmptySets)
{
    patternset ps{reinterpret_cast<pattern *>(8), 9};
    EXPECT_EQ(patternSetCreate(&ps, nullptr), 0);
    EXPECT_EQ(ps.patterns, nullptr);
    EXPECT_EQ(ps.num_patterns, 0u);
    EXPECT_EQ(patternSetMatch(&ps, ""), NOMATCH);
    patternSetFree(&ps);
    EXPECT_EQ(patternSetCreate(&ps, ""), 0);
    EXPECT_EQ(ps.num_patterns, 0u);
    EXPECT_EQ(patternSetMatchList(&ps, 1, "x", 0), NOMATCH);
    patternSetFree(&ps);
}

TEST(PatternSet, FirstMatchingPatternDecides)
{
    patternset ps;
    ASSERT_EQ(patternSetCreate(&ps, "-java.lang.*, +java.*  org.*"), 0);
    EXPECT_EQ(patternSetMatch(&ps, "java.lang.String"), REJECT);
    EXPECT_EQ(patternSetMatch(&ps, "java.util.List"), FORCE);
    EXPECT_EQ(patternSetMatch(&ps, "org.demo.Item"), MATCH);
    EXPECT_EQ(patternSetMatch(&ps, "app.Main"), NOMATCH);
    const char *parts[] = {"java", "lang", "String"};
    EXPECT_EQ(patternSetMatchArray(&ps, parts, 3, ".."), REJECT);
    EXPECT_EQ(patternSetMatchList(&ps, 3, "java", '.', "util", '.', "List", 0), FORCE);
    EXPECT_EQ(patternSetMatchList(&ps, 2, "org", '.', "x", 0), MATCH);
    patternSetFree(&ps);
    // A text that is only a separator gives two empty patterns: they match
    // the empty name and nothing else.
    ASSERT_EQ(patternSetCreate(&ps, ","), 0);
    EXPECT_EQ(patternSetMatch(&ps, ""), MATCH);
    EXPECT_EQ(patternSetMatch(&ps, "a"), NOMATCH);
    patternSetFree(&ps);
}

// The list form reads its arguments afresh for every pattern of the set.
TEST(PatternSet, ListFormAgreesWithArrayFormForSetsOfAnySize)
{
    std::mt19937 rng(3);
    for (int i = 0; i < 3000; i++) {
        std::string text;
        const int n = rng() % 8;
        for (int k = 0; k < n; k++) {
            const char signs[] = {'+', '-', 'x'};
            const char sign = signs[rng() % 3];
            text += (sign == 'x' ? "" : std::string(1, sign)) + randomText(rng, "ab.*", 5) + " ";
        }
        patternset ps;
        ASSERT_EQ(patternSetCreate(&ps, text.c_str()), 0);
        const Subject s = randomSubject(rng);
        const auto v = s.pointers();
        const MatchType byArray = patternSetMatchArray(&ps, v.data(), static_cast<u4>(v.size()),
                                                       s.separators.data());
        const auto str = [&](size_t k) { return k < v.size() ? v[k] : "never read"; };
        const auto sep = [&](size_t k) { return k < s.separators.size() ? s.separators[k] : 0; };
        const MatchType byList =
            patternSetMatchList(&ps, static_cast<u4>(v.size()), str(0), sep(0), str(1), sep(1),
                                str(2), sep(2), str(3), sep(3));
        ASSERT_EQ(byList, byArray) << text;
        const std::string joined = globReferenceJoin(s.strs, s.separators);
        ASSERT_EQ(patternSetMatch(&ps, joined.c_str()), byArray) << text;
        patternSetFree(&ps);
    }
}

}  // namespace

namespace {

// A text of 2^33 bytes, "a," over and over, made of one 2 MiB file mapped
// 4096 times and a page of zeros as its terminator; NULL when the address
// space cannot be had.
class HugeSetText {
public:
    static constexpr size_t kChunk = 2u << 20;
    static constexpr size_t kChunks = 4096;
    static constexpr size_t kLength = kChunk * kChunks;

    HugeSetText()
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void *range = mmap(nullptr, kLength + page, PROT_READ,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (range == MAP_FAILED)
            return;
        base_ = static_cast<char *>(range);
        const int fd = memfd_create("set text", 0);
        if (fd < 0 || ftruncate(fd, kChunk) != 0)
            return;
        void *chunk = mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (chunk == MAP_FAILED)
            return;
        for (size_t i = 0; i < kChunk; i += 2)
            memcpy(static_cast<char *>(chunk) + i, "a,", 2);
        munmap(chunk, kChunk);
        for (size_t i = 0; i < kChunks; i++) {
            if (mmap(base_ + i * kChunk, kChunk, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) ==
                MAP_FAILED) {
                close(fd);
                return;
            }
        }
        close(fd);
        ready_ = true;
    }
    ~HugeSetText()
    {
        if (base_ != nullptr)
            munmap(base_, kLength + static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    }
    const char *text() const { return ready_ ? base_ : nullptr; }

private:
    char *base_ = nullptr;
    bool ready_ = false;
};

// 2^32 + 1 patterns: one more than a set can count. A count cut to 32 bits
// would make a set of one pattern.
TEST(PatternSet, MorePatternsThanASetCanCountAreRefused)
{
    HugeSetText huge;
    if (huge.text() == nullptr)
        GTEST_SKIP() << "no room for a text of 8 GiB in the address space";
    patternset ps{reinterpret_cast<pattern *>(8), 9};
    EXPECT_EQ(patternSetCreate(&ps, huge.text()), -1);
    EXPECT_EQ(ps.patterns, nullptr);
    EXPECT_EQ(ps.num_patterns, 0u);
}

}  // namespace
