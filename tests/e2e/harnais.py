"""End-to-end harness: drives the real program through WebKitWebDriver.

Run inside environnement.sh. The program under test comes from the
PONDHAVEN_BINAIRE environment variable (a test build that accepts
--automation)."""

import json
import os
import secrets
import socket
import subprocess
import time
import unittest
import urllib.error
import urllib.request

ICI = os.path.dirname(os.path.abspath(__file__))
RACINE = os.environ.get("PONDHAVEN_E2E_RACINE", "/tmp")

# Every process this run starts inherits this variable, whoever starts it
# (WebKitWebDriver, a shell script, "gio open") and wherever it ends up in
# the process tree (a copy whose parent has gone is adopted by init): the
# run's programs are told from those of any other run on the machine by it.
JETON = "PONDHAVEN_E2E_JETON"
os.environ.setdefault(JETON, f"{os.getpid()}-{secrets.token_hex(8)}")


def port_libre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def attendre(condition, delai=15.0, pas=0.1, message="condition"):
    fin = time.monotonic() + delai
    derniere = None
    while time.monotonic() < fin:
        derniere = condition()
        if derniere:
            return derniere
        time.sleep(pas)
    raise AssertionError(f"delai depasse en attendant : {message} (dernier resultat : {derniere!r})")


SESSION = {"id": ""}


def _suffixe():
    return "." + SESSION["id"] if SESSION["id"] else ""


