#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs the comment check on the declarations of this folder and compares
# what it reports with expected.txt: a check that passed everything would
# pass the libraries' headers too.
# Usage: run.sh CHECK_SCRIPT
set -u
here=$(cd "$(dirname "$0")" && pwd)
report=$(sh "$1" -j "$here/java" "$here/symbols" -- "$here/api.h" |
         sed "s|$here/java|JAVA|; s|$here/api.h|HEADER|")
printf '%s\n' "$report" | diff "$here/expected.txt" - && echo "the check reports exactly the expected gaps"
