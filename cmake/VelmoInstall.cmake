# SPDX-License-Identifier: Apache-2.0
# Installation: headers (and the license) under include/velmo, the license
# and changelog under share/doc/velmo, both libraries, a CMake package
# (find_package(Velmo) gives Velmo::velosal and Velmo::velutil) and a
# pkg-config file for each library. Both put include/ on a caller's path,
# so callers write <velmo/NAME.h>.

include(CMakePackageConfigHelpers)

install(FILES ${VELMO_PUBLIC_HEADERS}
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velmo)
# The license goes with the headers (a copy of include/velmo carries it)
# and, with the changelog, into the package's documentation directory.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velmo)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(TARGETS velosal velutil EXPORT VelmoTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT VelmoTargets NAMESPACE Velmo::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmo)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VelmoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VelmoConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmo)
# While the major version is 0 a minor version may change the interface, so
# a request for 0.1 accepts 0.1.x only; from 1.0 on, the same major version.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(velmo_compatibility SameMinorVersion)
else()
  set(velmo_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VelmoConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY ${velmo_compatibility})
install(FILES ${PROJECT_BINARY_DIR}/VelmoConfig.cmake
              ${PROJECT_BINARY_DIR}/VelmoConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmo)

# The .pc files find the prefix from their own place, so a tree installed
# with --prefix or moved afterwards still describes itself.
file(RELATIVE_PATH VELMO_PC_TO_PREFIX
     /velmo-prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /velmo-prefix)
string(REGEX REPLACE "/$" "" VELMO_PC_TO_PREFIX "${VELMO_PC_TO_PREFIX}")
foreach(lib velosal velutil)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${lib}.pc.in
                 ${PROJECT_BINARY_DIR}/${lib}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${lib}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
