"""The downloadable interface at launch, end to end: signed packages in the
interface directory chosen, verified, unpacked and served in place of the
compiled-in pages; trial, confirmation, refusal after 30 seconds of visible
window and after three hidden launches, rollback, discarded packages, and the
switch that turns it all off.

Packages are real gzip tar archives signed with the real minisign tool and
the test build's key ($PONDHAVEN_BUILD/cle-essai.key)."""

import base64
import gzip
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import time
import unittest

from harnais import (CasE2E, Pilote, adresse_inspecteur, attendre, fenetres_visibles, lire_stderr,
                     programme_en_cours, proprietaire_du_nom, statuts, terminer_programme)

IDENTIFIANT = "fr.pondhavn.dashboard"
CLE_ESSAI = os.path.join(os.environ.get("PONDHAVEN_BUILD", ""), "cle-essai.key")
COULEUR_LANCEMENT = (0, 170, 85)

# The page's inline script: shows the version the shell says it runs in and,
# when asked to, ends the launch so the main window appears.
SCRIPT_EN_LIGNE = """
window.__inlinePaquet = '{version}';
window.__PONDHAVEN__.invoke('version_interface').then((v) => {{
  window.__versionInterface = v;
  document.getElementById('version').textContent = String(v);
}});
if ({fin}) window.__PONDHAVEN__.invoke('fin_du_lancement');
"""

INDEX = """<!doctype html>
<html lang="fr">
<head>
<meta charset="utf-8">
<title>Pondhaven (paquet {version})</title>
<style>body {{ background: #101018; color: #eee; }}</style>
<script type="module" src="assets/app.js"></script>
</head>
<body>
<p id="version">?</p>
<script>{script}</script>
</body>
</html>
"""

LANCEMENT = """<!doctype html>
<html lang="fr">
<head><meta charset="utf-8"><title>Pondhaven</title>
<style>html, body {{ margin: 0; background: transparent; }} .logo {{ width: 240px; height: 240px; background: rgb{couleur}; }}</style>
</head>
<body><div class="logo"></div></body>
</html>
"""

# A module script of the package; an inline script added at run time has no
# hash in the policy and must stay blocked.
APP_JS = """window.__modulePaquet = true;
const injecte = document.createElement('script');
injecte.textContent = 'window.__injectePaquet = true;';
document.head.appendChild(injecte);
"""


def script_en_ligne(version, fin):
    return SCRIPT_EN_LIGNE.format(version=version, fin="true" if fin else "false")


def empreinte(texte):
    return "'sha256-" + base64.b64encode(hashlib.sha256(texte.encode()).digest()).decode() + "'"


def archive(version, minimum="0.1.0", fin=True, version_fiche=None):
    """The bytes of an interface package: a gzip tar archive whose root holds
    paquet.json, index.html, lancement.html and assets/app.js."""
    fichiers = {
        "paquet.json": json.dumps({"version": version_fiche or version, "logiciel_minimum": minimum}),
        "index.html": INDEX.format(version=version, script=script_en_ligne(version, fin)),
        "lancement.html": LANCEMENT.format(couleur=COULEUR_LANCEMENT),
        "assets/app.js": APP_JS,
    }
    return tar_gz(fichiers)


def tar_gz(fichiers):
    """A gzip tar archive of {path: text}, with fixed times."""
    brut = io.BytesIO()
    with gzip.GzipFile(fileobj=brut, mode="wb", mtime=0) as flux:
        with tarfile.open(fileobj=flux, mode="w", format=tarfile.PAX_FORMAT) as tf:
            for nom, texte in fichiers.items():
                donnees = texte.encode()
                info = tarfile.TarInfo(nom)
                info.size = len(donnees)
                info.mtime = 0
                tf.addfile(info, io.BytesIO(donnees))
    return brut.getvalue()


SIGNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "signer.sh")


def version_de(octets):
    """The version that the archive's own paquet.json gives, if any."""
    try:
        with tarfile.open(fileobj=io.BytesIO(octets), mode="r:gz") as tf:
            membre = tf.extractfile("paquet.json")
            version = json.loads(membre.read()).get("version") if membre else None
            return version if isinstance(version, str) else None
    except (tarfile.TarError, OSError, ValueError, KeyError, EOFError):
        return None


