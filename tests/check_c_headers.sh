#!/bin/sh
# Compiles every header given alone in a C11 translation unit, warnings as
# errors, once as a user includes it and once in the translation unit that
# emits a library's generated definitions. The generated front ends need a
# module list from their includer; the check gives them a one-module list.
# Usage: check_c_headers.sh CC "INCLUDE_FLAGS" HEADER...
set -u
cc=$1 flags=$(printf '%s' "$2" | tr ';' ' ')
shift 2
status=0
prelude='#define LOG_MODULES(X) X(DBG_CHECK, "check", NULL, MSG_WARN, SANITY_NONE, 3, 0)'
for header in "$@"; do
  for define in "" "#define LOGGING_STATIC_GEN_DEFINE"; do
    if ! printf '%s\n%s\n#include "%s"\nint velmo_header_check;\n' \
           "$prelude" "$define" "$header" |
         $cc -std=c11 -Wall -Wextra -Werror -pedantic-errors $flags -fsyntax-only -x c -; then
      echo "does not compile alone as C11: $header ${define:+(with definitions)}"
      status=1
    fi
  done
done
exit $status
