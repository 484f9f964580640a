#!/usr/bin/python3
"""Writes the seed corpora fuzz/corpus/<target>/ from the unit-test fixtures.

Run once from the repository root (or anywhere: paths are taken from this
file) and commit the result; the fuzz runs start from these seeds. Texts come
from the string literals of the unit tests, packages are built with the
tests' own archive builder, signatures with the real minisign tool.

Seeds are named "graine-<hash>"; files of other names (reproductions of
crashes kept as regression inputs, "regression-*") are left alone. Seeds that
the fixtures no longer give are removed.
"""
import base64
import hashlib
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

RACINE = Path(__file__).resolve().parent.parent
ESSAIS = RACINE / "tests" / "unit"
CORPUS = RACINE / "fuzz" / "corpus"
SEPARATEUR_MINISIGN = b"\n=====\n"
APP_ID = "1187345209817263104"


# String literals of a C++ file.

ECHAPPEMENTS = {"n": b"\n", "t": b"\t", "r": b"\r", "0": b"\0", "\\": b"\\", '"': b'"', "'": b"'", "?": b"?",
                "a": b"\a", "b": b"\b", "f": b"\f", "v": b"\v"}


def decoder_ordinaire(corps):
    sortie = bytearray()
    i = 0
    while i < len(corps):
        c = corps[i]
        if c != "\\":
            sortie += c.encode("utf-8")
            i += 1
            continue
        s = corps[i + 1]
        if s == "x":
            j = i + 2
            while j < len(corps) and corps[j] in "0123456789abcdefABCDEF":
                j += 1
            sortie.append(int(corps[i + 2:j], 16) & 0xFF)
            i = j
        elif s in "01234567":
            j = i + 1
            while j < len(corps) and j < i + 4 and corps[j] in "01234567":
                j += 1
            sortie.append(int(corps[i + 1:j], 8) & 0xFF)
            i = j
        else:
            sortie += ECHAPPEMENTS.get(s, s.encode("utf-8"))
            i += 2
    return bytes(sortie)


def litteraux(chemin):
    """The string literals of the file, adjacent ones joined, as bytes."""
    texte = Path(chemin).read_text(encoding="utf-8")
    resultat = []
    courant = None  # literal being joined
    i = 0
    n = len(texte)
    while i < n:
        c = texte[i]
        if texte.startswith("//", i):
            i = texte.find("\n", i)
            i = n if i < 0 else i
            continue
        if texte.startswith("/*", i):
            i = texte.find("*/", i) + 2
            continue
        brut = re.match(r'(?:u8)?R"([^(\s]*)\(', texte[i:])
        if brut and (i == 0 or not (texte[i - 1].isalnum() or texte[i - 1] == "_")):
            fin = texte.find(")" + brut.group(1) + '"', i + brut.end())
            valeur = texte[i + brut.end():fin].encode("utf-8")
            courant = (courant or b"") + valeur
            i = fin + len(brut.group(1)) + 2
            continue
        if c == "'" and i > 0 and texte[i - 1].isalnum():
            i += 1  # digit separator
            continue
        if c == "'":
            j = i + 1
            while texte[j] != "'":
                j += 2 if texte[j] == "\\" else 1
            i = j + 1
            continue
        if c == '"':
            j = i + 1
            while texte[j] != '"':
                j += 2 if texte[j] == "\\" else 1
            courant = (courant or b"") + decoder_ordinaire(texte[i + 1:j])
            i = j + 1
            continue
        if c.isspace():
            i += 1
            continue
        if courant is not None:
            resultat.append(courant)
            courant = None
        i += 1
    if courant is not None:
        resultat.append(courant)
    return resultat


def listes_de_chaines(chemin):
    """Brace lists holding only ordinary string literals: {"a", "b", ...}."""
    texte = Path(chemin).read_text(encoding="utf-8")
    chaine = r'"(?:[^"\\]|\\.)*"'
    listes = []
    for m in re.finditer(r"\{\s*(" + chaine + r"(?:\s*,\s*" + chaine + r")+)\s*\}", texte):
        listes.append([decoder_ordinaire(s[1:-1]) for s in re.findall(chaine, m.group(1))])
    return listes


