# SPDX-License-Identifier: Apache-2.0
# The child program that the process-enumeration tests start, in forms
# that show each kind of process the walk meets.
add_executable(process_child ${CMAKE_CURRENT_SOURCE_DIR}/process/child.cpp)
add_dependencies(process_test process_child)
target_compile_definitions(process_test PRIVATE
  VELMO_PROCESS_CHILD="$<TARGET_FILE:process_child>")
