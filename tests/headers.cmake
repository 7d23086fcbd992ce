# SPDX-License-Identifier: Apache-2.0
# Every public header compiles alone, with and without the generated
# definitions, as C11 and as C++20, with gcc, g++, clang and clang++: a
# library of the runtime may be built with any of them. With each, the
# generated front end also links with link-time optimisation. Both include
# the headers as callers do, <velmo/NAME.h>, with only the directory above
# the staged headers on the path: a header that reached a sibling other
# than by a quoted include of its plain name would not compile.
set(include_flags -I${VELMO_INCLUDE_DIR})
set(included_headers "")
foreach(header IN LISTS VELMO_PUBLIC_HEADERS)
  get_filename_component(name ${header} NAME)
  list(APPEND included_headers velmo/${name})
endforeach()
find_program(VELMO_CLANG clang)
find_program(VELMO_CLANGXX clang++)
foreach(check "c11;gcc;${CMAKE_C_COMPILER}" "c11;clang;${VELMO_CLANG}"
              "c++20;gxx;${CMAKE_CXX_COMPILER}" "c++20;clangxx;${VELMO_CLANGXX}")
  list(GET check 0 lang)
  list(GET check 1 name)
  list(GET check 2 compiler)
  if(NOT compiler)
    set(compiler ${name})  # not found: the check says so and is skipped
  endif()
  string(REPLACE "+" "x" lang_name ${lang})
  add_test(NAME public_headers_compile_as_${lang_name}_with_${name}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_headers.sh ${lang} ${compiler}
            "${include_flags}" ${included_headers})
  set_tests_properties(public_headers_compile_as_${lang_name}_with_${name} PROPERTIES
    LABELS unit SKIP_RETURN_CODE 77)
  add_test(NAME generated_front_end_links_with_lto_as_${lang_name}_with_${name}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_lto_front_end.sh ${lang} ${compiler}
            "${include_flags}")
  set_tests_properties(generated_front_end_links_with_lto_as_${lang_name}_with_${name}
    PROPERTIES LABELS unit SKIP_RETURN_CODE 77)
endforeach()