def est_json(octets):
    return octets.strip()[:1] in (b"{", b"[")


# Writing a corpus.

def ecrire(cible, graines):
    dossier = CORPUS / cible
    dossier.mkdir(parents=True, exist_ok=True)
    gardes = set()
    for g in graines:
        nom = "graine-" + hashlib.sha1(g).hexdigest()[:16]
        gardes.add(nom)
        (dossier / nom).write_bytes(g)
    for f in dossier.iterdir():
        if f.name.startswith("graine-") and f.name not in gardes:
            f.unlink()
    total = sum(len(g) for g in set(graines))
    print(f"{cible}: {len(gardes)} graines, {total} octets")


# Targets whose seeds are texts of the tests.

def json_strict():
    graines = [l for f in sorted(ESSAIS.rglob("*.cpp")) for l in litteraux(f) if est_json(l)]
    # The nesting limit of the strict reader, on both sides.
    graines += [b"[" * 128 + b"]" * 128, b"[" * 129 + b"]" * 129, b'{"a":' * 128 + b"1" + b"}" * 128]
    return graines


def etat():
    lits = litteraux(ESSAIS / "interface" / "test_etat.cpp")
    return [l for l in lits if est_json(l) or l in (b"", b"{", b"{} {}")]


def manifeste():
    lits = litteraux(ESSAIS / "interface" / "test_veille.cpp")
    graines = [l for l in lits if est_json(l)]
    offre = {"version": "0.9.0", "url": "https://pondhavn.fr/paquets/0.9.0.tar.gz",
             "signature": base64.b64encode(b"untrusted comment: x\nRWQ=\n").decode()}
    graines += [
        json.dumps(offre).encode(),
        json.dumps({**offre, "notes": "une cle de plus", "version": "2.0.0-beta.3+b"}).encode(),
        b"\xef\xbb\xbf" + json.dumps(offre).encode(),
        json.dumps({"version": "0.9.0", "url": 443, "signature": None}).encode(),
        b'{"version": "0.9.0", "version": "0.9.1", "url": "https://x", "signature": "s"}',
        b"[]", b"", b"{",
    ]
    return graines


def fenetre():
    lits = litteraux(ESSAIS / "fenetre" / "test_fichier_fenetre.cpp")
    return [l for l in lits if est_json(l) or l.startswith(b"{pas")] + [b""]


def semver():
    lits = litteraux(ESSAIS / "interface" / "test_etat.cpp")
    versions = [l for l in lits if re.fullmatch(rb"[ v\-]?[0-9][0-9A-Za-z.+\- ]{0,40}", l) and b"." in l]
    graines = list(versions)
    # Neighbours in the fixtures' order, three at a time, for the comparisons.
    graines += [b"\n".join(versions[i:i + 3]) for i in range(len(versions) - 2)]
    return graines


def lien():
    fichier = ESSAIS / "fenetre" / "test_lien_profond.cpp"
    graines = [b"\0".join(l) for l in listes_de_chaines(fichier) if any(b"pondhav" in a for a in l)]
    graines += [b"pondhaven\0" + l for l in litteraux(fichier) if l.startswith(b"pondhavn") and len(l) < 200]
    return graines


def portee():
    lits = litteraux(ESSAIS / "http_page" / "test_portee.cpp")
    return [l for l in lits if b":" in l or l.startswith(b"/")] + [b""]


def pages():
    graines = [l for l in litteraux(ESSAIS / "interface" / "test_pages.cpp") if b"<" in l]
    graines += [p.read_bytes() for p in sorted((RACINE / "pages-demo").glob("*.html"))]
    return graines


