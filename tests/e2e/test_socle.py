"""The shell's spine, end to end: pages served under the security policy,
the command channel and its gate, events, navigation, windows, exit and
restart."""

import glob
import os
import re
import signal
import socket
import subprocess
import time
import unittest

from harnais import (ICI, RACINE, CasE2E, ErreurWebDriver, Pilote, attendre, fenetres_visibles, geometrie_x11,
                     port_libre, programme_en_cours, proprietaire_du_nom, statuts, terminer_programme)
from outils_fenetres import (demaximiser, effacer_fenetre_json, etat_wm, evenements_parvenus, geometrie,
                             lire_fenetre_json, montrer_principale, place_json, stable)
from serveur_maj import Tunnel
from test_tray import Veilleur

# A channel key as the shell writes it: 32 random bytes in hexadecimal.
FORME_DE_CLE = re.compile(r"[0-9a-f]{64}")


def installer_navigateur_factice():
    """Makes a desktop entry the default https handler; it writes each URL it is given to a file."""
    racine = os.environ["PONDHAVEN_E2E_RACINE"]
    journal = os.path.join(racine, "navigateur.log")
    if os.path.exists(journal):  # each test reads only the URLs of its own runs
        os.remove(journal)
    bin_dir = os.path.join(racine, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    script = os.path.join(bin_dir, "navigateur-factice")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{journal}"\n')
    os.chmod(script, 0o755)
    applications = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "navigateur-factice.desktop"), "w") as f:
        f.write(
            "[Desktop Entry]\nType=Application\nName=Navigateur factice\n"
            f"Exec={script} %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n"
        )
    subprocess.run(["xdg-mime", "default", "navigateur-factice.desktop", "x-scheme-handler/https"], check=True)
    return journal


def lire_navigateur(journal):
    try:
        with open(journal) as f:
            return f.read().split()
    except FileNotFoundError:
        return []


