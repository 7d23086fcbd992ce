// SPDX-License-Identifier: Apache-2.0
// Bounded formatting, bounded copies and case-insensitive comparison, as
// tables of cases. Copies run inside a guarded area so that a byte written
// outside the destination is seen.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "osal.h"
#include "stringutil.h"
#include "stringutil_pd.h"

namespace {

// Runs the string helpers over tables of inputs and checks the result, the destination's contents
// and the assertions raised on the way. The fixture empties this shared list and installs a hook
// that appends to it, then removes the hook after the test. Failed assertions are thus recorded
// while the test goes on to look at what the call returned and wrote.
std::vector<std::string> assertions;
bool collectAssertion(const char *expr, const char *file, s4, const char *func,
                      const char *)
{
    // Expression, function and file are joined by '|' so that one comparison can cover all three.
    // A test that cares only for the expression cuts the record at the first '|'.
    assertions.push_back(std::string(expr) + "|" + func + "|" + file);
    return false;
}

// A destination of size bytes in the middle of an area filled with '#'.
class Guarded {
public:
    // The destination starts at byte 16 and the rest of the 64 bytes guards its end: a size of 10
    // leaves 64 - 16 - 10 = 38 bytes behind it.
    explicit Guarded(size_t size) : size_(size) { memset(area_, '#', sizeof area_); }
    char *dest() { return area_ + kGuard; }
    // Needs a terminated destination, because the '#' filling holds no zero byte that would stop
    // the read.
    std::string text() const { return std::string(area_ + kGuard); }
    bool outsideUntouched() const
    {
        for (size_t i = 0; i < sizeof area_; i++)
            if ((i < kGuard || i >= kGuard + size_) && area_[i] != '#')
                return false;
        return true;
    }

private:
    static constexpr size_t kGuard = 16;
    size_t size_;
    char area_[64];
};

class Strings : public testing::Test {
protected:
    void SetUp() override
    {
        assertions.clear();
        setAssertHook(collectAssertion);
    }
    void TearDown() override { setAssertHook(nullptr); }
};

// The assertion is expected to pass its file name without an extension.
const std::string kFile = "src/util/export/posix/stringutil_pd";

}  // namespace

TEST_F(Strings, SnprintfReportsCutOutputAsMinusOne)
{
    struct Case {
        const char *text;
        size_t len;
        int result;
        const char *contents;
    } cases[] = {
        {"1234567", 8, 7, "1234567"},
        {"12345678", 8, -1, "1234567"},
        {"", 8, 0, ""},
        {"abc", 1, -1, ""},
    };
    for (const Case &c : cases) {
        char buf[8];
        // With no zero byte in the buffer beforehand, a terminator found later must come from the
        // call.
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(velmo_util_snprintf(buf, c.len, "%s", c.text), c.result) << c.text;
        EXPECT_STREQ(buf, c.contents) << c.text;
        // This asks for more than a terminated string: for "" the text ends at buf[0], yet buf[7]
        // must have become zero as well.
        EXPECT_EQ(buf[c.len - 1], '\0') << "last byte always terminated: " << c.text;
    }
    char buf[4] = "abc";
    // A null buffer or a length of zero gives -1, and the existing contents stay as they were.
    EXPECT_EQ(velmo_util_snprintf(nullptr, 8, "x"), -1);
    EXPECT_EQ(velmo_util_snprintf(buf, 0, "x"), -1);
    EXPECT_STREQ(buf, "abc");
}

