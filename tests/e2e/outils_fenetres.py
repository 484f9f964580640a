"""X11 and file helpers for the window, link and quit-guard tests: which
X window is which, its geometry and window-manager state, "fenetre.json",
and second launches of the program watched for any window they create."""

import json
import os
import re
import subprocess
import time

from harnais import RACINE, attendre, statuts

IDENTIFIANT = "fr.pondhavn.dashboard"
ECRAN = (1600, 1000)  # the Xvfb screen of environnement.sh
CLE_FIN = "essai:fin-du-lancement"  # written by pages/assets/lancement.js


def _sortie(commande):
    return subprocess.run(commande, capture_output=True, text=True).stdout


def fenetres_du_programme():
    """{"main": id, "lancement": id} for the program's windows that exist in
    X (mapped or not), told apart by their window type."""
    # A window destroyed during the search makes xdotool fail: search again.
    for _ in range(20):
        recherche = subprocess.run(["xdotool", "search", "--name", "^Pondhaven$"], capture_output=True, text=True)
        if not recherche.stderr:
            break
        time.sleep(0.1)
    trouvees = {}
    for fenetre in recherche.stdout.split():
        genre = _sortie(["xprop", "-id", fenetre, "_NET_WM_WINDOW_TYPE"])
        if "_NET_WM_WINDOW_TYPE_UTILITY" in genre:
            trouvees["lancement"] = fenetre
        elif "_NET_WM_WINDOW_TYPE_NORMAL" in genre:
            trouvees["main"] = fenetre
    return trouvees


def existe(fenetre):
    return subprocess.run(["xwininfo", "-id", fenetre], capture_output=True).returncode == 0


def mappee(fenetre):
    return "IsViewable" in _sortie(["xwininfo", "-id", fenetre])


def etat_wm(fenetre):
    """The atoms of _NET_WM_STATE, without their prefix."""
    texte = _sortie(["xprop", "-id", fenetre, "_NET_WM_STATE"])
    return {a.strip().removeprefix("_NET_WM_STATE_") for a in texte.partition("=")[2].split(",") if a.strip()}


def indications_taille(fenetre):
    """Minimum and maximum size of WM_NORMAL_HINTS, or None."""
    texte = _sortie(["xprop", "-id", fenetre, "WM_NORMAL_HINTS"])
    lire = lambda motif: tuple(map(int, m.groups())) if (m := re.search(motif, texte)) else None
    return {"min": lire(r"minimum size: (\d+) by (\d+)"), "max": lire(r"maximum size: (\d+) by (\d+)")}


def geometrie(fenetre):
    """Outer position (frame included) and inner size, in X pixels."""
    info = _sortie(["xwininfo", "-id", fenetre])
    champ = lambda nom: int(re.search(nom + r":\s+(-?\d+)", info).group(1))
    cadre = _sortie(["xprop", "-id", fenetre, "_NET_FRAME_EXTENTS"])
    gauche, _, haut, _ = (map(int, cadre.partition("=")[2].split(",")) if "=" in cadre else (0, 0, 0, 0))
    return {
        "x": champ("Absolute upper-left X") - gauche,
        "y": champ("Absolute upper-left Y") - haut,
        "largeur": champ("Width"),
        "hauteur": champ("Height"),
    }


