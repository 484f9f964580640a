#!/bin/bash
# Spine benchmark: builds the shell's test build with the bench pages and the
# bare program, then runs both side by side in a throw-away desktop and prints
# the figures. Never fails on a figure.
#   bench/socle/lancer.sh [build directory] [rounds] [idle seconds]
# The build directory is configured for the bench (automation on, bench
# pages); give it one of its own, not a build used for anything else.
set -euo pipefail
source=$(cd "$(dirname "$(readlink -f "$0")")/../.." && pwd)
build=$(readlink -m "${1:-$source/build-banc-socle}")
tours=${2:-5}
repos=${3:-300}

cmake -S "$source" -B "$build" -DPONDHAVEN_AUTOMATISATION=ON -DPONDHAVEN_PAGES="$source/bench/socle/pages" \
  -DPONDHAVEN_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target pondhaven bench_socle_nu

exec "$source/tests/e2e/environnement.sh" /usr/bin/python3 "$source/bench/socle/mesurer.py" \
  --pondhaven "$build/src/main/pondhaven" --nu "$build/bench/socle/bench_socle_nu" --tours "$tours" --repos-s "$repos" \
  --json "$build/banc-socle.json"
