# SPDX-License-Identifier: Apache-2.0
# The topology count and the operating-system check over fake /proc/cpuinfo
# and /proc/stat texts taken from the input.
set(cpu_sources osal_assert.cpp osal_cpu_x86.cpp osal_cpu_x86_names.cpp
    osal_cpu_x86_reports.cpp osal_cpu_x86_topology.cpp sysinfo.cpp)
list(TRANSFORM cpu_sources PREPEND ${PROJECT_SOURCE_DIR}/src/osal/shared/)
velmo_fuzz_target(cpu_layout_fuzz ${cpu_sources}
  ${PROJECT_SOURCE_DIR}/src/osal/os/linux/osal_cpu_x86_linux.cpp osal_standins.c)
target_include_directories(cpu_layout_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src/osal/shared)
