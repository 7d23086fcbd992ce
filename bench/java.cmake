# SPDX-License-Identifier: Apache-2.0
# The Java natives from Java: java_bench is a script that runs the Java
# timing harness (bench/java) on the built libraries, with the test-only
# Java classes of the natives (tests/java) and a native helper library. It
# takes Google Benchmark's --benchmark_out=FILE and writes rows in its JSON
# form, so bench/run and bench/ratios.py treat it like the other benchmarks.
find_program(VELMO_JAVAC javac HINTS /usr/lib/jvm/java-17-openjdk-amd64/bin)
find_program(VELMO_JAVA java HINTS /usr/lib/jvm/java-17-openjdk-amd64/bin)
if(NOT VELMO_JAVAC OR NOT VELMO_JAVA)
  message(STATUS "No JDK: the Java benchmark is not built")
  return()
endif()

set(java_bench_out ${CMAKE_CURRENT_BINARY_DIR}/java)
file(GLOB_RECURSE java_bench_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/java/*.java
  ${PROJECT_SOURCE_DIR}/tests/java/norvane/velmo/log/*.java
  ${PROJECT_SOURCE_DIR}/tests/java/norvane/velmo/os/*.java)
add_custom_command(OUTPUT ${java_bench_out}/classes.stamp
  COMMAND ${VELMO_JAVAC} -Xlint:all -Werror -d ${java_bench_out}/classes ${java_bench_sources}
  COMMAND ${CMAKE_COMMAND} -E touch ${java_bench_out}/classes.stamp
  DEPENDS ${java_bench_sources}
  COMMENT "Compiling the Java benchmark")

add_library(velmo_java_bench_natives SHARED ${CMAKE_CURRENT_SOURCE_DIR}/java/bench_natives.cpp)
target_include_directories(velmo_java_bench_natives SYSTEM PRIVATE
  ${VELMO_JNI_INCLUDE} ${VELMO_JNI_INCLUDE}/linux)
target_include_directories(velmo_java_bench_natives PRIVATE
  ${VELMO_OSAL_PUBLIC_INCLUDES} ${VELMO_UTIL_PUBLIC_INCLUDES})
target_link_libraries(velmo_java_bench_natives PRIVATE velutil velosal)
set_target_properties(velmo_java_bench_natives PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${java_bench_out})

file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/java_bench
  CONTENT "#!/bin/sh\nexec ${VELMO_JAVA} -cp ${java_bench_out}/classes norvane.velmo.bench.LogBench $<TARGET_FILE_DIR:velutil> $<TARGET_FILE:velmo_java_bench_natives> \"$@\"\n"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                   WORLD_READ WORLD_EXECUTE)
add_custom_target(java_bench ALL DEPENDS ${java_bench_out}/classes.stamp)
add_dependencies(java_bench velmo_java_bench_natives velutil velosal)
