// SPDX-License-Identifier: Apache-2.0
// White-box cases of the logging system: lookups by name, alias and
// deprecated name with their exact texts, the walk order, counted log
// files, bounded formatting and text printed literally.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <wchar.h>

#include "logging_internal.h"
#include "osal_files.h"
#include "support/log_table.h"
#include "support/scratch_dir.h"

namespace {

// One module entry. Level and sanity are held as pointers into the table's arrays, so i must be
// the entry's own position in the table. With linked set to 1, registration ties the module to one
// of the same name in an older table. The closing 3 is the decorations value, level plus module
// name.
#define MODULE(table, levels, sanity, i, name, alias, linked)                            \
    {nullptr, {name, alias}, 0, &levels[i], &sanity[i], &table, nullptr, 0, linked, 3}
#define NO_DECORATORS                                                          \
    {{nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}, \
     {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}}

// A row holds the old name, its replacement and the level quoted in the advice, so oldwarn yields
// "Please use alpha=DEBUG instead". OBSOLETE_WARN lets the lookup go on to the replacement,
// OBSOLETE_FAIL ends it. The row gone has no replacement and gets the short text, loop1 and loop2
// name each other, and towarn needs two steps to reach alpha.
const logobsolete obsoletes[] = {
    {"oldwarn", "alpha", 0, MSG_DEBUG, OBSOLETE_WARN},
    {"oldfail", "alpha", 0, MSG_INFO, OBSOLETE_FAIL},
    {"gone", nullptr, 0, MSG_WARN, OBSOLETE_FAIL},
    {"loop1", "loop2", 0, MSG_WARN, OBSOLETE_WARN},
    {"loop2", "loop1", 0, MSG_WARN, OBSOLETE_WARN},
    {"towarn", "oldwarn", 0, MSG_TRACE, OBSOLETE_WARN},
};

MsgLevel olderLevels[2] = {MSG_WARN, MSG_WARN};
SanityLevel olderSanity[2] = {};

}  // namespace

// The number of deprecated names is computed from the array, so rows can be added there alone; the
// count 2 has to be kept equal to the MODULE entries by hand.
VELMO_TEST_LOG_TABLE(older, 2) = {
    nullptr, 2, 0, sizeof obsoletes / sizeof *obsoletes, obsoletes, MSG_WARN, SANITY_NONE, NO_DECORATORS,
    {MODULE(older, olderLevels, olderSanity, 0, "alpha", "a1", 0),
     MODULE(older, olderLevels, olderSanity, 1, "shared", nullptr, 0)}};

namespace {

MsgLevel newerLevels[2] = {MSG_WARN, MSG_WARN};
SanityLevel newerSanity[2] = {};

}  // namespace

// Has to be registered after older, because the linked module "shared" is tied to its namesake at
// registration.
VELMO_TEST_LOG_TABLE(newer, 2) = {
    nullptr, 2, 0, 0, nullptr, MSG_WARN, SANITY_NONE, NO_DECORATORS,
    {MODULE(newer, newerLevels, newerSanity, 0, "shared", nullptr, 1),
     MODULE(newer, newerLevels, newerSanity, 1, "beta", nullptr, 0)}};

namespace {

// Grows with each reported name and is not emptied by lookup, so a test that counts afresh has to
// clear it first.
std::vector<std::string> deprecations;
s4 recordDeprecation(const char *message)
{
    deprecations.push_back(message);
    return 0;
}
const parse_callback withDeprecations = {nullptr, nullptr, recordDeprecation};

struct Found {
    bool ok;
    logger *table;
    u8 index;
    std::string error;
};

// Presets index 99 and the text "untouched", so that an output the lookup leaves unwritten can be
// told from a real result. errlen is the size the lookup is told, and must not exceed the 256
// bytes of errbuf.
Found lookup(const parse_callback *cb, const char *name, u8 errlen = 128)
{
    Found f{false, nullptr, 99, {}};
    char errbuf[256];
    strcpy(errbuf, "untouched");
    f.ok = find_logmodule(cb, name, &f.table, &f.index, errbuf, errlen);
    f.error = errbuf;
    return f;
}

// F_GETFD fails on a closed descriptor. The answer is good only until another open reuses the
// number, so the tests ask soon after the release.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

}  // namespace

