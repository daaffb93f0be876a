#!/bin/sh
# Usage: wine_run.sh WINE PROGRAM ARGS...: runs a Windows program under wine
# for ctest. wine keeps its server's socket in a directory under TMPDIR
# that every wine process of the prefix must find, so wine is given the
# system's TMPDIR; the test's own temporary directory reaches the program
# as VESKARO_TEST_TEMP (a Unix path, which wine shows on drive Z:).
wine=$1
shift
VESKARO_TEST_TEMP=${TMPDIR:-/tmp}
export VESKARO_TEST_TEMP
TMPDIR=${VESKARO_WINE_TMPDIR:-/tmp}
export TMPDIR
exec "$wine" "$@"
