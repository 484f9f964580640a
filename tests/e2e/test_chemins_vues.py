"""The framework's path, web view and window questions, called by the real
page through its channel in the real program: path texts, the directories
of this desktop (with a "user-dirs.dirs" of the test's own), the pointer
after xdotool moves it, the monitor under a point, the web view's size
against the window's, the inspector of the test build, and the commands
that only other systems answer."""

import json
import os
import subprocess
import unittest

from harnais import CasE2E, Pilote, attendre
from outils_fenetres import montrer_principale

IDENTIFIANT = "fr.pondhavn.dashboard"


def chemin(pilote, commande, args):
    return pilote.invoquer("plugin:path|" + commande, args)


class Chemins(CasE2E):
    def setUp(self):
        super().setUp()
        self.fichier = os.path.join(os.environ["XDG_CONFIG_HOME"], "user-dirs.dirs")
        with open(self.fichier, "w", encoding="utf-8") as f:
            f.write('# xdg-user-dirs\nXDG_DOWNLOAD_DIR="$HOME/Téléchargements"\nXDG_MUSIC_DIR="musique-relative"\n')

    def tearDown(self):
        super().tearDown()
        os.remove(self.fichier)

    def test_chaque_commande_de_chemin_par_le_canal(self):
        p = self.pilote = Pilote()
        cas = [
            ("basename", {"path": "/a/rapport.pdf", "ext": ".pdf"}, ("ok", "rapport")),
            ("basename", {"path": "/a/rapport.pdf"}, ("ok", "rapport.pdf")),
            ("dirname", {"path": "/a/b/c.txt"}, ("ok", "/a/b")),
            ("extname", {"path": "archive.tar.gz"}, ("ok", ".gz")),
            ("is_absolute", {"path": "a/b"}, ("ok", False)),
            ("join", {"paths": ["/a", "b", "../c"]}, ("ok", "/a/c")),
            ("normalize", {"path": "/../a//./b/"}, ("ok", "/a/b/")),
            ("resolve", {"paths": ["x", "/y", "z"]}, ("ok", "/y/z")),
        ]
        for commande, args, attendu in cas:
            self.assertEqual(chemin(p, commande, args), attendu, commande)

        # Hostile texts from the page: a megabyte, a NUL, a wrong shape.
        self.assertEqual(chemin(p, "normalize", {"path": "a" * (1 << 20)}),
                         ("err", "path|normalize : chemin trop long (plus de 4096 octets)"))
        self.assertEqual(chemin(p, "dirname", {"path": "/a\u0000/b"}),
                         ("err", "path|dirname : chemin avec un octet nul"))
        self.assertEqual(chemin(p, "join", {"paths": "/a"}),
                         ("err", 'arguments invalides pour la commande plugin:path|join : cle "paths" invalide : '
                                 "un tableau de chaines attendu"))

    def test_les_dossiers_de_ce_bureau(self):
        p = self.pilote = Pilote()
        home = os.environ["HOME"]
        self.assertEqual(chemin(p, "resolve_directory", {"directory": "downloads"}),
                         ("ok", home + "/Téléchargements"))
        self.assertEqual(chemin(p, "resolve_directory", {"directory": "downloads", "path": "facture.pdf"}),
                         ("ok", home + "/Téléchargements/facture.pdf"))
        # A relative line is refused: the standard's fallback, the home directory.
        self.assertEqual(chemin(p, "resolve_directory", {"directory": "music"}), ("ok", home))
        self.assertEqual(chemin(p, "resolve_directory", {"directory": "desktop"}), ("ok", home + "/Desktop"))
        self.assertEqual(chemin(p, "resolve_directory", {"directory": "appConfig"}),
                         ("ok", os.path.join(os.environ["XDG_CONFIG_HOME"], IDENTIFIANT)))
        self.assertEqual(chemin(p, "resolve_directory", {"directory": "appData"}),
                         ("ok", os.path.join(os.environ["XDG_DATA_HOME"], IDENTIFIANT)))
        self.assertEqual(chemin(p, "resolve_directory", {"directory": "runtime"}),
                         ("ok", os.environ["XDG_RUNTIME_DIR"]))
        self.assertEqual(chemin(p, "resolve_directory", {"directory": "appData", "path": "../autre/token.dat"}),
                         ("err", "path|resolve_directory : chemin qui sort du dossier : ../autre/token.dat"))
        self.assertEqual(chemin(p, "resolve_directory", {"directory": "Downloads"}),
                         ("err", "path|resolve_directory : dossier inconnu : Downloads"))
        # Nothing was created on the way.
        self.assertFalse(os.path.exists(home + "/Téléchargements"))


class Vues(CasE2E):
    def test_pointeur_et_moniteurs(self):
        p = self.pilote = Pilote()
        montrer_principale(p)
        for x, y in ((123, 456), (1500, 20)):
            subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
            attendre(lambda: p.invoquer("plugin:window|cursor_position") == ("ok", {"x": x, "y": y}),
                     message=f"pointeur en {x},{y}")

        ecran = {"name": p.invoquer("plugin:window|current_monitor")[1]["name"], "position": {"x": 0, "y": 0},
                 "size": {"width": 1600, "height": 1000}, "scaleFactor": 1.0}
        self.assertEqual(p.invoquer("plugin:window|current_monitor"), ("ok", ecran))
        for x, y in ((0, 0), (800, 500), (1599, 999)):
            self.assertEqual(p.invoquer("plugin:window|monitor_from_point", {"x": x, "y": y}), ("ok", ecran), (x, y))
        for x, y in ((1600, 10), (10, 1000), (-1, 10), (1e12, 0)):
            self.assertEqual(p.invoquer("plugin:window|monitor_from_point", {"x": x, "y": y}), ("ok", None), (x, y))
        self.assertEqual(p.invoquer("plugin:window|monitor_from_point", {"x": "10", "y": 10}),
                         ("err", 'arguments invalides pour la commande plugin:window|monitor_from_point : cle "x" '
                                 "invalide : un nombre attendu"))

    def test_la_vue_remplit_la_fenetre_et_l_inspecteur_s_ouvre_dans_la_construction_d_essai(self):
        p = self.pilote = Pilote()
        montrer_principale(p)
        statut, vues = p.invoquer("plugin:webview|get_all_webviews")
        self.assertEqual(statut, "ok")
        self.assertIn({"label": "main", "windowLabel": "main"}, vues)
        self.assertEqual(p.invoquer("plugin:webview|webview_size"), p.invoquer("plugin:window|inner_size"))
        self.assertEqual(p.invoquer("plugin:webview|webview_size"), ("ok", {"width": 860, "height": 640}))
        self.assertEqual(p.invoquer("plugin:webview|webview_position"), ("ok", {"x": 0, "y": 0}))

        # The inspector, allowed in this build only, opens attached below the
        # page (the page's own viewport gets shorter), then closes.
        hauteur = lambda: p.executer("return window.innerHeight")
        self.assertEqual(hauteur(), 640)
        self.assertEqual(p.invoquer("plugin:webview|internal_toggle_devtools"), ("ok", True))
        attendre(lambda: hauteur() < 500, message="inspecteur ouvert sous la page")
        self.assertEqual(p.invoquer("plugin:webview|internal_toggle_devtools"), ("ok", False))
        attendre(lambda: hauteur() == 640, message="inspecteur ferme")

    def test_les_commandes_des_autres_systemes_sont_refusees(self):
        p = self.pilote = Pilote()
        for commande in ("activity_name", "scene_identifier"):
            self.assertEqual(p.invoquer("plugin:window|" + commande),
                             ("err", f"window|{commande} : pas disponible sur Linux"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