def tete_http():
    # The heads of the unit tests, one line after another.
    fichier = ESSAIS / "common" / "test_tete_http.cpp"
    graines = [b"".join(l) for l in listes_de_chaines(fichier) if any(a.startswith(b"HTTP/") for a in l)]
    graines += [l + b"\r\n" for l in litteraux(fichier) if l.startswith(b"HTTP/") and b"\n" not in l]
    return graines


# Discord frames.

def trame(opcode, charge):
    return struct.pack("<II", opcode, len(charge)) + charge


def ipc():
    lits = [l for f in sorted((ESSAIS / "presence").glob("*.cpp")) for l in litteraux(f)]
    charges = [l for l in lits if l.startswith(b"{") and l.endswith(b"}")]
    pret = next(l for l in charges if b'"READY"' in l)
    graines = []
    for c in charges:
        if c == pret:
            continue
        # handshake reply, activity reply, for two passes, then the page's connection
        graines.append(trame(1, pret) + trame(1, c) + trame(1, c) + trame(1, pret) + trame(1, c))
        graines.append(trame(1, pret) + trame(2, c))
    graines.append(trame(1, pret) + struct.pack("<II", 1, (1 << 20) + 1))
    graines.append(trame(1, pret) + trame(1, b'{"x":"\xff"}'))
    graines.append(trame(1, pret) + trame(1, b"{pas du json"))
    graines.append(trame(1, pret)[:-3])
    return graines


# Page commands.

def commandes():
    rpc = [l for l in litteraux(ESSAIS / "discord_presence" / "test_rpc.cpp") if est_json(l) or l.startswith(b'"')]
    textes = [l for l in litteraux(ESSAIS / "discord_presence" / "test_texte.cpp") if len(l) < 300]
    messages = []
    for l in rpc:
        try:
            valeur = json.loads(l)
        except ValueError:
            continue
        messages.append({"cmd": "rpc_set", "args": {"appId": APP_ID, "activity": valeur}})
        messages.append({"cmd": "statut_discord", "args": {"actif": True, "details": "En jeu", "etat": None,
                                                           "boutons": valeur}})
    for t in textes:
        try:
            texte = t.decode("utf-8")
        except UnicodeDecodeError:
            continue
        messages.append({"cmd": "statut_discord", "args": {"actif": True, "details": texte, "etat": texte,
                                                           "boutons": []}})
    messages += [
        {"cmd": "garde_armer", "args": {"armee": True}},
        {"cmd": "garde_armer", "args": {"armee": "oui"}},
        {"cmd": "langue_des_menus", "args": {"langue": "en"}},
        {"cmd": "langue_des_menus", "args": {"langue": "fr"}},
        {"cmd": "notifier", "args": {"titre": "Pondhaven", "corps": "Mise a jour"}},
        {"cmd": "notifier", "args": {"titre": "Pondhaven"}},
        {"cmd": "token_set", "args": {"token": "abc"}},
        {"cmd": "token_set", "args": ["abc"]},
        {"cmd": "echoue", "args": {"raison": None}},
        {"cmd": "jette"},
        {"cmd": "sans_etat", "args": {}},
        {"cmd": "Statut", "args": {"actif": True}},
        {"cmd": "plugin:menu|new", "args": {"kind": "menu", "items": [
            {"kind": "check", "id": "gras", "text": "Gras", "checked": True, "accelerator": "CmdOrCtrl+B"},
            {"kind": "submenu", "text": "Format", "items": [{"kind": "icon", "text": "I", "icon": "edit-copy"},
                                                             {"kind": "predefined", "item": "copy"}]}]}},
        {"cmd": "plugin:menu|new", "args": {"kind": "submenu", "text": "S", "items": [1, {"text": "x"}]}},
        {"cmd": "plugin:menu|new", "args": {"text": "x", "accelerator": "Ctrl+Alt+Delete"}},
        {"cmd": "plugin:menu|insert", "args": {"rid": 1, "items": [2, {"text": "y"}], "position": 0}},
        {"cmd": "plugin:menu|insert", "args": {"rid": 2, "items": 1, "position": 5}},
        {"cmd": "plugin:menu|remove_at", "args": {"rid": 1, "position": 0}},
        {"cmd": "plugin:menu|set_accelerator", "args": {"rid": 3, "accelerator": "Shift+F12"}},
        {"cmd": "plugin:menu|set_accelerator", "args": {"rid": 3, "accelerator": "Ctrl++"}},
        {"cmd": "plugin:menu|popup", "args": {"rid": 1, "at": {"x": 10, "y": 20}}},
        {"cmd": "plugin:menu|popup", "args": {"rid": 1}},
    ]
    # The path commands: each shape, and the hostile texts of their tests.
    chemins = ["/a/b.txt", "", "/", "a/../..", "/../a//./b/", "..a/.b", "/été/x", "a\u0000b", "a" * 4097]
    for c in chemins:
        for commande in ("basename", "dirname", "extname", "is_absolute", "normalize"):
            messages.append({"cmd": "plugin:path|" + commande, "args": {"path": c}})
        messages.append({"cmd": "plugin:path|basename", "args": {"path": c, "ext": ".txt"}})
        messages.append({"cmd": "plugin:path|join", "args": {"paths": ["/x", c, "y"]}})
        messages.append({"cmd": "plugin:path|resolve", "args": {"paths": [c, "../z"]}})
        messages.append({"cmd": "plugin:path|resolve_directory", "args": {"directory": "appData", "path": c}})
    for dossier in ("downloads", "home", "runtime", "temp", "appLog", "Downloads"):
        messages.append({"cmd": "plugin:path|resolve_directory", "args": {"directory": dossier}})
    messages += [
        {"cmd": "plugin:path|join", "args": {"paths": ["a"] * 65}},
        {"cmd": "plugin:path|join", "args": {"paths": "/a"}},
        {"cmd": "plugin:path|resolve", "args": {"paths": [1]}},
        {"cmd": "plugin:path|basename", "args": {"path": "a", "ext": 3}},
    ]
    return [json.dumps(m, ensure_ascii=False, separators=(",", ":")).encode("utf-8") for m in messages]


