#!/bin/sh
# Usage: check_includes.sh ROOT ROOM ALLOWED_ROOMS SYSTEM_CALLS FILE...
# Fails, naming each offending line, when a FILE (a path under ROOT) of ROOM
# includes a header of a room that ALLOWED_ROOMS (blank-separated) does not
# name, or, unless SYSTEM_CALLS is "yes", a header through which a program
# makes system calls (POSIX, Linux, liburing, Win32). Every header is reached from
# the one include root, so this check is what makes the build refuse a
# wrong include. A header's room is its directory: `platform` (the
# interfaces, platform/*.h), `platform/<name>`, `services`, `app`, `tests`;
# an include without a directory is the including file's own room's.
set -u
root=$1
room=$2
allowed=$3
system_calls=$4
shift 4
cd "$root" || exit 1
[ $# -gt 0 ] || exit 0

awk -v room="$room" -v allowed=" $room $allowed " -v system_calls="$system_calls" '
  function room_of(header, parts, n) {
    n = split(header, parts, "/")
    if (n == 1) return room
    if (parts[1] == "platform") return n == 2 ? "platform" : "platform/" parts[2]
    return parts[1]
  }
  /^[ \t]*#[ \t]*include[ \t]*["<]/ {
    line = $0
    sub(/^[ \t]*#[ \t]*include[ \t]*/, "", line)
    delimiter = substr(line, 1, 1)
    header = substr(line, 2)
    sub(/[">].*/, "", header)
    where = FILENAME ":" FNR ": "
    if (delimiter == "<") {
      if (system_calls != "yes" &&
          header ~ /^(unistd\.h|fcntl\.h|dirent\.h|poll\.h|termios\.h|signal\.h|csignal|pthread\.h|sched\.h|spawn\.h|pwd\.h|grp\.h|dlfcn\.h|mntent\.h|liburing\.h|liburing\/.*|sys\/.*|linux\/.*|asm\/.*|windows\.h|winbase\.h|io\.h|conio\.h)$/) {
        print where "<" header "> is a header of system calls; " room " makes none"
        wrong = 1
      }
      next
    }
    if (header ~ /(^|\/)\.\.?\//) {
      print where "\"" header "\": an include names its header from the root of the tree"
      wrong = 1
      next
    }
    of = room_of(header)
    if (index(allowed, " " of " ") == 0) {
      rooms = allowed
      gsub(/^ +| +$/, "", rooms)
      print where "\"" header "\" is in " of "; " room " may include only from " rooms
      wrong = 1
    }
  }
  END { exit wrong }
' "$@"
