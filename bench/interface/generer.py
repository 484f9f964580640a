#!/usr/bin/python3
"""Writes an interface package for the benchmark.

generer.py incompressible OUT   about 64 MiB of random bytes, archive <= 64 MiB
generer.py texte OUT            about 250 MiB of code-like text, archive < 64 MiB
"""
import io
import json
import os
import random
import sys
import tarfile

MIO = 1 << 20


def ajouter(tf, nom, octets):
    ti = tarfile.TarInfo(nom)
    ti.size = len(octets)
    ti.mtime = 0
    tf.addfile(ti, io.BytesIO(octets))


def page(i):
    scripts = "".join(f"<script>window.v{i}_{k} = {k};</script>\n" for k in range(20))
    return (f"<!doctype html><html><head><title>page {i}</title>"
            f"<style>body{{margin:0}}</style><script type=module src=/assets/app{i}.js></script>"
            f"<script src=https://cdn.example/x{i}.js></script></head><body>\n{scripts}"
            + "<div class=c><p>texte de la page</p></div>\n" * 2000 + "</body></html>").encode()


def commun(tf, version):
    ajouter(tf, "paquet.json", json.dumps({"version": version, "logiciel_minimum": "0.1.0"}).encode())
    ajouter(tf, "index.html", page(0))
    ajouter(tf, "lancement.html", page(1))


def incompressible(sortie):
    with tarfile.open(sortie, "w:gz", compresslevel=6, format=tarfile.PAX_FORMAT) as tf:
        commun(tf, "9.0.0")
        # 63 MiB in files of 1 MiB: a quarter scripts, the rest images and fonts.
        for i in range(63):
            ext = "js" if i % 4 == 0 else ("png" if i % 4 in (1, 2) else "woff2")
            ajouter(tf, f"assets/f{i}.{ext}", os.urandom(MIO - 4096))


def texte(sortie):
    rnd = random.Random(7)
    mots = ["function", "return", "const", "let", "if", "else", "for", "while", "this", "new", "await",
            "async", "import", "export", "default", "class", "extends", "null", "true", "false",
            "document", "window", "element", "props", "state", "value", "index", "length", "push",
            "map", "filter", "reduce", "then", "catch", "error", "data", "result", "options"]
    # A pool of lines reused at random: about as compressible as a real
    # script bundle (some five times with gzip).
    noms = ["".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(3, 9))) for _ in range(800)]
    reserve = []
    for _ in range(600):
        n = rnd.randint(4, 14)
        reserve.append("  " * rnd.randint(0, 4) + " ".join(
            rnd.choice(mots) if rnd.random() < 0.5 else
            (rnd.choice(noms) if rnd.random() > 0.05 else str(rnd.randint(0, 99999)))
            for _ in range(n)) + ";\n")
    lignes = rnd.choices(reserve, k=70000)
    bloc = "".join(lignes).encode()
    with tarfile.open(sortie, "w:gz", compresslevel=6, format=tarfile.PAX_FORMAT) as tf:
        commun(tf, "9.1.0")
        total, i = 0, 0
        while total < 248 * MIO:
            debut = rnd.randrange(len(bloc))
            taille = min(2 * MIO, len(bloc))
            octets = (bloc[debut:] + bloc[:debut])[:taille]
            ext = "js" if i % 3 else "css"
            ajouter(tf, f"assets/m{i}.{ext}", octets)
            total += len(octets)
            i += 1


{"incompressible": incompressible, "texte": texte}[sys.argv[1]](sys.argv[2])
