#!/bin/bash
# Takes the screenshot named by the AppStream metadata: the real program's
# main window once its page has loaded and drawn, in a throw-away desktop
# (Xvfb, see tests/e2e/environnement.sh), with an English system language.
#   empaquetage/capturer.sh [build directory]    # default: build-release
# Writes empaquetage/captures/principale.png for a build of the dashboard,
# demonstration.png for a build of the demonstration pages (the metadata of
# its packages names that one), published at https://<domain>/captures/.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${PONDHAVEN_E2E_RACINE:-}" ]; then
  build=$(realpath "${1:-build-release}")
  if [ "$(sed -n 's/^PONDHAVEN_PAGES_DEMONSTRATION:INTERNAL=//p' "$build/CMakeCache.txt")" = ON ]; then
    nom=demonstration
  else
    nom=principale
  fi
  exec tests/e2e/environnement.sh "$PWD/empaquetage/capturer.sh" "$build/src/main/pondhaven" "$nom"
fi
programme=${1:?}
nom=${2:?}
sortie=$PWD/empaquetage/captures
mkdir -p "$sortie"
"$programme" 2>"$PONDHAVEN_E2E_RACINE/capture.stderr" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

# The window of this type once it is mapped, or nothing.
fenetre_de_type() {
  local f
  for f in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    if xprop -id "$f" _NET_WM_WINDOW_TYPE | grep -q "$1"; then echo "$f"; return; fi
  done
}
attendre_fenetre() {
  local f
  for _ in $(seq 300); do
    f=$(fenetre_de_type "$1")
    if [ -n "$f" ]; then echo "$f"; return; fi
    sleep 0.02
  done
  echo "no $1 window" >&2
  cat "$PONDHAVEN_E2E_RACINE/capture.stderr" >&2
  return 1
}
principale=$(attendre_fenetre _NET_WM_WINDOW_TYPE_NORMAL)
# The page's own rendering after its load.
sleep 3
import -window "$principale" "$sortie/$nom.png"
identify "$sortie/$nom.png"
