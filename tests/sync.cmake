# SPDX-License-Identifier: Apache-2.0
# The creators of the blocking primitives, run with allocation tracing in
# the global mspace, which is chosen once at load time.
if(TARGET sync_traced_test)
  add_test(NAME sync_created_objects_are_traced_to_their_callers
    COMMAND sync_traced_test)
  set_tests_properties(sync_created_objects_are_traced_to_their_callers PROPERTIES
    LABELS unit ENVIRONMENT "TRACE_ALLOC_SITES=TRUE;USE_OS_MALLOC=0")
endif()
