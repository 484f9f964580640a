#!/usr/bin/python3
"""Writes an interface package of random (incompressible) contents whose
gzip file stays just under a byte limit, and prints the kept contents' size.

    generer_paquet.py <output> <limit in bytes> <version>

The tar archive holds paquet.json, index.html and eight files of random
bytes under donnees/; their sizes are taken so that the gzip stream
(random bytes grow by a few bytes per stored block) ends some 128 KiB
under the limit.
"""
import gzip
import io
import json
import os
import sys
import tarfile

BLOCS = 8
MARGE = 131_072


def archive(version, taille_bloc):
    brut = io.BytesIO()
    with gzip.GzipFile(fileobj=brut, mode="wb", compresslevel=1, mtime=0) as gz:
        with tarfile.open(fileobj=gz, mode="w", format=tarfile.PAX_FORMAT) as tf:
            entrees = [
                ("paquet.json", json.dumps({"version": version, "logiciel_minimum": "0.1.0"}).encode()),
                ("index.html", ("<p>" + version + "</p>").encode()),
            ]
            entrees += [("donnees/bloc-%d.bin" % i, os.urandom(taille_bloc)) for i in range(BLOCS)]
            for nom, donnees in entrees:
                ti = tarfile.TarInfo(nom)
                ti.size = len(donnees)
                ti.mtime = 0
                tf.addfile(ti, io.BytesIO(donnees))
            contenu = sum(len(d) for _, d in entrees)
    return brut.getvalue(), contenu


def main():
    sortie, limite, version = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    taille_bloc = (limite - MARGE) // BLOCS
    octets, contenu = archive(version, taille_bloc)
    if len(octets) > limite:
        # Random bytes never shrink: take the overshoot off and draw again.
        taille_bloc -= (len(octets) - limite) // BLOCS + 4096
        octets, contenu = archive(version, taille_bloc)
    assert len(octets) <= limite, (len(octets), limite)
    with open(sortie, "wb") as f:
        f.write(octets)
    print(contenu)


main()
