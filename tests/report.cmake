# SPDX-License-Identifier: Apache-2.0
# The machine report (tools/), when it is built: its parts, and the program,
# whose JSON form python3's strict reader also checks when it is here.
if(NOT TARGET velmo-report)
  return()
endif()
add_executable(report_test ${CMAKE_CURRENT_SOURCE_DIR}/report/report_test.cpp)
target_link_libraries(report_test PRIVATE velmo_report_parts velutil velosal
                      GTest::gtest GTest::gtest_main)
target_include_directories(report_test PRIVATE ${VELMO_OSAL_PUBLIC_INCLUDES}
                           ${VELMO_UTIL_PUBLIC_INCLUDES} ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_compile_definitions(report_test PRIVATE VELMO_REPORT="$<TARGET_FILE:velmo-report>")
add_dependencies(report_test velmo-report)
gtest_discover_tests(report_test PROPERTIES LABELS unit TIMEOUT 300 DISCOVERY_TIMEOUT 60)

find_program(VELMO_PYTHON3 python3)
if(VELMO_PYTHON3)
  add_test(NAME velmo_report_json_is_strict_json
    COMMAND sh -c "'$<TARGET_FILE:velmo-report>' --json | '${VELMO_PYTHON3}' -m json.tool >/dev/null")
  set_tests_properties(velmo_report_json_is_strict_json PROPERTIES LABELS unit)
endif()
