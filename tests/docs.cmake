# SPDX-License-Identifier: Apache-2.0
# The documentation matches the tree: every name a library exports has a
# comment where its public header declares it (doxygen renders these
# comments), the reference renders without a warning, and the code samples
# of the README and the guide build and run against the installed tree.

set(velmo_source_headers "")
foreach(dir IN LISTS VELMO_OSAL_PUBLIC_INCLUDES VELMO_UTIL_PUBLIC_INCLUDES)
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
  list(APPEND velmo_source_headers ${headers})
endforeach()
# The Java natives are declared, and commented, by the classes in java/.
set(velmo_java_declarations "")
if(EXISTS ${PROJECT_SOURCE_DIR}/java/norvane)
  set(velmo_java_declarations -j ${PROJECT_SOURCE_DIR}/java)
endif()
add_test(NAME every_exported_name_has_a_comment_in_its_header
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_api_comments.sh ${velmo_java_declarations}
          ${PROJECT_SOURCE_DIR}/src/osal/symbols ${PROJECT_SOURCE_DIR}/src/util/symbols
          -- ${velmo_source_headers})
# The check itself finds the gaps of a sample of its own.
add_test(NAME api_comment_check_reports_each_gap
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/api_comments/run.sh
          ${CMAKE_CURRENT_SOURCE_DIR}/check_api_comments.sh)
set_tests_properties(every_exported_name_has_a_comment_in_its_header
  api_comment_check_reports_each_gap PROPERTIES LABELS unit)

# The reference renders without a warning of doxygen's (a broken command or
# reference in a comment, a setting doxygen no longer knows).
if(VELMO_DOXYGEN)
  velmo_doxygen_command(velmo_docs_check
    "OUTPUT_DIRECTORY = ${CMAKE_CURRENT_BINARY_DIR}/api_reference" "WARN_AS_ERROR = YES")
  add_test(NAME api_reference_renders_without_warnings COMMAND sh -c "${velmo_docs_check}")
  set_tests_properties(api_reference_renders_without_warnings PROPERTIES LABELS unit)
endif()

# The samples are built as the text shows, without sanitizer flags, so
# the sanitizer builds leave them out.
if(NOT VELMO_SANITIZE)
  add_test(NAME doc_samples_build_and_run_against_the_installed_tree
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_doc_samples.sh ${PROJECT_BINARY_DIR}
            ${CMAKE_CURRENT_BINARY_DIR}/doc_samples ${CMAKE_C_COMPILER}
            ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/guide.md)
  set_tests_properties(doc_samples_build_and_run_against_the_installed_tree PROPERTIES
    LABELS unit ENVIRONMENT "CMAKE=${CMAKE_COMMAND}" TIMEOUT 300)
endif()
