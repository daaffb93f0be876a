#!/usr/bin/env bash
# install_test.sh prefix|deb SOURCE_DIR BUILD_DIR VERSION CPACK [DEPENDS]
#
# prefix: `cmake --install` of the build tree under a scratch prefix.
# deb:    the Debian package that CPack makes of the build tree, checked as a
#         file and then installed and purged with dpkg in a scratch root whose
#         package database is a copy of this machine's (so the dependencies
#         are checked against what is really installed, and the machine itself
#         is never touched).
# Either way the installed tree must hold exactly the program, its manual
# page and its documents; the installed veskaro, found on PATH, must clean a
# copy of the installed sample; and the installed page must render without a
# warning. DEPENDS `libc6` says the build links everything but the C library
# into the program: the package's Depends is then libc6 alone, and the
# installed program needs no other shared library (`any` or none: not
# checked). Exit 77 means the machine lacks a tool the test needs.
set -Eeuo pipefail

mode=$1 source_dir=$2 build_dir=$3 version=$4 cpack=$5 depends=${6:-any}
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND" >&2' ERR

need() { command -v "$1" >/dev/null 2>&1 || skip "$1 is not installed ($2)"; }
need groff "to render the manual page"
need gzip "to read the manual page"
need setsid "to run veskaro without a controlling terminal"
if [ "$mode" = deb ]; then
  need dpkg "to install the package"
  need dpkg-deb "to read the package"
  need dpkg-shlibdeps "for the package's library dependencies: apt-get install dpkg-dev"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/veskaro-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM HUP

# What every install holds, relative to its prefix: directories end in "/".
expected_tree() {
  printf '%s\n' bin/ bin/veskaro share/ share/man/ share/man/man1/ share/man/man1/veskaro.1.gz \
    share/doc/ share/doc/veskaro/ share/doc/veskaro/README.md share/doc/veskaro/copyright \
    share/doc/veskaro/changelog.gz share/doc/veskaro/examples/
  (cd "$source_dir/examples" && find . -mindepth 1 \( -type d -printf 'share/doc/veskaro/examples/%P/\n' \) \
    -o -printf 'share/doc/veskaro/examples/%P\n')
}

