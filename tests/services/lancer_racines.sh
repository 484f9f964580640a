#!/bin/bash
# Runs the RacinesSysteme suite of test_http where the system's roots are a
# throw-away authority of this script's: in a private user and mount
# namespace, a directory holding only that authority as
# ca-certificates.crt is mounted over /etc/ssl/certs, where libcurl finds
# its bundle and its hashed directory. The test then proves that this
# authority and the build's test authority are both trusted. Exits 77
# (skipped) where the kernel refuses unprivileged namespaces.
#   lancer_racines.sh <test_http binary>
set -euo pipefail
binaire=${1:?usage: lancer_racines.sh <test_http>}
if ! unshare -rm true 2>/dev/null; then
  echo "lancer_racines: espaces de noms indisponibles, test saute" >&2
  exit 77
fi
dossier=$(mktemp -d)
trap 'rm -rf "$dossier"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=Racine du systeme d'essai" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$dossier/racine.key" -out "$dossier/racine.pem" 2>/dev/null
mkdir "$dossier/certs"
cp "$dossier/racine.pem" "$dossier/certs/ca-certificates.crt"
RACINE_SYSTEME_ESSAI=$dossier unshare -rm /bin/sh -c \
  'mount --bind "$1" /etc/ssl/certs && exec "$2" --gtest_filter="RacinesSysteme.*"' \
  sh "$dossier/certs" "$binaire"
