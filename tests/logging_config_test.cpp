// SPDX-License-Identifier: Apache-2.0
// The four log configuration strings over the tables of both libraries and
// a fixture of two more: a module with an alias, a module flagged default,
// a linked module, deprecated names that warn, fail or have no replacement,
// and extended decorators. Log files go to a scratch directory; descriptor
// counts show that files are opened once and closed with their last module.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "log_fixture.h"
#include "logging_funcs.h"
#include "scratch_dir.h"

// Declared by hand so that a test can register a table at the moment it chooses, which the tests
// on kept decorations depend on.
extern "C" void _log_add_logger(logger *log);

namespace {

// Each test runs in a process of its own; the fixture tables are
// registered once in it.
void registerFixture()
{
    // The flag makes a repeated call harmless within a process. older goes first because newer's
    // "shared" module links to the one in older.
    static bool done = false;
    if (!done) {
        _log_add_logger(&older);
        _log_add_logger(&newer);
        done = true;
    }
}

// These return references into the live tables, so a stream read after a parse is the current one.
// In older, slot 0 is alpha, slot 1 beta and slot 2 "shared"; in newer, slot 0 is gamma and slot 1
// "shared".
logmodule &alpha() { return older.loggers[0]; }
logmodule &beta() { return older.loggers[1]; }
logmodule &gamma() { return newer.loggers[0]; }

// One module's line of the registry's listing, without the tab.
std::string infoOf(const std::string &name)
{
    char *text = nullptr;
    size_t size = 0;
    // The stream allocates the buffer itself. text and size are dependable only once it is flushed
    // or closed, so the fclose has to come before the string is built, and the buffer is then ours
    // to free.
    FILE *out = open_memstream(&text, &size);
    _log_do_print_moduleinfo(nullptr, -1, out);
    fclose(out);
    const std::string all(text, size);
    free(text);
    // The leading tab and the closing colon pin the whole name, so a name that is merely part of
    // another one does not match. A module with an alias is listed with " (" after its name
    // instead, which the second search covers. The first match wins when two tables have a module
    // of the same name.
    const size_t at = all.find("\t" + name + ":");
    const size_t aliased = all.find("\t" + name + " (");
    const size_t start = at != std::string::npos ? at : aliased;
    if (start == std::string::npos)
        return "";
    // start is the position of the tab, which is left out along with the newline. With the tab at
    // 10 and the newline at 60, this takes 49 characters from position 11.
    return all.substr(start + 1, all.find('\n', start) - start - 1);
}

int openDescriptors()
{
    // The count includes the "." and ".." entries and the descriptor opendir itself holds. These
    // are the same in every call, so only the difference between two counts means anything.
    int n = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr)
            n++;
        closedir(dir);
    }
    return n;
}

struct Result {
    int result;
    std::string error;
};

using Parser = int (*)(const char *, char *, u8, s4 (*)(const char *));

// Calls one of the three parsers that share this signature and copies its message out of the local
// buffer, so the Result outlives it. The buffer starts as "untouched", which lets a test tell a
// parser that wrote nothing from one that wrote an empty message. A null warn selects the parser's
// own way of warning.
Result run(Parser parser, const char *args, s4 (*warn)(const char *) = nullptr)
{
    char buf[200] = "untouched";
    const int result = parser(args, buf, sizeof buf, warn);
    return {result, buf};
}

}  // namespace

// ---- Message and sanity levels ------------------------------------------

TEST(LogConfig, LevelsByModuleAndForEveryModule)
{
    registerFixture();
    // A module named without a level gets INFO, here timing, while modules not named keep WARN.
    // Success leaves the error buffer as it was.
    Result r = run(logParseMsgLevelsEx, "osal=debug,timing");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.error, "untouched");
    EXPECT_EQ(infoOf("osal"), "osal: level=DEBUG, decorations=3, sanity=NONE");
    EXPECT_EQ(infoOf("timing"), "timing: level=INFO, decorations=3, sanity=NONE");
    EXPECT_EQ(infoOf("cpuid"), "cpuid: level=WARN, decorations=3, sanity=NONE");
    EXPECT_EQ(olderLevels[0], MSG_WARN);

    // A bare level reaches the modules of every registered table. Level names match in any case;
    // module names do not, as the "Alpha" case further down shows.
    EXPECT_EQ(run(logParseMsgLevelsEx, "Trace").result, 0);
    for (const char *name : {"osal", "timing", "cpuinfo", "cpuid", "util", "alpha", "gamma"})
        EXPECT_NE(infoOf(name).find("level=TRACE"), std::string::npos) << name;

    EXPECT_EQ(run(logParseMsgLevelsEx, "a1=error,gamma=quiet").result, 0);  // by alias
    EXPECT_EQ(olderLevels[0], MSG_ERROR);
    EXPECT_EQ(newerLevels[0], MSG_QUIET);
}

