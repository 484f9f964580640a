#!/usr/bin/python3
"""A small HTTP(S) server on loopback for the HTTP client's tests and the
update-download benchmark. It prints "port <n>" on its standard output once
it listens, then serves until it is killed.

    serveur_https.py [--tls CERT KEY] [--dossier DIR] [--garder]

Without --tls it speaks plain HTTP. GET and HEAD (HEAD answers the head GET
would, with "X-Methode: HEAD" added, and no body). Every answer but a 404
says which connection carried it: "X-Connexion: <n>" (the n-th connection
the server accepted, from 1), "X-Requete: <k>" (the k-th request on it) and,
over TLS, "X-Reprise-Tls: 1" when the handshake resumed an earlier session
(else 0). Without --garder each answer closes its connection
("Connection: close"); with it, answers of /echo and /reponse keep it open
for the next request, unless their body ends with the connection.
Two kinds of paths:

/fichiers/<name>   the regular file <name> of --dossier, with its
                   Content-Length (or with the query of /reponse below for
                   its mode)
/echo              the request's headers in the body, one "Name: value" a line
/reponse?...       an answer shaped by the query:
    statut=N            status code (200)
    raison=TEXT         reason phrase; given empty, the status line ends in
                        "N " ; absent, the standard phrase
    sans_raison=1       the status line ends right after the code ("N")
    taille=N            a body of N bytes, byte i being i % 251 (0)
    mode=M              longueur: Content-Length (default); chunked:
                        Transfer-Encoding chunked; fermeture: neither, the
                        connection's end ends the body
    entete=Name:value   one more header (repeatable, kept in order)
    entetes_octets=N    about N bytes of extra headers
    interim=N           an interim answer N (100, 103) before the head
    pause_avant=MS      a pause before the status line
    apres=N&pause_dans=MS   a pause after N body bytes
    goutte=MS           the body one byte at a time, MS apart
    tronquer=N          only N body bytes, then the connection is cut
    fermer_en_silence=1 with --garder: the head does not announce it, but
                        the connection is closed after the answer
"""

import argparse
import http
import http.server
import itertools
import os
import socket
import ssl
import sys
import time
import urllib.parse

