# SPDX-License-Identifier: Apache-2.0
# The calibration benchmark takes its clock pairs from the tests' support.
if(TARGET fasttime_internal_bench)
  target_include_directories(fasttime_internal_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
endif()
