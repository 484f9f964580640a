"""A page's own tray icons, end to end: the items a page makes, as a stand-in
tray service on the test bus sees them (properties, menu layout), the clicks
and menu choices that come back to the page as events, removal, an icon made
before the service starts, the shell's own icon beside them, and the icons
freed when the page reloads."""

import os
import unittest

import dbus

from harnais import CasE2E, Pilote, attendre
from outils_fenetres import ecouter, evenements_parvenus, recus
from test_tray import FRANCAIS, Item, Veilleur

IDENTIFIANT = "fr.pondhavn.dashboard"
MENU = [
    {"id": "ouvrir", "text": "Ouvrir le tableau"},
    {"separator": True},
    {"id": "pause", "text": "Mettre_en pause", "enabled": False},
]
MENU_VU = [("standard", "Ouvrir le tableau"), ("separator", ""), ("standard", "Mettre__en pause")]


def proprietes(item):
    p = item.proprietes()
    vues = {k: p.get(k) for k in ("Id", "Title", "Status", "IconName", "ItemIsMenu")}
    return vues | {"ToolTip": str(p["ToolTip"][2]) if "ToolTip" in p else None}


class IconesDeLaPage(CasE2E):
    def setUp(self):
        super().setUp()
        self.veilleur = None

    def tearDown(self):
        super().tearDown()
        if self.veilleur:
            self.veilleur.arreter()

    def items_par_id(self, attendus):
        """{Id: Item} once the service lists exactly the items of `attendus` (their Ids)."""
        def lire():
            items = {}
            for adresse in self.veilleur.items():
                try:
                    item = Item(self.veilleur.bus, adresse)
                    items[str(item.proprietes()["Id"])] = item
                except dbus.exceptions.DBusException:
                    return None
            return items if sorted(items) == sorted(attendus) else None
        return attendre(lire, delai=45, message=f"items {attendus} aupres du service")

    def nouvelle(self, options):
        etat, valeur = self.pilote.invoquer("plugin:tray|new", {"options": options})
        self.assertEqual(etat, "ok", valeur)
        return valeur

    def test_l_icone_de_la_page_son_menu_ses_clics_et_son_retrait(self):
        self.veilleur = Veilleur()
        self.pilote = Pilote()
        programme = self.items_par_id(["main"])["main"]
        avant = proprietes(programme)

        ecouter(self.pilote, "tray:evenement")
        ecouter(self.pilote, "tray:menu")
        icone = self.nouvelle({"id": "etat", "icon": "dialog-information", "tooltip": "Bot en ligne",
                               "title": "Etat du bot", "menu": MENU, "showMenuOnLeftClick": False})
        self.assertEqual(icone["id"], "etat")
        rid = icone["rid"]
        items = self.items_par_id(["main", "etat"])
        page = items["etat"]
        self.assertEqual(proprietes(page), {"Id": "etat", "Title": "Etat du bot", "Status": "Active",
                                            "IconName": "dialog-information", "ItemIsMenu": False,
                                            "ToolTip": "Bot en ligne"})
        self.assertEqual(page.textes(), MENU_VU)
        self.assertEqual([actif for _, _, _, actif in page.entrees()], [True, True, False])

        # The shell's own icon is another item, unchanged.
        self.assertNotEqual(page.nom, programme.nom)
        self.assertEqual(proprietes(programme), avant)
        self.assertEqual(programme.textes(), FRANCAIS)

        # Clicks and a scroll, as the service reports them.
        page.appeler("Activate", dbus.Int32(10), dbus.Int32(20))
        page.appeler("SecondaryActivate", dbus.Int32(1), dbus.Int32(2))
        page.appeler("Scroll", dbus.Int32(-120), "Horizontal")
        page.cliquer("Ouvrir le tableau")
        evenements_parvenus(self.pilote)
        attendre(lambda: len(recus(self.pilote, "tray:menu")) == 1, message="choix du menu")
        self.assertEqual(recus(self.pilote, "tray:evenement"), [
            {"id": "etat", "rid": rid, "type": "activation", "x": 10, "y": 20},
            {"id": "etat", "rid": rid, "type": "activation_secondaire", "x": 1, "y": 2},
            {"id": "etat", "rid": rid, "type": "defilement", "delta": -120, "orientation": "horizontal"},
        ])
        self.assertEqual(recus(self.pilote, "tray:menu"), [{"id": "etat", "rid": rid, "element": "ouvrir"}])

        # Changes reach the service.
        for commande, args in [
            ("set_tooltip", {"tooltip": "Bot arrete"}),
            ("set_title", {"title": "Bot"}),
            ("set_visible", {"visible": False}),
            ("set_show_menu_on_left_click", {"onLeft": True}),
            ("set_icon", {"icon": "dialog-warning"}),
            ("set_icon_as_template", {"asTemplate": True}),
            ("set_menu", {"menu": [{"id": "reprendre", "text": "Reprendre"}]}),
        ]:
            with self.subTest(commande=commande):
                self.assertEqual(self.pilote.invoquer("plugin:tray|" + commande, {"rid": rid, **args}), ("ok", None))
        self.assertEqual(proprietes(page), {"Id": "etat", "Title": "Bot", "Status": "Passive",
                                            "IconName": "dialog-warning", "ItemIsMenu": True,
                                            "ToolTip": "Bot arrete"})
        self.assertEqual(page.textes(), [("standard", "Reprendre")])
        self.assertEqual(self.pilote.invoquer("plugin:tray|set_menu", {"rid": rid, "menu": None}), ("ok", None))
        self.assertEqual(page.textes(), [])

        # Ids: found, unique, and the shell's is not the page's.
        self.assertEqual(self.pilote.invoquer("plugin:tray|get_by_id", {"id": "etat"}), ("ok", {"rid": rid, "id": "etat"}))
        self.assertEqual(self.pilote.invoquer("plugin:tray|get_by_id", {"id": "main"}), ("ok", None))
        etat, message = self.pilote.invoquer("plugin:tray|new", {"options": {"id": "etat"}})
        self.assertEqual((etat, message), ("err", "une icone porte deja l'identifiant etat"))
        etat, message = self.pilote.invoquer("plugin:tray|new", {"options": {"id": "main"}})
        self.assertEqual(etat, "err")
        self.assertIn("reserve a l'icone du programme", message)
        self.assertEqual(self.pilote.invoquer("plugin:tray|remove_by_id", {"id": "main"}),
                         ("err", "aucune icone de zone de notification porte l'identifiant main"))

        # Removed: gone from the service, the shell's icon stays.
        self.assertEqual(self.pilote.invoquer("plugin:tray|remove_by_id", {"id": "etat"}), ("ok", None))
        self.items_par_id(["main"])
        self.assertEqual(self.pilote.invoquer("plugin:tray|get_by_id", {"id": "etat"}), ("ok", None))
        etat, message = self.pilote.invoquer("plugin:tray|set_title", {"rid": rid, "title": "x"})
        self.assertEqual(etat, "err")
        self.assertEqual(proprietes(programme), avant)
        # The id is free again.
        self.assertEqual(self.nouvelle({"id": "etat"})["id"], "etat")
        self.items_par_id(["main", "etat"])

    def test_une_icone_faite_avant_le_service_y_parait_quand_il_demarre_et_revient_apres_lui(self):
        self.pilote = Pilote()
        self.nouvelle({"id": "attente", "title": "En attente"})
        self.veilleur = Veilleur()
        # Both icons appear: the page's and the shell's own.
        item = self.items_par_id(["main", "attente"])["attente"]
        self.assertEqual(str(item.proprietes()["Title"]), "En attente")
        # The service restarts (a panel restarted): the items register again.
        self.veilleur.arreter()
        self.veilleur = Veilleur()
        item = self.items_par_id(["main", "attente"])["attente"]
        self.assertEqual(str(item.proprietes()["Title"]), "En attente")

    def test_le_rechargement_de_la_page_retire_ses_icones(self):
        self.veilleur = Veilleur()
        self.pilote = Pilote()
        self.items_par_id(["main"])
        self.nouvelle({"id": "a"})
        self.nouvelle({"id": "b", "menu": MENU})
        self.items_par_id(["main", "a", "b"])
        self.pilote.executer("location.reload(); return true")
        attendre(lambda: self.pilote.executer(
            "return document.readyState === 'complete' && !!window.__PONDHAVEN__"), message="page rechargee")
        self.items_par_id(["main"])
        self.assertEqual(self.pilote.invoquer("plugin:tray|get_by_id", {"id": "a"}), ("ok", None))
        self.assertEqual(self.nouvelle({"id": "a"})["id"], "a")

    def test_une_image_de_la_page_en_pixels_et_en_fichier_renomme_a_chaque_changement(self):
        self.veilleur = Veilleur()
        self.pilote = Pilote()
        # 2 x 1: opaque red, then half-transparent blue.
        etat, image = self.pilote.invoquer("plugin:image|new", {"rgba": [255, 0, 0, 255, 0, 0, 255, 128],
                                                                 "width": 2, "height": 1})
        self.assertEqual(etat, "ok", image)
        rid = self.nouvelle({"id": "img", "icon": {"image": image}})["rid"]
        item = self.items_par_id(["main", "img"])["img"]
        p = item.proprietes()
        (largeur, hauteur, octets), = p["IconPixmap"]
        self.assertEqual((int(largeur), int(hauteur)), (2, 1))
        self.assertEqual(bytes(octets), bytes([255, 255, 0, 0, 128, 0, 0, 255]))  # ARGB, network order
        dossier = os.path.join(os.environ["XDG_RUNTIME_DIR"], IDENTIFIANT, "icones-tray")
        self.assertEqual(str(p["IconThemePath"]), dossier)
        premier = os.path.join(dossier, str(p["IconName"]) + ".png")
        self.assertEqual(os.stat(premier).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(dossier).st_mode & 0o777, 0o700)
        with open(premier, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

        # A change gets a new name; the old file goes.
        self.assertEqual(self.pilote.invoquer("plugin:tray|set_icon_with_as_template",
                                              {"rid": rid, "icon": image, "asTemplate": False}), ("ok", None))
        second = os.path.join(dossier, str(item.proprietes()["IconName"]) + ".png")
        self.assertNotEqual(second, premier)
        self.assertTrue(os.path.exists(second))
        self.assertFalse(os.path.exists(premier))

        # Another directory of the shell's: the file moves there.
        cache = os.path.join(os.environ["XDG_CACHE_HOME"], IDENTIFIANT, "tray")
        self.assertEqual(self.pilote.invoquer("plugin:tray|set_temp_dir_path", {"rid": rid, "path": cache}),
                         ("ok", None))
        p = item.proprietes()
        self.assertEqual(str(p["IconThemePath"]), cache)
        troisieme = os.path.join(cache, str(p["IconName"]) + ".png")
        self.assertTrue(os.path.exists(troisieme))
        self.assertFalse(os.path.exists(second))

        # An image of another kind of resource, or gone, is refused.
        self.assertEqual(self.pilote.invoquer("plugin:tray|set_icon", {"rid": rid, "icon": rid})[0], "err")
        self.assertEqual(self.pilote.invoquer("plugin:resources|close", {"rid": image}), ("ok", None))
        self.assertEqual(self.pilote.invoquer("plugin:tray|set_icon", {"rid": rid, "icon": image})[0], "err")

        # The icon's file goes with it.
        self.assertEqual(self.pilote.invoquer("plugin:tray|remove_by_id", {"id": "img"}), ("ok", None))
        self.items_par_id(["main"])
        self.assertEqual(os.listdir(cache), [])

    def test_le_dossier_des_images_reste_sous_ceux_du_programme(self):
        self.pilote = Pilote()
        rid = self.nouvelle({})["rid"]
        runtime = os.path.join(os.environ["XDG_RUNTIME_DIR"], IDENTIFIANT)
        cache = os.path.join(os.environ["XDG_CACHE_HOME"], IDENTIFIANT)
        ailleurs = os.path.join(os.environ["HOME"], "ailleurs")
        os.makedirs(os.path.join(runtime), exist_ok=True)
        os.makedirs(ailleurs, exist_ok=True)
        os.symlink(ailleurs, os.path.join(runtime, "lien"))
        try:
            for chemin, accepte in [
                (os.path.join(runtime, "icones"), True),
                (os.path.join(cache, "a", "b"), True),
                (None, True),
                ("/tmp", False),
                (os.path.join(runtime, "..", "autre"), False),
                (os.path.join(runtime, "lien", "x"), False),
                ("relatif", False),
                (42, False),
            ]:
                with self.subTest(chemin=chemin):
                    etat, message = self.pilote.invoquer("plugin:tray|set_temp_dir_path", {"rid": rid, "path": chemin})
                    self.assertEqual(etat == "ok", accepte, message)
            self.assertTrue(os.path.isdir(os.path.join(cache, "a", "b")))
            self.assertEqual(os.stat(os.path.join(cache, "a")).st_mode & 0o777, 0o700)
            self.assertEqual(os.listdir(ailleurs), [])
        finally:
            os.unlink(os.path.join(runtime, "lien"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
