#!/bin/bash
# Signs a shell update package or a web-interface package with the team's
# minisign secret key, and binds the signature to the package's version: the
# trusted comment carries "version:<version>", which the shell compares with
# the version the update feed announces. Without that field, an older
# package signed with the same key would pass for any newer version (a
# replay that downgrades users), so every release is signed through here.
#
#   scripts/signer.sh <secret key> <package> <version> [coquille|interface]
#
# Writes <package>.minisig (a prehashed signature) and checks nothing else:
# verify it with `minisign -V -p config/cle-maj.pub -m <package>`.
set -euo pipefail
usage="usage : scripts/signer.sh <cle secrete> <paquet> <version> [coquille|interface]"
if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "$usage" >&2
  exit 2
fi
cle=$1
paquet=$2
version=${3#v}
genre=${4:-coquille}
case $genre in
  coquille | interface) ;;
  *)
    echo "genre inconnu : $genre (coquille ou interface)" >&2
    exit 2
    ;;
esac
# Semantic-version text only: a tab or a newline would forge other fields of
# the trusted comment.
if ! [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]]; then
  echo "version illisible : $3" >&2
  exit 2
fi
if [ ! -f "$paquet" ]; then
  echo "paquet introuvable : $paquet" >&2
  exit 2
fi
minisign -S -s "$cle" -m "$paquet" -t "$(printf 'pondhaven %s %s\tversion:%s' "$genre" "$version" "$version")"
