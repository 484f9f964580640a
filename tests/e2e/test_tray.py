"""The tray icon, end to end: the item and menu the program exports to a
stand-in tray service on the test bus, the menu's language, its entries and
the icon's clicks, and a desktop without a tray service."""

import os
import shutil
import stat
import subprocess
import time
import unittest

import dbus

from harnais import CasE2E, Pilote, attendre, fenetres_visibles, lire_stderr, programme_en_cours, statuts

ICI = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("PONDHAVEN_SOURCE", os.path.dirname(os.path.dirname(ICI)))
LIGNE_INDISPONIBLE = "[icone] zone de notification indisponible : "
ITEM = "org.kde.StatusNotifierItem"
VEILLEUR = "org.kde.StatusNotifierWatcher"

FRANCAIS = [("standard", "Afficher Pondhaven"), ("separator", ""), ("standard", "Quitter Pondhaven")]
ANGLAIS = [("standard", "Show Pondhaven"), ("separator", ""), ("standard", "Quit Pondhaven")]


class Veilleur:
    """The stand-in tray service (veilleur_sni.py), started before the program."""

    def __init__(self):
        self.processus = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(ICI, "veilleur_sni.py")], stdout=subprocess.PIPE, text=True
        )
        if self.processus.stdout.readline().strip() != "pret":
            raise AssertionError("le service de zone de notification factice n'a pas demarre")
        self.bus = dbus.SessionBus()

    def items(self):
        objet = self.bus.get_object(VEILLEUR, "/StatusNotifierWatcher", introspect=False)
        return [str(i) for i in objet.Get(VEILLEUR, "RegisteredStatusNotifierItems",
                                          dbus_interface=dbus.PROPERTIES_IFACE)]

    def arreter(self):
        self.processus.terminate()
        self.processus.wait(10)
        self.processus.stdout.close()


class Item:
    """The program's StatusNotifierItem, as the tray service sees it."""

    def __init__(self, bus, adresse):
        self.bus = bus
        self.nom, chemin = adresse.split("/", 1)
        self.chemin = "/" + chemin
        self.objet = bus.get_object(self.nom, self.chemin, introspect=False)

    def proprietes(self):
        return {str(k): v for k, v in self.objet.GetAll(ITEM, dbus_interface=dbus.PROPERTIES_IFACE).items()}

    def appeler(self, methode, *args):
        return self.objet.get_dbus_method(methode, ITEM)(*args)

    def _menu(self):
        chemin_menu = self.objet.Get(ITEM, "Menu", dbus_interface=dbus.PROPERTIES_IFACE)
        return dbus.Interface(self.bus.get_object(self.nom, chemin_menu, introspect=False), "com.canonical.dbusmenu")

    def entrees(self):
        """[(id, type, label, enabled)] of the top-level menu entries."""
        _, (_, _, enfants) = self._menu().GetLayout(0, -1, dbus.Array([], signature="s"))
        return [(int(e[0]), str(e[1].get("type", "standard")), str(e[1].get("label", "")),
                 bool(e[1].get("enabled", True))) for e in enfants]

    def textes(self):
        return [(genre, texte) for _, genre, texte, _ in self.entrees()]

    def cliquer(self, texte):
        identifiant = [i for i, _, t, _ in self.entrees() if t == texte]
        if len(identifiant) != 1:
            raise AssertionError(f"entree {texte!r} absente du menu {self.textes()}")
        self._menu().Event(dbus.Int32(identifiant[0]), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))


def fichiers_icone():
    racine = os.environ["XDG_RUNTIME_DIR"]
    return [n for n in os.listdir(racine) if n.startswith("pondhaven-icone-")]


