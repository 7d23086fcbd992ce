// SPDX-License-Identifier: Apache-2.0
// The log registry seen from libraries that register their tables: linking
// across tables, setters and resets through link chains, iteration order,
// aliases and the sorted module-information listing.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "logging_funcs.h"
#include "support/log_table.h"

// C linkage makes the name match the library's plain symbol.
extern "C" void _log_add_logger(logger *log);

namespace {

// A library's table as its generated front end would build it.
#define MODULE(table, levels, sanity, i, name, alias, linked, decorations)              \
    {nullptr, {name, alias}, 0, &levels[i], &sanity[i], &table, nullptr, 0, linked, \
     decorations}
// Eight empty pairs, one for each extended decorator slot of a table.
#define NO_DECORATORS                                                          \
    {{nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}, \
     {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}}

// The table of libvelosal, as that library builds it, for a process in
// which libvelosal has not registered itself.
MsgLevel osalLevels[4] = {MSG_WARN, MSG_WARN, MSG_WARN, MSG_WARN};
// Zero is the value listed as NONE, so these modules start with no sanity checks.
SanityLevel osalSanity[4] = {};

}  // namespace

// Lists its modules in another order than the listing prints them, which lets the tests see the
// sorting by name. Names, levels and decorations must agree with the texts expected for
// libvelosal.
VELMO_TEST_LOG_TABLE(osalTable, 4) = {
    nullptr, 4, 0, 0, nullptr, MSG_WARN, SANITY_NONE, NO_DECORATORS,
    {MODULE(osalTable, osalLevels, osalSanity, 0, "osal", nullptr, 0, 3),
     MODULE(osalTable, osalLevels, osalSanity, 1, "timing", nullptr, 0, 3),
     MODULE(osalTable, osalLevels, osalSanity, 2, "cpuinfo", nullptr, 0, 3),
     MODULE(osalTable, osalLevels, osalSanity, 3, "cpuid", nullptr, 0, 3)}};

namespace {

// An older library with an aliased module and one that a newer library
// links to; its default level is INFO.
MsgLevel olderLevels[2] = {MSG_WARN, MSG_WARN};
SanityLevel olderSanity[2] = {};

}  // namespace

// The table defaults INFO and MINIMAL differ on purpose from the starting levels WARN and NONE:
// registration keeps the starting ones, and only a reset brings the defaults in. The 0x46 of alpha
// lacks the level bit, so its decorations can be told from the usual 3.
VELMO_TEST_LOG_TABLE(older, 2) = {
    nullptr, 2, 0, 0, nullptr, MSG_INFO, SANITY_MINIMAL, NO_DECORATORS,
    {MODULE(older, olderLevels, olderSanity, 0, "alpha", "a1", 0, 0x46),
     MODULE(older, olderLevels, olderSanity, 1, "shared", nullptr, 0, 3)}};

namespace {

// The QUIET of "shared" has to vanish at registration, when the level of the older module is
// copied over it.
MsgLevel newerLevels[3] = {MSG_ERROR, MSG_QUIET, MSG_WARN};
SanityLevel newerSanity[3] = {};

}  // namespace

// Two entries ask for a link: "shared" finds its namesake when older is registered first, while
// "nowhere" has none and stays on its own with stderr as its stream.
VELMO_TEST_LOG_TABLE(newer, 3) = {
    nullptr, 3, 0, 0, nullptr, MSG_WARN, SANITY_NONE, NO_DECORATORS,
    {MODULE(newer, newerLevels, newerSanity, 0, "beta", "", 0, 3),
     MODULE(newer, newerLevels, newerSanity, 1, "shared", nullptr, 1, 3),
     MODULE(newer, newerLevels, newerSanity, 2, "nowhere", nullptr, 1, 3)}};

namespace {

// Returns the listing as a string. A null table with module -1 lists everything registered.
std::string moduleInfo(logger *l, int module)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    _log_do_print_moduleinfo(l, module, out);
    // text and size are certain to be up to date only after a flush or close, so the stream is
    // closed before they are read. The buffer belongs to the caller and is freed once copied.
    fclose(out);
    std::string result(text, size);
    free(text);
    return result;
}

// Registers the stand-in for libvelosal unless libvelosal registered
// itself at load time.
void registerOsal()
{
    const std::string all = moduleInfo(nullptr, -1);
    // The tab and the colon make this match a whole module name at the start of an entry, not part
    // of another. Adding the table without the check could register the same modules twice.
    if (all.find("\tosal:") == std::string::npos)
        _log_add_logger(&osalTable);
}

}  // namespace

