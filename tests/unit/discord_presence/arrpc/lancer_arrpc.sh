#!/bin/bash
# Runs the presence client's tests against arRPC, an open-source Discord RPC
# server: installs it if needed (installer.sh), starts it in a throw-away
# XDG_RUNTIME_DIR where it listens on discord-ipc-0, runs the test binary
# with that XDG_RUNTIME_DIR, then stops it. arRPC stays local: its process
# scan is off, its bridge takes any free port, and its WebSocket transport
# listens on 127.0.0.1 only.
#
# Usage: lancer_arrpc.sh <test_presence_arrpc binary> [test binary arguments]
set -euo pipefail
ici=$(cd "$(dirname "$0")" && pwd)
if [ $# -lt 1 ]; then
    sed -n '2,9p' "$0" >&2
    exit 2
fi
binaire=$(realpath "$1")
shift

"$ici/installer.sh"

dossier=$(mktemp -d /tmp/pondhaven-arrpc-XXXXXX)
pid=""
arreter() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$dossier"
}
trap arreter EXIT
chmod 700 "$dossier"
journal="$dossier/arrpc.log"

XDG_RUNTIME_DIR="$dossier" ARRPC_NO_PROCESS_SCANNING=1 ARRPC_BRIDGE_PORT=0 \
    node "$ici/node_modules/arrpc/src/index.js" >"$journal" 2>&1 &
pid=$!
for _ in $(seq 100); do
    [ -S "$dossier/discord-ipc-0" ] && break
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "lancer_arrpc: arRPC s'est arrete au demarrage" >&2
        cat "$journal" >&2
        exit 1
    fi
    sleep 0.1
done
if [ ! -S "$dossier/discord-ipc-0" ]; then
    echo "lancer_arrpc: arRPC n'ecoute pas sur $dossier/discord-ipc-0" >&2
    cat "$journal" >&2
    exit 1
fi

rc=0
XDG_RUNTIME_DIR="$dossier" "$binaire" "$@" || rc=$?
if [ $rc -ne 0 ]; then
    echo "--- fin du journal d'arRPC" >&2
    tail -n 40 "$journal" >&2
fi
exit $rc
