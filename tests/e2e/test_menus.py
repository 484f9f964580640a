"""Menus a page builds, end to end in the real program under openbox: a
context menu popped up and clicked with the pointer, a check item that
toggles, a window's menu bar answering a keyboard shortcut, a predefined
copy item that copies the page's selection to the X clipboard, the
refusals, the freeing of a page's menus when it is replaced, and the memory
of many menus made and let go."""

import os
import subprocess
import time
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from harnais import CasE2E, Pilote, attendre, programme_en_cours, statuts
from outils_fenetres import (ecouter, evenements_parvenus, geometrie, indications_taille, montrer_principale,
                             popups, recus)


def menu(p, commande, args=None):
    return p.invoquer("plugin:menu|" + commande, args)


def ok(resultat):
    statut, valeur = resultat
    assert statut == "ok", valeur
    return valeur


def fenetre_popup():
    """Geometry of the mapped popup menu window, or None."""
    trouvees = popups()
    return trouvees[0] if trouvees else None


def cliquer_element(popup, rang, nombre):
    """Clicks the middle of the rang-th of `nombre` items of equal height."""
    hauteur = popup["hauteur"] / nombre
    x = popup["x"] + popup["largeur"] // 2
    y = int(popup["y"] + hauteur * (rang + 0.5))
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
    time.sleep(0.2)  # the item lights up under the pointer before the click
    subprocess.run(["xdotool", "click", "1"], check=True)


def pixels_rouges(zone):
    """How many pure red pixels the screen shows in `zone` (a popup's geometry)."""
    png = subprocess.run(["/usr/bin/import", "-window", "root", "-crop",
                          f"{zone['largeur']}x{zone['hauteur']}+{zone['x']}+{zone['y']}", "png:-"],
                         capture_output=True, check=True, timeout=30).stdout
    chargeur = GdkPixbuf.PixbufLoader.new_with_type("png")
    chargeur.write(png)
    chargeur.close()
    image = chargeur.get_pixbuf()
    pixels, pas, canaux = image.get_pixels(), image.get_rowstride(), image.get_n_channels()
    return sum(1 for y in range(image.get_height()) for x in range(image.get_width())
               if tuple(pixels[y * pas + x * canaux: y * pas + x * canaux + 3]) == (255, 0, 0))


def attendre_action(p, nombre):
    return attendre(lambda: len(recus(p, "menu:action")) >= nombre and recus(p, "menu:action"),
                    message=f"{nombre} evenement(s) menu:action")


def presse_papiers():
    r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True, timeout=10)
    return r.stdout if r.returncode == 0 else None


def hauteur_x(fenetre):
    return geometrie(fenetre)["hauteur"]


