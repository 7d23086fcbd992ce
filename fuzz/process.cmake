# SPDX-License-Identifier: Apache-2.0
# The process walk over a fake /proc whose stat and cmdline texts are the
# input: the name and the command line against the plainly written rules.
velmo_fuzz_target(process_fuzz
  ${PROJECT_SOURCE_DIR}/src/osal/os/linux/process_linux.cpp
  ${PROJECT_SOURCE_DIR}/src/osal/shared/sysinfo.cpp)
target_include_directories(process_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src/osal/shared)