TEST(LogRegistry, ModuleInfoOfBothLibrariesAsLoaded)
{
    registerOsal();
    EXPECT_EQ(moduleInfo(nullptr, -1),
              "\tcpuid: level=WARN, decorations=3, sanity=NONE\n"
              "\tcpuinfo: level=WARN, decorations=3, sanity=NONE\n"
              "\tosal: level=WARN, decorations=3, sanity=NONE\n"
              "\ttiming: level=WARN, decorations=3, sanity=NONE\n"
              "\tutil: level=WARN, decorations=3, sanity=NONE\n");
}

TEST(LogRegistry, LinkedModuleFollowsTheOlderOneAndListingOmitsIt)
{
    registerOsal();
    FILE *shared = tmpfile();
    _log_add_logger(&older);
    // Stream, level and sanity of the older module are changed before newer is registered, because
    // they are copied at that moment; different values make the copy visible.
    older.loggers[1].out = shared;
    olderLevels[1] = MSG_DEBUG;
    olderSanity[1] = SANITY_TRACE;

    testing::internal::CaptureStderr();
    _log_add_logger(&newer);
    const std::string complaint = testing::internal::GetCapturedStderr();

    logmodule &linked = newer.loggers[1];
    EXPECT_EQ(linked.link, &older.loggers[1]);
    EXPECT_EQ(newerLevels[1], MSG_DEBUG) << "levels copied from the older module";
    EXPECT_EQ(newerSanity[1], SANITY_TRACE);
    EXPECT_EQ(linked.out, shared) << "stream shared";
    EXPECT_EQ(newer.loggers[2].link, nullptr);
    EXPECT_EQ(newer.loggers[2].out, stderr);
    // The complaint is itself a log line of util at level ERROR, with the text of the failed
    // lookup in brackets. MissingLinkIsSilentWhenUtilIsQuiet relies on this.
    EXPECT_EQ(complaint,
              "[ERROR][util   ] Could not locate linked log module nowhere "
              "(No such logging module \"nowhere\")\n");

    // Setting the newer module reaches the older one through the link...
    _log_set_msglevel(&newer, 1, MSG_TRACE);
    EXPECT_EQ(newerLevels[1], MSG_TRACE);
    EXPECT_EQ(olderLevels[1], MSG_TRACE);
    // ...setting the older one through its own table changes only it.
    _log_set_msglevel(&older, 1, MSG_ERROR);
    EXPECT_EQ(olderLevels[1], MSG_ERROR);
    // Links lead from newer to older only, so after this the two modules differ, and the listing
    // below shows ERROR, the level of the older one.
    EXPECT_EQ(newerLevels[1], MSG_TRACE);

    EXPECT_EQ(moduleInfo(nullptr, -1),
              "\talpha (a1): level=WARN, decorations=46, sanity=NONE\n"
              "\tbeta: level=ERROR, decorations=3, sanity=NONE\n"
              "\tcpuid: level=WARN, decorations=3, sanity=NONE\n"
              "\tcpuinfo: level=WARN, decorations=3, sanity=NONE\n"
              "\tnowhere: level=WARN, decorations=3, sanity=NONE\n"
              "\tosal: level=WARN, decorations=3, sanity=NONE\n"
              "\tshared: level=ERROR, decorations=3, sanity=TRACE\n"
              "\ttiming: level=WARN, decorations=3, sanity=NONE\n"
              "\tutil: level=WARN, decorations=3, sanity=NONE\n");
    EXPECT_EQ(moduleInfo(&newer, 1), "\tshared: level=ERROR, decorations=3, sanity=TRACE\n")
        << "a linked module is left out; the module it follows is listed";
    older.loggers[1].out = stderr;
    fclose(shared);
}

// Registration goes on as usual although its complaint is swallowed: the link that can be made is
// made, and the other stays null.
TEST(LogRegistry, MissingLinkIsSilentWhenUtilIsQuiet)
{
    _log_add_logger(&older);
    // Quieten every module, then re-raise all but util.
    _log_set_msglevel(nullptr, -1, MSG_QUIET);
    // With a table given, -1 means all modules of that table, so util keeps QUIET while older is
    // raised again.
    _log_set_msglevel(&older, -1, MSG_WARN);
    testing::internal::CaptureStderr();
    _log_add_logger(&newer);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(newer.loggers[2].link, nullptr);
    EXPECT_EQ(newer.loggers[1].link, &older.loggers[1]);
}

