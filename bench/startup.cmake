# SPDX-License-Identifier: Apache-2.0
# The start-up benchmark spawns a fresh process per load: a helper that
# opens the library named on its command line, and an empty library to
# compare the libraries' start-up with.
add_executable(velmo_bench_load_helper ${CMAKE_CURRENT_SOURCE_DIR}/startup/load_helper.cpp)
target_link_libraries(velmo_bench_load_helper PRIVATE ${CMAKE_DL_LIBS})
add_library(velmo_bench_empty MODULE ${CMAKE_CURRENT_SOURCE_DIR}/startup/empty_library.cpp)
if(TARGET startup_bench)
  add_dependencies(startup_bench velmo_bench_load_helper velmo_bench_empty velosal velutil)
  target_compile_definitions(startup_bench PRIVATE
    VELMO_LOAD_HELPER="$<TARGET_FILE:velmo_bench_load_helper>"
    VELMO_EMPTY_LIBRARY="$<TARGET_FILE:velmo_bench_empty>"
    VELMO_LIBVELOSAL="$<TARGET_FILE_DIR:velosal>/libvelosal.so")
endif()
