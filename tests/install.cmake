# SPDX-License-Identifier: Apache-2.0
# The installed tree, as a user of the libraries gets it: `cmake --install`
# into a prefix of the build tree (a test fixture), then a consumer project
# (tests/consumer) configured and built against that prefix alone, then the
# checks of tests/install/install_test.cpp on both.
set(install_prefix ${CMAKE_CURRENT_BINARY_DIR}/install/prefix)
set(consumer_binary ${CMAKE_CURRENT_BINARY_DIR}/install/consumer)

add_test(NAME velmo_install_into_a_prefix
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DPREFIX=${install_prefix}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/install/install_fresh.cmake)
set_tests_properties(velmo_install_into_a_prefix PROPERTIES
  LABELS unit FIXTURES_SETUP velmo_installed)

add_test(NAME velmo_consumer_builds_against_the_installed_tree
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/consumer
          -DBINARY=${consumer_binary} -DPREFIX=${install_prefix}
          -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
          -DC_COMPILER=${CMAKE_C_COMPILER} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
          -DSANITIZE=${VELMO_SANITIZE}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/install/build_consumer.cmake)
set_tests_properties(velmo_consumer_builds_against_the_installed_tree PROPERTIES
  LABELS unit FIXTURES_REQUIRED velmo_installed FIXTURES_SETUP velmo_consumer)

add_executable(install_test ${CMAKE_CURRENT_SOURCE_DIR}/install/install_test.cpp)
target_link_libraries(install_test PRIVATE GTest::gtest GTest::gtest_main)
target_include_directories(install_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_compile_definitions(install_test PRIVATE
  VELMO_INSTALL_LIBDIR="${install_prefix}/${CMAKE_INSTALL_LIBDIR}"
  VELMO_INSTALL_INCLUDEDIR="${install_prefix}/${CMAKE_INSTALL_INCLUDEDIR}"
  VELMO_INSTALL_DOCDIR="${install_prefix}/${CMAKE_INSTALL_DOCDIR}"
  VELMO_CONSUMER_DIR="${consumer_binary}"
  VELMO_CMAKE="${CMAKE_COMMAND}"
  VELMO_PACKAGE_VERSION_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/install/package_version.cmake"
  VELMO_PACKAGE_VERSION_FILE="${install_prefix}/${CMAKE_INSTALL_LIBDIR}/cmake/Velmo/VelmoConfigVersion.cmake"
  VELMO_MAJOR=${PROJECT_VERSION_MAJOR} VELMO_MINOR=${PROJECT_VERSION_MINOR}
  VELMO_PATCH=${PROJECT_VERSION_PATCH})
if(TARGET velmo_jar)
  target_compile_definitions(install_test PRIVATE
    VELMO_INSTALL_JAVADIR="${install_prefix}/${CMAKE_INSTALL_DATADIR}/java"
    VELMO_JAR_TOOL="${Java_JAR_EXECUTABLE}")
endif()
if(TARGET velmo-report)
  target_compile_definitions(install_test PRIVATE
    VELMO_INSTALLED_REPORT="${install_prefix}/${CMAKE_INSTALL_BINDIR}/velmo-report")
endif()
gtest_discover_tests(install_test PROPERTIES LABELS unit TIMEOUT 300
                     FIXTURES_REQUIRED velmo_consumer DISCOVERY_TIMEOUT 60)
