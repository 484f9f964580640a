#!/usr/bin/python3
"""Writes a valid interface package of exactly N bytes.

    paquet_taille_exacte.py <output> <N> <version>

The tar archive holds paquet.json, index.html and a file of zeros that
brings it close to N; it is stored in a gzip stream without compression
(stored deflate blocks), whose length is then known to the byte, and the
gzip header's file-name field takes the last few hundred bytes, so that the
whole file is exactly N bytes long and still one ordinary gzip stream.
"""
import io
import json
import struct
import sys
import tarfile
import zlib


def archive_tar(version, zeros):
    brut = io.BytesIO()
    with tarfile.open(fileobj=brut, mode="w", format=tarfile.PAX_FORMAT) as tf:
        for nom, donnees in (
            ("paquet.json", json.dumps({"version": version, "logiciel_minimum": "0.1.0"}).encode()),
            ("index.html", ("<p>" + version + "</p>").encode()),
            ("bourrage.bin", bytes(zeros)),
        ):
            ti = tarfile.TarInfo(nom)
            ti.size = len(donnees)
            ti.mtime = 0
            tf.addfile(ti, io.BytesIO(donnees))
    return brut.getvalue()


def deflate_stocke(donnees):
    c = zlib.compressobj(0, zlib.DEFLATED, -15)
    return c.compress(donnees) + c.flush()


def main():
    sortie, taille, version = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    zeros = max(0, taille - 200_000)
    while True:
        tar = archive_tar(version, zeros)
        corps = deflate_stocke(tar)
        # Header (10 bytes), file name and its NUL, body, CRC-32 and length (8 bytes).
        nom = taille - 10 - 1 - len(corps) - 8
        if 1 <= nom <= 60_000:
            break
        # The archive grows by whole 10 KiB records: aim a few records short.
        zeros += (nom - 30_000) // 10_240 * 10_240
    entete = b"\x1f\x8b\x08\x08" + struct.pack("<I", 0) + b"\x00\xff" + b"p" * nom + b"\x00"
    pied = struct.pack("<II", zlib.crc32(tar) & 0xFFFFFFFF, len(tar) & 0xFFFFFFFF)
    octets = entete + corps + pied
    assert len(octets) == taille, (len(octets), taille)
    with open(sortie, "wb") as f:
        f.write(octets)


main()
