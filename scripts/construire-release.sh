#!/bin/bash
# Builds the release program exactly as the README's run command does; CI
# calls it too, so the shipped configuration is built on every run. The
# production page bundle is taken from ../../durivu-riz/dist when it exists,
# else the demonstration pages of this repository.
set -euo pipefail
cd "$(dirname "$0")/.."
pages=$(realpath -m ../../durivu-riz/dist)
[ -d "$pages" ] || pages=$PWD/pages-demo
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DPONDHAVEN_TESTS=OFF -DPONDHAVEN_PAGES="$pages"
cmake --build build-release -j"$(nproc)" --target pondhaven