TEST(LogLookup, UtilIsRegisteredAtLoadWithItsBuildTimeDecorations)
{
    const Found f = lookup(nullptr, "util");
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.table, &_loggers);
    EXPECT_EQ(f.index, DBG_UTIL);
    // 3 is DECORATION_LEVEL (1) plus DECORATION_MODULE (2).
    EXPECT_EQ(_log_get_decorations(&_loggers, DBG_UTIL), 3u);
    EXPECT_EQ(_loggers.loggers[DBG_UTIL].out, stderr);
}

TEST(LogLookup, NameAliasAndMissingName)
{
    _log_add_logger(&older);
    for (const char *name : {"alpha", "a1"}) {
        const Found f = lookup(nullptr, name);
        EXPECT_TRUE(f.ok) << name;
        EXPECT_EQ(f.table, &older);
        EXPECT_EQ(f.index, 0u);
    }
    EXPECT_EQ(lookup(nullptr, "shared").index, 1u);
    const Found missing = lookup(nullptr, "nosuch");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "No such logging module \"nosuch\"");
    // Ten bytes hold nine characters and the terminator.
    EXPECT_EQ(lookup(nullptr, "nosuch", 10).error, "No such l") << "cut to the buffer";
    EXPECT_FALSE(lookup(nullptr, "ALPHA").ok) << "names compare with regard to case";
    logger *table;
    u8 index;
    // A caller that wants no error text passes a null buffer with length 0, and the lookup still
    // has to report the failure.
    EXPECT_FALSE(find_logmodule(nullptr, "nosuch", &table, &index, nullptr, 0));
}

TEST(LogLookup, DeprecatedNamesWithTheirExactTexts)
{
    _log_add_logger(&older);
    Found f = lookup(&withDeprecations, "oldwarn");
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.table, &older);
    EXPECT_EQ(f.index, 0u);
    const std::string warnText = "Logging module oldwarn is deprecated. Please use alpha=DEBUG instead.";
    EXPECT_EQ(f.error, warnText) << "the text stays although the lookup succeeded";
    EXPECT_EQ(deprecations, std::vector<std::string>{warnText});

    f = lookup(&withDeprecations, "oldfail");
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.error, "Logging module oldfail is deprecated. Please use alpha=INFO instead.");
    f = lookup(&withDeprecations, "gone");
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.error, "Logging module gone is deprecated");
    EXPECT_EQ(deprecations.size(), 1u) << "failing names call no callback";

    EXPECT_FALSE(lookup(nullptr, "oldwarn").ok) << "without callbacks no deprecated names";

    deprecations.clear();
    // towarn leads to oldwarn and that one to alpha, so the callback runs twice, while the error
    // buffer keeps the text for the name first asked for.
    f = lookup(&withDeprecations, "towarn");
    EXPECT_TRUE(f.ok) << "a chain of deprecated names is followed";
    EXPECT_EQ(f.error, "Logging module towarn is deprecated. Please use oldwarn=TRACE instead.");
    EXPECT_EQ(deprecations.size(), 2u);
}

TEST(LogLookup, CycleOfDeprecatedNamesEnds)
{
    _log_add_logger(&older);
    const Found f = lookup(&withDeprecations, "loop1");
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.error, "Logging module loop1 is deprecated. Please use loop2=WARN instead.");
    // An upper bound on the steps taken before the lookup gives up, not the exact number.
    EXPECT_LE(deprecations.size(), 20u);
}

