#!/bin/sh
# Usage: fresh_test.sh BUILD_DIR BINARY SOURCES [BINARY SOURCES]...
# Fails when a binary is missing, lies outside BUILD_DIR, or is older than a
# source it is built from (SOURCES: a file of paths, one a line).
set -u
build=$(cd "$1" && pwd -P)
shift
status=0
while [ $# -ge 2 ]; do
  binary=$1
  sources=$2
  shift 2
  if [ ! -x "$binary" ]; then
    echo "$binary is missing: build before testing"
    status=1
    continue
  fi
  real=$(cd "$(dirname "$binary")" && pwd -P)/$(basename "$binary")
  case $real in
    "$build"/*) ;;
    *) echo "$binary is not in the build tree $build"; status=1 ;;
  esac
  while IFS= read -r source; do
    [ -n "$source" ] || continue
    if [ "$source" -nt "$binary" ]; then
      echo "$binary is older than $source: build before testing"
      status=1
    fi
  done < "$sources"
done
exit $status
