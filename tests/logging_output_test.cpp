// SPDX-License-Identifier: Apache-2.0
// The line format of log output, seen from a library with its own log table
// and front end, bound to libvelutil the way every library other than
// libvelutil is: each decoration alone and all together, padding and
// cutting, the blank and the newline rule, the message cut, extended
// decorators within their budget, and the caller's last error.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "logging_types.h"
#include "support/text_match.h"

namespace {
// Declared ahead because the decorator table below names both functions, and the generated front
// end uses it before they are defined.
char *gcDecorator(char *pos, u8 *left);
char *greedyDecorator(char *pos, u8 *left);
}  // namespace

// Has to be defined before logging_static_gen.h is included, which builds _loggers from it. The
// name of T_LONG is wider than the seven columns of the module field, so it shows the cut to
// "longmod".
#define LOG_MODULES(X)                                                 \
    X(T_UTIL, "util", NULL, MSG_TRACE, SANITY_NONE, 3, 0)              \
    X(T_CPUINFO, "cpuinfo", NULL, MSG_TRACE, SANITY_NONE, 3, 0)        \
    X(T_LONG, "longmodulename", NULL, MSG_TRACE, SANITY_NONE, 3, 0)
// Room added to the basic 100 bytes of decorations, which makes 140 with the terminator;
// ExtendedDecoratorsShareTheBudget depends on this number.
#define LOG_TABLE_MAX_DECORATION_SIZE 40
// The position in this list is the slot number, so slot 0 is gc, 1 has a name but no function, and
// 2 is greedy. kExt0 to kExt2 must follow the same order.
#define LOG_TABLE_EXTENDED_DECORATORS                                  \
    {{"gc", gcDecorator}, {"empty", NULL}, {"greedy", greedyDecorator}, \
     {NULL, NULL}, {NULL, NULL}, {NULL, NULL}, {NULL, NULL}, {NULL, NULL}}
#define LOGGING_STATIC_GEN_DEFINE
#include "logging_static_gen.h"

namespace {

// A decorator writes at pos, lets log_sprintf reduce left by what was written, and returns the new
// end, where the next decorator carries on.
char *gcDecorator(char *pos, u8 *left) { return log_sprintf(pos, left, "[gc%d]", 7); }

// Asks for far more than any budget: what it gets is the budget's bound.
char *greedyDecorator(char *pos, u8 *left)
{
    return log_sprintf(pos, left, "%s", std::string(500, 'g').c_str());
}

constexpr u4 kExt0 = DECORATION_EXTENDED(0);
constexpr u4 kExt1 = DECORATION_EXTENDED(1);
constexpr u4 kExt2 = DECORATION_EXTENDED(2);

// The generated front end bound this program's table to libvelutil and
// registered it at load time.
void expectBoundToLibvelutil()
{
    // The address the front end calls has to be the one the dynamic linker finds by name; a
    // private copy in this program would have another.
    EXPECT_EQ(reinterpret_cast<void *>(_logforceprintv), dlsym(RTLD_DEFAULT, "_logforceprintv"));
    EXPECT_EQ(reinterpret_cast<void *>(_log_add_logger), dlsym(RTLD_DEFAULT, "_log_add_logger"));
}

// Points every module at one temporary file, so that a print can be followed at once by reading
// back exactly what it wrote. print does both; tests that log through the front end call take
// themselves.
class LineFormat : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", zone, 1);
        // For another zone tzset is not called here, as it would read the zone file early and the
        // first time stamp would no longer do so.
        if (strcmp(zone, "UTC") == 0)
            tzset();
        expectBoundToLibvelutil();
        file = tmpfile();
        ASSERT_NE(file, nullptr);
        for (int m = 0; m < NumLogModules; m++)
            _loggers.loggers[m].out = file;
    }
    void TearDown() override
    {
        // The table outlives the fixture, so no module may keep the file once it is closed.
        for (int m = 0; m < NumLogModules; m++)
            _loggers.loggers[m].out = stderr;
        fclose(file);
    }

    // What the file holds now, after which it is emptied.
    std::string take()
    {
        std::string text;
        char chunk[4096];
        ssize_t n;
        off_t at = 0;
        // pread reads from the descriptor at its own offset and leaves the stream's position
        // alone. It does not see text still in the stdio buffer, so this also relies on each print
        // being flushed.
        while ((n = pread(fileno(file), chunk, sizeof chunk, at)) > 0) {
            text.append(chunk, static_cast<size_t>(n));
            at += n;
        }
        EXPECT_EQ(ftruncate(fileno(file), 0), 0);
        // Truncating does not move the write position. Without the rewind the next line would land
        // at the old offset, behind a gap of zero bytes.
        rewind(file);
        return text;
    }

    // The hidden this argument counts as the first, which makes fmt number 5 and the values start
    // at 6.
    std::string print(u4 d, int module, MsgLevel level, const char *fmt, ...)
        __attribute__((format(printf, 5, 6)))
    {
        va_list args;
        va_start(args, fmt);
        _logforceprintdecorationsv(&_loggers, module, level, static_cast<s4>(d), fmt, args);
        va_end(args);
        return take();
    }

    // Null until SetUp has opened the temporary file; closed in TearDown.
    FILE *file = nullptr;
    // The local time zone of the time stamps; any other than UTC is left
    // for the first time stamp to read.
    const char *zone = "UTC";
};

