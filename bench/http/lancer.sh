#!/bin/bash
# HTTP client benchmark: builds bench_http with a test authority, starts two
# loopback HTTPS servers (tests/services/serveur_https.py, certificate signed
# by the test authority), one that keeps its connections open and one that
# closes each, then runs bench_http. Never fails on a figure.
#   bench/http/lancer.sh [build directory] [requests] [rounds]
# Defaults: build-banc-http, 200, 5. The build directory is configured for
# the bench (no tests, its own test authority): give it one of its own.
set -euo pipefail
source=$(cd "$(dirname "$(readlink -f "$0")")/../.." && pwd)
build=$(readlink -m "${1:-$source/build-banc-http}")
requetes=${2:-200}
tours=${3:-5}

cible=bench_http
travail=$build/banc-http
# shellcheck source=../commun/preparer.sh
source "$source/bench/commun/preparer.sh"

demarrer_serveur --garder
garde=$port
demarrer_serveur
ferme=$port

"$build/bench/http/bench_http" --garde "https://localhost:$garde" --ferme "https://localhost:$ferme" \
  --requetes "$requetes" --tours "$tours"
