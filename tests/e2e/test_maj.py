"""The shell updates itself: the check at launch, the watch while the main
window is closed with its hidden restart, the page's own update commands,
and the refusals (a stalled download, a package signed with another key,
an armed quit guard), against a real HTTPS server on loopback and a copy of
the program standing for the running AppImage."""

import os
import tempfile
import time
import unittest

from harnais import (CasE2E, Pilote, adresse_inspecteur, attendre, fenetres_visibles, lire_stderr,
                     programme_en_cours, proprietaire_du_nom)
from serveur_maj import (BUILD, ServeurMaj, cle_etrangere, copie_appimage, empreinte, nouvelle_version, signer)

CLE = os.path.join(BUILD, "cle-essai.key")
MARQUE = os.path.join(os.environ.get("XDG_CONFIG_HOME", ""), "fr.pondhavn.dashboard", "redemarrage-cache")

ECOUTER = (
    "const [evenement, fini] = arguments;"
    "window.__recus = window.__recus || {};"
    "window.__recus[evenement] = [];"
    "window.__PONDHAVEN__.listen(evenement, e => window.__recus[evenement].push(e.payload)).then(() => fini(true));"
)


class CasMaj(CasE2E):
    def setUp(self):
        super().setUp()
        self.dossier = tempfile.mkdtemp(prefix="maj-", dir=os.environ.get("PONDHAVEN_E2E_RACINE"))
        self.binaire_origine = os.environ["PONDHAVEN_BINAIRE"]
        self.appimage = copie_appimage(self.dossier, self.binaire_origine)
        # The harness finds the program by its executable: the stand-in.
        os.environ["PONDHAVEN_BINAIRE"] = self.appimage
        self.serveur = ServeurMaj(self.dossier)
        self.nouveau = nouvelle_version(self.dossier, self.binaire_origine)

    def tearDown(self):
        try:
            super().tearDown()
        finally:
            os.environ["PONDHAVEN_BINAIRE"] = self.binaire_origine
            self.serveur.arreter()

    def lancer(self, **env):
        environnement = {"APPIMAGE": self.appimage, **self.serveur.environnement(), **env}
        # Unset in this run unless the test sets it (the harness sets it for
        # the other tests, whose programs must not ask any feed).
        environnement.setdefault("PONDHAVEN_SANS_MAJ_AU_LANCEMENT", None)
        self.pilote = Pilote(env={k: v for k, v in environnement.items() if v is not None},
                             sans=[k for k, v in environnement.items() if v is None])
        return self.pilote

    def ecouter(self, evenement):
        self.assertTrue(self.pilote.executer_async(ECOUTER, evenement))

    def recus(self, evenement):
        return self.pilote.executer("return (window.__recus || {})[arguments[0]] || []", evenement)

    def etapes(self):
        return [e["etape"] if e else None for e in self.recus("maj:lancement")]

    def recus_jusqu_a(self, etape, delai=60):
        """The "maj:lancement" payloads received once one has this step (read
        in the same call: a restart may follow at once)."""
        def lus():
            recus = self.recus("maj:lancement")
            return recus if any(e and e["etape"] == etape for e in recus) else None
        return attendre(lus, delai=delai, pas=0.05, message="etape " + etape)

    def attendre_redemarrage(self, ancien):
        return attendre(lambda: (proprietaire_du_nom() or ancien) != ancien and proprietaire_du_nom(), delai=60,
                        message="programme relance")

    def rattacher(self):
        """A WebDriver session on the restarted program."""
        pids = attendre(programme_en_cours, message="programme relance")
        adresse = adresse_inspecteur(pids[0])
        self.pilote.fermer()
        self.pilote = Pilote(cible=adresse, attendre_page=False)
        attendre(lambda: self.pilote.executer("return document.readyState === 'complete' && !!window.__PONDHAVEN__"),
                 delai=30, message="page du programme relance")


