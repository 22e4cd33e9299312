#!/usr/bin/env bash
# Runs the Deno that scripts/bootstrap installed here with npm, offline.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# The npm package links its binary into .bin when its install step ran; the platform package
# holds the same binary either way.
for candidate in "$here/node_modules/.bin/deno" "$here"/node_modules/@deno/*/deno; do
    if [ -x "$candidate" ]; then
        export DENO_DIR="${DENO_DIR:-$here/node_modules/.deno}"
        export DENO_NO_UPDATE_CHECK=1
        exec "$candidate" "$@"
    fi
done
echo "Deno is not installed in $here/node_modules (scripts/bootstrap installs it)." >&2
exit 1
