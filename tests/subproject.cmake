# SPDX-License-Identifier: Apache-2.0
# The libraries built inside another project (tests/subproject), which adds
# this source tree with add_subdirectory: it configures with the libraries
# alone, builds, and its program, linked against the build tree's
# libraries, starts both.
set(subproject_binary ${CMAKE_CURRENT_BINARY_DIR}/subproject)
add_test(NAME velmo_builds_inside_another_project
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/subproject
          -DBINARY=${subproject_binary} -DPREFIX= -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
          -DC_COMPILER=${CMAKE_C_COMPILER} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
          -DSANITIZE=${VELMO_SANITIZE} -DVELMO_SOURCE=${PROJECT_SOURCE_DIR}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/install/build_consumer.cmake)
add_test(NAME velmo_program_of_another_project_starts_both
  COMMAND ${subproject_binary}/program)
set_tests_properties(velmo_builds_inside_another_project PROPERTIES
  LABELS unit FIXTURES_SETUP velmo_subproject)
set_tests_properties(velmo_program_of_another_project_starts_both PROPERTIES
  LABELS unit FIXTURES_REQUIRED velmo_subproject)
