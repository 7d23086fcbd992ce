# SPDX-License-Identifier: Apache-2.0
# Peer of the log-output benchmark: spdlog's file sink, when installed.
find_package(spdlog QUIET)
if(spdlog_FOUND)
  target_link_libraries(logging_internal_bench PRIVATE spdlog::spdlog)
  target_compile_definitions(logging_internal_bench PRIVATE VELMO_BENCH_SPDLOG=1)
endif()
