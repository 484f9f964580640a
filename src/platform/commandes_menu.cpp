// plugin:menu: menus and items a page builds (core/menus.hpp), popped up,
// put above a window's page, or above every window's. Numbers are those of
// the calling window's resources; a chosen item reaches that window's page
// as "menu:action" (menus_gtk.cpp).
#include "platform/commandes_framework.hpp"
#include "platform/menus_gtk.hpp"

namespace pondhaven::plateforme {
namespace {

using Element = std::shared_ptr<ElementMenu>;

// Finds a number among the resources of one window only, so a page cannot reach another window's
// menus. Both kinds are accepted because a menu and an item share the class ElementMenu; the cast
// then confirms the class before anything uses it.
Resultat<Element> element_de(ApplicationGtk& app, const std::string& label, Rid rid) {
    PONDHAVEN_ESSAYER(auto ressource,
                      app.ressources().trouver(label, rid, {GenreRessource::Menu, GenreRessource::ElementMenu}));
    auto element = std::dynamic_pointer_cast<ElementMenu>(ressource);
    if (!element) return erreur("ressource " + std::to_string(rid) + " : menu ou element de menu attendu");
    return element;
}

// The command must declare the key with arg_rid, which has already checked the number by the time
// it is read here. "remove" passes "item" to read its second number.
Resultat<Element> element_arg(ApplicationGtk& app, const ContexteAppel& c, const Json& a, const char* cle = "rid") {
    return element_de(app, c.label, a.at(cle).get<Rid>());
}

// For commands that work on children. An item that cannot hold any is refused with the kind it
// has, so the page sees which number was wrong.
Resultat<Element> conteneur_arg(ApplicationGtk& app, const ContexteAppel& c, const Json& a) {
    PONDHAVEN_ESSAYER(Element element, element_arg(app, c, a));
    if (!element->contient_des_elements())
        return erreur("ressource " + std::to_string(a.at("rid").get<Rid>()) + " : menu ou sous-menu attendu, " +
                      std::string(nom_genre_element(element->genre_element())) + " recu");
    return element;
}

// What creer_element needs to turn numbers inside a description into objects. The two functions
// own a copy of the label and look only in that window's resources, so a nested number follows the
// same rule as a direct argument.
ContexteCreation contexte_creation(ApplicationGtk& app, const std::string& label) {
    ContexteCreation contexte;
    contexte.label = label;
    contexte.compte = app.menus().compte(label);
    contexte.element = [&app, label](Rid rid) { return element_de(app, label, rid); };
    contexte.image = [&app, label](Rid rid) -> Resultat<std::shared_ptr<const Ressource>> {
        PONDHAVEN_ESSAYER(auto image, app.ressources().trouver(label, rid, {GenreRessource::Image}));
        // The move also turns the pointer into one to const: the creation code can show the image
        // but not change it.
        return std::shared_ptr<const Ressource>(std::move(image));
    };
    return contexte;
}

// A new element numbered in the calling window, its shortcuts checked by the toolkit too.
Resultat<Json> numeroter_nouveau(ApplicationGtk& app, const std::string& label, Resultat<Element> cree) {
    // The creation error is passed on before anything is numbered. The order matters: shortcuts
    // are checked next, then the element is added to the resources, and only then told its number.
    // A refusal at any step before the adding leaves no entry behind.
    if (!cree) return erreur(cree.erreur());
    PONDHAVEN_VERIFIER(verifier_raccourcis(**cree));
    PONDHAVEN_ESSAYER(Rid rid, app.ressources().ajouter(label, *cree));
    (*cree)->definir_rid(rid);
    return Json(rid);
}

// Puts the elements at `position` and after, all or none.
Vide inserer_tous(ElementMenu& parent, std::vector<Element> elements, std::size_t position) {
    // Every element is checked before the first insertion, so a refused shortcut leaves the menu
    // untouched and there is nothing to undo.
    for (const auto& e : elements) PONDHAVEN_VERIFIER(verifier_raccourcis(*e));
    std::size_t inseres = 0;
    for (auto& element : elements) {
        // The offset keeps the given order: for A and B at position 2, A goes to 2 and B to 3.
        // Without it B would land before A.
        auto insere = parent.inserer(element, position + inseres);
        if (!insere) {
            // Undoes the insertions already made. Each removal moves the next element down, so the
            // index stays the same: with A at 2 and B at 3, taking out position 2 twice removes
            // both. The page gets the error of the insertion that failed.
            for (std::size_t i = 0; i < inseres; ++i) (void)parent.retirer_a(position);
            return insere;
        }
        ++inseres;
    }
    return {};
}

Argument arg_position(std::string cle) {
    return {std::move(cle), [](const Json* valeur) -> Resultat<Json> {
                // Read into a std::size_t here, so that the commands can take it back with
                // get<std::size_t>() without checking again.
                PONDHAVEN_ESSAYER(std::size_t position, lire_position_element(valeur));
                return Json(position);
            }};
}

Argument arg_lieu(std::string cle) {
    return {std::move(cle), [](const Json* valeur) -> Resultat<Json> {
                // Checked here so that a bad place is refused with the other arguments, but the
                // page's own JSON is passed on; popup reads it a second time to get the position.
                PONDHAVEN_VERIFIER(lire_position_menu(valeur));
                return valeur ? *valeur : Json(nullptr);
            }};
}

// A resource number or null (absent is null).
Argument arg_rid_ou_null(std::string cle) {
    return {std::move(cle), [](const Json* valeur) -> Resultat<Json> {
                if (!valeur || valeur->is_null()) return Json(nullptr);
                auto rid = lire_rid(valeur);
                // Replaces the message of lire_rid, which is also used where null is not accepted.
                if (!rid) return erreur("un numero de ressource ou null");
                return Json(*rid);
            }};
}

// An icon: a theme icon name, an image number (alone or as
// {"image": number}, read as the number), or null.
Argument arg_icone(std::string cle) {
    // Whatever form the page used, the command receives null, a string or a number, so set_icon
    // has only these three cases to tell apart.
    return {std::move(cle), [](const Json* valeur) -> Resultat<Json> {
                if (!valeur || valeur->is_null()) return Json(nullptr);
                if (valeur->is_string()) {
                    PONDHAVEN_VERIFIER(lire_nom_icone(valeur->get<std::string>()));
                    return *valeur;
                }
                const Json* numero = valeur;
                // Only an object with this single key is unwrapped: {"image": 7} is read as 7. An
                // object with a second key goes whole to lire_rid.
                if (valeur->is_object() && valeur->size() == 1 && valeur->contains("image"))
                    numero = &valeur->at("image");
                if (auto rid = lire_rid(numero)) return Json(*rid);
                return erreur("un nom d'icone du theme, un numero d'image, {\"image\": numero} ou null");
            }};
}

}  // namespace

// The commands that change an element share one order: resolve the numbers, change the element,
// then tell app.menus(). Errors return before that last step. Text, enabled and checked go through
// etat_change; children, shortcuts and icons through structure_changee. The stored functions refer
// to app, which must outlive the table's use.
void ajouter_commandes_menu(TableCommandes& table, ApplicationGtk& app) {
    auto commande = [&table](const char* nom, std::vector<Argument> arguments, CorpsCommande corps) {
        ajouter_sync(table, std::string("menu|") + nom, std::move(arguments), std::move(corps));
    };

    // {"kind", "id", "text", "enabled", "checked", "accelerator", "icon",
    // "item", "items"}: the element and what it holds, made at once.
    commande("new",
             {arg_quelconque("kind"), arg_quelconque("id"), arg_quelconque("text"), arg_quelconque("enabled"),
              arg_quelconque("checked"), arg_quelconque("accelerator"), arg_quelconque("icon"), arg_quelconque("item"),
              arg_quelconque("items")},
             [&app](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                 // arg_quelconque turns an absent argument into null. Nulls are dropped here, so
                 // creer_element sees only the keys the page filled in: a call with just "kind"
                 // and "text" gives a description of two keys, not nine.
                 Json description = Json::object();
                 for (const auto& [cle, valeur] : a.items())
                     if (!valeur.is_null()) description[cle] = valeur;
                 return numeroter_nouveau(app, c.label, creer_element(description, contexte_creation(app, c.label)));
             });
    commande("create_default", {}, [&app](const Json&, const ContexteAppel& c) -> Resultat<Json> {
        // The default menu goes through the same creation, shortcut check and numbering as one
        // described by a page, and belongs to the calling window.
        return numeroter_nouveau(app, c.label,
                                 creer_element(description_menu_par_defaut(), contexte_creation(app, c.label)));
    });

    // "items": one element (a number or a description) or an array of them.
    auto inserer = [&app](const Json& a, const ContexteAppel& c,
                          std::optional<std::size_t> position) -> Resultat<Json> {
        PONDHAVEN_ESSAYER(Element parent, conteneur_arg(app, c, a));
        // All the elements are resolved or made before the parent is touched; one bad entry in the
        // array therefore inserts nothing.
        PONDHAVEN_ESSAYER(auto elements, creer_elements(a.at("items"), contexte_creation(app, c.label)));
        // No position means the end. In a menu of three children, append inserts at 3 and prepend
        // at 0.
        const std::size_t ou = position ? *position : parent->enfants().size();
        PONDHAVEN_VERIFIER(inserer_tous(*parent, std::move(elements), ou));
        // Told once for the whole group, and only when every insertion has succeeded.
        app.menus().structure_changee(*parent);
        return Json(nullptr);
    };
    // inserer is captured by copy, here and in the next two commands, because the stored function
    // is called after this one has returned.
    commande("append", {arg_rid("rid"), arg_quelconque("items")},
             [inserer](const Json& a, const ContexteAppel& c) { return inserer(a, c, std::nullopt); });
    commande("prepend", {arg_rid("rid"), arg_quelconque("items")},
             [inserer](const Json& a, const ContexteAppel& c) { return inserer(a, c, 0); });
    commande("insert", {arg_rid("rid"), arg_quelconque("items"), arg_position("position")},
             [inserer](const Json& a, const ContexteAppel& c) {
                 return inserer(a, c, a.at("position").get<std::size_t>());
             });
    commande("remove", {arg_rid("rid"), arg_rid("item")},
             [&app](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                 PONDHAVEN_ESSAYER(Element parent, conteneur_arg(app, c, a));
                 // Both numbers are looked up in the calling window. The parent must be able to
                 // hold elements; the item may be of any kind, a submenu included.
                 PONDHAVEN_ESSAYER(Element element, element_arg(app, c, a, "item"));
                 PONDHAVEN_VERIFIER(parent->retirer(*element));
                 app.menus().structure_changee(*parent);
                 return Json(nullptr);
             });
    // Answers the number of the element taken out.
    commande("remove_at", {arg_rid("rid"), arg_position("position")},
             [&app](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                 PONDHAVEN_ESSAYER(Element parent, conteneur_arg(app, c, a));
                 // The shared pointer keeps the element alive once its parent has let it go, so
                 // that its number can still be asked for below.
                 PONDHAVEN_ESSAYER(Element retire, parent->retirer_a(a.at("position").get<std::size_t>()));
                 app.menus().structure_changee(*parent);
                 PONDHAVEN_ESSAYER(Rid rid, app.menus().numero(retire));
                 return Json(rid);
             });
    commande("items", {arg_rid("rid")}, [&app](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
        PONDHAVEN_ESSAYER(Element parent, conteneur_arg(app, c, a));
        Json liste = Json::array();
        for (const auto& enfant : parent->enfants()) {
            // The page needs a number for each child to use it in other commands. If one cannot be
            // given, the whole list is refused. Only direct children are listed; the page asks
            // again with a submenu's number to go deeper.
            PONDHAVEN_ESSAYER(Rid rid, app.menus().numero(enfant));
            liste.push_back(decrire_element(*enfant, rid));
        }
        return liste;
    });
    // The first element with this id below the menu, depth first; null when none.
    commande("get", {arg_rid("rid"), arg_chaine("id")},
             [&app](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                 PONDHAVEN_ESSAYER(Element parent, conteneur_arg(app, c, a));
                 Element trouve = parent->chercher(a.at("id").get<std::string>());
                 // Finding nothing is an answer, not an error. A found element is described in the
                 // same form as in "items".
                 if (!trouve) return Json(nullptr);
                 PONDHAVEN_ESSAYER(Rid rid, app.menus().numero(trouve));
                 return decrire_element(*trouve, rid);
             });

    commande("text", {arg_rid("rid")}, [&app](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
        PONDHAVEN_ESSAYER(Element element, element_arg(app, c, a));
        // The message knows two kinds without text, the menu and the separator. A further kind
        // without text would be called a separator here.
        if (!element->a_un_texte())
            return erreur(element->genre_element() == GenreElement::Menu ? "un menu n'a pas de texte"
                                                                         : "un separateur n'a pas de texte");
        return Json(element->texte());
    });
    commande("set_text", {arg_rid("rid"), arg_chaine("text")},
             [&app](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                 PONDHAVEN_ESSAYER(Element element, element_arg(app, c, a));
                 // Whether this element may have the text is decided by definir_texte; its refusal
                 // goes to the page, and app.menus() is not told of a change.
                 PONDHAVEN_VERIFIER(element->definir_texte(a.at("text").get<std::string>()));
                 app.menus().etat_change(*element);
                 return Json(nullptr);
             });
    commande("is_enabled", {arg_rid("rid")}, [&app](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
        PONDHAVEN_ESSAYER(Element element, element_arg(app, c, a));
        // Only the top kind is refused. A submenu passes and answers its own state.
        if (element->genre_element() == GenreElement::Menu) return erreur("un menu n'est ni actif ni inactif");
        return Json(element->actif());
    });
    commande("set_enabled", {arg_rid("rid"), arg_booleen("enabled")},
             [&app](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                 PONDHAVEN_ESSAYER(Element element, element_arg(app, c, a));
                 // The kind is tested here because the call below gives no result to check.
                 if (element->genre_element() == GenreElement::Menu) return erreur("un menu n'est ni actif ni inactif");
                 element->definir_actif(a.at("enabled").get<bool>());
                 app.menus().etat_change(*element);
                 return Json(nullptr);
             });
    commande("is_checked", {arg_rid("rid")}, [&app](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
        PONDHAVEN_ESSAYER(Element element, element_arg(app, c, a));
        if (element->genre_element() != GenreElement::Coche) return erreur("seul un element a cocher (check) se coche");
        return Json(element->coche());
    });
    commande("set_checked", {arg_rid("rid"), arg_booleen("checked")},
             [&app](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                 PONDHAVEN_ESSAYER(Element element, element_arg(app, c, a));
                 // No test of the kind here, unlike is_checked: definir_coche returns a result,
                 // and its error is what the page sees.
                 PONDHAVEN_VERIFIER(element->definir_coche(a.at("checked").get<bool>()));
                 app.menus().etat_change(*element);
                 return Json(nullptr);
             });
    // null takes the shortcut away.
    commande("set_accelerator", {arg_rid("rid"), arg_chaine_ou_null("accelerator")},
             [&app](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                 PONDHAVEN_ESSAYER(Element element, element_arg(app, c, a));
                 const Json& texte = a.at("accelerator");
                 // Stays empty for null, which is how definir_raccourci is asked to remove the
                 // shortcut.
                 std::optional<std::string> raccourci;
                 if (texte.is_string()) raccourci = texte.get<std::string>();
                 // verifier_raccourcis examines the element as it stands, so the new shortcut has
                 // to be set before the toolkit can judge it. The old text is kept to put back if
                 // the toolkit refuses, and the page then gets the error with the element as it
                 // was.
                 auto avant = element->texte_raccourci();
                 PONDHAVEN_VERIFIER(element->definir_raccourci(raccourci));
                 if (auto verifie = verifier_raccourcis(*element); !verifie) {
                     (void)element->definir_raccourci(avant);
                     return erreur(verifie.erreur());
                 }
                 app.menus().structure_changee(*element);
                 return Json(nullptr);
             });
    // A theme icon name, an image number (plugin:image), or null.
    commande(
        "set_icon", {arg_rid("rid"), arg_icone("icon")},
        [&app](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
            PONDHAVEN_ESSAYER(Element element, element_arg(app, c, a));
            const Json& icone = a.at("icon");
            // arg_icone has already reduced the forms to three. A number gives an image and no
            // name, a string a name and no image, and null neither, so a new icon of one sort
            // replaces one of the other.
            if (icone.is_number()) {
                // arg_icone checked only that this is a number. Here it must name an image among
                // the calling window's resources.
                PONDHAVEN_ESSAYER(auto image,
                                  app.ressources().trouver(c.label, icone.get<Rid>(), {GenreRessource::Image}));
                PONDHAVEN_VERIFIER(element->definir_icone("", std::move(image)));
            } else {
                PONDHAVEN_VERIFIER(element->definir_icone(icone.is_string() ? icone.get<std::string>() : "", nullptr));
            }
            app.menus().structure_changee(*element);
            return Json(nullptr);
        });

    // At the pointer, or at {"x", "y"} of the calling window's page.
    commande("popup", {arg_rid("rid"), arg_lieu("at")},
             [&app](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                 // A submenu can be popped up as well as a menu, since anything that holds
                 // elements is accepted.
                 PONDHAVEN_ESSAYER(Element menu, conteneur_arg(app, c, a));
                 FenetreGtk* fenetre = app.fenetre_gtk(c.label);
                 if (!fenetre) return erreur("fenetre introuvable : " + c.label);
                 const Json& lieu = a.at("at");
                 // arg_lieu passed the JSON on unread, with null for an absent "at"; the position
                 // itself comes from this second reading.
                 PONDHAVEN_ESSAYER(auto position, lire_position_menu(&lieu));
                 PONDHAVEN_VERIFIER(app.menus().montrer_popup(*fenetre, std::move(menu), position));
                 return Json(nullptr);
             });
    // A menu of the kind "menu", or null to take the bar away.
    auto menu_ou_rien = [&app](const Json& a, const ContexteAppel& c) -> Resultat<Element> {
        // An empty pointer is a success that means "no menu". It has to stay distinct from an
        // error, which would leave the present bar in place.
        if (a.at("rid").is_null()) return Element();
        // Stricter than popup: only the kind Menu can become a bar, so a submenu's number is
        // refused.
        PONDHAVEN_ESSAYER(
            auto menu, app.ressources().trouver_de<ElementMenu>(c.label, a.at("rid").get<Rid>(), GenreRessource::Menu));
        return Element(std::move(menu));
    };
    commande("set_as_window_menu", {arg_rid_ou_null("rid")},
             [&app, menu_ou_rien](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                 // The menu is resolved before the window is looked up, so a wrong number is
                 // reported first and the present bar is not touched.
                 PONDHAVEN_ESSAYER(Element menu, menu_ou_rien(a, c));
                 FenetreGtk* fenetre = app.fenetre_gtk(c.label);
                 if (!fenetre) return erreur("fenetre introuvable : " + c.label);
                 app.menus().definir_menu_fenetre(*fenetre, std::move(menu));
                 return Json(nullptr);
             });
    commande("set_as_app_menu", {arg_rid_ou_null("rid")},
             [&app, menu_ou_rien](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                 PONDHAVEN_ESSAYER(Element menu, menu_ou_rien(a, c));
                 // The label goes along because the number belongs to the calling window, even
                 // though the menu is for the whole application. No window lookup is needed here.
                 app.menus().definir_menu_application(c.label, std::move(menu));
                 return Json(nullptr);
             });
    // The captured pointer is to a string literal, which lasts as long as the program, so it
    // remains valid after the loop ends.
    for (const char* nom : {"set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"})
        commande(nom, {}, [nom](const Json&, const ContexteAppel&) -> Resultat<Json> {
            return erreur(std::string("plugin:menu|") + nom + " : pas disponible sur Linux");
        });
}

}  // namespace pondhaven::plateforme
