#!/bin/sh
# Fails when a library needs a shared object beyond the system library, the
# dynamic loader, the libraries given, and a sanitizer's runtime. Loading
# the C++ runtime library costs every process that loads ours.
# Usage: check_needed.sh LIBRARY [ALLOWED_SONAME...]
set -u
lib=$1
shift
allowed="libc.so.6 ld-linux-x86-64.so.2 $*"
status=0
for needed in $(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  case " $allowed " in *" $needed "*) continue ;; esac
  case "$needed" in libasan.so*|libubsan.so*|libtsan.so*) continue ;; esac
  echo "$lib needs $needed"
  status=1
done
exit $status
