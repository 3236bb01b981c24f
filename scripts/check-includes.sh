#!/usr/bin/env bash
# Holds the include graph under src/ to the module layering: a folder may include its own
# headers and those of the folders listed after it below, nothing else. Prints every
# offending file and include, and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder: folders it may include (besides itself). `main` is src/main.cpp, which wires everything.
allowed='
common:
config:       common logger
logger:       common
web:          common logger
cache:        common
repository:   common logger
acs:          common logger cache
views:        common
provisioning: common logger acs views repository
operations:   common logger acs views repository provisioning
drivers:      common logger acs views repository provisioning
docs:         common
handlers:     common logger config web cache acs views repository provisioning operations drivers docs
main:         common logger config web cache acs views repository provisioning operations drivers docs handlers
'

declare -A may
while read -r line; do
  [ -n "$line" ] || continue
  folder=${line%%:*}
  may[$folder]=" $folder ${line#*:} "
done <<<"$allowed"

bad=0
while IFS= read -r -d '' file; do
  rel=${file#src/}
  if [[ $rel == */* ]]; then folder=${rel%%/*}; else folder=main; fi
  if [ -z "${may[$folder]+x}" ]; then
    echo "check-includes: $file: folder '$folder' is not in the layering table" >&2
    bad=1
    continue
  fi
  while IFS= read -r inc; do
    target=${inc%%/*}
    [[ $inc == */* ]] || continue   # same-folder include without a path
    if [[ ${may[$folder]} != *" $target "* ]]; then
      echo "check-includes: $file includes \"$inc\": '$folder' may not depend on '$target'" >&2
      bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find src -type f \( -name '*.cpp' -o -name '*.hpp' \) -print0)
exit $bad
