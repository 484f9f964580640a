#!/usr/bin/python3
"""Writes hostile interface archives into a directory, for bench_hostile.

generer_hostiles.py DIR

  compagnon.tar.gz    a "._" entry of 4 GiB of zeros (about 4 MiB of archive)
  lien.tar.gz         a hard link whose body is 4 GiB of zeros
  double.tar.gz       gzip(gzip(tar)) holding 4 GiB of zeros, about 10 KiB
  page_invalide.tar.gz  a 200 MiB page of bytes that are not UTF-8
  crochets.tar.gz     32 MiB of "[" as paquet.json
"""
import gzip
import io
import json
import os
import subprocess
import sys
import tarfile

MIO = 1 << 20


class Octets(io.RawIOBase):
    """n copies of one byte, without holding them in memory."""

    def __init__(self, n, octet=0):
        self.reste = n
        self.bloc = bytes([octet]) * MIO

    def readable(self):
        return True

    def readinto(self, b):
        n = min(len(b), self.reste, len(self.bloc))
        b[:n] = self.bloc[:n]
        self.reste -= n
        return n


def ajouter(tf, nom, octets=None, taille=0, octet=0, genre=tarfile.REGTYPE, cible=""):
    ti = tarfile.TarInfo(nom)
    ti.mtime = 0
    ti.type = genre
    ti.linkname = cible
    if genre == tarfile.LNKTYPE:
        # Only a size given in a pax record gives a hard link a body.
        ti.pax_headers = {"size": str(taille)}
    if octets is not None:
        ti.size = len(octets)
        tf.addfile(ti, io.BytesIO(octets))
    else:
        ti.size = taille
        tf.addfile(ti, io.BufferedReader(Octets(taille, octet), MIO) if taille else None)


def commun(tf):
    ajouter(tf, "paquet.json", json.dumps({"version": "1.0.0", "logiciel_minimum": "0.1.0"}).encode())
    ajouter(tf, "index.html", b"<p>accueil</p>")


def tar_gzip(chemin, remplir, niveau=9):
    with open(chemin, "wb") as brut:
        with gzip.GzipFile(fileobj=brut, mode="wb", compresslevel=niveau, mtime=0) as gz:
            with tarfile.open(fileobj=gz, mode="w", format=tarfile.PAX_FORMAT) as tf:
                remplir(tf)


def main():
    dossier = sys.argv[1]
    os.makedirs(dossier, exist_ok=True)
    quatre_gio = 4 << 30
    tar_gzip(os.path.join(dossier, "compagnon.tar.gz"),
             lambda tf: (commun(tf), ajouter(tf, "._gros", taille=quatre_gio)))
    tar_gzip(os.path.join(dossier, "lien.tar.gz"),
             lambda tf: (commun(tf), ajouter(tf, "lien", taille=quatre_gio, genre=tarfile.LNKTYPE, cible="index.html")))
    simple = os.path.join(dossier, "compagnon.tar.gz")
    with open(os.path.join(dossier, "double.tar.gz"), "wb") as sortie:
        subprocess.run(["gzip", "-9", "-c", simple], stdout=sortie, check=True)
    tar_gzip(os.path.join(dossier, "page_invalide.tar.gz"),
             lambda tf: (commun(tf), ajouter(tf, "page.html", taille=200 * MIO, octet=0xFF)), niveau=1)
    tar_gzip(os.path.join(dossier, "crochets.tar.gz"),
             lambda tf: (ajouter(tf, "paquet.json", taille=32 * MIO, octet=ord("[")),
                         ajouter(tf, "index.html", b"<p>")), niveau=1)


main()
