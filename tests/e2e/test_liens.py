"""One running copy and the "pondhavn://" links, end to end: a second launch
of the program opens no window, hands its command line to the running copy
and ends; the running copy brings its main window forward and passes a lone
link to the page. At start-up the shell declares itself to the desktop as
the handler of the scheme, or explains on standard error why it could not."""

import os
import re
import shutil
import subprocess
import time
import unittest

from harnais import CasE2E, Pilote, attendre, lire_stderr, programme_en_cours, terminer_programme
from outils_fenetres import (IDENTIFIANT, Surveillance, cadre_du_gestionnaire, ecouter, enveloppe_avec_arguments, etat_wm,
                             evenements_parvenus, fenetres_du_programme, geometrie, mappee, montrer_principale, recus,
                             seconde_instance)

NOUVEAU_LIEN = "deep-link://new-url"
SOURCE = os.environ["PONDHAVEN_SOURCE"]
LANCEUR = IDENTIFIANT + "-handler.desktop"


def dossier_applications():
    return os.path.join(os.environ["XDG_DATA_HOME"], "applications")


def gestionnaire_par_defaut():
    r = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/pondhavn"], capture_output=True, text=True)
    return r.stdout.strip()


def defaut_declare():
    """The handler that "xdg-mime default" recorded for the scheme, if any."""
    try:
        with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list")) as f:
            trouve = re.search(r"^x-scheme-handler/pondhavn=(.*)$", f.read(), re.M)
    except FileNotFoundError:
        return None
    return trouve and trouve.group(1).rstrip(";")


def lignes_lien():
    return [l for l in lire_stderr().splitlines() if l.startswith("[lien]")]


def refus_de_liens():
    """The lines about links refused from the command line (the scheme's
    declaration writes its own [lien] lines)."""
    return [l for l in lignes_lien() if l.startswith("[lien] lien ignore")]


