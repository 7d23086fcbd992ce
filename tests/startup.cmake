# SPDX-License-Identifier: Apache-2.0
# The load-time start-up, seen from outside the libraries: probe programs
# that load the libraries in each order (or are linked against both), a JNI
# probe for a real Java VM, stand-ins for a libvelutil that lacks its entry
# points, and a second copy of both libraries whose start-up traces its
# steps (src/sharedinc/startup_trace.h), so the order itself is checked and
# a step can be made to fail.
set(startup_dir ${CMAKE_CURRENT_SOURCE_DIR}/startup)
set(startup_out ${CMAKE_CURRENT_BINARY_DIR}/startup)

# The traced copy: the libraries' own objects with the start-up objects
# built again with the trace on, in a directory of their own under the
# libraries' own file names, so that each finds the other beside itself.
foreach(lib osal util)
  string(TOUPPER ${lib} upper)
  add_library(vel${lib}_startup_traced OBJECT ${VEL${upper}_STARTUP_SOURCE})
  velmo_library_settings(vel${lib}_startup_traced)
  target_link_libraries(vel${lib}_startup_traced PRIVATE vel${lib}_objects)
  target_compile_definitions(vel${lib}_startup_traced PRIVATE VELMO_STARTUP_TRACE=1)
  velmo_shared_library(vel${lib}_traced ${PROJECT_SOURCE_DIR}/src/${lib}/symbols
                       vel${lib}_objects vel${lib}_startup_traced)
  set_target_properties(vel${lib}_traced PROPERTIES OUTPUT_NAME vel${lib}
    LIBRARY_OUTPUT_DIRECTORY ${startup_out}/traced)
endforeach()
target_compile_definitions(velutil_startup_traced PRIVATE VELMO_BUILDING_VELUTIL=1)
target_link_libraries(velutil_traced PRIVATE velosal_traced)

add_executable(velmo_load_probe ${startup_dir}/load_probe.cpp)
target_include_directories(velmo_load_probe PRIVATE
  ${VELMO_OSAL_PUBLIC_INCLUDES} ${VELMO_UTIL_PUBLIC_INCLUDES}
  ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(velmo_load_probe PRIVATE ${CMAKE_DL_LIBS})

foreach(copy "" _traced)
  add_executable(velmo_linked_probe${copy} ${startup_dir}/load_probe.cpp)
  target_compile_definitions(velmo_linked_probe${copy} PRIVATE VELMO_LINKED_PROBE=1)
  target_include_directories(velmo_linked_probe${copy} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support
    ${VELMO_OSAL_PUBLIC_INCLUDES} ${VELMO_UTIL_PUBLIC_INCLUDES})
  target_link_options(velmo_linked_probe${copy} PRIVATE "LINKER:--no-as-needed")
  target_link_libraries(velmo_linked_probe${copy} PRIVATE velutil${copy} velosal${copy}
                        ${CMAKE_DL_LIBS})
endforeach()

# Stand-ins for libvelutil: one without either entry point that libvelosal
# binds, one with the printing entry point only.
foreach(variant none print)
  add_library(velmo_fake_velutil_${variant} SHARED ${startup_dir}/fake_velutil.cpp)
  set_target_properties(velmo_fake_velutil_${variant} PROPERTIES OUTPUT_NAME velutil
    LIBRARY_OUTPUT_DIRECTORY ${startup_out}/fake-${variant})
endforeach()
target_compile_definitions(velmo_fake_velutil_print PRIVATE VELMO_FAKE_PRINT=1)

set(startup_targets velmo_load_probe velmo_linked_probe velmo_linked_probe_traced
    velosal_traced velutil_traced velmo_fake_velutil_none velmo_fake_velutil_print)
set_target_properties(velmo_load_probe velmo_linked_probe velmo_linked_probe_traced
  PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${startup_out})

# The Java VM test needs a JDK; it is skipped without one. A sanitized
# build leaves it out: the sanitizer runtime would have to be the first
# library of the Java launcher.
find_program(VELMO_JAVAC javac HINTS /usr/lib/jvm/java-17-openjdk-amd64/bin)
find_program(VELMO_JAVA java HINTS /usr/lib/jvm/java-17-openjdk-amd64/bin)
find_path(VELMO_JNI_INCLUDE jni.h HINTS /usr/lib/jvm/java-17-openjdk-amd64/include)
set(have_jvm OFF)
if(VELMO_JAVAC AND VELMO_JAVA AND VELMO_JNI_INCLUDE AND NOT VELMO_SANITIZE)
  set(have_jvm ON)
  add_library(velmo_jni_probe SHARED ${startup_dir}/jni_probe.cpp)
  target_include_directories(velmo_jni_probe PRIVATE ${VELMO_JNI_INCLUDE}
    ${VELMO_JNI_INCLUDE}/linux ${VELMO_OSAL_PUBLIC_INCLUDES} ${VELMO_UTIL_PUBLIC_INCLUDES})
  target_link_libraries(velmo_jni_probe PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(velmo_jni_probe PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${startup_out})
  list(APPEND startup_targets velmo_jni_probe)
endif()

if(TARGET startup_test)
  add_dependencies(startup_test ${startup_targets})
  target_compile_definitions(startup_test PRIVATE
    VELMO_LIB_DIR="$<TARGET_FILE_DIR:velosal>"
    VELMO_TRACED_LIB_DIR="$<TARGET_FILE_DIR:velosal_traced>"
    VELMO_LIBVELOSAL="$<TARGET_FILE:velosal>"
    VELMO_PROBE_DIR="${startup_out}"
    VELMO_JAVA_SOURCE="${startup_dir}/StartupProbe.java")
  if(have_jvm)
    target_compile_definitions(startup_test PRIVATE
      VELMO_JAVAC="${VELMO_JAVAC}" VELMO_JAVA="${VELMO_JAVA}")
  endif()
endif()

foreach(lib osal util)
  add_test(NAME lib${lib}_has_no_dynamic_initialisers
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_no_dynamic_init.sh $<TARGET_FILE:vel${lib}>)
  set_tests_properties(lib${lib}_has_no_dynamic_initialisers PROPERTIES LABELS unit)
endforeach()
