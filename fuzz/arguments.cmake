# SPDX-License-Identifier: Apache-2.0
# The list walk on unterminated text, and the declaration-driven parser
# over fixed declarations.
set(VELMO_ARGUMENT_SOURCES
    ${PROJECT_SOURCE_DIR}/src/util/c/shared/arguments.cpp
    ${PROJECT_SOURCE_DIR}/src/util/c/shared/arguments_iter.cpp
    ${PROJECT_SOURCE_DIR}/src/util/c/shared/arguments_convert.cpp
    ${PROJECT_SOURCE_DIR}/src/util/c/shared/strparse.cpp
    ${PROJECT_SOURCE_DIR}/src/util/c/shared/scaled_printfmt.cpp
    ${PROJECT_SOURCE_DIR}/src/util/c/shared/strings.cpp)
velmo_fuzz_target(argiter_fuzz ${PROJECT_SOURCE_DIR}/src/util/c/shared/arguments_iter.cpp)
velmo_fuzz_target(argparse_fuzz ${VELMO_ARGUMENT_SOURCES})
target_include_directories(argiter_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src/util/c/shared)
target_include_directories(argparse_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src/util/c/shared)
