# SPDX-License-Identifier: Apache-2.0
# A stand-in that exports the bare-metal runtime's thread naming. The names
# test links it, so the name is in the global scope from the start; the
# lookup test loads it late, to show that a lookup's result is kept.
add_library(velmo_baremetal_thread_name SHARED
            ${CMAKE_CURRENT_SOURCE_DIR}/standin/baremetal_thread_name.cpp)
set_target_properties(velmo_baremetal_thread_name PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
if(TARGET baremetal_names_test)
  target_link_libraries(baremetal_names_test PRIVATE velmo_baremetal_thread_name)
endif()
if(TARGET baremetal_lookup_internal_test)
  add_dependencies(baremetal_lookup_internal_test velmo_baremetal_thread_name)
  target_compile_definitions(baremetal_lookup_internal_test PRIVATE
    VELMO_THREAD_NAME_STANDIN="$<TARGET_FILE:velmo_baremetal_thread_name>")
endif()
