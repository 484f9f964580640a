"""Windows, end to end under a real window manager (openbox): the launch
window comes first and hands over to the main window, by the page or by the
9-second safety net; closing the main window hides it; the page switches
between the entry and main layouts; "fenetre.json" is written, read back by
the next run at the same place, and a saved place that no monitor shows is
not used."""

import json
import os
import signal
import subprocess
import time
import unittest

from harnais import CasE2E, Pilote, attendre, programme_en_cours, statuts
from outils_fenetres import (CLE_FIN, centree, demaximiser, effacer_fenetre_json, ecrire_fenetre_json,
                             etat_wm, existe, fenetres_du_programme, fichier_fenetre, geometrie,
                             indications_taille, lire_fenetre_json, mappee, montrer_principale, place_json,
                             quitter_depuis_la_page, stable, wm)

MAXIMISEE = {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"}


def fins_vues(pilote):
    """Times at which the launch page got its closing class."""
    return json.loads(pilote.executer("return localStorage.getItem(arguments[0]) || '[]'", CLE_FIN))


def fenetre_lancement_visible():
    f = fenetres_du_programme().get("lancement")
    return f if f and mappee(f) else None


def principale_visible():
    f = fenetres_du_programme().get("main")
    return f if f and mappee(f) else None


class Lancement(CasE2E):
    def setUp(self):
        super().setUp()
        effacer_fenetre_json()

    def _demarrer(self):
        self.pilote = Pilote()
        self.pilote.executer("localStorage.removeItem(arguments[0]); return true", CLE_FIN)
        return attendre(fenetre_lancement_visible, message="fenetre de lancement montree")

    def test_la_fenetre_de_lancement_precede_la_principale_qui_n_est_montree_qu_une_fois(self):
        lancement = self._demarrer()
        p = self.pilote
        self.assertFalse(principale_visible())
        g = geometrie(lancement)
        self.assertEqual((g["largeur"], g["hauteur"]), (240, 240))
        self.assertEqual((g["x"], g["y"]), centree(240, 240))
        self.assertEqual(indications_taille(lancement), {"min": (240, 240), "max": (240, 240)})
        self.assertTrue({"ABOVE", "SKIP_TASKBAR"} <= etat_wm(lancement), etat_wm(lancement))
        actif = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()
        self.assertNotEqual(actif, lancement)  # not focused when created
        infos = subprocess.run(["xwininfo", "-id", lancement], capture_output=True, text=True).stdout
        self.assertIn("Depth: 32", infos)  # a transparent (ARGB) window
        cadre = subprocess.run(["xprop", "-id", lancement, "_NET_FRAME_EXTENTS"], capture_output=True, text=True).stdout
        self.assertIn("= 0, 0, 0, 0", cadre)  # no title bar or frame
        # What the window asks of any window manager: no decorations, and of
        # the functions only move and close (openbox still offers minimize).
        motif = subprocess.run(["xprop", "-id", lancement, "_MOTIF_WM_HINTS"], capture_output=True, text=True).stdout
        drapeaux, fonctions, decorations = (int(v, 16) for v in motif.partition("=")[2].split(",")[:3])
        self.assertEqual((drapeaux & 0x3, fonctions, decorations), (0x3, 0x4 | 0x20, 0), motif)

        self.assertEqual(p.invoquer("fin_du_lancement"), ("ok", None))
        principale = attendre(principale_visible, message="fenetre principale montree")
        self.assertEqual((geometrie(principale)["largeur"], geometrie(principale)["hauteur"]), (860, 640))
        # The launch page got its closing class, then the window was closed for good.
        attendre(lambda: fins_vues(p), message="classe fin posee")
        attendre(lambda: not existe(lancement), message="fenetre de lancement fermee")

        # The launch ends once: a second call does not bring back a main
        # window the user has closed since. The command shows the window
        # before it answers, so the answer is the moment to look. (That the
        # safety net does nothing either once the launch has ended is the
        # unit test Lancement.TheLaunchWindowAppearsWhenItsPageHasLoadedAndEndsOnTheCommand.)
        subprocess.run(["wmctrl", "-i", "-c", principale], check=True)
        attendre(lambda: not mappee(principale), message="fenetre principale cachee")
        self.assertEqual(p.invoquer("fin_du_lancement"), ("ok", None))
        self.assertEqual(p.invoquer("plugin:window|is_visible"), ("ok", False))
        self.assertFalse(mappee(principale))
        self.assertEqual(len(fins_vues(p)), 1)
        self.assertTrue(programme_en_cours())

    def test_sans_signe_de_la_page_la_principale_parait_apres_neuf_secondes(self):
        avant_le_programme = time.monotonic()
        lancement = self._demarrer()
        self.assertFalse(principale_visible())
        self.assertTrue(mappee(lancement))
        self.assertEqual(fins_vues(self.pilote), [])
        # The safety net is wired to the real clock and ends the launch. It
        # counts from the launch window's creation, after `avant_le_programme`,
        # so it cannot have fired sooner; the exact delay is the unit tests'
        # (Lancement.APageThatNeverCallsTheCommandIsEndedAfterNineSeconds,
        # MinuteurPrincipal.PostsTheWorkToTheMainThreadOnceTheClockHasPassedTheDelay).
        attendre(principale_visible, delai=20, message="fenetre principale apres le delai de secours")
        self.assertGreaterEqual(time.monotonic() - avant_le_programme, 8.5, "delai de secours ecoule trop tot")
        attendre(lambda: not existe(lancement), message="fenetre de lancement fermee")
        self.assertEqual(len(fins_vues(self.pilote)), 1)


class Dispositions(CasE2E):
    def setUp(self):
        super().setUp()
        effacer_fenetre_json()

    def test_entree_et_principale_avec_leurs_contraintes_et_la_sortie_du_plein_ecran(self):
        self.pilote = Pilote()
        p = self.pilote
        f = montrer_principale(p)
        self.assertEqual(indications_taille(f), {"min": (860, 640), "max": (860, 640)})

        self.assertEqual(p.invoquer("fenetre_principale"), ("ok", None))
        attendre(lambda: MAXIMISEE <= etat_wm(f), message="fenetre agrandie")
        self.assertEqual(indications_taille(f), {"min": (880, 600), "max": None})
        demaximiser(f)
        # Without a saved place: the default size, centred.
        self.assertEqual(stable(lambda: geometrie(f)), {"x": 250, "y": 120, "largeur": 1100, "hauteur": 760})

        self.assertEqual(p.invoquer("fenetre_entree"), ("ok", None))
        attendre(lambda: indications_taille(f) == {"min": (860, 640), "max": (860, 640)}, message="taille fixe")
        self.assertEqual(stable(lambda: geometrie(f)), {"x": 370, "y": 180, "largeur": 860, "hauteur": 640})
        self.assertFalse(MAXIMISEE & etat_wm(f))

        # Leaving the main layout from fullscreen waits for fullscreen to end.
        p.invoquer("fenetre_principale")
        attendre(lambda: MAXIMISEE <= etat_wm(f), message="fenetre agrandie de nouveau")
        wm(f, "add", "fullscreen")
        attendre(lambda: "FULLSCREEN" in etat_wm(f) and p.invoquer("plugin:window|is_fullscreen") == ("ok", True),
                 message="plein ecran")
        self.assertEqual(p.invoquer("fenetre_entree"), ("ok", None))
        attendre(lambda: "FULLSCREEN" not in etat_wm(f), message="plein ecran quitte")
        attendre(lambda: geometrie(f) == {"x": 370, "y": 180, "largeur": 860, "hauteur": 640}, delai=10,
                 message="disposition d'entree apres le plein ecran")
        self.assertFalse(MAXIMISEE & etat_wm(f))

    def _entrer_principale_puis_demaximiser(self):
        p = self.pilote
        f = montrer_principale(p)
        p.invoquer("fenetre_principale")
        # Moves and resizes of the first second after the request are not
        # recorded: a span of time, with nothing to wait on but the clock.
        fin_de_la_pause = time.monotonic() + 1.2
        attendre(lambda: MAXIMISEE <= etat_wm(f), message="fenetre agrandie")
        time.sleep(max(0.0, fin_de_la_pause - time.monotonic()))
        demaximiser(f)
        return f, stable(lambda: geometrie(f))

    def test_fenetre_json_fait_l_aller_retour_entre_deux_lancements(self):
        self.pilote = Pilote()
        f, _ = self._entrer_principale_puis_demaximiser()
        subprocess.run(["xdotool", "windowmove", f, "140", "90"], check=True)
        subprocess.run(["xdotool", "windowsize", f, "1000", "700"], check=True)
        self.assertEqual(stable(lambda: geometrie(f)), {"x": 140, "y": 90, "largeur": 1000, "hauteur": 700})
        self.assertEqual(quitter_depuis_la_page(self.pilote), [0])
        self.pilote.fermer()
        self.assertEqual(lire_fenetre_json(), place_json(140, 90, 1000, 700, False))

        # The next run puts the window back at that place (then maximizes it).
        self.pilote = Pilote()
        f, place = self._entrer_principale_puis_demaximiser()
        self.assertEqual(place, {"x": 140, "y": 90, "largeur": 1000, "hauteur": 700})
        wm(f, "add", "maximized_vert", "maximized_horz")
        attendre(lambda: MAXIMISEE <= etat_wm(f), message="fenetre agrandie par l'utilisateur")
        self.assertEqual(quitter_depuis_la_page(self.pilote), [0, 0])
        self.assertEqual(lire_fenetre_json(), place_json(140, 90, 1000, 700, True))

    def test_la_fin_de_session_sauve_la_place_comme_une_sortie_ordinaire(self):
        # A session logout sends SIGTERM: the program ends through its normal
        # exit path, status 0, and the main window's place is saved.
        self.pilote = Pilote()
        f, _ = self._entrer_principale_puis_demaximiser()
        subprocess.run(["xdotool", "windowmove", f, "160", "110"], check=True)
        subprocess.run(["xdotool", "windowsize", f, "900", "640"], check=True)
        self.assertEqual(stable(lambda: geometrie(f)), {"x": 160, "y": 110, "largeur": 900, "hauteur": 640})
        pids = programme_en_cours()
        self.assertEqual(len(pids), 1)
        avant = len(statuts())
        os.kill(pids[0], signal.SIGTERM)
        self.assertEqual(attendre(lambda: len(statuts()) > avant and statuts(), delai=20, message="fin du programme"), [0])
        self.pilote.fermer()
        self.pilote = None
        self.assertEqual(lire_fenetre_json(), place_json(160, 110, 900, 640, False))

    def test_une_place_enregistree_est_reprise_agrandie_ou_ecartee(self):
        dossier = os.path.dirname(fichier_fenetre())
        cas = [
            # name, "fenetre.json", legacy file, place after un-maximizing
            ("place visible", place_json(200, 100, 1000, 700, False), None, (200, 100, 1000, 700)),
            ("moniteur disparu", place_json(5000, 4000, 1000, 700, False), None, (*centree(1000, 700), 1000, 700)),
            ("taille sous le minimum", place_json(200, 100, 500, 400, True), None, (200, 100, 880, 600)),
            ("fichier abime, ancien fichier agrandi", '{"x":1,"y":2}',
             {"main": {"x": 0, "y": 0, "prev_x": 150, "prev_y": 90, "width": 900, "height": 650, "maximized": True}},
             (150, 90, 900, 650)),
        ]
        for nom, texte, ancien, attendu in cas:
            with self.subTest(nom):
                effacer_fenetre_json()
                ecrire_fenetre_json(texte)
                if ancien is not None:
                    with open(os.path.join(dossier, ".window-state.json"), "w") as fichier:
                        json.dump(ancien, fichier)
                self.pilote = Pilote()
                f, place = self._entrer_principale_puis_demaximiser()
                self.assertEqual(tuple(place.values()), attendu)
                statut = quitter_depuis_la_page(self.pilote)
                self.pilote.fermer()
                self.pilote = None
                self.assertEqual(statut[-1], 0)
                # The place written at exit is where the window was, never the stale one.
                self.assertEqual(lire_fenetre_json(), place_json(*attendu, False))
                attendre(lambda: not programme_en_cours(), message="fin du programme")

    def test_fermer_cache_et_sauve_et_la_fenetre_cachee_sauve_encore_en_quittant(self):
        ecrire_fenetre_json(place_json(120, 80, 1000, 700, False))
        self.pilote = Pilote()
        f, place = self._entrer_principale_puis_demaximiser()
        self.assertEqual(place, {"x": 120, "y": 80, "largeur": 1000, "hauteur": 700})
        os.remove(fichier_fenetre())
        subprocess.run(["wmctrl", "-i", "-c", f], check=True)
        attendre(lambda: not mappee(f), message="fenetre cachee")
        attendre(lambda: lire_fenetre_json() == place_json(120, 80, 1000, 700, False), message="place sauvee")
        self.assertTrue(programme_en_cours())
        self.assertEqual(self.pilote.invoquer("plugin:window|is_visible"), ("ok", False))

        os.remove(fichier_fenetre())
        self.assertEqual(quitter_depuis_la_page(self.pilote), [0])
        self.assertEqual(lire_fenetre_json(), place_json(120, 80, 1000, 700, False))


if __name__ == "__main__":
    unittest.main(verbosity=2)
