#!/usr/bin/env bash
# A throwaway PostgreSQL cluster in a folder, on 127.0.0.1:
#   throwaway-postgres.sh start DIR   starts it (initdb on first use) and prints its address
#   throwaway-postgres.sh stop DIR
#   throwaway-postgres.sh restart DIR   starts it again, stopped or not, on the same port
# Started as root, the server runs as the unprivileged user postgres (or nobody). Every
# connection, over TCP or the socket, needs the password (scram-sha-256): a random one made at
# the first start, kept in DIR/password (for its owner only) and printed in the address.
set -euo pipefail
action=$1
dir=$(realpath -m "$2")
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bin/initdb" ] || { echo "throwaway-postgres: PostgreSQL is not installed" >&2; exit 1; }
run=()
if [ "$(id -u)" -eq 0 ]; then
  user=postgres
  id "$user" >/dev/null 2>&1 || user=nobody
  run=(runuser -u "$user" --)
fi
case $action in
  start)
    mkdir -p "$dir"
    [ ${#run[@]} -gt 0 ] && chown "$user" "$dir"
    if [ ! -f "$dir/data/PG_VERSION" ]; then
      (umask 077; python3 -c 'import secrets; print(secrets.token_hex(16))' >"$dir/password")
      [ ${#run[@]} -gt 0 ] && chown "$user" "$dir/password"
      "${run[@]}" "$bin/initdb" -D "$dir/data" -A scram-sha-256 --pwfile="$dir/password" -U zdx -E UTF8 --locale=C.UTF-8 \
        --no-sync >/dev/null
    fi
    password=$(cat "$dir/password")
    export PGPASSWORD=$password
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    "${run[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w -o \
      "-k $dir -h 127.0.0.1 -p $port -c fsync=off -c max_connections=200" start >/dev/null
    "${run[@]}" "$bin/createdb" -h "$dir" -p "$port" -U zdx zdx 2>/dev/null || true
    echo "postgresql://zdx:$password@127.0.0.1:$port/zdx"
    ;;
  stop)
    "${run[@]}" "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
    ;;
  restart)
    # With the options of its last start (postmaster.opts), the port among them.
    "${run[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -m fast -w restart >/dev/null 2>&1
    ;;
esac
