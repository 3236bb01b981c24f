#!/usr/bin/env bash
# Throwaway PostgreSQL and Redis for the test suite.
#
#   scripts/test-services.sh start    start both (or reuse a running pair), print the path of an
#                                     env file to source; nothing else goes to standard output
#   scripts/test-services.sh stop     stop both and remove their files; safe to call at any time
#   scripts/test-services.sh status   exit 0 when both answer
#
# The env file exports:
#   ACSGATE_TEST_REDIS_ADDR      host:port of Redis
#   ACSGATE_TEST_REDIS_PASSWORD  only when ACSGATE_TEST_REDIS_PASSWORD was set for `start`
#                                (Redis then requires it)
#   ACSGATE_TEST_REDIS_SERVER    the redis-server binary, for tests that run a private Redis
#   ACSGATE_TEST_REDIS_PID       pid of the shared Redis
#   ACSGATE_TEST_DATABASE_URL    libpq connection string of an empty database (trust auth)
#   ACSGATE_TEST_PG_BIN          the PostgreSQL binaries
#
# State lives in ACSGATE_SERVICES_DIR, by default a directory under /tmp named after this
# checkout, so two checkouts never share services. Runs that must not share services with
# another run in the same checkout set ACSGATE_SERVICES_DIR to a directory of their own
# (an empty `mktemp -d` is fine); `stop` removes it.
#
# Works without systemd: PostgreSQL runs from its binaries as an unprivileged user (created
# when missing, because PostgreSQL refuses to run as root), Redis as a plain background process.
set -euo pipefail

PG_USER_NAME=${ACSGATE_PG_OS_USER:-acsgate}
DB_NAME=acsgate_test
MARKER=.acsgate-test-services

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
STATE=${ACSGATE_SERVICES_DIR:-${TMPDIR:-/tmp}/acsgate-services-$(printf '%s' "$repo_root" | cksum | cut -d' ' -f1)}
ENV_FILE=$STATE/services.env

