// SPDX-License-Identifier: Apache-2.0
// Hand-made log tables for tests, laid out as a library's generated front
// end lays out its own: the fields of a logger with a module array of a
// fixed length (C++ cannot initialise a flexible array member), stored
// under the link name of a logger that the test then uses by name.
//
//     VELMO_TEST_LOG_TABLE(older, 2) = {nullptr, 2, 0, 0, ...};
//
// declares `logger older` and defines its storage. Write it at namespace
// scope outside any unnamed namespace; what its initialiser names may be
// inside one.
#ifndef VELMO_TEST_LOG_TABLE_H
#define VELMO_TEST_LOG_TABLE_H

#include <cstddef>

#include "logging_types.h"

template <size_t N>
struct TestLogTable {
    VELMO_LOGGER_FIELDS(N);
};

#define VELMO_TEST_LOG_TABLE(name, n)                                 \
    extern "C" logger name __asm__("velmo_test_table_" #name);       \
    TestLogTable<n> name##_storage __asm__("velmo_test_table_" #name)

// Entry i of table, whose levels live in levels[i] and sanity[i].
#define VELMO_TEST_LOG_MODULE(table, levels, sanity, i, name, alias, isDefault, linked,    \
                              decorations)                                               \
    {nullptr, {name, alias}, 0, &levels[i], &sanity[i], &table, nullptr, isDefault, linked, \
     decorations}

#define VELMO_TEST_NO_DECORATOR {nullptr, nullptr}
#define VELMO_TEST_NO_DECORATORS                                                       \
    {VELMO_TEST_NO_DECORATOR, VELMO_TEST_NO_DECORATOR, VELMO_TEST_NO_DECORATOR,          \
     VELMO_TEST_NO_DECORATOR, VELMO_TEST_NO_DECORATOR, VELMO_TEST_NO_DECORATOR,          \
     VELMO_TEST_NO_DECORATOR, VELMO_TEST_NO_DECORATOR}

#endif  // VELMO_TEST_LOG_TABLE_H
