#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Fails when a library needs a shared object beyond the system library, the
# dynamic loader and the libraries given: loading the C++ runtime library,
# for one, would cost every process that loads ours.
# Usage: check_needed.sh LIBRARY [ALLOWED_SONAME...]
set -u
lib=$1
shift
allowed="libc.so.6 ld-linux-x86-64.so.2 $*"
status=0
for needed in $(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  case " $allowed " in *" $needed "*) continue ;; esac
  echo "$lib needs $needed"
  status=1
done
exit $status