class SecondeInstance(CasE2E):
    def test_une_seconde_instance_ne_cree_aucune_fenetre_et_ne_passe_qu_un_lien_seul(self):
        self.pilote = Pilote()
        p = self.pilote
        principale = montrer_principale(p)
        ecouter(p, NOUVEAU_LIEN)
        self.assertEqual(p.invoquer("plugin:deep-link|get_current"), ("ok", None))
        temoin = os.path.join(os.environ["PONDHAVEN_E2E_RACINE"], "argument-execute")
        script = os.path.join(os.environ["PONDHAVEN_E2E_RACINE"], "script-argument")
        with open(script, "w") as f:
            f.write(f"#!/bin/sh\ntouch {temoin}\n")
        os.chmod(script, 0o755)
        cas = [
            # name, arguments, links the page receives, current link afterwards
            ("sans argument", [], [], None),
            ("un lien du schema", ["pondhavn://serveur/salon?id=42"], [["pondhavn://serveur/salon?id=42"]],
             ["pondhavn://serveur/salon?id=42"]),
            ("un lien suivi d'un autre argument", ["pondhavn://serveur/autre", "--verbeux"], [],
             ["pondhavn://serveur/salon?id=42"]),
            ("un lien d'un autre schema", ["https://pondhavn.fr/"], [], ["pondhavn://serveur/salon?id=42"]),
            ("un argument qui n'est pas une URL", ["pondhavn"], [], ["pondhavn://serveur/salon?id=42"]),
            ("un programme en argument", [script], [], ["pondhavn://serveur/salon?id=42"]),
            # Options of the toolkit are arguments like any other.
            ("un lien suivi d'une option de GTK", ["pondhavn://serveur/gtk", "--gtk-module=essai"], [],
             ["pondhavn://serveur/salon?id=42"]),
            ("un lien suivi d'une option d'affichage", ["pondhavn://serveur/ecran", "--display=:0"], [],
             ["pondhavn://serveur/salon?id=42"]),
            ("une option de GIO", ["--gapplication-service"], [], ["pondhavn://serveur/salon?id=42"]),
            ("un second lien", ["pondhavn://b/c"], [["pondhavn://b/c"]], ["pondhavn://b/c"]),
        ]
        for nom, arguments, liens, courant in cas:
            with self.subTest(nom):
                p.executer("window.__recus[arguments[0]] = []; return true", NOUVEAU_LIEN)
                statut, creees, erreurs = seconde_instance(*arguments)
                self.assertEqual((statut, erreurs), (0, ""))
                self.assertEqual(creees, [], "la seconde instance a cree une fenetre")
                # The running copy handled the command line before the second
                # one ended: what it sent the page has been sent.
                evenements_parvenus(p)
                self.assertEqual(recus(p, NOUVEAU_LIEN), liens)
                self.assertEqual(p.invoquer("plugin:deep-link|get_current"), ("ok", courant))
                self.assertTrue(mappee(principale))
        self.assertFalse(os.path.exists(temoin), "un argument de la seconde instance a ete execute")
        self.assertEqual(len(programme_en_cours()), 1)

    def test_une_seconde_instance_ramene_la_fenetre_cachee_ou_reduite_a_sa_place(self):
        self.pilote = Pilote()
        principale = montrer_principale(self.pilote)
        subprocess.run(["xdotool", "windowmove", principale, "130", "70"], check=True)
        attendre(lambda: geometrie(principale)["x"] == 130, message="fenetre deplacee")
        place = geometrie(principale)
        for nom, eloigner in [("fermee dans la zone de notification", ["wmctrl", "-i", "-c", principale]),
                              ("reduite", ["xdotool", "windowminimize", principale])]:
            with self.subTest(nom):
                subprocess.run(eloigner, check=True)
                attendre(lambda: not mappee(principale), message="fenetre eloignee")
                statut, creees, _ = seconde_instance()
                self.assertEqual((statut, creees), (0, []))
                attendre(lambda: mappee(principale), message="fenetre ramenee")
                attendre(lambda: geometrie(principale) == place, message="meme place")
                self.assertNotIn("HIDDEN", etat_wm(principale))
                attendre(lambda: subprocess.run(["xdotool", "getactivewindow"], capture_output=True,
                                                text=True).stdout.strip() == principale, message="fenetre active")

    def test_un_lien_au_premier_lancement_devient_le_lien_courant(self):
        self.pilote = Pilote(env={"PONDHAVEN_BINAIRE": enveloppe_avec_arguments("pondhavn://premier/lancement")})
        self.assertEqual(self.pilote.invoquer("plugin:deep-link|get_current"), ("ok", ["pondhavn://premier/lancement"]))

    def test_un_lien_qui_n_est_pas_en_utf8_est_ignore_et_la_copie_qui_tourne_reste(self):
        self.pilote = Pilote()
        p = self.pilote
        principale = montrer_principale(p)
        ecouter(p, NOUVEAU_LIEN)
        # Text the page can use goes through as it is, whatever its characters.
        insolite = "pondhavn://caf\u00e9/\u2028\"</script>\\"
        statut, creees, _ = seconde_instance(insolite)
        self.assertEqual((statut, creees), (0, []))
        attendre(lambda: recus(p, NOUVEAU_LIEN), message="lien recu")
        self.assertEqual(recus(p, NOUVEAU_LIEN), [[insolite]])
        self.assertEqual(p.invoquer("plugin:deep-link|get_current"), ("ok", [insolite]))

        subprocess.run(["xdotool", "windowminimize", principale], check=True)
        attendre(lambda: not mappee(principale), message="fenetre reduite")
        avant = len(refus_de_liens())
        statut, creees, erreurs = seconde_instance(b"pondhavn://caf\xe9-\xff")
        self.assertEqual((statut, creees, erreurs), (0, [], ""))
        attendre(lambda: mappee(principale), message="fenetre ramenee")
        evenements_parvenus(p)
        self.assertEqual(recus(p, NOUVEAU_LIEN), [[insolite]])
        self.assertEqual(p.invoquer("plugin:deep-link|get_current"), ("ok", [insolite]))
        attendre(lambda: len(refus_de_liens()) > avant, message="ligne du lien refuse")
        self.assertEqual(refus_de_liens()[avant:], ["[lien] lien ignore : pas en UTF-8 (octet 14)"])
        self.assertEqual(len(programme_en_cours()), 1)

    def test_un_lien_qui_n_est_pas_en_utf8_au_premier_lancement_est_ignore(self):
        chemin = os.path.join(os.environ["PONDHAVEN_E2E_RACINE"], "avec-lien-latin1.sh")
        with open(chemin, "w") as f:
            f.write('#!/bin/sh\nexec "$PONDHAVEN_BINAIRE_REEL" "$@" "$(printf \'pondhavn://caf\\351-\\377\')"\n')
        os.chmod(chemin, 0o755)
        self.pilote = Pilote(env={"PONDHAVEN_BINAIRE": chemin, "PONDHAVEN_BINAIRE_REEL": os.environ["PONDHAVEN_BINAIRE"]})
        montrer_principale(self.pilote)
        self.assertEqual(self.pilote.invoquer("plugin:deep-link|get_current"), ("ok", None))
        self.assertEqual(refus_de_liens(), ["[lien] lien ignore : pas en UTF-8 (octet 14)"])
        # Its command line is not text, and the harness still finds it (the end of the test stops it).
        pids = programme_en_cours()
        self.assertEqual(len(pids), 1)
        with open(f"/proc/{pids[0]}/cmdline", "rb") as f:
            self.assertIn(b"pondhavn://caf\xe9-\xff", f.read())


