# SPDX-License-Identifier: Apache-2.0
# The conversions between Java's UTF-16 and standard UTF-8 against the
# plainly written rules.
velmo_fuzz_target(utf16_fuzz ${PROJECT_SOURCE_DIR}/src/util/c/shared/utf16.cpp)
target_include_directories(utf16_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src/util/c/shared)
