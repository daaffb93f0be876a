#!/bin/sh
# The release program holds no test hook: no probe gate (its classes nor its
# variable's name), no test oracle, no operation only tests make. (Whether a
# watch is a fanotify mark is the marks' own question, FanotifyMarks::IsMark,
# which the program asks; the notices hand out no such answer.)
# Usage: hooks_test.sh PROGRAM GATED_PROGRAM
set -u
program=$1
gated=$2
status=0
symbols=$(nm -C "$program") || { echo "nm failed on $program"; exit 1; }
for name in ProbeGate GatedDirPlatform VESKARO_TEST_PROBE_GATE HeldCount RankMatch ChangeNotices::IsMark ErrnoRows \
            MakeDirectory MakeSymlink ChangePermissions DosViewPeer; do
  if printf '%s\n' "$symbols" | grep -q "$name"; then
    echo "$program: symbol $name is in the release program"
    status=1
  fi
  if strings "$program" | grep -q "$name"; then
    echo "$program: string $name is in the release program"
    status=1
  fi
done
# The check can fail: the test build has the gate.
if ! nm -C "$gated" | grep -q SocketProbeGate || ! strings "$gated" | grep -q VESKARO_TEST_PROBE_GATE; then
  echo "$gated: the gate is missing, so the check above proves nothing"
  status=1
fi
exit $status
