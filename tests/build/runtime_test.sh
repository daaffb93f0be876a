#!/bin/sh
# Usage: runtime_test.sh BINARY static|shared static|shared
# The libraries BINARY needs at run time are what the build says: the C++
# runtime (libstdc++, libgcc_s) linked in or shared as the first argument
# says (VESKARO_STATIC_CXX_RUNTIME), liburing as the second says
# (VESKARO_STATIC_LIBURING); the C library is shared either way. With both
# linked in, the dynamic section names the C library and its loader alone,
# and ldd finds nothing else either (the kernel's vDSO aside).
set -u
binary=$1
want_cxx=$2
want_uring=$3
needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [ -z "$needed" ]; then
  echo "$binary: no shared library named (is readelf there?)"
  exit 1
fi
status=0
case $needed in *libc.so*) ;; *) echo "$binary: the C library is not shared"; status=1 ;; esac

# check WHAT WANT HAS: one library linked in or shared as the build says.
check() {
  if [ "$2" = static ] && [ "$3" = yes ]; then
    echo "$binary needs the shared $1 although it is to be linked in:"
    echo "$needed"
    status=1
  fi
  if [ "$2" = shared ] && [ "$3" = no ]; then
    echo "$binary does not need the shared $1 although it is to be shared:"
    echo "$needed"
    status=1
  fi
}
cxx=no
case $needed in *libstdc++*|*libgcc_s*) cxx=yes ;; esac
check "C++ runtime" "$want_cxx" $cxx
uring=no
case $needed in *liburing*) uring=yes ;; esac
check liburing "$want_uring" $uring

if [ "$want_cxx" = static ] && [ "$want_uring" = static ]; then
  others=$(printf '%s\n' $needed | grep -v -e '^libc\.so\.6$' -e '^ld-linux[-a-z0-9_.]*\.so\.[0-9]*$')
  if [ -n "$others" ]; then
    echo "$binary needs shared libraries besides the C library:"
    echo "$others"
    status=1
  fi
  if ! command -v ldd >/dev/null 2>&1; then
    echo "ldd is not installed"
    exit 1
  fi
  found=$(ldd "$binary") || { echo "ldd $binary failed: $found"; exit 1; }
  others=$(printf '%s\n' "$found" | sed 's/^[[:space:]]*//; s/ .*//' |
           grep -v -e '^linux-vdso\.so\.1$' -e '^libc\.so\.6$' -e '^/.*/ld-linux[-a-z0-9_.]*\.so\.[0-9]*$')
  if [ -n "$others" ]; then
    echo "ldd finds libraries besides the C library and its loader for $binary:"
    echo "$found"
    status=1
  fi
  case $found in *libc.so.6*) ;; *) echo "ldd finds no C library for $binary:"; echo "$found"; status=1 ;; esac
fi
exit $status