# Packages: the cases of the unpacking tests.

def fichier(nom, texte):
    return {"nom": nom, "texte": texte}


def fiche(version, minimum="0.1.0"):
    return json.dumps({"version": version, "logiciel_minimum": minimum})


def descriptions():
    def base(autres):
        return {"entrees": [fichier("paquet.json", fiche("1.2.0", "0.1.0")), fichier("index.html", "<p>accueil</p>")]
                + autres}
    index = fichier("index.html", "<p>")
    paquet = fichier("paquet.json", fiche("1.2.0"))
    return [
        base([fichier("assets/app.js", "console.log(1)"),
              fichier("lancement.html", "<style>p{}</style><script>x</script>")]),
        base([fichier("./index.html", "deux"), fichier("././assets//a.css", "a")]),
        base([fichier("a.css", "un"), fichier("a.css", "deux")]),
        base([{"nom": "lien", "type": "lien", "cible": "/etc/passwd"}, {"nom": "haut", "type": "lien", "cible": "../../x"},
              {"nom": "dur", "type": "lien_dur", "cible": "../../etc/passwd"},
              {"nom": "dur2", "type": "lien_dur", "cible": "index.html"}]),
        base([{"nom": "assets", "type": "dossier"}, {"nom": "./", "type": "dossier"}, fichier("assets/app.js", "1")]),
        base([fichier("._index.html", "x"), fichier("assets/._app.js", "x"), fichier("a._b", "garde")]),
        base([fichier("\u00e9t\u00e9/\u20ac.js", "x")]),
        {"format": "gnu", "entrees": base([fichier("\u00e9.js", "x")])["entrees"]},
        base([fichier(".", "x")]),
        base([fichier("/x", "x")]),
        base([fichier("../x", "x")]),
        base([fichier("a/../b", "x")]),
        {"format": "gnu", "entrees": [paquet, index, {"nom_hex": "612fff2e6a73", "texte": "x"}]},
        {"format": "pax", "entrees": [paquet, index, {"nom_hex": "c3282e6a73", "texte": "x"}]},
        {"entrees": [paquet, fichier("dist/index.html", "<p>")]},
        {"entrees": [index]},
        {"entrees": [index, fichier("paquet.json", "{")]},
        {"entrees": [index, fichier("paquet.json", '{"version":"1.0.0"}')]},
        {"entrees": [index, fichier("paquet.json", '{"version":"1.0.0","version":"1.0.0","logiciel_minimum":"0.1.0"}')]},
        {"entrees": [index, fichier("paquet.json", '{"version":1,"logiciel_minimum":"0.1.0"}')]},
        {"entrees": [index, fichier("paquet.json", fiche("v1.0.0"))]},
        {"entrees": [index, fichier("paquet.json", fiche("1.0.0", "01.0.0"))]},
        {"gzip": False, "entrees": [paquet, index]},
        {"entrees": [paquet, index, {"nom": "gros.bin", "taille_annoncee": 300 * 1024 * 1024}]},
        {"tronquer": 20, "entrees": [paquet, index]},
        {"tronquer": 300, "entrees": [paquet, index, fichier("a.js", "x" * 2000)]},
    ]


