#!/usr/bin/env bash
# Installs the MCP SDK client into a folder of the build tree (never the source tree) and runs
# the client test against the daemon named by VESK_DAEMON.
# Usage: run.sh <install-dir>
set -euo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: $0 <install-dir>" >&2
    exit 2
fi
if [[ -z "${VESK_DAEMON:-}" || ! -x "$VESK_DAEMON" ]]; then
    echo "VESK_DAEMON must name the built vesk-daemon (got '${VESK_DAEMON:-}')" >&2
    exit 1
fi

source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
install_dir="$1"
mkdir -p "$install_dir"

# Install again whenever the manifest or the lock file changed since the last install that
# finished; the stamp is written only after a complete install.
stamp="$install_dir/installed.stamp"
if ! cat "$source_dir/package.json" "$source_dir/package-lock.json" | cmp -s - "$stamp"; then
    rm -rf "$install_dir/node_modules" "$stamp"
    cp "$source_dir/package.json" "$source_dir/package-lock.json" "$install_dir/"
    # A failed install fails the test: the SDK client is a requirement, not an option.
    (cd "$install_dir" && npm ci --no-audit --no-fund)
    cat "$source_dir/package.json" "$source_dir/package-lock.json" > "$stamp"
fi

cp "$source_dir/client_test.mjs" "$install_dir/"
cd "$install_dir"
exec node --test client_test.mjs
