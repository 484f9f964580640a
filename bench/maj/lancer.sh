#!/bin/bash
# Update download benchmark: builds bench_maj with a test authority, makes a
# package of random bytes, a throw-away minisign key and the package's
# signature, serves the package from a loopback HTTPS server
# (tests/services/serveur_https.py, certificate issued by the test
# authority), then runs bench_maj. Never fails on a figure.
#   bench/maj/lancer.sh [build directory] [rounds] [package MiB]
# Defaults: build-banc-maj, 5, 64. The build directory is configured for the
# bench (no tests, its own test authority): give it one of its own.
set -euo pipefail
source=$(cd "$(dirname "$(readlink -f "$0")")/../.." && pwd)
build=$(readlink -m "${1:-$source/build-banc-maj}")
tours=${2:-5}
taille=${3:-64}

cible=bench_maj
travail=$build/banc-maj
# shellcheck source=../commun/preparer.sh
source "$source/bench/commun/preparer.sh"
paquet=fichiers/paquet.bin
if [ ! -f "$paquet" ] || [ "$(stat -c %s "$paquet")" -ne $((taille * 1024 * 1024)) ]; then
  head -c $((taille * 1024 * 1024)) /dev/urandom >"$paquet"
  rm -f "$paquet.minisig"
fi
if [ ! -f "$paquet.minisig" ]; then
  minisign -S -s cle.key -m "$paquet" -t "timestamp:0	file:paquet.bin	version:1.0.0" >/dev/null
fi

demarrer_serveur

"$build/bench/maj/bench_maj" --url "https://localhost:$port/$paquet" --paquet "$travail/$paquet" \
  --signature "$travail/$paquet.minisig" --cle "$travail/cle.pub" --ca "$build/ca-essai.pem" \
  --version 1.0.0 --tours "$tours"
