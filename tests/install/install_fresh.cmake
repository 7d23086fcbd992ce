# SPDX-License-Identifier: Apache-2.0
# Installs the build tree BUILD_DIR into an empty PREFIX, as a user's
# `cmake --install BUILD_DIR --prefix PREFIX` does; quiet unless it fails.
# Usage: cmake -DBUILD_DIR=... -DPREFIX=... -P install_fresh.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${out}")
endif()
