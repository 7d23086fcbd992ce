# SPDX-License-Identifier: Apache-2.0
# The machine report's reading of a distribution's os-release file.
velmo_fuzz_target(os_release_fuzz ${PROJECT_SOURCE_DIR}/tools/report/os_release.cpp)
target_include_directories(os_release_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tools/report)
