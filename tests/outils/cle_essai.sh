#!/bin/bash
# Makes the test build's update signing key when it is missing:
# <dir>/cle-essai.pub (given to the build, Base64, as PONDHAVEN_CLE_MAJ) and
# <dir>/cle-essai.key (without a password: the update tests sign their
# packages with it). An existing key is kept.
#   tests/outils/cle_essai.sh <dir>
set -euo pipefail
dossier=${1:?usage: cle_essai.sh <dir>}
mkdir -p "$dossier"
cle=$dossier/cle-essai
if [ ! -f "$cle.pub" ]; then
  rm -f "$cle.key"
  minisign -G -W -p "$cle.pub" -s "$cle.key" >/dev/null
fi
