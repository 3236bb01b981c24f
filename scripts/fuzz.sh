#!/usr/bin/env bash
# make fuzz: builds every fuzz target (fuzz/*.cpp) with clang 19, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer in its own build tree, runs each for a bounded time on its
# corpus and the shared dictionary, and prints executions and crashes per target.
#
#   FUZZ_SECONDS=10      seconds per target
#   FUZZ_TARGETS="a b"   only these targets (file names under fuzz/ without .cpp)
#   FUZZ_BUILD_DIR=build-fuzz
#
# Corpora live in $FUZZ_BUILD_DIR/corpus/<target>/ and grow from run to run. A crash leaves
# its input in $FUZZ_BUILD_DIR/artifacts/<target>/ and makes the run fail.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-10}
jobs=${JOBS:-2}

scripts/install-deps.sh clang-19 libclang-rt-19-dev

# g++ 12's <expected> needs a clang newer than Debian's default 14; Debian's clang 19 has it.
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DACSGATE_TESTS=OFF -DACSGATE_FUZZ=ON >/dev/null
ninja -C "$build" -j "$jobs" fuzz_targets
python3 fuzz/make-corpus.py . "$build"

if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a names <<<"$FUZZ_TARGETS"
else
  names=()
  for f in fuzz/*.cpp; do names+=("$(basename "$f" .cpp)"); done
fi

# Leaks are checked at the end of each run; a leak is a crash like any other.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Reports name functions and lines only with a symbolizer; Debian's default one will do.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  for s in llvm-symbolizer-19 llvm-symbolizer; do
    if command -v "$s" >/dev/null; then export ASAN_SYMBOLIZER_PATH=$(command -v "$s"); break; fi
  done
fi

printf '%-16s %14s %10s %8s %8s\n' target executions exec/s corpus crashes
total=0
failed=()
for name in "${names[@]}"; do
  bin="$build/fuzz/fuzz_$name"
  corpus="$build/corpus/$name"
  artifacts="$build/artifacts/$name"
  log="$build/logs/$name.log"
  mkdir -p "$corpus" "$artifacts" "$build/logs"
  status=0
  "$bin" -max_total_time="$seconds" -timeout=10 -dict="$build/acsgate.dict" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  files=$(find "$corpus" -type f | wc -l)
  crashes=0
  if [ "$status" -ne 0 ]; then
    crashes=$(find "$artifacts" -type f | wc -l)
    [ "$crashes" -gt 0 ] || crashes=1
    failed+=("$name")
  fi
  total=$((total + ${execs:-0}))
  printf '%-16s %14s %10s %8s %8s\n' "$name" "${execs:-?}" "${rate:-?}" "$files" "$crashes"
done
printf '%-16s %14s\n' total "$total"

if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "fuzz: $name failed; log $build/logs/$name.log, inputs in $build/artifacts/$name/" >&2
    echo "  minimise: $build/fuzz/fuzz_$name -minimize_crash=1 -runs=100000 <input>" >&2
  done
  exit 1
fi