TEST(LogConfig, AFailingItemLeavesTheOnesBeforeItApplied)
{
    registerFixture();
    // Items are applied from left to right with no rollback: beta is already at ERROR when "loud"
    // fails, and gamma=debug is never reached, so gamma keeps the ERROR it started with.
    const Result r = run(logParseMsgLevelsEx, "beta=error,alpha=loud,gamma=debug");
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.error, "Illegal message level 'loud'.");
    EXPECT_EQ(olderLevels[1], MSG_ERROR);
    EXPECT_EQ(olderLevels[0], MSG_WARN);
    EXPECT_EQ(newerLevels[0], MSG_ERROR);
}

TEST(LogConfig, EmptyStrings)
{
    registerFixture();
    // An empty list is a request, not a no-op: it raises the module flagged default to INFO and
    // leaves the ordinary ones at WARN. A null list is accepted as well.
    EXPECT_EQ(run(logParseMsgLevelsEx, "").result, 0);
    EXPECT_EQ(olderLevels[1], MSG_INFO) << "beta is flagged default";
    EXPECT_EQ(olderLevels[0], MSG_WARN);
    EXPECT_EQ(infoOf("osal"), "osal: level=WARN, decorations=3, sanity=NONE");
    EXPECT_EQ(run(logParseMsgLevelsEx, nullptr).result, 0);

    // For sanity levels, a missing list turns CHECK on in the libraries' own tables and in the
    // fixture's alike.
    EXPECT_EQ(run(logParseSanityLevelsEx, nullptr).result, 0);
    EXPECT_EQ(infoOf("util"), "util: level=WARN, decorations=3, sanity=CHECK");
    EXPECT_EQ(olderSanity[2], SANITY_CHECK);

    const int before = openDescriptors();
    EXPECT_EQ(run(logParseLogFilesEx, "").result, 0);
    EXPECT_EQ(alpha().out, stderr);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(LogConfig, SanityLevels)
{
    registerFixture();
    // The bare level wins wherever it stands in the list: alpha is given MINIMAL by its own item
    // and still ends at DEBUG.
    EXPECT_EQ(run(logParseSanityLevelsEx, "alpha=minimal,beta,Debug").result, 0);
    EXPECT_EQ(olderSanity[0], SANITY_DEBUG) << "the bare level applies to every module last";
    // Without a bare level the module items stand. beta, named without a level, drops from the
    // DEBUG of the previous list to CHECK, the sanity default for a named module.
    EXPECT_EQ(run(logParseSanityLevelsEx, "alpha=minimal,beta").result, 0);
    EXPECT_EQ(olderSanity[0], SANITY_MINIMAL);
    EXPECT_EQ(olderSanity[1], SANITY_CHECK);
    const Result r = run(logParseSanityLevelsEx, "alpha=bad");
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.error, "Illegal sanity level 'bad'.");
}

TEST(LogConfig, NamesThatAreNoModule)
{
    registerFixture();
    struct Case {
        Parser parser;
        const char *args;
        const char *error;
    };
    // The wording depends on where the name stands: a module to configure is a "logging module",
    // the target of a redirection a "log module". A known module with no file is different again:
    // alpha alone is taken as a module with an empty stream name, which cannot be opened.
    const Case cases[] = {
        {logParseMsgLevelsEx, "bogus", "No such logging module \"bogus\""},
        {logParseMsgLevelsEx, "nosuch=debug", "No such logging module \"nosuch\""},
        {logParseSanityLevelsEx, "bogus", "No such logging module \"bogus\""},
        {logParseSanityLevelsEx, "nosuch=check", "No such logging module \"nosuch\""},
        {logParseLogFilesEx, "nosuch=stdout", "No such logging module \"nosuch\""},
        {logParseLogFilesEx, ">nosuch", "No such log module 'nosuch'."},
        {logParseLogFilesEx, "alpha=>nosuch", "No such log module 'nosuch'."},
        {logParseLogFilesEx, "alpha", "Could not open stream ''"},
        {logParseMsgLevelsEx, "Alpha=debug", "No such logging module \"Alpha\""},
    };
    for (const Case &c : cases) {
        const Result r = run(c.parser, c.args);
        EXPECT_EQ(r.result, -1) << c.args;
        EXPECT_EQ(r.error, c.error) << c.args;
    }
    // None of the failing file lists above may have moved alpha off its first stream.
    EXPECT_EQ(alpha().out, stderr);
}

