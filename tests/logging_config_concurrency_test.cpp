// SPDX-License-Identifier: Apache-2.0
// Decoration lists replaced while libraries register: the kept list is
// replaced and read under the registry's lock, so a registration never
// reads a list being freed, and once both are done every table has the
// decorations of the last list.

#include <gtest/gtest.h>

#include <thread>

#include "log_table.h"
#include "logging_funcs.h"

extern "C" void _log_add_logger(logger *log);

// One-module libraries lib0 to lib31.
#define LIBRARY(n)                                                                    \
    MsgLevel levels##n[1] = {MSG_WARN};                                               \
    SanityLevel sanity##n[1] = {SANITY_NONE};                                         \
    VELMO_TEST_LOG_TABLE(lib##n, 1) = {                                               \
        nullptr, 1, 0, 0, nullptr, MSG_WARN, SANITY_NONE, VELMO_TEST_NO_DECORATORS,   \
        {VELMO_TEST_LOG_MODULE(lib##n, levels##n, sanity##n, 0, "lib" #n, nullptr, 0, 0, 3)}};
#define EIGHT_LIBRARIES(d) \
    LIBRARY(d##0) LIBRARY(d##1) LIBRARY(d##2) LIBRARY(d##3) LIBRARY(d##4) LIBRARY(d##5) \
    LIBRARY(d##6) LIBRARY(d##7)
EIGHT_LIBRARIES(1)
EIGHT_LIBRARIES(2)
EIGHT_LIBRARIES(3)
EIGHT_LIBRARIES(4)
#define EIGHT_TABLES(d) &lib##d##0, &lib##d##1, &lib##d##2, &lib##d##3, &lib##d##4, \
    &lib##d##5, &lib##d##6, &lib##d##7

TEST(LogConfigConcurrency, RegistrationsMeetReplacedDecorationLists)
{
    logger *const tables[] = {EIGHT_TABLES(1), EIGHT_TABLES(2), EIGHT_TABLES(3),
                              EIGHT_TABLES(4)};
    ASSERT_EQ(logParseLogDecorations("module"), 0);
    std::thread registering([&] {
        for (logger *t : tables)
            _log_add_logger(t);
    });
    std::thread configuring([] {
        for (int round = 0; round < 200; round++)
            logParseLogDecorations(round % 2 == 0 ? "level,pid" : "module,nanos");
        logParseLogDecorations("level,millis");
    });
    registering.join();
    configuring.join();
    for (logger *t : tables)
        EXPECT_EQ(_log_get_decorations(t, 0), DECORATION_LEVEL | DECORATION_MILLIS);
}
