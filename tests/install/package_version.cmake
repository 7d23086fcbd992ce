# SPDX-License-Identifier: Apache-2.0
# Prints what the installed package's version file answers to a request
# for version WANTED, as find_package(Velmo WANTED) asks it: "compatible",
# "exact" or "incompatible".
# Usage: cmake -DVERSION_FILE=... -DWANTED=X.Y[.Z] -P package_version.cmake
set(PACKAGE_FIND_NAME Velmo)
set(PACKAGE_FIND_VERSION ${WANTED})
string(REPLACE "." ";" parts "${WANTED}.0.0")
list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
list(GET parts 1 PACKAGE_FIND_VERSION_MINOR)
list(GET parts 2 PACKAGE_FIND_VERSION_PATCH)
set(CMAKE_SIZEOF_VOID_P 8)
include(${VERSION_FILE})
if(PACKAGE_VERSION_EXACT)
  message("exact")
elseif(PACKAGE_VERSION_COMPATIBLE AND NOT PACKAGE_VERSION_UNSUITABLE)
  message("compatible")
else()
  message("incompatible")
endif()