// A time zone that does not exist: the first time stamp fails to read it
// and leaves errno changed.
class LineFormatInAMissingZone : public LineFormat {
protected:
    // Set in the constructor because SetUp, which runs after it, copies zone into the environment.
    LineFormatInAMissingZone() { zone = ":/nonexistent/velmo-zone"; }
};

// Expected text of a process or thread id: at least five digits, with zeros in front, and longer
// values in full. 123 gives 00123.
std::string padded5(long value)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%05ld", value);
    return buf;
}

// The day of the month is padded with a blank, not a zero, hence the class [ 0-9] before its last
// digit.
const char *const kStamp = R"(\[(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 0-9]\d \d\d:\d\d:\d\d \d{4}\])";

}  // namespace

TEST_F(LineFormat, EachDecorationAloneAndAllInBitOrder)
{
    const std::string pid = padded5(getpid());
    const std::string tid = padded5(syscall(SYS_gettid));
    // The patterns for times are loose, since the values change from run to run: milliseconds
    // since the epoch have thirteen digits starting with 1 until 2033, and the nanosecond clock
    // may have any start, so a sign is allowed. The last case sets all seven basic bits and fixes
    // their order in the line.
    struct Case {
        u4 d;
        int module;
        MsgLevel level;
        std::string pattern;
    } cases[] = {
        {0, T_UTIL, MSG_INFO, R"(msg 42\n)"},
        {DECORATION_LEVEL, T_UTIL, MSG_WARN, R"(\[WARN \] msg 42\n)"},
        {DECORATION_LEVEL, T_UTIL, MSG_ERROR, R"(\[ERROR\] msg 42\n)"},
        {DECORATION_LEVEL, T_UTIL, MSG_QUIET, R"(\[QUIET\] msg 42\n)"},
        {DECORATION_LEVEL, T_UTIL, MSG_TRACE, R"(\[TRACE\] msg 42\n)"},
        {DECORATION_MODULE, T_UTIL, MSG_INFO, R"(\[util   \] msg 42\n)"},
        {DECORATION_MODULE, T_CPUINFO, MSG_INFO, R"(\[cpuinfo\] msg 42\n)"},
        {DECORATION_MODULE, T_LONG, MSG_INFO, R"(\[longmod\] msg 42\n)"},
        {DECORATION_LEVEL | DECORATION_MODULE, T_UTIL, MSG_INFO, R"(\[INFO \]\[util   \] msg 42\n)"},
        {DECORATION_TIMESTAMP, T_UTIL, MSG_INFO, std::string(kStamp) + R"( msg 42\n)"},
        {DECORATION_MILLIS, T_UTIL, MSG_INFO, R"(\[1\d{12}\] msg 42\n)"},
        {DECORATION_NANOS, T_UTIL, MSG_INFO, R"(\[-?\d+\] msg 42\n)"},
        {DECORATION_OSTHREADID, T_UTIL, MSG_INFO, R"(\[)" + tid + R"(\] msg 42\n)"},
        {DECORATION_PID, T_UTIL, MSG_INFO, R"(\[)" + pid + R"(\] msg 42\n)"},
        {0x7f, T_CPUINFO, MSG_DEBUG,
         R"(\[DEBUG\]\[cpuinfo\])" + std::string(kStamp) + R"(\[1\d{12}\]\[-?\d+\]\[)" + tid +
             R"(\]\[)" + pid + R"(\] msg 42\n)"},
    };
    for (const Case &c : cases) {
        const std::string line = print(c.d, c.module, c.level, "msg %d", 42);
        EXPECT_TRUE(fullMatch(line, c.pattern))
            << "decorations " << c.d << ": \"" << line << "\"";
    }
}

TEST_F(LineFormat, TimeStampIsTheTwentyFourCharacterLocalTime)
{
    // The clock may tick over during the print, so the stamp may match the second before or the
    // second after it.
    const time_t before = time(nullptr);
    const std::string line = print(DECORATION_TIMESTAMP, T_UTIL, MSG_INFO, "x");
    const time_t after = time(nullptr);
    // The 29 characters are the bracket, 24 of time, the closing bracket, a blank with the x, and
    // the newline. ctime_r adds a newline of its own, so only its first 24 characters are
    // compared.
    ASSERT_EQ(line.size(), 1 + 24 + 1 + 2 + 1u) << line;
    char expectBefore[32], expectAfter[32];
    ctime_r(&before, expectBefore);
    ctime_r(&after, expectAfter);
    const std::string stamp = line.substr(1, 24);
    EXPECT_TRUE(stamp == std::string(expectBefore, 24) || stamp == std::string(expectAfter, 24))
        << stamp;
}

