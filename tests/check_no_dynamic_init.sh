#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Fails when a library has C++ dynamic initialisers. Either library may be
# started before the loader runs its initialisers (libvelutil is, when a
# program opens it first), so everything the start-up touches must be
# initialised at build time; a dynamic initialiser would run afterwards and
# undo it. Usage: check_no_dynamic_init.sh LIBRARY
set -u
found=$(nm "$1" | grep -E '_GLOBAL__sub_I|_GLOBAL__I_' || true)
[ -z "$found" ] || { echo "dynamic initialisers in $1:"; echo "$found"; exit 1; }
