#!/usr/bin/python3
"""Builds a test archive from a JSON description read on standard input.

{"gzip": true | false | N, "format": "pax" | "gnu" | "ustar", "tronquer": N,
 "entrees": [{"nom": "a/b", "nom_hex": "..", "type": "fichier" | "dossier" |
              "lien" | "lien_dur" | "brut", "texte": "...", "zeros": N,
              "cible": "..", "taille_annoncee": N, "somme_fausse": true,
              "cachees": [entries], "hex": ".."}]}

"gzip" N compresses N times (true is 1, false 0). "zeros" streams N zero
bytes so that very large entries cost no memory; a hard link with "zeros"
gets that body, its size given in a pax record. "taille_annoncee" writes
only a header claiming N bytes followed by a little data, and ends the
archive there. "somme_fausse" spoils the checksum of the entry's header.
"cachees" makes the body of a file the headers and bodies of other entries,
as if they were archived there. A "brut" entry writes the bytes "hex" as
they are. "tronquer" keeps only the first N bytes of the output file.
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


def ecrire_brut(tf, octets):
    tf.fileobj.write(octets)
    tf.offset += len(octets)


def en_tete(tf, ti, somme_fausse=False):
    """The header blocks of an entry; the last block is its own header."""
    blocs = bytearray(ti.tobuf(tf.format, tf.encoding, tf.errors))
    if somme_fausse:
        h = len(blocs) - 512
        somme = int(bytes(blocs[h + 148:h + 154]), 8)
        blocs[h + 148:h + 155] = b"%06o\0" % (somme + 1)
    return bytes(blocs)


def bourrage(n):
    return bytes(-n % 512)


def cachees(tf, entrees):
    corps = b""
    for e in entrees:
        ti = tarfile.TarInfo(e["nom"])
        ti.mtime = 0
        donnees = e.get("texte", "").encode("utf-8")
        ti.size = len(donnees)
        corps += en_tete(tf, ti) + donnees + bourrage(len(donnees))
    return corps


def main():
    sortie = sys.argv[1]
    desc = json.load(sys.stdin)
    formats = {"pax": tarfile.PAX_FORMAT, "gnu": tarfile.GNU_FORMAT, "ustar": tarfile.USTAR_FORMAT}
    fmt = formats[desc.get("format", "pax")]
    brut = open(sortie, "wb")
    couches = int(desc.get("gzip", True))
    flux = brut
    for _ in range(couches):
        flux = gzip.GzipFile(fileobj=flux, mode="wb", compresslevel=1, mtime=0)
    tf = tarfile.open(fileobj=flux, mode="w", format=fmt, encoding="utf-8", errors="surrogateescape")
    fini = False
    for e in desc["entrees"]:
        nom = bytes.fromhex(e["nom_hex"]).decode("utf-8", "surrogateescape") if "nom_hex" in e else e.get("nom", "")
        ti = tarfile.TarInfo(nom)
        ti.mtime = 0
        genre = e.get("type", "fichier")
        if genre == "brut":
            ecrire_brut(tf, bytes.fromhex(e["hex"]))
        elif genre == "lien_dur" and "zeros" in e:
            ti.type = tarfile.LNKTYPE
            ti.linkname = e["cible"]
            ti.size = e["zeros"]
            ti.pax_headers = {"size": str(e["zeros"])}
            tf.addfile(ti, io.BufferedReader(Zeros(e["zeros"]), 1 << 20))
        elif "cachees" in e or e.get("somme_fausse"):
            donnees = cachees(tf, e["cachees"]) if "cachees" in e else e.get("texte", "").encode("utf-8")
            ti.size = len(donnees)
            ecrire_brut(tf, en_tete(tf, ti, e.get("somme_fausse", False)) + donnees + bourrage(len(donnees)))
        elif genre == "dossier":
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
    while flux is not brut:
        interieur = flux.fileobj
        flux.close()
        flux = interieur
    brut.close()
    if "tronquer" in desc:
        with open(sortie, "r+b") as f:
            f.truncate(desc["tronquer"])


main()
