#!/usr/bin/env bash
# make bench: the in-process benchmarks of build/micro_bench. The load scripts beside this one
# each measure one goal against its baseline in the same run; their first lines say how to
# call them, and they are listed here.
#   bench/run.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
ninja -C "$build" micro_bench >/dev/null
"$build/micro_bench"
echo
echo "Load benchmarks (run one at a time; each prints its own figures):"
for f in bench/*.sh; do
  [ "$f" = bench/run.sh ] && continue
  printf '  %s\n' "$(grep -m1 '^#   bench/' "$f" | sed 's/^#   //')"
done