class IconeEtMenu(CasE2E):
    def setUp(self):
        super().setUp()
        self.veilleur = Veilleur()

    def tearDown(self):
        super().tearDown()
        self.veilleur.arreter()
        # A program ended by a signal cannot remove its icon file.
        for nom in fichiers_icone():
            shutil.rmtree(os.path.join(os.environ["XDG_RUNTIME_DIR"], nom))

    def demarrer(self):
        self.pilote = Pilote()
        # The first start of a fresh build in a fresh session (caches empty)
        # has been seen to take longer than the usual 15 s on a loaded
        # machine.
        items = attendre(self.veilleur.items, delai=45, message="item enregistre aupres du service")
        self.assertEqual(len(items), 1, items)
        return Item(self.veilleur.bus, items[0])

    def fin_du_lancement(self):
        """Ends the launch now, so its timer does not show the main window later."""
        self.assertEqual(self.pilote.invoquer("fin_du_lancement"), ("ok", None))
        return attendre(lambda: len(fenetres_visibles()) == 1 and fenetres_visibles(), message="seule la principale")[0]

    def cacher(self):
        self.assertEqual(self.pilote.invoquer("plugin:window|hide"), ("ok", None))
        attendre(lambda: not fenetres_visibles(), message="fenetre cachee")

    def test_l_item_porte_titre_icone_privee_et_menu_francais(self):
        item = self.demarrer()
        p = item.proprietes()
        self.assertEqual((p["Id"], p["Title"], p["Status"]), ("main", "Pondhaven", "Active"))
        dossier = str(p["IconThemePath"])
        fichier = os.path.join(dossier, str(p["IconName"]) + ".png")
        self.assertEqual(os.path.dirname(dossier), os.environ["XDG_RUNTIME_DIR"])
        self.assertEqual(stat.S_IMODE(os.stat(dossier).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.lstat(fichier).st_mode), 0o600)
        with open(fichier, "rb") as f, open(os.path.join(SOURCE, "icons", "32x32.png"), "rb") as attendu:
            self.assertEqual(f.read(), attendu.read())
        self.assertEqual(item.textes(), FRANCAIS)
        self.assertTrue(all(actif for _, _, _, actif in item.entrees()))
        self.assertNotIn(LIGNE_INDISPONIBLE, lire_stderr())

    def test_langue_des_menus_remplace_le_menu_entier(self):
        item = self.demarrer()
        cas = [
            ("en", ANGLAIS),
            ("EN", FRANCAIS),
            ("en", ANGLAIS),
            ("de", FRANCAIS),
            ("en", ANGLAIS),
            ("", FRANCAIS),
            ("fr", FRANCAIS),
        ]
        for langue, attendu in cas:
            with self.subTest(langue=langue):
                self.assertEqual(self.pilote.invoquer("langue_des_menus", {"langue": langue}), ("ok", None))
                attendre(lambda: item.textes() == attendu, delai=5, message=f"menu apres {langue!r}")

    def test_afficher_ramene_la_fenetre_cachee_ou_reduite_dans_chaque_langue(self):
        item = self.demarrer()
        fenetre = self.fin_du_lancement()
        self.cacher()
        item.cliquer("Afficher Pondhaven")
        attendre(fenetres_visibles, message="fenetre ramenee apres l'avoir cachee")
        subprocess.run(["xdotool", "windowminimize", "--sync", fenetre], check=True)
        attendre(lambda: not fenetres_visibles(), message="fenetre reduite")
        item.cliquer("Afficher Pondhaven")
        attendre(fenetres_visibles, message="fenetre ramenee apres l'avoir reduite")
        self.assertEqual(self.pilote.invoquer("langue_des_menus", {"langue": "en"}), ("ok", None))
        attendre(lambda: item.textes() == ANGLAIS, delai=5, message="menu anglais")
        self.cacher()
        item.cliquer("Show Pondhaven")
        attendre(fenetres_visibles, message="fenetre ramenee par le menu anglais")
        self.assertTrue(programme_en_cours())

    def test_le_clic_gauche_du_service_montre_la_fenetre_les_autres_non(self):
        item = self.demarrer()
        self.fin_du_lancement()
        self.cacher()
        # Middle click, then a right click, which this item leaves to the
        # exported menu: neither brings the window back.
        item.appeler("SecondaryActivate", dbus.Int32(5), dbus.Int32(5))
        with self.assertRaises(dbus.exceptions.DBusException):
            item.appeler("ContextMenu", dbus.Int32(5), dbus.Int32(5))
        time.sleep(1)
        self.assertEqual(fenetres_visibles(), [])
        # The service reports a left click (on release) with Activate.
        item.appeler("Activate", dbus.Int32(5), dbus.Int32(5))
        attendre(fenetres_visibles, message="fenetre ramenee par le clic gauche")
        self.assertEqual(self.pilote.invoquer("plugin:window|is_visible"), ("ok", True))

    def test_quitter_termine_le_programme_avec_le_statut_0_et_retire_l_item(self):
        item = self.demarrer()
        self.assertEqual(len(fichiers_icone()), 1)
        item.cliquer("Quitter Pondhaven")
        attendre(statuts, message="fin du programme")
        self.assertEqual(statuts(), [0])
        attendre(lambda: not programme_en_cours(), message="processus termine")
        attendre(lambda: self.veilleur.items() == [], message="item retire du service")
        self.assertEqual(fichiers_icone(), [])


