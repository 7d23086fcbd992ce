# SPDX-License-Identifier: Apache-2.0
# The "cpu MHz" figure of /proc/cpuinfo against a 128-bit reference.
velmo_fuzz_target(cpumhz_fuzz ${PROJECT_SOURCE_DIR}/src/osal/os/linux/timing_cpufreq_linux.cpp)
target_include_directories(cpumhz_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src/osal/shared)
