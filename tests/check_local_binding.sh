#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Fails when a library calls one of its own exported functions through the
# procedure linkage table (or loads its address from the global offset
# table): such a call pays an indirect jump and goes wherever another
# library that defines the same name diverts it. Calls inside the library
# must bind to the library itself. Exported variables are left alone:
# they are reached through the global offset table so that a program's
# copy of one is the copy everybody sees.
# Usage: check_local_binding.sh LIBRARY
set -u
lib=$1
# The dynamic symbols first, then the relocations: a function the library
# defines (FUNC, with a section index) that a jump-slot or GOT relocation
# names is reached indirectly.
result=$({ readelf -W --dyn-syms "$lib"; echo "--- relocations"; readelf -W -r "$lib"; } | awk '
  $0 == "--- relocations" { relocs = 1; next }
  !relocs && $4 == "FUNC" && $7 != "UND" { name = $8; sub(/@.*/, "", name); own[name] = 1; n++ }
  relocs && /R_X86_64_(JUMP_SLOT|GLOB_DAT)/ {
    name = $5; sub(/@.*/, "", name)
    if (name in own && !(name in seen)) { seen[name] = 1; print name }
  }
  END { if (n == 0) print "(no functions defined)" }')
[ -z "$result" ] || { echo "$lib reaches its own functions indirectly:"; echo "$result"; exit 1; }
