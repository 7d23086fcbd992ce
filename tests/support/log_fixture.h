// SPDX-License-Identifier: Apache-2.0
// Log tables for tests of the log configuration: "older" with the modules
// alpha (alias a1), beta (flagged default) and shared, the deprecated names
// oldalpha (warns, alpha), failing (fails, beta) and gone (no replacement),
// and the extended decorator "tag" (and a slot "nofunc" without function);
// "newer" with gamma and a shared module linked to older's; "later", with
// the module delta and the decorator "late", for a library registered
// after the configuration; "linking", with a module alpha linked to
// older's and the decorator "mark" in the slot where older has "tag".
// Include in one source of a program only.
#ifndef VELMO_TEST_LOG_FIXTURE_H
#define VELMO_TEST_LOG_FIXTURE_H

#include "log_table.h"
#include "logging_funcs.h"

namespace {

char *tagDecorator(char *pos, u8 *bytesLeft) { return log_sprintf(pos, bytesLeft, "[tag]"); }
char *laterDecorator(char *pos, u8 *bytesLeft) { return log_sprintf(pos, bytesLeft, "[late]"); }
char *markDecorator(char *pos, u8 *bytesLeft) { return log_sprintf(pos, bytesLeft, "[mark]"); }

const logobsolete kOlderObsoletes[] = {
    {"oldalpha", "alpha", 0, MSG_INFO, OBSOLETE_WARN},
    {"failing", "beta", 1, MSG_DEBUG, OBSOLETE_FAIL},
    {"gone", nullptr, 0, MSG_INFO, OBSOLETE_FAIL},
};

MsgLevel olderLevels[3] = {MSG_WARN, MSG_WARN, MSG_WARN};
SanityLevel olderSanity[3] = {};
MsgLevel newerLevels[2] = {MSG_ERROR, MSG_WARN};
SanityLevel newerSanity[2] = {};
MsgLevel laterLevels[1] = {MSG_WARN};
SanityLevel laterSanity[1] = {};
MsgLevel linkingLevels[1] = {MSG_WARN};
SanityLevel linkingSanity[1] = {};

}  // namespace

VELMO_TEST_LOG_TABLE(older, 3) = {
    nullptr, 3, 16, 3, kOlderObsoletes, MSG_WARN, SANITY_NONE,
    {{"tag", tagDecorator}, {"nofunc", nullptr}, VELMO_TEST_NO_DECORATOR,
     VELMO_TEST_NO_DECORATOR, VELMO_TEST_NO_DECORATOR, VELMO_TEST_NO_DECORATOR,
     VELMO_TEST_NO_DECORATOR, VELMO_TEST_NO_DECORATOR},
    {VELMO_TEST_LOG_MODULE(older, olderLevels, olderSanity, 0, "alpha", "a1", 0, 0, 3),
     VELMO_TEST_LOG_MODULE(older, olderLevels, olderSanity, 1, "beta", nullptr, 1, 0, 3),
     VELMO_TEST_LOG_MODULE(older, olderLevels, olderSanity, 2, "shared", nullptr, 0, 0, 3)}};

VELMO_TEST_LOG_TABLE(newer, 2) = {
    nullptr, 2, 0, 0, nullptr, MSG_WARN, SANITY_NONE, VELMO_TEST_NO_DECORATORS,
    {VELMO_TEST_LOG_MODULE(newer, newerLevels, newerSanity, 0, "gamma", nullptr, 0, 0, 3),
     VELMO_TEST_LOG_MODULE(newer, newerLevels, newerSanity, 1, "shared", nullptr, 0, 1, 3)}};

VELMO_TEST_LOG_TABLE(later, 1) = {
    nullptr, 1, 16, 0, nullptr, MSG_WARN, SANITY_NONE,
    {{"late", laterDecorator}, VELMO_TEST_NO_DECORATOR, VELMO_TEST_NO_DECORATOR,
     VELMO_TEST_NO_DECORATOR, VELMO_TEST_NO_DECORATOR, VELMO_TEST_NO_DECORATOR,
     VELMO_TEST_NO_DECORATOR, VELMO_TEST_NO_DECORATOR},
    {VELMO_TEST_LOG_MODULE(later, laterLevels, laterSanity, 0, "delta", nullptr, 0, 0, 3)}};

VELMO_TEST_LOG_TABLE(linking, 1) = {
    nullptr, 1, 16, 0, nullptr, MSG_WARN, SANITY_NONE,
    {{"mark", markDecorator}, VELMO_TEST_NO_DECORATOR, VELMO_TEST_NO_DECORATOR,
     VELMO_TEST_NO_DECORATOR, VELMO_TEST_NO_DECORATOR, VELMO_TEST_NO_DECORATOR,
     VELMO_TEST_NO_DECORATOR, VELMO_TEST_NO_DECORATOR},
    {VELMO_TEST_LOG_MODULE(linking, linkingLevels, linkingSanity, 0, "alpha", nullptr, 0, 1, 3)}};

#endif  // VELMO_TEST_LOG_FIXTURE_H
