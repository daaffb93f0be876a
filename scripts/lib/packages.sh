# Sourced by scripts/demo and scripts/check: makes sure the Debian packages
# of scripts/packages that a script needs are installed before it builds.

packages_file="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/packages"

# packages_of GROUP...: the packages of those groups, in the file's order.
packages_of() {
  awk -v groups=" $* " '!/^#/ && NF >= 2 && index(groups, " " $1 " ") { print $2 }' "$packages_file"
}

# missing_packages PACKAGE...: those of them that dpkg does not have installed.
missing_packages() {
  local installed
  installed=$(dpkg-query -W -f='${db:Status-Abbrev}${Package}\n' "$@" 2>/dev/null | sed -n 's/^ii //p' || true)
  local package
  for package; do
    grep -q -x -F -e "$package" <<<"$installed" || echo "$package"
  done
}

# install_packages WHO GROUP...: installs what is missing of the groups'
# packages as root; as anyone else prints the command that would do it and
# exits 1. WHO names the script in its messages. On a system without dpkg
# the packages are not looked for: the build says what it lacks.
install_packages() {
  local who=$1
  shift
  command -v dpkg-query >/dev/null 2>&1 || return 0
  local wanted missing
  mapfile -t wanted < <(packages_of "$@")
  mapfile -t missing < <(missing_packages "${wanted[@]}")
  [ ${#missing[@]} -eq 0 ] && return 0
  local install=(apt-get install -y --no-install-recommends "${missing[@]}")
  if [ "$(id -u)" != 0 ]; then
    # A package the package lists do not know needs them fetched first.
    local update=""
    local package
    for package in "${missing[@]}"; do
      apt-cache show --no-all-versions "$package" >/dev/null 2>&1 || update="sudo apt-get update && "
    done
    echo "$who: these Debian packages are missing: ${missing[*]}; install them with:" >&2
    echo "${update}sudo ${install[*]}" >&2
    exit 1
  fi
  command -v apt-get >/dev/null 2>&1 || {
    echo "$who: these Debian packages are missing, and there is no apt-get: ${missing[*]}" >&2
    exit 1
  }
  echo "$who: installing ${missing[*]}"
  local log
  log=$(mktemp "${TMPDIR:-/tmp}/veskaro-apt-XXXXXX")
  # The package lists may be empty (a new machine) or old: fetched once,
  # before the one install.
  if ! { DEBIAN_FRONTEND=noninteractive apt-get update &&
         DEBIAN_FRONTEND=noninteractive "${install[@]}"; } </dev/null >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "$who: apt-get could not install ${missing[*]}" >&2
    exit 1
  fi
  rm -f "$log"
}
