# SPDX-License-Identifier: Apache-2.0
# The Java natives from Java: java_bench is a script that runs the Java
# timing harness (bench/java) on the built libraries, with the classes of
# velmo.jar and a native helper library. It takes Google Benchmark's
# --benchmark_out=FILE and writes rows in its JSON form, so bench/run and
# bench/ratios.py treat it like the other benchmarks.
if(NOT TARGET velmo_jar)
  message(STATUS "No velmo.jar: the Java benchmark is not built")
  return()
endif()
get_target_property(velmo_jar_file velmo_jar JAR_FILE)

set(java_bench_out ${CMAKE_CURRENT_BINARY_DIR}/java)
file(GLOB_RECURSE java_bench_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/java/*.java)
add_custom_command(OUTPUT ${java_bench_out}/classes.stamp
  COMMAND ${Java_JAVAC_EXECUTABLE} -Xlint:all -Werror -cp ${velmo_jar_file}
          -d ${java_bench_out}/classes ${java_bench_sources}
  COMMAND ${CMAKE_COMMAND} -E touch ${java_bench_out}/classes.stamp
  DEPENDS ${java_bench_sources} ${velmo_jar_file} velmo_jar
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
  CONTENT "#!/bin/sh\nexec ${Java_JAVA_EXECUTABLE} -cp ${java_bench_out}/classes:${velmo_jar_file} -Djava.library.path=$<TARGET_FILE_DIR:velutil> norvane.velmo.bench.LogBench $<TARGET_FILE:velmo_java_bench_natives> \"$@\"\n"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                   WORLD_READ WORLD_EXECUTE)
add_custom_target(java_bench ALL DEPENDS ${java_bench_out}/classes.stamp)
add_dependencies(java_bench velmo_java_bench_natives velutil velosal)