TEST(LogConfig, LinkedModulesFollowTheModuleTheyLinkTo)
{
    registerFixture();
    // One name covers two level fields, slot 1 of newer and slot 2 of older, and both have to
    // change together.
    EXPECT_EQ(run(logParseMsgLevelsEx, "shared=debug").result, 0);
    EXPECT_EQ(newerLevels[1], MSG_DEBUG);
    EXPECT_EQ(olderLevels[2], MSG_DEBUG) << "through the link of the newer module";
}

// ---- Deprecated names ------------------------------------------------------

namespace {

// Kept at namespace scope because the parsers take a plain function pointer, which cannot carry
// state of its own.
int warnings = 0;
std::string lastWarning;

s4 recordWarning(const char *message)
{
    warnings++;
    // Copied, so the text can still be compared after the parse has returned, whatever buffer
    // message pointed into.
    lastWarning = message;
    return 0;
}

}  // namespace

TEST(LogConfig, DeprecatedNamesWarnFailOrAreGone)
{
    registerFixture();
    // The level asked for is applied to the replacement, so alpha goes to DEBUG. The "alpha=INFO"
    // in the message does not follow the request; the sanity test below gets the same text for
    // "trace".
    Result r = run(logParseMsgLevelsEx, "oldalpha=debug", recordWarning);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(olderLevels[0], MSG_DEBUG);
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(lastWarning, "Logging module oldalpha is deprecated. Please use alpha=INFO instead.");
    // The warning is also left in the error buffer although the parse succeeded, so a filled
    // buffer alone does not mean failure; the result has to be checked.
    EXPECT_EQ(r.error, lastWarning);

    r = run(logParseMsgLevelsEx, "failing=debug", recordWarning);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.error, "Logging module failing is deprecated. Please use beta=DEBUG instead.");
    r = run(logParseMsgLevelsEx, "gone=debug", recordWarning);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.error, "Logging module gone is deprecated");
    // Names that are refused are reported through the result and the buffer, not through the
    // callback, so the count stays at 1.
    EXPECT_EQ(warnings, 1);
}

TEST(LogConfig, TheDefaultDeprecationWarningGoesToUtil)
{
    registerFixture();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(logParseSanityLevelsEx, "oldalpha=trace").result, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[WARN ][util   ] Logging module oldalpha is deprecated. Please use alpha=INFO "
              "instead.\n");
    EXPECT_EQ(olderSanity[0], SANITY_TRACE);

    // Quiet, util says nothing.
    ASSERT_EQ(run(logParseMsgLevelsEx, "util=error").result, 0);
    // With util at ERROR its WARN line is dropped, but the deprecated name is still accepted and
    // applied.
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(logParseSanityLevelsEx, "oldalpha=none").result, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A refused deprecated name is a failure in every list, never taken as a
// level or a file name.
TEST(LogConfig, ARefusedDeprecatedBareNameIsNoFileOrLevel)
{
    registerFixture();
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    // A bare name taken for a file would be created in the working directory. Moving into the
    // scratch directory gives the access checks below a known, empty place to look.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    for (Parser parser : {logParseLogFilesEx, logParseMsgLevelsEx, logParseSanityLevelsEx}) {
        Result r = run(parser, "gone");
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.error, "Logging module gone is deprecated");
        r = run(parser, "failing");
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.error, "Logging module failing is deprecated. Please use beta=DEBUG instead.");
    }
    EXPECT_NE(access("gone", F_OK), 0);
    EXPECT_NE(access("failing", F_OK), 0);
    EXPECT_EQ(alpha().out, stderr);
    // The target of a redirection goes through the same deprecation check as a module to
    // configure.
    const Result r = run(logParseLogFilesEx, "alpha=>failing");
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.error, "Logging module failing is deprecated. Please use beta=DEBUG instead.");
}

