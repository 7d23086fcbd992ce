#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds a small shared library from two translation units with link-time
# optimisation, warnings as errors: one defines the generated log table,
# front end and counter-frequency copies, the other uses them, as a
# library of the runtime does. Link-time optimisation meets every
# declaration of a symbol at once and rejects one that names it with
# another type. Usage: check_lto_front_end.sh c11|c++20 COMPILER "INCLUDE_FLAGS"
# Exits 77 (skipped) when COMPILER is not there or cannot optimise at link
# time at all.
set -u
lang=$1 cc=$2 flags=$(printf '%s' "$3" | tr ';' ' ')
command -v "$cc" >/dev/null 2>&1 || { echo "no $cc on this machine"; exit 77; }
case $lang in
  c11) mode="-x c -std=c11" ;;
  c++20) mode="-x c++ -std=c++20" ;;
  *) echo "unknown language $lang"; exit 2 ;;
esac
dir=$(mktemp -d "${TMPDIR:-/tmp}/velmo-lto-check.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
modules='#define LOG_MODULES(X) X(DBG_CHECK, "check", NULL, MSG_WARN, SANITY_NONE, 3, 0)'
printf 'int velmo_lto_probe(void) { return 0; }\n' >"$dir/probe.c"
if ! $cc $mode -O2 -flto -fPIC -shared -o "$dir/probe.so" "$dir/probe.c" 2>/dev/null; then
  echo "$cc cannot optimise at link time here"
  exit 77
fi
printf '%s\n#define LOGGING_STATIC_GEN_DEFINE\n#include <velmo/logging_static_gen.h>\n#define OSAL_TIMING_STATIC_GEN_DEFINE\n#include <velmo/osal_timing_static_gen.h>\n' \
  "$modules" >"$dir/defs.c"
cat >"$dir/use.c" <<USE
$modules
#include <velmo/logging_static_gen.h>
#include <velmo/osal_timing_static_gen.h>
u4 velmo_check_decorations(void) { return _loggers.loggers[DBG_CHECK].decorations; }
void velmo_check_print(void)
{
    if (logEnabled(DBG_CHECK, MSG_WARN))
        _logforceprint(&_loggers, DBG_CHECK, MSG_WARN, "%s\n", "check");
}
double velmo_check_multiplier(void) { return counterToNanoMultiplier; }
USE
$cc $mode -O2 -flto -fPIC -shared -Wall -Wextra -Werror $flags \
    -o "$dir/front_end.so" "$dir/defs.c" "$dir/use.c" || {
  echo "the generated front end does not link with -flto as $lang with $cc"
  exit 1
}
