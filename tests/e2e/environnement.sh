#!/bin/bash
# Runs one command in a throw-away desktop: Xvfb on a free display, a window
# manager, a private D-Bus session, and fresh HOME and XDG directories.
set -euo pipefail

racine=$(mktemp -d /tmp/pondhaven-e2e.XXXXXX)
export PONDHAVEN_E2E_RACINE=$racine
export HOME=$racine/home XDG_CONFIG_HOME=$racine/config XDG_DATA_HOME=$racine/data XDG_CACHE_HOME=$racine/cache
export XDG_RUNTIME_DIR=$racine/run
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Quiet, deterministic desktop: no accessibility bus, no portals.
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 GDK_BACKEND=x11 LANG=C.UTF-8
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
# No update check at launch: the programs of these tests ask no feed, except
# in the update tests, which unset it.
export PONDHAVEN_SANS_MAJ_AU_LANCEMENT=1

exec 3>"$racine/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$racine/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
# No interface on offer: the interface watch of these programs asks a
# loopback server that answers 404, except in the watch's own tests, which
# give their own address.
/usr/bin/python3 "$(dirname "$(readlink -f "$0")")/manifeste_absent.py" "$racine/port-manifeste" &
manifeste=$!
# A web process of the program may still be writing its shader cache for a
# moment after the program has gone: the removal is tried again for up to 5 s,
# and a folder it cannot remove is reported, not taken for the test's failure.
nettoyer() {
  kill $xvfb $manifeste 2>/dev/null || true
  [ -n "${PONDHAVEN_E2E_GARDER:-}" ] && return 0
  for _ in $(seq 50); do
    rm -rf "$racine" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "environnement : $racine n'a pas pu etre retire" >&2
  return 0
}
trap 'nettoyer' EXIT
for _ in $(seq 100); do [ -s "$racine/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$racine/display")"
for _ in $(seq 100); do [ -s "$racine/port-manifeste" ] && break; sleep 0.1; done
export PONDHAVEN_INTERFACE_MANIFESTE="http://127.0.0.1:$(cat "$racine/port-manifeste")/updates/interface.json"

dbus-run-session --config-file="$(dirname "$(readlink -f "$0")")/bus-session.conf" -- bash -c '
  openbox --sm-disable >"$PONDHAVEN_E2E_RACINE/openbox.log" 2>&1 &
  for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done
  "$@"
' environnement "$@"