class ServiceDemarreApresLeProgramme(CasE2E):
    """The order of a login where the program starts with the session: the
    panel (and its tray service) comes up after the program."""

    veilleur = None

    def tearDown(self):
        super().tearDown()
        if self.veilleur:
            self.veilleur.arreter()
        for nom in fichiers_icone():
            shutil.rmtree(os.path.join(os.environ["XDG_RUNTIME_DIR"], nom))

    def item_enregistre(self, menu, message):
        items = attendre(self.veilleur.items, delai=15, message=message)
        self.assertEqual(len(items), 1, items)
        item = Item(self.veilleur.bus, items[0])
        attendre(lambda: item.textes() == menu, delai=5, message=f"menu ({message})")
        p = item.proprietes()
        self.assertEqual((p["Id"], p["Title"], p["Status"]), ("main", "Pondhaven", "Active"))
        return item

    def test_l_icone_apparait_quand_le_service_arrive_et_revient_apres_son_redemarrage(self):
        self.pilote = Pilote()
        attendre(lambda: LIGNE_INDISPONIBLE in lire_stderr(), message="ligne de l'icone")
        # The page sets its language before the icon exists: the icon made
        # later is built in it.
        self.assertEqual(self.pilote.invoquer("langue_des_menus", {"langue": "en"}), ("ok", None))
        time.sleep(5)
        self.veilleur = Veilleur()
        self.item_enregistre(ANGLAIS, "item enregistre aupres du service arrive apres le programme")

        # The service restarts (a panel crash, a new session of the panel).
        self.veilleur.arreter()
        time.sleep(1)
        self.veilleur = Veilleur()
        item = self.item_enregistre(ANGLAIS, "item enregistre aupres du service redemarre")

        # Still one line, the one at start-up; the service's left click and
        # the menu's entries work.
        lignes = [l for l in lire_stderr().splitlines() if l.startswith("[icone]")]
        self.assertEqual(len(lignes), 1, lignes)
        self.assertEqual(self.pilote.invoquer("fin_du_lancement"), ("ok", None))
        attendre(lambda: len(fenetres_visibles()) == 1, message="seule la principale")
        self.assertEqual(self.pilote.invoquer("plugin:window|hide"), ("ok", None))
        attendre(lambda: not fenetres_visibles(), message="fenetre cachee")
        item.appeler("Activate", dbus.Int32(5), dbus.Int32(5))
        attendre(fenetres_visibles, message="fenetre ramenee par le clic gauche")
        self.assertEqual(self.pilote.invoquer("langue_des_menus", {"langue": "fr"}), ("ok", None))
        attendre(lambda: item.textes() == FRANCAIS, delai=5, message="menu francais")
        item.cliquer("Quitter Pondhaven")
        attendre(statuts, message="fin du programme")
        self.assertEqual(statuts(), [0])
        attendre(lambda: self.veilleur.items() == [], message="item retire du service")
        self.assertEqual(fichiers_icone(), [])


class SansServiceDeZoneDeNotification(CasE2E):
    def test_une_seule_ligne_sur_stderr_et_le_programme_continue(self):
        self.pilote = Pilote()
        attendre(lambda: LIGNE_INDISPONIBLE in lire_stderr(), message="ligne de l'icone")
        attendre(fenetres_visibles, message="fenetre visible")
        lignes = [l for l in lire_stderr().splitlines() if l.startswith("[icone]")]
        self.assertEqual(
            lignes,
            [LIGNE_INDISPONIBLE + "aucun service de zone de notification "
             "(org.kde.StatusNotifierWatcher absent du bus de session)"],
        )
        self.assertEqual(self.pilote.invoquer("langue_des_menus", {"langue": "en"}), ("ok", None))
        self.assertTrue(programme_en_cours())
        self.assertEqual(fichiers_icone(), [])
        self.assertEqual(statuts(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