def centree(largeur, hauteur):
    return ((ECRAN[0] - largeur) // 2, (ECRAN[1] - hauteur) // 2)


def wm(fenetre, *action):
    """Asks the window manager to change the window's state (wmctrl -b)."""
    subprocess.run(["wmctrl", "-i", "-r", fenetre, "-b", ",".join(action)], check=True)


def demaximiser(fenetre):
    wm(fenetre, "remove", "maximized_vert", "maximized_horz")
    attendre(lambda: not {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"} & etat_wm(fenetre), message="fenetre demaximisee")


def stable(mesure, delai=10.0):
    """Waits until two readings 0.3 s apart agree, and returns the value."""
    precedente = [None]

    def egal():
        valeur = mesure()
        ok = valeur == precedente[0]
        precedente[0] = valeur
        return ok and valeur

    attendre(egal, delai=delai, pas=0.3, message="valeur stable")
    return precedente[0]


def montrer_principale(pilote):
    """Ends the launch and returns the main window's X id once mapped."""
    assert pilote.invoquer("fin_du_lancement") == ("ok", None)
    return attendre(lambda: (f := fenetres_du_programme().get("main")) and mappee(f) and f, message="fenetre principale")


def fichier_fenetre():
    return os.path.join(os.environ["XDG_CONFIG_HOME"], IDENTIFIANT, "fenetre.json")


def ecrire_fenetre_json(texte):
    os.makedirs(os.path.dirname(fichier_fenetre()), exist_ok=True)
    with open(fichier_fenetre(), "w") as f:
        f.write(texte)


def lire_fenetre_json():
    try:
        with open(fichier_fenetre()) as f:
            return f.read()
    except FileNotFoundError:
        return None


def effacer_fenetre_json():
    for nom in ("fenetre.json", ".window-state.json"):
        try:
            os.remove(os.path.join(os.path.dirname(fichier_fenetre()), nom))
        except FileNotFoundError:
            pass


def place_json(x, y, largeur, hauteur, agrandie):
    """The exact bytes the shell writes: compact, keys in order, no newline."""
    return json.dumps({"x": x, "y": y, "largeur": largeur, "hauteur": hauteur, "agrandie": agrandie},
                      separators=(",", ":"))


def quitter_depuis_la_page(pilote, commande="quitter"):
    """Calls a command that ends the program (the page does not wait for a
    reply); returns the exit statuses of this test's runs so far."""
    avant = len(statuts())
    pilote.executer(f"setTimeout(() => window.__PONDHAVEN__.invoke('{commande}'), 100); return true")
    return attendre(lambda: len(statuts()) > avant and statuts(), delai=20, message="fin du programme")


def ecouter(pilote, evenement):
    """Keeps every payload of `evenement` the page receives in window.__recus[evenement]."""
    pilote.executer_async(
        "const [e, fini] = arguments; window.__recus = window.__recus || {}; window.__recus[e] = [];"
        "window.__PONDHAVEN__.listen(e, m => window.__recus[e].push(m.payload)).then(() => fini(true));",
        evenement,
    )


def recus(pilote, evenement):
    return pilote.executer("return window.__recus[arguments[0]]", evenement)


def evenements_parvenus(pilote):
    """Waits until every event the program has sent the page so far has
    reached it. The program hands a page its events one after the other, in
    the order it sends them: once a witness event it is asked to send now
    comes back, any event it sent before has been delivered too."""
    numero = pilote.executer_async(
        "const fini = arguments[0];"
        "const t = window.__temoin = window.__temoin || {envoyes: 0, recu: 0, ecoute: null};"
        "const n = ++t.envoyes;"
        "t.ecoute = t.ecoute || window.__PONDHAVEN__.listen('essai:temoin', m => { t.recu = Math.max(t.recu, m.payload); });"
        "t.ecoute.then(() => window.__PONDHAVEN__.emit('essai:temoin', n)).then(() => fini(n), e => fini(String(e)));"
    )
    if not isinstance(numero, int):
        raise AssertionError(f"evenement temoin non envoye : {numero}")
    attendre(lambda: pilote.executer("return window.__temoin.recu") >= numero,
             message=f"evenement temoin {numero} revenu du programme")


class Surveillance:
    """Every X window created on the display while it runs (xev on the root
    window's substructure). Checked live: it must see a window of its own."""

    def __init__(self):
        self.journal = os.path.join(RACINE, f"xev-{time.monotonic_ns()}.log")
        self._fichier = open(self.journal, "w")
        self.processus = subprocess.Popen(["xev", "-root", "-event", "substructure"], stdout=self._fichier,
                                          stderr=subprocess.DEVNULL)
        # xev listens only once it has started: open witness windows until
        # one of them is seen.
        temoins = []

        def temoin_vu():
            if self.creees():
                return True
            temoins.append(subprocess.Popen(["xev", "-name", "temoin-surveillance"], stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL))
            return False

        try:
            attendre(temoin_vu, pas=0.5, message="surveillance des fenetres active")
        finally:
            for temoin in temoins:
                temoin.terminate()
                temoin.wait()
        time.sleep(0.5)
        self.depart = len(self.creees())

    def creees(self):
        self._fichier.flush()
        with open(self.journal) as f:
            return re.findall(r"CreateNotify event.*?\n\s+parent 0x[0-9a-f]+, window (0x[0-9a-f]+)", f.read())

    def nouvelles(self):
        return self.creees()[self.depart:]

    def arreter(self):
        self.processus.terminate()
        self.processus.wait()
        self._fichier.close()


def cadre_du_gestionnaire(fenetre, principale):
    """Whether `fenetre` still exists and holds the main window: the frame
    the window manager builds each time it shows that window again."""
    arbre = subprocess.run(["xwininfo", "-id", fenetre, "-tree"], capture_output=True, text=True)
    return arbre.returncode == 0 and principale is not None and re.search(
        r"\b0x0*" + format(int(principale), "x") + r"\b", arbre.stdout) is not None


def seconde_instance(*arguments, env=None):
    """Runs the program again next to the running one; returns its exit
    status, the X windows created meanwhile (by anyone, except the window
    manager's frame around the running copy's main window) and its error
    output."""
    surveillance = Surveillance()
    try:
        environnement = dict(os.environ)
        environnement.update(env or {})
        fini = subprocess.run([os.environ["PONDHAVEN_BINAIRE"], *arguments], env=environnement,
                              capture_output=True, text=True, timeout=30)
        time.sleep(0.5)
        principale = fenetres_du_programme().get("main")
        creees = [f for f in surveillance.nouvelles() if not cadre_du_gestionnaire(f, principale)]
        return fini.returncode, creees, fini.stderr
    finally:
        surveillance.arreter()


def enveloppe_avec_arguments(*arguments):
    """A program path for Pilote(env={"PONDHAVEN_BINAIRE": ...}) that starts
    the real program with these extra arguments after its own."""
    chemin = os.path.join(RACINE, f"avec-arguments-{time.monotonic_ns()}.sh")
    cites = " ".join("'" + a.replace("'", "'\\''") + "'" for a in arguments)
    with open(chemin, "w") as f:
        f.write(f'#!/bin/sh\nexec "{os.environ["PONDHAVEN_BINAIRE"]}" "$@" {cites}\n')
    os.chmod(chemin, 0o755)
    return chemin


def popups():
    """The geometries of the mapped popup menu windows (GTK marks them
    POPUP_MENU): a menu and the submenus open beside it."""
    trouves = []
    for fenetre in re.findall(r"^\s+(0x[0-9a-f]+)", _sortie(["xwininfo", "-root", "-children"]), re.M):
        infos = _sortie(["xwininfo", "-id", fenetre])
        if "IsViewable" not in infos or "Override Redirect State: yes" not in infos:
            continue
        if "_NET_WM_WINDOW_TYPE_POPUP_MENU" not in _sortie(["xprop", "-id", fenetre, "_NET_WM_WINDOW_TYPE"]):
            continue
        champ = lambda nom: int(re.search(nom + r":\s+(-?\d+)", infos).group(1))
        trouves.append({"x": champ("Absolute upper-left X"), "y": champ("Absolute upper-left Y"),
                        "largeur": champ("Width"), "hauteur": champ("Height")})
    return trouves