def lire_stderr():
    try:
        with open(os.path.join(RACINE, "stderr" + _suffixe() + ".log"), encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def statuts():
    try:
        with open(os.path.join(RACINE, "statuts" + _suffixe())) as f:
            return [int(l) for l in f.read().split()]
    except FileNotFoundError:
        return []


class ErreurWebDriver(Exception):
    pass


class Pilote:
    """One WebDriver session on the program's main web view."""

    def __init__(self, env=None, attendre_page=True, cible=None, sans=()):
        """cible: "address:port" of a program that is already running (see
        adresse_inspecteur); the session then drives it instead of starting one.
        sans: variables of this environment the program must not see."""
        self.port = port_libre()
        environnement = dict(os.environ)
        environnement.update(env or {})
        for nom in sans:
            environnement.pop(nom, None)
        self.journal = open(os.path.join(RACINE, "webdriver.log"), "ab")
        commande = ["WebKitWebDriver", f"--port={self.port}"] + ([f"--target={cible}"] if cible else [])
        self.driver = subprocess.Popen(commande, env=environnement, stdout=self.journal, stderr=self.journal)
        attendre(self._pret, message="WebKitWebDriver")
        capacites = {
            "capabilities": {
                "alwaysMatch": {
                    "webkitgtk:browserOptions": {
                        "binary": os.path.join(ICI, "enveloppe.sh"),
                        "args": ["--automation"],
                    }
                }
            }
        }
        if cible:
            capacites = {"capabilities": {"alwaysMatch": {}}}
        self.session = self._requete("POST", "/session", capacites)["sessionId"]
        if attendre_page:
            attendre(self._page_chargee, message="page chargee avec le canal")

    def _page_chargee(self):
        # While the first document commits, WebKitWebDriver may answer a
        # script with "unknown error" (seen with six files side by side):
        # the page is not there yet, the wait goes on.
        try:
            return self.executer("return document.readyState === 'complete' && !!window.__PONDHAVEN__ && location.href")
        except ErreurWebDriver:
            return False

    def _pret(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                return True
        except OSError:
            return False

    def _requete(self, methode, chemin, corps=None, delai=60):
        donnees = None if corps is None else json.dumps(corps).encode()
        requete = urllib.request.Request(
            f"http://127.0.0.1:{self.port}{chemin}",
            data=donnees,
            method=methode,
            headers={"Content-Type": "application/json"},
        )
        try:
            with urllib.request.urlopen(requete, timeout=delai) as reponse:
                return json.loads(reponse.read())["value"]
        except urllib.error.HTTPError as e:
            raise ErreurWebDriver(e.read().decode(errors="replace")) from None

    def executer(self, script, *args):
        return self._requete("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)})

    def executer_async(self, script, *args):
        return self._requete("POST", f"/session/{self.session}/execute/async", {"script": script, "args": list(args)})

    def cliquer(self, selecteur):
        """Clicks the page's element as a user would: WebDriver scrolls it
        into view, checks that nothing covers it and sends the mouse events
        to the web view."""
        element = self._requete("POST", f"/session/{self.session}/element",
                                {"using": "css selector", "value": selecteur})
        (identifiant,) = element.values()
        self._requete("POST", f"/session/{self.session}/element/{identifiant}/click", {})

    def invoquer(self, commande, args=None):
        """Calls a command through the page's real channel; returns ('ok', value) or ('err', message)."""
        resultat = self.executer_async(
            "const [c, a, fini] = arguments;"
            "window.__PONDHAVEN__.invoke(c, a).then(v => fini({ok: v === undefined ? null : v}), e => fini({err: String(e)}));",
            commande,
            {} if args is None else args,
        )
        return ("ok", resultat["ok"]) if "ok" in resultat else ("err", resultat["err"])

    def fermer(self):
        try:
            self._requete("DELETE", f"/session/{self.session}", delai=10)
        except Exception:
            pass
        self.driver.terminate()
        try:
            self.driver.wait(10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
        self.journal.close()


def fenetres_visibles(nom="Pondhaven"):
    """X11 ids of the mapped windows with this exact title."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{nom}$"], capture_output=True, text=True)
    return [l for l in r.stdout.split() if l]


def geometrie_x11(fenetre):
    r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", fenetre], capture_output=True, text=True)
    valeurs = dict(l.split("=", 1) for l in r.stdout.split() if "=" in l)
    return {k: int(v) for k, v in valeurs.items() if k in ("X", "Y", "WIDTH", "HEIGHT")}


def _lire_processus(pid):
    """The executable and the initial environment of a process, read through
    one handle on its /proc folder: if the process ends meanwhile and its
    number goes to a new one, the reads fail instead of mixing the two.
    None for a process that has ended (a zombie has no executable) or that
    is not ours to read."""
    try:
        dossier = os.open(f"/proc/{pid}", os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return None
    try:
        executable = os.readlink("exe", dir_fd=dossier)
        with open("environ", "rb", opener=lambda nom, drapeaux: os.open(nom, drapeaux, dir_fd=dossier)) as f:
            return executable, f.read().split(b"\0")
    except OSError:
        return None
    finally:
        os.close(dossier)


def programme_en_cours():
    """Pids of the running copies of the program that this run started,
    found by their executable and this run's variable: never by the command
    line, which another run's copies share and which need not be text."""
    binaire = os.path.realpath(os.environ["PONDHAVEN_BINAIRE"])
    marque = f"{JETON}={os.environ[JETON]}".encode()
    pids = []
    for nom in os.listdir("/proc"):
        if not nom.isdigit():
            continue
        lu = _lire_processus(nom)
        if lu is None:
            continue
        executable, environnement = lu
        # A binary rebuilt under a running copy: the link names the old file.
        if executable.removesuffix(" (deleted)") == binaire and marque in environnement:
            pids.append(int(nom))
    # A child the program has forked and not yet executed (a desktop tool
    # about to start) still shows the program's file: it is no copy.
    return sorted(p for p in pids if _parent(p) not in pids)


def _parent(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for ligne in f:
                if ligne.startswith("PPid:"):
                    return int(ligne.split()[1])
    except (OSError, ValueError):
        pass
    return None


def adresse_inspecteur(pid):
    """Where a program started by WebKitWebDriver waits for automation. A
    restart re-executes the program with the same environment, so a new
    Pilote(cible=...) can drive the new program at the same address."""
    with open(f"/proc/{pid}/environ", "rb") as f:
        for variable in f.read().split(b"\0"):
            if variable.startswith(b"WEBKIT_INSPECTOR_SERVER="):
                return variable.split(b"=", 1)[1].decode()
    return None


def proprietaire_du_nom(nom="fr.pondhavn.dashboard"):
    """The unique bus name that holds the single-instance name, or None."""
    r = subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
         "--method", "org.freedesktop.DBus.GetNameOwner", nom],
        capture_output=True, text=True,
    )
    return r.stdout.strip().strip("(),'") if r.returncode == 0 else None


class CasE2E(unittest.TestCase):
    pilote = None

    def setUp(self):
        # Each test reads the exit statuses and error output of its own runs.
        SESSION["id"] = self.id().rsplit(".", 1)[-1]
        os.environ["PONDHAVEN_E2E_SESSION"] = SESSION["id"]

    def tearDown(self):
        if self.pilote:
            self.pilote.fermer()
            self.pilote = None
        terminer_programme()


def terminer_programme():
    """Ends the shell (it lives on in the tray when its window goes) and waits
    until its single-instance name is free: a program started before that
    would only hand its command line over and leave."""
    for pid in programme_en_cours():
        try:
            os.kill(pid, 15)
        except ProcessLookupError:
            pass
    attendre(lambda: not programme_en_cours(), delai=15, message="fin du programme")
    attendre(lambda: proprietaire_du_nom() is None, delai=15, message="nom d'instance unique libere")
