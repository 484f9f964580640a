#!/usr/bin/env python3
"""Spine benchmark: the shell against a bare GTK + WebKitGTK program.

Runs inside tests/e2e/environnement.sh (Xvfb, window manager, private bus).
Each run starts one program through WebKitWebDriver, with lanceur.sh in
front of it to note the wall clock at exec, then waits in one asynchronous
script for the bench page's figures (no polling while the page measures),
reads the peak resident size of the program and of every process under it,
and ends the program. Prints the figures of every round and a side-by-side
summary of the medians with the goals. Never fails on a figure."""

import argparse
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

ICI = os.path.dirname(os.path.abspath(__file__))
RACINE = os.environ.get("PONDHAVEN_E2E_RACINE") or tempfile.mkdtemp(prefix="banc-socle.")
IDENTIFIANT = "fr.pondhavn.dashboard"

# Returns once the page's load event has run (the page then waits half a
# second before its first round trip).
ATTENDRE_CHARGEMENT = """
const fini = arguments[arguments.length - 1];
const essayer = () => (window.__chargeDate !== undefined ? fini(true) : setTimeout(essayer, 20));
essayer();
"""

# The page makes its round trips on its own after the load event; this
# script only waits for the promise it leaves behind.
ATTENDRE_RESULTAT = """
const fini = arguments[arguments.length - 1];
const essayer = () => (window.__banc ? window.__banc.termine.then(fini) : setTimeout(essayer, 20));
essayer();
"""


def attendre(condition, delai, message):
    fin = time.monotonic() + delai
    while time.monotonic() < fin:
        if condition():
            return
        time.sleep(0.05)
    raise RuntimeError(f"delai depasse : {message}")


