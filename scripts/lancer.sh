#!/bin/bash
# Builds Pondhaven (release) and runs it. The production page bundle is taken
# from ../../durivu-riz/dist when it exists, else the demonstration pages.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/installer-dependances.sh
scripts/construire-release.sh
exec build-release/src/main/pondhaven
