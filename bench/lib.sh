# shellcheck shell=bash disable=SC2034,SC2154 # the variables are the sourcing script's
# Sourced by the benchmark's scripts (bench/run, bench/against): builds
# the benchmark's programs and veskaro, and makes the tree and the lists.
# Expects $repo, $sizes and $veskaro (empty: build it); sets $build,
# $floor, $listing_floor, $measure, $veskaro, $root and $lists.

# The drive mapping of the caller's environment would change what is measured.
for var in $(compgen -e | grep '^VESKARO_' || true); do unset "$var"; done
export LC_ALL=C.UTF-8

build=${VESKARO_BENCH_BUILD:-$repo/build-bench}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
echo "building ..." >&2
cmake -S "$repo/bench" -B "$build/tools" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/tools" >/dev/null
if [ -z "$veskaro" ]; then
  cmake -S "$repo" -B "$build/program" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVESKARO_TESTS=OFF >/dev/null
  cmake --build "$build/program" --target veskaro >/dev/null
  veskaro=$build/program/veskaro
fi
veskaro=$(cd "$(dirname "$veskaro")" && pwd)/$(basename "$veskaro")
floor=$build/tools/floor
listing_floor=$build/tools/listing_floor
measure=$build/tools/measure

echo "generating the tree and lists of $sizes lines ..." >&2
root=$(python3 "$repo/bench/generate" --sizes "$sizes")
lists=$root/lists

# The Perl one-liner, as a user would write it (the single quotes keep it
# for Perl).
# shellcheck disable=SC2016
perl_line='s/\r?\n\z//; print "$_\r\n" if -d'

median() { sort -g | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
