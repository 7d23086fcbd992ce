# SPDX-License-Identifier: Apache-2.0
# Calls inside each library bind inside it: neither library reaches a
# function it defines itself through its PLT or GOT. A control library
# built the ordinary way shows that the check sees such a call.
foreach(lib osal util)
  add_test(NAME lib${lib}_binds_its_own_calls_locally
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_local_binding.sh $<TARGET_FILE:vel${lib}>)
  set_tests_properties(lib${lib}_binds_its_own_calls_locally PROPERTIES LABELS unit)
endforeach()

add_library(velmo_local_binding_control SHARED
            ${CMAKE_CURRENT_SOURCE_DIR}/local_binding/control.c)
set_target_properties(velmo_local_binding_control PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/local_binding)
add_test(NAME local_binding_check_sees_a_call_through_the_plt
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/local_binding/check_catches_control.sh
          ${CMAKE_CURRENT_SOURCE_DIR}/check_local_binding.sh
          $<TARGET_FILE:velmo_local_binding_control>)
set_tests_properties(local_binding_check_sees_a_call_through_the_plt PROPERTIES LABELS unit)
