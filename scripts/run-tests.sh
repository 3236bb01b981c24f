#!/usr/bin/env bash
# Starts throwaway PostgreSQL and Redis, runs every test against them, and stops them on
# every way out, failures included.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

echo "== module layering"
scripts/check-includes.sh

echo "== OpenAPI document"
node scripts/check-openapi.mjs src/docs/swagger/openapi.yaml

export ACSGATE_SERVICES_DIR=$(mktemp -d "${TMPDIR:-/tmp}/acsgate-test.XXXXXX")
trap 'scripts/test-services.sh stop >/dev/null 2>&1 || true' EXIT INT TERM
env_file=$(scripts/test-services.sh start)
# shellcheck disable=SC1090
source "$env_file"
export ACSGATE_REQUIRE_SERVICES=1

status=0
for t in unit integration e2e; do
  bin="$build/${t}_tests"
  [ -x "$bin" ] || continue
  echo "== $t tests"
  "$bin" --gtest_brief=1 || status=1
done
exit $status
