# SPDX-License-Identifier: Apache-2.0
# Stand-ins for the bare-metal runtime: one library that exports every name
# the runtime offers, one that exports only some. Each bare-metal test links
# one of them, so the names are in the process's global scope before
# libvelosal starts.
foreach(variant full partial)
  add_library(velmo_baremetal_${variant} SHARED
              ${CMAKE_CURRENT_SOURCE_DIR}/standin/baremetal_runtime.cpp)
  set_target_properties(velmo_baremetal_${variant} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(TARGET baremetal_${variant}_test)
    target_link_libraries(baremetal_${variant}_test PRIVATE velmo_baremetal_${variant})
  endif()
endforeach()
target_compile_definitions(velmo_baremetal_partial PRIVATE STANDIN_PARTIAL=1)