class Menus(CasE2E):
    def setUp(self):
        super().setUp()
        self.pilote = Pilote()
        self.principale = montrer_principale(self.pilote)
        ecouter(self.pilote, "menu:action")

    def test_un_menu_contextuel_clique_a_la_souris_nomme_l_element_a_la_page_et_coche_la_case(self):
        p = self.pilote
        rid = ok(menu(p, "new", {"kind": "menu", "items": [
            {"id": "ouvrir", "text": "Ouvrir"},
            {"kind": "check", "id": "gras", "text": "Gras", "checked": False},
            {"kind": "submenu", "id": "plus", "text": "Plus", "items": [{"id": "cache", "text": "Cache"}]},
            {"kind": "icon", "id": "enregistrer", "text": "Enregistrer", "icon": "document-save"},
        ]}))
        self.assertIsInstance(rid, int)
        page = geometrie(self.principale)

        ok(menu(p, "popup", {"rid": rid, "at": {"x": 40, "y": 30}}))
        popup = attendre(fenetre_popup, message="menu contextuel montre")
        # Where the page asked, in its own pixels (openbox frames the window).
        self.assertLessEqual(abs(popup["x"] - (page["x"] + 40)), 12, (popup, page))
        cliquer_element(popup, 1, 4)
        (action,) = attendre_action(p, 1)
        self.assertEqual(action["id"], "gras")
        self.assertIs(action["checked"], True)
        gras = action["rid"]
        self.assertEqual(ok(menu(p, "is_checked", {"rid": gras})), True)
        attendre(lambda: not fenetre_popup(), message="menu contextuel referme")

        # A second click unchecks it; the first item gives its own id.
        ok(menu(p, "popup", {"rid": rid, "at": {"x": 40, "y": 30}}))
        cliquer_element(attendre(fenetre_popup, message="menu montre"), 1, 4)
        attendre_action(p, 2)
        self.assertIs(recus(p, "menu:action")[1]["checked"], False)
        self.assertEqual(ok(menu(p, "is_checked", {"rid": gras})), False)
        attendre(lambda: not fenetre_popup(), message="menu contextuel referme")

        # At the pointer this time, the page having checked the box itself.
        ok(menu(p, "set_checked", {"rid": gras, "checked": True}))
        x, y = page["x"] + 300, page["y"] + 200
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
        ok(menu(p, "popup", {"rid": rid}))
        popup = attendre(fenetre_popup, message="menu au pointeur")
        self.assertLessEqual(abs(popup["x"] - x) + abs(popup["y"] - y), 12, (popup, x, y))
        cliquer_element(popup, 0, 4)
        attendre_action(p, 3)
        evenements_parvenus(p)
        self.assertEqual(recus(p, "menu:action")[2], {"id": "ouvrir", "rid": recus(p, "menu:action")[2]["rid"]})
        self.assertEqual(len(recus(p, "menu:action")), 3)
        self.assertEqual(ok(menu(p, "is_checked", {"rid": gras})), True)

    def test_l_icone_faite_d_une_image_de_la_page_se_voit_dans_le_menu_contextuel(self):
        p = self.pilote
        rouge = ok(p.invoquer("plugin:image|new", {"rgba": [255, 0, 0, 255] * 4, "width": 2, "height": 2}))
        rid = ok(menu(p, "new", {"kind": "menu", "items": [
            {"kind": "icon", "id": "etat", "text": "Etat du bot"},
            {"id": "autre", "text": "Autre"},
        ]}))
        etat = ok(menu(p, "get", {"rid": rid, "id": "etat"}))["rid"]
        vus = []
        for icone in [None, {"image": rouge}, "dialog-warning", rouge]:
            ok(menu(p, "set_icon", {"rid": etat, "icon": icone}))
            ok(menu(p, "popup", {"rid": rid, "at": {"x": 40, "y": 30}}))
            popup = attendre(fenetre_popup, message="menu contextuel montre")
            time.sleep(0.3)  # drawn once mapped
            vus.append(pixels_rouges(popup))
            subprocess.run(["xdotool", "key", "Escape"], check=True)
            attendre(lambda: not fenetre_popup(), message="menu contextuel referme")
        # The image, scaled to the menu's 16 x 16, in both forms of its number.
        sans, objet, theme, numero = vus
        self.assertEqual((sans, theme), (0, 0), vus)
        self.assertGreaterEqual(objet, 16 * 16, vus)
        self.assertEqual(objet, numero, vus)
        self.assertEqual(ok(menu(p, "items", {"rid": rid}))[0]["image"], True)

    def test_la_barre_d_une_fenetre_repond_au_clavier_et_la_page_garde_sa_taille(self):
        p = self.pilote
        avant = geometrie(self.principale)
        self.assertEqual((avant["largeur"], avant["hauteur"]), (860, 640))
        rid = ok(menu(p, "new", {"kind": "menu", "items": [
            {"kind": "submenu", "text": "Fichier", "items": [
                {"id": "enregistrer", "text": "Enregistrer", "accelerator": "CmdOrCtrl+S"},
                {"kind": "check", "id": "gras", "text": "Gras", "accelerator": "Ctrl+B"},
                {"kind": "predefined", "item": "separator"},
                {"id": "inactif", "text": "Inactif", "accelerator": "Ctrl+I", "enabled": False},
            ]},
        ]}))
        ok(menu(p, "set_as_window_menu", {"rid": rid}))
        barre = attendre(lambda: (h := hauteur_x(self.principale) - 640) > 0 and h, message="barre de menus")
        self.assertLess(barre, 80)
        # The page keeps 860 x 640; the window, fixed, grows by the bar alone.
        self.assertEqual(p.executer("return [window.innerWidth, window.innerHeight]"), [860, 640])
        self.assertEqual(indications_taille(self.principale),
                         {"min": (860, 640 + barre), "max": (860, 640 + barre)})
        self.assertEqual(ok(p.invoquer("plugin:window|inner_size")), {"width": 860, "height": 640})

        subprocess.run(["xdotool", "windowactivate", "--sync", self.principale], check=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+s"], check=True)
        (action,) = attendre_action(p, 1)
        self.assertEqual(action["id"], "enregistrer")
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+b"], check=True)
        attendre_action(p, 2)
        self.assertEqual(recus(p, "menu:action")[1]["checked"], True)
        # A disabled item's shortcut does nothing.
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+i"], check=True)
        evenements_parvenus(p)
        self.assertEqual([a["id"] for a in recus(p, "menu:action")], ["enregistrer", "gras"])

        # A new shortcut replaces the old one; the bar goes when asked.
        enregistrer = ok(menu(p, "get", {"rid": rid, "id": "enregistrer"}))["rid"]
        ok(menu(p, "set_accelerator", {"rid": enregistrer, "accelerator": "F5"}))
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+s"], check=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "F5"], check=True)
        attendre_action(p, 3)
        evenements_parvenus(p)
        self.assertEqual([a["id"] for a in recus(p, "menu:action")], ["enregistrer", "gras", "enregistrer"])
        ok(menu(p, "set_as_window_menu", {"rid": None}))
        attendre(lambda: hauteur_x(self.principale) == 640, message="barre retiree")
        self.assertEqual(indications_taille(self.principale), {"min": (860, 640), "max": (860, 640)})

        # The application menu shows on every window; the window's own comes first.
        defaut = ok(menu(p, "create_default"))
        ok(menu(p, "set_as_app_menu", {"rid": defaut}))
        attendre(lambda: hauteur_x(self.principale) > 640, message="menu de l'application")
        self.assertEqual([e["text"] for e in ok(menu(p, "items", {"rid": defaut}))],
                         ["Fichier", "Edition", "Fenetre", "Aide"])
        ok(menu(p, "set_as_app_menu", {"rid": None}))
        attendre(lambda: hauteur_x(self.principale) == 640, message="menu de l'application retire")

    def test_l_element_predefini_copier_copie_la_selection_de_la_page(self):
        p = self.pilote
        texte = "texte a copier " + str(os.getpid())
        p.executer("const e = document.getElementById('etat'); e.textContent = arguments[0];"
                   "getSelection().selectAllChildren(e); return true", texte)
        rid = ok(menu(p, "new", {"kind": "menu", "items": [{"kind": "predefined", "item": "copy"}]}))
        self.assertEqual(ok(menu(p, "items", {"rid": rid}))[0]["text"], "Copier")
        self.assertNotEqual(presse_papiers(), texte)
        ok(menu(p, "popup", {"rid": rid, "at": {"x": 20, "y": 20}}))
        cliquer_element(attendre(fenetre_popup, message="menu montre"), 0, 1)
        attendre(lambda: presse_papiers() == texte, message="selection copiee dans le presse-papiers")
        evenements_parvenus(p)
        self.assertEqual(recus(p, "menu:action"), [])  # a predefined item acts alone

    def test_l_element_predefini_quitter_passe_par_la_garde(self):
        p = self.pilote
        ecouter(p, "bureau:quitter")
        rid = ok(menu(p, "new", {"kind": "menu", "items": [{"kind": "predefined", "item": "quit"}]}))
        self.assertEqual(p.invoquer("garde_armer", {"armee": True}), ("ok", None))
        ok(menu(p, "popup", {"rid": rid, "at": {"x": 20, "y": 20}}))
        cliquer_element(attendre(fenetre_popup, message="menu montre"), 0, 1)
        # Armed, the guard tells the page instead of quitting.
        attendre(lambda: recus(p, "bureau:quitter"), message="bureau:quitter recu")
        evenements_parvenus(p)
        self.assertEqual(recus(p, "bureau:quitter"), [None])
        self.assertEqual(statuts(), [])
        self.assertTrue(programme_en_cours())
        # Disarmed, the same item ends the program.
        self.assertEqual(p.invoquer("garde_armer", {"armee": False}), ("ok", None))
        attendre(lambda: not fenetre_popup(), message="menu referme")
        ok(menu(p, "popup", {"rid": rid, "at": {"x": 20, "y": 20}}))
        cliquer_element(attendre(fenetre_popup, message="menu montre"), 0, 1)
        attendre(lambda: statuts() == [0], delai=20, message="fin du programme")

    def test_lecture_et_modification_des_elements(self):
        p = self.pilote
        rid = ok(menu(p, "new", {"kind": "menu", "items": [{"id": "a", "text": "A"}]}))
        b = ok(menu(p, "new", {"id": "b", "text": "B", "accelerator": "Ctrl+Alt+Delete"}))
        c = ok(menu(p, "new", {"kind": "check", "id": "c", "text": "C", "checked": True}))
        ok(menu(p, "append", {"rid": rid, "items": [b]}))
        ok(menu(p, "prepend", {"rid": rid, "items": c}))
        ok(menu(p, "insert", {"rid": rid, "items": [{"kind": "predefined", "item": "separator"}], "position": 1}))
        self.assertEqual([e.get("id") or e.get("item") for e in ok(menu(p, "items", {"rid": rid}))],
                         ["c", "separator", "a", "b"])
        self.assertEqual(ok(menu(p, "items", {"rid": rid}))[3],
                         {"rid": b, "kind": "item", "id": "b", "text": "B", "enabled": True,
                          "accelerator": "Ctrl+Alt+Delete"})
        ok(menu(p, "set_text", {"rid": b, "text": "Bis"}))
        self.assertEqual(ok(menu(p, "text", {"rid": b})), "Bis")
        ok(menu(p, "set_enabled", {"rid": b, "enabled": False}))
        self.assertEqual(ok(menu(p, "is_enabled", {"rid": b})), False)
        ok(menu(p, "remove", {"rid": rid, "item": c}))
        a = ok(menu(p, "remove_at", {"rid": rid, "position": 1}))
        self.assertEqual(ok(menu(p, "text", {"rid": a})), "A")
        self.assertEqual([e.get("id") or e.get("item") for e in ok(menu(p, "items", {"rid": rid}))],
                         ["separator", "b"])
        self.assertIsNone(ok(menu(p, "get", {"rid": rid, "id": "absent"})))
        icone = ok(menu(p, "new", {"kind": "icon", "text": "I", "icon": "edit-copy"}))
        ok(menu(p, "set_icon", {"rid": icone, "icon": "edit-paste"}))
        ok(menu(p, "append", {"rid": rid, "items": icone}))
        self.assertEqual(ok(menu(p, "items", {"rid": rid}))[2]["icon"], "edit-paste")
        # Taken out, an element goes into another menu; closed, its number is gone.
        autre = ok(menu(p, "new", {"kind": "menu"}))
        ok(menu(p, "append", {"rid": autre, "items": [c, a]}))
        self.assertEqual(len(ok(menu(p, "items", {"rid": autre}))), 2)
        self.assertEqual(p.invoquer("plugin:resources|close", {"rid": a}), ("ok", None))
        self.assertEqual(menu(p, "text", {"rid": a}), ("err", f"ressource {a} deja fermee"))
        self.assertEqual(len(ok(menu(p, "items", {"rid": autre}))), 2)  # the menu still holds it

    def test_les_refus_disent_pourquoi(self):
        p = self.pilote
        rid = ok(menu(p, "new", {"kind": "menu", "items": [{"id": "a", "text": "A"}]}))
        element = ok(menu(p, "new", {"text": "E"}))
        sous = ok(menu(p, "new", {"kind": "submenu", "text": "S"}))
        ferme = ok(menu(p, "new", {"text": "F"}))
        ok(p.invoquer("plugin:resources|close", {"rid": ferme}))
        cas = [
            ("set_as_help_menu_for_nsapp", {}, "plugin:menu|set_as_help_menu_for_nsapp : pas disponible sur Linux"),
            ("set_as_windows_menu_for_nsapp", {"rid": rid},
             "plugin:menu|set_as_windows_menu_for_nsapp : pas disponible sur Linux"),
            ("new", {"kind": "radio"}, "genre inconnu \"radio\""),
            ("new", {"text": "x", "accelerator": "Ctrl+Ctrl+A"}, "modificateur repete"),
            ("new", {"text": "x", "accelerator": "Ctrl+"}, "touche manquante"),
            ("new", {"kind": "predefined", "item": "print"}, "element predefini inconnu \"print\""),
            ("new", {"kind": "menu", "items": [{"text": "x", "acclerator": "F5"}]}, "cle \"acclerator\" inconnue"),
            ("set_checked", {"rid": element, "checked": True}, "seul un element a cocher"),
            ("append", {"rid": rid, "items": [rid]}, "un menu ne se met pas dans un autre"),
            ("append", {"rid": sous, "items": [sous]}, "ne se met pas en lui-meme"),
            ("append", {"rid": element, "items": []}, "menu ou sous-menu attendu, item recu"),
            ("remove_at", {"rid": rid, "position": 5}, "position 5 hors du menu (1 elements)"),
            ("insert", {"rid": rid, "items": [element], "position": 3}, "position 3 hors du menu (1 elements)"),
            ("insert", {"rid": rid, "items": [element], "position": -1}, "cle \"position\""),
            ("popup", {"rid": element}, "menu ou sous-menu attendu"),
            ("popup", {"rid": rid, "at": {"x": 1}}, "cle \"at\""),
            ("set_as_window_menu", {"rid": sous}, "menu attendu, element de menu recu"),
            ("text", {"rid": ferme}, f"ressource {ferme} deja fermee"),
            ("text", {"rid": rid}, "un menu n'a pas de texte"),
            ("set_icon", {"rid": element, "icon": "edit-copy"}, "seul un element a icone"),
            ("set_icon", {"rid": element, "icon": "../../x"}, "cle \"icon\""),
            ("remove", {"rid": rid, "item": element}, "n'est pas dans ce menu"),
            ("get", {"rid": rid}, "cle \"id\" manquante"),
        ]
        for commande, args, attendu in cas:
            with self.subTest(commande=commande, args=args):
                statut, message = menu(p, commande, args)
                self.assertEqual(statut, "err", message)
                self.assertIn(attendu, message)
        # A refused append leaves the menu as it was, even when part of the list was good.
        self.assertEqual(menu(p, "append", {"rid": rid, "items": [element, rid]})[0], "err")
        self.assertEqual([e["id"] for e in ok(menu(p, "items", {"rid": rid}))], ["a"])
        ok(menu(p, "append", {"rid": rid, "items": [element]}))

    def test_une_page_remplacee_emporte_ses_menus_et_sa_barre(self):
        p = self.pilote
        rid = ok(menu(p, "new", {"kind": "menu", "items": [{"kind": "submenu", "text": "Fichier", "items": [
            {"id": "enregistrer", "text": "Enregistrer", "accelerator": "Ctrl+S"}]}]}))
        ok(menu(p, "set_as_window_menu", {"rid": rid}))
        attendre(lambda: hauteur_x(self.principale) > 640, message="barre de menus")
        ok(menu(p, "popup", {"rid": rid, "at": {"x": 30, "y": 30}}))
        attendre(fenetre_popup, message="menu montre")
        p.executer("location.reload(); return true")
        time.sleep(0.5)
        attendre(lambda: p.executer("return document.readyState === 'complete' && !!window.__PONDHAVEN__"),
                 message="page rechargee")
        attendre(lambda: hauteur_x(self.principale) == 640, message="barre retiree au rechargement")
        attendre(lambda: not fenetre_popup(), message="menu contextuel retire")
        self.assertEqual(menu(p, "items", {"rid": rid}), ("err", f"ressource {rid} deja fermee"))
        # The old shortcut reaches no one.
        ecouter(p, "menu:action")
        subprocess.run(["xdotool", "windowactivate", "--sync", self.principale], check=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+s"], check=True)
        evenements_parvenus(p)
        self.assertEqual(recus(p, "menu:action"), [])


def rss_ko(pid):
    with open(f"/proc/{pid}/status") as f:
        for ligne in f:
            if ligne.startswith("VmRSS:"):
                return int(ligne.split()[1])
    return 0


CYCLES = """
const [n, fini] = arguments;
const inv = (c, a) => window.__PONDHAVEN__.invoke(c, a);
(async () => {
  for (let i = 0; i < n; i++) {
    const rid = await inv('plugin:menu|new', {kind: 'menu', items: [
      {id: 'a', text: 'A', accelerator: 'Ctrl+A'},
      {kind: 'check', id: 'b', text: 'B', checked: true},
      {kind: 'submenu', text: 'S', items: [{kind: 'icon', text: 'I', icon: 'edit-copy'},
                                           {kind: 'predefined', item: 'copy'}]}]});
    await inv('plugin:menu|set_as_window_menu', {rid});
    await inv('plugin:menu|set_as_window_menu', {rid: null});
    await inv('plugin:resources|close', {rid});
  }
  fini('ok');
})().catch(e => fini(String(e)));
"""


class MemoireMenus(CasE2E):
    # Under AddressSanitizer (scripts/e2e-sanitizers.sh) freed memory waits in
    # the sanitizer's quarantine before it is reused, so the resident size
    # grows by design; leaks there are LeakSanitizer's to find.
    @unittest.skipIf(os.environ.get("PONDHAVEN_E2E_RAPPORTS"), "taille residente sans sens sous AddressSanitizer")
    def test_dix_mille_menus_faits_montres_et_fermes(self):
        self.pilote = p = Pilote()
        montrer_principale(p)
        (pid,) = programme_en_cours()
        self.assertEqual(p._requete("POST", f"/session/{p.session}/timeouts", {"script": 600000}), None)
        self.assertEqual(p.executer_async(CYCLES, 1000), "ok")  # warm-up: caches, pools, theme
        avant = rss_ko(pid)
        debut = time.monotonic()
        self.assertEqual(p.executer_async(CYCLES, 10000), "ok")
        duree = time.monotonic() - debut
        apres = rss_ko(pid)
        print(f"\n[banc] menus : 10000 cycles (nouveau menu de 5 elements, barre montree puis retiree, ferme) "
              f"en {duree:.1f} s ; RSS avant {avant} ko, apres {apres} ko, ecart {apres - avant:+d} ko", flush=True)
        # Not a time limit: a leak of the widgets of each cycle (a bar of
        # five items is tens of kilobytes) would show as hundreds of megabytes.
        self.assertLess(apres - avant, 32 * 1024)


if __name__ == "__main__":
    unittest.main(verbosity=2)
