// plugin:tray: the page's own tray icons, beside the shell's icon, which a
// page never reaches. An icon belongs to the window that made it, is
// numbered in the resource table and goes with it (resources|close,
// remove_by_id, the window closing or its page being replaced). Its id is
// the page's, unique in the window.
#include <map>
#include <memory>
#include <string>

#include "common/environnement.hpp"
#include "core/tray_page.hpp"
#include "platform/commandes_framework.hpp"
#include "platform/image_page.hpp"
#include "platform/menus_gtk.hpp"
#include "platform/tray_page.hpp"

namespace pondhaven::plateforme {
namespace {

// The ids of each window's icons. The table holds the icons; this only
// points at them, so an icon freed by the table is gone from here too.
struct IdsTray {
    // The outer key is the window label and the inner key the icon's id, so two windows may each
    // have an icon called "main" without a clash.
    std::map<std::string, std::map<std::string, std::weak_ptr<IconeTrayPage>>> fenetres;

    // Sweeps out the expired pointers before handing back the window's map, so size() and count()
    // on the result see living icons. An unknown label gets an empty entry. The reference stays
    // valid while other labels are added, since std::map does not move its nodes.
    std::map<std::string, std::weak_ptr<IconeTrayPage>>& de(const std::string& label) {
        auto& ids = fenetres[label];
        // erase() already returns the following iterator; stepping from an erased one with
        // std::next would be undefined behaviour.
        for (auto it = ids.begin(); it != ids.end();) it = it->second.expired() ? ids.erase(it) : std::next(it);
        return ids;
    }
    // The result is an owning pointer: the icon cannot be freed while the caller holds it. An
    // unknown id gives null.
    std::shared_ptr<IconeTrayPage> trouver(const std::string& label, const std::string& id) {
        auto& ids = de(label);
        auto it = ids.find(id);
        return it == ids.end() ? nullptr : it->second.lock();
    }
};

// A missing value (null pointer) becomes an empty object, so the handler can read "options"
// without testing for it. An explicit JSON null is not an object and is refused.
Argument arg_objet(std::string cle) {
    return {std::move(cle), [](const Json* valeur) -> Resultat<Json> {
                if (valeur && !valeur->is_object()) return erreur("un objet");
                return valeur ? *valeur : Json::object();
            }};
}

// Required: a missing value or another type is refused here, which lets the handlers call
// get<std::string>() directly. An empty string passes.
Argument arg_id(std::string cle) {
    return {std::move(cle), [](const Json* valeur) -> Resultat<Json> {
                if (!valeur || !valeur->is_string()) return erreur("un identifiant d'icone (chaine)");
                return *valeur;
            }};
}

// Required and strict: 0, 1 or "true" are refused, not converted.
Argument arg_bool(std::string cle) {
    return {std::move(cle), [](const Json* valeur) -> Resultat<Json> {
                if (!valeur || !valeur->is_boolean()) return erreur("un booleen");
                return *valeur;
            }};
}

// lire_texte_tray has three outcomes: a refusal, no text, or a text. The second is passed on as
// JSON null, which the handlers test with is_null() before reading a string.
Argument arg_texte(std::string cle) {
    return {std::move(cle), [](const Json* valeur) -> Resultat<Json> {
                auto texte = lire_texte_tray(valeur);
                if (!texte)
                    return erreur("une chaine d'au plus " + std::to_string(kLongueurTexteTray) + " octets ou null");
                return *texte ? Json(**texte) : Json(nullptr);
            }};
}

// The dispatcher words a refused argument "invalide : <what> attendu": the
// rules' own texts already end with "attendu", which is not said twice.
std::string attendu_une_fois(std::string texte) {
    // The leading space is part of the suffix, so "une image attendu" becomes "une image", with no
    // trailing blank. A text that ends otherwise comes back unchanged.
    constexpr std::string_view kFin = " attendu";
    if (texte.ends_with(kFin)) texte.resize(texte.size() - kFin.size());
    return texte;
}

// Parsing serves only as a check here: the raw JSON is passed on, and image_de parses it again in
// the handler, where the window's label is known. A missing value, if the rule accepts it, is
// passed on as null.
Argument arg_icone(std::string cle) {
    return {std::move(cle), [](const Json* valeur) -> Resultat<Json> {
                auto source = lire_source_icone(valeur);
                if (!source) return erreur(attendu_une_fois(source.erreur()));
                return valeur ? *valeur : Json(nullptr);
            }};
}

// Same scheme as arg_icone: the parsed menu is dropped and set_menu reads the raw value a second
// time.
Argument arg_menu(std::string cle) {
    return {std::move(cle), [](const Json* valeur) -> Resultat<Json> {
                auto menu = lire_source_menu_tray(valeur);
                if (!menu) return erreur(attendu_une_fois(menu.erreur()));
                return valeur ? *valeur : Json(nullptr);
            }};
}

// The one reply shape shared by tray|new and tray|get_by_id, so the page gets the same pair from
// both.
Json reponse_icone(Rid rid, const std::string& id) { return Json{{"rid", rid}, {"id", id}}; }

// The image the page names, in its window.
Resultat<ImageIconeTray> image_de(ApplicationGtk& app, const std::string& label, const Json& valeur) {
    // Three results are possible: an empty image when the value names no icon, a theme name, or
    // the pixels of an image resource. Nothing is applied here, so an error leaves the icon
    // untouched.
    PONDHAVEN_ESSAYER(auto source, lire_source_icone(&valeur));
    ImageIconeTray image;
    if (!source) return image;
    if (auto* theme = std::get_if<IconeTheme>(&*source)) {
        image.nom_theme = theme->nom;
        return image;
    }
    // The number is looked up under the caller's label and as an Image, because the page chooses
    // it freely and it could stand for some other resource.
    PONDHAVEN_ESSAYER(auto trouvee, app.ressources().trouver_de<ImagePage>(label, std::get<IconeImage>(*source).rid,
                                                                           GenreRessource::Image));
    // The pixbuf travels on in the result after `trouvee` has gone out of scope, hence a reference
    // of its own.
    image.pixbuf = GObjectPtr<GdkPixbuf>::ajouter_ref(trouvee->pixbuf());
    return image;
}

// What the icon will show: a menu of the page's (plugin:menu, of the kind
// "menu", in its window), or a list, or nothing. Found before anything
// changes, so that a refusal leaves the icon as it was.
struct MenuVoulu {
    // At most one of the two fields is filled; both empty means no menu.
    std::shared_ptr<ElementMenu> ressource;
    std::optional<std::vector<EntreeMenu>> liste;
};

// Only looks things up and fills MenuVoulu; poser_menu does the change. Callers run the two in
// that order.
Resultat<MenuVoulu> menu_voulu(ApplicationGtk& app, const std::string& label,
                               const std::optional<SourceMenuTray>& source) {
    MenuVoulu voulu;
    if (!source) return voulu;
    // The else branch relies on the variant having just these two alternatives: with a third,
    // std::get would throw std::bad_variant_access.
    if (auto* ressource = std::get_if<MenuRessourceTray>(&*source)) {
        PONDHAVEN_ESSAYER(voulu.ressource,
                          app.ressources().trouver_de<ElementMenu>(label, ressource->rid, GenreRessource::Menu));
    } else {
        voulu.liste = std::get<std::vector<EntreeMenu>>(*source);
    }
    return voulu;
}

// Second half of the pair with menu_voulu. A menu resource is turned into a view for this window
// and always reports success; a list goes through the icon, which may refuse it. With neither, the
// empty optional is what the icon receives.
Vide poser_menu(ApplicationGtk& app, const std::string& label, IconeTrayPage& icone, MenuVoulu voulu) {
    if (voulu.ressource) {
        icone.definir_menu(app.menus().vue_menu(std::move(voulu.ressource), label));
        return {};
    }
    return icone.definir_menu(voulu.liste);
}

}  // namespace

// Registers the tray handlers, which run long after this function returns. They share `ids`
// through a shared_ptr, so it lives as long as they do, but they hold `app` by reference, so it
// must outlive the table.
void ajouter_commandes_tray(TableCommandes& table, ApplicationGtk& app) {
    auto ids = std::make_shared<IdsTray>();
    const std::string identifiant = app.configuration().identifiant;
    // The environment is read at each call, not once at registration; the identifier is captured
    // by copy.
    auto racines = [identifiant] { return racines_temporaires_tray(variables_du_processus(), identifiant); };

    ajouter_sync(table, "tray|new", {arg_objet("options")},
                 [&app, ids, racines](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                     const Json& brut = a.at("options");
                     // The raw object is kept beside the parsed options because image_de needs the
                     // "icon" value itself further down.
                     PONDHAVEN_ESSAYER(OptionsIconeTrayPage options, lire_options_tray(brut));
                     auto& fenetre = ids->de(c.label);
                     // de() has just swept the map, so icons already closed do not count against
                     // the limit.
                     if (fenetre.size() >= kIconesTrayParFenetre)
                         return erreur("trop d'icones de zone de notification dans cette fenetre (au plus " +
                                       std::to_string(kIconesTrayParFenetre) + ")");
                     std::string id;
                     if (options.id) {
                         // An explicit id is never altered to make it unique: a duplicate is an
                         // error. The id of a closed icon can be used again.
                         if (fenetre.count(*options.id))
                             return erreur("une icone porte deja l'identifiant " + *options.id);
                         id = *options.id;
                     } else {
                         // The empty id forces a first pass. With "icone-1" and "icone-3" taken,
                         // the first pass gives "icone-1", the second "icone-2", which is free,
                         // and the loop stops. It must end, as the number of ids is limited above.
                         for (std::size_t n = 1; id.empty() || fenetre.count(id); ++n)
                             id = "icone-" + std::to_string(n);
                     }
                     const auto roots = racines();
                     auto dossier = dossier_temporaire_tray_defaut(roots);
                     if (!dossier)
                         return erreur("aucun dossier pour les images des icones (XDG_RUNTIME_DIR et HOME absents)");
                     // Menu and image are both resolved before the icon exists, so a wrong number
                     // is refused with nothing to undo.
                     PONDHAVEN_ESSAYER(MenuVoulu menu, menu_voulu(app, c.label, options.menu));
                     ImageIconeTray image;
                     if (options.icone) {
                         PONDHAVEN_ESSAYER(image, image_de(app, c.label, brut.at("icon")));
                     }
                     // Copied because the event callback lives with the icon, well beyond the call
                     // that `c` describes.
                     const std::string label = c.label;
                     PONDHAVEN_ESSAYER(auto icone, IconeTrayPage::creer(
                                                       {id, *dossier, roots,
                                                        [&app, label](std::string_view evenement, const Json& charge) {
                                                            app.emettre(std::string(evenement), charge, label);
                                                        }}));
                     if (options.titre) icone->definir_titre(*options.titre);
                     if (options.infobulle) icone->definir_infobulle(*options.infobulle);
                     icone->definir_menu_au_clic_gauche(options.menu_au_clic_gauche);
                     // Up to this point the local pointer is what this handler holds of the icon,
                     // and the resource table does not know it: an early return needs no closing.
                     PONDHAVEN_VERIFIER(poser_menu(app, c.label, *icone, std::move(menu)));
                     PONDHAVEN_ESSAYER(Rid rid, app.ressources().ajouter(c.label, icone));
                     // The number exists only once the table has taken the icon, so it cannot be
                     // given at creation.
                     icone->attribuer_rid(rid);
                     // The table already holds the icon here, so a refused image needs an explicit
                     // close; otherwise an icon whose number the page never received would stay
                     // behind.
                     if (auto pose = icone->definir_icone(std::move(image)); !pose) {
                         (void)app.ressources().fermer(c.label, rid);
                         return erreur(pose.erreur());
                     }
                     // Recorded last, so none of the failures above leaves an id behind.
                     fenetre[id] = icone;
                     return reponse_icone(rid, id);
                 });

    // An unknown id is answered with null, not an error, unlike tray|remove_by_id. Null also
    // covers an icon still alive but no longer found in the table.
    ajouter_sync(table, "tray|get_by_id", {arg_id("id")},
                 [&app, ids](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                     auto icone = ids->trouver(c.label, a.at("id").get<std::string>());
                     if (!icone) return Json(nullptr);
                     auto rid = app.ressources().rid_de(c.label, icone.get());
                     if (!rid) return Json(nullptr);
                     return reponse_icone(*rid, icone->id());
                 });

    ajouter_sync(table, "tray|remove_by_id", {arg_id("id")},
                 [&app, ids](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                     const std::string id = a.at("id").get<std::string>();
                     auto icone = ids->trouver(c.label, id);
                     auto rid = icone ? app.ressources().rid_de(c.label, icone.get()) : std::nullopt;
                     if (!rid) return erreur("aucune icone de zone de notification porte l'identifiant " + id);
                     // trouver() made this handler a co-owner. The pointer is let go before the
                     // close, so that it does not keep the icon alive past it; the number was read
                     // beforehand for that reason.
                     icone.reset();
                     PONDHAVEN_VERIFIER(app.ressources().fermer(c.label, *rid));
                     return Json(nullptr);
                 });

    // The commands on one icon, by its number.
    auto sur_icone = [&table, &app](
                         std::string nom, std::vector<Argument> arguments,
                         std::function<Resultat<Json>(IconeTrayPage&, const Json&, const ContexteAppel&)> corps) {
        // Each command built here takes "rid" first, so the callers list only their own arguments.
        arguments.insert(arguments.begin(), arg_rid("rid"));
        ajouter_sync(table, "tray|" + std::move(nom), std::move(arguments),
                     [&app, corps](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                         // `icone` owns the icon for the length of the call, so the reference
                         // given to `corps` stays valid even if the body leads to the icon being
                         // closed.
                         PONDHAVEN_ESSAYER(auto icone, app.ressources().trouver_de<IconeTrayPage>(
                                                           c.label, a.at("rid").get<Rid>(), GenreRessource::IconeTray));
                         return corps(*icone, a, c);
                     });
    };
    // Turns a result without a value into the page's reply: null on success, the same error text
    // otherwise.
    const auto nul = [](const Vide& v) -> Resultat<Json> {
        if (!v) return erreur(v.erreur());
        return Json(nullptr);
    };

    // The image is resolved first, so an unknown number leaves the current icon in place. A value
    // naming no icon reaches definir_icone as an empty image.
    sur_icone("set_icon", {arg_icone("icon")}, [&app, nul](IconeTrayPage& i, const Json& a, const ContexteAppel& c) {
        auto image = image_de(app, c.label, a.at("icon"));
        if (!image) return Resultat<Json>(erreur(image.erreur()));
        return nul(i.definir_icone(std::move(*image)));
    });
    // Template images are a notion of another desktop: accepted, no effect.
    sur_icone("set_icon_as_template", {arg_bool("asTemplate")},
              [](IconeTrayPage&, const Json&, const ContexteAppel&) -> Resultat<Json> { return Json(nullptr); });
    // Does the same as set_icon; the flag must still be a boolean, but its value is not read.
    sur_icone("set_icon_with_as_template", {arg_icone("icon"), arg_bool("asTemplate")},
              [&app, nul](IconeTrayPage& i, const Json& a, const ContexteAppel& c) {
                  auto image = image_de(app, c.label, a.at("icon"));
                  if (!image) return Resultat<Json>(erreur(image.erreur()));
                  return nul(i.definir_icone(std::move(*image)));
              });
    // Parse, look up, then apply: a refusal in the first two steps keeps the old menu.
    sur_icone("set_menu", {arg_menu("menu")}, [&app, nul](IconeTrayPage& i, const Json& a, const ContexteAppel& c) {
        auto source = lire_source_menu_tray(&a.at("menu"));
        if (!source) return Resultat<Json>(erreur(source.erreur()));
        auto voulu = menu_voulu(app, c.label, *source);
        if (!voulu) return Resultat<Json>(erreur(voulu.erreur()));
        return nul(poser_menu(app, c.label, i, std::move(*voulu)));
    });
    // null and "" end up the same: both reach the icon as an empty string.
    sur_icone("set_tooltip", {arg_texte("tooltip")}, [](IconeTrayPage& i, const Json& a, const ContexteAppel&) {
        i.definir_infobulle(a.at("tooltip").is_null() ? std::string() : a.at("tooltip").get<std::string>());
        return Resultat<Json>(Json(nullptr));
    });
    sur_icone("set_title", {arg_texte("title")}, [](IconeTrayPage& i, const Json& a, const ContexteAppel&) {
        i.definir_titre(a.at("title").is_null() ? std::string() : a.at("title").get<std::string>());
        return Resultat<Json>(Json(nullptr));
    });
    sur_icone("set_visible", {arg_bool("visible")}, [](IconeTrayPage& i, const Json& a, const ContexteAppel&) {
        i.definir_visible(a.at("visible").get<bool>());
        return Resultat<Json>(Json(nullptr));
    });
    sur_icone("set_show_menu_on_left_click", {arg_bool("onLeft")},
              [](IconeTrayPage& i, const Json& a, const ContexteAppel&) {
                  i.definir_menu_au_clic_gauche(a.at("onLeft").get<bool>());
                  return Resultat<Json>(Json(nullptr));
              });
    // arg_quelconque leaves the type check to this body: null selects the default folder, a string
    // is checked against the allowed roots, and anything else is refused.
    sur_icone("set_temp_dir_path", {arg_quelconque("path")},
              [racines, nul](IconeTrayPage& i, const Json& a, const ContexteAppel&) {
                  const auto roots = racines();
                  const Json& chemin = a.at("path");
                  if (chemin.is_null()) {
                      auto defaut = dossier_temporaire_tray_defaut(roots);
                      if (!defaut) return Resultat<Json>(erreur("aucun dossier pour les images des icones"));
                      return nul(i.definir_dossier(*defaut));
                  }
                  if (!chemin.is_string()) return Resultat<Json>(erreur("path : une chaine ou null attendu"));
                  // What is stored is the folder returned by the check, not the string the page
                  // sent.
                  auto dossier = verifier_dossier_temporaire(chemin.get<std::string>(), roots);
                  if (!dossier) return Resultat<Json>(erreur(dossier.erreur()));
                  return nul(i.definir_dossier(*dossier));
              });
}

}  // namespace pondhaven::plateforme
