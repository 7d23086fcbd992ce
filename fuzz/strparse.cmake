# SPDX-License-Identifier: Apache-2.0
# The number, time and boolean readers against the 128-bit reference.
velmo_fuzz_target(strparse_fuzz ${PROJECT_SOURCE_DIR}/src/util/c/shared/strparse.cpp)