// The blank depends on whether a decoration bit is set, not on whether it printed something: kExt1
// has no function and still gets one. A newline is added when the message does not end in one, so
// an empty message becomes a bare newline.
TEST_F(LineFormat, BlankAndNewlineRules)
{
    struct Case {
        u4 d;
        const char *fmt;
        const char *expected;
    } cases[] = {
        {0, "ends in newline\n", "ends in newline\n"},
        {0, "two\n\n", "two\n\n"},
        {0, "", "\n"},
        {DECORATION_LEVEL, "", "[INFO ] \n"},
        {DECORATION_MODULE, "x\n", "[util   ] x\n"},
        {kExt1, "slot without decorator", " slot without decorator\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(print(c.d, T_UTIL, MSG_INFO, "%s", c.fmt), c.expected) << c.d;
    // A null format stands for no message at all: decorations and their blank may appear, but no
    // newline is added.
    EXPECT_EQ(print(0, T_UTIL, MSG_INFO, nullptr), "");
    EXPECT_EQ(print(3, T_UTIL, MSG_INFO, nullptr), "[INFO ][util   ] ") << "no newline without format";
}

TEST_F(LineFormat, MessageIsCutTo1022CharactersAndStillEndsTheLine)
{
    const std::string longText(3000, 'm');
    EXPECT_EQ(print(0, T_UTIL, MSG_INFO, "%s", longText.c_str()), std::string(1022, 'm') + "\n");
    EXPECT_EQ(print(3, T_UTIL, MSG_INFO, "%s", longText.c_str()),
              "[INFO ][util   ] " + std::string(1022, 'm') + "\n");
    const std::string exact(1022, 'e');
    EXPECT_EQ(print(0, T_UTIL, MSG_INFO, "%s", exact.c_str()), exact + "\n");
    // The newline would be character 1023 and falls to the cut; the newline rule then puts one
    // back, so the result equals that of the print above.
    EXPECT_EQ(print(0, T_UTIL, MSG_INFO, "%s\n", exact.c_str()), exact + "\n")
        << "the newline past the cut is lost and added back once";
}

TEST_F(LineFormat, ExtendedDecoratorsShareTheBudget)
{
    EXPECT_EQ(print(DECORATION_LEVEL | kExt0, T_UTIL, MSG_WARN, "m"), "[WARN ][gc7] m\n");
    // The greedy decorator gets 100 + 40 bytes with its terminator, less
    // what came before it.
    EXPECT_EQ(print(kExt2, T_UTIL, MSG_INFO, "m"), std::string(139, 'g') + " m\n");
    // "[INFO ]" takes 7 characters and "[gc7]" 5, so 12 of the 139 are used before the greedy
    // decorator runs and it gets 127.
    EXPECT_EQ(print(DECORATION_LEVEL | kExt0 | kExt2, T_UTIL, MSG_INFO, "m"),
              "[INFO ][gc7]" + std::string(139 - 12, 'g') + " m\n");
}

TEST_F(LineFormat, BitsAboveTheDefinedOnesAreIgnored)
{
    // Bit 31 makes the value negative once print casts it to s4, so this also covers a negative
    // decorations argument.
    EXPECT_EQ(print(DECORATION_LEVEL | (1u << 15) | (1u << 31), T_UTIL, MSG_WARN, "m"),
              "[WARN ] m\n");
}

TEST_F(LineFormat, LevelOutsideTheNameTablePrintsAPlaceholder)
{
    // The placeholder is padded to five columns like a level name, so the text after it stays
    // aligned.
    EXPECT_EQ(print(DECORATION_LEVEL, T_UTIL, static_cast<MsgLevel>(6), "m"), "[?    ] m\n");
    EXPECT_EQ(print(DECORATION_LEVEL, T_UTIL, static_cast<MsgLevel>(-1), "m"), "[?    ] m\n");
}

TEST_F(LineFormat, ProcessAndThreadIdFormat)
{
    char buf[32];
    u8 left = sizeof buf;
    char *end = log_sprintf(buf, &left, "[%-5.5i]", 123);
    // The precision gives at least five digits. Seven characters are written, so pos moves by 7
    // and left drops from 32 to 25.
    EXPECT_STREQ(buf, "[00123]");
    EXPECT_EQ(end, buf + 7);
    EXPECT_EQ(left, sizeof buf - 7);
    left = sizeof buf;
    log_sprintf(buf, &left, "[%-5.5i]", 1234567);
    EXPECT_STREQ(buf, "[1234567]") << "never cut";
}

TEST_F(LineFormat, LogSprintfStaysWithinItsBound)
{
    char buf[16];
    memset(buf, '#', sizeof buf);
    // left counts the terminator: of 6 bytes five go to text, and the 1 that remains is the
    // terminator's, where the next call would continue.
    u8 left = 6;
    char *end = log_sprintf(buf, &left, "%s", "abcdefgh");
    EXPECT_EQ(std::string(buf, 6), std::string("abcde\0", 6));
    EXPECT_EQ(end, buf + 5);
    EXPECT_EQ(left, 1u);
    // With left at 0 there is no room even for a terminator, so the position comes back unchanged
    // and the byte there is not touched.
    left = 0;
    EXPECT_EQ(log_sprintf(buf + 10, &left, "%s", "x"), buf + 10);
    EXPECT_EQ(buf[10], '#') << "nothing written with no room";
    EXPECT_EQ(buf[9], '#');
}

TEST_F(LineFormat, ModuleOwnDecorationsThroughTheFrontEnd)
{
    _logforceprint(&_loggers, T_CPUINFO, MSG_WARN, "front end %s", "line");
    EXPECT_EQ(take(), "[WARN ][cpuinfo] front end line\n");
    // Setting adds bits and clearing removes them: 3 becomes 0x43 with the process id and 0x41
    // without the module name. TearDown restores only the streams, so this change outlasts the
    // test.
    _log_set_decorations(&_loggers, T_CPUINFO, DECORATION_PID);
    _log_clear_decorations(&_loggers, T_CPUINFO, DECORATION_MODULE);
    EXPECT_EQ(_log_get_decorations(&_loggers, T_CPUINFO), u4{DECORATION_LEVEL | DECORATION_PID});
    _logforceprint(&_loggers, T_CPUINFO, MSG_WARN, "x");
    EXPECT_EQ(take(), "[WARN ][" + padded5(getpid()) + "] x\n");
}

namespace {
// An empty handler is enough: SIGPIPE no longer ends the process, and the write returns with an
// error instead.
void ignore(int) {}
}  // namespace

TEST_F(LineFormat, CallersLastErrorIsTheSameAfterAnyPrint)
{
    for (u4 d : {0u, 3u, 0x7fu, kExt0 | kExt2}) {
        errno = 1234;
        print(d, T_UTIL, MSG_INFO, "%s %d", "value", 1);
        EXPECT_EQ(errno, 1234) << d;
    }
    // A print whose write fails leaves it as well.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // With no reader left, a write to the pipe fails with EPIPE, which would replace the caller's
    // errno if the print did not restore it.
    close(p[0]);
    signal(SIGPIPE, ignore);
    FILE *broken = fdopen(p[1], "w");
    ASSERT_NE(broken, nullptr);
    _loggers.loggers[T_UTIL].out = broken;
    errno = ENOENT;
    _logforceprint(&_loggers, T_UTIL, MSG_WARN, "lost");
    EXPECT_EQ(errno, ENOENT);
    // Put back before broken is closed, so that the module never points at a closed stream.
    _loggers.loggers[T_UTIL].out = file;
    fclose(broken);
}

TEST_F(LineFormat, StreamPairHoldsTheModuleStreamForReading)
{
    log_output f = _log_acquire_stream(&_loggers, T_CPUINFO);
    EXPECT_EQ(f, file);
    EXPECT_EQ(_loggers.loggers[T_CPUINFO].lock, 1) << "held for reading";
    fputs("direct\n", f);
    // The print has to finish while this thread still holds the stream, so a reader must not shut
    // out the log call. Both texts go through the same FILE, which keeps them in order.
    _logforceprint(&_loggers, T_CPUINFO, MSG_WARN, "printed while held");
    _log_release_stream(&_loggers, T_CPUINFO, f);
    EXPECT_EQ(_loggers.loggers[T_CPUINFO].lock, 0);
    EXPECT_EQ(take(), "direct\n[WARN ][cpuinfo] printed while held\n");
}

TEST_F(LineFormatInAMissingZone, MessageIsFormattedWithTheCallersErrno)
{
    errno = EACCES;
    // %m prints the text of the current errno. The time stamp is made before the message and
    // changes errno, so the caller's value has to be put back before the formatting as well as at
    // the end.
    const std::string line = print(DECORATION_TIMESTAMP, T_UTIL, MSG_INFO, "%m");
    EXPECT_EQ(errno, EACCES);
    const std::string text = std::string("] ") + strerror(EACCES) + "\n";
    // Guards the subtraction below, which would wrap round if the line were shorter than the
    // expected tail. Only the tail is compared because the stamp varies.
    ASSERT_GE(line.size(), text.size()) << line;
    EXPECT_EQ(line.substr(line.size() - text.size()), text) << line;
}
