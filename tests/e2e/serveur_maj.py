"""What the update tests put around the program: a feed, an interface
manifest and packages served over HTTPS on loopback with a certificate of the test build's CA, a local
proxy that tunnels the product's domain to that server (the program reaches
it through https_proxy, as through any proxy), minisign signatures made with
the test build's key, and an AppImage stand-in: a copy of the program that
an update replaces. ServeurHttps, the server and its tunnel, also serves
other tests their own paths on the product's domain."""

import base64
import hashlib
import http.server
import json
import os
import secrets
import select
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time

DOMAINE = "pondhavn.fr"
BUILD = os.environ.get("PONDHAVEN_BUILD", "")


def _executer(*commande, entree=None):
    subprocess.run(commande, check=True, capture_output=True, input=entree)


def certificat_feuille(dossier, ca_pem, ca_cle, noms):
    """A leaf certificate for `noms` (DNS names) signed by the given CA."""
    cle = os.path.join(dossier, "feuille.key")
    demande = os.path.join(dossier, "feuille.csr")
    certificat = os.path.join(dossier, "feuille.pem")
    extensions = os.path.join(dossier, "feuille.ext")
    with open(extensions, "w") as f:
        f.write("subjectAltName=" + ",".join("DNS:" + n for n in noms) + "\n")
        f.write("extendedKeyUsage=serverAuth\n")
    _executer("openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", cle, "-subj", "/CN=" + noms[0],
              "-out", demande)
    # A random serial number rather than the authority's serial file
    # (-CAcreateserial), which every run of the suite would rewrite side by
    # side in the build folder.
    _executer("openssl", "x509", "-req", "-in", demande, "-CA", ca_pem, "-CAkey", ca_cle,
              "-set_serial", str(secrets.randbits(63)), "-days", "2", "-out", certificat, "-extfile", extensions)
    return certificat, cle


def signer(paquet, cle, commentaire):
    """Base64 of the minisign signature file of `paquet`, as a feed carries it."""
    signature = paquet + ".minisig"
    if os.path.exists(signature):
        os.remove(signature)
    _executer("minisign", "-S", "-s", cle, "-m", paquet, "-x", signature, "-t", commentaire)
    with open(signature, "rb") as f:
        return base64.b64encode(f.read()).decode()


def cle_etrangere(dossier):
    """A minisign key pair that the test build does not trust."""
    publique = os.path.join(dossier, "etrangere.pub")
    secrete = os.path.join(dossier, "etrangere.key")
    if not os.path.exists(secrete):
        _executer("minisign", "-G", "-W", "-p", publique, "-s", secrete)
    return secrete


