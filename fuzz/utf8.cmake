# SPDX-License-Identifier: Apache-2.0
# utf8_validate against the plainly written rules.
velmo_fuzz_target(utf8_fuzz ${PROJECT_SOURCE_DIR}/src/util/c/shared/utf8.cpp)
