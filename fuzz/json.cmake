# SPDX-License-Identifier: Apache-2.0
# jsonParse from the reader's sources, on a stand-in for the libvelosal
# calls they make.
set(util_sources ${PROJECT_SOURCE_DIR}/src/util/c/shared)
velmo_fuzz_target(json_fuzz
  ${util_sources}/json.cpp ${util_sources}/json_error.cpp ${util_sources}/json_number.cpp
  ${util_sources}/utf8.cpp ${util_sources}/strings.cpp ${util_sources}/stacked_threadlocal.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/osal_standin.cpp)
target_include_directories(json_fuzz PRIVATE ${util_sources})
target_compile_definitions(json_fuzz PRIVATE VELMO_BUILDING_VELUTIL=1)
