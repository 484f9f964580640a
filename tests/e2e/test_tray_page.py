"""A page's own tray icons, end to end: the items a page makes, as a stand-in
tray service on the test bus sees them (properties, menu layout), the clicks
and menu choices that come back to the page as events, removal, an icon made
before the service starts, the shell's own icon beside them, and the icons
freed when the page reloads."""

import os
import unittest

import dbus
import dbus.mainloop.glib
import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402

from harnais import CasE2E, Pilote, attendre, programme_en_cours, statuts  # noqa: E402
from outils_fenetres import ecouter, evenements_parvenus, quitter_depuis_la_page, recus  # noqa: E402
from test_tray import FRANCAIS, Item, Veilleur  # noqa: E402

DBUSMENU = "com.canonical.dbusmenu"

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


def arbre(noeud):
    """A dbusmenu layout node as {"id", "label", "type", ... , "enfants"}: what a tray host draws."""
    identifiant, props, enfants = noeud
    vu = {"id": int(identifiant)}
    for cle, valeur in props.items():
        cle = str(cle)
        if cle == "icon-data":
            vu[cle] = bytes(valeur)
        elif cle == "shortcut":
            vu[cle] = [[str(t) for t in touches] for touches in valeur]
        elif isinstance(valeur, dbus.Boolean):
            vu[cle] = bool(valeur)
        elif isinstance(valeur, (dbus.Int32, dbus.UInt32)):
            vu[cle] = int(valeur)
        else:
            vu[cle] = str(valeur)
    vu["enfants"] = [arbre(e) for e in enfants]
    return vu


def menu_de(item):
    """(revision, tree) of the item's whole menu, read over dbusmenu."""
    revision, racine = item._menu().GetLayout(0, -1, dbus.Array([], signature="s"))
    return int(revision), arbre(racine)


def resume(noeud):
    """(label, toggle-state or None, enabled, children) of each entry, without numbers or icons."""
    return [(e.get("label", e.get("type")), e.get("toggle-state"), e.get("enabled"), resume(e))
            for e in noeud["enfants"]]


def entree(noeud, libelle):
    for e in noeud["enfants"]:
        if e.get("label") == libelle:
            return e
        if (trouve := entree(e, libelle)) is not None:
            return trouve
    return None


def cliquer_id(item, identifiant):
    item._menu().Event(dbus.Int32(identifiant), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))


class SignauxMenu:
    """The dbusmenu signals an item sends, as a tray host receives them (on
    a connection of its own with a main loop)."""

    def __init__(self, item):
        self.bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"],
                                          mainloop=dbus.mainloop.glib.DBusGMainLoop())
        self.recus = []
        chemin = item.objet.Get("org.kde.StatusNotifierItem", "Menu", dbus_interface=dbus.PROPERTIES_IFACE)
        self.bus.add_signal_receiver(lambda *args, membre=None: self.recus.append((str(membre), args)),
                                     dbus_interface=DBUSMENU, bus_name=item.nom, path=str(chemin),
                                     member_keyword="membre")
        # The match rule is in place once a round trip to the bus is done.
        self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus").GetId(
            dbus_interface="org.freedesktop.DBus")

    def vider(self):
        while GLib.MainContext.default().iteration(False):
            pass

    def attendre(self, membre, condition=lambda args: True, message=None):
        def lire():
            self.vider()
            return [args for m, args in self.recus if m == membre and condition(args)] or None
        return attendre(lire, message=message or f"signal {membre}")

    def effacer(self):
        self.vider()
        self.recus.clear()

    def fermer(self):
        self.bus.close()


def proprietes_envoyees(args):
    """{id: {property: value}} of an ItemsPropertiesUpdated signal."""
    return {int(i): {str(k): v for k, v in p.items()} for i, p in args[0]}