def ecoute(port):
    """Whether something accepts TCP connections on 127.0.0.1:port."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


class PagesEtPolitique(CasE2E):
    def test_les_scripts_suivent_la_politique_de_securite(self):
        self.pilote = Pilote()
        p = self.pilote
        attendre(lambda: p.executer("return window.__moduleCharge === true"), message="module charge")
        etat = p.executer(
            "return {inline: window.__inlineHache === true, injecte: window.__inlineInjecte === true,"
            " eval: window.__evalPermis === true,"
            " style: getComputedStyle(document.getElementById('style-attr')).color}"
        )
        self.assertEqual(
            etat, {"inline": True, "injecte": False, "eval": False, "style": "rgb(1, 2, 3)"}
        )

    def test_chaque_reponse_porte_la_politique_et_un_nonce_neuf(self):
        self.pilote = Pilote()
        reponses = self.pilote.executer_async(
            "const fini = arguments[0];"
            "Promise.all([fetch('/index.html'), fetch('/index.html'), fetch('/absent.js')])"
            ".then(rs => Promise.all(rs.map(async r => ({statut: r.status, type: r.headers.get('content-type'),"
            " csp: r.headers.get('content-security-policy'), corps: await r.text()}))))"
            ".then(fini, e => fini(String(e)));"
        )
        self.assertIsInstance(reponses, list, reponses)
        premiere, seconde, absente = reponses
        self.assertEqual(premiere["statut"], 200)
        self.assertTrue(premiere["type"].startswith("text/html"))
        csp = premiere["csp"]
        self.assertTrue(csp.startswith("default-src 'self'; connect-src 'self' ipc: http://ipc.localhost https://"), csp)
        directives = [d.split(" ")[0] for d in csp.split("; ")]
        self.assertEqual(
            directives,
            ["default-src", "connect-src", "img-src", "media-src", "style-src", "font-src", "script-src",
             "frame-src", "base-uri", "form-action"],
        )
        script_src = [d for d in csp.split("; ") if d.startswith("script-src")][0]
        self.assertIn("'sha256-", script_src)
        nonce1 = script_src.split("'nonce-")[1].split("'")[0]
        nonce2 = [d for d in seconde["csp"].split("; ") if d.startswith("script-src")][0].split("'nonce-")[1].split("'")[0]
        self.assertNotEqual(nonce1, nonce2)
        self.assertIn("style-src 'self' 'unsafe-inline';", csp)
        # The style element got a value of its own in place of the
        # placeholder: a script could read it, so it never is the script nonce.
        style = re.search(r'<style nonce="([^"]+)">', premiere["corps"])
        self.assertIsNotNone(style, premiere["corps"])
        self.assertNotEqual(style.group(1), nonce1)
        self.assertNotIn("__PONDHAVEN_NONCE", premiere["corps"])
        self.assertEqual(absente["statut"], 404)


def page_prete(pilote, titre, sans_marque=False):
    """Whether the page with this title has loaded with its bridge (and,
    with sans_marque, is a new document: window.__marque unset)."""
    try:
        return pilote.executer(
            "const [titre, sans_marque] = arguments;"
            "return document.title === titre && document.readyState === 'complete' && !!window.__PONDHAVEN__"
            " && !(sans_marque && window.__marque)", titre, sans_marque)
    except ErreurWebDriver:  # between two documents
        return False


class CanalDeCommandes(CasE2E):
    def test_repliques_et_refus_standards(self):
        self.pilote = Pilote()
        cas = [
            ("commande de l'application", "plugin:app|name", {}, ("ok", "Pondhaven")),
            ("version", "plugin:app|version", {}, ("ok", "0.1.174")),
            ("identifiant", "plugin:app|identifier", {}, ("ok", "fr.pondhavn.dashboard")),
            ("commande inconnue", "n_existe_pas", {}, ("err", "commande inconnue : n_existe_pas")),
            ("cle en snake case", "connexion_en_cours", {"en_cours": True},
             ("err", 'arguments invalides pour la commande connexion_en_cours : cle "enCours" manquante')),
            ("mauvais type", "connexion_en_cours", {"enCours": "oui"},
             ("err", 'arguments invalides pour la commande connexion_en_cours : cle "enCours" invalide : un booleen attendu')),
            ("drapeau pose", "connexion_en_cours", {"enCours": True}, ("ok", None)),
            ("pas de statut de mise a jour", "maj_au_lancement", {}, ("ok", None)),
            ("pas de redemarrage cache", "demarrage_cache", {}, ("ok", False)),
            ("commande du framework hors permissions", "plugin:notification|notify", {"title": "x"},
             ("err", "acces refuse : plugin:notification|notify n'est pas permise dans la fenetre main")),
        ]
        for nom, commande, args, attendu in cas:
            with self.subTest(nom):
                self.assertEqual(self.pilote.invoquer(commande, args), attendu)

    def test_un_message_sans_la_cle_du_pont_est_refuse(self):
        self.pilote = Pilote()
        reponse = self.pilote.executer_async(
            "const fini = arguments[0];"
            "window.webkit.messageHandlers.pondhaven.postMessage(JSON.stringify({cle: 'devinee', cmd: 'demarrage_cache', args: {}}))"
            ".then(fini, e => fini('rejet ' + e));"
        )
        self.assertEqual(reponse, '{"err":"acces refuse : demarrage_cache (origine non autorisee)"}')

    def test_un_cadre_de_la_page_n_a_ni_le_pont_ni_l_acces(self):
        self.pilote = Pilote()
        reponse = self.pilote.executer_async(
            "const fini = arguments[0];"
            "const cadre = document.createElement('iframe'); document.body.appendChild(cadre);"
            "const w = cadre.contentWindow;"
            "const pont = typeof w.__PONDHAVEN__;"
            "w.webkit.messageHandlers.pondhaven.postMessage(JSON.stringify({cmd: 'distribution', args: {}}))"
            ".then(r => fini([pont, r]), e => fini([pont, 'rejet ' + e]));"
        )
        self.assertEqual(reponse, ["undefined", '{"err":"acces refuse : distribution (origine non autorisee)"}'])

    def test_la_cle_du_canal_reste_hors_de_portee_du_code_de_la_page(self):
        """Page scripts replace what the bridge might call while it builds a
        message; none of their code may see the key. Any key-shaped text seen
        would also open the channel to a frame of the page's own."""
        self.pilote = Pilote()
        p = self.pilote
        pieges = [
            ("toJSON des objets",
             "Object.defineProperty(Object.prototype, 'toJSON', {configurable: true, writable: true,"
             " value: function () { noter(this); return this; }});"
             "return () => delete Object.prototype.toJSON;"),
            ("toJSON des tableaux",
             "Array.prototype.toJSON = function () { noter(this); return Array.from(this); };"
             "return () => delete Array.prototype.toJSON;"),
            ("toJSON des chaines",
             "String.prototype.toJSON = function () { noter(String(this)); return String(this); };"
             "return () => delete String.prototype.toJSON;"),
            ("accesseurs sur le prototype des objets",
             "for (const nom of ['cle', 'cmd', 'args']) Object.defineProperty(Object.prototype, nom,"
             " {configurable: true, get() { noter(this); }, set(v) { noter(v); }});"
             "return () => { for (const nom of ['cle', 'cmd', 'args']) delete Object.prototype[nom]; };"),
            ("JSON.stringify remplace",
             "const vrai = JSON.stringify; JSON.stringify = function (v, ...r) { noter(v); return vrai(v, ...r); };"
             "return () => { JSON.stringify = vrai; };"),
            ("then des promesses",
             "const vrai = Promise.prototype.then;"
             "Promise.prototype.then = function (a, b) { noter(this); noter(a); noter(b); return vrai.call(this, a, b); };"
             "return () => { Promise.prototype.then = vrai; };"),
            ("concatenation et conversions des chaines",
             "const vrais = [String.prototype.concat, String.prototype.toString, Object.prototype.toString];"
             "String.prototype.concat = function (...r) { noter(this); r.forEach(noter); return vrais[0].apply(this, r); };"
             "String.prototype.toString = function () { noter(this); return vrais[1].call(this); };"
             "Object.prototype.toString = function () { noter(this); return vrais[2].call(this); };"
             "return () => { [String.prototype.concat, String.prototype.toString, Object.prototype.toString] = vrais; };"),
        ]
        vus = []
        for nom, installer in pieges:
            with self.subTest(nom):
                resultat = p.executer_async(
                    "const fini = arguments[0]; const vus = [];"
                    "const noter = (v) => { try {"
                    "  if (typeof v === 'string') { vus.push(v); return; }"
                    "  if (typeof v === 'function') { vus.push(Function.prototype.toString.call(v)); return; }"
                    "  if (v && typeof v === 'object') for (const k of Reflect.ownKeys(v)) {"
                    "    const d = Reflect.getOwnPropertyDescriptor(v, k);"
                    "    if (d && typeof d.value === 'string') vus.push(d.value); }"
                    "} catch (e) {} };"
                    "const retirer = ((noter) => {" + installer + "})(noter);"
                    "const commande = {[Symbol.toPrimitive]() { noter(this); return 'distribution'; }};"
                    "let reponse;"
                    "try { reponse = window.__PONDHAVEN__.invoke(commande, {a: [1, {b: 'c'}]}); }"
                    "catch (e) { retirer(); fini({vus, erreur: String(e)}); }"
                    "reponse.then(v => { retirer(); fini({vus, ok: v}); }, e => { retirer(); fini({vus, erreur: String(e)}); });"
                )
                self.assertEqual(resultat.get("ok"), "site", resultat.get("erreur"))
                vus += resultat["vus"]
        fuites = sorted({m for v in vus for m in FORME_DE_CLE.findall(v)})
        # What a leaked key would give: a frame of the page, which has no
        # bridge, running any command with it.
        for cle in fuites:
            reponse = p.executer_async(
                "const [cle, fini] = arguments;"
                "const cadre = document.createElement('iframe'); document.body.appendChild(cadre);"
                "cadre.contentWindow.webkit.messageHandlers.pondhaven.postMessage("
                "JSON.stringify({cle, cmd: 'distribution', args: {}})).then(fini, e => fini('rejet ' + e));",
                cle,
            )
            self.assertEqual(reponse, '{"err":"acces refuse : distribution (origine non autorisee)"}')
        self.assertEqual(fuites, [], "le code de la page a vu la cle du canal")

    def test_un_message_trop_imbrique_est_refuse_et_le_shell_repond_encore(self):
        self.pilote = Pilote()
        p = self.pilote
        for nom, script in [
            ("message brut", "'['.repeat(100000)"),
            ("arguments", "'{\"cle\":\"x\",\"cmd\":\"distribution\",\"args\":' + '['.repeat(100000) + ']'.repeat(100000) + '}'"),
        ]:
            with self.subTest(nom):
                reponse = p.executer_async(
                    "const fini = arguments[0];"
                    f"window.webkit.messageHandlers.pondhaven.postMessage({script}).then(fini, e => fini('rejet ' + e));"
                )
                self.assertEqual(reponse, '{"err":"message invalide"}')
        # Through the bridge: deeper than the reader takes, but not absurd.
        imbrique = p.executer_async(
            "const fini = arguments[0]; let a = []; for (let i = 0; i < 200; i++) a = [a];"
            "window.__PONDHAVEN__.invoke('distribution', {a}).then(v => fini({ok: v}), e => fini({err: String(e)}));"
        )
        self.assertEqual(imbrique, {"err": "message invalide"})
        self.assertEqual(p.invoquer("distribution"), ("ok", "site"))

    def test_le_canal_suit_chaque_nouveau_document(self):
        """A reload gives the new document a bridge that works; a main-frame
        navigation that never commits leaves the current one working."""
        self.pilote = Pilote()
        p = self.pilote
        def recharge():
            try:
                return p.executer("return !window.__marque && !!window.__PONDHAVEN__ && document.readyState === 'complete'")
            except ErreurWebDriver:  # between two documents
                return False

        for _ in range(2):
            p.executer("window.__marque = 1; setTimeout(() => location.reload(), 100); return true")
            attendre(recharge, message="page rechargee")
            self.assertEqual(p.invoquer("distribution"), ("ok", "site"))
        p.executer("window.__marque = 2; location.href = 'https://hooks.stripe.com/x'; return true")
        time.sleep(2)
        self.assertEqual(p.executer("return [location.href, window.__marque]"),
                         ["pondhaven-app://localhost/index.html", 2])
        self.assertEqual(p.invoquer("distribution"), ("ok", "site"))

    def test_un_document_remplace_ne_tourne_pas_sur_les_refus_du_shell(self):
        """A page whose loop calls again at once when a call fails, reloaded:
        the old document still calls (its loop, and once more as it goes
        away) with a key the shell no longer accepts. Were each call refused,
        the loop would call again at once for as long as that document
        lives, keeping the shell and the web process busy. Its calls go
        unanswered instead: the shell answers no refusal after the reload,
        and the new document's loop works as the first one did."""
        jalons = os.path.join(RACINE, "jalons-boucle")
        self.pilote = p = Pilote(env={"PONDHAVEN_BANC_JALONS": jalons})
        p.executer("location.href = 'boucle.html'; return true")
        attendre(lambda: page_prete(p, "Pondhaven (boucle)"), message="page de la boucle")
        p.executer("return window.lancerBoucle('distribution')")
        attendre(lambda: p.executer("return window.compteBoucle().ok") >= 2, message="boucle en marche")
        p.executer("window.__marque = 1; location.reload(); return true")
        attendre(lambda: page_prete(p, "Pondhaven (boucle)", sans_marque=True), message="page rechargee")
        time.sleep(3)
        with open(jalons, encoding="utf-8") as f:
            lignes = [l.split() for l in f.read().splitlines()]
        # The reload's document is the last one committed.
        rechargement = max(int(t) for nom, t in lignes if nom == "engagee_main")
        apres = [nom for nom, t in lignes if int(t) >= rechargement]
        self.assertEqual(apres.count("refus_main"), 0, "refus repondus apres le rechargement")
        # It did call, and stopped: one unanswered call for each of its two
        # loops at most.
        self.assertIn(apres.count("sans_reponse_main"), (1, 2))
        p.executer("return window.lancerBoucle('distribution')")
        attendre(lambda: p.executer("return window.compteBoucle().ok") >= 2, message="nouvelle boucle en marche")
        self.assertEqual(p.executer("return window.compteBoucle().erreur"), 0)

    def test_un_objet_ou_un_embed_de_la_page_n_a_ni_le_pont_ni_l_acces(self):
        """<object> and <embed> may hold a page of the shell's own origin (the
        policy's default source allows it); like any frame it gets no bridge."""
        self.pilote = Pilote()
        reponse = self.pilote.executer_async(
            "const fini = arguments[0];"
            "const objet = document.createElement('object'); objet.type = 'text/html'; objet.data = 'index.html';"
            "const embed = document.createElement('embed'); embed.type = 'text/html'; embed.src = 'index.html';"
            "document.body.append(objet, embed);"
            "const pret = () => window.length >= 2 && Array.from({length: window.length}, (_, i) => window[i])"
            "  .every(w => { try { return w.document.readyState === 'complete' && w.__moduleCharge; } catch (e) { return false; } });"
            "const attendre = (n) => pret() ? verifier() : n > 0 ? setTimeout(() => attendre(n - 1), 100) : fini('pas charge');"
            "const verifier = () => Promise.all(Array.from({length: window.length}, (_, i) => window[i]).map(w =>"
            "  w.webkit.messageHandlers.pondhaven.postMessage(JSON.stringify({cmd: 'distribution', args: {}}))"
            "   .then(r => [w.location.href, typeof w.__PONDHAVEN__, typeof w.__PONDHAVEN_RECEVOIR__, r])))"
            "  .then(fini, e => fini('rejet ' + e));"
            "attendre(100);"
        )
        refus = '{"err":"acces refuse : distribution (origine non autorisee)"}'
        self.assertEqual(reponse, [["pondhaven-app://localhost/index.html", "undefined", "undefined", refus]] * 2)

    def test_evenements_de_la_page_vers_ses_ecouteurs(self):
        self.pilote = Pilote()
        p = self.pilote
        p.executer_async(
            "const fini = arguments[0]; window.__recu = [];"
            "window.__PONDHAVEN__.listen('essai:ping', e => window.__recu.push(e.payload)).then(u => { window.__arret = u; fini(true); });"
        )
        self.assertEqual(p.invoquer("plugin:event|emit", {"event": "essai:ping", "payload": {"n": 1}}), ("ok", None))
        self.assertEqual(p.invoquer("plugin:event|emit_to", {"target": "main", "event": "essai:ping", "payload": 2}), ("ok", None))
        self.assertEqual(p.invoquer("plugin:event|emit_to", {"target": "autre", "event": "essai:ping", "payload": 3}), ("ok", None))
        attendre(lambda: len(p.executer("return window.__recu")) >= 2, message="deux evenements")
        p.executer_async("const fini = arguments[0]; window.__arret().then(() => fini(true));")
        p.invoquer("plugin:event|emit", {"event": "essai:ping", "payload": 4})
        evenements_parvenus(p)
        self.assertEqual(p.executer("return window.__recu"), [{"n": 1}, 2])


