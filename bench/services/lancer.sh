#!/bin/bash
# Service commands' heap benchmark: builds bench_services, then runs it on a
# private session bus (tests/services/bus-session.conf, nothing started on
# demand) holding gnome-keyring's Secret Service (unlocked, in a throw-away
# HOME), python-dbusmock's notification daemon and a loopback HTTP server
# (tests/services/serveur_https.py). Never fails on a figure.
#   bench/services/lancer.sh [build directory] [calls] [warm-up calls] [family]
# Defaults: build-banc-services, 20000, 1000, every family. A build directory
# that is already configured (build-dev...) is only asked to build the
# target; any other is configured for the bench (release, no tests).
set -euo pipefail
source=$(cd "$(dirname "$(readlink -f "$0")")/../.." && pwd)
ici=$source/tests/services

if [ "${1:-}" = "--dans-le-bus" ]; then
    shift
    binaire=$1
    shift
    pids=()
    arreter() {
        for pid in "${pids[@]}"; do
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        done
    }
    trap arreter EXIT
    attendre_nom() {
        for _ in $(seq 100); do
            if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
                --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true; then
                return 0
            fi
            sleep 0.1
        done
        echo "lancer.sh: $1 n'est pas apparu sur le bus" >&2
        return 1
    }
    printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets >"$DOSSIER_BANC/trousseau.log" 2>&1 &
    pids+=($!)
    /usr/bin/python3 -m dbusmock --template notification_daemon >"$DOSSIER_BANC/notifications.log" 2>&1 &
    pids+=($!)
    /usr/bin/python3 "$ici/serveur_https.py" >"$DOSSIER_BANC/serveur.port" 2>"$DOSSIER_BANC/serveur.log" &
    pids+=($!)
    attendre_nom org.freedesktop.secrets
    attendre_nom org.freedesktop.Notifications
    for _ in $(seq 100); do
        grep -q '^port ' "$DOSSIER_BANC/serveur.port" 2>/dev/null && break
        sleep 0.1
    done
    port=$(awk '/^port /{print $2}' "$DOSSIER_BANC/serveur.port")
    [ -n "$port" ] || { echo "lancer.sh: le serveur n'a pas demarre" >&2; exit 1; }
    "$binaire" --url "http://127.0.0.1:$port/reponse?taille=1024" "$@"
    exit
fi

build=$(readlink -m "${1:-$source/build-banc-services}")
appels=${2:-20000}
echauffement=${3:-1000}
famille=${4:-}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPONDHAVEN_TESTS=OFF \
        -DPONDHAVEN_PAGES="$source/pages-demo" >/dev/null
fi
cmake --build "$build" -j2 --target bench_services

dossier=$(mktemp -d /tmp/pondhaven-banc-services-XXXXXX)
trap 'rm -rf "$dossier"' EXIT
mkdir -p "$dossier/home/.config" "$dossier/run"
chmod 700 "$dossier/run"
export HOME="$dossier/home"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$dossier/run"
export DOSSIER_BANC="$dossier"
# GLib's slice allocator would keep freed blocks in caches of its own, which
# malloc counts as in use; with this, every GLib block goes back to malloc.
export G_SLICE=always-malloc
unset DBUS_SESSION_BUS_ADDRESS APPIMAGE
options=(--appels "$appels" --echauffement "$echauffement")
[ -n "$famille" ] && options+=(--famille "$famille")
dbus-run-session --config-file="$ici/bus-session.conf" -- "$0" --dans-le-bus \
    "$build/bench/services/bench_services" "${options[@]}"
