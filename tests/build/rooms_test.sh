#!/bin/sh
# The rooms' include check (cmake/check_includes.sh) over a small tree of
# its own: each wrong include is refused with its file and line, a room's
# allowed includes and the system headers of the host room pass.
# Usage: rooms_test.sh SOURCE_DIR
set -u
check="$1/cmake/check_includes.sh"
tree=$(mktemp -d) || exit 1
trap 'rm -rf "$tree"' EXIT
status=0
mkdir -p "$tree/platform/dos" "$tree/platform/host" "$tree/services/probe" "$tree/app"

# expect CASE PASSES|"MESSAGE" ROOM ALLOWED SYSTEM_CALLS FILE CONTENT
expect() {
  name=$1 want=$2 room=$3 allowed=$4 calls=$5 file=$6
  printf '%s\n' "$7" >"$tree/$file"
  out=$(sh "$check" "$tree" "$room" "$allowed" "$calls" "$file" 2>&1)
  got=$?
  if [ "$want" = passes ]; then
    [ "$got" = 0 ] && [ -z "$out" ] && return
    echo "$name: refused what its room allows (status $got): $out"
  else
    [ "$got" != 0 ] && printf '%s\n' "$out" | grep -qF -- "$want" && return
    echo "$name: wanted status 1 and \"$want\", got status $got: $out"
  fi
  status=1
}

expect "dos over the interfaces" passes platform/dos platform no platform/dos/a.cpp \
'#include "platform/dos/a.h"
#include "platform/host_fs.h"
#include <cerrno>
#include "a.h"'
expect "dos over the host" 'platform/dos/b.cpp:3: "platform/host/terminal.h" is in platform/host' \
  platform/dos platform no platform/dos/b.cpp \
'#include "platform/dos/b.h"
// #include "platform/host/terminal.h" in a comment is no include
  #  include "platform/host/terminal.h"'
expect "services over the host" 'services/probe/p.cpp:1: "platform/host/posix_host_fs.h" is in platform/host' \
  services platform no services/probe/p.cpp '#include "platform/host/posix_host_fs.h"'
expect "services over the DOS view" '"platform/dos/dos_view.h" is in platform/dos' \
  services platform no services/probe/q.h '#include "platform/dos/dos_view.h"'
expect "app over the tests" 'app/f.cpp:2: "tests/support/memory_dos.h" is in tests' \
  app "services platform platform/dos platform/screen" no app/f.cpp \
'#include "app/f.h"
#include "tests/support/memory_dos.h"'
expect "a path up the tree" 'platform/dos/c.h:1: "../host/write_all.h": an include names its header' \
  platform/dos platform no platform/dos/c.h '#include "../host/write_all.h"'
expect "a system call outside the host" 'platform/dos/d.cpp:2: <sys/stat.h> is a header of system calls' \
  platform/dos platform no platform/dos/d.cpp \
'#include <string>
#include <sys/stat.h>'
expect "unistd outside the host" '<unistd.h> is a header of system calls' \
  services platform no services/probe/r.cpp '#include <unistd.h>'
expect "system calls in the host" passes platform/host "platform platform/screen" yes platform/host/h.cpp \
'#include "platform/host/h.h"
#include "platform/screen/cp437.h"
#include <sys/stat.h>
#include <liburing.h>
#include <unistd.h>'

# Every wrong line of a file is named, not only the first.
printf '#include "platform/host/a.h"\n#include "services/b.h"\n' >"$tree/platform/dos/e.cpp"
out=$(sh "$check" "$tree" platform/dos platform no platform/dos/e.cpp)
[ "$(printf '%s\n' "$out" | grep -c 'platform/dos/e.cpp:[12]:')" = 2 ] ||
  { echo "two wrong lines, named: $out"; status=1; }

exit $status
