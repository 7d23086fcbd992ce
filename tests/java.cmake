# SPDX-License-Identifier: Apache-2.0
# The Java natives, tested in a real Java VM: the test-only Java classes of
# tests/java (compiled with javac at build time), the native half of the
# tests, and two libraries with log modules of their own that a test opens
# while Java code runs. Needs a JDK.
#
# Under AddressSanitizer the VM runs with the sanitizer's runtime preloaded
# (it must be the first library of the process) and without its SIGSEGV
# handler, since the VM takes segmentation faults on purpose (implicit null
# checks, safepoint polls) and handles them itself; leak checking is off,
# for the VM frees little of what it allocates. ThreadSanitizer cannot run
# the VM's own unsanitized threads and code, so a thread-sanitized build
# leaves the Java tests out.
set(java_dir ${CMAKE_CURRENT_SOURCE_DIR}/java)
set(java_out ${CMAKE_CURRENT_BINARY_DIR}/java)

find_program(VELMO_JAVAC javac HINTS /usr/lib/jvm/java-17-openjdk-amd64/bin)
find_program(VELMO_JAVA java HINTS /usr/lib/jvm/java-17-openjdk-amd64/bin)
if(NOT VELMO_JAVAC OR NOT VELMO_JAVA OR VELMO_SANITIZE MATCHES "thread")
  return()
endif()
set(java_launch ${VELMO_JAVA})
if(VELMO_SANITIZE MATCHES "address")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(java_launch "env LD_PRELOAD=${asan_runtime} ASAN_OPTIONS=handle_segv=0:detect_leaks=0 ${VELMO_JAVA}")
endif()

# The classes, and under classes-alt a NativeLogModule whose constructor
# does not fit, to be put ahead of them.
file(GLOB_RECURSE java_sources CONFIGURE_DEPENDS ${java_dir}/norvane/*.java)
set(java_alt_source ${java_dir}/alt/norvane/velmo/log/NativeLogModule.java)
add_custom_command(OUTPUT ${java_out}/classes.stamp
  COMMAND ${VELMO_JAVAC} -Xlint:all -Werror -d ${java_out}/classes ${java_sources}
  COMMAND ${VELMO_JAVAC} -Xlint:all -Werror -d ${java_out}/classes-alt ${java_alt_source}
  COMMAND ${CMAKE_COMMAND} -E touch ${java_out}/classes.stamp
  DEPENDS ${java_sources} ${java_alt_source}
  COMMENT "Compiling the Java test classes")
add_custom_target(velmo_java_classes DEPENDS ${java_out}/classes.stamp)

add_library(velmo_java_test_natives SHARED ${java_dir}/test_natives.cpp)
target_include_directories(velmo_java_test_natives SYSTEM PRIVATE
  ${VELMO_JNI_INCLUDE} ${VELMO_JNI_INCLUDE}/linux)
target_include_directories(velmo_java_test_natives PRIVATE
  ${VELMO_OSAL_PUBLIC_INCLUDES} ${VELMO_UTIL_PUBLIC_INCLUDES})
target_link_libraries(velmo_java_test_natives PRIVATE velutil velosal)

foreach(library linked hundred)
  add_library(velmo_java_${library}_log SHARED ${java_dir}/${library}_log_library.c)
  target_include_directories(velmo_java_${library}_log PRIVATE
    ${VELMO_OSAL_PUBLIC_INCLUDES} ${VELMO_UTIL_PUBLIC_INCLUDES})
  target_link_libraries(velmo_java_${library}_log PRIVATE velosal)
endforeach()

set_target_properties(velmo_java_test_natives velmo_java_linked_log velmo_java_hundred_log
  PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${java_out})

if(TARGET java_natives_test)
  add_dependencies(java_natives_test velmo_java_classes velmo_java_test_natives
                   velmo_java_linked_log velmo_java_hundred_log)
  target_compile_definitions(java_natives_test PRIVATE
    VELMO_JAVA="${java_launch}"
    VELMO_JAVA_CLASSES="${java_out}/classes"
    VELMO_JAVA_ALT_CLASSES="${java_out}/classes-alt"
    VELMO_LIB_DIR="$<TARGET_FILE_DIR:velutil>"
    VELMO_JAVA_TEST_NATIVES="$<TARGET_FILE:velmo_java_test_natives>"
    VELMO_JAVA_LINKED_LOG="$<TARGET_FILE:velmo_java_linked_log>"
    VELMO_JAVA_HUNDRED_LOG="$<TARGET_FILE:velmo_java_hundred_log>")
endif()
