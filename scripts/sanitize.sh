#!/usr/bin/env bash
# make sanitize: the whole suite (unit, integration, end-to-end) built with g++ and
# AddressSanitizer (leaks included) plus UndefinedBehaviorSanitizer in its own build tree,
# run against throwaway PostgreSQL and Redis exactly as `make test` runs it. Any report
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${SANITIZE_BUILD_DIR:-build-asan}
jobs=${JOBS:-2}

scripts/install-deps.sh
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# -O1 with line tables only: reports still name files and lines, and the build takes far
# less time on two cores than -O2 with full debug information.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
ninja -C "$build" -j "$jobs" unit_tests integration_tests e2e_tests acsgate acs-sim

# The executables the end-to-end tests start inherit these settings too.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/sanitize-leaks.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
scripts/run-tests.sh "$build"