class MiseAJourAuLancement(CasMaj):
    def test_une_version_offerte_est_telechargee_installee_et_le_programme_relance_la_nouvelle_copie(self):
        self.serveur.publier("0.2.0", self.nouveau, signer(self.nouveau, CLE, "timestamp:1\tversion:0.2.0"))
        mode = os.stat(self.appimage).st_mode
        self.lancer()
        ancien = attendre(proprietaire_du_nom, message="nom d'instance unique")
        self.assertEqual(self.pilote.invoquer("plugin:app|bundle_type"), ("ok", "unknown"))
        self.ecouter("maj:lancement")
        self.serveur.liberer_flux()
        recus = self.recus_jusqu_a("redemarre")
        etapes = [e["etape"] for e in recus]
        # "telecharge" without progress, then each whole percent in order, then
        # the install and the restart.
        self.assertEqual(etapes[0], "telecharge")
        self.assertIsNone(recus[0]["part"])
        parts = [e["part"] for e in recus if e["etape"] == "telecharge"][1:]
        self.assertGreater(len(parts), 10)
        self.assertEqual(parts, sorted(set(parts)))
        self.assertEqual(parts[-1], 1)
        self.assertEqual(etapes[-2:], ["installe", "redemarre"])
        self.assertTrue(all(e["version"] == "0.2.0" for e in recus))

        self.attendre_redemarrage(ancien)
        self.assertEqual(empreinte(self.appimage), empreinte(self.nouveau))
        self.assertEqual(os.stat(self.appimage).st_mode, mode)
        self.rattacher()
        # The new process is the new copy, shown as an ordinary launch.
        self.assertEqual(self.pilote.invoquer("plugin:app|bundle_type"), ("ok", "appimage"))
        self.assertEqual(self.pilote.invoquer("demarrage_cache"), ("ok", False))
        attendre(fenetres_visibles, message="fenetre du programme relance")
        journal = lire_stderr()
        self.assertIn("[maj] 0.2.0 trouvee au lancement, telechargement\n", journal)
        self.assertIn("[maj] 0.2.0 installee, redemarrage\n", journal)
        self.assertEqual(self.serveur.requetes[0], ("/updates/latest.json", "application/json"))
        self.assertIn(("/paquets/nouveau", "application/octet-stream"), self.serveur.requetes)

    def test_avec_la_garde_armee_la_version_est_laissee_a_la_page(self):
        self.serveur.publier("0.2.0", self.nouveau, signer(self.nouveau, CLE, "version:0.2.0"))
        self.lancer()
        self.ecouter("maj:lancement")
        self.assertEqual(self.pilote.invoquer("garde_armer", {"armee": True}), ("ok", None))
        self.serveur.liberer_flux()
        ligne = "[maj] 0.2.0 disponible, laissee a la page : des reglages ne sont pas enregistres\n"
        attendre(lambda: ligne in lire_stderr(), delai=30, message="ligne de la garde")
        self.assertEqual(self.serveur.requetes_paquet(), [])
        self.assertEqual(self.recus("maj:lancement"), [])
        self.assertEqual(self.pilote.invoquer("maj_au_lancement"), ("ok", None))

    def test_un_paquet_signe_d_une_autre_cle_est_refuse_et_rien_n_est_ecrit(self):
        self.serveur.publier("0.2.0", self.nouveau,
                             signer(self.nouveau, cle_etrangere(self.dossier), "version:0.2.0"))
        avant = empreinte(self.appimage)
        self.lancer()
        self.ecouter("maj:lancement")
        self.serveur.liberer_flux()
        attendre(lambda: "echec" in self.etapes(), delai=60, message="echec")
        echec = [e for e in self.recus("maj:lancement") if e and e["etape"] == "echec"][0]
        self.assertTrue(echec["erreur"].startswith("telechargement : "), echec)
        self.assertEqual(self.etapes()[-1], None)
        self.assertEqual(empreinte(self.appimage), avant)
        self.assertEqual(os.listdir(self.dossier).count("current_app.AppImage"), 0)
        self.assertIn("[maj] 0.2.0 non installee au lancement : telechargement : ", lire_stderr())

    def test_un_telechargement_qui_s_arrete_est_abandonne_apres_la_limite(self):
        self.serveur.publier("0.2.0", self.nouveau, signer(self.nouveau, CLE, "version:0.2.0"))
        self.serveur.coupe = True
        avant = empreinte(self.appimage)
        self.lancer()
        self.ecouter("maj:lancement")
        self.serveur.liberer_flux()
        attendre(lambda: any(e and e["etape"] == "telecharge" and e["part"] for e in self.recus("maj:lancement")),
                 delai=30, message="debut du telechargement")
        debut = time.monotonic()
        attendre(lambda: "echec" in self.etapes(), delai=90, pas=0.5, message="abandon")
        ecoule = time.monotonic() - debut
        self.assertGreater(ecoule, 55)
        echec = [e for e in self.recus("maj:lancement") if e and e["etape"] == "echec"][0]
        self.assertRegex(echec["erreur"], r"^telechargement : plus rien n'arrive depuis 6[0-5] s$")
        self.assertEqual(empreinte(self.appimage), avant)


