# SPDX-License-Identifier: Apache-2.0
# The address search on the bare-metal runtime: its test links the stand-in
# that exports every name the runtime offers.
if(TARGET vmspace_baremetal_internal_test)
  target_link_libraries(vmspace_baremetal_internal_test PRIVATE velmo_baremetal_full)
endif()
