#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs the local-binding check on the control library: it must fail and
# name exactly the callee that the control library reaches through its PLT.
# Usage: check_catches_control.sh CHECK_SCRIPT CONTROL_LIBRARY
set -u
if out=$(sh "$1" "$2"); then
  echo "the check passed $2, which calls its own function through the PLT"
  exit 1
fi
names=$(printf '%s\n' "$out" | sed 1d)
[ "$names" = velmo_control_callee ] || { echo "expected velmo_control_callee, got:"; echo "$out"; exit 1; }
