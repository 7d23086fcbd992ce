#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Compiles every header given alone in a translation unit of one language,
# warnings as errors, once as a user includes it and once in the
# translation unit that emits a library's generated definitions (the log
# table and front end, the counter-frequency copies). The generated front
# ends need a module list from their includer; the check gives them a
# one-module list. Each HEADER is included as <HEADER> (velmo/json.h).
# Usage: check_headers.sh c11|c++20 COMPILER "INCLUDE_FLAGS" HEADER...
# Exits 77 (skipped) when COMPILER is not there.
set -u
lang=$1 cc=$2 flags=$(printf '%s' "$3" | tr ';' ' ')
shift 3
command -v "$cc" >/dev/null 2>&1 || { echo "no $cc on this machine"; exit 77; }
case $lang in
  c11) mode="-x c -std=c11 -pedantic-errors" ;;
  # A flexible array member is an extension of C++ that both g++ and
  # clang++ have; beyond that the headers must be warning-free C++.
  c++20) mode="-x c++ -std=c++20" ;;
  *) echo "unknown language $lang"; exit 2 ;;
esac
out=${TMPDIR:-/tmp}/velmo-header-check.$$.o
status=0
prelude='#define LOG_MODULES(X) X(DBG_CHECK, "check", NULL, MSG_WARN, SANITY_NONE, 3, 0)'
for header in "$@"; do
  for define in "" "#define LOGGING_STATIC_GEN_DEFINE
#define OSAL_TIMING_STATIC_GEN_DEFINE"; do
    if ! printf '%s\n%s\n#include <%s>\nint velmo_header_check;\n' \
           "$prelude" "$define" "$header" |
         $cc $mode -Wall -Wextra -Werror -fPIC $flags -c -o "$out" -; then
      echo "does not compile alone as $lang with $cc: $header ${define:+(with definitions)}"
      status=1
    fi
  done
done
rm -f "$out"
exit $status