TEST(LogIteration, NewestTableFirstWithLinkChains)
{
    _log_add_logger(&older);
    _log_add_logger(&newer);
    // The order expected below depends on this link, so the test stops here if it was not made.
    ASSERT_EQ(newer.loggers[0].link, &older.loggers[1]);
    std::vector<std::string> order;
    logiter iter;
    logiter_init(&iter, nullptr, LOG_ALL_MODULES);
    logmodule *m;
    while (logiter_next(&iter, &m))
        order.push_back(std::string(m->names[0]) + "@" + (m->log == &newer ? "n" : m->log == &older ? "o" : "u"));
    logiter_destroy(&iter);
    // The older "shared" is visited twice: first behind the newer module that links to it, then
    // again in its own table's turn.
    EXPECT_EQ(order, (std::vector<std::string>{"shared@n", "shared@o", "beta@n", "alpha@o",
                                               "shared@o", "util@u"}));

    order.clear();
    // With a table and a module number the walk covers that one module and its link chain, here
    // the newer "shared" and then the older.
    logiter_init(&iter, &newer, 0);
    while (logiter_next(&iter, &m))
        order.push_back(m->names[0]);
    logiter_destroy(&iter);
    EXPECT_EQ(order, (std::vector<std::string>{"shared", "shared"}));
}

TEST(LogFormatting, BoundedFormattingEdges)
{
    char buf[32];
    memset(buf, 'X', sizeof buf);
    EXPECT_EQ(log_vsnprintf(buf, 0, "abc", nullptr), buf);
    EXPECT_EQ(buf[0], 'X') << "max 0 writes nothing";

    // A conversion the formatter cannot make ends the text where it stopped.
    const wchar_t unconvertible[] = {0xdfff, 0};
    // log_vsnprintf takes a pointer to a va_list, so a variadic lambda is used to build one. The
    // lone surrogate 0xdfff has no multibyte form, which makes %ls fail in the middle of the text.
    char *end = [&](const char *fmt, ...) {
        va_list args;
        va_start(args, fmt);
        char *e = log_vsnprintf(buf, sizeof buf, fmt, &args);
        va_end(args);
        return e;
    }("abc%lsdef", unconvertible);
    EXPECT_EQ(*end, '\0');
    // strspn counts the leading characters out of a, b and c, so the check accepts whatever part
    // of "abc" was written before the failure, even none, but nothing from "def".
    EXPECT_EQ(std::string(buf, end), std::string(buf, end).substr(0, strspn(buf, "abc")));
    EXPECT_EQ(std::string(buf, end).find('X'), std::string::npos) << "no stale bytes";

    memset(buf, 'X', sizeof buf);
    // Without arguments the percent sign is plain text. A limit of 5 leaves four characters and
    // the terminator, so the end is buf + 4 and buf[5] keeps its X.
    end = log_vsnprintf(buf, 5, "100% plain", nullptr);
    EXPECT_EQ(std::string(buf), "100%");
    EXPECT_EQ(end, buf + 4);
    EXPECT_EQ(buf[5], 'X');
}

// The modules belong to the static table and outlive the fixture, so a test that points one at a
// file in the scratch directory moves it back to stderr before it ends.
class LogFiles : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        _log_add_logger(&older);
    }
    std::string path(const std::string &name) const { return dir / name; }
    ScratchDir dir;
    logmodule &m0 = older.loggers[0];
    logmodule &m1 = older.loggers[1];
};

TEST_F(LogFiles, PlainTextIsPrintedLiterallyAndCut)
{
    log_output f = register_stream(path("plain").c_str());
    ASSERT_NE(f, nullptr);
    // set_stream adds no hold of its own; the one from register_stream now stands for the module
    // and is given up when the module moves to stderr.
    set_stream(&m0, f);
    logprint(&older, &m0, 0, MSG_INFO, "100% %d %s %n", nullptr);
    // The message is cut to 1022 characters, and the decoration before it does not count towards
    // that.
    logprint(&older, &m0, DECORATION_LEVEL, MSG_INFO, std::string(2000, 'j').c_str(), nullptr);
    EXPECT_EQ(readWholeFile(path("plain")),
              "100% %d %s %n\n[INFO ] " + std::string(1022, 'j') + "\n");
    set_stream(&m0, stderr);
}

