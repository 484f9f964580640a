#!/usr/bin/python3
"""Builds a test archive from a JSON description read on standard input.

{"gzip": true, "format": "pax" | "gnu" | "ustar", "tronquer": N,
 "entrees": [{"nom": "a/b", "nom_hex": "..", "type": "fichier" | "dossier" |
              "lien" | "lien_dur", "texte": "...", "zeros": N, "cible": "..",
              "taille_annoncee": N}]}

"zeros" streams N zero bytes so that very large entries cost no memory;
"taille_annoncee" writes only a header claiming N bytes followed by a little
data, and ends the archive there. "tronquer" keeps only the first N bytes of
the output file.
"""
import gzip
import io
import json
import sys
import tarfile


class Zeros(io.RawIOBase):
    def __init__(self, n):
        self.reste = n

    def readable(self):
        return True

    def readinto(self, b):
        n = min(len(b), self.reste)
        b[:n] = bytes(n)
        self.reste -= n
        return n


def main():
    sortie = sys.argv[1]
    desc = json.load(sys.stdin)
    formats = {"pax": tarfile.PAX_FORMAT, "gnu": tarfile.GNU_FORMAT, "ustar": tarfile.USTAR_FORMAT}
    fmt = formats[desc.get("format", "pax")]
    brut = open(sortie, "wb")
    flux = gzip.GzipFile(fileobj=brut, mode="wb", compresslevel=1, mtime=0) if desc.get("gzip", True) else brut
    tf = tarfile.open(fileobj=flux, mode="w", format=fmt, encoding="utf-8", errors="surrogateescape")
    fini = False
    for e in desc["entrees"]:
        nom = bytes.fromhex(e["nom_hex"]).decode("utf-8", "surrogateescape") if "nom_hex" in e else e["nom"]
        ti = tarfile.TarInfo(nom)
        ti.mtime = 0
        genre = e.get("type", "fichier")
        if genre == "dossier":
            ti.type = tarfile.DIRTYPE
            ti.mode = 0o755
            tf.addfile(ti)
        elif genre in ("lien", "lien_dur"):
            ti.type = tarfile.SYMTYPE if genre == "lien" else tarfile.LNKTYPE
            ti.linkname = e["cible"]
            tf.addfile(ti)
        elif "taille_annoncee" in e:
            ti.size = e["taille_annoncee"]
            flux.write(ti.tobuf(tf.format, tf.encoding, tf.errors))
            flux.write(b"x" * 4096)
            fini = True
            break
        elif "zeros" in e:
            ti.size = e["zeros"]
            tf.addfile(ti, io.BufferedReader(Zeros(e["zeros"]), 1 << 20))
        else:
            donnees = e.get("texte", "").encode("utf-8")
            ti.size = len(donnees)
            tf.addfile(ti, io.BytesIO(donnees))
    if not fini:
        tf.close()
    if flux is not brut:
        flux.close()
    brut.close()
    if "tronquer" in desc:
        with open(sortie, "r+b") as f:
            f.truncate(desc["tronquer"])


main()
