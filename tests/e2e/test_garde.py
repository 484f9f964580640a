"""The quit guard, end to end: with the guard disarmed "quitter" ends the
program at once; armed, it brings the main window forward and sends
"bureau:quitter" to the page, and a user who insists quits anyway. Every
exit has status 0 and saves the main window's geometry on the way out."""

import os
import subprocess
import time
import unittest

from harnais import CasE2E, Pilote, attendre, programme_en_cours, statuts
from outils_fenetres import (ecouter, ecrire_fenetre_json, effacer_fenetre_json, etat_wm, fichier_fenetre,
                             lire_fenetre_json, mappee, montrer_principale, place_json, quitter_depuis_la_page, recus)

QUITTER = "bureau:quitter"
MAXIMISEE = {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"}


class GardeQuitter(CasE2E):
    def setUp(self):
        super().setUp()
        effacer_fenetre_json()
        # A visible saved place: the main layout puts the window there, then maximizes it.
        ecrire_fenetre_json(place_json(100, 50, 1000, 700, False))

    def _principale_agrandie(self):
        self.pilote = Pilote()
        f = montrer_principale(self.pilote)
        self.pilote.invoquer("fenetre_principale")
        attendre(lambda: MAXIMISEE <= etat_wm(f), message="fenetre agrandie")
        ecouter(self.pilote, QUITTER)
        os.remove(fichier_fenetre())
        return f

    def test_garde_desarmee_quitter_sort_aussitot_et_sauve_la_geometrie(self):
        self._principale_agrandie()
        self.assertEqual(quitter_depuis_la_page(self.pilote), [0])
        # Written at exit, from the live window: maximized.
        self.assertEqual(lire_fenetre_json(), place_json(100, 50, 1000, 700, True))

    def test_garde_armee_la_page_est_avertie_et_l_insistance_quitte(self):
        f = self._principale_agrandie()
        p = self.pilote
        subprocess.run(["wmctrl", "-i", "-c", f], check=True)
        attendre(lambda: not mappee(f), message="fenetre cachee dans la zone de notification")
        os.remove(fichier_fenetre())  # written again by the close request

        self.assertEqual(p.invoquer("garde_armer", {"armee": True}), ("ok", None))
        self.assertEqual(p.invoquer("quitter"), ("ok", None))
        # The window comes back before the page is told.
        attendre(lambda: mappee(f), message="fenetre ramenee")
        attendre(lambda: recus(p, QUITTER), message="bureau:quitter recu")
        self.assertEqual(recus(p, QUITTER), [None])

        # A repeat within half a second is a double click: nothing happens.
        time.sleep(0.2)
        self.assertEqual(p.invoquer("quitter"), ("ok", None))
        time.sleep(3)
        self.assertEqual(recus(p, QUITTER), [None])
        self.assertEqual(statuts(), [])

        # Asking again 3 seconds later: the user insists, the program ends.
        effacer_fenetre_json()
        self.assertEqual(quitter_depuis_la_page(p), [0])
        self.assertEqual(lire_fenetre_json(), place_json(100, 50, 1000, 700, True))

    def test_la_page_qui_repond_ou_le_silence_prolonge_font_redemander(self):
        self._principale_agrandie()
        p = self.pilote
        p.invoquer("garde_armer", {"armee": True})
        p.invoquer("quitter")
        attendre(lambda: len(recus(p, QUITTER)) == 1, message="premiere demande")

        # The user chose to stay: the next request asks the page again.
        self.assertEqual(p.invoquer("quitter_entendu"), ("ok", None))
        time.sleep(0.6)
        p.invoquer("quitter")
        attendre(lambda: len(recus(p, QUITTER)) == 2, message="deuxieme demande")

        # No answer for more than 10 seconds: the request counts as new.
        time.sleep(10.5)
        p.invoquer("quitter")
        attendre(lambda: len(recus(p, QUITTER)) == 3, message="troisieme demande")
        self.assertEqual(statuts(), [])
        self.assertTrue(programme_en_cours())

        # The page saved its settings and disarmed the guard: the next request quits.
        self.assertEqual(p.invoquer("garde_armer", {"armee": False}), ("ok", None))
        time.sleep(0.6)
        effacer_fenetre_json()
        self.assertEqual(quitter_depuis_la_page(p), [0])
        self.assertEqual(lire_fenetre_json(), place_json(100, 50, 1000, 700, True))


if __name__ == "__main__":
    unittest.main(verbosity=2)