def empreinte(chemin):
    with open(chemin, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class ServeurHttps:
    """An HTTPS server on loopback that answers for the product's domain
    with a certificate of the test build's CA, through a tunnel that maps
    "<domain>:443" to it; `gestion` is its request handler class."""

    def __init__(self, dossier, gestion):
        ca_pem = os.path.join(BUILD, "ca-essai.pem")
        ca_cle = os.path.join(BUILD, "ca-essai.key")
        certificat, cle = certificat_feuille(dossier, ca_pem, ca_cle, [DOMAINE])
        contexte = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        contexte.load_cert_chain(certificat, cle)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), gestion)
        self.httpd.daemon_threads = True
        self.httpd.socket = contexte.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.tunnel = Tunnel({f"{DOMAINE}:443": ("127.0.0.1", self.port)})

    def environnement(self):
        """What the program needs to reach this server."""
        return {"https_proxy": self.tunnel.adresse, "no_proxy": "127.0.0.1,localhost"}

    def arreter(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.tunnel.arreter()


class ServeurMaj(ServeurHttps):
    """The update server. The feed waits until `liberer_flux()` (so that the
    page can listen before the check goes on), answers `flux` (status, JSON
    body) and, once a package was served whole, 204. The interface manifest
    answers `manifeste` (status, JSON body) at once. A package path serves
    its bytes with their length; `coupe` sends half of them, then nothing
    until the server stops; `goutte`, when set, sends one byte every that
    many seconds, for as long as the client reads."""

    def __init__(self, dossier):
        self.dossier = dossier
        self.flux = (204, None)
        self.manifeste = (404, None)
        self.paquets = {}
        self.coupe = False
        self.goutte = None
        self.requetes = []
        self.paquet_servi = False
        self._flux_libre = threading.Event()
        self._fin = threading.Event()
        serveur = self

        class Gestion(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def repondre_json(self, statut, corps):
                """`corps` as JSON with its length; no body for None."""
                donnees = b"" if corps is None else json.dumps(corps).encode()
                self.send_response(statut)
                self.send_header("Content-Length", str(len(donnees)))
                self.end_headers()
                self.wfile.write(donnees)

            def do_GET(self):
                serveur.requetes.append((self.path, self.headers.get("Accept")))
                if self.path == "/updates/latest.json":
                    serveur._flux_libre.wait(60)
                    self.repondre_json(*((204, None) if serveur.paquet_servi else serveur.flux))
                    return
                if self.path == "/updates/interface.json":
                    self.repondre_json(*serveur.manifeste)
                    return
                octets = serveur.paquets.get(self.path)
                if octets is None:
                    self.repondre_json(404, None)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(octets)))
                self.end_headers()
                if serveur.goutte:
                    try:
                        for octet in octets:
                            self.wfile.write(bytes([octet]))
                            self.wfile.flush()
                            if serveur._fin.wait(serveur.goutte):
                                return
                    except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                        # The client gave up on the drip.
                        return
                    return
                if serveur.coupe:
                    self.wfile.write(octets[: len(octets) // 2])
                    self.wfile.flush()
                    serveur._fin.wait(300)
                    return
                try:
                    for debut in range(0, len(octets), 1 << 20):
                        self.wfile.write(octets[debut:debut + (1 << 20)])
                except (BrokenPipeError, ConnectionResetError):
                    # The client stopped reading: a package over its limit.
                    return
                serveur.paquet_servi = True

        super().__init__(dossier, Gestion)

    def liberer_flux(self):
        self._flux_libre.set()

    def publier(self, version, chemin_paquet, signature, cle_plateforme="linux-x86_64", chemin="/paquets/nouveau"):
        with open(chemin_paquet, "rb") as f:
            self.paquets[chemin] = f.read()
        self.flux = (200, {
            "version": version,
            "notes": "Corrections",
            "pub_date": "2026-12-01T10:00:00Z",
            "platforms": {cle_plateforme: {"url": f"https://{DOMAINE}{chemin}", "signature": signature}},
        })

    def publier_interface(self, version, octets, signature, chemin="/interface/paquet.tar.gz"):
        """The interface manifest offers `version`, whose package `octets` is
        served at `chemin`."""
        self.paquets[chemin] = octets
        self.manifeste = (200, {"version": version, "url": f"https://{DOMAINE}{chemin}", "signature": signature})

    def requetes_paquet(self):
        return [p for p, _ in self.requetes if p.startswith("/paquets/")]

    def arreter(self):
        self._fin.set()
        self._flux_libre.set()
        super().arreter()


class Tunnel:
    """A local HTTP proxy that accepts CONNECT only to the hosts it maps, and
    tunnels them to loopback ports; anything else gets 502."""

    def __init__(self, routes):
        self.routes = routes
        self.lignes = []
        self.serveur = socket.socket()
        self.serveur.bind(("127.0.0.1", 0))
        self.serveur.listen(16)
        self.adresse = "http://127.0.0.1:%d" % self.serveur.getsockname()[1]
        threading.Thread(target=self._accepter, daemon=True).start()

    def _accepter(self):
        while True:
            try:
                connexion, _ = self.serveur.accept()
            except OSError:
                return
            threading.Thread(target=self._servir, args=(connexion,), daemon=True).start()

    def _servir(self, connexion):
        with connexion:
            connexion.settimeout(10)
            tete = b""
            try:
                while b"\r\n\r\n" not in tete and len(tete) < 65536:
                    morceau = connexion.recv(4096)
                    if not morceau:
                        return
                    tete += morceau
            except OSError:
                return
            ligne = tete.split(b"\r\n", 1)[0].decode(errors="replace")
            self.lignes.append(ligne)
            parties = ligne.split()
            cible = self.routes.get(parties[1]) if len(parties) == 3 and parties[0] == "CONNECT" else None
            if cible is None:
                connexion.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            try:
                amont = socket.create_connection(cible, timeout=10)
            except OSError:
                connexion.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            with amont:
                connexion.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                connexion.settimeout(None)
                amont.settimeout(None)
                paires = {connexion: amont, amont: connexion}
                while True:
                    prets, _, _ = select.select(list(paires), [], [], 300)
                    if not prets:
                        return
                    for s in prets:
                        try:
                            donnees = s.recv(65536)
                        except OSError:
                            return
                        if not donnees:
                            return
                        paires[s].sendall(donnees)

    def arreter(self):
        self.serveur.close()


def copie_appimage(dossier, binaire):
    """A copy of the program standing for the running AppImage."""
    chemin = os.path.join(dossier, "Pondhaven.AppImage")
    shutil.copyfile(binaire, chemin)
    os.chmod(chemin, 0o750)
    return chemin


def nouvelle_version(dossier, binaire):
    """The "new" program: the same build, its package-kind mark rewritten to
    "appimage", so that the restarted process tells which copy it is."""
    chemin = os.path.join(dossier, "nouveau.AppImage")
    shutil.copyfile(binaire, chemin)
    _executer(os.path.join(BUILD, "src", "maj", "marquer_genre"), chemin, "appimage")
    return chemin
