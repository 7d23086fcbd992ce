#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Every name a library exports (its symbols/ lists) is declared in a public
# header with a comment that says what it is: a comment that ends on the
# line right before the declaration, or one on the declaration's own lines.
# A native method of a Java class (Java_<package>_<Class>_<method>) is
# declared by that class instead: its native declaration in the class's
# source under JAVA_DIR needs the comment. The reference that doxygen makes
# of the headers is only as good as these comments.
# Usage: check_api_comments.sh [-j JAVA_DIR] SYMBOLS_DIR... -- HEADER...
set -u
java_dir=""
if [ "${1:-}" = "-j" ]; then java_dir=$2; shift 2; fi
symbol_dirs=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do symbol_dirs="$symbol_dirs $1"; shift; done
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || { echo "usage: $0 [-j JAVA_DIR] SYMBOLS_DIR... -- HEADER..."; exit 2; }

names=$(for dir in $symbol_dirs; do cat "$dir"/*.txt; done |
        grep -E '^[A-Za-z_][A-Za-z0-9_]*$' | sort -u)

# Prints "name file:line documented|undocumented" for every declaration in
# the sources given, with comments and string literals taken out before the
# code is read. Declarations are read at brace depth DEPTH: 0 in C headers,
# 1 (the members of a class) in Java sources.
declarations() {
  depth=$1; shift
  awk -v decl_depth="$depth" '
    # The line with comments and literals blanked; sets has_comment when
    # the line holds (part of) a comment and ends_comment when the last
    # thing on it is the end of a comment or a line comment.
    function strip(line,    out, i, c, n) {
      out = ""; has_comment = in_comment; ends_comment = 0; n = length(line)
      for (i = 1; i <= n; i++) {
        c = substr(line, i, 1)
        if (in_comment) {
          if (c == "*" && substr(line, i + 1, 1) == "/") {
            in_comment = 0; i++; ends_comment = 1
          }
          continue
        }
        if (c == "/" && substr(line, i + 1, 1) == "*") {
          in_comment = 1; has_comment = 1; i++; continue
        }
        if (c == "/" && substr(line, i + 1, 1) == "/") {
          has_comment = 1; ends_comment = 1; break
        }
        if (c == "\"" || c == "'\''") {
          q = c; out = out " "
          for (i++; i <= n && substr(line, i, 1) != q; i++)
            if (substr(line, i, 1) == "\\") i++
          continue
        }
        if (c != " " && c != "\t") ends_comment = 0
        out = out c
      }
      if (in_comment) ends_comment = 0
      return out
    }
    # A statement is done at a line ending in ";", "{" or "}", or at a
    # preprocessor line (a macro that declares is read as one line).
    function flush(    i, rest, name, documented) {
      if (stmt == "") return
      documented = before_ok || stmt_comment
      rest = stmt
      while (match(rest, /[A-Za-z_][A-Za-z0-9_]*[ \t]*(\(|\[|;|=|__attribute__|$)/)) {
        name = substr(rest, RSTART, RLENGTH)
        sub(/[ \t]*(\(|\[|;|=|__attribute__)?$/, "", name)
        if (!(name in seen_here)) {
          seen_here[name] = 1
          print name, FILENAME ":" stmt_line, (documented ? "documented" : "undocumented")
        }
        rest = substr(rest, RSTART + RLENGTH)
      }
      stmt = ""; stmt_comment = 0
      for (name in seen_here) delete seen_here[name]
    }
    FNR == 1 { flush(); in_comment = 0; depth = 0; prev_ends_comment = 0 }
    {
      code = strip($0)
      trimmed = code; gsub(/^[ \t]+|[ \t]+$/, "", trimmed)
      if (trimmed == "") {
        if (!has_comment) { flush(); prev_ends_comment = 0 }
        else { if (stmt != "") stmt_comment = 1; prev_ends_comment = ends_comment }
        next
      }
      if (substr(trimmed, 1, 1) == "#") { flush(); prev_ends_comment = 0; next }
      # Only what is declared outside a body (a function, a struct or an
      # initialiser) counts: names used inside bodies are not declared there.
      if (depth == decl_depth) {
        if (stmt == "") { stmt_line = FNR; before_ok = prev_ends_comment }
        stmt = stmt " " code
        if (has_comment) stmt_comment = 1
      }
      opens = gsub(/\{/, "{", code); closes = gsub(/\}/, "}", code)
      if (depth == decl_depth && opens > 0) {
        # Keep what comes before the body: the declaration of an inline
        # function or of an initialised variable.
        stmt = substr(stmt, 1, index(stmt, "{") - 1)
        flush()
      }
      depth += opens - closes
      if (depth < 0) depth = 0
      if (depth == decl_depth && trimmed ~ /[;}]$/) flush()
      prev_ends_comment = ends_comment
    }
    END { flush() }
  ' "$@"
}

headers_out=${TMPDIR:-/tmp}/velmo-api-comments.$$
trap 'rm -f "$headers_out"' EXIT
declarations 0 "$@" > "$headers_out"

status=0
for name in $names; do
  case $name in
    Java_*)
      [ -n "$java_dir" ] || continue
      method=${name##*_}
      class_path=$(printf '%s' "${name#Java_}" | sed 's/_[^_]*$//; s|_|/|g')
      source="$java_dir/$class_path.java"
      if [ ! -f "$source" ]; then
        echo "$name: no class declares it ($source is missing)"; status=1; continue
      fi
      found=$(declarations 1 "$source" | awk -v n="$method" '$1 == n')
      where=$source
      ;;
    *)
      found=$(awk -v n="$name" '$1 == n' "$headers_out")
      where="a public header"
      ;;
  esac
  if [ -z "$found" ]; then
    echo "$name: not declared in $where"; status=1
  elif ! printf '%s\n' "$found" | grep -q ' documented$'; then
    echo "$name: no comment right before its declaration at $(printf '%s\n' "$found" | awk 'NR == 1 { print $2 }')"
    status=1
  fi
done
exit $status
