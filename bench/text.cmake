# SPDX-License-Identifier: Apache-2.0
# Peers of the log-site and UTF-8 benchmarks: spdlog and simdjson, when
# installed (bench/setup installs them).
find_package(spdlog QUIET)
if(spdlog_FOUND)
  target_link_libraries(log_site_internal_bench PRIVATE spdlog::spdlog)
  target_compile_definitions(log_site_internal_bench PRIVATE VELMO_BENCH_SPDLOG=1)
endif()
find_package(simdjson QUIET)
if(simdjson_FOUND)
  target_link_libraries(utf8_bench PRIVATE simdjson::simdjson)
  target_compile_definitions(utf8_bench PRIVATE VELMO_BENCH_SIMDJSON=1)
endif()
