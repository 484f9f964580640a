"""The launch window leaves nothing behind: whatever the order in which its
page finishes loading and the launch ends, once the launch is over the
program runs exactly one web process, the main window's.

The order is forced with an interface package whose main page ends the
launch at once and whose launch page holds its load back for a given time
(a busy loop in an inline script): the launch page then finishes loading
before the end of the launch, between the end and the close 200 ms later,
or after the close, by which time its window was never shown."""

import json
import os
import time
import unittest

from harnais import Pilote, attendre, programme_en_cours
from test_interface import CasInterface, installer, tar_gz

# Milliseconds the launch page holds its load back, one launch each, in turn.
RETARDS_MS = (0, 100, 250, 400, 700, 1200, 1800, 0, 150, 300, 500, 900, 1500, 50, 200, 350, 600, 1000, 2000, 2500)

INDEX = """<!doctype html>
<html lang="fr">
<head><meta charset="utf-8"><title>Pondhaven (paquet {version})</title></head>
<body>
<script>
window.__PONDHAVEN__.invoke('fin_du_lancement');
window.__PONDHAVEN__.invoke('interface_prete');
</script>
</body>
</html>
"""

LANCEMENT = """<!doctype html>
<html lang="fr">
<head><meta charset="utf-8"><title>Pondhaven</title>
<style>html, body {{ margin: 0; background: transparent; }} .logo {{ width: 240px; height: 240px; background: #5865F2; }}</style>
</head>
<body><div class="logo"></div>
<script>const fin = Date.now() + {retard}; while (Date.now() < fin) {{}}</script>
</body>
</html>
"""


def archive_lente(version, retard_ms):
    fichiers = {
        "paquet.json": json.dumps({"version": version, "logiciel_minimum": "0.1.0"}),
        "index.html": INDEX.format(version=version),
        "lancement.html": LANCEMENT.format(retard=retard_ms),
    }
    return tar_gz(fichiers)


def processus_web(pid):
    """Pids of the WebKit web processes under the program (children or
    deeper, should a sandbox stand between them)."""
    enfants = {}
    for nom in os.listdir("/proc"):
        if not nom.isdigit():
            continue
        try:
            with open(f"/proc/{nom}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: fields follow the last ')'.
        commande = stat[stat.index("(") + 1:stat.rindex(")")]
        champs = stat.rsplit(")", 1)[1].split()
        if champs[0] == "Z":
            continue
        enfants.setdefault(int(champs[1]), []).append((int(nom), commande))
    trouves, file = [], [pid]
    while file:
        for enfant, commande in enfants.get(file.pop(), []):
            # The kernel keeps 15 characters of the name: "WebKitWebProces".
            if commande.startswith("WebKitWebProces"):
                trouves.append(enfant)
            file.append(enfant)
    return sorted(trouves)


class FinDuLancement(CasInterface):
    def test_chaque_lancement_finit_avec_un_seul_processus_web(self):
        for numero, retard in enumerate(RETARDS_MS, start=1):
            with self.subTest(lancement=numero, retard_ms=retard):
                # A newer package each time, so each launch has its own delay;
                # the page confirms it, so the older one goes.
                installer(f"0.9.{numero}", octets=archive_lente(f"0.9.{numero}", retard))
                try:
                    self.pilote = p = Pilote(attendre_page=False)
                    attendre(lambda: p.executer("return document.title") == f"Pondhaven (paquet 0.9.{numero})",
                             message=f"page du paquet 0.9.{numero}")
                    attendre(lambda: p.invoquer("plugin:window|is_visible") == ("ok", True),
                             message="fenetre principale")
                    pid = attendre(programme_en_cours, message="programme")[0]
                    # Past the launch page's delay and the 200 ms close, the
                    # launch window's web process has had time to go.
                    time.sleep(retard / 1000 + 0.5)
                    attendre(lambda: len(processus_web(pid)) == 1, delai=10,
                             message=f"un seul processus web (retard {retard} ms)")
                    time.sleep(1.0)
                    self.assertEqual(len(processus_web(pid)), 1, f"retard {retard} ms")
                finally:
                    self.arreter()


if __name__ == "__main__":
    unittest.main(verbosity=2)