def pixels_png(octets):
    chargeur = GdkPixbuf.PixbufLoader.new_with_type("png")
    chargeur.write(octets)
    chargeur.close()
    image = chargeur.get_pixbuf()
    return image.get_width(), image.get_height(), image.get_pixels()[:4]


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

    def menu(self, commande, args=None):
        etat, valeur = self.pilote.invoquer("plugin:menu|" + commande, args)
        self.assertEqual(etat, "ok", valeur)
        return valeur

    def test_un_menu_de_la_page_dans_l_icone_suit_ses_changements_et_nomme_ses_choix(self):
        self.veilleur = Veilleur()
        self.pilote = Pilote()
        self.items_par_id(["main"])
        ecouter(self.pilote, "menu:action")
        ecouter(self.pilote, "tray:menu")
        etat, rouge = self.pilote.invoquer("plugin:image|new", {"rgba": [255, 0, 0, 255] * 4, "width": 2, "height": 2})
        self.assertEqual(etat, "ok", rouge)
        rid_menu = self.menu("new", {"kind": "menu", "items": [
            {"id": "ouvrir", "text": "Ouvrir le tableau"},
            {"kind": "check", "id": "muet", "text": "Muet", "checked": False},
            {"kind": "submenu", "id": "plus", "text": "Plus", "items": [
                {"id": "journal", "text": "Journal", "accelerator": "Ctrl+J"},
                {"id": "inactif", "text": "Inactif", "enabled": False},
            ]},
            {"kind": "predefined", "item": "separator"},
            {"kind": "icon", "id": "etat", "text": "Etat", "icon": {"image": rouge}},
        ]})
        rid = self.nouvelle({"id": "bot", "menu": rid_menu})["rid"]
        item = self.items_par_id(["main", "bot"])["bot"]
        signaux = SignauxMenu(item)
        self.addCleanup(signaux.fermer)

        revision, racine = menu_de(item)
        self.assertEqual(resume(racine), [
            ("Ouvrir le tableau", None, True, []),
            ("Muet", 0, True, []),
            ("Plus", None, True, [("Journal", None, True, []), ("Inactif", None, False, [])]),
            ("separator", None, True, []),
            ("Etat", None, True, []),
        ])
        self.assertEqual(entree(racine, "Muet")["toggle-type"], "checkmark")
        self.assertEqual(entree(racine, "Plus")["children-display"], "submenu")
        self.assertEqual(entree(racine, "Journal")["shortcut"], [["Control", "j"]])
        # The image reaches the host as a PNG of the menu's icon size, red.
        self.assertEqual(pixels_png(entree(racine, "Etat")["icon-data"]), (16, 16, bytes([255, 0, 0, 255])))

        # Choices reach the page as the menus' own event, by the item's id;
        # "tray:menu" is the list form's only.
        cliquer_id(item, entree(racine, "Muet")["id"])
        cliquer_id(item, entree(racine, "Inactif")["id"])  # greyed out: a host's click does nothing
        cliquer_id(item, entree(racine, "Journal")["id"])
        attendre(lambda: len(recus(self.pilote, "menu:action")) == 2, message="deux choix du menu")
        muet, journal = recus(self.pilote, "menu:action")
        self.assertEqual((muet["id"], muet["checked"], journal["id"]), ("muet", True, "journal"))
        self.assertNotIn("checked", journal)
        self.assertEqual(self.menu("is_checked", {"rid": muet["rid"]}), True)
        # The host is told the new mark without asking.
        envoyees = signaux.attendre("ItemsPropertiesUpdated", message="coche envoyee a l'hote")
        self.assertEqual(proprietes_envoyees(envoyees[-1])[entree(racine, "Muet")["id"]]["toggle-state"], 1)
        self.assertEqual(entree(menu_de(item)[1], "Muet")["toggle-state"], 1)

        # Changes made in place reach the host: texts, states and marks as
        # properties, new and removed elements as a new layout.
        signaux.effacer()
        ouvrir = self.menu("get", {"rid": rid_menu, "id": "ouvrir"})["rid"]
        self.menu("set_text", {"rid": ouvrir, "text": "Ouvrir_vite"})
        self.menu("set_enabled", {"rid": ouvrir, "enabled": False})
        self.menu("set_checked", {"rid": muet["rid"], "checked": False})
        numero_ouvrir = entree(racine, "Ouvrir le tableau")["id"]
        signaux.attendre("ItemsPropertiesUpdated",
                         lambda args: proprietes_envoyees(args).get(numero_ouvrir, {}).get("enabled") is not None
                         and not proprietes_envoyees(args)[numero_ouvrir]["enabled"], message="etat envoye a l'hote")
        _, racine = menu_de(item)
        self.assertEqual(resume(racine)[:2], [("Ouvrir__vite", None, False, []), ("Muet", 0, True, [])])
        self.assertEqual(entree(racine, "Ouvrir__vite")["id"], numero_ouvrir)
        numero_muet = entree(racine, "Muet")["id"]

        self.menu("append", {"rid": rid_menu, "items": [{"id": "ajout", "text": "Ajoute"}]})
        (nouvelle, _), = signaux.attendre("LayoutUpdated", message="nouvelle disposition")
        revision_apres, racine = menu_de(item)
        self.assertGreater(int(nouvelle), revision)
        self.assertEqual(revision_apres, int(nouvelle))
        self.assertEqual(resume(racine)[-1], ("Ajoute", None, True, []))
        # A number of the old layout no longer names anything.
        cliquer_id(item, numero_muet)
        plus = self.menu("get", {"rid": rid_menu, "id": "plus"})["rid"]
        journal_rid = self.menu("get", {"rid": rid_menu, "id": "journal"})["rid"]
        signaux.effacer()
        self.menu("remove", {"rid": plus, "item": journal_rid})
        signaux.attendre("LayoutUpdated", message="disposition sans Journal")
        _, racine = menu_de(item)
        self.assertEqual(resume(racine)[2], ("Plus", None, True, [("Inactif", None, False, [])]))
        etat_rid = self.menu("get", {"rid": rid_menu, "id": "etat"})["rid"]
        self.menu("set_icon", {"rid": etat_rid, "icon": "dialog-warning"})
        attendre(lambda: entree(menu_de(item)[1], "Etat").get("icon-name") == "dialog-warning",
                 message="icone du theme")
        self.assertNotIn("icon-data", entree(menu_de(item)[1], "Etat"))
        evenements_parvenus(self.pilote)
        self.assertEqual([a["id"] for a in recus(self.pilote, "menu:action")], ["muet", "journal"],
                         "set_checked, a greyed out item and stale numbers send no event")
        self.assertEqual(recus(self.pilote, "tray:menu"), [])

        # The list form still works, with its own event; then back to the menu.
        self.assertEqual(self.pilote.invoquer("plugin:tray|set_menu", {"rid": rid, "menu": MENU}), ("ok", None))
        self.assertEqual(item.textes(), MENU_VU)
        item.cliquer("Ouvrir le tableau")
        attendre(lambda: recus(self.pilote, "tray:menu") == [{"id": "bot", "rid": rid, "element": "ouvrir"}],
                 message="choix de la liste")
        self.assertEqual(self.pilote.invoquer("plugin:tray|set_menu", {"rid": rid, "menu": rid_menu}), ("ok", None))
        self.assertEqual(resume(menu_de(item)[1])[0], ("Ouvrir__vite", None, False, []))

        # The menu's number closed while the icon shows it: the icon keeps
        # it, its choices still name their items, the number is refused.
        self.assertEqual(self.pilote.invoquer("plugin:resources|close", {"rid": rid_menu}), ("ok", None))
        _, racine = menu_de(item)
        cliquer_id(item, entree(racine, "Ajoute")["id"])
        attendre(lambda: recus(self.pilote, "menu:action")[-1]["id"] == "ajout", message="choix apres fermeture")
        self.assertEqual(self.pilote.invoquer("plugin:tray|set_menu", {"rid": rid, "menu": rid_menu}),
                         ("err", f"ressource {rid_menu} deja fermee"))
        self.assertTrue(programme_en_cours())

    def test_les_numeros_d_un_autre_genre_ou_fermes_sont_refuses_de_bout_en_bout(self):
        self.pilote = Pilote()
        etat, image = self.pilote.invoquer("plugin:image|new", {"rgba": [0, 0, 0, 255], "width": 1, "height": 1})
        self.assertEqual(etat, "ok", image)
        rid_menu = self.menu("new", {"kind": "menu", "items": [{"kind": "submenu", "id": "sous", "text": "Sous"}]})
        sous = self.menu("get", {"rid": rid_menu, "id": "sous"})["rid"]
        icone = self.nouvelle({"id": "x"})["rid"]
        ferme = self.menu("new", {"kind": "menu"})
        self.assertEqual(self.pilote.invoquer("plugin:resources|close", {"rid": ferme}), ("ok", None))
        for commande, args, message in [
            ("plugin:tray|new", {"options": {"id": "y", "menu": image}},
             f"ressource {image} : menu attendu, image recu"),
            ("plugin:tray|set_menu", {"rid": icone, "menu": image}, f"ressource {image} : menu attendu, image recu"),
            ("plugin:tray|set_menu", {"rid": icone, "menu": sous},
             f"ressource {sous} : menu attendu, element de menu recu"),
            ("plugin:tray|set_menu", {"rid": icone, "menu": icone},
             f"ressource {icone} : menu attendu, icone de zone de notification recu"),
            ("plugin:tray|set_menu", {"rid": icone, "menu": ferme}, f"ressource {ferme} deja fermee"),
            ("plugin:tray|set_menu", {"rid": icone, "menu": 0},
             'arguments invalides pour la commande plugin:tray|set_menu : cle "menu" invalide : '
             "menu : un numero de menu (plugin:menu|new) attendu"),
            ("plugin:tray|new", {"options": {"id": "y", "menu": 0}},
             "menu : menu : un numero de menu (plugin:menu|new) attendu"),
            ("plugin:image|size", {"rid": rid_menu}, f"ressource {rid_menu} : image attendu, menu recu"),
            ("plugin:menu|append", {"rid": icone, "items": [{"text": "a"}]},
             f"ressource {icone} : menu ou element de menu attendu, icone de zone de notification recu"),
            ("plugin:menu|set_icon", {"rid": icone, "icon": {"image": image}},
             f"ressource {icone} : menu ou element de menu attendu, icone de zone de notification recu"),
            ("plugin:menu|popup", {"rid": ferme}, f"ressource {ferme} deja fermee"),
            ("plugin:tray|set_icon", {"rid": icone, "icon": {"image": rid_menu}},
             f"ressource {rid_menu} : image attendu, menu recu"),
        ]:
            with self.subTest(commande=commande, args=args):
                etat, recu = self.pilote.invoquer(commande, args)
                self.assertEqual(etat, "err", recu)
                self.assertIn(message, recu)
                self.assertNotIn("attendu attendu", recu)
        # Nothing was made by the refused `new`.
        self.assertEqual(self.pilote.invoquer("plugin:tray|get_by_id", {"id": "y"}), ("ok", None))

    def test_quitter_avec_des_icones_de_la_page_sort_a_0_et_les_retire_du_service(self):
        self.veilleur = Veilleur()
        self.pilote = Pilote()
        rid_menu = self.menu("new", {"kind": "menu", "items": [{"id": "a", "text": "A"}]})
        self.nouvelle({"id": "liste", "menu": MENU})
        self.nouvelle({"id": "ressource", "menu": rid_menu})
        self.nouvelle({"id": "nue"})
        self.items_par_id(["main", "liste", "ressource", "nue"])
        self.assertEqual(quitter_depuis_la_page(self.pilote), [0])
        attendre(lambda: not programme_en_cours(), message="processus termine")
        attendre(lambda: self.veilleur.items() == [], message="items retires du service")
        self.assertEqual(statuts(), [0])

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
        rid_menu = self.menu("new", {"kind": "menu", "items": [{"id": "c1", "text": "C1"}]})
        self.nouvelle({"id": "c", "menu": rid_menu})
        c = self.items_par_id(["main", "a", "b", "c"])["c"]
        (numero, *_), = c.entrees()
        self.pilote.executer("location.reload(); return true")
        attendre(lambda: self.pilote.executer(
            "return document.readyState === 'complete' && !!window.__PONDHAVEN__"), message="page rechargee")
        self.items_par_id(["main"])
        # A host still holding the old item reaches nothing.
        with self.assertRaises(dbus.exceptions.DBusException):
            cliquer_id(c, numero)
        self.assertTrue(programme_en_cours())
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
