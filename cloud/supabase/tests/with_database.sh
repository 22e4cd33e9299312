#!/usr/bin/env bash
# Runs a command against a fresh PostgreSQL 15 that holds the platform stub and every migration.
# The server lives in a temporary directory, listens on 127.0.0.1 on a free port, runs as an
# unprivileged account (the postgres system account when started as root) and is stopped and
# removed whatever the command does. The command finds the database in TALLYMED_TEST_DATABASE_URL
# and the psql connection options in TALLYMED_TEST_PSQL (a space-separated list).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
project="$(dirname "$here")"

if (($# == 0)); then
    echo "usage: $0 COMMAND [ARGS...]" >&2
    exit 2
fi

bindir="${PG_BINDIR:-}"
if [ -z "$bindir" ]; then
    for candidate in /usr/lib/postgresql/15/bin "$(pg_config --bindir 2>/dev/null || true)"; do
        if [ -x "$candidate/postgres" ]; then
            bindir="$candidate"
            break
        fi
    done
fi
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
    echo "PostgreSQL 15 is not installed (scripts/bootstrap installs it)." >&2
    exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/tallymed-pg.XXXXXX")"
as_server=()
if [ "$(id -u)" -eq 0 ]; then
    # PostgreSQL refuses to run as root.
    server_user=postgres
    if ! id "$server_user" >/dev/null 2>&1; then
        server_user=nobody
    fi
    chown "$server_user" "$work"
    as_server=(runuser -u "$server_user" --)
fi

cleanup() {
    if [ -f "$work/data/postmaster.pid" ]; then
        "${as_server[@]}" "$bindir/pg_ctl" -D "$work/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A port nobody listens on now; a race with another process is caught by the start failing.
port="$(node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')"

"${as_server[@]}" "$bindir/initdb" -D "$work/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 --no-sync \
    >"$work/initdb.log" 2>&1 || { cat "$work/initdb.log" >&2; exit 1; }
"${as_server[@]}" "$bindir/pg_ctl" -D "$work/data" -l "$work/server.log" -w -t 60 \
    -o "-p $port -k $work -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
    start >/dev/null || { cat "$work/server.log" >&2; exit 1; }

psql_options="-X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p $port -U postgres"
# shellcheck disable=SC2086
psql $psql_options -d postgres -c "create database tallymed"
# shellcheck disable=SC2086
psql $psql_options -d tallymed -f "$here/platform_stub.sql"
for migration in "$project"/migrations/*.sql; do
    # shellcheck disable=SC2086
    psql $psql_options -d tallymed -1 -f "$migration"
done

export TALLYMED_TEST_DATABASE_URL="postgres://postgres@127.0.0.1:$port/tallymed"
export TALLYMED_TEST_PSQL="$psql_options -d tallymed"
set +e
"$@"
status=$?
set -e
exit "$status"
