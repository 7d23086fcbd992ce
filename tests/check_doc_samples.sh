#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds and runs the code samples of the documentation against an
# installed tree, exactly as the text shows them, so that the text cannot
# drift from the libraries. A sample is a fenced block right after a marker
# line:
#
#   <!-- check: build -->  a shell block that builds app.c into ./app (one
#                          per document that has run samples)
#   <!-- check: run -->    a C program, app.c: built with the document's
#                          build block (and once more with warnings as
#                          errors), then run; it must exit 0
#   <!-- check: cmake -->  a CMakeLists.txt, built with the document's first
#                          run sample as app.c against the installed package;
#                          the program it makes must exit 0
#   <!-- check: java -->   a Java class, built and run by the document's
#   <!-- check: java-build --> block (skipped when no jar is installed)
#
# A shell block finds the installed tree in $PREFIX, as the text tells its
# reader to set it; "cc" is the C compiler given. Nothing else of the
# environment is needed: no LD_LIBRARY_PATH, so the run-time search path
# the text gives is what the programs run with.
# Usage: check_doc_samples.sh BUILD_DIR SCRATCH_DIR C_COMPILER DOCUMENT...
set -u
build=$1 scratch=$2 compiler=$3
shift 3
cmake=${CMAKE:-cmake}
rm -rf "$scratch"
mkdir -p "$scratch/bin"
prefix=$scratch/prefix
PREFIX=$prefix
export PREFIX
if ! "$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log"; echo "could not install the tree"; exit 1
fi
printf '#!/bin/sh\nexec "%s" "$@"\n' "$compiler" >"$scratch/bin/cc"
chmod +x "$scratch/bin/cc"
PATH=$scratch/bin:$PATH
unset LD_LIBRARY_PATH PKG_CONFIG_PATH
export PATH

status=0
fail() { echo "FAILED: $1"; [ -f "$2" ] && sed 's/^/    /' "$2"; status=1; }

# Writes each sample of document $1 into $2/NN-KIND/sample.
extract() {
  awk -v out="$2" '
    state == "fence" {
      if ($0 ~ /^```/) { state = "body"; next }
      print "marker without a code block at line " FNR > "/dev/stderr"; exit 1
    }
    state == "body" {
      if ($0 ~ /^```[ \t]*$/) { state = ""; close(file); next }
      print > file; next
    }
    match($0, /^<!-- check: [a-z-]+ -->[ \t]*$/) {
      kind = $0; sub(/^<!-- check: /, "", kind); sub(/ -->.*/, "", kind)
      n++; dir = sprintf("%s/%02d-%s", out, n, kind)
      system("mkdir -p \"" dir "\""); file = dir "/sample"; state = "fence"
    }
    END { if (state != "") { print "unterminated sample" > "/dev/stderr"; exit 1 } }
  ' "$1"
}

# Runs shell block $1 in directory $2.
run_block() {
  (cd "$2" && sh -e "$1") >"$2/log" 2>&1
}

for doc in "$@"; do
  name=$(basename "$doc" .md)
  out=$scratch/$name
  mkdir -p "$out"
  extract "$doc" "$out" || { echo "FAILED: $doc: samples cannot be read"; status=1; continue; }
  builder=$(ls -d "$out"/*-build 2>/dev/null | head -n 1)
  javabuilder=$(ls -d "$out"/*-java-build 2>/dev/null | head -n 1)
  first_run=$(ls -d "$out"/*-run 2>/dev/null | head -n 1)
  for dir in "$out"/*-*; do
    [ -d "$dir" ] || continue
    label="$doc sample $(basename "$dir")"
    case $dir in
      *-run)
        if [ -z "$builder" ]; then fail "$label: $doc has no build block" /dev/null; continue; fi
        cp "$dir/sample" "$dir/app.c"
        if ! run_block "$builder/sample" "$dir"; then fail "$label: build" "$dir/log"; continue; fi
        if ! (cd "$dir" && cc -Wall -Wextra -Werror -c app.c -o warnings.o \
                $(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags velutil)) \
             >"$dir/log" 2>&1; then
          fail "$label: warnings" "$dir/log"; continue
        fi
        if ! (cd "$dir" && ./app) >"$dir/log" 2>&1; then fail "$label: run" "$dir/log"; continue; fi
        ;;
      *-cmake)
        if [ -z "$first_run" ]; then fail "$label: $doc has no run sample to build" /dev/null; continue; fi
        cp "$dir/sample" "$dir/CMakeLists.txt"
        cp "$first_run/sample" "$dir/app.c"
        if ! { "$cmake" -S "$dir" -B "$dir/build" -DCMAKE_PREFIX_PATH="$prefix" \
                 -DCMAKE_C_COMPILER="$compiler" && "$cmake" --build "$dir/build"; } \
             >"$dir/log" 2>&1; then
          fail "$label: build" "$dir/log"; continue
        fi
        if ! (cd "$dir" && ./build/app) >"$dir/log" 2>&1; then fail "$label: run" "$dir/log"; continue; fi
        ;;
      *-java)
        if [ ! -f "$prefix/share/java/velmo.jar" ]; then echo "skipped: $label (no velmo.jar)"; continue; fi
        if [ -z "$javabuilder" ]; then fail "$label: $doc has no java-build block" /dev/null; continue; fi
        class=$(sed -n 's/^public class \([A-Za-z0-9_]*\).*/\1/p' "$dir/sample" | head -n 1)
        cp "$dir/sample" "$dir/$class.java"
        if ! run_block "$javabuilder/sample" "$dir"; then fail "$label: build and run" "$dir/log"; continue; fi
        ;;
      *-build|*-java-build) continue ;;
      *) fail "$label: unknown kind of sample" /dev/null; continue ;;
    esac
    echo "ok: $label"
  done
done
[ $status -eq 0 ] && echo "every sample builds and runs"
exit $status
