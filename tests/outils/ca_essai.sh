#!/bin/bash
# Makes the test build's certificate authority when it is missing:
# <dir>/ca-essai.pem (the certificate, given to the build as
# PONDHAVEN_CA_ESSAI) and <dir>/ca-essai.key (its key, with which the tests
# issue their servers' certificates). An existing pair is kept.
#   tests/outils/ca_essai.sh <dir>
set -euo pipefail
dossier=${1:?usage: ca_essai.sh <dir>}
mkdir -p "$dossier"
pem=$dossier/ca-essai.pem
cle=$dossier/ca-essai.key
if [ -f "$pem" ] && [ -f "$cle" ]; then
  exit 0
fi
# Made in a private directory next to the result, then moved in place, so
# that an interrupted run leaves no half pair.
travail=$(mktemp -d "$dossier/.ca-essai.XXXXXX")
trap 'rm -rf "$travail"' EXIT
umask 077
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
  -subj "/O=Pondhaven essais/CN=Pondhaven autorite d'essai" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$travail/ca-essai.key" -out "$travail/ca-essai.pem" 2>/dev/null
chmod 644 "$travail/ca-essai.pem"
mv -f "$travail/ca-essai.key" "$cle"
mv -f "$travail/ca-essai.pem" "$pem"