class VeilleEtRedemarrageCache(CasMaj):
    def test_fenetre_fermee_la_veille_installe_et_relance_cache(self):
        self.serveur.publier("0.2.0", self.nouveau, signer(self.nouveau, CLE, "version:0.2.0"))
        self.serveur.liberer_flux()
        self.lancer(PONDHAVEN_SANS_MAJ_AU_LANCEMENT="", PONDHAVEN_VEILLE_MAJ_S="4")
        ancien = attendre(proprietaire_du_nom, message="nom d'instance unique")
        attendre(fenetres_visibles, message="fenetre principale")
        self.assertEqual(self.pilote.invoquer("plugin:window|hide"), ("ok", None))
        self.attendre_redemarrage(ancien)
        self.assertEqual(empreinte(self.appimage), empreinte(self.nouveau))
        self.rattacher()
        self.assertEqual(self.pilote.invoquer("demarrage_cache"), ("ok", True))
        self.assertEqual(self.pilote.invoquer("plugin:app|bundle_type"), ("ok", "appimage"))
        self.assertFalse(os.path.exists(MARQUE))
        time.sleep(2)
        self.assertEqual(fenetres_visibles(), [])
        journal = lire_stderr()
        self.assertIn("[maj] recherche du lancement coupee (PONDHAVEN_SANS_MAJ_AU_LANCEMENT)\n", journal)
        self.assertIn("[maj] 0.2.0 trouvee fenetre fermee, telechargement\n", journal)

    def test_fenetre_visible_la_veille_ne_cherche_pas_fenetre_cachee_elle_cherche(self):
        # The feed has nothing to offer: each round of the watch is one request.
        self.serveur.liberer_flux()
        self.lancer(PONDHAVEN_SANS_MAJ_AU_LANCEMENT="1", PONDHAVEN_VEILLE_MAJ_S="2")
        # The main window stays hidden while the launch window shows: the
        # watch may ask then. Once it is shown, it does not.
        attendre(lambda: self.pilote.invoquer("plugin:window|is_visible") == ("ok", True), delai=30,
                 message="fenetre principale montree")
        time.sleep(2.5)
        avant = len(self.serveur.requetes)
        time.sleep(7)
        self.assertEqual(len(self.serveur.requetes), avant)
        self.assertEqual(self.pilote.invoquer("plugin:window|minimize"), ("ok", None))
        attendre(lambda: self.pilote.invoquer("plugin:window|is_minimized") == ("ok", True), message="minimisee")
        time.sleep(5)
        self.assertEqual(len(self.serveur.requetes), avant)
        self.assertEqual(self.pilote.invoquer("plugin:window|unminimize"), ("ok", None))
        self.assertEqual(self.pilote.invoquer("plugin:window|hide"), ("ok", None))
        attendre(lambda: len(self.serveur.requetes) > avant, delai=10, message="recherche fenetre cachee")
        self.assertEqual(self.serveur.requetes[-1], ("/updates/latest.json", "application/json"))


class CommandesDeLaPage(CasMaj):
    def test_check_download_install_puis_restart(self):
        self.serveur.publier("0.2.0", self.nouveau, signer(self.nouveau, CLE, "version:0.2.0"))
        self.serveur.liberer_flux()
        self.lancer(PONDHAVEN_SANS_MAJ_AU_LANCEMENT="1")
        ancien = attendre(proprietaire_du_nom, message="nom d'instance unique")
        self.assertEqual(self.pilote.invoquer("plugin:updater|install"),
                         ("err", "aucune mise a jour telechargee a installer"))
        statut, offre = self.pilote.invoquer("plugin:updater|check")
        self.assertEqual(statut, "ok")
        self.assertEqual(offre, {"version": "0.2.0", "currentVersion": "0.1.174", "notes": "Corrections",
                                 "date": "2026-12-01T10:00:00Z"})
        self.ecouter("maj:telechargement")
        self.assertEqual(self.pilote.invoquer("plugin:updater|download"), ("ok", None))
        recus = self.recus("maj:telechargement")
        taille = os.path.getsize(self.nouveau)
        self.assertEqual(recus[0], {"etape": "debut", "total": taille})
        self.assertEqual(recus[-1], {"etape": "fin", "recu": taille})
        self.assertEqual(sum(e["taille"] for e in recus if e["etape"] == "morceau"), taille)
        # Nothing is installed before the page asks.
        self.assertNotEqual(empreinte(self.appimage), empreinte(self.nouveau))
        self.assertEqual(self.pilote.invoquer("plugin:updater|install"), ("ok", None))
        self.assertEqual(empreinte(self.appimage), empreinte(self.nouveau))
        self.pilote.executer("setTimeout(() => window.__PONDHAVEN__.invoke('plugin:process|restart'), 200); return true")
        self.attendre_redemarrage(ancien)
        self.rattacher()
        self.assertEqual(self.pilote.invoquer("plugin:app|bundle_type"), ("ok", "appimage"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
