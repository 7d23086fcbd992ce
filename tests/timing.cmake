# SPDX-License-Identifier: Apache-2.0
# Probe programs for the clocks' per-library copies: one loads both
# libraries at run time in either order, one is linked against libvelosal
# alone.
set(timing_probe_dir ${CMAKE_CURRENT_SOURCE_DIR}/timing)

add_executable(velmo_copies_probe ${timing_probe_dir}/copies_probe.cpp)
target_include_directories(velmo_copies_probe PRIVATE ${VELMO_OSAL_PUBLIC_INCLUDES} ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(velmo_copies_probe PRIVATE ${CMAKE_DL_LIBS})

add_executable(velmo_copies_linked_probe ${timing_probe_dir}/copies_probe.cpp)
target_compile_definitions(velmo_copies_linked_probe PRIVATE VELMO_LINKED_OSAL_PROBE=1)
target_include_directories(velmo_copies_linked_probe PRIVATE ${VELMO_OSAL_PUBLIC_INCLUDES} ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_options(velmo_copies_linked_probe PRIVATE "LINKER:--no-as-needed")
target_link_libraries(velmo_copies_linked_probe PRIVATE velosal ${CMAKE_DL_LIBS})

set_target_properties(velmo_copies_probe velmo_copies_linked_probe PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/timing)

if(TARGET timing_copies_test)
  add_dependencies(timing_copies_test velmo_copies_probe velmo_copies_linked_probe)
  target_compile_definitions(timing_copies_test PRIVATE
    VELMO_LIB_DIR="$<TARGET_FILE_DIR:velosal>"
    VELMO_COPIES_PROBE="$<TARGET_FILE:velmo_copies_probe>"
    VELMO_COPIES_LINKED_PROBE="$<TARGET_FILE:velmo_copies_linked_probe>")
endif()
