"""The shell's update download against a server that drips: one byte every
5 s, never silent long enough for the stall rule and never done, through the
real program, the real HTTP client and a loopback HTTPS server. A file of
its own (its two minutes run beside the other update tests, not after them);
the set-up is the update tests' own (test_maj.CasMaj)."""

import sys
import time
import unittest

from harnais import attendre
from serveur_maj import signer
from test_maj import CLE, CasMaj


class ServeurQuiDistille(CasMaj):
    def test_un_paquet_distille_octet_par_octet_est_abandonne_et_les_appels_refuses_sans_attendre(self):
        """One byte every 5 s: never silent long enough for the stall rule,
        and never done. The page's download is abandoned once 120 s have
        brought less than 120 KiB, and the page's other update calls meanwhile
        are refused at once instead of waiting for it."""
        self.serveur.publier("0.2.0", self.nouveau, signer(self.nouveau, CLE, "version:0.2.0"))
        self.serveur.goutte = 5
        self.serveur.liberer_flux()
        self.lancer(PONDHAVEN_SANS_MAJ_AU_LANCEMENT="1")
        self.assertEqual(self.pilote.invoquer("plugin:updater|check")[0], "ok")
        self.assertTrue(self.pilote.executer_async(
            "const fini = arguments[0];"
            "window.__telechargement = null;"
            "window.__PONDHAVEN__.invoke('plugin:updater|download', {}).then("
            "  () => { window.__telechargement = 'fini'; }, e => { window.__telechargement = String(e); });"
            "fini(true);"))
        attendre(lambda: self.serveur.requetes_paquet(), delai=30, message="telechargement commence")
        debut = time.monotonic()
        for commande in ("plugin:updater|check", "plugin:updater|install", "plugin:updater|download"):
            avant = time.monotonic()
            self.assertEqual(self.pilote.invoquer(commande),
                             ("err", "une operation de mise a jour est deja en cours"), commande)
            self.assertLess(time.monotonic() - avant, 5, commande)
        fin = attendre(lambda: self.pilote.executer("return window.__telechargement"), delai=180, pas=0.5,
                       message="abandon du telechargement")
        ecoule = time.monotonic() - debut
        print(f"[goutte] telechargement abandonne apres {ecoule:.1f} s : {fin}", file=sys.stderr)
        self.assertRegex(fin, r"trop lent : [0-9]+ octets en 120 s, moins de 1 Kio/s$")
        self.assertGreater(ecoule, 110)
        self.assertLess(ecoule, 150)
        # The slot is free again: the page may ask anew.
        self.assertEqual(self.pilote.invoquer("plugin:updater|check")[0], "ok")


if __name__ == "__main__":
    unittest.main(verbosity=2)