def deplier():
    graines = [b"", b"pas une archive du tout", bytes(1024)]
    with tempfile.TemporaryDirectory() as dossier:
        sortie = os.path.join(dossier, "archive.tar.gz")
        for d in descriptions():
            subprocess.run([sys.executable, str(ESSAIS / "interface" / "fabriquer_archive.py"), sortie],
                           input=json.dumps(d).encode(), check=True)
            graines.append(Path(sortie).read_bytes())
    return graines


GENRES = {"fichier": 0, "dossier": 1, "lien": 2, "lien_dur": 3}


def entree_tar(e, nom_dans):
    """One entry in the input format of fuzz_deplier_tar.cpp."""
    nom = bytes.fromhex(e["nom_hex"]) if "nom_hex" in e else e["nom"].encode("utf-8")
    genre = GENRES[e.get("type", "fichier")] | (nom_dans << 3)
    if "taille_annoncee" in e:
        genre |= 0x20 | 0x40
    contenu = e.get("cible", e.get("texte", "")).encode("utf-8")
    return bytes([genre, len(nom)]) + nom + struct.pack("<H", len(contenu)) + contenu


def deplier_tar():
    graines = []
    for d in descriptions():
        if "tronquer" in d or d.get("gzip") is False:
            continue
        for nom_dans in (0, 1, 2):
            graines.append(b"".join(entree_tar(e, nom_dans) for e in d["entrees"]))
    return graines


# Minisign: real keys and signatures, and the alterations the tests make.

def minisign():
    message = b"\x1f\x8b contenu d'archive \x00\xff"
    graines = []
    with tempfile.TemporaryDirectory() as dossier:
        d = Path(dossier)

        def cle(nom):
            subprocess.run(["minisign", "-G", "-W", "-f", "-p", str(d / f"{nom}.pub"), "-s", str(d / f"{nom}.sec")],
                           check=True, stdout=subprocess.DEVNULL)
            return (d / f"{nom}.pub").read_bytes()

        def signer(nom, octets, historique=False, commentaire="paquet d'interface"):
            (d / "m.bin").write_bytes(octets)
            subprocess.run(["minisign", "-S"] + (["-l"] if historique else []) +
                           ["-s", str(d / f"{nom}.sec"), "-t", commentaire, "-m", str(d / "m.bin"), "-x", str(d / "m.sig")],
                           check=True, stdout=subprocess.DEVNULL)
            return (d / "m.sig").read_bytes()

        cle_a, cle_b = cle("a"), cle("b")
        for historique in (False, True):
            sig = signer("a", message, historique)
            lignes = sig.split(b"\n")
            alteree = list(lignes)
            alteree[2] = lignes[2] + b"!"
            graines += [
                cle_a + SEPARATEUR_MINISIGN + sig + SEPARATEUR_MINISIGN + message,
                cle_b + SEPARATEUR_MINISIGN + sig + SEPARATEUR_MINISIGN + message,
                cle_a + SEPARATEUR_MINISIGN + sig + SEPARATEUR_MINISIGN + message[:-1] + b"\xfe",
                cle_a + SEPARATEUR_MINISIGN + b"\n".join(alteree) + SEPARATEUR_MINISIGN + message,
                cle_a + SEPARATEUR_MINISIGN + sig.replace(b"\n", b"\r\n") + SEPARATEUR_MINISIGN + message,
                base64.b64encode(cle_a) + SEPARATEUR_MINISIGN + b" \t\r\n" + base64.b64encode(sig) + b"\r\n " +
                SEPARATEUR_MINISIGN + message,
            ]
        graines.append(cle_a + SEPARATEUR_MINISIGN + signer("a", b"") + SEPARATEUR_MINISIGN)
    return graines