# check_tree PREFIX: exactly the expected files, with the modes Debian wants,
# and the documents equal to their sources.
check_tree() {
  local prefix=$1
  diff -u <(expected_tree | sort) \
          <(cd "$prefix" && find . -mindepth 1 \( -type d -printf '%P/\n' \) -o -printf '%P\n' | sort) \
    || fail "the installed tree under $prefix is not what was expected (- expected, + installed)"
  local wrong
  wrong=$(cd "$prefix" && find . -mindepth 1 \( -path ./bin/veskaro -o -type d \) ! -perm 0755 -printf '%m %P\n'
          find . -type f ! -path ./bin/veskaro ! -perm 0644 -printf '%m %P\n')
  [ -z "$wrong" ] || fail "wrong permissions under $prefix:"$'\n'"$wrong"
  local doc=$prefix/share/doc/veskaro
  diff -r "$source_dir/examples" "$doc/examples" || fail "the installed sample differs from examples/"
  cmp "$source_dir/README.md" "$doc/README.md" || fail "the installed README differs"
  cmp "$source_dir/packaging/changelog" <(gzip -dc "$doc/changelog.gz") || fail "changelog.gz is not packaging/changelog"
  grep -q "^Copyright: 2026 VESKARO project$" "$doc/copyright" || fail "copyright has no Copyright field"
  diff <(sed -n '/^Permission/,$p' "$source_dir/LICENSE") \
       <(sed -n '/^License: Expat$/,$p' "$doc/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//') ||
    fail "copyright does not carry the licence text of LICENSE (- LICENSE, + copyright)"
  local page=$prefix/share/man/man1/veskaro.1.gz
  cmp "$source_dir/docs/veskaro.1" <(gzip -dc "$page") || fail "the installed manual page is not docs/veskaro.1"
  # gzip -9n: no file name (flags 0), no time stamp, best compression (XFL 2).
  local header
  header=$(od -An -tx1 -N10 "$page" | tr -d ' \n')
  [ "${header:6:12}" = 000000000002 ] || fail "the manual page is not compressed with gzip -9n (header $header)"
}

# check_libraries PREFIX: with DEPENDS libc6, the installed program needs no
# shared library but the C library and its loader (ldd, the vDSO aside).
check_libraries() {
  [ "$depends" = libc6 ] || return 0
  need ldd "to list the program's shared libraries"
  local found others
  found=$(ldd "$1/bin/veskaro") || fail "ldd $1/bin/veskaro failed: $found"
  others=$(printf '%s\n' "$found" | sed 's/^[[:space:]]*//; s/ .*//' |
           { grep -v -e '^linux-vdso\.so\.1$' -e '^libc\.so\.6$' -e '^/.*/ld-linux[-a-z0-9_.]*\.so\.[0-9]*$' || true; })
  [ -z "$others" ] || fail "the installed program needs more than the C library:"$'\n'"$found"
}

# check_program PREFIX: the veskaro that PATH finds is the installed one, and
# it cleans a copy of the installed sample.
check_program() {
  local prefix=$1 work=$scratch/work
  local found
  found=$(PATH="$prefix/bin:$PATH" command -v veskaro)
  [ "$found" = "$prefix/bin/veskaro" ] || fail "veskaro on PATH is $found, not the installed one"
  mkdir "$work"
  cp -R "$prefix/share/doc/veskaro/examples/." "$work/"
  local status=0
  # No controlling terminal, no drive mappings from the caller's environment.
  (cd "$work" && unset $(compgen -e | grep '^VESKARO_' || true) &&
     PATH="$prefix/bin:$PATH" TERM=dumb setsid -w veskaro okfile.txt </dev/null >"$scratch/run.out" 2>"$scratch/run.err") \
    || status=$?
  [ "$status" -eq 0 ] || fail "veskaro okfile.txt ended with status $status; stdout: $(cat "$scratch/run.out"); stderr: $(cat "$scratch/run.err")"
  printf 'AREAS\\NODELIST\\\r\nAREAS\\UTILS\\\r\nAREAS\\FIDONEWS\\\r\n' >"$scratch/expected"
  cmp "$scratch/expected" "$work/okfile.txt" ||
    fail "okfile.txt after the run is not the three kept entries in CR LF lines:"$'\n'"$(od -c "$work/okfile.txt")"
  [ ! -e "$work/okfile.tmp" ] || fail "okfile.tmp was left behind"
  grep -q "Done!" "$scratch/run.out" || fail "veskaro did not show Done!; stdout: $(cat "$scratch/run.out")"
  rm -rf "$work"
}

# check_page PREFIX: the installed page renders with groff, and with man when
# there is one, with nothing at all on standard error.
check_page() {
  local page=$1/share/man/man1/veskaro.1.gz
  gzip -dc "$page" >"$scratch/veskaro.1"
  LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -P-bou "$scratch/veskaro.1" >"$scratch/page" 2>"$scratch/page.err" ||
    fail "groff failed on the manual page: $(cat "$scratch/page.err")"
  [ ! -s "$scratch/page.err" ] || fail "groff warns about the manual page:"$'\n'"$(cat "$scratch/page.err")"
  grep -q "^NAME" "$scratch/page" && grep -q "veskaro" "$scratch/page" ||
    fail "the rendered manual page has no NAME section naming veskaro"
  if command -v man >/dev/null 2>&1; then
    LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat man --warnings -l "$page" >"$scratch/page" 2>"$scratch/page.err" ||
      fail "man -l failed on the manual page: $(cat "$scratch/page.err")"
    [ ! -s "$scratch/page.err" ] || fail "man -l warns about the manual page:"$'\n'"$(cat "$scratch/page.err")"
    grep -q "veskaro" "$scratch/page" || fail "man -l shows no veskaro"
  fi
}

case $mode in
prefix)
  prefix=$scratch/opt/veskaro
  cmake --install "$build_dir" --prefix "$prefix" >"$scratch/install.log" ||
    fail "cmake --install failed: $(cat "$scratch/install.log")"
  check_tree "$prefix"
  check_libraries "$prefix"
  check_program "$prefix"
  check_page "$prefix"
  ;;
