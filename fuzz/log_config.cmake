# SPDX-License-Identifier: Apache-2.0
# The four log configuration strings, from libvelutil's logging and list
# sources; libvelosal, built in this tree, gives the rest (and at load time
# loads the libvelutil of this tree, whose registry is not this one).
set(util_sources ${PROJECT_SOURCE_DIR}/src/util/c/shared)
velmo_fuzz_target(log_config_fuzz
  ${util_sources}/logging.cpp ${util_sources}/logging_output.cpp ${util_sources}/logging_write.cpp
  ${util_sources}/logging_registry.cpp ${util_sources}/logging_streams.cpp
  ${util_sources}/logging_config.cpp ${util_sources}/arguments_iter.cpp
  ${util_sources}/strings.cpp ${util_sources}/startup.cpp
  ${util_sources}/stacked_threadlocal.cpp ${util_sources}/timing_vars.cpp)
target_include_directories(log_config_fuzz PRIVATE ${util_sources})
target_compile_definitions(log_config_fuzz PRIVATE VELMO_BUILDING_VELUTIL=1)
target_link_libraries(log_config_fuzz PRIVATE velosal)
add_dependencies(log_config_fuzz velutil)