def signer(octets, cle=CLE_ESSAI):
    """The signature text the shell stores beside an archive: Base64 of the
    file that minisign writes. Signed as the project signs its releases
    (scripts/signer.sh, the version in the trusted comment) when the archive
    names its version; with minisign alone otherwise."""
    with tempfile.TemporaryDirectory() as d:
        chemin = os.path.join(d, "paquet.tar.gz")
        with open(chemin, "wb") as f:
            f.write(octets)
        version = version_de(octets)
        if version is not None and re.fullmatch(r"[0-9]+\.[0-9]+\.[0-9]+", version):
            commande = ["bash", SIGNER, cle, chemin, version, "interface"]
        else:
            commande = ["minisign", "-S", "-s", cle, "-m", chemin, "-x", chemin + ".minisig"]
        subprocess.run(commande, check=True, stdout=subprocess.DEVNULL)
        with open(chemin + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()


def dossier_interface():
    return os.path.join(os.environ["XDG_DATA_HOME"], IDENTIFIANT, "interface")


def installer(version, octets=None, signature=None, **options):
    octets = archive(version, **options) if octets is None else octets
    signature = signer(octets) if signature is None else signature
    os.makedirs(dossier_interface(), exist_ok=True)
    with open(os.path.join(dossier_interface(), version + ".tar.gz"), "wb") as f:
        f.write(octets)
    with open(os.path.join(dossier_interface(), version + ".tar.gz.sig"), "w") as f:
        f.write(signature)
    return octets


def ecrire_etat(confirmee=None, essai=None, refusees=()):
    os.makedirs(dossier_interface(), exist_ok=True)
    with open(os.path.join(dossier_interface(), "etat.json"), "w") as f:
        json.dump({"confirmee": confirmee, "essai": essai, "refusees": list(refusees)}, f)


def texte_etat(confirmee=None, essai=None, refusees=()):
    """The exact text the shell writes: two-space indent, keys in order, no final newline."""
    return json.dumps({"confirmee": confirmee, "essai": essai, "refusees": list(refusees)}, indent=2)


def lire_etat():
    try:
        with open(os.path.join(dossier_interface(), "etat.json")) as f:
            return f.read()
    except FileNotFoundError:
        return None


def fichiers_presents():
    try:
        return sorted(os.listdir(dossier_interface()))
    except FileNotFoundError:
        return []


def paquets(*versions):
    return sorted(n for v in versions for n in (v + ".tar.gz", v + ".tar.gz.sig"))


def lignes_interface(nombre=0):
    """The "[interface]" lines of this test's runs. Standard error reaches its
    file through a pipe, so a line written just before a reply may still be
    on its way: wait for at least `nombre` lines, then a moment for any extra."""
    lire = lambda: [l for l in lire_stderr().splitlines() if l.startswith("[interface]")]
    attendre(lambda: len(lire()) >= nombre, delai=10, message=f"{nombre} lignes [interface]")
    time.sleep(0.3)
    return lire()


def couleur_au_centre(fenetre):
    r = subprocess.run(["import", "-window", fenetre, "-crop", "1x1+120+120", "txt:-"], capture_output=True, text=True)
    m = re.search(r"srgba?\((\d+),(\d+),(\d+)", r.stdout)
    return tuple(int(x) for x in m.groups()) if m else None


class CasInterface(CasE2E):
    def setUp(self):
        super().setUp()
        shutil.rmtree(dossier_interface(), ignore_errors=True)

    def arreter(self):
        """Ends the running program as the tray would outlive its window: the next launch is a fresh start."""
        if self.pilote:
            self.pilote.fermer()
            self.pilote = None
        terminer_programme()

    def attendre_version_affichee(self, version):
        p = self.pilote
        attendre(lambda: p.executer("return document.getElementById('version').textContent") == version,
                 message=f"version {version} affichee par la page")


class PaquetServi(CasInterface):
    def test_un_paquet_signe_est_servi_sous_la_politique_avec_ses_empreintes(self):
        installer("1.2.0", fin=False)
        self.pilote = p = Pilote()
        self.attendre_version_affichee("1.2.0")
        self.assertEqual(lignes_interface(1), ["[interface] 1.2.0 chargee, a l'essai"])
        self.assertEqual(p.invoquer("version_interface"), ("ok", "1.2.0"))
        self.assertEqual(lire_etat(), texte_etat(essai={"version": "1.2.0", "lancements": 1}))

        # The launch window shows the package's own launch page.
        fenetre = attendre(lambda: fenetres_visibles(), message="fenetre de lancement")[0]
        self.assertEqual(p.invoquer("plugin:window|is_visible"), ("ok", False))
        attendre(lambda: couleur_au_centre(fenetre) == COULEUR_LANCEMENT, delai=5,
                 message="page de lancement du paquet")

        attendre(lambda: p.executer("return window.__modulePaquet === true"), message="module du paquet")
        etat = p.executer(
            "return {inline: window.__inlinePaquet, injecte: window.__injectePaquet === true,"
            " titre: document.title, version: window.__versionInterface}"
        )
        self.assertEqual(etat, {"inline": "1.2.0", "injecte": False, "titre": "Pondhaven (paquet 1.2.0)",
                                "version": "1.2.0"})

        reponses = p.executer_async(
            "const fini = arguments[0];"
            "Promise.all(['/index.html', '/lancement.html', '/assets/essai.js'].map(u => fetch(u)))"
            ".then(rs => Promise.all(rs.map(async r => ({statut: r.status,"
            " csp: r.headers.get('content-security-policy'), corps: await r.text()}))))"
            ".then(fini, e => fini(String(e)));"
        )
        self.assertIsInstance(reponses, list, reponses)
        index, lancement, bundle = reponses
        self.assertEqual((index["statut"], lancement["statut"]), (200, 200))
        # The compiled-in pages are no longer served.
        self.assertEqual(bundle["statut"], 404)
        script_src = [d for d in index["csp"].split("; ") if d.startswith("script-src ")][0].split(" ")
        self.assertIn(empreinte(script_en_ligne("1.2.0", False)), script_src)
        self.assertIn(empreinte(APP_JS), script_src)
        nonce = [s for s in script_src if s.startswith("'nonce-")][0][len("'nonce-"):-1]
        # Styles get a value of their own, never the script nonce.
        style = re.search(r'<style nonce="([^"]+)">body', index["corps"])
        self.assertIsNotNone(style, index["corps"])
        self.assertNotEqual(style.group(1), nonce)

        self.assertEqual(p.invoquer("fin_du_lancement"), ("ok", None))
        attendre(lambda: p.invoquer("plugin:window|is_visible") == ("ok", True), message="fenetre principale")


class EssaiEtConfirmation(CasInterface):
    def installer_trois_versions(self, fin_nouvelle):
        installer("0.5.0", fin=fin_nouvelle)
        installer("0.4.0")
        installer("0.3.0")
        ecrire_etat(confirmee="0.4.0")

    def test_la_page_confirme_la_version_a_l_essai_et_les_anciennes_partent(self):
        self.installer_trois_versions(fin_nouvelle=True)
        self.pilote = p = Pilote()
        self.attendre_version_affichee("0.5.0")
        attendre(lambda: p.invoquer("plugin:window|is_visible") == ("ok", True), message="fenetre principale")
        self.assertEqual(lignes_interface(1), ["[interface] 0.5.0 chargee, a l'essai"])
        self.assertEqual(fichiers_presents(), sorted(paquets("0.5.0", "0.4.0") + ["etat.json"]))
        self.assertEqual(lire_etat(), texte_etat(confirmee="0.4.0", essai={"version": "0.5.0", "lancements": 1}))

        self.assertEqual(p.invoquer("interface_prete"), ("ok", None))
        self.assertEqual(lignes_interface(2), ["[interface] 0.5.0 chargee, a l'essai", "[interface] 0.5.0 confirmee"])
        self.assertEqual(lire_etat(), texte_etat(confirmee="0.5.0"))
        self.assertEqual(fichiers_presents(), sorted(paquets("0.5.0") + ["etat.json"]))
        # A second confirmation changes nothing.
        self.assertEqual(p.invoquer("interface_prete"), ("ok", None))
        self.assertEqual(lignes_interface(2), ["[interface] 0.5.0 chargee, a l'essai", "[interface] 0.5.0 confirmee"])

        # The confirmed version is shown at the next launch without a trial.
        self.arreter()
        self.pilote = p = Pilote()
        self.attendre_version_affichee("0.5.0")
        self.assertEqual(lignes_interface(3)[2:], ["[interface] 0.5.0 chargee"])
        self.assertEqual(lire_etat(), texte_etat(confirmee="0.5.0"))

    def test_une_page_muette_30_s_fenetre_visible_est_refusee_et_le_shell_revient_a_la_version_confirmee(self):
        self.installer_trois_versions(fin_nouvelle=False)
        debut = time.monotonic()
        self.pilote = p = Pilote()
        self.attendre_version_affichee("0.5.0")
        self.assertEqual(lignes_interface(1), ["[interface] 0.5.0 chargee, a l'essai"])
        self.assertEqual(fichiers_presents(), sorted(paquets("0.5.0", "0.4.0") + ["etat.json"]))
        ancien = attendre(proprietaire_du_nom, message="nom d'instance unique")
        pid = attendre(programme_en_cours, message="programme")
        cible = adresse_inspecteur(pid[0])

        # Time with the main window hidden does not count: it stays hidden for
        # 6 seconds (the launch window alone is shown), then appears.
        time.sleep(max(0.0, debut + 6 - time.monotonic()))
        self.assertEqual(p.invoquer("plugin:window|is_visible"), ("ok", False))
        self.assertEqual(p.invoquer("fin_du_lancement"), ("ok", None))
        visible_depuis = time.monotonic()
        attendre(lambda: p.invoquer("plugin:window|is_visible") == ("ok", True), message="fenetre principale")

        refus = "[interface] 0.5.0 refusee : la page n'a pas demarre en 30 s, redemarrage"
        attendre(lambda: refus in lire_stderr().splitlines(), delai=60, pas=0.2, message="refus de 0.5.0")
        vu = time.monotonic() - visible_depuis
        self.assertGreaterEqual(vu, 28, "le refus est venu avant 30 s de fenetre visible")
        print(f"\n  refus apres {vu:.1f} s de fenetre visible, {time.monotonic() - debut:.1f} s apres le lancement")

        # The program executes itself again in the same process, on 0.4.0.
        attendre(lambda: (proprietaire_du_nom() or ancien) != ancien and proprietaire_du_nom(), delai=30,
                 message="nouvelle instance")
        self.assertEqual(lignes_interface(3), ["[interface] 0.5.0 chargee, a l'essai", refus, "[interface] 0.4.0 chargee"])
        self.assertEqual(programme_en_cours(), pid)
        self.assertEqual(statuts(), [])
        self.assertEqual(lire_etat(), texte_etat(confirmee="0.4.0", refusees=["0.5.0"]))
        self.assertEqual(fichiers_presents(), sorted(paquets("0.4.0") + ["etat.json"]))

        self.pilote.fermer()
        self.pilote = p = Pilote(cible=cible)
        self.attendre_version_affichee("0.4.0")
        attendre(lambda: p.invoquer("plugin:window|is_visible") == ("ok", True), message="fenetre de 0.4.0")
        self.assertEqual(p.invoquer("version_interface"), ("ok", "0.4.0"))
        # No trial in this launch: the confirmation is ignored.
        self.assertEqual(p.invoquer("interface_prete"), ("ok", None))
        self.assertEqual(len(lignes_interface(3)), 3)
        self.assertEqual(lire_etat(), texte_etat(confirmee="0.4.0", refusees=["0.5.0"]))
        print(f"  scenario complet en {time.monotonic() - debut:.1f} s")

    def test_un_essai_reste_cache_est_refuse_au_quatrieme_lancement(self):
        installer("0.5.0", fin=False)
        installer("0.4.0", fin=False)
        ecrire_etat(confirmee="0.4.0")
        for lancement in (1, 2, 3):
            with self.subTest(lancement=lancement):
                self.pilote = p = Pilote()
                self.attendre_version_affichee("0.5.0")
                self.assertEqual(lire_etat(),
                                 texte_etat(confirmee="0.4.0", essai={"version": "0.5.0", "lancements": lancement}))
                # The launch ends before the main window is ever shown.
                self.assertEqual(p.invoquer("plugin:window|is_visible"), ("ok", False))
                self.arreter()
        self.pilote = p = Pilote()
        self.attendre_version_affichee("0.4.0")
        self.assertEqual(lignes_interface(5), ["[interface] 0.5.0 chargee, a l'essai"] * 3 + [
            "[interface] 0.5.0 refusee : 3 lancements sans que la page demarre",
            "[interface] 0.4.0 chargee",
        ])
        self.assertEqual(lire_etat(), texte_etat(confirmee="0.4.0", refusees=["0.5.0"]))
        self.assertEqual(fichiers_presents(), sorted(paquets("0.4.0") + ["etat.json"]))


class PaquetsEcartes(CasInterface):
    def test_les_paquets_falsifies_ou_inacceptables_sont_ecartes_et_effaces(self):
        with tempfile.TemporaryDirectory() as d:
            autre_cle = os.path.join(d, "autre.key")
            subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(d, "autre.pub"), "-s", autre_cle], check=True,
                           stdout=subprocess.DEVNULL)
            falsifie = bytearray(archive("0.9.0"))
            signature_falsifiee = signer(bytes(falsifie))
            falsifie[len(falsifie) // 2] ^= 0x01
            autre = archive("0.8.0")
            cas = [
                # version, archive, signature, expected line (None: deleted silently)
                ("0.9.0", bytes(falsifie), signature_falsifiee, "[interface] 0.9.0 ecartee : signature refusee"),
                ("0.8.0", autre, signer(autre, autre_cle), "[interface] 0.8.0 ecartee : signature refusee"),
                ("0.7.0", archive("0.7.0", version_fiche="0.7.1"), None, "[interface] 0.7.0 ecartee : la fiche dit 0.7.1"),
                ("0.6.5", archive("0.6.5", minimum="9.0.0"), None,
                 "[interface] 0.6.5 ecartee : elle demande la coquille 9.0.0"),
                ("0.6.0", archive("0.6.0"), None, None),
            ]
            for version, octets, signature, _ in cas:
                installer(version, octets=octets, signature=signature)
        # The archive is intact but its signature file was changed by hand.
        installer("0.5.5", signature="pas du base64 !")
        installer("0.5.0")
        ecrire_etat(refusees=["0.6.0"])

        self.pilote = Pilote()
        self.attendre_version_affichee("0.5.0")
        lignes = lignes_interface(6)
        attendues = [ligne for *_, ligne in cas if ligne]
        self.assertEqual(lignes[:4], attendues)
        self.assertTrue(lignes[4].startswith("[interface] 0.5.5 ecartee : "), lignes)
        self.assertEqual(lignes[5:], ["[interface] 0.5.0 chargee, a l'essai"])
        self.assertEqual(fichiers_presents(), sorted(paquets("0.5.0") + ["etat.json"]))
        self.assertEqual(lire_etat(), texte_etat(essai={"version": "0.5.0", "lancements": 1}, refusees=["0.6.0"]))

    def test_une_version_pas_plus_recente_que_la_coquille_est_effacee_sans_message(self):
        installer("0.1.174")
        installer("0.1.9")
        self.pilote = p = Pilote()
        # No version survives: the compiled-in pages are shown.
        attendre(lambda: p.executer("return window.__moduleCharge === true"), message="page integree")
        self.assertEqual(p.invoquer("version_interface"), ("ok", None))
        self.assertEqual(lignes_interface(), [])
        self.assertEqual(fichiers_presents(), [])
        self.assertIsNone(lire_etat())


class Coupure(CasInterface):
    def test_la_variable_vide_coupe_l_interface_telechargee(self):
        installer("0.5.0")
        avant = fichiers_presents()
        self.pilote = p = Pilote(env={"PONDHAVEN_SANS_INTERFACE_TELECHARGEE": ""})
        # The compiled-in pages are shown.
        attendre(lambda: p.executer("return window.__moduleCharge === true"), message="page integree")
        self.assertEqual(p.executer("return document.title"), "Pondhaven (essai)")
        self.assertEqual(p.invoquer("version_interface"), ("ok", None))
        self.assertEqual(p.invoquer("interface_prete"), ("ok", None))
        self.assertEqual(lignes_interface(1), ["[interface] coupee (PONDHAVEN_SANS_INTERFACE_TELECHARGEE)"])
        # The interface directory is left as it was, and no state is written.
        self.assertEqual(fichiers_presents(), avant)
        self.assertIsNone(lire_etat())


if __name__ == "__main__":
    unittest.main(verbosity=2)
