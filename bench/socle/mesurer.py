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
import time
import urllib.error
import urllib.request

ICI = os.path.dirname(os.path.abspath(__file__))
RACINE = os.environ.get("PONDHAVEN_E2E_RACINE") or tempfile.mkdtemp(prefix="banc-socle.")
IDENTIFIANT = "fr.pondhavn.dashboard"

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


def nom_libre():
    r = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", IDENTIFIANT],
                       capture_output=True, text=True)
    return r.returncode == 0 and "false" in r.stdout


def une_mesure(nom, binaire, numero):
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

    port = port_libre()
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
        return {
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
    finally:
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


def mediane(mesures, cle):
    return statistics.median(m[cle] for m in mesures)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--pondhaven", required=True, help="test build of the shell (bench pages, automation)")
    p.add_argument("--nu", required=True, help="the bare program (bench_socle_nu)")
    p.add_argument("--tours", type=int, default=5)
    p.add_argument("--json", help="write every run's figures to this file")
    a = p.parse_args()

    programmes = {"nu": a.nu, "pondhaven": a.pondhaven}
    # One unmeasured run of each first: it brings both programs and WebKit into the page cache.
    for nom, binaire in programmes.items():
        une_mesure(nom, binaire, 0)
    mesures = {nom: [] for nom in programmes}
    print(f"{'tour':>4} {'programme':<10} {'demarrage':>10} {'pic (proc.)':>24} {'p50':>9} {'p99':>9} "
          f"{'moyenne':>9} {'moy.fronts':>10} {'pas':>6}")
    for tour in range(1, a.tours + 1):
        # Alternate the order so a load change on the machine falls on both sides.
        ordre = list(programmes) if tour % 2 else list(reversed(programmes))
        for nom in ordre:
            m = une_mesure(nom, programmes[nom], tour)
            mesures[nom].append(m)
            print(f"{tour:>4} {nom:<10} {m['demarrage_ms']:>8.0f}ms {m['pic_mio']:>7.1f} MiB "
                  f"({m['pic_processus'][:14]:<14}) {m['p50_ms']:>7.3f}ms {m['p99_ms']:>7.3f}ms "
                  f"{m['moyenne_ms']:>7.4f}ms {m['moyenne_fronts_ms']:>8.4f}ms {m['pas_horloge_ms']:>4.2f}ms", flush=True)

    nu, ph = mesures["nu"], mesures["pondhaven"]
    d_nu, d_ph = mediane(nu, "demarrage_ms"), mediane(ph, "demarrage_ms")
    m_nu, m_ph = mediane(nu, "pic_mio"), mediane(ph, "pic_mio")
    p50_nu, p50_ph = mediane(nu, "p50_ms"), mediane(ph, "p50_ms")
    p99_nu, p99_ph = mediane(nu, "p99_ms"), mediane(ph, "p99_ms")
    moy_nu, moy_ph = mediane(nu, "moyenne_ms"), mediane(ph, "moyenne_ms")
    pas = max(m["pas_horloge_ms"] for m in nu + ph)

    def rapport(x, y):
        return f"{x / y:.2f}x" if y > 0 else "n/a"

    def oui(condition):
        return "atteint" if condition else "MANQUE"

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
    if a.json:
        with open(a.json, "w") as f:
            json.dump(mesures, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