TEST_F(Strings, StrncpyCutsAndTerminatesWithinDest)
{
    struct Case {
        const char *src;
        size_t destSize;
        const char *result;
    } cases[] = {
        {"hello", 10, "hello"}, {"hello", 6, "hello"}, {"hello", 5, "hell"},
        {"hello", 1, ""},       {"", 4, ""},
    };
    for (const Case &c : cases) {
        Guarded g(c.destSize);
        velmo_util_strncpy(g.dest(), c.src, c.destSize);
        EXPECT_EQ(g.text(), c.result) << c.src << " into " << c.destSize;
        EXPECT_TRUE(g.outsideUntouched()) << c.src << " into " << c.destSize;
        // One terminator is not enough: "hello" into 10 bytes must leave zeros in bytes 5 to 9.
        for (size_t i = strlen(c.result); i < c.destSize; i++)
            EXPECT_EQ(g.dest()[i], '\0') << "rest zero-filled at " << i;
    }
    EXPECT_TRUE(assertions.empty());
}

TEST_F(Strings, StrncpyOfSizeZeroAssertsAndWritesNothing)
{
    Guarded g(0);
    velmo_util_strncpy(g.dest(), "abc", 0);
    EXPECT_TRUE(g.outsideUntouched());
    ASSERT_EQ(assertions.size(), 1u);
    EXPECT_EQ(assertions[0], "destSize > 0|velmo_util_strncpy|" + kFile);
}

TEST_F(Strings, CheckedCopyFollowsItsRules)
{
    // The count is an upper limit, so 3 from "ab" succeeds. VELMO_COPY_ALL asks for the whole
    // source, so cutting it to "abc" returns false. A count of 4 into 4 bytes leaves no room for
    // the terminator and gives an empty string without an assertion, while 5 also asserts. With
    // size 0 and count 2 the one assertion expected is the comparison of the two, not destSize >
    // 0.
    struct Case {
        const char *src;
        size_t destSize;
        size_t bytesToCopy;
        bool result;
        const char *contents;
        const char *assertion;  // nullptr: none
    } cases[] = {
        {"abcdefgh", 10, 3, true, "abc", nullptr},
        {"ab", 10, 3, true, "ab", nullptr},
        {"abcdefgh", 4, VELMO_COPY_ALL, false, "abc", nullptr},
        {"abc", 4, VELMO_COPY_ALL, true, "abc", nullptr},
        {"abcdefgh", 4, 4, false, "", nullptr},
        {"abcdefgh", 4, 5, false, "", "destSize >= bytesToCopy"},
        {"abc", 4, 0, true, "", "bytesToCopy > 0"},
        {"abc", 0, VELMO_COPY_ALL, false, nullptr, "destSize > 0"},
        {"abc", 0, 2, false, nullptr, "destSize >= bytesToCopy"},
    };
    for (const Case &c : cases) {
        assertions.clear();
        Guarded g(c.destSize);
        const bool result = velmo_util_strncpy_s(g.dest(), c.destSize, c.src, c.bytesToCopy);
        const std::string what = std::string(c.src) + " size " + std::to_string(c.destSize) +
                                 " count " + std::to_string(c.bytesToCopy);
        EXPECT_EQ(result, c.result) << what;
        // A destination of size 0 has no terminator, so its text cannot be read.
        if (c.contents != nullptr) {
            EXPECT_EQ(g.text(), c.contents) << what;
        }
        EXPECT_TRUE(g.outsideUntouched()) << what;
        if (c.assertion == nullptr) {
            EXPECT_TRUE(assertions.empty()) << what;
        } else {
            ASSERT_EQ(assertions.size(), 1u) << what;
            EXPECT_EQ(assertions[0].substr(0, assertions[0].find('|')), c.assertion) << what;
        }
    }
}

TEST_F(Strings, StricmpIgnoresAsciiCaseOnly)
{
    EXPECT_EQ(velmo_util_stricmp("Velmo", "vELMO"), 0);
    // The letters must be folded before they are ordered: by plain bytes 'a' (97) would come after
    // 'A' (65) and the result would be positive.
    EXPECT_LT(velmo_util_stricmp("abc", "ABD"), 0);
    EXPECT_GT(velmo_util_stricmp("abd", "ABC"), 0);
    EXPECT_NE(velmo_util_stricmp("abc", "abc "), 0);
}
