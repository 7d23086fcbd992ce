# SPDX-License-Identifier: Apache-2.0
# The API reference: "cmake --build BUILD --target docs" renders the guide
# and the public headers (the generated version header included) with
# doxygen into BUILD/docs/html, when doxygen is on the machine and this is
# the top-level project. docs/Doxyfile holds the settings; a run here only
# adds the output directory, the version and this build's header list.
find_program(VELMO_DOXYGEN doxygen)

# The shell command that runs doxygen on docs/Doxyfile and the settings
# given (each a "NAME = VALUE" line), from the top of the tree.
function(velmo_doxygen_command out_var)
  string(JOIN " " input ${PROJECT_SOURCE_DIR}/docs/guide.md ${VELMO_PUBLIC_HEADERS})
  set(settings "")
  foreach(setting "PROJECT_NUMBER = ${PROJECT_VERSION}" "INPUT = ${input}" ${ARGN})
    string(APPEND settings " echo '${setting}';")
  endforeach()
  set(${out_var} "cd '${PROJECT_SOURCE_DIR}' && { cat docs/Doxyfile;${settings} } | '${VELMO_DOXYGEN}' -"
      PARENT_SCOPE)
endfunction()

if(VELMO_DOXYGEN AND PROJECT_IS_TOP_LEVEL)
  velmo_doxygen_command(velmo_docs_command "OUTPUT_DIRECTORY = ${PROJECT_BINARY_DIR}/docs")
  add_custom_target(docs COMMAND sh -c "${velmo_docs_command}"
    COMMENT "API reference: ${PROJECT_BINARY_DIR}/docs/html/index.html" VERBATIM)
endif()
