#!/bin/bash
# Installs arRPC next to this script, at the version package-lock.json pins,
# unless that version is already there. Needs node and npm, and the npm
# registry the first time.
set -euo pipefail
ici=$(cd "$(dirname "$0")" && pwd)
cd "$ici"
# Test runs in parallel share the one installation.
exec 9>"$ici/node_modules.verrou"
flock 9
version_voulue=$(node -p "require('./package-lock.json').packages['node_modules/arrpc'].version")
version_presente=$(node -p "try { require('./node_modules/arrpc/package.json').version } catch { '' }")
if [ "$version_presente" != "$version_voulue" ]; then
    npm ci --no-audit --no-fund --ignore-scripts >&2
fi
