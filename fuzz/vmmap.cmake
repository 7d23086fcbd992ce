# SPDX-License-Identifier: Apache-2.0
# The memory-map line parser on any text.
velmo_fuzz_target(vmmap_fuzz ${PROJECT_SOURCE_DIR}/src/osal/os/linux/vmemory_map_linux.cpp)
target_include_directories(vmmap_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src/osal/shared)
