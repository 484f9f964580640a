"""The demonstration pages (pages-demo/), end to end, in the real program:
each button clicked once through WebDriver, as a user clicks it, and what it
did seen from outside: the notification on the bus, the start-at-login entry
on disk, the activity on the Discord socket, the tray's menu over D-Bus, the
window's size hints in X, the program's exit. The page's right-click menu is
opened with the pointer in X and each of its entries clicked there; its own
tray icon is seen on the stand-in tray service, its pixels and menu read and
its menu chosen over dbusmenu. Also what the page shows: the
copy's versions and package kind, the links, the launch update's progress,
the product site's answer, in French or in English after the system's
language.

The test build embeds the end-to-end pages, so the demonstration reaches the
program as a downloaded interface does: pages-demo/ packed as it is, signed
with the test build's key, put in the interface directory before the start.
The program serves it through the same page preparation as a compiled-in
bundle, and the page confirms its trial itself."""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

import dbus

from harnais import CasE2E, ErreurWebDriver, Pilote, attendre, port_libre, programme_en_cours, statuts
from outils_fenetres import (enveloppe_avec_arguments, etat_wm, fenetres_du_programme, geometrie, indications_taille,
                             popups, seconde_instance, stable)
from serveur_maj import BUILD, ServeurMaj, copie_appimage, nouvelle_version, signer as signer_maj
from test_interface import dossier_interface, signer, tar_gz
from test_services_page import APPLICATION_DISCORD, DiscordFactice, activite_envoyee, arreter_pair, demarrer_pair
from test_menus import cliquer_element, presse_papiers
from test_tray import ANGLAIS, FRANCAIS, Item, Veilleur

