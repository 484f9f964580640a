#!/bin/bash
# Builds Pondhaven (release) and runs it. The production page bundle is taken
# from ../../durivu-riz/dist when it exists, else the demonstration pages.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/installer-dependances.sh
pages=$(realpath -m ../../durivu-riz/dist)
[ -d "$pages" ] || pages=$PWD/pages-demo
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DPONDHAVEN_TESTS=OFF -DPONDHAVEN_PAGES="$pages"
cmake --build build-release -j"$(nproc)" --target pondhaven
exec build-release/src/main/pondhaven
