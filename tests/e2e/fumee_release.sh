#!/bin/bash
# The program as the README's run command builds it starts in a throw-away
# desktop, maps a window of its own, answers a second launch by staying
# alone, checks for an update at launch (this machine reaches no feed: the
# first attempt fails and says so), and ends on SIGTERM with the check still
# retrying. Run inside environnement.sh.
set -euo pipefail
binaire=${1:?usage: fumee_release.sh <program>}
# The shipped program has no code that opens the web inspector (only the
# test build answers webview|internal_toggle_devtools): it imports none of
# the inspector's functions.
if /usr/bin/nm -D --undefined-only "$binaire" | grep -q 'webkit_web_view_get_inspector\|webkit_web_inspector_'; then
  echo "le programme livre peut ouvrir l'inspecteur web" >&2
  exit 1
fi
unset PONDHAVEN_SANS_MAJ_AU_LANCEMENT
journal=$PONDHAVEN_E2E_RACINE/release.stderr
"$binaire" 2>"$journal" &
pid=$!
trouvee=
for _ in $(seq 200); do
  if xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; then trouvee=1; break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$trouvee" ]; then
  echo "aucune fenetre visible du programme de release" >&2
  cat "$journal" >&2
  kill "$pid" 2>/dev/null || true
  exit 1
fi
# A second launch hands over to the first and leaves at once.
timeout 20 "$binaire" 2>>"$journal"
kill -0 "$pid"
for _ in $(seq 300); do
  grep -q '^\[maj\] recherche du lancement sans reponse' "$journal" && break
  sleep 0.1
done
if ! grep -q '^\[maj\] recherche du lancement sans reponse' "$journal"; then
  echo "le programme de release n'a pas cherche de mise a jour au lancement" >&2
  cat "$journal" >&2
  kill "$pid" 2>/dev/null || true
  exit 1
fi
kill -TERM "$pid"
statut=0
wait "$pid" || statut=$?
if [ "$statut" -ne 0 ]; then
  echo "le programme de release a fini avec le statut $statut" >&2
  cat "$journal" >&2
  exit 1
fi
echo "programme de release : fenetre visible, seconde instance rendue, recherche de mise a jour, sortie propre"