class NavigationEtFenetres(CasE2E):
    def test_navigation_hors_du_shell_refusee_et_lien_externe_ouvert_dans_le_navigateur(self):
        journal = installer_navigateur_factice()
        self.pilote = Pilote()
        p = self.pilote
        depart = p.executer("return location.href")
        p.executer("location.href = 'https://pondhavn.fr/tableau?x=1'; return true")
        attendre(lambda: os.path.exists(journal), message="navigateur lance")
        p.executer("location.href = 'https://example.org/'; return true")
        self.assertEqual(
            p.invoquer("plugin:shell|open", {"path": "http://pondhavn.fr/"}), ("err", "lien refuse : http://pondhavn.fr/")
        )
        time.sleep(1)
        self.assertEqual(p.executer("return location.href"), depart)
        with open(journal) as f:
            self.assertEqual(f.read().split(), ["https://pondhavn.fr/tableau?x=1"])

    def test_un_lien_tres_long_d_un_hote_permis_ne_fait_pas_tomber_le_shell(self):
        journal = installer_navigateur_factice()
        self.pilote = Pilote()
        p = self.pilote
        depart = p.executer("return location.href")
        long = "https://pondhavn.fr/" + "a" * 40000
        p.executer("location.href = arguments[0]; return true", long)
        attendre(lambda: lire_navigateur(journal) == [long], message="lien long ouvert dans le navigateur")
        self.assertEqual(p.invoquer("plugin:shell|open", {"path": long + "b"}), ("ok", None))
        self.assertEqual(p.invoquer("plugin:shell|open", {"path": long + " b"}), ("err", "lien refuse : " + long + " b"))
        attendre(lambda: len(lire_navigateur(journal)) == 2, message="second lien long ouvert")
        self.assertEqual(lire_navigateur(journal), [long, long + "b"])
        self.assertEqual(p.executer("return location.href"), depart)
        self.assertEqual(p.invoquer("distribution"), ("ok", "site"))

    def test_seuls_les_cadres_vont_chez_le_fournisseur_de_paiement(self):
        """Frames may hold the payment provider's hooks host; the main frame
        keeps the shell's page. (Its hosts are out of reach here: a local
        proxy shows which requests the program let through.)"""
        # A proxy that tunnels nothing: it notes each request line and refuses.
        mandataire = Tunnel({})
        try:
            # WebKitWebDriver reaches the program on loopback, not through the proxy.
            self.pilote = Pilote(env={"https_proxy": mandataire.adresse, "http_proxy": mandataire.adresse,
                                      "no_proxy": "127.0.0.1,localhost"})
            p = self.pilote
            p.executer(
                "for (const src of ['https://hooks.stripe.com/cadre', 'https://example.org/cadre']) {"
                "  const cadre = document.createElement('iframe'); cadre.src = src; document.body.appendChild(cadre); }"
                "return true"
            )
            attendre(lambda: "CONNECT hooks.stripe.com:443 HTTP/1.1" in mandataire.lignes, message="cadre du fournisseur")
            time.sleep(1)
            self.assertNotIn("example.org", " ".join(mandataire.lignes))

            p.executer("window.__marque = 'meme document'; location.href = 'https://hooks.stripe.com/x'; return true")
            time.sleep(3)
            self.assertEqual(p.executer("return [location.href, window.__marque]"),
                             ["pondhaven-app://localhost/index.html", "meme document"])
            self.assertEqual(p.invoquer("distribution"), ("ok", "site"))
        finally:
            mandataire.arreter()

    def test_fenetre_principale_taille_fixe_et_actions_sur_la_fenetre_appelante(self):
        self.pilote = Pilote()
        p = self.pilote
        self.assertEqual(p.invoquer("fin_du_lancement"), ("ok", None))
        fenetre = attendre(lambda: len(fenetres_visibles()) == 1 and fenetres_visibles(), message="fenetre principale seule")[0]
        self.assertEqual(p.invoquer("plugin:window|title"), ("ok", "Pondhaven"))
        g = geometrie_x11(fenetre)
        self.assertEqual((g["WIDTH"], g["HEIGHT"]), (860, 640))
        subprocess.run(["xdotool", "windowsize", fenetre, "1200", "900"], check=True)
        time.sleep(0.5)
        g = geometrie_x11(fenetre)
        self.assertEqual((g["WIDTH"], g["HEIGHT"]), (860, 640))
        self.assertEqual(p.invoquer("plugin:window|hide"), ("ok", None))
        attendre(lambda: not fenetres_visibles(), message="fenetre cachee")
        self.assertEqual(p.invoquer("plugin:window|is_visible"), ("ok", False))
        self.assertEqual(p.invoquer("plugin:window|show"), ("ok", None))
        attendre(lambda: fenetres_visibles(), message="fenetre montree")

    def test_fermer_la_fenetre_principale_la_cache_seulement(self):
        self.pilote = Pilote()
        self.pilote.invoquer("fin_du_lancement")
        attendre(lambda: len(fenetres_visibles()) == 1, message="fenetre principale seule")
        subprocess.run(["wmctrl", "-c", "Pondhaven"], check=True)
        attendre(lambda: not fenetres_visibles(), message="fenetre cachee")
        self.assertTrue(programme_en_cours())
        self.assertEqual(self.pilote.invoquer("plugin:window|is_visible"), ("ok", False))


