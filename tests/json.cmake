# SPDX-License-Identifier: Apache-2.0
# The JSON reader with the global mspace in place of the system allocator,
# whose footprint a test can limit: a process of its own for each case, as
# the environment is read when the libraries load.
add_executable(json_memory_test ${CMAKE_CURRENT_SOURCE_DIR}/json/memory_test.cpp)
target_link_libraries(json_memory_test PRIVATE velutil velosal GTest::gtest GTest::gtest_main pthread)
target_include_directories(json_memory_test PRIVATE ${VELMO_OSAL_PUBLIC_INCLUDES}
                           ${VELMO_UTIL_PUBLIC_INCLUDES} ${VELMO_SHARED_INCLUDES}
                           ${CMAKE_CURRENT_SOURCE_DIR}/support)
gtest_discover_tests(json_memory_test PROPERTIES LABELS unit TIMEOUT 300
                     ENVIRONMENT "USE_OS_MALLOC=0" DISCOVERY_TIMEOUT 60)

# The reader's public header, whose list of messages a test compares with
# the messages the reader makes.
target_compile_definitions(json_test PRIVATE
  VELMO_JSON_HEADER="${PROJECT_SOURCE_DIR}/src/util/export/json.h")
