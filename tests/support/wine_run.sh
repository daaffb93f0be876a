#!/bin/sh
# Usage: wine_run.sh WINE PROGRAM ARGS...: runs a Windows program under wine
# for ctest. wine keeps its server's socket in a directory under TMPDIR
# that every wine process of the prefix must find, so wine is given the
# system's TMPDIR; the test's own temporary directory reaches the program
# as VESKARO_TEST_TEMP (a Unix path, which wine shows on drive Z:).
# A run that wine's loader broke at its end is made again, at most twice
# more; the last run's output and status are the test's.
. "$(dirname "$0")/wine_loader.sh"
wine=$1
shift
VESKARO_TEST_TEMP=${TMPDIR:-/tmp}
export VESKARO_TEST_TEMP
out=$(mktemp "$VESKARO_TEST_TEMP/wine_run.XXXXXX") || exit 1
trap 'rm -f "$out"' EXIT
TMPDIR=${VESKARO_WINE_TMPDIR:-/tmp}
export TMPDIR
tries=1
while :; do
  "$wine" "$@" >"$out" 2>&1
  status=$?
  if [ "$status" -eq 0 ] || [ "$tries" -ge 3 ] || ! wine_loader_failed "$out"; then break; fi
  echo "wine_run.sh: wine's loader failed as the program ended (run $tries); running it again" >&2
  tries=$((tries + 1))
done
cat "$out"
exit "$status"
