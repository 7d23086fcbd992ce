// SPDX-License-Identifier: Apache-2.0
// Log sites of libvelosal before the library is bound to libvelutil: the
// level test and the raw fallback printer.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <unistd.h>

#include "osal_internal.h"

namespace {

// SetUp does not reset this counter, so the two cases that expect exactly 1 hold only when each
// starts in a fresh process; in a shared one the later would count 2.
int evaluations = 0;
int countedValue()
{
    return ++evaluations;
}

class LogFallback : public testing::Test {
protected:
    void SetUp() override
    {
        // Whatever a start-up may have bound, these cases test the fallback.
        _logforceprintv = _log_fallback;
        // At WARN the WARN and ERROR sites are on and the INFO sites off, which the cases below
        // rely on unless they raise a level themselves.
        for (int m = 0; m < NumLogModules; m++)
            logStoreMsgLevel(&_logLevels[m], MSG_WARN);
    }
};

}  // namespace

TEST_F(LogFallback, TableHoldsTheFourModulesAsBuilt)
{
    ASSERT_EQ(_loggers.num_loggers, 4u);
    const char *names[] = {"osal", "timing", "cpuinfo", "cpuid"};
    for (int m = 0; m < NumLogModules; m++) {
        const logmodule &mod = _loggers.loggers[m];
        EXPECT_STREQ(mod.names[0], names[m]);
        EXPECT_EQ(mod.names[1], nullptr);
        EXPECT_EQ(mod.pMsgLevel, &_logLevels[m]);
        EXPECT_EQ(mod.pSanityLevel, &_sanityLevels[m]);
        EXPECT_EQ(mod.log, &_loggers);
        EXPECT_EQ(mod.decorations, u4{DECORATION_LEVEL | DECORATION_MODULE});
        EXPECT_FALSE(mod.is_default);
        EXPECT_FALSE(mod.is_linked);
        EXPECT_EQ(_sanityLevels[m], SANITY_NONE);
    }
    EXPECT_EQ(_loggers.msg_default, MSG_WARN);
    // A null link and a null registration function show that the table has not been handed to a
    // registry.
    EXPECT_EQ(_loggers.next, nullptr);
    EXPECT_EQ(_log_add_logger, nullptr);
}

TEST_F(LogFallback, WarnGoesRawToStandardErrorWithoutNewline)
{
    testing::internal::CaptureStderr();
    // The table asks for level and module decorations, yet the fallback prints neither.
    LOG_MSG(DBG_OSAL, MSG_WARN, "no huge pages: %d", 42);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no huge pages: 42");
}

TEST_F(LogFallback, InfoIsNotPrintedEvenWithTheLevelRaised)
{
    logStoreMsgLevel(&_logLevels[DBG_OSAL], MSG_INFO);
    testing::internal::CaptureStderr();
    LOG_MSG(DBG_OSAL, MSG_INFO, "info %d", countedValue());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(evaluations, 1) << "the site ran; the fallback dropped the level";
}

TEST_F(LogFallback, DisabledSiteDoesNotEvaluateItsArguments)
{
    testing::internal::CaptureStderr();
    LOG_MSG(DBG_TIMING, MSG_INFO, "%d", countedValue());
    // Had the INFO site above evaluated its argument, this line would read "error 2".
    LOG_MSG(DBG_TIMING, MSG_ERROR, "error %d\n", countedValue());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error 1\n");
    EXPECT_EQ(evaluations, 1);
    EXPECT_TRUE(logEnabled(DBG_CPUID, MSG_WARN));
    EXPECT_FALSE(logEnabled(DBG_CPUID, MSG_INFO));
    EXPECT_EQ(logGetMsgLevel(DBG_CPUID), MSG_WARN);
}

TEST_F(LogFallback, CallersLastErrorSurvivesAFailingWrite)
{
    // With standard error closed the write fails and the system sets a
    // reason of its own; the caller must still see its own.
    const int saved = dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    close(STDERR_FILENO);
    // Set after close(), which could otherwise overwrite the value under test.
    errno = ENOENT;
    LOG_MSG(DBG_OSAL, MSG_ERROR, "lost: %d\n", 1);
    // Read before dup2() and close(), which may set errno themselves.
    const int after = errno;
    dup2(saved, STDERR_FILENO);
    close(saved);
    EXPECT_EQ(after, ENOENT);
    errno = EAGAIN;
    // A write that succeeds must leave errno alone as well.
    LOG_MSG(DBG_OSAL, MSG_WARN, "printed\n");
    EXPECT_EQ(errno, EAGAIN);
}
