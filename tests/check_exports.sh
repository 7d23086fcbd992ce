#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Compares the dynamic symbol table of a library with its lists of exported
# names: every listed name is there, and nothing else is.
# Usage: check_exports.sh LIBRARY SYMBOLS_DIR
set -u
lib=$1 dir=$2
expected=$(cat "$dir"/*.txt | grep -E '^[A-Za-z_][A-Za-z0-9_]*$' | sort -u)
actual=$(nm -D --defined-only "$lib" | awk '{ print $NF }' | sed 's/@.*//' | sort -u)
missing=$(printf '%s\n' "$expected" | comm -23 - "$(printf '%s\n' "$actual" > "${TMPDIR:-/tmp}/exports.$$"; echo "${TMPDIR:-/tmp}/exports.$$")")
extra=$(printf '%s\n' "$expected" | comm -13 - "${TMPDIR:-/tmp}/exports.$$")
rm -f "${TMPDIR:-/tmp}/exports.$$"
[ -z "$missing" ] || { echo "listed but not exported by $lib:"; echo "$missing"; }
[ -z "$extra" ] || { echo "exported by $lib but not listed:"; echo "$extra"; }
[ -z "$missing$extra" ]
