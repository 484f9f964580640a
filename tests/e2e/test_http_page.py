"""The page's HTTP requests, end to end: window.__PONDHAVEN__.fetch in the
real page, through the shell's HTTP client, to an HTTPS server standing for
the product's origin on loopback (reached through the tunnel of
serveur_maj.py, as through any proxy). The answer's status and headers, a
body of many pieces read one by one, a HEAD, a transfer cancelled in the
middle (seen by the server), the bound on open requests, and the refusal of
every other origin before any connection: neither the tunnel nor the server
sees anything of it."""

import http.server
import os
import tempfile
import threading
import time
import unittest

from harnais import CasE2E, ErreurWebDriver, Pilote, attendre
from serveur_maj import ServeurHttps

GRAND = (1 << 20) + 123
LENT = 4 << 20
MOTIF = bytes(range(251)) * (GRAND // 251 + 1)

# Reads a whole body piece by piece; the bytes are checked against the
# server's pattern (byte i is i % 251).
LIRE_EN_MORCEAUX = """
const [url, fini] = arguments;
(async () => {
  const r = await window.__PONDHAVEN__.fetch(url);
  const tailles = [];
  let faux = 0;
  let position = 0;
  for (;;) {
    const { value, done } = await r.read();
    if (done) break;
    tailles.push(value.length);
    for (let i = 0; i < value.length; i++) if (value[i] !== (position + i) % 251) faux++;
    position += value.length;
  }
  fini({ status: r.status, longueur: r.headers.get('content-length'), tailles, faux, total: position,
         apres: await r.read() });
})().catch((e) => fini({ erreur: String(e) }));
"""

# One piece, then the page stops the body: through the signal or cancel().
ARRETER_AU_MILIEU = """
const [url, facon, fini] = arguments;
(async () => {
  const arret = new AbortController();
  const r = await window.__PONDHAVEN__.fetch(url, { signal: arret.signal });
  const premier = await r.read();
  if (facon === 'signal') arret.abort(); else await r.cancel();
  try {
    const suite = await r.read();
    fini({ recu: premier.value.length, suite });
  } catch (e) {
    fini({ recu: premier.value.length, nom: e.name });
  }
})().catch((e) => fini({ erreur: String(e) }));
"""

# Runs `code` as the body of an async function of `args`; {ok: its value}
# or {erreur, nom} of what it threw.
APPELER = """
const fini = arguments[arguments.length - 1];
const args = Array.from(arguments).slice(0, -1);
(async () => { __CODE__ })().then((v) => fini({ ok: v === undefined ? null : v }),
                                  (e) => fini({ erreur: String(e), nom: (e && e.name) || null }));
"""


def appeler(pilote, code, *args):
    return pilote.executer_async(APPELER.replace("__CODE__", code), *args)


class Origine(ServeurHttps):
    """The product's origin: /petit (a small JSON answer), /grand (GRAND
    bytes of the pattern), /lent (LENT bytes announced, 256 KiB at once,
    then a trickle: a cut connection is noted in `coupees`), anything else
    404. Every request is noted as (method, path, X-Demande)."""

    def __init__(self, dossier):
        self.requetes = []
        self.coupees = []
        self._fin = threading.Event()
        origine = self

        class Gestion(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_HEAD(self):
                self.do_GET()

            def tete(self, statut, longueur, entetes=()):
                self.send_response(statut)
                self.send_header("Content-Length", str(longueur))
                for nom, valeur in entetes:
                    self.send_header(nom, valeur)
                self.end_headers()
                return self.command != "HEAD"

            def do_GET(self):
                origine.requetes.append((self.command, self.path, self.headers.get("X-Demande")))
                if self.path == "/petit":
                    corps = b'{"bots": 3, "nom": "\xc3\xa9t\xc3\xa9"}'
                    if self.tete(200, len(corps), [("Content-Type", "application/json"), ("X-Essai", "un"),
                                                   ("X-Essai", "deux")]):
                        self.wfile.write(corps)
                elif self.path == "/cookies":
                    corps = b"{}"
                    if self.tete(200, len(corps), [("Set-Cookie", "session=secret; HttpOnly; Secure; Path=/"),
                                                   ("X-Essai", "vu"), ("set-cookie", "suivi=1"),
                                                   ("Set-Cookie2", "ancien=2")]):
                        self.wfile.write(corps)
                elif self.path == "/grand":
                    if self.tete(200, GRAND):
                        for debut in range(0, GRAND, 100_000):
                            self.wfile.write(MOTIF[debut:min(GRAND, debut + 100_000)])
                elif self.path.startswith("/lent"):
                    if not self.tete(200, LENT):
                        return
                    envoyes = 0
                    try:
                        self.wfile.write(MOTIF[:256 * 1024])
                        self.wfile.flush()
                        envoyes = 256 * 1024
                        while envoyes < LENT and not origine._fin.is_set():
                            time.sleep(0.05)
                            self.wfile.write(b"\0" * 1024)
                            self.wfile.flush()
                            envoyes += 1024
                    except OSError:
                        origine.coupees.append(self.path)
                        self.close_connection = True
                else:
                    if self.tete(404, 0):
                        pass

        super().__init__(dossier, Gestion)

    def arreter(self):
        self._fin.set()
        super().arreter()


class RequetesDeLaPage(CasE2E):
    def setUp(self):
        super().setUp()
        self.dossier = tempfile.mkdtemp(prefix="http-", dir=os.environ.get("PONDHAVEN_E2E_RACINE"))
        self.origine = Origine(self.dossier)
        self.pilote = Pilote(env=self.origine.environnement())

    def tearDown(self):
        try:
            super().tearDown()
        finally:
            self.origine.arreter()

    def test_l_origine_du_produit_repond_par_morceaux_et_un_transfert_s_arrete_au_milieu(self):
        # Status, headers in order, the page's own header, the body as JSON.
        r = appeler(self.pilote, """
            const r = await window.__PONDHAVEN__.fetch('https://pondhavn.fr/petit#ancre',
                                                       { headers: { 'X-Demande': '42' } });
            return { status: r.status, statusText: r.statusText, ok: r.ok, url: r.url,
                     type: r.headers.get('content-type'), essai: r.headers.get('x-essai'), corps: await r.json() };
        """)
        self.assertEqual(r, {"ok": {"status": 200, "statusText": "OK", "ok": True, "url": "https://pondhavn.fr/petit",
                                    "type": "application/json", "essai": "un, deux",
                                    "corps": {"bots": 3, "nom": "\u00e9t\u00e9"}}})
        self.assertEqual(self.origine.requetes[-1], ("GET", "/petit", "42"))

        # A missing path is an answer, not an error; HEAD has the head alone.
        r = appeler(self.pilote, """
            const absent = await window.__PONDHAVEN__.fetch('https://pondhavn.fr/absent');
            const tete = await window.__PONDHAVEN__.fetch('https://pondhavn.fr/grand', { method: 'HEAD' });
            return { absent: [absent.status, absent.ok, await absent.text()],
                     tete: [tete.status, tete.headers.get('content-length'), await tete.text()] };
        """)
        self.assertEqual(r, {"ok": {"absent": [404, False, ""], "tete": [200, str(GRAND), ""]}})
        self.assertEqual(self.origine.requetes[-1], ("HEAD", "/grand", None))

        # More than a megabyte, in pieces of at most 64 KiB, every byte in place.
        lu = self.pilote.executer_async(LIRE_EN_MORCEAUX, "https://pondhavn.fr/grand")
        self.assertNotIn("erreur", lu)
        self.assertEqual((lu["status"], lu["longueur"], lu["total"], lu["faux"]), (200, str(GRAND), GRAND, 0))
        self.assertGreaterEqual(len(lu["tailles"]), GRAND // 65536 + 1)
        self.assertLessEqual(max(lu["tailles"]), 65536)
        self.assertEqual(lu["apres"], {"value": None, "done": True})

        # Eight bodies left unread hold the eight places; the ninth request
        # is refused until the page cancels them.
        r = appeler(self.pilote, """
            const f = window.__PONDHAVEN__.fetch;
            const ouvertes = [];
            for (let i = 0; i < 8; i++) ouvertes.push(await f('https://pondhavn.fr/petit'));
            let refus = null;
            try { await f('https://pondhavn.fr/petit'); } catch (e) { refus = String(e); }
            for (const r of ouvertes) await r.cancel();
            // A place comes back once its transfer has ended, a moment after.
            for (let essai = 0; ; essai++) {
              try {
                return { refus, apres: (await (await f('https://pondhavn.fr/petit')).json()).bots };
              } catch (e) {
                if (essai === 40) throw e;
                await new Promise((fin) => setTimeout(fin, 50));
              }
            }
        """)
        self.assertEqual(r, {"ok": {"refus": "trop de requetes ouvertes (8) : lisez ou annulez les precedentes",
                                    "apres": 3}})

        # Stopped in the middle, by the signal or by cancel(): the page's next
        # read says so, and the server sees its connection cut.
        for facon, attendu in (("signal", {"nom": "AbortError"}), ("cancel", {"suite": {"value": None, "done": True}})):
            with self.subTest(facon):
                chemin = "/lent-" + facon
                arrete = self.pilote.executer_async(ARRETER_AU_MILIEU, "https://pondhavn.fr" + chemin, facon)
                self.assertNotIn("erreur", arrete)
                self.assertGreater(arrete.pop("recu"), 0)
                self.assertEqual(arrete, attendu)
                attendre(lambda: chemin in self.origine.coupees, delai=10, message="connexion coupee " + chemin)

    def test_les_requetes_d_un_document_remplace_rendent_leurs_places_aussitot(self):
        """Eight bodies left unread hold every place. Reloaded, the page's
        document goes, and its requests with it: the new document has the
        eight places at once (not when unread requests are given up, 30 s
        later), and the server sees every old transfer cut."""
        r = appeler(self.pilote, """
            const f = window.__PONDHAVEN__.fetch;
            for (let i = 0; i < 8; i++) await f('https://pondhavn.fr/lent-' + i);
            try { await f('https://pondhavn.fr/petit'); return null; } catch (e) { return String(e); }
        """)
        self.assertEqual(r, {"ok": "trop de requetes ouvertes (8) : lisez ou annulez les precedentes"})
        self.pilote.executer("window.__marque = 1; location.reload(); return true")

        def rechargee():
            try:
                return self.pilote.executer(
                    "return !window.__marque && !!window.__PONDHAVEN__ && document.readyState === 'complete'")
            except ErreurWebDriver:  # between two documents
                return False

        attendre(rechargee, message="page rechargee")
        # A cancelled transfer gives its place back once it has stopped, a
        # moment after.
        r = appeler(self.pilote, """
            const f = window.__PONDHAVEN__.fetch;
            const ouvrir = async () => {
              for (let essai = 0; ; essai++) {
                try {
                  return await f('https://pondhavn.fr/petit');
                } catch (e) {
                  if (essai === 40) throw e;
                  await new Promise((fin) => setTimeout(fin, 50));
                }
              }
            };
            const ouvertes = [];
            for (let i = 0; i < 8; i++) ouvertes.push(await ouvrir());
            return Promise.all(ouvertes.map(async (r) => (await r.json()).bots));
        """)
        self.assertEqual(r, {"ok": [3] * 8})
        lentes = [f"/lent-{i}" for i in range(8)]
        attendre(lambda: all(chemin in self.origine.coupees for chemin in lentes), delai=10,
                 message="transferts de l'ancien document coupes")

    def test_les_cookies_poses_par_l_origine_restent_caches_a_la_page(self):
        """As a browser's fetch does, the cookies a server sets (HttpOnly ones
        too) are kept from the page, through the bridge's fetch and through
        the command underneath; the other headers of the answer come."""
        r = appeler(self.pilote, """
            const r = await window.__PONDHAVEN__.fetch('https://pondhavn.fr/cookies');
            return { noms: [...r.headers.keys()], cookie: r.headers.get('set-cookie'), corps: await r.json() };
        """)
        self.assertEqual(r, {"ok": {"noms": ["content-length", "date", "server", "x-essai"], "cookie": None,
                                    "corps": {}}})
        etat, rid = self.pilote.invoquer("plugin:http|fetch", {"url": "https://pondhavn.fr/cookies"})
        self.assertEqual(etat, "ok")
        etat, reponse = self.pilote.invoquer("plugin:http|fetch_send", {"rid": rid})
        self.assertEqual(etat, "ok", reponse)
        self.assertEqual(sorted(nom.lower() for nom, _ in reponse["headers"]),
                         ["content-length", "date", "server", "x-essai"])
        self.pilote.invoquer("plugin:http|fetch_cancel", {"rid": rid})
        self.assertEqual(self.origine.requetes[-2:], [("GET", "/cookies", None)] * 2)

    def test_une_autre_origine_est_refusee_avant_toute_connexion(self):
        # The tunnel and the server work: one request of the origin goes through.
        r = appeler(self.pilote, "return (await window.__PONDHAVEN__.fetch('https://pondhavn.fr/petit')).status;")
        self.assertEqual(r, {"ok": 200})
        lignes, requetes = list(self.origine.tunnel.lignes), list(self.origine.requetes)
        self.assertEqual(lignes, ["CONNECT pondhavn.fr:443 HTTP/1.1"])

        cas = [
            ("https://evil.example/", "hote evil.example"),
            ("https://api.pondhavn.fr/", "hote api.pondhavn.fr"),
            ("https://pondhavn.fr.evil.example/", "hote pondhavn.fr.evil.example"),
            ("https://pondhavn.fr@evil.example/", "informations d'utilisateur devant l'hote"),
            ("http://pondhavn.fr/", "schema http au lieu de https"),
            ("https://pondhavn.fr:443/", "port explicite"),
            ("https://PONDHAVN.FR/", "schema ou hote en majuscules"),
            ("https://pondhavn%2Efr/", "adresse illisible"),
            ("https://evil.example\\@pondhavn.fr/", "barre oblique inverse dans l'adresse"),
            ("/petit", "adresse illisible"),
        ]
        for adresse, raison in cas:
            with self.subTest(adresse):
                attendu = ("requete refusee, " + raison +
                           " : le programme n'envoie de requetes qu'aux adresses https://pondhavn.fr/...")
                r = appeler(self.pilote, "return await window.__PONDHAVEN__.fetch(args[0]);", adresse)
                self.assertEqual(r, {"erreur": attendu, "nom": None})
                # The command underneath refuses the same way.
                self.assertEqual(self.pilote.invoquer("plugin:http|fetch", {"url": adresse}), ("err", attendu))
        time.sleep(0.5)
        self.assertEqual(self.origine.tunnel.lignes, lignes)
        self.assertEqual(self.origine.requetes, requetes)


if __name__ == "__main__":
    unittest.main(verbosity=2)
