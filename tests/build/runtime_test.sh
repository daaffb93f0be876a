#!/bin/sh
# Usage: runtime_test.sh BINARY static|shared
# Fails when BINARY's dynamic section names libstdc++ or libgcc_s although
# the C++ runtime is to be linked in (static), or names no libstdc++
# although it is to be shared; the C library is shared either way.
set -u
binary=$1
want=$2
needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [ -z "$needed" ]; then
  echo "$binary: no shared library named (is readelf there?)"
  exit 1
fi
status=0
case $needed in *libc.so*) ;; *) echo "$binary: the C library is not shared"; status=1 ;; esac
cxx=no
case $needed in *libstdc++*|*libgcc_s*) cxx=yes ;; esac
if [ "$want" = static ] && [ $cxx = yes ]; then
  echo "$binary needs the shared C++ runtime although it is to be linked in:"
  echo "$needed"
  status=1
fi
if [ "$want" = shared ] && [ $cxx = no ]; then
  echo "$binary does not need the shared C++ runtime although it is to be shared:"
  echo "$needed"
  status=1
fi
exit $status
