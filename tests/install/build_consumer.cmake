# SPDX-License-Identifier: Apache-2.0
# Configures and builds the consumer project SOURCE in BINARY against the
# installed tree PREFIX only: its CMake package and, through pkg-config,
# its .pc files. Quiet unless it fails. With VELMO_SOURCE, the project is
# given that source tree to add as a subdirectory instead (PREFIX empty).
# Usage: cmake -DSOURCE=... -DBINARY=... -DPREFIX=... -DLIBDIR=...
#              -DC_COMPILER=... -DCXX_COMPILER=... [-DSANITIZE=...]
#              [-DVELMO_SOURCE=...] -P build_consumer.cmake
file(REMOVE_RECURSE ${BINARY})
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} ${PREFIX}/${LIBDIR}/pkgconfig)
set(flags "")
set(source_tree "")
if(VELMO_SOURCE)
  set(source_tree -DVELMO_SOURCE=${VELMO_SOURCE})
endif()
if(SANITIZE)
  # The installed libraries carry a sanitizer runtime; the consumer's
  # programs must start with it.
  set(flags "-fsanitize=${SANITIZE}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY}
          -DCMAKE_BUILD_TYPE=RelWithDebInfo
          -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
          -DCMAKE_C_FLAGS=${flags} -DCMAKE_CXX_FLAGS=${flags}
          -DCMAKE_EXE_LINKER_FLAGS=${flags} -DCMAKE_SHARED_LINKER_FLAGS=${flags}
          -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
          ${source_tree}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring the consumer failed (${status}):\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} -j 2
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the consumer failed (${status}):\n${out}")
endif()