def images():
    """Small images of every format the header reader knows, a few cut or
    lying about their size, and the argument shapes a page sends."""
    def bloc(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)

    def png(l, h):
        return (b"\x89PNG\r\n\x1a\n" + bloc(b"IHDR", struct.pack(">IIBBBBB", l, h, 8, 6, 0, 0, 0))
                + bloc(b"IDAT", zlib.compress(b"\0" * (4 * l + 1) * min(h, 4))) + bloc(b"IEND", b""))

    def dib(l, h):
        return struct.pack("<IiiHHIIiiII", 40, l, h, 1, 32, 0, 0, 0, 0, 0, 0)

    def ico(entrees):
        tete = struct.pack("<HHH", 0, 1, len(entrees))
        position, donnees = 6 + 16 * len(entrees), b""
        for l, h, d in entrees:
            tete += struct.pack("<BBBBHHII", l, h, 0, 0, 1, 32, len(d), position)
            position += len(d)
            donnees += d
        return tete + donnees

    jpeg = (b"\xff\xd8\xff\xe0" + struct.pack(">H", 16) + b"JFIF\0\1\1\0\0\1\0\1\0\0"
            + b"\xff\xc0" + struct.pack(">HBHHB", 17, 8, 48, 64, 3) + b"\1\x11\0\2\x11\0\3\x11\0\xff\xd9")
    gif = (b"GIF89a" + struct.pack("<HH", 8, 8) + b"\x80\0\0" + b"\0" * 6 + b"\x21\xf9\x04\0\0\0\0\0"
           + b"\x2c" + struct.pack("<HHHH", 0, 0, 8, 8) + b"\0\x02\x02\x44\x01\0\x3b")
    bmp = b"BM" + struct.pack("<III", 0, 0, 54) + dib(4, -4) + b"\0" * 64
    graines = [png(4, 2), png(65535, 65535), png(4, 2)[:30], jpeg, jpeg[:40], gif, bmp,
               ico([(16, 16, dib(16, 32) + b"\0" * 64), (0, 0, png(256, 256))]),
               b'<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>',
               b'<!DOCTYPE svg [<!ENTITY a "a">]><svg>&a;</svg>']
    graines += [json.dumps(v).encode() for v in ([0, 255, 128], [], [256], [-1, 1.5], "AP+A", "AP+", {"0": 1})]
    graines += [b"assets/image.png", b"/assets/../x", b"./a//b/.", b"../../etc/passwd"]
    return graines


CIBLES = {
    "json": json_strict,
    "etat": etat,
    "manifeste": manifeste,
    "fenetre": fenetre,
    "semver": semver,
    "lien": lien,
    "portee": portee,
    "pages": pages,
    "ipc": ipc,
    "commandes": commandes,
    "deplier": deplier,
    "deplier_tar": deplier_tar,
    "minisign": minisign,
    "tete_http": tete_http,
    "images": images,
}


def main():
    choisies = sys.argv[1:] or list(CIBLES)
    for cible in choisies:
        ecrire(cible, CIBLES[cible]())


main()