MOTIF = bytes(range(251)) * (65536 // 251 + 2)
MORCEAU = 65536


def motif(debut, n):
    """n bytes of the body pattern from offset debut (n <= 65536)."""
    d = debut % 251
    return MOTIF[d:d + n]


class Gestionnaire(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # A client that stops talking does not hold a thread forever.
    timeout = 120
    # Each piece goes out when written: on a kept connection, the body
    # written after the head would otherwise wait for the client's delayed
    # acknowledgement (about 40 ms a request).
    disable_nagle_algorithm = True

    def log_message(self, format, *args):
        pass

    def setup(self):
        super().setup()
        self.numero_connexion = self.server.nouvelle_connexion()
        self.requetes_servies = 0

    def entetes_connexion(self):
        """The lines that say which connection carries the answer."""
        lignes = [b"X-Connexion: %d\r\n" % self.numero_connexion, b"X-Requete: %d\r\n" % self.requetes_servies]
        if isinstance(self.connection, ssl.SSLSocket):
            lignes.append(b"X-Reprise-Tls: %d\r\n" % (1 if self.connection.session_reused else 0))
        return b"".join(lignes)

    def handle(self):
        try:
            super().handle()
        except (ConnectionError, ssl.SSLError, socket.timeout, OSError):
            # The client went away (cancelled, refused our certificate).
            pass

    def do_GET(self):
        self.requetes_servies += 1
        url = urllib.parse.urlsplit(self.path)
        # Latin-1: each %XX is one byte of the status line or a header.
        requete = urllib.parse.parse_qs(url.query, keep_blank_values=True, encoding="latin-1")

        def un(nom, defaut=None):
            valeurs = requete.get(nom)
            return valeurs[0] if valeurs else defaut

        def entier(nom, defaut=0):
            return int(un(nom, str(defaut)))

        if url.path.startswith("/fichiers/"):
            nom = urllib.parse.unquote(url.path[len("/fichiers/"):])
            chemin = os.path.join(self.server.dossier or "", nom)
            if not self.server.dossier or "/" in nom or nom in ("", ".", "..") or not os.path.isfile(chemin):
                self.repondre_simple(404, b"absent\n")
                return
            taille = os.path.getsize(chemin)
            with open(chemin, "rb") as fichier:
                self.repondre(requete, un, entier, taille,
                              lambda debut, n: fichier.read(n))
            return
        if url.path == "/echo":
            self.repondre_simple(200, garder=self.server.garder, corps=b"".join(("%s: %s\n" % (nom, valeur)).encode("latin-1")
                                               for nom, valeur in self.headers.items()))
            return
        if url.path == "/reponse":
            self.repondre(requete, un, entier, entier("taille"), motif)
            return
        self.repondre_simple(404, b"chemin inconnu\n")

    def do_HEAD(self):
        self.do_GET()

    def repondre_simple(self, statut, corps, garder=False):
        self.wfile.write(("HTTP/1.1 %d %s\r\n" % (statut, http.HTTPStatus(statut).phrase)).encode())
        self.wfile.write(self.entetes_connexion())
        self.wfile.write(b"Content-Length: %d\r\n" % len(corps))
        self.wfile.write(b"\r\n" if garder else b"Connection: close\r\n\r\n")
        if self.command != "HEAD":
            self.wfile.write(corps)
        self.wfile.flush()
        self.close_connection = not garder

    def repondre(self, requete, un, entier, taille, lire):
        statut = entier("statut", 200)
        mode = un("mode", "longueur")
        time.sleep(entier("pause_avant") / 1000)

        interim = entier("interim")
        if interim:
            self.wfile.write(b"HTTP/1.1 %d %s\r\n" % (interim, http.HTTPStatus(interim).phrase.encode()))
            self.wfile.write(b"Link: </interim.css>; rel=preload\r\n\r\n")
            self.wfile.flush()

        if un("sans_raison"):
            ligne = "HTTP/1.1 %d\r\n" % statut
        else:
            raison = un("raison")
            if raison is None:
                try:
                    raison = http.HTTPStatus(statut).phrase
                except ValueError:
                    raison = ""
            ligne = "HTTP/1.1 %d %s\r\n" % (statut, raison)
        entetes = [ligne.encode("latin-1")]
        for entete in requete.get("entete", []):
            entetes.append(entete.encode("latin-1") + b"\r\n")
        remplissage = entier("entetes_octets")
        i = 0
        while remplissage > 0:
            valeur = b"r" * min(900, max(1, remplissage - 40))
            ligne = b"X-Remplissage-%d: %s\r\n" % (i, valeur)
            entetes.append(ligne)
            remplissage -= len(ligne)
            i += 1
        if mode == "longueur":
            entetes.append(b"Content-Length: %d\r\n" % taille)
        elif mode == "chunked":
            entetes.append(b"Transfer-Encoding: chunked\r\n")
        if self.command == "HEAD":
            entetes.append(b"X-Methode: HEAD\r\n")
        entetes.append(self.entetes_connexion())
        tronquer = un("tronquer")
        garder = self.server.garder and mode != "fermeture" and tronquer is None
        entetes.append(b"\r\n" if garder else b"Connection: close\r\n\r\n")
        self.wfile.write(b"".join(entetes))
        self.wfile.flush()
        self.close_connection = not garder or bool(un("fermer_en_silence"))
        if self.command == "HEAD":
            return

        fin = min(taille, int(tronquer)) if tronquer is not None else taille
        apres = un("apres")
        pause_dans = entier("pause_dans")
        goutte = entier("goutte")
        envoyes = 0
        while envoyes < fin:
            n = min(MORCEAU, fin - envoyes)
            if goutte:
                n = 1
            if apres is not None and envoyes < int(apres):
                n = min(n, int(apres) - envoyes)
            self.envoyer(mode, lire(envoyes, n))
            envoyes += n
            if apres is not None and envoyes == int(apres):
                self.wfile.flush()
                time.sleep(pause_dans / 1000)
            if goutte:
                self.wfile.flush()
                time.sleep(goutte / 1000)
        if tronquer is not None:
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if mode == "chunked":
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def envoyer(self, mode, octets):
        if mode == "chunked":
            self.wfile.write(b"%x\r\n" % len(octets) + octets + b"\r\n")
        else:
            self.wfile.write(octets)


class Serveur(http.server.ThreadingHTTPServer):
    daemon_threads = True
    dossier = None
    garder = False
    connexions = itertools.count(1)

    def nouvelle_connexion(self):
        # next() on a count is atomic under the interpreter lock.
        return next(self.connexions)

    def handle_error(self, request, client_address):
        pass


def main():
    analyse = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    analyse.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    analyse.add_argument("--dossier")
    analyse.add_argument("--garder", action="store_true")
    arguments = analyse.parse_args()

    serveur = Serveur(("127.0.0.1", 0), Gestionnaire)
    serveur.dossier = arguments.dossier
    serveur.garder = arguments.garder
    if arguments.tls:
        contexte = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        contexte.load_cert_chain(*arguments.tls)
        # The handshake happens in the request's thread, so that a client
        # that stalls or refuses the certificate does not stop the others.
        serveur.socket = contexte.wrap_socket(serveur.socket, server_side=True, do_handshake_on_connect=False)
    print("port %d" % serveur.server_address[1], flush=True)
    serveur.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