deb)
  arch=$(dpkg --print-architecture)
  "$cpack" --config "$build_dir/CPackConfig.cmake" -G DEB -B "$scratch/packages" >"$scratch/cpack.log" 2>&1 ||
    fail "cpack failed:"$'\n'"$(cat "$scratch/cpack.log")"
  deb=$scratch/packages/veskaro_${version}_${arch}.deb
  [ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(ls "$scratch/packages")"

  field() { dpkg-deb -f "$deb" "$1"; }
  for expect in "Package=veskaro" "Version=$version" "Architecture=$arch" "Section=utils" "Priority=optional"; do
    [ "$(field "${expect%%=*}")" = "${expect#*=}" ] || fail "control field ${expect%%=*} is '$(field "${expect%%=*}")', not '${expect#*=}'"
  done
  [[ $(field Maintainer) == "VESKARO project <"*">" ]] || fail "Maintainer is '$(field Maintainer)'"
  [[ $(field Depends) == *"libc6 (>= "* ]] || fail "Depends '$(field Depends)' was not computed from the binary"
  if [ "$depends" = libc6 ]; then
    [[ $(field Depends) =~ ^libc6\ \(\>=\ [0-9][^,\)]*\)$ ]] ||
      fail "Depends is '$(field Depends)', not the C library alone (libc6)"
  fi
  [ -n "$(field Description | sed -n '2p')" ] || fail "the description has no long part"
  odd=$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')
  [ -z "$odd" ] || fail "files not owned by root:"$'\n'"$odd"

  # The package's own files, as installed by dpkg into a root of their own.
  root=$scratch/root admin=$scratch/root/var/lib/dpkg
  mkdir -p "$admin/updates" "$admin/info"
  cp /var/lib/dpkg/status "$admin/status"
  dpkg_root() { dpkg --root="$root" $([ "$(id -u)" -eq 0 ] || echo --force-not-root) "$@"; }
  dpkg_root -i "$deb" >"$scratch/dpkg.log" 2>&1 || fail "dpkg -i failed:"$'\n'"$(cat "$scratch/dpkg.log")"
  state=$(dpkg-query --admindir="$admin" -W -f='${Status} ${Version}' veskaro 2>/dev/null)
  [ "$state" = "install ok installed $version" ] || fail "after dpkg -i the package is '$state'"
  mv "$root/var" "$scratch/var" # the tree check wants the installed files alone
  check_tree "$root/usr"
  mv "$scratch/var" "$root/var"
  if command -v readelf >/dev/null 2>&1; then
    sections=$(readelf -SW "$root/usr/bin/veskaro" | { grep -oE '\.(symtab|debug_[a-z]+|comment)\b' || true; } | sort -u | tr '\n' ' ')
    [ -z "$sections" ] || fail "the packaged binary is not stripped: it has $sections"
  fi
  check_libraries "$root/usr"
  check_program "$root/usr"
  check_page "$root/usr"

  dpkg_root --purge veskaro >"$scratch/dpkg.log" 2>&1 || fail "dpkg --purge failed:"$'\n'"$(cat "$scratch/dpkg.log")"
  left=$(cd "$root" && find . -mindepth 1 ! -path './var*')
  [ -z "$left" ] || fail "the purge left files behind:"$'\n'"$left"
  dpkg-query --admindir="$admin" -W veskaro >/dev/null 2>&1 && fail "the package is still known after the purge"
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
echo "veskaro installs ($mode), runs on the sample and its manual page renders"
