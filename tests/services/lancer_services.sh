#!/bin/bash
# Runs one scenario of the service tests on a private session bus, with a
# throw-away HOME and XDG directories, then looks for the run's token in
# that home, in /tmp and in the captured standard error: it may appear only
# in "token.dat", and only in the scenario where the keyring is absent.
#
# Usage: lancer_services.sh <test_services binary> <scenario>
#   trousseau       gnome-keyring's Secret Service, unlocked (the tests also
#                   stop it and start another one, which ends with the bus)
#   bus-vide        no Secret Service and no notification service
#   trousseau-muet  a Secret Service that takes calls and never answers
#   notifications   python-dbusmock's notification_daemon template (its
#                   capabilities include "body-markup")
#   notifications-texte  the same template without "body-markup"
#   dunst           dunst, a real notification daemon, on a private Xvfb
set -euo pipefail
ici=$(cd "$(dirname "$0")" && pwd)

attendre_nom() {
    for _ in $(seq 100); do
        if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
            --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true; then
            return 0
        fi
        sleep 0.1
    done
    echo "lancer_services: $1 n'est pas apparu sur le bus" >&2
    return 1
}

if [ "${1:-}" = "--dans-le-bus" ]; then
    binaire=$2
    scenario=$3
    pids=()
    arreter() {
        for pid in "${pids[@]}"; do
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        done
    }
    trap arreter EXIT
    case $scenario in
        trousseau)
            # Started before anything else can wake org.freedesktop.secrets.
            printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets \
                >"$DOSSIER_TEST/pairs.log" 2>&1 &
            pids+=($!)
            attendre_nom org.freedesktop.secrets
            filtre='TrousseauGnome.*'
            ;;
        bus-vide)
            filtre='BusVide.*:BusVideNotifications.*'
            ;;
        trousseau-muet)
            /usr/bin/python3 "$ici/trousseau_muet.py" >"$DOSSIER_TEST/pairs.log" 2>&1 &
            pids+=($!)
            attendre_nom org.freedesktop.secrets
            filtre='TrousseauMuet.*'
            ;;
        notifications)
            /usr/bin/python3 -m dbusmock --template notification_daemon >"$DOSSIER_TEST/pairs.log" 2>&1 &
            pids+=($!)
            attendre_nom org.freedesktop.Notifications
            filtre='Notifications.*'
            ;;
        notifications-texte)
            /usr/bin/python3 -m dbusmock --template notification_daemon \
                --parameters '{"capabilities": "body actions icon-static"}' >"$DOSSIER_TEST/pairs.log" 2>&1 &
            pids+=($!)
            attendre_nom org.freedesktop.Notifications
            filtre='NotificationsTexte.*'
            ;;
        dunst)
            # A display of its own, on the first free number Xvfb finds.
            exec 3>"$DOSSIER_TEST/display"
            Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp >"$DOSSIER_TEST/xvfb.log" 2>&1 &
            pids+=($!)
            exec 3>&-
            for _ in $(seq 100); do [ -s "$DOSSIER_TEST/display" ] && break; sleep 0.1; done
            if [ ! -s "$DOSSIER_TEST/display" ]; then
                echo "lancer_services: Xvfb n'a pas donne d'affichage" >&2
                exit 1
            fi
            DISPLAY=":$(head -n1 "$DOSSIER_TEST/display")" dunst -config "$ici/dunstrc" >"$DOSSIER_TEST/pairs.log" 2>&1 &
            pids+=($!)
            attendre_nom org.freedesktop.Notifications
            filtre='NotificationsDunst.*'
            ;;
        *)
            echo "lancer_services: scenario inconnu : $scenario" >&2
            exit 2
            ;;
    esac
    rc=0
    "$binaire" --gtest_filter="$filtre" 2>"$DOSSIER_TEST/stderr.log" || rc=$?
    cat "$DOSSIER_TEST/stderr.log" >&2
    exit $rc
fi

if [ $# -ne 2 ]; then
    sed -n '2,15p' "$0" >&2
    exit 2
fi
binaire=$(realpath "$1")
scenario=$2

dossier=$(mktemp -d /tmp/pondhaven-services-XXXXXX)
trap 'rm -rf "$dossier"' EXIT
mkdir -p "$dossier/home/.config" "$dossier/run"
chmod 700 "$dossier/run"
export HOME="$dossier/home"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$dossier/run"
export DOSSIER_TEST="$dossier"
unset DBUS_SESSION_BUS_ADDRESS APPIMAGE
JETON_TEST="jeton-test-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
export JETON_TEST

rc=0
dbus-run-session --config-file="$ici/bus-session.conf" -- "$0" --dans-le-bus "$binaire" "$scenario" || rc=$?

permis="$XDG_DATA_HOME/fr.pondhavn.dashboard/token.dat"
while IFS= read -r fichier; do
    [ -n "$fichier" ] || continue
    if [ "$scenario" = bus-vide ] && [ "$fichier" = "$permis" ]; then
        continue
    fi
    echo "lancer_services: le jeton se trouve dans $fichier" >&2
    rc=1
done < <(grep -rlF --devices=skip -- "$JETON_TEST" "$dossier" /tmp 2>/dev/null | sort -u || true)
if [ "$scenario" = bus-vide ] && ! grep -qF -- "$JETON_TEST" "$permis" 2>/dev/null; then
    echo "lancer_services: le jeton manque dans $permis" >&2
    rc=1
fi
exit $rc