OPTIONS = [("--version", "^Pondhaven 0\\.1\\.174\n$"),
           ("--help", "^Usage : pondhaven \\[LIEN\\]\n(.*\n)*  --help .*\n  --version .*\n")]


class SuiviDuBus:
    """The names taken and given up on the session bus while it runs
    (NameOwnerChanged, as dbus-monitor prints them)."""

    def __init__(self):
        self.journal = os.path.join(os.environ["PONDHAVEN_E2E_RACINE"], f"bus-{time.monotonic_ns()}.log")
        self._fichier = open(self.journal, "w")
        self.processus = subprocess.Popen(
            ["dbus-monitor", "--session", "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged'"],
            stdout=self._fichier, stderr=subprocess.DEVNULL)
        # The monitor's own name shows once it listens.
        attendre(lambda: "NameAcquired" in self.texte() or "NameOwnerChanged" in self.texte(),
                 message="suivi du bus actif")
        self.depart = len(self.texte())

    def texte(self):
        self._fichier.flush()
        with open(self.journal) as f:
            return f.read()

    def nouveau(self):
        return self.texte()[self.depart:]

    def arreter(self):
        self.processus.terminate()
        self.processus.wait()
        self._fichier.close()


def lancer_avec_option(option):
    """Runs the program with `option`, beside whatever runs; returns its exit
    status, standard output and error, the X windows created meanwhile and
    what went on at the bus's name registry (a witness client connects just
    after, so the registry's record is known to cover the run)."""
    fenetres = Surveillance()
    bus = SuiviDuBus()
    try:
        fini = subprocess.run([os.environ["PONDHAVEN_BINAIRE"], option], capture_output=True, text=True, timeout=20)
        time.sleep(0.5)
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                 "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetId"],
                                capture_output=True, text=True, check=True)
        attendre(lambda: bus.nouveau().count("member=NameOwnerChanged") >= 2, message="client temoin vu sur le bus")
        principale = fenetres_du_programme().get("main")
        creees = [f for f in fenetres.nouvelles() if not cadre_du_gestionnaire(f, principale)]
        return fini.returncode, fini.stdout, fini.stderr, creees, bus.nouveau()
    finally:
        bus.arreter()
        fenetres.arreter()


class OptionsDeLaLigneDeCommande(CasE2E):
    """"--version" and "--help" print on standard output and end with 0,
    without a window, without taking a name on the bus, without a word to
    the copy that runs."""

    def test_sans_copie_qui_tourne(self):
        for option, sortie in OPTIONS:
            with self.subTest(option):
                statut, texte, erreurs, creees, bus = lancer_avec_option(option)
                self.assertEqual((statut, erreurs), (0, ""))
                self.assertRegex(texte, sortie)
                self.assertEqual(creees, [], "une fenetre a ete creee")
                self.assertNotIn(IDENTIFIANT, bus)
                self.assertEqual(programme_en_cours(), [])

    def test_la_copie_qui_tourne_ne_recoit_rien(self):
        self.pilote = Pilote()
        p = self.pilote
        principale = montrer_principale(p)
        ecouter(p, NOUVEAU_LIEN)
        # Hidden in the tray: a second launch would bring it back.
        subprocess.run(["wmctrl", "-i", "-c", principale], check=True)
        attendre(lambda: not mappee(principale), message="fenetre cachee")
        pids = programme_en_cours()
        for option, sortie in OPTIONS:
            with self.subTest(option):
                statut, texte, erreurs, creees, _ = lancer_avec_option(option)
                self.assertEqual((statut, erreurs), (0, ""))
                self.assertRegex(texte, sortie)
                self.assertEqual(creees, [], "une fenetre a ete creee")
                evenements_parvenus(p)
                self.assertEqual(recus(p, NOUVEAU_LIEN), [])
                self.assertFalse(mappee(principale), "la fenetre de la copie qui tourne est revenue")
                self.assertEqual(programme_en_cours(), pids)
        # The same launch without the option does reach it.
        self.assertEqual(seconde_instance()[0], 0)
        attendre(lambda: mappee(principale), message="fenetre ramenee par un lancement ordinaire")