SOURCE = os.environ["PONDHAVEN_SOURCE"]
RACINE = os.environ["PONDHAVEN_E2E_RACINE"]
VERSION = "1.4.0"
ENTREE_AUTOSTART = os.path.join(os.environ["HOME"], ".config", "autostart", "Pondhaven.desktop")
# French typography: a no-break space before ":" and "%", a narrow one before "?".
NBSP = "\u00a0"
MAXIMISEE = {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"}
LOCALES = {}


def setUpModule():
    # The languages of the two runs, compiled from the system's sources into
    # a folder of this run (LOCPATH): the machine needs no locale of its own.
    dossier = os.path.join(RACINE, "locales")
    os.makedirs(dossier, exist_ok=True)
    for nom, source in (("fr_FR.UTF-8", "fr_FR"), ("en_GB.UTF-8", "en_GB")):
        subprocess.run(["localedef", "-i", source, "-f", "UTF-8", os.path.join(dossier, nom)], check=True,
                       stdout=subprocess.DEVNULL)
    LOCALES["dossier"] = dossier


def clic_droit(x, y):
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
    subprocess.run(["xdotool", "click", "3"], check=True)


def pixel(icone, x, y):
    """(A, R, G, B) of a pixel of an item's IconPixmap (ARGB32, network order)."""
    (largeur, _, octets), = icone.proprietes()["IconPixmap"]
    debut = (y * int(largeur) + x) * 4
    return tuple(bytes(octets)[debut:debut + 4])


# The product icon as the page draws it: a blue rounded square (its corners
# transparent) holding a white disc.
BLEU = (255, 0x58, 0x65, 0xF2)
BLANC = (255, 255, 255, 255)


def langue(nom):
    return {"LANG": nom, "LOCPATH": LOCALES["dossier"]}


def installer_demonstration():
    """pages-demo/ as an interface package of VERSION, every file as it is
    in the source tree, signed and installed, never shown before."""
    racine = os.path.join(SOURCE, "pages-demo")
    fichiers = {}
    for dossier, _, noms in os.walk(racine):
        for nom in noms:
            chemin = os.path.join(dossier, nom)
            with open(chemin, encoding="utf-8") as f:
                fichiers[os.path.relpath(chemin, racine)] = f.read()
    fichiers["paquet.json"] = json.dumps({"version": VERSION, "logiciel_minimum": "0.1.0"})
    octets = tar_gz(fichiers)
    os.makedirs(dossier_interface(), exist_ok=True)
    with open(os.path.join(dossier_interface(), VERSION + ".tar.gz"), "wb") as f:
        f.write(octets)
    with open(os.path.join(dossier_interface(), VERSION + ".tar.gz.sig"), "w") as f:
        f.write(signer(octets))


def etat_interface():
    with open(os.path.join(dossier_interface(), "etat.json")) as f:
        return json.load(f)


class CasDemonstration(CasE2E):
    def setUp(self):
        super().setUp()
        # Cleanups run after tearDown has ended the program, last first, and
        # also when this set-up fails half-way.
        self.binaire_origine = os.environ["PONDHAVEN_BINAIRE"]
        self.addCleanup(os.environ.__setitem__, "PONDHAVEN_BINAIRE", self.binaire_origine)
        self.addCleanup(subprocess.run, ["rm", "-rf", os.path.join(os.environ["XDG_DATA_HOME"], "fr.pondhavn.dashboard"),
                                         os.path.join(os.environ["XDG_CONFIG_HOME"], "fr.pondhavn.dashboard")],
                        check=True)
        self.dossier = tempfile.mkdtemp(prefix="demo-", dir=RACINE)
        installer_demonstration()
        # A home set up by a desktop session: start at login can be turned on.
        os.makedirs(os.path.join(os.environ["HOME"], ".config"), exist_ok=True)
        self.veilleur = Veilleur()
        self.addCleanup(self.veilleur.arreter)
        notifications = demarrer_pair(
            "org.freedesktop.Notifications", [sys.executable, "-m", "dbusmock", "--template", "notification_daemon"])
        self.addCleanup(arreter_pair, notifications, "org.freedesktop.Notifications")
        self.notifications = dbus.Interface(
            dbus.SessionBus().get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications"),
            "org.freedesktop.DBus.Mock")
        self.discord = DiscordFactice(os.path.join(os.environ["XDG_RUNTIME_DIR"], "discord-ipc-0"))
        self.addCleanup(self.discord.fermer)

    def demarrer(self, env, sans=(), lien=None):
        """Starts the program (with a link on its command line when given),
        waits until the demonstration page is ready and returns the tray item."""
        if lien:
            env = {**env, "PONDHAVEN_BINAIRE": enveloppe_avec_arguments(lien)}
        self.pilote = Pilote(env=env, sans=sans)
        attendre(lambda: self.texte("body", "dataset.prete") == "oui", delai=30, message="page de demonstration prete")
        items = attendre(self.veilleur.items, delai=45, message="item enregistre aupres du service")
        return Item(self.veilleur.bus, items[0])

    def texte(self, selecteur, propriete="textContent"):
        return self.pilote.executer(
            "const e = document.querySelector(arguments[0]); return e && arguments[1].split('.').reduce((o, k) => o[k], e);",
            selecteur, propriete)

    def cache(self, selecteur):
        return self.texte(selecteur, "hidden")

    def attendre_texte(self, selecteur, attendu, delai=15):
        attendre(lambda: self.texte(selecteur) == attendu, delai=delai, message=f"{selecteur} = {attendu!r}")

    def notifications_recues(self):
        return [(str(args[0]), str(args[3]), str(args[4])) for _, args in self.notifications.GetMethodCalls("Notify")]

    def activites(self, connexion, pid):
        return [activite_envoyee(c, pid)[0] for _, _, c in self.discord.trames(connexion, 1)]

    def activite(self):
        return self.pilote.executer("return Array.from(document.querySelectorAll('#activite li'), e => e.textContent)")

    def attendre_activite(self, ligne):
        """Waits for `ligne` to be the page's last activity line."""
        attendre(lambda: (self.activite() or [None])[-1] == ligne, delai=10,
                 message=f"activite {ligne!r} (vue : {self.activite()})")

    def icone_de_la_page(self):
        """The page's own tray icon, once the tray service lists it beside the shell's."""
        def lire():
            for adresse in self.veilleur.items():
                try:
                    item = Item(self.veilleur.bus, adresse)
                    if str(item.proprietes()["Id"]) == "demonstration":
                        return item
                except dbus.exceptions.DBusException:
                    pass
            return None
        return attendre(lire, delai=20, message="icone de la page aupres du service")

    def ids_des_items(self):
        """The Ids of the items the tray service lists; None while one of them is going."""
        try:
            return sorted(str(Item(self.veilleur.bus, a).proprietes()["Id"]) for a in self.veilleur.items())
        except dbus.exceptions.DBusException:
            return None

    def ouvrir_menu_contextuel(self, page, decalage=(420, 40)):
        """Right-clicks the page and returns the popup the page opened there."""
        attendre(lambda: not popups(), message="aucun menu ouvert")
        x, y = page["x"] + decalage[0], page["y"] + decalage[1]
        clic_droit(x, y)
        (popup,) = attendre(popups, message="menu contextuel montre")
        # Where the page asked: at the pointer, in its own pixels.
        self.assertLessEqual(abs(popup["x"] - x) + abs(popup["y"] - y), 12, (popup, x, y))
        time.sleep(0.3)  # the right button's release is over before an item is clicked
        return popup


class EnFrancais(CasDemonstration):
    def setUp(self):
        super().setUp()
        # A launch update the page follows: the program stands for an
        # AppImage, its feed offers 0.2.0, whose download stops half-way.
        self.appimage = copie_appimage(self.dossier, self.binaire_origine)
        os.environ["PONDHAVEN_BINAIRE"] = self.appimage
        self.serveur = ServeurMaj(self.dossier)
        self.addCleanup(self.serveur.arreter)
        nouveau = nouvelle_version(self.dossier, self.binaire_origine)
        self.serveur.publier("0.2.0", nouveau, signer_maj(nouveau, os.path.join(BUILD, "cle-essai.key"),
                                                           "version:0.2.0"))
        self.serveur.coupe = True
        # The user's folders as a French desktop names them.
        dossiers = os.path.join(os.environ["XDG_CONFIG_HOME"], "user-dirs.dirs")
        with open(dossiers, "w", encoding="utf-8") as f:
            f.write('XDG_DESKTOP_DIR="$HOME/Bureau"\nXDG_DOWNLOAD_DIR="$HOME/Téléchargements"\n')
        self.addCleanup(os.remove, dossiers)

    def test_chaque_bouton_fait_ce_qu_il_dit(self):
        item = self.demarrer({**langue("fr_FR.UTF-8"), "APPIMAGE": self.appimage, **self.serveur.environnement()},
                             sans=["PONDHAVEN_SANS_MAJ_AU_LANCEMENT"], lien="pondhavn://demo/depart")
        p = self.pilote
        pid = programme_en_cours()[0]
        self.assertEqual(self.texte("html", "lang"), "fr")
        self.assertEqual(self.texte("header p"),
                         f"Démonstration{NBSP}: ce que le programme de bureau fait pour le tableau de bord")
        # The page confirmed its trial: the demonstration is kept.
        self.assertEqual(etat_interface()["confirmee"], VERSION)

        with self.subTest("cette copie"):
            self.assertEqual(self.texte("#version-shell"), p.invoquer("plugin:app|version")[1])
            self.assertEqual(self.texte("#version-interface"), f"{VERSION}, téléchargée")
            self.assertEqual(p.invoquer("plugin:app|bundle_type"), ("ok", "unknown"))
            self.assertEqual(self.texte("#genre-paquet"), "aucun paquet (construction locale)")

        with self.subTest("liens"):
            self.assertEqual(self.texte("#lien-depart"), "pondhavn://demo/depart")
            self.assertFalse(self.cache("#liens-aucun"))
            statut, _, _ = seconde_instance("pondhavn://demo/recu?n=1")
            self.assertEqual(statut, 0)
            attendre(lambda: self.pilote.executer(
                "return Array.from(document.querySelectorAll('#liens-recus li'), e => e.textContent)")
                == ["pondhavn://demo/recu?n=1"], message="lien recu dans la liste")
            self.assertTrue(self.cache("#liens-aucun"))

        with self.subTest("mise a jour au lancement"):
            self.assertEqual(self.texte("#maj-texte"), "Aucune mise à jour en cours.")
            self.assertTrue(self.cache("#maj-barre"))
            self.serveur.liberer_flux()
            # Half the package arrived, then nothing: the last status stays
            # until the download is given up a minute later, and the page
            # shows it.
            def montre_le_statut():
                statut = p.invoquer("maj_au_lancement")[1]
                if not statut or not statut["part"] or statut["part"] < 0.45:
                    return None
                return self.texte("#maj-barre", "value") == statut["part"] and statut
            statut = attendre(montre_le_statut, delai=30, message="moitie du paquet recue et montree")
            self.assertEqual(statut["etape"], "telecharge")
            self.assertFalse(self.cache("#maj-barre"))
            # The last bytes before the pause may still move the share by a
            # point between two reads: the text is held to the status as it
            # is when the text is read.
            def texte_du_statut():
                part = p.invoquer("maj_au_lancement")[1]["part"]
                attendu = f"Téléchargement de la version 0.2.0{NBSP}: {round(part * 100)}{NBSP}%"
                return self.texte("#maj-texte") == attendu
            attendre(texte_du_statut, delai=10, message="texte du statut de telechargement")

        with self.subTest("site du produit"):
            # The first answer came while the feed was held back; asked again now.
            p.cliquer("#bouton-site")
            self.attendre_texte("#site-texte", f"Réponse 200{NBSP}: dernière version publiée 0.2.0 (2026-12-01).")

        with self.subTest("notification"):
            p.cliquer("#bouton-notification")
            self.attendre_texte("#etat-notification", "envoyée")
            self.assertEqual(self.notifications_recues(), [
                ("Pondhaven", "Bonjour de Pondhaven", "Cette notification vient de la page de démonstration.")])

        with self.subTest("lancement a l'ouverture de session"):
            self.assertEqual(self.texte("#etat-demarrage"), "désactivé")
            p.cliquer("#bouton-demarrage")
            self.attendre_texte("#etat-demarrage", "activé")
            self.assertTrue(os.path.isfile(ENTREE_AUTOSTART))
            self.assertEqual(self.texte("#bouton-demarrage"), "Désactiver")
            p.cliquer("#bouton-demarrage")
            self.attendre_texte("#etat-demarrage", "désactivé")
            self.assertFalse(os.path.exists(ENTREE_AUTOSTART))

        with self.subTest("activite Discord"):
            p.cliquer("#bouton-discord")
            self.attendre_texte("#etat-discord", "affichée tant que la fenêtre est ouverte")
            connexion = attendre(lambda: self.discord.connexions_de(APPLICATION_DISCORD), delai=20,
                                 message="connexion du statut")[0]
            activite = attendre(lambda: self.activites(connexion, pid), delai=20, message="activite publiee")[0]
            self.assertEqual((activite["details"], activite["state"], activite["buttons"]),
                             ("Découvre Pondhaven", "Page de démonstration",
                              [{"label": "Pondhaven", "url": "https://pondhavn.fr/"}]))
            p.cliquer("#bouton-discord")
            self.attendre_texte("#etat-discord", "retirée")
            attendre(lambda: self.discord.trames(connexion, "fin"), delai=20, message="activite retiree")

        with self.subTest("langue du menu de l'icone"):
            self.assertEqual(item.textes(), FRANCAIS)
            self.assertEqual(self.texte("#etat-menu"), "en français")
            for bouton, menu, etat in (("#bouton-menu-en", ANGLAIS, "en anglais"),
                                       ("#bouton-menu-fr", FRANCAIS, "en français")):
                p.cliquer(bouton)
                attendre(lambda: item.textes() == menu, delai=5, message=f"menu apres {bouton}")
                self.assertEqual(self.texte("#etat-menu"), etat)

        with self.subTest("menu contextuel de la page"):
            page = geometrie(fenetres_du_programme()["main"])
            self.assertEqual(self.activite(), [])
            self.assertEqual(self.texte("#activite-aucune"), "rien pour l’instant")
            # The check item: the page turns compact and says so.
            cliquer_element(self.ouvrir_menu_contextuel(page), 0, 4)
            self.attendre_activite(f"Menu{NBSP}: affichage compact activé")
            self.assertTrue(p.executer("return document.body.classList.contains('compact')"))
            self.assertTrue(self.cache("#activite-aucune"))
            # The submenu opens beside its row; its second entry is chosen.
            popup = self.ouvrir_menu_contextuel(page)
            hauteur = popup["hauteur"] / 4
            subprocess.run(["xdotool", "mousemove", "--sync", str(popup["x"] + popup["largeur"] // 2),
                            str(int(popup["y"] + hauteur * 1.5))], check=True)
            ouverts = attendre(lambda: len(popups()) == 2 and popups(), message="sous-menu ouvert")
            self.assertIn(popup, ouverts)
            (sous_menu,) = [o for o in ouverts if o != popup]
            self.assertGreaterEqual(sous_menu["x"], popup["x"] + popup["largeur"] - 12, (popup, sous_menu))
            subprocess.run(["xdotool", "mousemove", "--sync", str(sous_menu["x"] + sous_menu["largeur"] // 2),
                            str(sous_menu["y"] + sous_menu["hauteur"] // 6)], check=True)
            time.sleep(0.3)  # the pointer's way into the submenu settles before the click
            cliquer_element(sous_menu, 1, 3)
            self.attendre_activite(f"Menu{NBSP}: aller à «{NBSP}Sur le bureau{NBSP}»")
            # The item with the page's drawn icon asks the site again.
            cliquer_element(self.ouvrir_menu_contextuel(page), 2, 4)
            self.attendre_activite(f"Menu{NBSP}: site redemandé")
            self.attendre_texte("#site-texte", f"Réponse 200{NBSP}: dernière version publiée 0.2.0 (2026-12-01).")
            # The predefined copy copies the page's selection by itself: the
            # title selected, then right-clicked.
            x, y = p.executer(
                "const e = document.querySelector('header h1'); e.scrollIntoView({ block: 'center' });"
                "getSelection().selectAllChildren(e); const r = e.getBoundingClientRect();"
                "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]")
            self.assertNotEqual(presse_papiers(), "Pondhaven")
            popup = self.ouvrir_menu_contextuel(page, (x, y))
            cliquer_element(popup, 3, 4)
            attendre(lambda: presse_papiers() == "Pondhaven", message="selection copiee")
            attendre(lambda: not popups(), message="menu referme")
            self.assertEqual(self.activite(), [f"Menu{NBSP}: affichage compact activé",
                                               f"Menu{NBSP}: aller à «{NBSP}Sur le bureau{NBSP}»",
                                               f"Menu{NBSP}: site redemandé"])

        with self.subTest("icone de la page"):
            self.assertEqual(self.texte("#etat-icone"), "absente")
            self.assertEqual(self.ids_des_items(), ["main"])
            p.cliquer("#bouton-icone")
            self.attendre_texte("#etat-icone", "dans la zone de notification")
            icone = self.icone_de_la_page()
            proprietes = icone.proprietes()
            self.assertEqual((str(proprietes["Title"]), str(proprietes["ToolTip"][2])),
                             ("Démonstration de Pondhaven", "Icône de la page de démonstration"))
            (largeur, hauteur, _), = proprietes["IconPixmap"]
            self.assertEqual((int(largeur), int(hauteur)), (32, 32))
            self.assertEqual((pixel(icone, 0, 0)[0], pixel(icone, 3, 16), pixel(icone, 16, 16)), (0, BLEU, BLANC))
            self.assertEqual(icone.textes(), [("standard", "Dire bonjour"), ("separator", ""),
                                              ("standard", "Retirer cette icône")])
            # The shell's own icon is still there, its menu unchanged.
            self.assertEqual(item.textes(), FRANCAIS)
            icone.cliquer("Dire bonjour")
            self.attendre_activite(f"Icône{NBSP}: «{NBSP}Dire bonjour{NBSP}» choisi")
            icone.appeler("Activate", dbus.Int32(5), dbus.Int32(5))
            self.attendre_activite(f"Icône{NBSP}: clic")
            self.assertEqual(self.texte("#bouton-icone"), "Retirer")
            p.cliquer("#bouton-icone")
            self.attendre_texte("#etat-icone", "absente")
            attendre(lambda: self.ids_des_items() == ["main"], message="icone de la page retiree")
            self.assertEqual(self.activite()[-1], "Icône retirée")
            self.assertEqual(self.texte("#bouton-icone"), "Afficher")

        with self.subTest("dossier des telechargements"):
            self.assertEqual(self.texte("#dossier-telechargements"),
                             os.path.join(os.environ["HOME"], "Téléchargements"))

        with self.subTest("dispositions de la fenetre"):
            principale = fenetres_du_programme()["main"]
            # The dashboard's layout: resizable down to its minimum, maximized.
            p.cliquer("#bouton-principale")
            attendre(lambda: MAXIMISEE <= etat_wm(principale), message="fenetre agrandie")
            self.assertEqual(indications_taille(principale), {"min": (880, 600), "max": None})
            self.assertEqual(self.texte("#etat-disposition"), "disposition du tableau de bord")
            # The welcome layout: one fixed size, centred.
            p.cliquer("#bouton-entree")
            attendre(lambda: indications_taille(principale) == {"min": (860, 640), "max": (860, 640)},
                     message="taille fixe")
            self.assertEqual(stable(lambda: geometrie(principale)), {"x": 370, "y": 180, "largeur": 860, "hauteur": 640})
            self.assertFalse(MAXIMISEE & etat_wm(principale))
            self.assertEqual(self.texte("#etat-disposition"), "disposition d’accueil")

        with self.subTest("garde avant de quitter"):
            p.cliquer("#bouton-garde")
            self.attendre_texte("#etat-garde", f"oui{NBSP}: quitter demande confirmation")
            for essai in ("premiere demande", "demande apres une reponse"):
                p.cliquer("#bouton-quitter")
                attendre(lambda: self.cache("#question-quitter") is False, message=f"question ({essai})")
                self.assertEqual(self.texte("#question-quitter-texte"),
                                 "Des réglages ne sont pas enregistrés. Quitter quand même\u202f?")
                self.assertEqual(statuts(), [])
                p.cliquer("#bouton-rester")
                attendre(lambda: self.cache("#question-quitter"), message="question fermee")
            self.assertEqual(statuts(), [])
            p.cliquer("#bouton-quitter")
            attendre(lambda: self.cache("#question-quitter") is False, message="question")
            try:
                p.cliquer("#bouton-quitter-quand-meme")
            except (ErreurWebDriver, OSError):
                pass  # the program may end before the click's answer
            self.assertEqual(attendre(statuts, delai=20, message="fin du programme"), [0])


class EnAnglais(CasDemonstration):
    def test_la_page_suit_la_langue_du_systeme(self):
        # A copy installed from a .deb, with no way to the product's site.
        copie = copie_appimage(self.dossier, self.binaire_origine)
        subprocess.run([os.path.join(BUILD, "src", "maj", "marquer_genre"), copie, "deb"], check=True)
        os.environ["PONDHAVEN_BINAIRE"] = copie
        item = self.demarrer({**langue("en_GB.UTF-8"), "https_proxy": f"http://127.0.0.1:{port_libre()}"})
        p = self.pilote
        self.assertEqual(p.executer("return navigator.language"), "en-GB")
        self.assertEqual(self.texte("html", "lang"), "en")
        cas = [
            ("header p", "Demonstration: what the desktop program does for the dashboard"),
            ("#version-interface", f"{VERSION}, downloaded"),
            ("#genre-paquet", ".deb package"),
            ("#lien-depart", "none"),
            ("#liens-aucun", "none yet: open a pondhavn:// link"),
            ("#maj-texte", "No update in progress."),
            ("#etat-demarrage", "off"),
            ("#etat-garde", "no: quitting closes the program"),
            ("#etat-menu", "in English"),
        ]
        for selecteur, attendu in cas:
            with self.subTest(selecteur):
                self.assertEqual(self.texte(selecteur), attendu)
        # The page put the tray's menu in its own language.
        attendre(lambda: item.textes() == ANGLAIS, delai=5, message="menu en anglais")
        attendre(lambda: self.texte("#site-texte").startswith("Site unreachable: are you offline? (")
                 and self.texte("#site-texte"), delai=30, message="site injoignable")

        p.cliquer("#bouton-notification")
        self.attendre_texte("#etat-notification", "sent")
        self.assertEqual(self.notifications_recues(), [
            ("Pondhaven", "Hello from Pondhaven", "This notification comes from the demonstration page.")])

        # No folder named for downloads: the home folder.
        self.assertEqual(self.texte("#dossier-telechargements"), os.environ["HOME"])
        # The page's icon, with its menu in English, taken away from its own menu.
        self.assertEqual((self.texte("#etat-icone"), self.texte("#bouton-icone")), ("not shown", "Show"))
        p.cliquer("#bouton-icone")
        self.attendre_texte("#etat-icone", "in the notification area")
        icone = self.icone_de_la_page()
        self.assertEqual(str(icone.proprietes()["ToolTip"][2]), "The demonstration page’s icon")
        self.assertEqual(icone.textes(), [("standard", "Say hello"), ("separator", ""), ("standard", "Remove this icon")])
        icone.cliquer("Remove this icon")
        self.attendre_texte("#etat-icone", "not shown")
        attendre(lambda: self.ids_des_items() == ["main"], message="icone retiree par son menu")
        self.assertEqual(self.activite(), ["Icon: “Remove this icon” chosen", "Icon removed"])
        # The context menu's texts, predefined copy included, in English.
        page = geometrie(fenetres_du_programme()["main"])
        self.ouvrir_menu_contextuel(page)
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        attendre(lambda: not popups(), message="menu ferme par Echap")


if __name__ == "__main__":
    unittest.main(verbosity=2)
