"""The packages as a desktop installs them: the .deb and the .rpm of the
test build (made by scripts/empaqueter.sh, see CMakeLists.txt), installed
into throw-away roots by dpkg and rpm and run from there, and the AppImage
directory run through its AppRun. The installed
program reports its package kind, its windows carry the embedded icon and
the launcher's window class, and its notifications name an icon that the
installed tree's hicolor theme resolves."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import dbus
import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

from harnais import CasE2E, Pilote  # noqa: E402
from outils_fenetres import fenetres_du_programme, montrer_principale  # noqa: E402
from test_services_page import arreter_pair, demarrer_pair  # noqa: E402

BUILD = os.environ["PONDHAVEN_BUILD"]
SOURCE = os.environ["PONDHAVEN_SOURCE"]
PAQUETS = os.path.join(BUILD, "paquets")
RACINES = {}


def _paquet(extension):
    trouves = [f for f in os.listdir(PAQUETS) if f.endswith(extension)]
    if len(trouves) != 1:
        raise AssertionError(f"one {extension} expected in {PAQUETS}, found {trouves}")
    return os.path.join(PAQUETS, trouves[0])


def setUpModule():
    RACINES["dossier"] = tempfile.TemporaryDirectory(prefix="pondhaven-installe-")
    base = RACINES["dossier"].name
    deb = os.path.join(base, "deb")
    for dossier in ("var/lib/dpkg/info", "var/lib/dpkg/updates"):
        os.makedirs(os.path.join(deb, dossier))
    # The root's package database is this machine's: dpkg checks the
    # dependencies against what is installed here (with empty file lists:
    # the root holds none of their files).
    shutil.copy("/var/lib/dpkg/status", os.path.join(deb, "var/lib/dpkg/status"))
    for liste in os.listdir("/var/lib/dpkg/info"):
        if liste.endswith(".list"):
            open(os.path.join(deb, "var/lib/dpkg/info", liste), "w").close()
    open(os.path.join(deb, "var/lib/dpkg/available"), "w").close()
    subprocess.run(["dpkg", f"--root={deb}", "--force-script-chrootless", "-i", _paquet(".deb")],
                   check=True, stdout=subprocess.DEVNULL)
    rpm = os.path.join(base, "rpm")
    os.makedirs(rpm)
    subprocess.run(["rpm", "--root", rpm, "--initdb"], check=True)
    subprocess.run(["rpm", "--root", rpm, "-i", "--nodeps", _paquet(".rpm")], check=True)
    RACINES.update(deb=deb, rpm=rpm, appimage=os.path.join(PAQUETS, "Pondhaven.AppDir"))


def tearDownModule():
    RACINES.pop("dossier").cleanup()


def entree_lanceur(racine, cle):
    """The value of a key of the installed launcher's [Desktop Entry]."""
    lanceurs = os.listdir(os.path.join(racine, "usr/share/applications"))
    assert len(lanceurs) == 1, lanceurs
    with open(os.path.join(racine, "usr/share/applications", lanceurs[0])) as f:
        for ligne in f:
            if ligne.startswith(cle + "="):
                return ligne.rstrip("\n").split("=", 1)[1]
    return None


def icone_x11(fenetre):
    """_NET_WM_ICON of a window as integers: width, height, ARGB pixels..."""
    sortie = subprocess.run(["xprop", "-id", fenetre, "-notype", "-f", "_NET_WM_ICON", "32c", "=$0+", "_NET_WM_ICON"],
                            capture_output=True, text=True, check=True).stdout.strip()
    nom, _, valeurs = sortie.partition("=")
    if nom != "_NET_WM_ICON" or not valeurs or "not found" in sortie:
        return []
    return [int(v) for v in valeurs.split(",")]


def icone_integree_argb():
    """icons/32x32.png (the icon compiled into the program) as X11 ARGB pixels."""
    brut = subprocess.run(["convert", os.path.join(SOURCE, "icons/32x32.png"), "-depth", "8", "rgba:-"],
                          capture_output=True, check=True).stdout
    return [a << 24 | r << 16 | g << 8 | b for r, g, b, a in zip(*[iter(brut)] * 4)]


def classe_x11(fenetre):
    sortie = subprocess.run(["xprop", "-id", fenetre, "WM_CLASS"], capture_output=True, text=True).stdout
    return [morceau.strip().strip('"') for morceau in sortie.split("=", 1)[1].split(",")]


class ProgrammeInstalle(CasE2E):
    def demarrer(self, genre):
        racine = RACINES[genre]
        # The harness tells the program's copies by their executable.
        os.environ["PONDHAVEN_BINAIRE"] = os.path.join(racine, "usr/bin/pondhaven")
        if genre == "appimage":
            # Started as the AppImage starts it: through AppRun, which puts
            # the directory's icons and launcher in XDG_DATA_DIRS.
            env = {"PONDHAVEN_BINAIRE": os.path.join(racine, "AppRun")}
        else:
            env = {"XDG_DATA_DIRS": os.path.join(racine, "usr/share") + ":/usr/share"}
        self.pilote = Pilote(env=env)
        return racine

    def test_genre_icone_et_classe_des_fenetres(self):
        attendue = icone_integree_argb()
        self.assertEqual(len(attendue), 32 * 32)
        for genre in ("deb", "rpm", "appimage"):
            with self.subTest(genre):
                try:
                    racine = self.demarrer(genre)
                    self.assertEqual(self.pilote.invoquer("plugin:app|bundle_type"), ("ok", genre))
                    principale = montrer_principale(self.pilote)
                    icone = icone_x11(principale)
                    self.assertEqual(icone[:2], [32, 32], "the main window carries no 32x32 icon")
                    self.assertEqual(len(icone), 2 + 32 * 32, "one icon, of one size")
                    self.assertEqual(icone[2:], attendue, "the main window's icon is not the program's")
                    classe = entree_lanceur(racine, "StartupWMClass")
                    self.assertEqual(classe_x11(principale), [classe, classe])
                finally:
                    # The next kind's copy is another executable.
                    self.tearDown()

    def test_notification_nomme_l_icone_installee(self):
        racine = self.demarrer("deb")
        notifications = demarrer_pair(
            "org.freedesktop.Notifications", [sys.executable, "-m", "dbusmock", "--template", "notification_daemon"])
        try:
            objet = dbus.SessionBus().get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
            maquette = dbus.Interface(objet, "org.freedesktop.DBus.Mock")
            self.assertEqual(self.pilote.invoquer("notifier", {"titre": "Bot relance", "corps": "Etang"}), ("ok", None))
            appels = [list(args) for _, args in maquette.GetMethodCalls("Notify")]
        finally:
            arreter_pair(notifications, "org.freedesktop.Notifications")
        self.assertEqual(len(appels), 1)
        icone = str(appels[0][2])
        self.assertEqual(icone, entree_lanceur(racine, "Icon"))
        # The name resolves as a desktop resolves it: the hicolor theme
        # (its index from the system) over the installed tree's icons.
        theme = Gtk.IconTheme()
        theme.set_search_path([os.path.join(racine, "usr/share/icons"), "/usr/share/icons"])
        for taille in (16, 48, 256):
            with self.subTest(taille=taille):
                info = theme.lookup_icon(icone, taille, 0)
                self.assertIsNotNone(info, f"{icone} not found at {taille}")
                self.assertTrue(info.get_filename().startswith(racine + "/usr/share/icons/hicolor/"),
                                info.get_filename())
                self.assertEqual(info.get_base_size(), taille)


if __name__ == "__main__":
    unittest.main(verbosity=2)
