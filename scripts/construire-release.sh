#!/bin/bash
# Builds the release program exactly as the README's run command does; CI
# calls it too, so the shipped configuration is built on every run. The
# production page bundle is taken from ../../durivu-riz/dist when it exists,
# else the demonstration pages of this repository. Extra arguments go to the
# configure step (CI adds -DPONDHAVEN_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
pages=$(realpath -m ../../durivu-riz/dist)
if [ ! -d "$pages" ]; then
  echo "construire-release.sh: no dashboard bundle at $pages: the program shows the demonstration pages" \
    "(pages-demo/); scripts/empaqueter.sh packs them only with --demonstration" >&2
  pages=$PWD/pages-demo
fi
cmake --preset release -DPONDHAVEN_PAGES="$pages" -DPONDHAVEN_WERROR=OFF "$@"
cmake --build --preset release -j"$(nproc)"