class SortieEtRedemarrage(CasE2E):
    def test_sortie_demandee_par_la_page_sans_code_vaut_zero(self):
        self.pilote = Pilote()
        self.pilote.executer("setTimeout(() => window.__PONDHAVEN__.invoke('plugin:process|exit'), 200); return true")
        attendre(lambda: statuts(), message="fin du programme")
        self.assertEqual(statuts(), [0])

    def test_sortie_demandee_par_la_page_avec_son_code(self):
        self.pilote = Pilote()
        # The page does not wait for a reply: the process ends.
        self.pilote.executer(
            "setTimeout(() => window.__PONDHAVEN__.invoke('plugin:process|exit', {code: 7}), 200); return true"
        )
        attendre(lambda: statuts(), message="fin du programme")
        self.assertEqual(statuts(), [7])

    def test_sigterm_termine_par_le_chemin_ordinaire(self):
        """The end of the desktop session: the window's place is saved, the
        tray's private folder removed, and the exit status is 0."""
        veilleur = Veilleur()
        try:
            self.pilote = Pilote()
            p = self.pilote
            f = montrer_principale(p)
            p.invoquer("fenetre_principale")
            # Places of the main layout's first second are not recorded: a
            # span of time, with nothing to wait on but the clock.
            fin_de_la_pause = time.monotonic() + 1.2
            attendre(lambda: {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"} <= etat_wm(f), message="fenetre agrandie")
            time.sleep(max(0.0, fin_de_la_pause - time.monotonic()))
            demaximiser(f)
            place = stable(lambda: geometrie(f))
            attendre(veilleur.items, message="icone enregistree")
            dossiers = glob.glob(os.path.join(os.environ["XDG_RUNTIME_DIR"], "pondhaven-icone-*"))
            self.assertEqual(len(dossiers), 1)
            effacer_fenetre_json()
            pids = programme_en_cours()
            self.assertEqual(len(pids), 1)
            os.kill(pids[0], signal.SIGTERM)
            attendre(statuts, message="fin du programme")
            self.assertEqual(statuts(), [0])
            self.assertEqual(lire_fenetre_json(), place_json(*place.values(), False))
            self.assertFalse(os.path.exists(dossiers[0]))
        finally:
            veilleur.arreter()

    def test_redemarrage_relance_le_programme(self):
        self.pilote = Pilote()
        pids = attendre(programme_en_cours, message="programme lance")
        ancien = attendre(proprietaire_du_nom, message="nom d'instance unique")
        self.pilote.executer("setTimeout(() => window.__PONDHAVEN__.invoke('plugin:process|restart'), 200); return true")
        # The program executes itself again in the same process: a new
        # program takes the single-instance name and shows its window.
        nouveau = attendre(lambda: (proprietaire_du_nom() or ancien) != ancien and proprietaire_du_nom(), delai=30,
                           message="nouvelle instance")
        self.assertTrue(nouveau.startswith(":"))
        attendre(fenetres_visibles, message="fenetre de la nouvelle instance")
        self.assertEqual(programme_en_cours(), pids)
        self.assertEqual(statuts(), [])


class Inspecteur(CasE2E):
    """The inspector's servers would give any local process the page and its
    channel: only the WebDriver session of a run started with --automation
    opens one, the one it drives the program through."""

    def test_sans_automation_aucun_serveur_de_l_inspecteur_n_ecoute(self):
        ports = {"WEBKIT_INSPECTOR_HTTP_SERVER": port_libre(), "WEBKIT_INSPECTOR_SERVER": port_libre()}
        environnement = dict(os.environ)
        environnement.update({nom: f"127.0.0.1:{port}" for nom, port in ports.items()})
        programme = subprocess.Popen([os.path.join(ICI, "enveloppe.sh")], env=environnement)
        try:
            attendre(proprietaire_du_nom, message="programme lance")
            attendre(fenetres_visibles, delai=30, message="fenetre du programme")
            fin = time.monotonic() + 5
            while time.monotonic() < fin:
                self.assertEqual({nom: ecoute(port) for nom, port in ports.items()},
                                 {nom: False for nom in ports})
                time.sleep(0.5)
        finally:
            terminer_programme()
            programme.wait(30)

    def test_avec_automation_seul_le_serveur_de_la_session_ecoute(self):
        port = port_libre()
        self.pilote = Pilote(env={"WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{port}"})
        self.assertEqual(self.pilote.invoquer("distribution"), ("ok", "site"))
        fin = time.monotonic() + 3
        while time.monotonic() < fin:
            self.assertFalse(ecoute(port))
            time.sleep(0.5)


if __name__ == "__main__":
    unittest.main(verbosity=2)