def port_libre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def requete(port, methode, chemin, corps=None, delai=60):
    donnees = None if corps is None else json.dumps(corps).encode()
    r = urllib.request.Request(f"http://127.0.0.1:{port}{chemin}", data=donnees, method=methode,
                               headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(r, timeout=delai) as reponse:
            return json.loads(reponse.read())["value"]
    except urllib.error.HTTPError as e:
        raise RuntimeError(f"WebDriver {methode} {chemin} : {e.read().decode(errors='replace')}") from None


def enfants_par_parent():
    carte = {}
    for nom in os.listdir("/proc"):
        if not nom.isdigit():
            continue
        try:
            with open(f"/proc/{nom}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: fields follow the last ')'.
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        carte.setdefault(ppid, []).append(int(nom))
    return carte


def descendance(pid):
    carte = enfants_par_parent()
    tous, file = [pid], [pid]
    while file:
        for enfant in carte.get(file.pop(), []):
            tous.append(enfant)
            file.append(enfant)
    return tous


def pic_resident(pid):
    """(VmHWM in KiB, command name) of one process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            lignes = dict(l.split(":", 1) for l in f if ":" in l)
        return int(lignes["VmHWM"].split()[0]), lignes["Name"].strip()
    except (OSError, KeyError, ValueError):
        return None


def vivant(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def pss_kio(pid):
    """Proportional set size in KiB of one process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for ligne in f:
                if ligne.startswith("Pss:"):
                    return int(ligne.split()[1])
    except (OSError, ValueError):
        pass
    return None


def nom_de(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def taches(pid):
    """{thread id: (thread name, ns run on a CPU, context switches)} of one process."""
    resultat = {}
    try:
        ids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return resultat
    for tid in ids:
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                ns = int(f.read().split()[0])
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                nom = f.read().strip()
            commutations = 0
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for ligne in f:
                    if ligne.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        commutations += int(ligne.split()[1])
        except (OSError, ValueError, IndexError):
            continue
        resultat[int(tid)] = (nom, ns, commutations)
    return resultat


def releve_repos(pid):
    """Every thread of the program and of every process under it."""
    return {(q, tid): (nom_de(q) or "?", nom, ns, c) for q in descendance(pid) for tid, (nom, ns, c) in taches(q).items()}


def repos(pid, duree_s):
    """CPU time and wake-ups of all the program's processes over duree_s
    seconds of idling: (share of one core in %, {(process, thread): wake-ups})."""
    avant = releve_repos(pid)
    debut = time.monotonic()
    time.sleep(duree_s)
    apres = releve_repos(pid)
    ecoule = time.monotonic() - debut
    ns = 0
    reveils = {}
    for cle, (processus, fil, temps, commutations) in apres.items():
        _, _, temps0, commutations0 = avant.get(cle, (processus, fil, 0, 0))
        ns += temps - temps0
        if commutations > commutations0:
            nom = (processus, fil)
            reveils[nom] = reveils.get(nom, 0) + commutations - commutations0
    return 100.0 * ns / (ecoule * 1e9), reveils


def processus_web(pid):
    return [q for q in descendance(pid) if (nom_de(q) or "").startswith("WebKitWebProces")]


def debut_processus_ms(pid):
    """Wall-clock start of a process in ms since the epoch (the kernel counts
    it in clock ticks since boot: 10 ms steps), or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            champs = f.read().rsplit(")", 1)[1].split()
        with open("/proc/stat") as f:
            boot = next(int(l.split()[1]) for l in f if l.startswith("btime"))
    except (OSError, StopIteration, ValueError):
        return None
    return (boot + int(champs[19]) / os.sysconf("SC_CLK_TCK")) * 1000.0


class Naissances(threading.Thread):
    """Watches the processes under the program while it starts, and notes
    when each WebKit process began: a web process may be gone before the
    end of the run (the launch window's)."""

    def __init__(self, fichier_top):
        super().__init__(daemon=True)
        self.fichier_top = fichier_top
        self.vus = {}
        self.fin = threading.Event()

    def run(self):
        pid = None
        while not self.fin.is_set():
            if pid is None:
                try:
                    with open(self.fichier_top) as f:
                        pid = int(f.read().split()[0])
                except (OSError, ValueError, IndexError):
                    time.sleep(0.005)
                    continue
            for q in descendance(pid):
                if q not in self.vus:
                    nom = nom_de(q)
                    debut = debut_processus_ms(q)
                    if nom and debut is not None:
                        self.vus[q] = (nom, debut)
            time.sleep(0.01)

    def jalons(self, t0_ms):
        resultat = {}
        for nom, debut in sorted(self.vus.values(), key=lambda v: v[1]):
            # The kernel keeps 15 characters of a command name.
            cle = {"WebKitWebProces": "processus_web", "WebKitNetworkPr": "processus_reseau"}.get(nom[:15])
            if not cle:
                continue
            n = 1
            while (cle if n == 1 else f"{cle}#{n}") in resultat:
                n += 1
            resultat[cle if n == 1 else f"{cle}#{n}"] = debut - t0_ms
        return resultat


def lire_jalons(chemin, t0_ms):
    """{milestone: ms since exec}; a name seen again gets "#2", "#3"..."""
    jalons = {}
    try:
        with open(chemin) as f:
            lignes = f.read().split("\n")
    except OSError:
        return jalons
    for ligne in lignes:
        champs = ligne.split()
        if len(champs) != 2:
            continue
        nom, n = champs[0], 1
        while (nom if n == 1 else f"{nom}#{n}") in jalons:
            n += 1
        jalons[nom if n == 1 else f"{nom}#{n}"] = int(champs[1]) / 1000.0 - t0_ms
    return jalons


def nom_libre():
    r = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", IDENTIFIANT],
                       capture_output=True, text=True)
    return r.returncode == 0 and "false" in r.stdout


def une_mesure(nom, binaire, numero, repos_s=0):
    # Fresh home and XDG directories for every run, so no run inherits the
    # state or caches of an earlier one.
    dossier = tempfile.mkdtemp(prefix=f"{nom}-{numero}.", dir=RACINE)
    env = dict(os.environ)
    for variable, sous in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                           ("XDG_CACHE_HOME", "cache")):
        env[variable] = os.path.join(dossier, sous)
        os.makedirs(env[variable])
    top = os.path.join(dossier, "top")
    env["BANC_SOCLE_PROGRAMME"] = binaire
    env["BANC_SOCLE_TOP"] = top
    fichier_jalons = os.path.join(dossier, "jalons")
    env["PONDHAVEN_BANC_JALONS"] = fichier_jalons

    port = port_libre()
    naissances = Naissances(top)
    naissances.start()
    journal = open(os.path.join(dossier, "webdriver.log"), "wb")
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=journal, stderr=journal)
    pid = None
    session = None
    processus = []
    try:
        def pret():
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                    return True
            except OSError:
                return False

        attendre(pret, 15, "WebKitWebDriver")
        capacites = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": os.path.join(ICI, "lanceur.sh"), "args": ["--automation"]}}}}
        session = requete(port, "POST", "/session", capacites)["sessionId"]
        requete(port, "POST", f"/session/{session}/timeouts", {"script": 300000})
        requete(port, "POST", f"/session/{session}/execute/async", {"script": ATTENDRE_CHARGEMENT, "args": []},
                delai=60)
        # Every WebKit process of the start-up is born by now; the watch,
        # which reads /proc every 10 ms, must not take a core's share from
        # the round trips.
        naissances.fin.set()
        naissances.join()
        resultat = requete(port, "POST", f"/session/{session}/execute/async",
                           {"script": ATTENDRE_RESULTAT, "args": []}, delai=320)
        with open(top) as f:
            champ_pid, champ_t0 = f.read().split()
        pid = int(champ_pid)
        t0_ms = float(champ_t0) * 1000.0
        # Sampled at the end: VmHWM is each process's own peak so far.
        processus = descendance(pid)
        pics = [p for p in (pic_resident(q) for q in processus) if p]
        pic_kio, pic_nom = max(pics)
        if "erreur" in resultat:
            raise RuntimeError(f"{nom} : la page a echoue : {resultat['erreur']}")
        pss = [k for k in (pss_kio(q) for q in processus) if k is not None]
        jalons = lire_jalons(fichier_jalons, t0_ms)
        # Process start times come from /proc, not from the program.
        jalons.update(naissances.jalons(t0_ms))
        if nom == "nu":
            # The bare program shows its window at once: its first useful
            # window is its page loaded.
            premiere = jalons.get("chargee_main")
            prete = jalons.get("chargee_main")
        else:
            premiere = jalons.get("montree_lancement", jalons.get("montree_main"))
            prete = max(jalons.get("montree_main", float("nan")), jalons.get("chargee_main", float("nan")))
        mesure = {
            "jalons": jalons,
            "premiere_fenetre_ms": premiere,
            "principale_prete_ms": prete,
            "pss_total_mio": sum(pss) / 1024.0,
            "processus_web": len(processus_web(pid)),
            "demarrage_ms": resultat["charge_epoque_ms"] - t0_ms,
            "demarrage_date_ms": resultat["charge_date_ms"] - t0_ms,
            "pic_mio": pic_kio / 1024.0,
            "pic_processus": pic_nom,
            "pic_programme_mio": pic_resident(pid)[0] / 1024.0,
            "processus": {str(q): p for q, p in zip(processus, (pic_resident(q) for q in processus)) if p},
            "p50_ms": resultat["p50_ms"],
            "p99_ms": resultat["p99_ms"],
            "max_ms": resultat["max_ms"],
            "moyenne_ms": resultat["moyenne_ms"],
            "moyenne_fronts_ms": resultat["moyenne_fronts_ms"],
            "pas_horloge_ms": resultat["pas_horloge_ms"],
            "reponse": resultat["reponse"],
            "visibilite": resultat["visibilite"],
        }
        if repos_s > 0:
            # Idle: nothing touches the program; the launch window has gone.
            time.sleep(5)
            mesure["repos_visible"] = repos(pid, repos_s)
            if nom != "nu":
                # Hidden in the tray, as the close button leaves it.
                requete(port, "POST", f"/session/{session}/execute/async", {
                    "script": "const fini = arguments[0]; window.__PONDHAVEN__.invoke('plugin:window|hide')"
                              ".then(() => fini(true), (e) => fini(String(e)));", "args": []})
                time.sleep(5)
                mesure["repos_cache"] = repos(pid, repos_s)
        return mesure
    finally:
        naissances.fin.set()
        if session:
            try:
                requete(port, "DELETE", f"/session/{session}", delai=10)
            except Exception:
                pass
        driver.terminate()
        try:
            driver.wait(10)
        except subprocess.TimeoutExpired:
            driver.kill()
        journal.close()
        # The shell lives on in the tray when its window goes: end it and
        # everything under it, then wait until its single-instance name is
        # free, or the next run would only hand its command line over.
        for q in processus or ([pid] if pid else []):
            try:
                os.kill(q, signal.SIGTERM)
            except ProcessLookupError:
                pass
        try:
            attendre(lambda: not any(vivant(q) for q in processus), 15, "fin des processus")
        except RuntimeError:
            for q in processus:
                try:
                    os.kill(q, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        attendre(nom_libre, 15, "nom d'instance unique libere")


# The start-up milestones, in the order they usually come (src/platform/jalons.hpp).
JALONS = [
    ("main", "main()"),
    ("interface", "pages pretes (bundle decode)"),
    ("enregistree", "nom pris sur le bus"),
    ("gtk", "GTK initialise"),
    ("vue_main", "principale + vue creees"),
    ("processus_reseau", "processus reseau lance"),
    ("processus_web", "1er processus web lance"),
    ("servie_index.html", "index.html servie"),
    ("engagee_main", "principale : load-committed"),
    ("chargee_main", "principale : load-finished"),
    ("vue_lancement", "lancement + vue creees"),
    ("processus_web#2", "2e processus web lance"),
    ("servie_lancement.html", "lancement.html servie"),
    ("engagee_lancement", "lancement : load-committed"),
    ("chargee_lancement", "lancement : load-finished"),
    ("montree_lancement", "lancement montree"),
    ("montrer_main", "principale : montrer() appele"),
    ("presentee_main", "principale : realisee, presentee"),
    ("montree_main", "principale montree"),
]


def oui(condition):
    return "atteint" if condition else "MANQUE"


def mediane(mesures, cle):
    return statistics.median(m[cle] for m in mesures)


def resume(a, programmes, mesures):
    """The medians of the rounds, side by side, with the goals."""
    nu, ph = mesures["nu"], mesures["pondhaven"]
    d_nu, d_ph = mediane(nu, "demarrage_ms"), mediane(ph, "demarrage_ms")
    m_nu, m_ph = mediane(nu, "pic_mio"), mediane(ph, "pic_mio")
    p50_nu, p50_ph = mediane(nu, "p50_ms"), mediane(ph, "p50_ms")
    p99_nu, p99_ph = mediane(nu, "p99_ms"), mediane(ph, "p99_ms")
    moy_nu, moy_ph = mediane(nu, "moyenne_ms"), mediane(ph, "moyenne_ms")
    pas = max(m["pas_horloge_ms"] for m in nu + ph)

    def rapport(x, y):
        return f"{x / y:.2f}x" if y > 0 else "n/a"


    print()
    print(f"Medianes de {a.tours} tours (machine partagee : les chiffres varient d'un tour a l'autre).")
    print(f"{'mesure':<34} {'nu':>12} {'pondhaven':>12} {'ecart':>12}  objectif")
    print(f"{'demarrage (exec -> load)':<34} {d_nu:>10.0f}ms {d_ph:>10.0f}ms {rapport(d_ph, d_nu):>12}  "
          f"<= 1.10x : {oui(d_ph <= 1.10 * d_nu)}")
    dm_nu, dm_ph = min(m["demarrage_ms"] for m in nu), min(m["demarrage_ms"] for m in ph)
    print(f"{'  minimum des tours':<34} {dm_nu:>10.0f}ms {dm_ph:>10.0f}ms {rapport(dm_ph, dm_nu):>12}")
    print(f"{'pic memoire, plus gros processus':<34} {m_nu:>8.1f} MiB {m_ph:>8.1f} MiB {m_ph - m_nu:>+8.1f} MiB  "
          f"<= nu + 10 MiB : {oui(m_ph <= m_nu + 10)}")
    g_nu, g_ph = mediane(nu, "pic_programme_mio"), mediane(ph, "pic_programme_mio")
    print(f"{'  dont processus du programme':<34} {g_nu:>8.1f} MiB {g_ph:>8.1f} MiB {g_ph - g_nu:>+8.1f} MiB")
    print(f"{'aller-retour p50':<34} {p50_nu:>10.3f}ms {p50_ph:>10.3f}ms {rapport(p50_ph, p50_nu):>12}  "
          f"<= 0.1 ms : {oui(p50_ph <= 0.1)}, <= 1.2x : {oui(p50_ph <= 1.2 * p50_nu)}")
    print(f"{'aller-retour p99':<34} {p99_nu:>10.3f}ms {p99_ph:>10.3f}ms {rapport(p99_ph, p99_nu):>12}")
    print(f"{'aller-retour moyen (total / n)':<34} {moy_nu:>10.4f}ms {moy_ph:>10.4f}ms {rapport(moy_ph, moy_nu):>12}")
    f_nu, f_ph = mediane(nu, "moyenne_fronts_ms"), mediane(ph, "moyenne_fronts_ms")
    print(f"{'aller-retour moyen (entre fronts)':<34} {f_nu:>10.4f}ms {f_ph:>10.4f}ms {rapport(f_ph, f_nu):>12}")
    print(f"Pas de performance.now() dans la page : {pas:.3f} ms ; p50 et p99 viennent des allers-retours "
          "chronometres entre fronts de l'horloge (voir README), la moyenne (total / n) d'allers-retours enchaines.")

    print()
    print("Jalons depuis l'exec (medianes, ms ; '-' : jalon absent de ce programme)")
    print(f"{'jalon':<28} {'nu':>9} {'pondhaven':>10} {'ecart':>8}")
    for jalon, texte in JALONS:
        v_nu = [m["jalons"][jalon] for m in nu if jalon in m["jalons"]]
        v_ph = [m["jalons"][jalon] for m in ph if jalon in m["jalons"]]
        c_nu = f"{statistics.median(v_nu):>9.0f}" if v_nu else f"{'-':>9}"
        c_ph = f"{statistics.median(v_ph):>10.0f}" if v_ph else f"{'-':>10}"
        ecart = f"{statistics.median(v_ph) - statistics.median(v_nu):>+8.0f}" if v_nu and v_ph else ""
        print(f"{texte:<28} {c_nu} {c_ph} {ecart}")

    f1_nu, f1_ph = mediane(nu, "premiere_fenetre_ms"), mediane(ph, "premiere_fenetre_ms")
    fp_ph = mediane(ph, "principale_prete_ms")
    pss_nu, pss_ph = mediane(nu, "pss_total_mio"), mediane(ph, "pss_total_mio")
    print()
    print(f"{'objectif':<44} {'nu':>10} {'pondhaven':>10} {'ecart':>9}")
    print(f"{'exec -> 1re fenetre visible (nu : chargee)':<44} {f1_nu:>8.0f}ms {f1_ph:>8.0f}ms {rapport(f1_ph, f1_nu):>9}  "
          f"<= 1.10x : {oui(f1_ph <= 1.10 * f1_nu)}")
    print(f"{'exec -> principale montree, chargee':<44} {f1_nu:>8.0f}ms {fp_ph:>8.0f}ms {rapport(fp_ph, f1_nu):>9}  "
          f"<= 1.15x : {oui(fp_ph <= 1.15 * f1_nu)}")
    print(f"{'pic RSS du plus gros processus':<44} {m_nu:>6.1f} MiB {m_ph:>6.1f} MiB {m_ph - m_nu:>+5.1f} MiB  "
          f"<= nu + 10 MiB : {oui(m_ph <= m_nu + 10)}")
    print(f"{'somme des PSS (tous processus)':<44} {pss_nu:>6.1f} MiB {pss_ph:>6.1f} MiB {pss_ph - pss_nu:>+5.1f} MiB")
    print(f"{'processus web a la fin (mediane)':<44} {mediane(nu, 'processus_web'):>10.0f} "
          f"{mediane(ph, 'processus_web'):>10.0f}")
    print(f"{'aller-retour p50':<44} {p50_nu:>8.3f}ms {p50_ph:>8.3f}ms {rapport(p50_ph, p50_nu):>9}  "
          f"<= 1.05x : {oui(p50_ph <= 1.05 * p50_nu)}")

    if len(programmes) > 2:
        print()
        print("Variantes (medianes ; gain : ms gagnees sur pondhaven et part de l'ecart pondhaven - nu) :")
        print(f"{'programme':<22} {'1re fen.':>9} {'gain':>16} {'princ. prete':>12} {'gain':>16} {'pic':>9} "
              f"{'PSS tot.':>9} {'p50':>8}")
        for nom in programmes:
            if nom == "nu":
                continue
            ms = mesures[nom]
            f1, fp = mediane(ms, "premiere_fenetre_ms"), mediane(ms, "principale_prete_ms")

            def gain(v, ref):
                ecart = ref - f1_nu
                part = f"{100.0 * (ref - v) / ecart:+.0f} %" if ecart > 0 else "n/a"
                return f"{ref - v:+6.0f}ms {part:>7}"
            print(f"{nom:<22} {f1:>7.0f}ms {gain(f1, f1_ph):>16} {fp:>10.0f}ms {gain(fp, fp_ph):>16} "
                  f"{mediane(ms, 'pic_mio'):>5.1f} MiB {mediane(ms, 'pss_total_mio'):>5.1f} MiB "
                  f"{mediane(ms, 'p50_ms'):>6.3f}ms")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--pondhaven", required=True, help="test build of the shell (bench pages, automation)")
    p.add_argument("--nu", required=True, help="the bare program (bench_socle_nu)")
    p.add_argument("--tours", type=int, default=5)
    p.add_argument("--variante", action="append", default=[], metavar="NOM=BINAIRE",
                   help="another build of the shell, run in the same rounds and compared with both")
    p.add_argument("--json", help="write every run's figures to this file")
    p.add_argument("--repos-s", type=float, default=300,
                   help="seconds of each idle measure (main window visible, then hidden); 0: none")
    p.add_argument("--repos-de", help="programs measured idle, comma-separated (default: all)")
    a = p.parse_args()

    programmes = {"nu": a.nu, "pondhaven": a.pondhaven}
    for variante in a.variante:
        nom, _, binaire = variante.partition("=")
        programmes[nom] = binaire
    # One unmeasured run of each first: it brings both programs and WebKit into the page cache.
    for nom, binaire in programmes.items():
        une_mesure(nom, binaire, 0)
    mesures = {nom: [] for nom in programmes}
    print(f"{'tour':>4} {'programme':<10} {'demarrage':>10} {'1re fen.':>9} {'princ.':>8} {'pic (proc.)':>24} "
          f"{'PSS tot.':>9} {'web':>3} {'p50':>9} {'p99':>9} {'moyenne':>9} {'moy.fronts':>10} {'pas':>6}")
    for tour in range(1, a.tours + 1):
        # Alternate the order so a load change on the machine falls on both sides.
        ordre = list(programmes)[(tour - 1) % len(programmes):] + list(programmes)[:(tour - 1) % len(programmes)]
        ordre = ordre if tour % 2 else list(reversed(ordre))
        for nom in ordre:
            m = une_mesure(nom, programmes[nom], tour)
            mesures[nom].append(m)
            print(f"{tour:>4} {nom:<10} {m['demarrage_ms']:>8.0f}ms {m['premiere_fenetre_ms']:>7.0f}ms "
                  f"{m['principale_prete_ms']:>6.0f}ms {m['pic_mio']:>7.1f} MiB "
                  f"({m['pic_processus'][:14]:<14}) {m['pss_total_mio']:>5.1f} MiB {m['processus_web']:>3} {m['p50_ms']:>7.3f}ms {m['p99_ms']:>7.3f}ms "
                  f"{m['moyenne_ms']:>7.4f}ms {m['moyenne_fronts_ms']:>8.4f}ms {m['pas_horloge_ms']:>4.2f}ms", flush=True)

    if a.tours > 0:
        resume(a, programmes, mesures)

    repos_mesures = {}
    if a.repos_s > 0:
        au_repos = a.repos_de.split(",") if a.repos_de else list(programmes)
        for nom, binaire in programmes.items():
            if nom in au_repos:
                repos_mesures[nom] = une_mesure(nom, binaire, "repos", repos_s=a.repos_s)
        print()
        print(f"Repos, {a.repos_s:.0f} s par mesure, tous processus ensemble (part d'un coeur) :")
        cas = [("nu", "repos_visible", "nu, fenetre visible")] if "nu" in repos_mesures else []
        for nom in repos_mesures:
            if nom != "nu":
                cas += [(nom, "repos_visible", f"{nom}, principale visible"),
                        (nom, "repos_cache", f"{nom}, cachee (zone de notif.)")]
        for nom, cle, texte in cas:
            part, reveils = repos_mesures[nom][cle]
            but = "" if nom == "nu" else f"  <= 0.1 % : {oui(part <= 0.1)}"
            print(f"  {texte[:46]:<46} {part:>7.3f} %{but}")
            total = sum(reveils.values())
            print(f"    reveils : {total} ({60.0 * total / a.repos_s:.1f}/min) ; par fil :")
            for (processus, fil), n in sorted(reveils.items(), key=lambda e: -e[1])[:8]:
                print(f"      {processus[:16]:<16} {fil[:16]:<16} {n:>6} ({60.0 * n / a.repos_s:.1f}/min)")
        for m in repos_mesures.values():
            for cle in ("repos_visible", "repos_cache"):
                if cle in m:
                    part, reveils = m[cle]
                    m[cle] = {"part_pct": part, "reveils": {f"{p}/{f}": n for (p, f), n in reveils.items()}}
    if a.json:
        with open(a.json, "w") as f:
            json.dump({"tours": mesures, "repos": repos_mesures}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
