"""The quit guard, end to end: with the guard disarmed "quitter" ends the
program at once; armed, it brings the main window forward and sends
"bureau:quitter" to the page, and a user who insists quits anyway. Every
exit has status 0 and saves the main window's geometry on the way out."""

import os
import subprocess
import time
import unittest

from harnais import CasE2E, Pilote, attendre, programme_en_cours, statuts
from outils_fenetres import (ecouter, ecrire_fenetre_json, effacer_fenetre_json, etat_wm, evenements_parvenus,
                             fichier_fenetre, lire_fenetre_json, mappee, montrer_principale, place_json,
                             quitter_depuis_la_page, recus)

QUITTER = "bureau:quitter"
MAXIMISEE = {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"}
# A request within this time of the previous one is the second click of a
# double click (the guard's half-second, with room for the clocks' steps).
DOUBLE_CLIC = 0.6


def apres_le_double_clic(depuis):
    """Lets the double-click time pass since `depuis` (a time.monotonic() at
    which the last request had been answered). A span of time is all the
    guard knows: there is nothing else to wait for."""
    time.sleep(max(0.0, depuis + DOUBLE_CLIC - time.monotonic()))


def quitter(pilote):
    """One quit request (a click on "quitter"); returns when it was answered."""
    assert pilote.invoquer("quitter") == ("ok", None)
    return time.monotonic()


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
        # A double click: two requests sent together by one script, so the
        # second is certainly within half a second of the first, however
        # loaded the machine. The first brings the window back and tells
        # the page; the second does nothing, neither telling the page again
        # nor quitting.
        reponses = p.executer_async(
            "const fini = arguments[0]; const q = () => window.__PONDHAVEN__.invoke('quitter');"
            "Promise.all([q(), q()]).then(v => fini({ok: v}), e => fini({err: String(e)}));"
        )
        repondu = time.monotonic()
        self.assertEqual(reponses, {"ok": [None, None]})
        attendre(lambda: mappee(f), message="fenetre ramenee")
        attendre(lambda: recus(p, QUITTER), message="bureau:quitter recu")
        # The program still runs its loop and has sent all it would: a quit
        # would have ended the loop before the witness event.
        evenements_parvenus(p)
        self.assertEqual(recus(p, QUITTER), [None])
        self.assertEqual(statuts(), [])
        self.assertTrue(programme_en_cours())

        # Asking again once the double click is over: the user insists, the
        # program ends (the exact bounds, 500 ms and 10 s, are the unit
        # tests' GardeQuitter.ClickSequencesInVirtualTime).
        apres_le_double_clic(repondu)
        self.assertEqual(recus(p, QUITTER), [None])
        self.assertEqual(statuts(), [])
        effacer_fenetre_json()
        self.assertEqual(quitter_depuis_la_page(p), [0])
        self.assertEqual(lire_fenetre_json(), place_json(100, 50, 1000, 700, True))

    def test_la_page_qui_repond_fait_redemander(self):
        self._principale_agrandie()
        p = self.pilote
        p.invoquer("garde_armer", {"armee": True})
        quitter(p)
        attendre(lambda: len(recus(p, QUITTER)) == 1, message="premiere demande")

        # The user chose to stay: the next request asks the page again,
        # however soon it comes (without the answer it would be ignored or
        # would quit).
        self.assertEqual(p.invoquer("quitter_entendu"), ("ok", None))
        derniere = quitter(p)
        attendre(lambda: len(recus(p, QUITTER)) == 2, message="deuxieme demande")
        # A request after more than 10 seconds without an answer also asks
        # the page again: a span of time the unit tests cover in virtual time
        # (GardeQuitter.ClickSequencesInVirtualTime, "armee: nouvelle demande
        # a 15 s" and the bounds 10000 / 10001 ms).
        evenements_parvenus(p)
        self.assertEqual(recus(p, QUITTER), [None, None])
        self.assertEqual(statuts(), [])
        self.assertTrue(programme_en_cours())

        # The page saved its settings and disarmed the guard: the next
        # request, past the double click, quits.
        self.assertEqual(p.invoquer("garde_armer", {"armee": False}), ("ok", None))
        apres_le_double_clic(derniere)
        effacer_fenetre_json()
        self.assertEqual(quitter_depuis_la_page(p), [0])
        self.assertEqual(lire_fenetre_json(), place_json(100, 50, 1000, 700, True))


if __name__ == "__main__":
    unittest.main(verbosity=2)