// ---- Log files ---------------------------------------------------------------

TEST(LogConfig, StandardStreamsAndRedirection)
{
    registerFixture();
    const int before = openDescriptors();
    EXPECT_EQ(run(logParseLogFilesEx, "stdout").result, 0);
    EXPECT_EQ(alpha().out, stdout);
    EXPECT_EQ(gamma().out, stdout);
    // The order matters: beta is moved to stderr first, and alpha then takes the stream beta has
    // at that point.
    EXPECT_EQ(run(logParseLogFilesEx, "beta=stderr,alpha=>beta").result, 0);
    EXPECT_EQ(alpha().out, stderr);
    EXPECT_EQ(run(logParseLogFilesEx, "beta=stdout").result, 0);
    EXPECT_EQ(alpha().out, stderr) << "a redirection takes the stream of that moment";
    EXPECT_EQ(beta().out, stdout);
    EXPECT_EQ(run(logParseLogFilesEx, "stderr").result, 0);
    EXPECT_EQ(openDescriptors(), before);
    // F_GETFD fails with -1 on a closed descriptor, so this shows that stdout survived its last
    // module leaving it.
    EXPECT_NE(fcntl(fileno(stdout), F_GETFD), -1) << "stdout is never closed";
}

TEST(LogConfig, AFileIsSharedOpenedCloseOnExecAndClosedWithItsLastModule)
{
    registerFixture();
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // Existing content makes the truncation visible, and writing it before the count is taken
    // keeps this file access out of the comparison.
    writeWholeFile("both.log", "old content");
    const int before = openDescriptors();

    // The same existing file under two spellings: opened once, truncated.
    EXPECT_EQ(run(logParseLogFilesEx, "alpha=./both.log,gamma=both.log").result, 0);
    EXPECT_EQ(openDescriptors(), before + 1);
    ASSERT_EQ(alpha().out, gamma().out);
    EXPECT_EQ(readWholeFile("both.log"), "");
    // Close-on-exec keeps a program started by this process from inheriting the log file.
    const int flags = fcntl(fileno(alpha().out), F_GETFD);
    EXPECT_TRUE(flags != -1 && (flags & FD_CLOEXEC) != 0);

    EXPECT_EQ(run(logParseLogFilesEx, "alpha=stderr").result, 0);
    EXPECT_EQ(openDescriptors(), before + 1) << "gamma still holds it";
    EXPECT_EQ(run(logParseLogFilesEx, "gamma=stderr").result, 0);
    EXPECT_EQ(openDescriptors(), before);

    // Every module to a new file, a redirection onto it, then back.
    EXPECT_EQ(run(logParseLogFilesEx, "all.log,beta=>alpha").result, 0);
    EXPECT_EQ(openDescriptors(), before + 1);
    EXPECT_EQ(beta().out, alpha().out);
    // The quotes keep the comma from splitting the item, so the file is named "a,b.log". Only
    // alpha moves there; the other modules still hold all.log, hence two descriptors more than
    // before.
    const char *quoted = "alpha='a,b.log'";
    EXPECT_EQ(run(logParseLogFilesEx, quoted).result, 0);
    EXPECT_EQ(access("a,b.log", F_OK), 0);
    EXPECT_EQ(openDescriptors(), before + 2);
    EXPECT_EQ(run(logParseLogFilesEx, "stderr").result, 0);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(LogConfig, AFileThatCannotBeOpenedSaysSoAndMovesNothing)
{
    registerFixture();
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    // alpha and gamma start on different streams, so a failing bare file name that moved every
    // module would show on at least one of them.
    EXPECT_EQ(run(logParseLogFilesEx, "gamma=stdout").result, 0);
    const std::string missing = dir / "no/such/dir/x.log";
    Result r = run(logParseLogFilesEx, ("alpha=" + missing).c_str());
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.error, "Could not open stream '" + missing + "'");
    r = run(logParseLogFilesEx, missing.c_str());  // a bare file name
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.error, "Could not open stream '" + missing + "'");
    EXPECT_EQ(alpha().out, stderr);
    EXPECT_EQ(gamma().out, stdout);
    EXPECT_NE(access((dir / "no").c_str(), F_OK), 0);
    EXPECT_EQ(run(logParseLogFilesEx, "stderr").result, 0);
}