TEST(LogRegistry, SetAllThenResetGivesEachTableItsDefault)
{
    registerOsal();
    _log_add_logger(&older);
    _log_set_msglevel(nullptr, -1, MSG_DEBUG);
    // Without a table the setter covers every module and the module number plays no part; 12345 is
    // no valid index anywhere.
    _log_set_sanitylevel(nullptr, 12345, SANITY_DEBUG);
    const std::string all = moduleInfo(nullptr, -1);
    EXPECT_EQ(all,
              "\talpha (a1): level=DEBUG, decorations=46, sanity=DEBUG\n"
              "\tcpuid: level=DEBUG, decorations=3, sanity=DEBUG\n"
              "\tcpuinfo: level=DEBUG, decorations=3, sanity=DEBUG\n"
              "\tosal: level=DEBUG, decorations=3, sanity=DEBUG\n"
              "\tshared: level=DEBUG, decorations=3, sanity=DEBUG\n"
              "\ttiming: level=DEBUG, decorations=3, sanity=DEBUG\n"
              "\tutil: level=DEBUG, decorations=3, sanity=DEBUG\n");

    // alpha began at WARN and NONE but comes back as INFO and MINIMAL, so a reset takes the
    // defaults of the module's table, not the levels it had before.
    logResetMsgLevels();
    logResetSanityLevels();
    EXPECT_EQ(moduleInfo(nullptr, -1),
              "\talpha (a1): level=INFO, decorations=46, sanity=MINIMAL\n"
              "\tcpuid: level=WARN, decorations=3, sanity=NONE\n"
              "\tcpuinfo: level=WARN, decorations=3, sanity=NONE\n"
              "\tosal: level=WARN, decorations=3, sanity=NONE\n"
              "\tshared: level=INFO, decorations=3, sanity=MINIMAL\n"
              "\ttiming: level=WARN, decorations=3, sanity=NONE\n"
              "\tutil: level=WARN, decorations=3, sanity=NONE\n")
        << "each table's own defaults";
}

TEST(LogRegistry, AliasesAndDecorationsOfOneModule)
{
    _log_add_logger(&older);
    _log_add_logger(&newer);
    s4 count = 0;
    // count receives the number of names including the module's own: 2 for alpha with a1, and 1
    // where the alias is null.
    const char **names = _log_get_aliases(&older, 0, &count);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(names[0], "alpha");
    EXPECT_STREQ(names[1], "a1");
    _log_get_aliases(&older, 1, &count);
    EXPECT_EQ(count, 1);
    _log_get_aliases(&newer, 0, &count);
    EXPECT_EQ(count, 2) << "an empty alias is still an alias entry";
    EXPECT_EQ(moduleInfo(&newer, 0), "\tbeta: level=ERROR, decorations=3, sanity=NONE\n")
        << "but an empty alias is not printed";

    // Adds 0x40 to each module of newer, turning 3 into 0x43. The link carries it to the older
    // "shared", while alpha has no link from newer and keeps 0x46.
    _log_set_decorations(&newer, -1, DECORATION_PID);
    EXPECT_EQ(_log_get_decorations(&newer, 0), 0x43u);
    EXPECT_EQ(_log_get_decorations(&older, 1), 0x43u) << "through the link";
    EXPECT_EQ(_log_get_decorations(&older, 0), 0x46u);
    // Clearing 0x41 from 0x43 leaves 2, the module name bit. The call starts at the older module,
    // so the newer one keeps its value.
    _log_clear_decorations(&older, 1, DECORATION_LEVEL | DECORATION_PID);
    EXPECT_EQ(_log_get_decorations(&older, 1), 2u);
    EXPECT_EQ(_log_get_decorations(&newer, 1), 0x43u);
}

TEST(LogRegistry, LevelsOutsideTheNameTablesListAsPlaceholders)
{
    _log_add_logger(&older);
    // Written straight into the arrays that the module entries point to. One value lies above the
    // known names and the other below zero, so both ends of the lookup are covered; the listing
    // prints a bare question mark without padding.
    olderLevels[0] = static_cast<MsgLevel>(9);
    olderSanity[0] = static_cast<SanityLevel>(-3);
    EXPECT_EQ(moduleInfo(&older, 0), "\talpha (a1): level=?, decorations=46, sanity=?\n");
}
