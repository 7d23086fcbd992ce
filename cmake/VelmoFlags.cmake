# SPDX-License-Identifier: Apache-2.0
# Compiler settings shared by every target of the project.

add_compile_options(-Wall -Wextra)
# Assertion reports and log sites name their source by its path in the
# project ("src/osal/shared/sharedlib.cpp"), wherever the tree was built.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
if(VELMO_WERROR)
  add_compile_options(-Werror)
endif()

# Library code: no exceptions or RTTI cross the C interface, nothing is
# exported unless it carries VELMO_API, and a call to a function of the
# library itself may be inlined or bound locally (the link binds the rest,
# see velmo_shared_library).
set(VELMO_LIBRARY_CXX_FLAGS -fno-exceptions -fno-rtti -fvisibility=hidden
    -fvisibility-inlines-hidden -fno-semantic-interposition)

if(VELMO_SANITIZE)
  add_compile_options(-fsanitize=${VELMO_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VELMO_SANITIZE})
endif()

# Every include directory a target of the project may need.
set(VELMO_OSAL_PUBLIC_INCLUDES
    ${PROJECT_SOURCE_DIR}/src/osal/export
    ${PROJECT_SOURCE_DIR}/src/osal/export/linux
    ${PROJECT_SOURCE_DIR}/src/osal/export/posix)
set(VELMO_UTIL_PUBLIC_INCLUDES
    ${PROJECT_SOURCE_DIR}/src/util/export
    ${PROJECT_SOURCE_DIR}/src/util/export/posix)
set(VELMO_SHARED_INCLUDES
    ${PROJECT_SOURCE_DIR}/src/sharedinc
    ${PROJECT_SOURCE_DIR}/src/sharedinc/linux
    ${PROJECT_SOURCE_DIR}/src/sharedinc/linux_x86)

# The public headers, as callers include them: <velmo/NAME.h>. They are
# staged in one flat directory of the build tree, as they are installed,
# beside the generated velmo_version.h; each reaches its siblings by a
# quoted include, which finds them in that directory. A caller's include
# path holds only the directory above it (VELMO_INCLUDE_DIR), so no header
# name of this project can hide another package's.
set(VELMO_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
set(VELMO_PUBLIC_HEADERS "")
set(names "")
foreach(dir IN LISTS VELMO_OSAL_PUBLIC_INCLUDES VELMO_UTIL_PUBLIC_INCLUDES)
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
  foreach(header IN LISTS headers)
    get_filename_component(name ${header} NAME)
    if(name IN_LIST names)
      message(FATAL_ERROR "two public headers are named ${name}; "
                          "they are installed in one directory")
    endif()
    list(APPEND names ${name})
    configure_file(${header} ${VELMO_INCLUDE_DIR}/velmo/${name} COPYONLY)
  endforeach()
endforeach()
# The version header, written from the version of the project() call: the
# one place that holds it (the CMake package and the .pc files take it from
# there too).
configure_file(${PROJECT_SOURCE_DIR}/cmake/velmo_version.h.in
               ${VELMO_INCLUDE_DIR}/velmo/velmo_version.h @ONLY)
list(APPEND names velmo_version.h)
# A header removed from the sources leaves the staged directory too.
file(GLOB staged ${VELMO_INCLUDE_DIR}/velmo/*)
foreach(file IN LISTS staged)
  get_filename_component(name ${file} NAME)
  if(NOT name IN_LIST names)
    file(REMOVE ${file})
  endif()
endforeach()
foreach(name IN LISTS names)
  list(APPEND VELMO_PUBLIC_HEADERS ${VELMO_INCLUDE_DIR}/velmo/${name})
endforeach()
