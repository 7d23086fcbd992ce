# SPDX-License-Identifier: Apache-2.0
# The Java natives, tested in a real Java VM with the classes of velmo.jar
# as built: test-only probe classes (tests/java/norvane, compiled against
# the jar), a NativeLogModule whose constructor does not fit (tests/java/alt,
# put ahead of the jar), a plain program that uses the jar as a user would
# (tests/java/plain), the native half of the tests, and two libraries with
# log modules of their own that a test opens while Java code runs. Needs
# the jar, and so a JDK.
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

if(NOT TARGET velmo_jar OR VELMO_SANITIZE MATCHES "thread")
  return()
endif()
get_target_property(velmo_jar_file velmo_jar JAR_FILE)
set(java_launch ${Java_JAVA_EXECUTABLE})
if(VELMO_SANITIZE MATCHES "address")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(java_launch "env LD_PRELOAD=${asan_runtime} ASAN_OPTIONS=handle_segv=0:detect_leaks=0 ${Java_JAVA_EXECUTABLE}")
endif()

file(GLOB_RECURSE java_sources CONFIGURE_DEPENDS ${java_dir}/norvane/*.java)
set(java_alt_source ${java_dir}/alt/norvane/velmo/log/NativeLogModule.java)
set(java_plain_source ${java_dir}/plain/PlainProgram.java)
set(javac ${Java_JAVAC_EXECUTABLE} -Xlint:all -Werror)
# The class directories are made afresh: a class left from an earlier tree
# (a test class that velmo.jar has since taken over) would shadow the jar's.
add_custom_command(OUTPUT ${java_out}/classes.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${java_out}/classes ${java_out}/classes-alt
          ${java_out}/classes-plain
  COMMAND ${javac} -cp ${velmo_jar_file} -d ${java_out}/classes ${java_sources}
  COMMAND ${javac} -d ${java_out}/classes-alt ${java_alt_source}
  COMMAND ${javac} -cp ${velmo_jar_file} -d ${java_out}/classes-plain ${java_plain_source}
  COMMAND ${CMAKE_COMMAND} -E touch ${java_out}/classes.stamp
  DEPENDS ${java_sources} ${java_alt_source} ${java_plain_source} ${velmo_jar_file} velmo_jar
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
    VELMO_JAR="${velmo_jar_file}"
    VELMO_JAVA_CLASSES="${java_out}/classes"
    VELMO_JAVA_ALT_CLASSES="${java_out}/classes-alt"
    VELMO_JAVA_PLAIN_CLASSES="${java_out}/classes-plain"
    VELMO_LIB_DIR="$<TARGET_FILE_DIR:velutil>"
    VELMO_JAVA_TEST_NATIVES="$<TARGET_FILE:velmo_java_test_natives>"
    VELMO_JAVA_LINKED_LOG="$<TARGET_FILE:velmo_java_linked_log>"
    VELMO_JAVA_HUNDRED_LOG="$<TARGET_FILE:velmo_java_hundred_log>")
endif()
