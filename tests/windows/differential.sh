#!/bin/bash
# Usage: differential.sh LINUX_VESKARO VESKARO_EXE WINE LOCK_HOLDER_EXE
# The Linux program and veskaro.exe under wine, run on the same tree (a list
# of a few hundred lines on drive D:, mapped with VESKARO_DRIVE_D both ways):
# standard output, standard error, the exit status, the list, the backup
# and the report must be the same bytes for every option set. Then two runs
# meet on one okfile.tmp: a run while another process holds it locked
# (flock on Linux, LockFileEx on Windows) is refused with error 70 on both.
set -u
linux=$1 exe=$2 wine=$3 holder=$4
. "$(dirname "$0")/../support/wine_loader.sh"
# wine's debugging channels are none of the program's output.
export WINEDEBUG=-all
work=$(mktemp -d "${TMPDIR:-/tmp}/veskaro-differential.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

# The tree: directories that exist, names in any case, lines that lead
# nowhere, a line too long and blank ones.
make_tree() {
  local t=$1 i
  mkdir -p "$t/AREAS" "$t/FILES/NODE" "$t/FILES/PTS"
  for i in $(seq 1 120); do mkdir -p "$t/AREAS/A$i"; done
  {
    for i in $(seq 1 320); do
      case $((i % 8)) in
        0) printf 'D:\\AREAS\\A%d\\\r\n' "$i" ;;
        1) printf 'd:\\areas\\a%d\r\n' "$i" ;;
        2) printf 'D:\\GONE\\G%d\\\r\n' "$i" ;;
        3) printf 'D:\\FILES\\NODE\\\r\n' ;;
        4) printf '   \r\n' ;;
        5) printf 'D:\\files\\pts\\\r\n' ;;
        6) printf 'D:\\NOWHERE%d\\\r\n' "$i" ;;
        7) printf 'D:\\AREAS\\A%d\\\r\n' "$((i + 200))" ;;
      esac
    done
  } > "$t/okfile.txt"
}

# wine's own notes on standard error (a volume whose label it cannot read)
# are none of the program's.
strip_wine_notes() {
  grep -v '^wine: ' "$1" >"$1.program"
  mv "$1.program" "$1"
}

# run NAME SIDE ARGS...: one run in a fresh tree; keeps what it shows.
# A run under wine that wine's loader broke at its end is made again in a
# fresh tree, at most twice more.
run() {
  local name=$1 side=$2 tries
  shift 2
  local t="$work/$name.$side"
  for tries in 1 2 3; do
    run_once "$t" "$side" "$@"
    [ "$side" = wine ] && wine_loader_failed "$t.err" || break
    echo "note $name: wine's loader failed as the program ended (run $tries)"
  done
  strip_wine_notes "$t.err"
  # What the run left: its files, by name, with their bytes.
  (cd "$t" && find . -maxdepth 1 -type f | LC_ALL=C sort | while read -r f; do echo "== $f"; cat "$f"; done) >"$t.files"
}

run_once() {
  local t=$1 side=$2
  shift 2
  rm -rf "$t"
  make_tree "$t"
  (
    cd "$t" || exit 99
    if [ "$side" = linux ]; then
      VESKARO_DRIVE_C=$t VESKARO_DRIVE_D=$t "$linux" "$@" </dev/null >"$t.out" 2>"$t.err"
    else
      VESKARO_DRIVE_C="Z:$t" VESKARO_DRIVE_D="Z:$t" "$wine" "$exe" "$@" </dev/null >"$t.out" 2>"$t.err"
    fi
    echo $? >"$t.status"
  )
}

compare() {
  local name=$1 part
  shift
  run "$name" linux "$@"
  run "$name" wine "$@"
  for part in status out err files; do
    if ! cmp -s "$work/$name.linux.$part" "$work/$name.wine.$part"; then
      echo "FAIL $name: $part differs ($*)"
      diff <(od -c "$work/$name.linux.$part") <(od -c "$work/$name.wine.$part") | head -20
      failed=1
    fi
  done
  [ "$failed" = 1 ] || echo "ok $name: status $(cat "$work/$name.linux.status"), $(wc -c <"$work/$name.linux.out") bytes out"
}

compare plain 'D:\okfile.txt'
compare dry-run --dry-run 'D:\okfile.txt'
compare backup --backup 'D:\okfile.txt'
compare report --report 'D:\okfile.txt'
compare report-file --report=report.txt 'D:\okfile.txt'
compare max-drop-over --max-drop=10 'D:\okfile.txt'
compare max-drop-under --max-drop=1000 'D:\okfile.txt'
compare quiet --quiet 'D:\okfile.txt'
compare missing-list 'D:\absent.txt'
compare bad-name 'D:\ok+file.txt'
compare bad-option --no-such-option 'D:\okfile.txt'
compare help --help
compare version --version
compare no-list

# A list whose runs must all have changed something, or the comparison
# above proved little: the plain run dropped lines.
if cmp -s "$work/plain.linux/okfile.txt" <(cd "$work" && make_tree cmp.tree && cat cmp.tree/okfile.txt); then
  echo "FAIL plain: the list was not cleaned"
  failed=1
fi

# Two runs on one okfile.tmp: the second is refused with error 70 while
# another process holds it.
lock_run() {
  local side=$1
  local t="$work/lock.$side"
  rm -rf "$t"
  make_tree "$t"
  : >"$t/okfile.tmp"
  (
    cd "$t" || exit 99
    if [ "$side" = linux ]; then
      flock -x okfile.tmp sleep 30 &
      sleep 0.5
      VESKARO_DRIVE_D=$t "$linux" 'D:\okfile.txt' </dev/null >"$t.out" 2>"$t.err"
      echo $? >"$t.status"
      kill %1
    else
      coproc HOLD { "$wine" "$holder" okfile.tmp 30; }
      read -r line <&"${HOLD[0]}"
      [ "$line" = locked ] || echo "the holder did not lock: $line" >&2
      VESKARO_DRIVE_D="Z:$t" "$wine" "$exe" 'D:\okfile.txt' </dev/null >"$t.out" 2>"$t.err"
      echo $? >"$t.status"
      kill "$HOLD_PID" 2>/dev/null
    fi
    wait
  ) 2>/dev/null
  strip_wine_notes "$t.err"
}
lock_run linux
lock_run wine
for side in linux wine; do
  if [ "$(cat "$work/lock.$side.status")" != 1 ] || ! grep -q '(error 70)' "$work/lock.$side.err"; then
    echo "FAIL lock ($side): status $(cat "$work/lock.$side.status"), $(cat "$work/lock.$side.err")"
    failed=1
  fi
done
cmp -s "$work/lock.linux.out" "$work/lock.wine.out" || { echo "FAIL lock: standard output differs"; failed=1; }
cmp -s "$work/lock.linux.err" "$work/lock.wine.err" || { echo "FAIL lock: standard error differs"; failed=1; }
[ "$failed" = 1 ] || echo "ok lock: refused with error 70 on both"
exit "$failed"
