#!/bin/bash
# Interface watch benchmark: builds bench_veille with a test authority, makes
# an interface package of random contents just under the download limit, a
# throw-away minisign key, the package's signature and the manifest, serves
# them from a loopback HTTPS server (tests/services/serveur_https.py,
# certificate issued by the test authority), then runs bench_veille. Never
# fails on a figure.
#   bench/interface_veille/lancer.sh [build directory] [rounds]
# Defaults: build-banc-interface, 5. The build directory is configured for
# the bench (no tests, its own test authority): give it one of its own.
set -euo pipefail
source=$(cd "$(dirname "$(readlink -f "$0")")/../.." && pwd)
build=$(readlink -m "${1:-$source/build-banc-interface}")
tours=${2:-5}
# The largest package the watch downloads (kTailleArchiveMax).
limite=67108864

cible=bench_veille
travail=$build/banc-veille
# shellcheck source=../commun/preparer.sh
source "$source/bench/commun/preparer.sh"
paquet=fichiers/paquet.tar.gz
if [ ! -f "$paquet" ] || [ ! -s contenu.txt ]; then
  /usr/bin/python3 "$source/bench/interface_veille/generer_paquet.py" "$paquet" "$limite" 1.0.0 >contenu.txt
  rm -f "$paquet.minisig"
fi
if [ ! -f "$paquet.minisig" ]; then
  minisign -S -s cle.key -m "$paquet" -t "$(printf 'pondhaven interface 1.0.0\tversion:1.0.0')" >/dev/null
fi

demarrer_serveur

# The manifest names the package on this port; the signature text is the
# Base64 of the signature file.
url="https://localhost:$port/$paquet"
printf '{"version": "1.0.0", "url": "%s", "signature": "%s"}\n' "$url" "$(base64 -w0 "$paquet.minisig")" \
  >fichiers/interface.json

"$build/bench/interface_veille/bench_veille" --manifeste "https://localhost:$port/fichiers/interface.json" \
  --url "$url" --paquet "$travail/$paquet" --signature "$travail/$paquet.minisig" --cle "$travail/cle.pub" \
  --ca "$build/ca-essai.pem" --contenu "$(cat contenu.txt)" --travail "$travail" --tours "$tours"
