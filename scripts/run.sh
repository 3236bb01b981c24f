#!/usr/bin/env bash
# Starts acsgate for a person at a terminal. With no NBI configured it first starts the
# simulator on the built-in NBI address; with no credentials configured it makes random ones
# for this run and shows them once, here, never in the service's log.
set -euo pipefail
cd "$(dirname "$0")/.."

# A value from the environment or .env (which wins, as in the service itself).
setting() {
  local name=$1 value=${!1:-}
  if [ -f .env ]; then
    local line
    line=$(grep -E "^[[:space:]]*$name[[:space:]]*=" .env | tail -n 1 || true)
    if [ -n "$line" ]; then
      value=${line#*=}
      value=$(printf '%s' "$value" | sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//')
    fi
  fi
  printf '%s' "$value"
}

sim_pid=""
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true; }
trap cleanup EXIT INT TERM

if [ -z "$(setting GENIEACS_NBI_URL)" ] && [ -z "$(setting GENIEACS_URL)" ]; then
  ./build/acs-sim --host 127.0.0.1 --port 7557 &
  sim_pid=$!
  for _ in $(seq 1 50); do
    curl -s -o /dev/null "http://127.0.0.1:7557/devices/?query=%7B%7D" && break
    sleep 0.1
  done
fi

random_secret() { openssl rand -hex "$1"; }
shown=()
if [ -z "$(setting STATIC_API_KEY)" ]; then export STATIC_API_KEY=$(random_secret 24); shown+=("STATIC_API_KEY=$STATIC_API_KEY"); fi
if [ -z "$(setting JWT_SECRET)" ]; then export JWT_SECRET=$(random_secret 32); shown+=("JWT_SECRET=$JWT_SECRET"); fi
if [ -z "$(setting ADMIN_PASS)" ]; then export ADMIN_PASS=$(random_secret 12); shown+=("ADMIN_PASS=$ADMIN_PASS"); fi

port=$(setting PORT); port=${port:-8080}
user=$(setting ADMIN_USER); user=${user:-admin}
banner() {
  echo "----------------------------------------------------------------------"
  echo " acsgate on http://localhost:$port"
  [ -n "$sim_pid" ] && echo " NBI simulator with demo devices on http://127.0.0.1:7557"
  if [ ${#shown[@]} -gt 0 ]; then
    echo " Credentials made for this run only (set them in .env to keep them):"
    for s in "${shown[@]}"; do echo "   $s"; done
  fi
  echo " Try:"
  echo "   curl -s -H 'X-API-Key: $(setting STATIC_API_KEY)' http://localhost:$port/api/devices"
  echo "   curl -s -X POST -d '{\"username\":\"$user\",\"password\":\"...\"}' http://localhost:$port/api/auth/login"
  echo "----------------------------------------------------------------------"
}
# The banner goes to the terminal (or standard error), never into the service's log on stdout.
if { : >/dev/tty; } 2>/dev/null; then banner >/dev/tty; else banner >&2; fi

./build/acsgate
