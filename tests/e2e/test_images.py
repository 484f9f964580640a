"""Images a page makes (plugin:image|...), end to end through the real web
view: raw RGBA pixels and their round trip, PNG, JPEG, GIF, BMP, ICO and SVG
decoded by GdkPixbuf, hostile bytes (garbage, a cut PNG, images announcing
more pixels than the bounds) refused without the process growing, files
read only from the bundle and the application's own directories, numbers
that no longer hold an image, and the memory of many images made and let go."""

import base64
import os
import shutil
import struct
import subprocess
import unittest
import zlib

from harnais import CasE2E, Pilote, attendre, programme_en_cours

IDENTIFIANT = "fr.pondhavn.dashboard"
CONVERT = "/usr/bin/convert"


def _bloc(type_, donnees):
    return struct.pack(">I", len(donnees)) + type_ + donnees + struct.pack(">I", zlib.crc32(type_ + donnees) & 0xFFFFFFFF)


def png(largeur, hauteur, pixel=b"\x10\x20\x30\xff", couleur=6, donnees=None):
    """A real PNG filled with one pixel value (colour type 6 RGBA, 2 RGB)."""
    if donnees is None:
        ligne = b"\0" + pixel * largeur
        donnees = zlib.compress(ligne * hauteur, 9)
    ihdr = struct.pack(">IIBBBBB", largeur, hauteur, 8, couleur, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + _bloc(b"IHDR", ihdr) + _bloc(b"IDAT", donnees) + _bloc(b"IEND", b"")


def ico(largeur, hauteur, bgra=b"\x30\x20\x10\xff"):
    """An ICO holding one 32-bit BMP entry (bottom-up rows, then the mask)."""
    dib = struct.pack("<IiiHHIIiiII", 40, largeur, 2 * hauteur, 1, 32, 0, 0, 0, 0, 0, 0)
    masque = b"\0" * (((largeur + 31) // 32) * 4 * hauteur)
    entree = dib + bgra * (largeur * hauteur) + masque
    repertoire = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", largeur % 256, hauteur % 256, 0, 0, 1, 32,
                                                            len(entree), 22)
    return repertoire + entree


SVG = (b'<?xml version="1.0" encoding="UTF-8"?>\n'
       b'<svg xmlns="http://www.w3.org/2000/svg" width="30" height="20">'
       b'<rect width="30" height="20" fill="#ff0000"/></svg>')
SVG_IMMENSE = (b'<svg xmlns="http://www.w3.org/2000/svg" width="100000" height="100000">'
               b'<rect width="100000" height="100000" fill="#00ff00"/></svg>')
SVG_ENTITES = (b'<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;">]>'
               b'<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><text>&b;</text></svg>')


def rss_ko(pid):
    with open(f"/proc/{pid}/status") as f:
        for ligne in f:
            if ligne.startswith("VmRSS:"):
                return int(ligne.split()[1])
    raise AssertionError("VmRSS absent")


def octets(donnees):
    return list(donnees)


class Images(CasE2E):
    def setUp(self):
        super().setUp()
        self.donnees = os.path.join(os.environ["XDG_DATA_HOME"], IDENTIFIANT)
        os.makedirs(self.donnees, exist_ok=True)
        self.pilote = Pilote()
        self.pid = programme_en_cours()[0]

    def ok(self, commande, args):
        statut, valeur = self.pilote.invoquer(commande, args)
        self.assertEqual(statut, "ok", f"{commande} : {valeur}")
        return valeur

    def refus(self, commande, args, morceau):
        statut, valeur = self.pilote.invoquer(commande, args)
        self.assertEqual(statut, "err", f"{commande} accepte : {str(valeur)[:200]}")
        self.assertIn(morceau, valeur)
        return valeur

    def premier_pixel(self, rid):
        return self.ok("plugin:image|rgba", {"rid": rid})[:4]

    def test_les_pixels_bruts_font_l_aller_retour_et_leur_longueur_est_verifiee(self):
        pixels = bytes(range(256)) * 3  # 8 x 24 RGBA, every byte value
        rid = self.ok("plugin:image|new", {"rgba": octets(pixels), "width": 8, "height": 24})
        self.assertIsInstance(rid, int)
        self.assertEqual(self.ok("plugin:image|size", {"rid": rid}), {"width": 8, "height": 24})
        self.assertEqual(bytes(self.ok("plugin:image|rgba", {"rid": rid})), pixels)
        self.assertEqual(base64.b64decode(self.ok("plugin:image|rgba", {"rid": rid, "base64": True})), pixels)
        # The same pixels as Base64 make the same image.
        autre = self.ok("plugin:image|new", {"rgba": base64.b64encode(pixels).decode(), "width": 24, "height": 8})
        self.assertEqual(bytes(self.ok("plugin:image|rgba", {"rid": autre})), pixels)

        for nom, args, morceau in [
            ("un octet de moins", {"rgba": octets(pixels[:-1]), "width": 8, "height": 24}, "767 octets pour 8 x 24"),
            ("RGB", {"rgba": octets(pixels[:576]), "width": 8, "height": 24}, "576 octets pour 8 x 24, 768 attendus"),
            ("largeur nulle", {"rgba": [], "width": 0, "height": 24}, "width"),
            ("trop haute", {"rgba": [], "width": 1, "height": 5000}, "height"),
            ("octet 256", {"rgba": [256, 0, 0, 0], "width": 1, "height": 1}, "rgba"),
            ("Base64 invalide", {"rgba": "pas du base64", "width": 1, "height": 1}, "rgba"),
            ("sans hauteur", {"rgba": [0, 0, 0, 0], "width": 1}, "height"),
            ("trop de pixels", {"rgba": [], "width": 4096, "height": 4096}, "pixels au plus"),
        ]:
            with self.subTest(nom):
                self.refus("plugin:image|new", args, morceau)

    def test_chaque_format_est_decode_en_rgba(self):
        cas = [
            ("PNG RGBA", png(5, 3, b"\x10\x20\x30\x40"), (5, 3), [0x10, 0x20, 0x30, 0x40]),
            ("PNG sans alpha", png(6, 2, b"\x01\x02\x03", couleur=2), (6, 2), [1, 2, 3, 255]),
            ("ICO", ico(16, 16, b"\x30\x20\x10\xff"), (16, 16), [0x10, 0x20, 0x30, 0xFF]),
            ("SVG", SVG, (30, 20), [255, 0, 0, 255]),
        ]
        if os.path.exists(CONVERT):
            for format_ in ("jpeg", "gif", "bmp"):
                sortie = subprocess.run([CONVERT, "-size", "7x9", "xc:#0000ff", f"{format_}:-"], capture_output=True,
                                        check=True).stdout
                cas.append((format_.upper(), sortie, (7, 9), None))
        for nom, donnees, taille, pixel in cas:
            with self.subTest(nom):
                rid = self.ok("plugin:image|from_bytes", {"bytes": octets(donnees)})
                self.assertEqual(self.ok("plugin:image|size", {"rid": rid}), {"width": taille[0], "height": taille[1]})
                rgba = self.ok("plugin:image|rgba", {"rid": rid})
                self.assertEqual(len(rgba), taille[0] * taille[1] * 4)
                if pixel is None:
                    self.assertLess(rgba[0], 16)  # blue, give or take the JPEG's rounding
                    self.assertGreater(rgba[2], 240)
                    self.assertEqual(rgba[3], 255)
                else:
                    self.assertEqual(rgba[:4], pixel)
        # An SVG far too large is drawn within the bounds.
        rid = self.ok("plugin:image|from_bytes", {"bytes": base64.b64encode(SVG_IMMENSE).decode()})
        self.assertEqual(self.ok("plugin:image|size", {"rid": rid}), {"width": 2048, "height": 2048})
        self.assertEqual(self.premier_pixel(rid), [0, 255, 0, 255])

    def test_des_octets_hostiles_sont_refuses_sans_que_le_processus_grossisse(self):
        valide = png(64, 64)
        # 8000 x 8000 of real, decodable pixels: 256 MB once decoded, 250 KB here.
        bombe_reelle = png(8000, 8000, b"\0\0\0\0")
        self.assertLess(len(bombe_reelle), 300_000)
        avant = rss_ko(self.pid)
        for nom, donnees, morceau in [
            ("octets quelconques", os.urandom(3000), "format d'image non reconnu"),
            ("texte", b"bonjour", "format d'image non reconnu"),
            ("aucun octet", b"", "aucun octet"),
            ("PNG coupe dans ses donnees", valide[: len(valide) - 30], "incomplete"),
            ("PNG coupe dans son en-tete", valide[:20], "tronquee"),
            ("PNG aux donnees abimees", png(64, 64, donnees=b"\x78\x9c" + os.urandom(500)), "image png"),
            ("ICO coupe", ico(16, 16)[:-200], "incomplete"),
            ("PNG de 1 Kio annoncant 65535 x 65535", png(65535, 65535, donnees=zlib.compress(b"\0" * 4000)),
             "image trop grande : 65535 x 65535"),
            ("PNG decodable de 8000 x 8000", bombe_reelle, "image trop grande : 8000 x 8000"),
            ("ICO annoncant 20000 x 20000", ico(16, 16)[:22] + struct.pack("<Iii", 40, 20000, 40000) + b"\0" * 64,
             "image trop grande : 20000 x 20000"),
            ("SVG declarant des entites", SVG_ENTITES, "entites"),
            ("JPEG coupe", b"\xff\xd8\xff\xe0\x00\x10JFIF", "tronquee"),
        ]:
            with self.subTest(nom):
                self.refus("plugin:image|from_bytes", {"bytes": base64.b64encode(donnees).decode()}, morceau)
        croissance = rss_ko(self.pid) - avant
        print(f"\n[images] RSS du programme autour des images hostiles : {avant} Ko puis +{croissance} Ko")
        self.assertLess(croissance, 64 * 1024)  # 256 MB of pixels would show
        # The program goes on.
        self.ok("plugin:image|from_bytes", {"bytes": octets(valide)})
        for nom, args in [("nombres hors octet", {"bytes": [137, 80, 78, 71, -3]}),
                          ("objet", {"bytes": {"0": 137}}), ("absent", {})]:
            with self.subTest(nom):
                self.refus("plugin:image|from_bytes", args, "bytes")

    def test_un_chemin_ne_lit_que_le_bundle_et_les_dossiers_de_l_application(self):
        # The bundle's own image, by its key.
        for chemin in ("assets/image.png", "/assets/image.png", "./assets/../assets/image.png"):
            with self.subTest(chemin):
                rid = self.ok("plugin:image|from_path", {"path": chemin})
                self.assertEqual(self.ok("plugin:image|size", {"rid": rid}), {"width": 4, "height": 2})
                self.assertEqual(self.premier_pixel(rid), [0, 128, 255, 255])
        self.refus("plugin:image|from_path", {"path": "assets/absente.png"}, "introuvable dans les pages")
        self.refus("plugin:image|from_path", {"path": "../assets/image.png"}, "introuvable")

        # A file of the data directory, and secrets outside it.
        os.makedirs(os.path.join(self.donnees, "images"), exist_ok=True)
        image = os.path.join(self.donnees, "images", "a.png")
        with open(image, "wb") as f:
            f.write(png(3, 3, b"\x09\x08\x07\xff"))
        ssh = os.path.join(os.environ["HOME"], ".ssh")
        os.makedirs(ssh, exist_ok=True)
        secret = os.path.join(ssh, "id_rsa")
        with open(secret, "wb") as f:
            f.write(png(3, 3))  # a decodable image: only where it is stops it
        lien = os.path.join(self.donnees, "images", "lien.png")
        os.symlink(secret, lien)
        os.symlink(ssh, os.path.join(self.donnees, "dossier_ssh"))
        fifo = os.path.join(self.donnees, "images", "fifo.png")
        os.mkfifo(fifo)
        cache = os.path.join(os.environ["XDG_CACHE_HOME"], IDENTIFIANT)
        os.makedirs(cache, exist_ok=True)
        shutil.copy(image, os.path.join(cache, "c.png"))
        try:
            rid = self.ok("plugin:image|from_path", {"path": image})
            self.assertEqual(self.premier_pixel(rid), [9, 8, 7, 255])
            self.ok("plugin:image|from_path", {"path": os.path.join(cache, "c.png")})
            for nom, chemin, morceau in [
                ("la cle de l'utilisateur", secret, "hors des dossiers de l'application"),
                ("en remontant par ..", os.path.join(self.donnees, "..", "..", "home", ".ssh", "id_rsa"),
                 "hors des dossiers de l'application"),
                ("par un lien qui sort", lien, "hors des dossiers de l'application"),
                ("par un dossier lie qui sort", os.path.join(self.donnees, "dossier_ssh", "id_rsa"),
                 "hors des dossiers de l'application"),
                ("un FIFO, sans attendre", fifo, "pas un fichier ordinaire"),
                ("absent", os.path.join(self.donnees, "rien.png"), "introuvable"),
                ("/etc/passwd", "/etc/passwd", "hors des dossiers de l'application"),
            ]:
                with self.subTest(nom):
                    self.refus("plugin:image|from_path", {"path": chemin}, morceau)
        finally:
            shutil.rmtree(ssh)

    def test_un_numero_qui_ne_tient_plus_d_image_est_refuse(self):
        pixels = [1, 2, 3, 4]
        rid = self.ok("plugin:image|new", {"rgba": pixels, "width": 1, "height": 1})
        self.assertIsNone(self.ok("plugin:resources|close", {"rid": rid}))
        self.refus("plugin:image|size", {"rid": rid}, f"ressource {rid} deja fermee")
        self.refus("plugin:image|rgba", {"rid": rid}, "deja fermee")
        self.refus("plugin:image|size", {"rid": rid + 1000}, "inconnue")
        for valeur in (0, -1, "1", 1.5, None):
            with self.subTest(valeur=valeur):
                self.refus("plugin:image|size", {"rid": valeur}, "rid")
        # A page that reloads lets its images go.
        garde = self.ok("plugin:image|new", {"rgba": pixels, "width": 1, "height": 1})
        self.pilote.executer("location.reload(); return true")
        attendre(lambda: self.pilote.executer(
            "return document.readyState === 'complete' && !!window.__PONDHAVEN__ && !window.__marque"),
            message="page rechargee")
        self.refus("plugin:image|size", {"rid": garde}, "deja fermee")

    # Under AddressSanitizer (scripts/e2e-sanitizers.sh) freed memory waits in
    # the sanitizer's quarantine before it is reused, so the resident size
    # grows by design; leaks there are LeakSanitizer's to find.
    @unittest.skipIf(os.environ.get("PONDHAVEN_E2E_RAPPORTS"), "taille residente sans sens sous AddressSanitizer")
    def test_dix_mille_images_faites_et_fermees_ne_font_pas_grossir_le_processus(self):
        # A benchmark, not a timed test: it prints the figures and fails only
        # when the images stay in memory (10,000 of 64 x 64 are 160 MB).
        script = """
            const [n, fini] = arguments;
            const pixels = btoa(String.fromCharCode(...new Uint8Array(64 * 64 * 4).fill(7)));
            (async () => {
              for (let i = 0; i < n; ++i) {
                const rid = await window.__PONDHAVEN__.invoke('plugin:image|new', {rgba: pixels, width: 64, height: 64});
                await window.__PONDHAVEN__.invoke('plugin:resources|close', {rid});
              }
              fini('ok');
            })().catch(e => fini(String(e)));
        """
        self.assertEqual(self.pilote.executer_async(script, 500), "ok")  # warm-up
        avant = rss_ko(self.pid)
        for _ in range(10):  # in steps that each fit the script time-out
            self.assertEqual(self.pilote.executer_async(script, 1000), "ok")
        apres = rss_ko(self.pid)
        print(f"\n[images] 10000 images 64 x 64 faites et fermees : RSS {avant} Ko avant, {apres} Ko apres "
              f"({apres - avant:+d} Ko)")
        self.assertLess(apres - avant, 32 * 1024)


if __name__ == "__main__":
    unittest.main(verbosity=2)
