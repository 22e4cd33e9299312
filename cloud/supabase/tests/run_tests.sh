#!/usr/bin/env bash
# The cloud backend's tests: the migrations on a fresh PostgreSQL 15, the policies and the health
# procedure under pgTAP, then the functions' handlers under Deno against the same database.
# Needs what scripts/bootstrap installs (PostgreSQL 15, pgTAP, and Deno in node_modules here);
# runs offline.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"

exec "$here/with_database.sh" bash -c '
    set -euo pipefail
    # shellcheck disable=SC2086
    psql $TALLYMED_TEST_PSQL -c "create extension pgtap" >/dev/null
    pg_prove --failures -d "$TALLYMED_TEST_DATABASE_URL" database/*.sql
    ./deno.sh test --config deno.json --cached-only --allow-env --allow-read=. --allow-net=127.0.0.1 functions_test.ts changes_test.ts
'