class DeclarationDuSchema(CasE2E):
    def setUp(self):
        super().setUp()
        shutil.rmtree(dossier_applications(), ignore_errors=True)
        try:
            os.remove(os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list"))
        except FileNotFoundError:
            pass

    def test_le_programme_se_declare_gestionnaire_du_schema(self):
        self.pilote = Pilote()
        p = self.pilote
        chemin = os.path.join(dossier_applications(), LANCEUR)
        attendre(lambda: gestionnaire_par_defaut() == LANCEUR, message="gestionnaire declare")
        with open(chemin) as f:
            contenu = f.read()
        programme = os.path.realpath(os.environ["PONDHAVEN_BINAIRE"])
        self.assertEqual(
            contenu,
            "[Desktop Entry]\nType=Application\nName=Pondhaven\n"
            f"Exec={programme} %u\nTerminal=false\nMimeType=x-scheme-handler/pondhavn;\nNoDisplay=true\n",
        )
        valide = subprocess.run(["desktop-file-validate", chemin], capture_output=True, text=True)
        self.assertEqual(valide.returncode, 0, valide.stdout + valide.stderr)
        self.assertEqual(lignes_lien(), [])

        # The desktop now opens links of the scheme with the program, which
        # hands them to the running copy.
        montrer_principale(p)
        ecouter(p, NOUVEAU_LIEN)
        subprocess.run(["gio", "open", "pondhavn://depuis/le/bureau"], check=True, timeout=30)
        attendre(lambda: recus(p, NOUVEAU_LIEN), message="lien ouvert par le bureau")
        self.assertEqual(recus(p, NOUVEAU_LIEN), [["pondhavn://depuis/le/bureau"]])
        attendre(lambda: len(programme_en_cours()) == 1, message="seconde instance finie")

    def test_une_declaration_en_echec_est_reparee_ou_expliquee(self):
        applications = dossier_applications()
        propre = os.path.join(applications, LANCEUR)
        # The program's own launcher cannot be written: a folder has its name.
        echec = re.escape(f"{propre} : ") + ".+"
        cas = [
            ("un lanceur deja installe",
             {"installe-handler.desktop": "x-scheme-handler/pondhavn", "notes.desktop": "x-scheme-handler/pondhavn"},
             re.escape("[lien] pondhavn:// declare sans le greffon (installe-handler.desktop) : ") + echec,
             "installe-handler.desktop"),
            ("aucun lanceur du schema",
             {"autre-handler.desktop": "x-scheme-handler/https", "notes.desktop": "x-scheme-handler/pondhavn"},
             re.escape("[lien] pondhavn:// non declare : ") + echec +
             re.escape(f" ; aucun lanceur de pondhavn:// dans {applications}"),
             None),
        ]
        for nom, lanceurs, ligne, gestionnaire in cas:
            with self.subTest(nom):
                self.setUp()
                os.makedirs(propre)
                for fichier, type_mime in lanceurs.items():
                    with open(os.path.join(applications, fichier), "w") as f:
                        f.write("[Desktop Entry]\nType=Application\nName=Autre\nExec=/bin/true %u\n"
                                f"MimeType={type_mime};\nNoDisplay=true\n")
                avant = len(lignes_lien())
                self.pilote = Pilote()
                attendre(lambda: len(lignes_lien()) > avant, message="ligne de diagnostic")
                # Nothing marks the end of what the start-up may still write:
                # a second to show that this line stays the only one.
                time.sleep(1)
                nouvelles = lignes_lien()[avant:]
                self.assertEqual(len(nouvelles), 1, nouvelles)
                self.assertRegex(nouvelles[0], "^" + ligne + "$")
                self.assertEqual(defaut_declare(), gestionnaire)
                self.pilote.fermer()
                self.pilote = None
                terminer_programme()


class CopieInstallee(CasE2E):
    """A copy installed with a launcher of its own in the system's data
    directories (as a package installs it) relies on that launcher: it
    writes no per-user launcher nor default, and takes away those another
    copy left. Whichever copy starts, a per-user default that leads to no
    program any more goes."""

    def setUp(self):
        super().setUp()
        shutil.rmtree(dossier_applications(), ignore_errors=True)
        try:
            os.remove(os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list"))
        except FileNotFoundError:
            pass
        racine = os.environ["PONDHAVEN_E2E_RACINE"]
        self.installe = os.path.join(racine, f"installe-{time.monotonic_ns()}")
        bin_dir = os.path.join(self.installe, "bin")
        self.lanceurs = os.path.join(self.installe, "share", "applications")
        os.makedirs(bin_dir)
        os.makedirs(self.lanceurs)
        os.symlink(os.path.realpath(os.environ["PONDHAVEN_BINAIRE"]), os.path.join(bin_dir, "pondhaven"))
        with open(os.path.join(SOURCE, "empaquetage", "lanceur.desktop.in")) as f:
            texte = f.read().replace("@PONDHAVEN_IDENTIFIANT@", IDENTIFIANT)
        with open(os.path.join(self.lanceurs, IDENTIFIANT + ".desktop"), "w") as f:
            f.write(texte)
        # What the package's installation runs on its launchers.
        subprocess.run(["update-desktop-database", self.lanceurs], check=True)
        self.env = {"PATH": bin_dir + ":" + os.environ["PATH"],
                    "XDG_DATA_DIRS": os.path.join(self.installe, "share") + ":/usr/share"}

    def bureau(self, *commande):
        environnement = dict(os.environ)
        environnement.update(self.env)
        return subprocess.run(list(commande), env=environnement, capture_output=True, text=True, timeout=30)

    def test_la_copie_installee_s_en_remet_a_son_lanceur_et_les_gestionnaires_morts_partent(self):
        applications = dossier_applications()
        propre = os.path.join(applications, LANCEUR)
        # A copy that was removed left its launcher as the default.
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "copie-partie-handler.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Pondhaven\nExec=/nulle/part/pondhaven %u\n"
                    "MimeType=x-scheme-handler/pondhavn;\nNoDisplay=true\n")
        liste = os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list")
        os.makedirs(os.path.dirname(liste), exist_ok=True)
        with open(liste, "w") as f:
            f.write("[Default Applications]\ntext/html=navigateur.desktop\n"
                    "x-scheme-handler/pondhavn=copie-partie-handler.desktop\n")

        # A copy run from its build tree takes the dead default away, then
        # declares itself as always.
        self.pilote = Pilote()
        attendre(lambda: gestionnaire_par_defaut() == LANCEUR, message="gestionnaire declare")
        self.assertIn("[lien] gestionnaire par defaut de pondhavn:// retire : copie-partie-handler.desktop (" +
                      liste + ")", lignes_lien())
        self.assertTrue(os.path.exists(propre))
        self.pilote.fermer()
        self.pilote = None
        terminer_programme()

        # The installed copy takes away what that copy wrote, writes nothing
        # of its own, and the desktop sends links through its launcher.
        avant = len(lignes_lien())
        self.pilote = Pilote(env=self.env)
        p = self.pilote
        attendre(lambda: not os.path.exists(propre), message="lanceur par utilisateur retire")
        attendre(lambda: defaut_declare() is None, message="defaut par utilisateur retire")
        self.assertEqual(lignes_lien()[avant:], [
            f"[lien] lanceur retire : {propre} (le programme installe repond par son propre lanceur)",
            f"[lien] gestionnaire par defaut de pondhavn:// retire : {LANCEUR} ({liste})"])
        with open(liste) as f:
            self.assertEqual(f.read(), "[Default Applications]\ntext/html=navigateur.desktop\n")
        self.assertEqual(self.bureau("xdg-mime", "query", "default", "x-scheme-handler/pondhavn").stdout.strip(),
                         IDENTIFIANT + ".desktop")
        montrer_principale(p)
        ecouter(p, NOUVEAU_LIEN)
        self.assertEqual(self.bureau("gio", "open", "pondhavn://par/le/paquet").returncode, 0)
        attendre(lambda: recus(p, NOUVEAU_LIEN), message="lien ouvert par le lanceur installe")
        self.assertEqual(recus(p, NOUVEAU_LIEN), [["pondhavn://par/le/paquet"]])
        # Nothing more comes later.
        time.sleep(1)
        self.assertEqual(len(lignes_lien()), avant + 2)
        self.assertFalse(os.path.exists(propre))
        self.assertIsNone(defaut_declare())

        # Once the package is gone, nothing of it is left in the user's files.
        self.pilote.fermer()
        self.pilote = None
        terminer_programme()
        shutil.rmtree(self.installe)
        self.assertEqual(sorted(os.listdir(applications)), ["mimeinfo.cache"])
        self.assertIsNone(defaut_declare())


if __name__ == "__main__":
    unittest.main(verbosity=2)