// Three registrations of one file give one stream with three holds, so the first two releases
// leave it open and the third closes it.
TEST_F(LogFiles, OneFileUnderTwoSpellingsIsOpenedOnceAndCounted)
{
    writeWholeFile(path("log"), "old contents");
    log_output a = register_stream(path("log").c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(fio_fsize(path("log").c_str()), 0) << "registering truncates";
    log_output b = register_stream((dir.path() + "/./log").c_str());
    EXPECT_EQ(a, b);
    ASSERT_EQ(link(path("log").c_str(), path("hard").c_str()), 0);
    EXPECT_EQ(register_stream(path("hard").c_str()), a) << "same device and inode";
    // Taken while the stream is still open, since f must not be used after its last release.
    const int fd = fileno(a);
    release_stream(a);
    release_stream(b);
    EXPECT_TRUE(isOpen(fd));
    release_stream(a);
    EXPECT_FALSE(isOpen(fd)) << "closed with its last holder";
}

TEST_F(LogFiles, NewFileIsFoundAgainByItsCanonicalName)
{
    log_output a = register_stream((dir.path() + "//new.log").c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(register_stream(path("new.log").c_str()), a);
    release_stream(a);
    release_stream(a);
}

// Holds on f run 1 after registering, 3 after both use_stream calls and 2 after the release.
// Moving m0 away leaves 1, and moving m1 away leaves 0 and closes the file.
TEST_F(LogFiles, ClosedWithTheLastModuleThatLeavesIt)
{
    log_output f = register_stream(path("mods.log").c_str());
    ASSERT_NE(f, nullptr);
    const int fd = fileno(f);
    set_stream(&m0, f);
    use_stream(f);
    set_stream(&m1, f);
    use_stream(f);
    release_stream(f);  // the registration's hold
    _logforceprint(&older, static_cast<LogModule>(0), MSG_WARN, "from %s", "alpha");
    set_stream(&m0, stderr);
    EXPECT_TRUE(isOpen(fd));
    _logforceprint(&older, static_cast<LogModule>(1), MSG_ERROR, "from %s", "shared");
    set_stream(&m1, stdout);
    EXPECT_FALSE(isOpen(fd));
    EXPECT_EQ(readWholeFile(path("mods.log")),
              "[WARN ][alpha  ] from alpha\n[ERROR][shared ] from shared\n");
    set_stream(&m1, stderr);
}

// The releases here have no registration to match them, so a count kept for stdout or stderr would
// run out and close the stream.
TEST_F(LogFiles, StandardStreamsAreNeverCountedOrClosed)
{
    EXPECT_EQ(register_stream("stdout"), stdout);
    EXPECT_EQ(register_stream("stderr"), stderr);
    for (int i = 0; i < 3; i++) {
        set_stream(&m0, stdout);
        set_stream(&m0, stderr);
        release_stream(stdout);
        release_stream(stderr);
    }
    EXPECT_TRUE(isOpen(fileno(stdout)));
    EXPECT_TRUE(isOpen(fileno(stderr)));
    EXPECT_GE(fputs("", stdout), 0);
}

TEST_F(LogFiles, MissingDirectoryOrOverlongPathCreatesNothing)
{
    EXPECT_EQ(register_stream(path("nodir/log").c_str()), nullptr);
    EXPECT_FALSE(fio_isdir(path("nodir").c_str()));
    // 5000 characters exceed the system's path limit. The next check makes sure that no file was
    // created under the name cut to 255 characters either.
    EXPECT_EQ(register_stream(std::string(5000, 'l').c_str()), nullptr);
    EXPECT_EQ(fio_fsize(std::string(5000, 'l').substr(0, 255).c_str()), -1);
}

TEST_F(LogFiles, RedirectTakesTheStreamOfTheMomentOnly)
{
    log_output f = register_stream(path("first.log").c_str());
    ASSERT_NE(f, nullptr);
    set_stream(&m0, f);  // counted by the registration's hold
    // Gives m1 a hold of its own on f, so f stays open when m0 moves on to g and closes when m1
    // leaves it.
    redirect_logmodule(&m0, &m1);
    EXPECT_EQ(m1.out, f);
    log_output g = register_stream(path("second.log").c_str());
    set_stream(&m0, g);
    EXPECT_EQ(m1.out, f) << "a later change of the source does not follow";
    const int fd = fileno(f);
    EXPECT_TRUE(isOpen(fd)) << "still held by the redirected module";
    set_stream(&m1, stderr);
    EXPECT_FALSE(isOpen(fd));
    set_stream(&m0, stderr);
}