say() { printf 'test-services: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

find_pg_bin() {
  if [[ -n ${ACSGATE_PG_BIN:-} ]]; then
    printf '%s\n' "$ACSGATE_PG_BIN"
    return
  fi
  local d
  for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    if [[ -x $d/initdb && -x $d/pg_ctl ]]; then
      printf '%s\n' "$d"
      return
    fi
  done
  if command -v initdb >/dev/null 2>&1; then
    dirname "$(command -v initdb)"
    return
  fi
  die "PostgreSQL server binaries not found (install postgresql, or set ACSGATE_PG_BIN)"
}

find_redis_server() {
  if [[ -n ${ACSGATE_REDIS_SERVER:-} ]]; then
    printf '%s\n' "$ACSGATE_REDIS_SERVER"
    return
  fi
  command -v redis-server 2>/dev/null || die "redis-server not found (install redis-server)"
}

# PostgreSQL refuses to run as root: as root, run its commands as an unprivileged user.
as_pg_user() {
  if [[ $(id -u) -eq 0 ]]; then
    (cd "$STATE" && runuser -u "$PG_USER_NAME" -- "$@")
  else
    (cd "$STATE" && "$@")
  fi
}

ensure_pg_user() {
  [[ $(id -u) -eq 0 ]] || return 0
  id -u "$PG_USER_NAME" >/dev/null 2>&1 && return 0
  say "creating system user $PG_USER_NAME"
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$PG_USER_NAME"
}

port_busy() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

free_port() {
  local p i
  for i in $(seq 1 200); do
    p=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    if ! port_busy "$p"; then
      printf '%s\n' "$p"
      return
    fi
  done
  die "no free port found"
}

# True when something speaking RESP answers PING on the port (an auth error counts as an answer).
redis_answers() {
  local reply
  reply=$( (exec 3<>"/dev/tcp/127.0.0.1/$1" && printf 'PING\r\n' >&3 && IFS= read -r -t 2 line <&3 && printf '%s' "$line") 2>/dev/null) || return 1
  [[ $reply == +PONG* || $reply == -NOAUTH* ]]
}

pg_answers() {
  as_pg_user "$PG_BIN/psql" -X -q -h 127.0.0.1 -p "$1" -U postgres -d "${2:-postgres}" -Atc 'SELECT 1' >/dev/null 2>&1
}

pid_is() { # pid name: is the process alive and is it that program?
  [[ -n $1 && -r /proc/$1/comm ]] && [[ $(cat "/proc/$1/comm" 2>/dev/null) == "$2"* ]]
}

wait_gone() { # pid seconds
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    [[ -e /proc/$1 ]] || return 0
    sleep 0.1
  done
  return 1
}

start_redis() {
  local server=$1 port pid i attempt
  mkdir -p "$STATE/redis"
  local args=(--bind 127.0.0.1 --daemonize no --save '' --appendonly no --dir "$STATE/redis" --logfile '')
  if [[ -n ${ACSGATE_TEST_REDIS_PASSWORD:-} ]]; then
    args+=(--requirepass "$ACSGATE_TEST_REDIS_PASSWORD")
  fi
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    "$server" --port "$port" "${args[@]}" </dev/null >>"$STATE/redis/redis.log" 2>&1 &
    pid=$!
    disown "$pid" 2>/dev/null || true
    printf '%s\n' "$pid" >"$STATE/redis.pid"
    for ((i = 0; i < 100; i++)); do
      if ! kill -0 "$pid" 2>/dev/null; then
        break
      fi
      if redis_answers "$port"; then
        REDIS_PORT=$port
        REDIS_PID=$pid
        return 0
      fi
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait_gone "$pid" 5 || true
    rm -f "$STATE/redis.pid"
    say "redis-server did not come up on port $port (attempt $attempt)"
  done
  tail -n 20 "$STATE/redis/redis.log" >&2 || true
  die "could not start redis-server"
}

start_postgres() {
  local port attempt i
  mkdir -p "$STATE/pg"
  if [[ $(id -u) -eq 0 ]]; then
    chown "$PG_USER_NAME" "$STATE/pg"
  fi
  as_pg_user "$PG_BIN/initdb" -D "$STATE/pg/data" -U postgres -A trust -E UTF8 --locale=C --no-sync \
    >"$STATE/pg/initdb.log" 2>&1 || { cat "$STATE/pg/initdb.log" >&2; die "initdb failed"; }
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    if as_pg_user "$PG_BIN/pg_ctl" -D "$STATE/pg/data" -l "$STATE/pg/postgres.log" -w -t 60 \
      -o "-p $port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$STATE/pg -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
      start >&2; then
      for ((i = 0; i < 300; i++)); do
        if pg_answers "$port"; then
          PG_PORT=$port
          return 0
        fi
        sleep 0.1
      done
    fi
    stop_postgres
    say "postgres did not come up on port $port (attempt $attempt)"
  done
  tail -n 20 "$STATE/pg/postgres.log" >&2 || true
  die "could not start postgres"
}

stop_redis() {
  [[ -f $STATE/redis.pid ]] || return 0
  local pid
  pid=$(cat "$STATE/redis.pid")
  if pid_is "$pid" redis-server || pid_is "$pid" redis-check; then
    kill -TERM "$pid" 2>/dev/null || true
    wait_gone "$pid" 10 || { kill -KILL "$pid" 2>/dev/null || true; wait_gone "$pid" 5 || true; }
  fi
  rm -f "$STATE/redis.pid"
}

stop_postgres() {
  local data=$STATE/pg/data pid
  [[ -f $data/postmaster.pid ]] || return 0
  pid=$(head -n 1 "$data/postmaster.pid" 2>/dev/null || true)
  if [[ -n ${PG_BIN:-} && -x $PG_BIN/pg_ctl ]]; then
    as_pg_user "$PG_BIN/pg_ctl" -D "$data" -m immediate -w -t 20 stop >/dev/null 2>&1 || true
  fi
  if pid_is "$pid" postgres; then
    kill -KILL "$pid" 2>/dev/null || true
    wait_gone "$pid" 5 || true
  fi
  rm -f "$data/postmaster.pid"
}

stop_all() {
  [[ -d $STATE ]] || return 0
  PG_BIN=${PG_BIN:-$(find_pg_bin 2>/dev/null || true)}
  stop_redis
  stop_postgres
  if [[ -f $STATE/$MARKER ]]; then
    rm -rf -- "$STATE"
  else
    rmdir -- "$STATE" 2>/dev/null || true
  fi
}

env_value() { # name: the value the env file exports
  sed -n "s/^export $1=//p" "$ENV_FILE" | head -n 1
}

running() {
  [[ -f $ENV_FILE ]] || return 1
  local redis_pid redis_addr pg_port
  redis_pid=$(env_value ACSGATE_TEST_REDIS_PID)
  redis_addr=$(env_value ACSGATE_TEST_REDIS_ADDR)
  pg_port=$(cat "$STATE/pg.port" 2>/dev/null || true)
  pid_is "$redis_pid" redis-server && redis_answers "${redis_addr##*:}" && [[ -n $pg_port ]] &&
    pg_answers "$pg_port" "$DB_NAME"
}

cmd_start() {
  PG_BIN=$(find_pg_bin)
  local redis_server
  redis_server=$(find_redis_server)
  if running; then
    printf '%s\n' "$ENV_FILE"
    return 0
  fi
  stop_all # leftovers of an interrupted run
  mkdir -p "$STATE"
  chmod 755 "$STATE"
  : >"$STATE/$MARKER"
  # Whatever happens from here on, a failed start leaves nothing running.
  trap 'rc=$?; if [[ $rc -ne 0 ]]; then stop_all; fi' EXIT
  trap 'exit 130' INT TERM

  ensure_pg_user
  start_redis "$redis_server"
  start_postgres
  printf '%s\n' "$PG_PORT" >"$STATE/pg.port"
  as_pg_user "$PG_BIN/psql" -X -q -h 127.0.0.1 -p "$PG_PORT" -U postgres -d postgres \
    -c "CREATE DATABASE $DB_NAME" >&2

  {
    printf 'export ACSGATE_TEST_REDIS_ADDR=%q\n' "127.0.0.1:$REDIS_PORT"
    if [[ -n ${ACSGATE_TEST_REDIS_PASSWORD:-} ]]; then
      printf 'export ACSGATE_TEST_REDIS_PASSWORD=%q\n' "$ACSGATE_TEST_REDIS_PASSWORD"
    fi
    printf 'export ACSGATE_TEST_REDIS_SERVER=%q\n' "$redis_server"
    printf 'export ACSGATE_TEST_REDIS_PID=%q\n' "$REDIS_PID"
    printf 'export ACSGATE_TEST_DATABASE_URL=%q\n' "host=127.0.0.1 port=$PG_PORT user=postgres dbname=$DB_NAME"
    printf 'export ACSGATE_TEST_PG_BIN=%q\n' "$PG_BIN"
  } >"$ENV_FILE.tmp"
  mv "$ENV_FILE.tmp" "$ENV_FILE"
  say "redis on 127.0.0.1:$REDIS_PORT, postgres on 127.0.0.1:$PG_PORT"
  printf '%s\n' "$ENV_FILE"
}

case ${1:-} in
  start) cmd_start ;;
  stop) stop_all ;;
  status)
    PG_BIN=$(find_pg_bin)
    if running; then
      cat "$ENV_FILE"
    else
      say "not running"
      exit 1
    fi
    ;;
  *)
    echo "usage: $0 start|stop|status" >&2
    exit 2
    ;;
esac
