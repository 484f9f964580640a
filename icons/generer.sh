#!/bin/bash
# Draws the PNG icons of this folder from pondhaven.svg (the build draws the
# icon theme's sizes from the same file). Run after changing the drawing;
# the packaging check compares the committed files with a fresh drawing.
#   icons/generer.sh [output folder]    # default: this folder
set -euo pipefail
ici=$(cd "$(dirname "$0")" && pwd)
sortie=${1:-$ici}
mkdir -p "$sortie"
dessiner() { rsvg-convert --width "$1" --height "$1" --format png --output "$sortie/$2" "$ici/pondhaven.svg"; }
dessiner 32 32x32.png
dessiner 128 128x128.png
dessiner 256 128x128@2x.png
