#!/bin/sh
# Compiles every header given alone in a C11 translation unit, warnings as
# errors. Usage: check_c_headers.sh CC "INCLUDE_FLAGS" HEADER...
set -u
cc=$1 flags=$(printf '%s' "$2" | tr ';' ' ')
shift 2
status=0
for header in "$@"; do
  if ! printf '#include "%s"\nint velmo_header_check;\n' "$header" |
       $cc -std=c11 -Wall -Wextra -Werror -pedantic-errors $flags -fsyntax-only -x c -; then
    echo "does not compile alone as C11: $header"
    status=1
  fi
done
exit $status