TEST(LogConfig, LinesReachTheFile)
{
    registerFixture();
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "util.log";
    ASSERT_EQ(run(logParseLogFilesEx, ("util=" + path).c_str()).result, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(logParseMsgLevelsEx, "oldalpha=info").result, 0);  // warns under util
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The file is read while util still holds the stream, so the line must have left the stdio
    // buffer by the time the parse returns.
    EXPECT_EQ(readWholeFile(path),
              "[WARN ][util   ] Logging module oldalpha is deprecated. Please use alpha=INFO "
              "instead.\n");
    EXPECT_EQ(run(logParseLogFilesEx, "util=stderr").result, 0);
}

TEST(LogConfig, NoErrorBufferWritesNothing)
{
    registerFixture();
    char buf[4] = "abc";
    // A size of 0 means that not even a terminator is written, whether the buffer pointer is valid
    // or null.
    EXPECT_EQ(logParseMsgLevelsEx("alpha=loud", buf, 0, nullptr), -1);
    EXPECT_EQ(logParseLogFilesEx("/no/such/dir/f", buf, 0, nullptr), -1);
    EXPECT_EQ(logParseSanityLevelsEx("nosuch", nullptr, 0, nullptr), -1);
    EXPECT_STREQ(buf, "abc");
    // A short buffer gets a cut but terminated message: eight bytes hold the seven letters of
    // "Illegal" and the final zero.
    char small[8];
    EXPECT_EQ(logParseMsgLevelsEx("alpha=loud", small, sizeof small, nullptr), -1);
    EXPECT_STREQ(small, "Illegal");
}

// ---- Decorations --------------------------------------------------------------

TEST(LogConfig, DecorationListsReplaceEveryModulesDecorations)
{
    registerFixture();
    EXPECT_EQ(logParseLogDecorations("level,module"), 0);
    EXPECT_EQ(_log_get_decorations(&older, 0), 3u);
    EXPECT_EQ(infoOf("osal"), "osal: level=WARN, decorations=3, sanity=NONE");
    // An empty list selects the default set rather than no decorations. The listing prints the
    // mask in hexadecimal without a prefix, so 0x46 appears as 46.
    EXPECT_EQ(logParseLogDecorations(""), 0);
    EXPECT_EQ(_log_get_decorations(&newer, 0), 0x46u);
    EXPECT_EQ(infoOf("util"), "util: level=WARN, decorations=46, sanity=NONE");
    // Five names give five bits, 0x04 to 0x40, which add up to 0x7c. The level and module bits, 1
    // and 2, are absent because a list replaces the earlier set; names match in any case.
    EXPECT_EQ(logParseLogDecorations("PID,nanos,Millis,timestamp,osthreadid"), 0);
    EXPECT_EQ(_log_get_decorations(&older, 1), 0x7cu);
    // The old set is cleared before the walk, so a bad name leaves a partial result: LEVEL is set,
    // "bogus" stops the walk, and pid is not reached.
    EXPECT_EQ(logParseLogDecorations("LEVEL,bogus,pid"), -1);
    EXPECT_EQ(_log_get_decorations(&older, 1), 1u) << "level set, then the walk stopped";
    EXPECT_EQ(logParseLogDecorations(nullptr), 0);
    EXPECT_EQ(_log_get_decorations(&older, 1), 0x46u);
}

TEST(LogConfig, ExtendedDecorators)
{
    registerFixture();
    EXPECT_EQ(logParseLogDecorations("TAG,level"), 0);
    EXPECT_EQ(_log_get_decorations(&older, 0), 1u | DECORATION_EXTENDED(0));
    EXPECT_EQ(_log_get_decorations(&older, 2), 1u | DECORATION_EXTENDED(0));
    EXPECT_EQ(_log_get_decorations(&newer, 0), 1u) << "the decorator is older's alone";
    // The failed list has still cleared the earlier decorations. That is why the last check of
    // this test finds the "tag" bit alone on alpha, without the level bit set above.
    EXPECT_EQ(logParseLogDecorations("nofunc"), -1) << "a slot without a function is none";

    // The result says whether this table has a usable decorator of that name; on success its bit
    // is added to the table's modules.
    EXPECT_TRUE(apply_extended_log_decorations(&older, "tag"));
    EXPECT_FALSE(apply_extended_log_decorations(&newer, "tag"));
    EXPECT_FALSE(apply_extended_log_decorations(&older, "nofunc"));
    EXPECT_EQ(apply_log_decorations(&newer, "module"), 0);
    EXPECT_EQ(_log_get_decorations(&newer, 1), 2u);
    EXPECT_EQ(apply_log_decorations(&newer, "tag"), -1) << "older's decorator is not newer's";
    EXPECT_EQ(_log_get_decorations(&older, 0), DECORATION_EXTENDED(0)) << "older untouched";
}

