// SPDX-License-Identifier: Apache-2.0
// The core frame as a user of libvelosal.so sees it: the assertion report,
// the hook, the last error and its text, and the processor count.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "osal.h"

namespace {

// The hook's arguments are copied into strings so that they can be checked after the report has
// returned. hadMessage is kept apart because a null message and an empty one would both be stored
// as "".
struct HookCall {
    int calls = 0;
    std::string expr, file, func, message;
    s4 line = 0;
    bool hadMessage = false;
};
// Shared by the tests of one process and not cleared between them: calls keeps counting, while the
// other fields hold only the latest call.
HookCall lastCall;

// A hook is a plain function pointer and carries no state, so the two wrappers below supply the
// answer and this body does the recording.
bool recordingHook(const char *expr, const char *file, s4 line,
                   const char *func, const char *message, bool answer)
{
    lastCall.calls++;
    lastCall.expr = expr;
    lastCall.file = file;
    lastCall.line = line;
    lastCall.func = func;
    lastCall.hadMessage = message != nullptr;
    lastCall.message = message != nullptr ? message : "";
    return answer;
}
bool declineHook(const char *e, const char *f, s4 l, const char *fn, const char *m)
{
    return recordingHook(e, f, l, fn, m, false);
}
bool acceptHook(const char *e, const char *f, s4 l, const char *fn, const char *m)
{
    return recordingHook(e, f, l, fn, m, true);
}

// An empty format, as assertion sites without a message pass it; a
// variable, so that no compiler warns of the empty literal format.
const char *kEmptyFormat = "";
#ifdef __clang__
#pragma clang diagnostic ignored "-Wformat-security"
#endif

}  // namespace

// EXPECT_EXIT runs the report in a child process, so the abort does not end the test run. The
// anchors ^ and $ make the pattern cover the whole error output. A null format and an empty one
// must give the same line, with no second blank before "at".
TEST(AssertReportDeathTest, WithoutMessageQuotesExpressionThenAt)
{
    EXPECT_EXIT(assertReport("x > 0", "src/a.cpp", 12, "f", nullptr),
                testing::KilledBySignal(SIGABRT),
                "^Assertion failed: \"x > 0\" at f \\(src/a.cpp:12\\)\n$");
    EXPECT_EXIT(assertReport("x > 0", "src/a.cpp", 12, "f", kEmptyFormat),
                testing::KilledBySignal(SIGABRT),
                "^Assertion failed: \"x > 0\" at f \\(src/a.cpp:12\\)\n$");
}

TEST(AssertReportDeathTest, MessageFollowsQuoteAfterOneBlank)
{
    EXPECT_EXIT(assertReport("p != NULL", "b.cpp", 7, "g", "mspace %d must be in list", 3),
                testing::KilledBySignal(SIGABRT),
                "^Assertion failed: \"p != NULL\" mspace 3 must be in list at g \\(b.cpp:7\\)\n$");
}

TEST(AssertReportDeathTest, HookReturningTrueStillReportsAndAborts)
{
    // Set before EXPECT_EXIT so that the child process has the hook too. What it records there
    // stays in the child's copy of lastCall.
    setAssertHook(acceptHook);
    EXPECT_EXIT(assertReport("ok", "c.cpp", 1, "h", "why"),
                testing::KilledBySignal(SIGABRT),
                "Assertion failed: \"ok\" why at h \\(c.cpp:1\\)");
}

TEST(AssertReport, HookReturningFalseGetsEverythingAndNothingIsPrinted)
{
    setAssertHook(declineHook);
    testing::internal::CaptureStderr();
    assertReport("a == b", "d.cpp", 99, "k", "got %d", 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Holds only while no earlier test in this process has reached a recording hook, as the
    // counter is not reset.
    EXPECT_EQ(lastCall.calls, 1);
    EXPECT_EQ(lastCall.expr, "a == b");
    EXPECT_EQ(lastCall.file, "d.cpp");
    EXPECT_EQ(lastCall.line, 99);
    EXPECT_EQ(lastCall.func, "k");
    EXPECT_EQ(lastCall.message, " got 5");

    // Whether there is a message depends on the format, not on what it prints: null and "" reach
    // the hook as null, but "%s" with an empty argument arrives as the single leading blank.
    assertReport("e", "d.cpp", 100, "k", nullptr);
    EXPECT_FALSE(lastCall.hadMessage);
    assertReport("e", "d.cpp", 101, "k", kEmptyFormat);
    EXPECT_FALSE(lastCall.hadMessage);
    assertReport("e", "d.cpp", 102, "k", "%s", "");
    EXPECT_EQ(lastCall.message, " ") << "a format that prints nothing is still a message";
}

TEST(AssertReport, LongMessageIsCutTo126Characters)
{
    setAssertHook(declineHook);
    const std::string text(300, 'm');
    assertReport("e", "f", 1, "g", "%s", text.c_str());
    // The blank is not part of the 126, so the hook sees 127 characters.
    EXPECT_EQ(lastCall.message, " " + std::string(126, 'm'));
}

TEST(AssertReport, SetAssertHookReturnsThePreviousHook)
{
    // Expects null, so this needs a process in which no hook was set before; the tests above leave
    // theirs installed.
    EXPECT_EQ(setAssertHook(declineHook), nullptr);
    EXPECT_EQ(setAssertHook(acceptHook), &declineHook);
    EXPECT_EQ(setAssertHook(nullptr), &acceptHook);
    EXPECT_EQ(setAssertHook(nullptr), nullptr);
}

TEST(LastError, RoundTripsThroughErrno)
{
    osSetLastError(ENOENT);
    EXPECT_EQ(osGetLastError(), ENOENT);
    EXPECT_EQ(errno, ENOENT);
    errno = EACCES;
    EXPECT_EQ(osGetLastError(), EACCES);
}

TEST(LastError, ErrorStringIsTheSystemTextCutToTheBuffer)
{
    const std::string full = strerror(ENOENT);
    char buf[64];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(osGetErrorString(ENOENT, buf, sizeof buf), full.size());
    EXPECT_EQ(std::string(buf), full);

    memset(buf, 'x', sizeof buf);
    // Room for 5 bytes gives 4 characters and the terminator in buf[4]. The result counts the
    // characters without it, and buf[5] must keep its fill.
    EXPECT_EQ(osGetErrorString(ENOENT, buf, 5), 4u);
    EXPECT_EQ(std::string(buf), full.substr(0, 4));
    EXPECT_EQ(buf[5], 'x') << "wrote past len";

    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(osGetErrorString(ENOENT, buf, 0), 0u);
    EXPECT_EQ(buf[0], 'x') << "len 0 must write nothing";
}

TEST(LastError, LastErrorStringLeavesTheLastErrorAsItWas)
{
    char buf[64] = "stale";
    osSetLastError(0);
    // Error 0 has no text, yet the buffer is still written, so the stale content goes.
    EXPECT_EQ(osGetLastErrorString(buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "");

    osSetLastError(EPERM);
    EXPECT_EQ(osGetLastErrorString(buf, sizeof buf), strlen(strerror(EPERM)));
    EXPECT_STREQ(buf, strerror(EPERM));
    EXPECT_EQ(osGetLastError(), EPERM);
}

TEST(ProcessFacts, ProcessIdAndStableProcessorCount)
{
    EXPECT_EQ(osGetProcessID(), getpid());
    const s4 count = osGetNumberOfProcessors();
    EXPECT_GT(count, 0);
    EXPECT_EQ(osGetNumberOfProcessors(), count);
}
