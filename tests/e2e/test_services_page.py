"""The page's services, end to end: the session token in a real keyring,
the preference commands (onboarding marker, start at login, desktop
notifications, fixed answers) and Discord presence, both the status thread
and the page-driven commands, against a stand-in Discord client listening on
the IPC socket of the test's runtime directory.

The keyring (gnome-keyring) is started on the test's private session bus
before any program; the bus starts nothing on demand."""

import json
import os
import re
import secrets
import selectors
import socket
import stat
import struct
import subprocess
import sys
import threading
import time
import unittest

import dbus

from harnais import CasE2E, Pilote, attendre, fenetres_visibles, lire_stderr, programme_en_cours

RACINE = os.environ["PONDHAVEN_E2E_RACINE"]
IDENTIFIANT = "fr.pondhavn.dashboard"
DOSSIER_DONNEES = os.path.join(os.environ["XDG_DATA_HOME"], IDENTIFIANT)
APPLICATION_DISCORD = "1187345209817263104"
UUID_V4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")

# Peers started once for the whole file, on the file's session bus.
PAIRS = {}


def nom_present(nom):
    bus = dbus.SessionBus()
    return bool(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus").NameHasOwner(
        nom, dbus_interface="org.freedesktop.DBus"))


def demarrer_pair(nom_bus, commande, entree=None):
    with open(os.path.join(RACINE, f"pair-{nom_bus}.log"), "ab") as journal:
        processus = subprocess.Popen(commande, stdin=subprocess.PIPE if entree is not None else subprocess.DEVNULL,
                                     stdout=journal, stderr=journal)
    if entree is not None:
        processus.stdin.write(entree)
        processus.stdin.close()
    attendre(lambda: nom_present(nom_bus), message=f"{nom_bus} sur le bus")
    return processus


def arreter_pair(processus, nom_bus):
    processus.terminate()
    try:
        processus.wait(10)
    except subprocess.TimeoutExpired:
        processus.kill()
        processus.wait(5)
    attendre(lambda: not nom_present(nom_bus), message=f"{nom_bus} parti du bus")