TEST(LogConfig, ALibraryRegisteredLaterGetsTheKeptDecorations)
{
    registerFixture();
    // "tag" is older's decorator: for the later table it is skipped, and
    // the standard names after it still count.
    EXPECT_EQ(logParseLogDecorations("level,tag,late,pid"), -1) << "late is no decoration yet";
    // A valid list replaces the refused one, so the list kept for the next registration is known.
    EXPECT_EQ(logParseLogDecorations("level,tag,pid"), 0);
    _log_add_logger(&later);
    EXPECT_EQ(_log_get_decorations(&later, 0), 1u | DECORATION_PID);
    EXPECT_EQ(_log_get_decorations(&older, 0), 1u | DECORATION_PID | DECORATION_EXTENDED(0));

    // Now "late" is a decorator of a registered table.
    EXPECT_EQ(logParseLogDecorations("late,module"), 0);
    // Slot 0 is "late" in this table and "tag" in older. The same bit therefore means different
    // decorators, and older must not receive it here.
    EXPECT_EQ(_log_get_decorations(&later, 0), 2u | DECORATION_EXTENDED(0));
    EXPECT_EQ(_log_get_decorations(&older, 0), 2u);
}

// The kept list reaches a later table's own modules. A module of an earlier
// table that one of them links to has had the list already; its extended
// bits name decorators of its own table and stay as they are.
TEST(LogConfig, ALibraryRegisteredLaterLeavesTheModulesItLinksToAsTheyWere)
{
    // registerFixture is not used because the list has to be parsed between the two registrations.
    _log_add_logger(&older);
    ASSERT_EQ(logParseLogDecorations("level,tag"), 0);
    ASSERT_EQ(_log_get_decorations(&older, 2), 1u | DECORATION_EXTENDED(0));
    _log_add_logger(&newer);  // its "shared" links to older's
    EXPECT_EQ(_log_get_decorations(&older, 2), 1u | DECORATION_EXTENDED(0));
    EXPECT_EQ(_log_get_decorations(&newer, 0), 1u);
    EXPECT_EQ(_log_get_decorations(&newer, 1), 1u);
    // 81 is hexadecimal for the level bit, 0x01, plus the bit of extended slot 0, 0x80; this is
    // the line of older's module.
    EXPECT_EQ(infoOf("shared"), "shared: level=WARN, decorations=81, sanity=NONE");
}

// An extended decorator is its table's: a module of another table that one
// of its modules links to does not get its bit, which would name that
// table's decorator of the same slot ("tag" for older's "alpha").
TEST(LogConfig, AnExtendedDecoratorStaysOnTheModulesOfItsTable)
{
    _log_add_logger(&older);
    _log_add_logger(&linking);  // its "alpha" links to older's
    // "mark" belongs to linking, so older's alpha gets the level and nothing else, even though
    // linking's alpha links to it.
    EXPECT_EQ(logParseLogDecorations("level,mark"), 0);
    EXPECT_EQ(_log_get_decorations(&linking, 0), 1u | DECORATION_EXTENDED(0));
    EXPECT_EQ(_log_get_decorations(&older, 0), 1u);
    EXPECT_TRUE(apply_extended_log_decorations(&linking, "MARK"));
    EXPECT_EQ(_log_get_decorations(&older, 0), 1u);
}

TEST(LogConfig, WithoutAKeptListLaterTablesKeepTheirOwnDecorations)
{
    registerFixture();
    // A null table means every registered one. Unlike logParseLogDecorations, this call leaves no
    // list behind, so later keeps the level and module bits it was built with.
    EXPECT_EQ(apply_log_decorations(nullptr, "pid"), 0);  // applied, not kept
    _log_add_logger(&later);
    EXPECT_EQ(_log_get_decorations(&later, 0), 3u);
}
