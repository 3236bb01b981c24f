#!/usr/bin/env bash
# Installs every Debian package that building, testing and running acsgate need, and only
# the ones that are missing. Safe to run again and again. With "bench", also what the
# benchmarks compare against (nginx); any other argument names one more package to install
# the same way (the fuzz build's clang).
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config make
  libboost-dev nlohmann-json3-dev libhiredis-dev libpqxx-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev prometheus-cpp-dev libsimdjson-dev
  postgresql redis-server
  python3 python3-jwt openssl curl procps iproute2 wrk
  chromium
)
for arg in "$@"; do
  if [ "$arg" = bench ]; then packages+=(nginx); else packages+=("$arg"); fi
done
# Node.js: a machine that already has npm keeps it (its own npm conflicts with Debian's
# package); only a machine without one gets Debian's nodejs and npm.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Browser-side files (built into the executable) and the browser-test tools, pinned by
# package-lock.json; reinstalled only when the lock file changed since the last install.
npm_install() {
  local stamp=node_modules/.acsgate-lock
  if [ -f "$stamp" ] && cmp -s package-lock.json "$stamp"; then return 0; fi
  echo "install-deps: npm ci" >&2
  npm ci --no-audit --no-fund --loglevel=error >&2
  cp package-lock.json "$stamp"
}
cd "$(dirname "$0")/.."

if [ ${#missing[@]} -eq 0 ]; then
  npm_install
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "install-deps: missing packages (${missing[*]}) and not root; install them and retry" >&2
    exit 1
  fi
fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
npm_install
