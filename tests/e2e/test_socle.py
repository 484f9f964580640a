"""The shell's spine, end to end: pages served under the security policy,
the command channel and its gate, events, navigation, windows, exit and
restart."""

import os
import subprocess
import time
import unittest

from harnais import (CasE2E, Pilote, attendre, fenetres_visibles, geometrie_x11, programme_en_cours,
                     proprietaire_du_nom, statuts)


def installer_navigateur_factice():
    """Makes a desktop entry the default https handler; it writes each URL it is given to a file."""
    racine = os.environ["PONDHAVEN_E2E_RACINE"]
    journal = os.path.join(racine, "navigateur.log")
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
        # The style element got the response's nonce in place of the placeholder.
        self.assertIn(f'<style nonce="{nonce1}">', premiere["corps"])
        self.assertNotIn("__PONDHAVEN_NONCE", premiere["corps"])
        self.assertEqual(absente["statut"], 404)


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
            ("commande permise pas encore construite", "plugin:http|fetch", {},
             ("err", "commande plugin:http|fetch pas encore disponible")),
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
        time.sleep(0.5)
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
