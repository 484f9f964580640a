"""The interface watch, end to end: the manifest at its default address on
the product's domain (served over HTTPS on loopback, through the tunnel of
the update tests), a real signed package downloaded, verified and stored
with its signature, shown on trial at the next launch; with the main window
hidden, the hidden restart onto it; a tampered package and an oversized one
that leave the interface directory as it was."""

import os
import tempfile
import time
import unittest

from harnais import (Pilote, adresse_inspecteur, attendre, fenetres_visibles, lire_stderr, programme_en_cours,
                     proprietaire_du_nom)
from serveur_maj import ServeurMaj
from test_interface import CasInterface, archive, dossier_interface, ecrire_etat, fichiers_presents, signer

MARQUE = os.path.join(os.environ.get("XDG_CONFIG_HOME", ""), "fr.pondhavn.dashboard", "redemarrage-cache")


def lire(chemin, mode="rb"):
    with open(chemin, mode) as f:
        return f.read()


class CasVeille(CasInterface):
    def setUp(self):
        super().setUp()
        self.dossier = tempfile.mkdtemp(prefix="veille-", dir=os.environ.get("PONDHAVEN_E2E_RACINE"))
        self.serveur = ServeurMaj(self.dossier)
        # The shell's own feed has nothing to offer and answers at once.
        self.serveur.liberer_flux()

    def tearDown(self):
        try:
            super().tearDown()
        finally:
            self.serveur.arreter()

    def lancer(self, **env):
        """The program asks the manifest at its default address, which the
        tunnel leads to this test's server."""
        self.pilote = Pilote(env={**self.serveur.environnement(), **env}, sans=["PONDHAVEN_INTERFACE_MANIFESTE"])
        return self.pilote

    def attendre_ligne(self, ligne, delai=30):
        attendre(lambda: ligne in lire_stderr().splitlines(), delai=delai, pas=0.1, message=ligne)


class Telechargement(CasVeille):
    def test_un_paquet_annonce_est_telecharge_verifie_stocke_et_montre_a_l_essai_au_lancement_suivant(self):
        octets = archive("0.9.0")
        signature = signer(octets)
        # The server's signature text may carry blanks around it.
        self.serveur.publier_interface("0.9.0", octets, "\n" + signature + "  \n")
        p = self.lancer()
        self.attendre_ligne("[interface] 0.9.0 telechargee")
        self.assertEqual(fichiers_presents(), ["0.9.0.tar.gz", "0.9.0.tar.gz.sig"])
        self.assertEqual(lire(os.path.join(dossier_interface(), "0.9.0.tar.gz")), octets)
        self.assertEqual(lire(os.path.join(dossier_interface(), "0.9.0.tar.gz.sig"), "r"), signature)
        self.assertIn("/interface/paquet.tar.gz", [chemin for chemin, _ in self.serveur.requetes])
        # Nothing downloaded is shown during the launch that downloaded it.
        self.assertEqual(p.invoquer("version_interface"), ("ok", None))

        self.arreter()
        self.lancer()
        self.attendre_version_affichee("0.9.0")
        self.assertEqual(self.pilote.invoquer("version_interface"), ("ok", "0.9.0"))
        self.attendre_ligne("[interface] 0.9.0 chargee, a l'essai")
        # The manifest still offers 0.9.0: it is the version shown, nothing more happens.
        time.sleep(1)
        self.assertEqual([l for l in lire_stderr().splitlines() if l.startswith("[interface]")],
                         ["[interface] 0.9.0 telechargee", "[interface] 0.9.0 chargee, a l'essai"])

    def test_fenetre_cachee_la_veille_relance_cache_sur_la_nouvelle_interface(self):
        octets = archive("0.9.0", fin=False)
        self.serveur.publier_interface("0.9.0", octets, signer(octets))
        p = self.lancer(PONDHAVEN_VEILLE_MAJ_S="3")
        ancien = attendre(proprietaire_du_nom, message="nom d'instance unique")
        # The first check of an ordinary launch downloads, but never restarts.
        self.attendre_ligne("[interface] 0.9.0 telechargee")
        self.assertEqual(p.invoquer("plugin:window|hide"), ("ok", None))
        attendre(lambda: (proprietaire_du_nom() or ancien) != ancien and proprietaire_du_nom(), delai=30,
                 message="programme relance")
        self.assertIn("[interface] 0.9.0 prete, fenetre fermee : redemarrage", lire_stderr().splitlines())

        # The restarted program: hidden, showing 0.9.0 on trial.
        pids = attendre(programme_en_cours, message="programme relance")
        self.pilote.fermer()
        self.pilote = p = Pilote(cible=adresse_inspecteur(pids[0]), attendre_page=False)
        attendre(lambda: p.executer("return document.readyState === 'complete' && !!window.__PONDHAVEN__"),
                 delai=30, message="page du programme relance")
        self.attendre_version_affichee("0.9.0")
        self.assertEqual(p.invoquer("demarrage_cache"), ("ok", True))
        self.assertEqual(p.invoquer("version_interface"), ("ok", "0.9.0"))
        self.attendre_ligne("[interface] 0.9.0 chargee, a l'essai")
        self.assertFalse(os.path.exists(MARQUE))
        time.sleep(1)
        self.assertEqual(fenetres_visibles(), [])
        self.assertEqual(lire_stderr().count("prete, fenetre fermee : redemarrage"), 1)


class Refus(CasVeille):
    def test_un_paquet_falsifie_ou_trop_gros_laisse_le_dossier_comme_il_etait(self):
        ecrire_etat(refusees=["0.5.0"])
        avant = {nom: lire(os.path.join(dossier_interface(), nom)) for nom in fichiers_presents()}
        octets = archive("0.9.0")
        falsifie = bytearray(octets)
        falsifie[len(falsifie) // 2] ^= 0x01
        cas = [
            ("falsifie", bytes(falsifie), signer(octets), "[interface] 0.9.0 : signature refusee"),
            ("trop gros", bytes(64 * 1024 * 1024 + 1), signer(octets), "[interface] 0.9.0 : plus de 64 Mo"),
        ]
        for nom, paquet, signature, ligne in cas:
            with self.subTest(nom):
                self.serveur.publier_interface("0.9.0", paquet, signature)
                self.lancer()
                self.attendre_ligne(ligne, delai=60)
                self.arreter()
                self.assertEqual({n: lire(os.path.join(dossier_interface(), n)) for n in fichiers_presents()}, avant)


if __name__ == "__main__":
    unittest.main(verbosity=2)
