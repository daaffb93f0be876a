#!/usr/bin/env bash
# Runs one test program for ctest; its exit status is the test's verdict
# (tests/support/test_main.cpp: 0 passed, 77 skipped, else failed).
# gtest_discover_tests also tells ctest to call a test skipped whenever its
# output holds gtest's skip marker, wherever that comes from (a child run's
# output shown in a failure, say), and a later property cannot take that
# rule back; so the marker is reworded here and only the status counts.
# A Windows program's line ends (CR LF, under wine) lose their CR, so that
# the discovery reads its test names whole.
"$@" 2>&1 | LC_ALL=C sed -u 's/\[  SKIPPED \]/[  skipped ]/g; s/\r$//'
exit "${PIPESTATUS[0]}"
