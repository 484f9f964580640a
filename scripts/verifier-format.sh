#!/bin/bash
# Checks that every C++ file of the repository is formatted as .clang-format
# says, with Debian's clang-format 14 (the version is pinned: another one may
# format the same file differently). With --corriger, formats them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
outil=clang-format-14
if ! command -v "$outil" >/dev/null; then
  echo "verifier-format : $outil introuvable (paquet Debian clang-format-14)" >&2
  exit 2
fi
mapfile -t fichiers < <(git ls-files '*.cpp' '*.hpp' '*.h' | grep -v '/node_modules/')
if [ "${1:-}" = "--corriger" ]; then
  "$outil" -i "${fichiers[@]}"
else
  "$outil" --dry-run --Werror "${fichiers[@]}"
fi
