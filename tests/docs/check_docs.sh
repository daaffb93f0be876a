#!/bin/sh
# Checks the manual page and the README against the source: the page renders
# without a warning, and every address in the site tables and every option
# is explained in both. Usage: check_docs.sh SOURCE_DIR
set -u
src=$1
page=$src/docs/veskaro.1
status=0

if command -v groff >/dev/null 2>&1; then
  warnings=$(groff -man -Tutf8 -ww "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "groff warns about $page:"
    echo "$warnings"
    status=1
  fi
else
  echo "groff is missing: the page's rendering is not checked"
fi

# Part names to numbers, from services/errors/site.h:
#   inline constexpr std::uint16_t kFlow = 0x0001;
parts=$(sed -n 's/.*constexpr std::uint16_t \(k[A-Za-z]*\) = 0x\([0-9A-Fa-f]\{4\}\);.*/\1 \2/p' \
  "$src/services/errors/site.h")
# Literal sites: Site kName{part::kFlow, 0x000A};
sites=$(grep -ho '{part::k[A-Za-z]*, 0x[0-9A-Fa-f]\{4\}}' \
  "$src/app/sites.h" "$src/services/errors/errors.h" | sort -u)
[ -n "$sites" ] || { echo "no sites found"; exit 1; }
echo "$sites" | while read -r site; do
  name=$(echo "$site" | sed 's/{part::\(k[A-Za-z]*\),.*/\1/')
  step=$(echo "$site" | sed 's/.*0x\([0-9A-Fa-f]\{4\}\)}/\1/' | tr a-f A-F)
  part=$(echo "$parts" | awk -v n="$name" '$1 == n { print toupper($2) }')
  address="$part:$step"
  for doc in "$page" "$src/README.md"; do
    grep -q "$address" "$doc" || { echo "$address is not in $doc"; exit 1; }
  done
done || status=1

# The README's install lines by hand name the packages that the scripts
# install, from scripts/packages, in its order: the line for scripts/demo
# those of the group build, the line for scripts/check all the others.
readme_packages() {
  sed -n "s|^sudo apt-get install --no-install-recommends \(.*[^ ]\) *# $1\$|\1|p" "$src/README.md"
}
listed_packages() {
  awk -v build="$1" '!/^#/ && NF >= 2 && (($1 == "build") == (build == "yes")) { printf "%s%s", sep, $2; sep = " " }' \
    "$src/scripts/packages"
}
for line in "yes scripts/demo" "no and scripts/check"; do
  build=${line%% *} script=${line#* }
  in_readme=$(readme_packages "$script")
  listed=$(listed_packages "$build")
  if [ -z "$listed" ] || [ "$in_readme" != "$listed" ]; then
    echo "the README's install line for $script names: ${in_readme:-(no such line)}"
    echo "scripts/packages has for it: $listed"
    status=1
  fi
done

# Cron gives a job no environment: every cron line of the documents takes
# its drives from a file.
for doc in "$page" "$src/README.md"; do
  lines=$(grep -E '^[0-9]+ [0-9]+ \* \* \* ' "$doc")
  [ -n "$lines" ] || { echo "$doc has no cron line"; status=1; }
  printf "%s\n" "$lines" | grep -v -e '--drives=' -e '\\-\\-drives=' | while read -r line; do
    [ -n "$line" ] && { printf "%s: a cron line without --drives: %s\n" "$doc" "$line"; exit 1; }
  done || status=1
done

# Every option the command line takes is explained in both: each option's
# spelling in app/options.cpp ("--report=", "-n", "/?") is in the README's
# backticks and, with groff's escaped hyphens, in the manual page.
options=$(grep -o '"[-/][-a-z?]*=\{0,1\}"' "$src/app/options.cpp" | tr -d '"' | sed 's/=$//' | sort -u)
[ -n "$options" ] || { echo "no options found"; exit 1; }
for option in $options; do
  grep -qF "\`$option" "$src/README.md" || { echo "option $option is not in $src/README.md"; status=1; }
  escaped=$(printf '%s' "$option" | sed 's/-/\\-/g')
  grep -qF -- "$escaped" "$page" || { echo "option $option is not in $page"; status=1; }
done

# The architecture page names files that exist: every `path` in it under a
# folder of the tree, and every `name.h` or `name.cpp` somewhere in it.
arch=$src/docs/ARCHITECTURE.md
for name in $(grep -o '`[^`]*`' "$arch" | tr -d '`' | grep -E '^[a-z_./]+$' | sort -u); do
  case $name in
    app/*|services/*|platform/*|tests/*|docs/*|fuzz/*)
      [ -e "$src/$name" ] || { echo "$arch names $name, which does not exist"; status=1; } ;;
    *.h|*.cpp)
      [ -n "$(find "$src/app" "$src/services" "$src/platform" "$src/tests/support" -name "$name" -print -quit)" ] ||
        { echo "$arch names $name, which does not exist"; status=1; } ;;
  esac
done
exit $status
