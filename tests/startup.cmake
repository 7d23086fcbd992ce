# The load-time start-up, seen from outside the libraries: a recorder that
# receives the start-up's calls and forwards them, probe programs that load
# the libraries in each order (or are linked against both), and a JNI probe
# for a real Java VM.
set(startup_dir ${CMAKE_CURRENT_SOURCE_DIR}/startup)

add_library(velmo_startup_recorder SHARED ${startup_dir}/startup_recorder.cpp)
target_include_directories(velmo_startup_recorder PRIVATE
  ${VELMO_OSAL_PUBLIC_INCLUDES} ${VELMO_UTIL_PUBLIC_INCLUDES})
target_link_libraries(velmo_startup_recorder PRIVATE ${CMAKE_DL_LIBS})

# The recorder comes first in the global scope, so the libraries' calls to
# the functions it defines reach it.
add_executable(velmo_load_probe ${startup_dir}/load_probe.cpp)
target_include_directories(velmo_load_probe PRIVATE
  ${VELMO_OSAL_PUBLIC_INCLUDES} ${VELMO_UTIL_PUBLIC_INCLUDES}
  ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_options(velmo_load_probe PRIVATE "LINKER:--no-as-needed")
target_link_libraries(velmo_load_probe PRIVATE velmo_startup_recorder ${CMAKE_DL_LIBS})

add_executable(velmo_linked_probe ${startup_dir}/load_probe.cpp)
target_compile_definitions(velmo_linked_probe PRIVATE VELMO_LINKED_PROBE=1)
target_include_directories(velmo_linked_probe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_options(velmo_linked_probe PRIVATE "LINKER:--no-as-needed")
target_link_libraries(velmo_linked_probe PRIVATE velmo_startup_recorder velutil velosal
                      ${CMAKE_DL_LIBS})

set(startup_targets velmo_startup_recorder velmo_load_probe velmo_linked_probe)
foreach(target IN LISTS startup_targets)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/startup
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/startup)
endforeach()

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
  set_target_properties(velmo_jni_probe PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/startup)
  list(APPEND startup_targets velmo_jni_probe)
endif()

if(TARGET startup_test)
  add_dependencies(startup_test ${startup_targets})
  target_compile_definitions(startup_test PRIVATE
    VELMO_LIB_DIR="$<TARGET_FILE_DIR:velosal>"
    VELMO_LIBVELOSAL="$<TARGET_FILE:velosal>"
    VELMO_PROBE_DIR="${CMAKE_CURRENT_BINARY_DIR}/startup"
    VELMO_RECORDER="$<TARGET_FILE:velmo_startup_recorder>"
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
