# SPDX-License-Identifier: Apache-2.0
# Glob matching and pattern sets against the reference table.
velmo_fuzz_target(globmatch_fuzz ${PROJECT_SOURCE_DIR}/src/util/c/shared/globmatch.cpp)
