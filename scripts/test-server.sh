#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests and benchmarks: a new cluster in
# a short directory under /tmp (Unix socket paths end at 107 bytes), reached
# only through its Unix socket in that directory (no TCP port), trusting the
# local user postgres.
#
#   scripts/test-server.sh start [ENVFILE]
#       starts one and prints what clients need, one `export NAME=VALUE` a
#       line (PGHOST, PGUSER, PGDATABASE, QW_TEST_SERVER); with ENVFILE it
#       writes the lines there too. A failed start leaves nothing behind.
#       The server is stopped as well when the process that started the
#       script ends without stopping it.
#   scripts/test-server.sh stop DIR|ENVFILE
#       stops the server and removes its directory (and ENVFILE).
#   scripts/test-server.sh crash DIR|ENVFILE
#       stops the server as a crash would (pg_ctl stop -m immediate: every
#       session cut off, nothing written back) and keeps its directory.
#   scripts/test-server.sh restart DIR|ENVFILE
#       starts a server stopped so again, in the same directory with the same
#       settings; it recovers from its log first. Both are for the fault
#       tests, on a server of the test's own: never on the shared one.
#
# initdb and pg_ctl refuse to run as root: then the directory belongs to
# postgres and they run through runuser.
set -euo pipefail

bindir="$(pg_config --bindir 2>/dev/null || true)"
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
  for candidate in /usr/lib/postgresql/*/bin; do
    [ -x "$candidate/initdb" ] && bindir="$candidate"
  done
fi
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
  echo "test-server: initdb not found (install postgresql)" >&2
  exit 1
fi

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

user() {
  if [ "$(id -u)" -eq 0 ]; then echo postgres; else id -un; fi
}

stop_dir() {  # dir
  local dir="$1"
  case "$dir" in
    /tmp/qwpg.*) ;;
    *) echo "test-server: not a test server directory: $dir" >&2; return 1 ;;
  esac
  if [ -f "$dir/watchdog.pid" ]; then
    kill "$(cat "$dir/watchdog.pid")" 2>/dev/null || true
  fi
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}

run_server() {  # dir
  local dir="$1"
  as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c fsync=off -c max_connections=60" \
    start >/dev/null || { cat "$dir/server.log" >&2; return 1; }
}

start() {
  local envfile="${1:-}"
  local dir
  dir="$(mktemp -d /tmp/qwpg.XXXXXX)"
  trap 'stop_dir "$dir"' EXIT
  chmod 700 "$dir"
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir"; fi
  as_owner "$bindir/initdb" -D "$dir/data" -U "$(user)" --auth=trust -E UTF8 \
    --no-sync --no-instructions >"$dir/initdb.log" 2>&1 || {
      cat "$dir/initdb.log" >&2; exit 1; }
  run_server "$dir" || exit 1

  # Stops the server once the process that ran this script is gone; in a
  # session of its own, so that whatever ends that process's group leaves it.
  setsid "$0" watch "$PPID" "$dir" "$envfile" </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/watchdog.pid"
  trap - EXIT

  local lines
  lines="export PGHOST=$dir
export PGUSER=$(user)
export PGDATABASE=postgres
export QW_TEST_SERVER=$dir"
  if [ -n "$envfile" ]; then printf '%s\n' "$lines" >"$envfile"; fi
  printf '%s\n' "$lines"
}

watch() {  # parent dir envfile
  local parent="$1" dir="$2" envfile="$3"
  trap '' HUP
  while kill -0 "$parent" 2>/dev/null && [ -d "$dir" ]; do sleep 2; done
  if [ -d "$dir" ]; then
    rm -f "$dir/watchdog.pid"
    stop_dir "$dir"
    if [ -n "$envfile" ]; then rm -f "$envfile"; fi
  fi
}

# The directory a DIR|ENVFILE argument names.
target_dir() {  # DIR|ENVFILE
  local target="$1"
  if [ -f "$target" ]; then
    sed -n 's/^export QW_TEST_SERVER=//p' "$target"
  else
    echo "$target"
  fi
}

# A test server's directory, or failure.
server_dir() {  # DIR|ENVFILE
  local dir
  dir="$(target_dir "$1")"
  case "$dir" in
    /tmp/qwpg.*) [ -d "$dir/data" ] && { echo "$dir"; return 0; } ;;
  esac
  echo "test-server: not a test server: $1" >&2
  return 1
}

case "${1:-}" in
  start) start "${2:-}" ;;
  crash)
    dir="$(server_dir "${2:?crash needs the directory or the environment file}")"
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null
    ;;
  restart)
    dir="$(server_dir "${2:?restart needs the directory or the environment file}")"
    run_server "$dir"
    ;;
  watch) watch "$2" "$3" "${4:-}" ;;
  stop)
    target="${2:?stop needs the directory or the environment file}"
    if [ -f "$target" ]; then
      dir="$(sed -n 's/^export QW_TEST_SERVER=//p' "$target")"
      rm -f "$target"
      [ -n "$dir" ] && stop_dir "$dir"
    elif [ -d "$target" ]; then
      stop_dir "$target"
    fi
    ;;
  *) echo "usage: $0 start [ENVFILE] | stop|crash|restart DIR|ENVFILE" >&2; exit 64 ;;
esac