def setUpModule():
    # The unlocked login keyring, as a desktop session has it.
    PAIRS["trousseau"] = demarrer_pair(
        "org.freedesktop.secrets",
        ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"], entree=b"pw")


def tearDownModule():
    if "trousseau" in PAIRS:
        arreter_pair(PAIRS.pop("trousseau"), "org.freedesktop.secrets")


class ItemTrousseau:
    """The token's item, read back over D-Bus through the Secret Service API."""

    ATTRIBUTS = {"service": IDENTIFIANT, "username": "default", "target": "default"}

    def __init__(self):
        self.bus = dbus.SessionBus()
        self.service = dbus.Interface(self.bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets"),
                                      "org.freedesktop.Secret.Service")
        _, self.session = self.service.OpenSession("plain", dbus.String("", variant_level=1))

    def chemins(self):
        deverrouilles, verrouilles = self.service.SearchItems(self.ATTRIBUTS)
        return list(deverrouilles) + list(verrouilles)

    def lire(self):
        """(label, attributes, secret bytes, content type) of the only item, or None."""
        chemins = self.chemins()
        if not chemins:
            return None
        assert len(chemins) == 1, chemins
        objet = self.bus.get_object("org.freedesktop.secrets", chemins[0])
        proprietes = dbus.Interface(objet, "org.freedesktop.DBus.Properties")
        label = str(proprietes.Get("org.freedesktop.Secret.Item", "Label"))
        attributs = {str(k): str(v) for k, v in proprietes.Get("org.freedesktop.Secret.Item", "Attributes").items()}
        # gnome-keyring marks every item that comes without a schema as generic.
        if attributs.get("xdg:schema") == "org.freedesktop.Secret.Generic":
            del attributs["xdg:schema"]
        _, _, valeur, type_contenu = dbus.Interface(objet, "org.freedesktop.Secret.Item").GetSecret(self.session)
        return label, attributs, bytes(valeur), str(type_contenu)


class DiscordFactice:
    """A stand-in for the local Discord client: a Unix socket server speaking
    the IPC wire format (8-byte little-endian header, JSON payload). One
    thread serves every connection in turn, so frames are recorded in the
    order the kernel made them readable: data already written on an older
    connection is recorded before a newer connection is accepted."""

    def __init__(self, chemin):
        self.chemin = chemin
        self.verrou = threading.Lock()
        self.evenements = []  # (connection number, opcode or "fin", payload bytes)
        self.clients = {}     # connection number -> client_id of its handshake
        self.ecoute = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.ecoute.bind(chemin)
        self.ecoute.listen(8)
        self.ecoute.setblocking(False)
        self.selecteur = selectors.DefaultSelector()
        self.connexions = {}  # socket -> [number, buffer]
        self.arret = False
        self.fil = threading.Thread(target=self._servir, daemon=True)
        self.fil.start()

    def _servir(self):
        numero = 0
        while not self.arret:
            prets = self.selecteur.select(timeout=0.05)
            # Older connections first: what they hold was written before any
            # newer connection existed.
            for cle, _ in sorted(prets, key=lambda p: self.connexions[p[0].fileobj][0]):
                self._lire(cle.fileobj)
            try:
                client, _ = self.ecoute.accept()
            except BlockingIOError:
                continue
            numero += 1
            self.connexions[client] = [numero, b""]
            self.selecteur.register(client, selectors.EVENT_READ)

    def _lire(self, client):
        numero, tampon = self.connexions[client]
        try:
            morceau = client.recv(65536)
        except OSError:
            morceau = b""
        tampon += morceau
        while len(tampon) >= 8:
            opcode, longueur = struct.unpack("<II", tampon[:8])
            if len(tampon) < 8 + longueur:
                break
            charge, tampon = tampon[8:8 + longueur], tampon[8 + longueur:]
            self._trame(client, numero, opcode, charge)
        self.connexions[client][1] = tampon
        if not morceau:
            with self.verrou:
                self.evenements.append((numero, "fin", tampon))
            self.selecteur.unregister(client)
            del self.connexions[client]
            client.close()

    def _trame(self, client, numero, opcode, charge):
        with self.verrou:
            self.evenements.append((numero, opcode, charge))
            if opcode == 0:
                self.clients[numero] = json.loads(charge)["client_id"]
        if opcode == 0:
            reponse = {"cmd": "DISPATCH", "data": {"v": 1, "user": {"id": "1", "username": "essai"}},
                       "evt": "READY", "nonce": None}
        elif opcode == 1:
            commande = json.loads(charge)
            reponse = {"cmd": commande.get("cmd"), "data": None, "evt": None, "nonce": commande.get("nonce")}
        else:
            return
        corps = json.dumps(reponse).encode()
        try:
            client.sendall(struct.pack("<II", 1, len(corps)) + corps)
        except OSError:
            pass

    def trames(self, connexion=None, opcode=None):
        with self.verrou:
            return [(n, o, c) for n, o, c in self.evenements
                    if (connexion is None or n == connexion) and (opcode is None or o == opcode)]

    def connexions_de(self, client_id):
        with self.verrou:
            return sorted(n for n, c in self.clients.items() if c == client_id)

    def fermer(self):
        self.arret = True
        self.fil.join(5)
        for client in list(self.connexions):
            client.close()
        self.ecoute.close()
        os.unlink(self.chemin)


def activite_envoyee(charge, pid):
    """The activity of a SET_ACTIVITY payload, after checking the payload's
    exact bytes: keys in ascending order, compact, a fresh version-4 nonce."""
    commande = json.loads(charge)
    nonce = commande.get("nonce", "")
    assert UUID_V4.match(nonce), nonce
    attendu = {"args": {"activity": commande["args"]["activity"], "pid": pid}, "cmd": "SET_ACTIVITY", "nonce": nonce}
    texte = json.dumps(attendu, separators=(",", ":"), ensure_ascii=False).encode()
    assert charge == texte, (charge, texte)
    return commande["args"]["activity"], nonce


def ordre_des_cles(activite):
    return list(activite) if isinstance(activite, dict) else None


class JetonDeSession(CasE2E):
    def test_le_jeton_vit_dans_le_trousseau_et_nulle_part_ailleurs(self):
        trousseau = ItemTrousseau()
        self.assertIsNone(trousseau.lire())
        fichier = os.path.join(DOSSIER_DONNEES, "token.dat")
        # Surrounding white space is part of a keyring password.
        jeton_blanc = jeton = " jeton-" + secrets.token_hex(12) + "\n"
        self.pilote = Pilote()
        p = self.pilote
        self.assertEqual(p.invoquer("token_get"), ("ok", None))

        # An older fallback file goes once the keyring takes the token.
        os.makedirs(DOSSIER_DONNEES, exist_ok=True)
        with open(fichier, "w") as f:
            f.write("ancien")
        os.chmod(fichier, 0o644)
        self.assertEqual(p.invoquer("token_set", {"token": jeton}), ("ok", None))
        self.assertFalse(os.path.exists(fichier))
        self.assertEqual(
            trousseau.lire(),
            ("default@fr.pondhavn.dashboard:default (pondhaven-trousseau 1)",
             {"service": IDENTIFIANT, "username": "default", "target": "default", "application": "pondhaven-trousseau"},
             jeton.encode(), "text/plain"))
        self.assertEqual(p.invoquer("token_get"), ("ok", jeton))

        # A later write replaces the secret of the same item.
        jeton = "jeton-" + secrets.token_hex(12)
        self.assertEqual(p.invoquer("token_set", {"token": jeton}), ("ok", None))
        self.assertEqual(trousseau.lire()[2], jeton.encode())
        self.assertEqual(p.invoquer("token_get"), ("ok", jeton))

        # A non-blank file wins over the keyring, trimmed; a blank one does not.
        for nom, contenu, attendu in [
            ("fichier blanc", " \n\t\n", jeton),
            ("fichier rempli", "  depuis-le-fichier\n", "depuis-le-fichier"),
        ]:
            with self.subTest(nom):
                with open(fichier, "w") as f:
                    f.write(contenu)
                self.assertEqual(p.invoquer("token_get"), ("ok", attendu))

        self.assertEqual(p.invoquer("token_clear"), ("ok", None))
        self.assertFalse(os.path.exists(fichier))
        self.assertIsNone(trousseau.lire())
        self.assertEqual(p.invoquer("token_get"), ("ok", None))
        self.assertEqual(p.invoquer("token_clear"), ("ok", None))
        self.assertEqual(
            p.invoquer("token_set", {"token": 42}),
            ("err", 'arguments invalides pour la commande token_set : cle "token" invalide : une chaine attendu'))
        self.assertIsNone(trousseau.lire())

        self.assertNotIn("[jeton]", lire_stderr())
        jetons = [jeton_blanc, jeton]

        # Without a keyring on the bus, the token goes to a private file in
        # its place, and only the reason is logged.
        arreter_pair(PAIRS.pop("trousseau"), "org.freedesktop.secrets")
        try:
            jeton = "jeton-" + secrets.token_hex(12)
            jetons.append(jeton)
            with open(fichier, "w") as f:
                f.write("ancien fichier ouvert a tous")
            os.chmod(fichier, 0o644)
            self.assertEqual(p.invoquer("token_set", {"token": jeton}), ("ok", None))
            with open(fichier, "rb") as f:
                self.assertEqual(f.read(), jeton.encode())
            self.assertEqual(stat.S_IMODE(os.stat(fichier).st_mode), 0o600)
            # The line reaches the log through a pipe: it may come after the reply.
            motif = re.compile(r"(?m)^\[jeton\] trousseau indisponible \(.+\) : fichier prive a la place$")
            attendre(lambda: motif.search(lire_stderr()), delai=10, message="ligne du trousseau indisponible")
            self.assertEqual(p.invoquer("token_get"), ("ok", jeton))
            # The file goes; the keyring's own failure is the reply.
            self.assertEqual(p.invoquer("token_clear")[0], "err")
            self.assertFalse(os.path.exists(fichier))
            self.assertEqual(p.invoquer("token_get"), ("ok", None))
        finally:
            setUpModule()

        # No token reached the error output or any file of the session but
        # the one private file it was written to on purpose, now gone (the
        # WebDriver log is the test's own).
        for dossier, _, fichiers in os.walk(RACINE):
            for nom in fichiers:
                chemin = os.path.join(dossier, nom)
                if nom == "webdriver.log" or not os.path.isfile(chemin):
                    continue
                with open(chemin, "rb") as f:
                    contenu = f.read()
                for j in jetons:
                    self.assertNotIn(j.encode(), contenu, chemin)


class Preferences(CasE2E):
    def test_marqueur_d_introduction_et_demarrage_a_la_connexion(self):
        masque = os.umask(0)
        os.umask(masque)
        marqueur = os.path.join(DOSSIER_DONNEES, "onboarding.done")
        autostart = os.path.join(os.environ["HOME"], ".config", "autostart")
        entree = os.path.join(autostart, "Pondhaven.desktop")
        self.pilote = Pilote()
        p = self.pilote

        self.assertEqual(p.invoquer("onboarding_get"), ("ok", False))
        self.assertEqual(p.invoquer("onboarding_set", {"done": True}), ("ok", None))
        with open(marqueur, "rb") as f:
            self.assertEqual(f.read(), b"1")
        self.assertEqual(stat.S_IMODE(os.stat(marqueur).st_mode), 0o666 & ~masque)
        self.assertEqual(p.invoquer("onboarding_get"), ("ok", True))
        for essai in ("marqueur present", "marqueur absent"):
            with self.subTest(essai):
                self.assertEqual(p.invoquer("onboarding_set", {"done": False}), ("ok", None))
                self.assertFalse(os.path.exists(marqueur))
        self.assertEqual(p.invoquer("onboarding_get"), ("ok", False))
        # The data directory is created again when it was removed by hand.
        subprocess.run(["rm", "-rf", DOSSIER_DONNEES], check=True)
        self.assertEqual(p.invoquer("onboarding_get"), ("ok", False))
        self.assertTrue(os.path.isdir(DOSSIER_DONNEES))
        self.assertEqual(
            p.invoquer("onboarding_set", {"done": "oui"}),
            ("err", 'arguments invalides pour la commande onboarding_set : cle "done" invalide : un booleen attendu'))

        # A home without ~/.config was never set up by a desktop session:
        # enabling fails and nothing is created.
        self.assertFalse(os.path.exists(os.path.join(os.environ["HOME"], ".config")))
        self.assertEqual(p.invoquer("demarrage_actif"), ("ok", False))
        etat, message = p.invoquer("regler_demarrage", {"actif": True})
        self.assertEqual(etat, "err")
        self.assertIn("autostart", message)
        self.assertFalse(os.path.exists(os.path.join(os.environ["HOME"], ".config")))

        os.mkdir(os.path.join(os.environ["HOME"], ".config"))
        programme = os.path.realpath(os.environ["PONDHAVEN_BINAIRE"])
        attendu = (
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Pondhaven\nComment=Pondhavenstartup script\n"
            f"Exec={programme} \nStartupNotify=false\nTerminal=false\n"
        ).encode()
        for essai in ("premiere fois", "deuxieme fois"):
            with self.subTest(essai):
                self.assertEqual(p.invoquer("regler_demarrage", {"actif": True}), ("ok", True))
                self.assertEqual(os.listdir(autostart), ["Pondhaven.desktop"])
                with open(entree, "rb") as f:
                    self.assertEqual(f.read(), attendu)
                self.assertEqual(stat.S_IMODE(os.stat(entree).st_mode), 0o666 & ~masque)
                self.assertEqual(p.invoquer("demarrage_actif"), ("ok", True))
        # The entry is re-read on every call: removing it by hand is seen.
        os.unlink(entree)
        self.assertEqual(p.invoquer("demarrage_actif"), ("ok", False))
        self.assertEqual(p.invoquer("regler_demarrage", {"actif": True}), ("ok", True))
        for essai in ("entree presente", "entree absente"):
            with self.subTest(essai):
                self.assertEqual(p.invoquer("regler_demarrage", {"actif": False}), ("ok", False))
                self.assertFalse(os.path.exists(entree))
        self.assertEqual(p.invoquer("demarrage_actif"), ("ok", False))
        self.assertFalse(os.path.exists(os.path.join(os.environ["XDG_CONFIG_HOME"], "autostart")))

    def test_notifications_et_reponses_fixes(self):
        self.pilote = Pilote()
        p = self.pilote
        cas = [
            ("distribution", "distribution", {}, ("ok", "site")),
            ("obstacle", "update_obstacle", {}, ("ok", None)),
            ("biometrie", "biometric_confirm", {"reason": "Supprimer le bot"},
             ("err", "Confirmation biometrique indisponible sur ce systeme")),
            ("biometrie raison vide", "biometric_confirm", {"reason": ""},
             ("err", "Confirmation biometrique indisponible sur ce systeme")),
            ("biometrie raison nombre", "biometric_confirm", {"reason": 3},
             ("err", 'arguments invalides pour la commande biometric_confirm : cle "reason" invalide : une chaine attendu')),
            ("biometrie sans raison", "biometric_confirm", {},
             ("err", 'arguments invalides pour la commande biometric_confirm : cle "reason" manquante')),
            ("notification sans corps", "notifier", {"titre": "t"},
             ("err", 'arguments invalides pour la commande notifier : cle "corps" manquante')),
        ]
        for nom, commande, args, attendu in cas:
            with self.subTest(nom):
                self.assertEqual(p.invoquer(commande, args), attendu)

        notifications = demarrer_pair(
            "org.freedesktop.Notifications", [sys.executable, "-m", "dbusmock", "--template", "notification_daemon"])
        try:
            objet = dbus.SessionBus().get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
            maquette = dbus.Interface(objet, "org.freedesktop.DBus.Mock")
            envois = [("Réglages enregistrés", "Le serveur « Étang » est à jour"), ("", "")]
            for titre, corps in envois:
                self.assertEqual(p.invoquer("notifier", {"titre": titre, "corps": corps}), ("ok", None))
            appels = [[a for a in args] for _, args in maquette.GetMethodCalls("Notify")]
            self.assertEqual(len(appels), 2)
            for appel, (titre, corps) in zip(appels, envois):
                nom_app, remplace, _icone, resume, texte, actions, _indications, _delai = appel
                self.assertEqual((str(nom_app), int(remplace), str(resume), str(texte), list(actions)),
                                 ("Pondhaven", 0, titre, corps, []))
        finally:
            arreter_pair(notifications, "org.freedesktop.Notifications")
        # Nothing answers for notifications any more: the client's error.
        etat, message = p.invoquer("notifier", {"titre": "t", "corps": "c"})
        self.assertEqual(etat, "err")
        self.assertTrue(message.startswith("notification : "), message)
        self.assertEqual(p.invoquer("distribution"), ("ok", "site"))


class PresenceDiscord(CasE2E):
    def setUp(self):
        super().setUp()
        self.discord = None

    def tearDown(self):
        super().tearDown()
        if self.discord:
            self.discord.fermer()

    def ouvrir_discord(self):
        self.discord = DiscordFactice(os.path.join(os.environ["XDG_RUNTIME_DIR"], "discord-ipc-0"))
        return self.discord

    def activites(self, connexion, pid):
        return [activite_envoyee(c, pid)[0] for _, _, c in self.discord.trames(connexion, 1)]

    def test_le_statut_est_publie_tant_que_la_fenetre_est_ouverte(self):
        d = self.ouvrir_discord()
        self.pilote = Pilote()
        p = self.pilote
        self.assertEqual(p.invoquer("fin_du_lancement"), ("ok", None))
        fenetre = attendre(lambda: len(fenetres_visibles()) == 1 and fenetres_visibles(), message="fenetre principale")[0]
        pid = programme_en_cours()[0]

        avant = int(time.time())
        boutons = [["Site", "https://pondhavn.fr"], ["Aide", "https://pondhavn.fr/aide"], ["Trop", "https://pondhavn.fr/x"]]
        self.assertEqual(p.invoquer("statut_discord", {"actif": True, "details": "  Réglages du serveur \n",
                                                       "etat": " x ", "boutons": boutons}), ("ok", None))
        connexion = attendre(lambda: d.connexions_de(APPLICATION_DISCORD), delai=10, message="connexion du statut")[0]
        attendre(lambda: self.activites(connexion, pid), delai=10, message="premiere activite")
        apres = int(time.time())
        self.assertEqual(d.trames(connexion, 0), [(connexion, 0, b'{"client_id":"1187345209817263104","v":1}')])
        premiere = self.activites(connexion, pid)[0]
        debut = premiere["timestamps"]["start"]
        self.assertTrue(avant - 1 <= debut <= apres + 1, (avant, debut, apres))
        logo = {"large_image": "https://pondhavn.fr/logo.png", "large_text": "Pondhaven"}
        self.assertEqual(ordre_des_cles(premiere), ["details", "timestamps", "assets", "buttons", "type"])
        self.assertEqual(premiere, {
            "details": "Réglages du serveur", "timestamps": {"start": debut}, "assets": logo,
            "buttons": [{"label": "Site", "url": "https://pondhavn.fr"}, {"label": "Aide", "url": "https://pondhavn.fr/aide"}],
            "type": 0})
        self.assertEqual(ordre_des_cles(premiere["assets"]), ["large_image", "large_text"])

        # A malformed button list is refused whole and the status stays.
        etat, message = p.invoquer("statut_discord", {"actif": False, "details": None, "boutons": [["seul"]]})
        self.assertEqual(etat, "err")
        self.assertTrue(message.startswith('arguments invalides pour la commande statut_discord : cle "boutons" invalide'),
                        message)

        # Minimised counts as open: the next pass publishes the same status
        # again on the same connection.
        subprocess.run(["xdotool", "windowminimize", fenetre], check=True)
        attendre(lambda: p.invoquer("plugin:window|is_minimized") == ("ok", True), message="fenetre minimisee")
        self.assertEqual(len(self.activites(connexion, pid)), 1)
        attendre(lambda: len(self.activites(connexion, pid)) >= 2, delai=20, message="activite renvoyee")
        self.assertEqual(p.invoquer("plugin:window|is_minimized"), ("ok", True))
        self.assertEqual(self.activites(connexion, pid)[1], premiere)
        nonces = [activite_envoyee(c, pid)[1] for _, _, c in d.trames(connexion, 1)]
        self.assertEqual(len(set(nonces)), len(nonces))

        # A change reaches Discord within a pass pause.
        self.assertEqual(p.invoquer("plugin:window|unminimize"), ("ok", None))
        attendre(lambda: p.invoquer("plugin:window|is_minimized") == ("ok", False), message="fenetre rendue")
        envoyees = len(self.activites(connexion, pid))
        self.assertEqual(p.invoquer("statut_discord", {"actif": True, "details": "Tableau de bord",
                                                       "etat": "Deux serveurs", "boutons": []}), ("ok", None))
        attendre(lambda: len(self.activites(connexion, pid)) > envoyees, delai=10, message="statut change")
        changee = self.activites(connexion, pid)[-1]
        self.assertEqual(ordre_des_cles(changee), ["state", "details", "timestamps", "assets", "type"])
        self.assertEqual(changee, {"state": "Deux serveurs", "details": "Tableau de bord",
                                   "timestamps": {"start": debut}, "assets": logo, "type": 0})

        # Hidden to the tray: withdrawn at the next pass, with a close message.
        self.assertEqual(p.invoquer("plugin:window|hide"), ("ok", None))
        attendre(lambda: d.trames(connexion, "fin"), delai=20, message="statut retire")
        self.assertEqual(d.trames(connexion, 2), [(connexion, 2, b"{}")])
        self.assertEqual(d.connexions_de(APPLICATION_DISCORD), [connexion])

        # Shown again: a new connection with its own start time.
        self.assertEqual(p.invoquer("plugin:window|show"), ("ok", None))
        nouvelle = attendre(lambda: d.connexions_de(APPLICATION_DISCORD)[1:], delai=20, message="reconnexion")[0]
        attendre(lambda: self.activites(nouvelle, pid), delai=10, message="activite apres reconnexion")
        reprise = self.activites(nouvelle, pid)[0]
        self.assertGreaterEqual(reprise["timestamps"]["start"], debut)
        self.assertEqual(reprise["details"], "Tableau de bord")

        erreurs = lire_stderr()
        self.assertEqual(erreurs.count("[presence] connecte a Discord\n"), 2, erreurs)
        self.assertEqual(erreurs.count("[presence] statut retire\n"), 1, erreurs)

    def test_presence_pilotee_par_la_page(self):
        self.pilote = Pilote()
        p = self.pilote
        pid = programme_en_cours()[0]
        cas = [
            ("pas de connexion", "rpc_status", {}, ("ok", False)),
            ("application vide", "rpc_set", {"appId": " \t", "activity": {}}, ("err", "Application ID Discord requis")),
            ("Discord absent", "rpc_set", {"appId": "111", "activity": {}},
             ("err", "Connexion à Discord impossible (Discord doit être ouvert) : Couldn't connect to the Discord IPC socket")),
            ("toujours pas de connexion", "rpc_status", {}, ("ok", False)),
            ("sans application", "rpc_set", {"activity": {}},
             ("err", 'arguments invalides pour la commande rpc_set : cle "appId" manquante')),
            ("rien a effacer", "rpc_clear", {}, ("ok", None)),
        ]
        for nom, commande, args, attendu in cas:
            with self.subTest(nom):
                self.assertEqual(p.invoquer(commande, args), attendu)
        etat, message = p.invoquer("rpc_set", {"appId": "111", "activity": "texte"})
        self.assertEqual(etat, "err")
        self.assertTrue(message.startswith('arguments invalides pour la commande rpc_set : cle "activity" invalide'), message)

        d = self.ouvrir_discord()
        avant = int(time.time())
        activite = {"details": "  Joue ", "state": "   ", "large_image": "grand", "small_text": None,
                    "show_elapsed": True, "button_label": "A", "button_url": "https://a.test", "button2_label": "B"}
        self.assertEqual(p.invoquer("rpc_set", {"appId": "222", "activity": activite}), ("ok", None))
        self.assertEqual(p.invoquer("rpc_status"), ("ok", True))
        premiere = attendre(lambda: d.connexions_de("222"), delai=5, message="connexion de la page")[0]
        attendre(lambda: self.activites(premiere, pid), delai=5, message="activite de la page")
        publiee = self.activites(premiere, pid)[0]
        self.assertTrue(avant - 1 <= publiee["timestamps"]["start"] <= int(time.time()) + 1)
        self.assertEqual(ordre_des_cles(publiee), ["details", "timestamps", "assets", "buttons"])
        self.assertEqual(publiee, {"details": "  Joue ", "timestamps": publiee["timestamps"],
                                   "assets": {"large_image": "grand"}, "buttons": [{"label": "A", "url": "https://a.test"}]})

        # Same application: the same connection; the 11 fields as an array.
        en_tableau = ["Deux", None, None, None, None, None, None, "B", None, None, None]
        self.assertEqual(p.invoquer("rpc_set", {"appId": "222", "activity": en_tableau}), ("ok", None))
        attendre(lambda: len(self.activites(premiere, pid)) == 2, delai=5, message="deuxieme activite")
        self.assertEqual(self.activites(premiere, pid)[1], {"details": "Deux"})
        self.assertEqual(d.connexions_de("222"), [premiere])

        # Another application: the first connection is closed before the
        # second one opens.
        self.assertEqual(p.invoquer("rpc_set", {"appId": "333", "activity": {}}), ("ok", None))
        seconde = attendre(lambda: d.connexions_de("333"), delai=5, message="seconde connexion")[0]
        attendre(lambda: self.activites(seconde, pid), delai=5, message="activite vide")
        self.assertEqual(self.activites(seconde, pid), [{}])
        attendre(lambda: d.trames(premiere, "fin"), delai=5, message="premiere connexion fermee")
        ordre = [(n, o) for n, o, _ in d.trames() if (n, o) in ((premiere, 2), (seconde, 0))]
        self.assertEqual(ordre, [(premiere, 2), (seconde, 0)])

        self.assertEqual(p.invoquer("rpc_clear"), ("ok", None))
        attendre(lambda: len(d.trames(seconde, 1)) == 2, delai=5, message="activite effacee")
        self.assertIsNone(activite_envoyee(d.trames(seconde, 1)[1][2], pid)[0])
        self.assertEqual(p.invoquer("rpc_disconnect"), ("ok", None))
        self.assertEqual(p.invoquer("rpc_status"), ("ok", False))
        attendre(lambda: d.trames(seconde, "fin"), delai=5, message="seconde connexion fermee")
        self.assertEqual(d.trames(seconde, 2), [(seconde, 2, b"{}")])
        self.assertEqual(p.invoquer("rpc_clear"), ("ok", None))
        self.assertEqual(p.invoquer("rpc_disconnect"), ("ok", None))
        # The page's own presence never wakes the status connection.
        self.assertEqual(d.connexions_de(APPLICATION_DISCORD), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
