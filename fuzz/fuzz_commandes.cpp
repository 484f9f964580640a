// Page commands through the dispatcher. The input is one message as the
// page sends it, {"cmd": ..., "args": ...}, read with the strict reader as
// the command channel does. The table holds commands of every argument kind
// (boolean, string, string or null, the presence converters, the menu
// shapes: descriptions, element lists, positions, shortcuts) with the
// shell's own rule bodies where they are plain functions, and an async
// command, a failing body, a throwing body and one whose record is missing.
//
// Properties: every call is answered exactly once; a refusal runs no body,
// anything else runs it once with exactly its declared keys, converted; the
// answer serialises for the page; what the bodies pass on (status texts,
// frames to Discord) keeps its own rules; a path command refuses any path
// beyond the bounds, and what it answers is a normalised path, a folder
// that stays under its base, or a name without a slash; every menu tree
// stays within its bounds (depth, size, the window's count), each element
// in one menu.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "common/chemins.hpp"
#include "common/contexte_shell.hpp"
#include "common/horloge.hpp"
#include "common/texte.hpp"
#include "core/commandes.hpp"
#include "core/commandes_chemin.hpp"
#include "core/garde_quitter.hpp"
#include "core/menu_tray.hpp"
#include "core/menus.hpp"
#include "core/ressources.hpp"
#include "discord_presence/rpc.hpp"
#include "discord_presence/statut.hpp"
#include "discord_presence/texte.hpp"
#include "outils.hpp"

namespace {

using namespace pondhaven;

// Discord's side for "rpc_set": answers every handshake with READY and
// keeps what the client writes.
class FluxDiscord final : public Flux {
public:
    // The stream borrows the connector's text, so what it wrote can still be read after the stream
    // is gone, and the connector must outlive it.
    explicit FluxDiscord(std::string& ecrit) : m_ecrit(ecrit) {}
    Vide ecrire_tout(std::string_view octets) override {
        m_ecrit += octets;
        return {};
    }
    // Serves the same READY frame over and over, with m_lus as the position inside it. The payload
    // is 60 bytes: after the 8-byte header is read m_lus is 8, and reading the 60 bytes wraps it
    // to 0, ready for the next handshake.
    Vide lire_exactement(char* destination, std::size_t taille) override {
        static const std::string kPret = [] {
            const std::string charge = R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY","nonce":null})";
            return trame(Opcode::Frame, charge);
        }();
        // The modulo below keeps m_lus under the frame's size, so the subtraction cannot
        // underflow. A read that would run past the end of the frame fails and consumes nothing.
        if (kPret.size() - m_lus < taille) return erreur("fin du flux");
        std::memcpy(destination, kPret.data() + m_lus, taille);
        m_lus = (m_lus + taille) % kPret.size();
        return {};
    }
    void arreter() override {}

private:
    std::string& m_ecrit;
    std::size_t m_lus = 0;
};

// Each connection succeeds whatever path is asked for and starts its own READY frame from the
// beginning, while all streams append to the one `ecrit` that the entry point parses.
class ConnecteurDiscord final : public Connecteur {
public:
    std::string ecrit;
    Resultat<std::unique_ptr<Flux>> connecter(const std::string&) override {
        return std::unique_ptr<Flux>(std::make_unique<FluxDiscord>(ecrit));
    }
};

// Keeps only the last menu it was given, which the entry point compares with the one expected for
// the requested language.
class TrayEssai final : public Tray {
public:
    std::vector<EntreeMenu> entrees;
    Vide remplacer_menu(const std::vector<EntreeMenu>& nouvelles) override {
        entrees = nouvelles;
        return {};
    }
};

// Never registered among the states, so that "sans_etat" exercises the lookup of a missing record.
struct Absent {};

// The presence arguments as the shell declares them.
Argument arg_activite(std::string cle) {
    // The activity is parsed only to validate it, and the page's original JSON is passed on. The
    // body of "rpc_set" parses it again and takes valeur() without a test, which holds only
    // because this converter has already accepted the same value.
    return {std::move(cle), [](const Json* valeur) -> Resultat<Json> {
                if (!valeur) return erreur("un objet d'activite");
                if (auto lu = lire_activite(*valeur); !lu) return erreur("un objet d'activite (" + lu.erreur() + ")");
                return *valeur;
            }};
}

Argument arg_boutons(std::string cle) {
    // Same contract as arg_activite: the body of "statut_discord" relies on this check when it
    // reads the buttons again without testing the result.
    return {std::move(cle), [](const Json* valeur) -> Resultat<Json> {
                if (!valeur) return erreur("une liste de boutons");
                if (auto lu = lire_boutons(*valeur); !lu) return erreur("une liste de boutons (" + lu.erreur() + ")");
                return *valeur;
            }};
}

// What the entry point can demand of a converted argument. Autre means that only the presence of
// its key is checked.
enum class Genre { Booleen, Chaine, ChaineOuNull, Autre };

// The menus' side: small bounds, so that a run reaches them.
constexpr std::size_t kRessourcesMenus = 32;
// Limits the live elements of the window across all its menus, whereas kRessourcesMenus limits the
// numbered entries of the table.
constexpr std::size_t kElementsMenus = 200;

Argument arg_rid_menu(std::string cle) {
    return {std::move(cle), [](const Json* valeur) -> Resultat<Json> {
                PONDHAVEN_ESSAYER(Rid rid, lire_rid(valeur));
                return Json(rid);
            }};
}

// Refuses nothing and turns a missing argument into a JSON null, so the body still receives each
// declared key.
Argument arg_quelconque(std::string cle) {
    return {std::move(cle), [](const Json* valeur) -> Resultat<Json> { return valeur ? *valeur : Json(nullptr); }};
}

// The menu side of the harness: numbered elements in `table`, and one live-element counter shared
// by each creation, so the limit applies across calls and not per menu.
struct Menus {
    TableRessources table{kRessourcesMenus};
    std::shared_ptr<CompteElements> compte = std::make_shared<CompteElements>();

    // Menus and other elements are stored under two resource kinds, so both are accepted and then
    // cast to their common class.
    Resultat<std::shared_ptr<ElementMenu>> element(Rid rid) {
        PONDHAVEN_ESSAYER(auto r, table.trouver("main", rid, {GenreRessource::Menu, GenreRessource::ElementMenu}));
        return std::dynamic_pointer_cast<ElementMenu>(r);
    }
    // The context's lookup captures `this`, so it may be used only while this object stays alive
    // and in place.
    ContexteCreation contexte() {
        ContexteCreation c;
        c.label = "main";
        c.compte = compte;
        c.limite = kElementsMenus;
        c.element = [this](Rid rid) { return element(rid); };
        return c;
    }
    // Gives a created or detached element its number. A failed creation is returned before the
    // table is touched, so it never triggers the clearing below.
    Resultat<Json> numeroter(Resultat<std::shared_ptr<ElementMenu>> cree) {
        if (!cree) return erreur(cree.erreur());
        // A full table is a page reloaded: everything goes.
        if (table.nombre("main") >= table.limite()) table.fermer_fenetre("main");
        // With 32 entries already present, the table has just been emptied, so there is room for
        // this one. The element itself survives the clearing because `cree` holds a shared pointer
        // to it.
        PONDHAVEN_ESSAYER(Rid rid, table.ajouter("main", *cree));
        (*cree)->definir_rid(rid);
        return Json(rid);
    }
};

// Each element of the tree below `e` names its parent, within the bounds.
void verifier_arbre(const ElementMenu& e, std::size_t niveau) {
    // The root is level 0 and each step down adds one, so a grandchild of the root is checked as
    // level 2.
    EXIGER(niveau <= kProfondeurMenus);
    EXIGER(e.enfants().size() <= kElementsParMenu);
    if (e.raccourci()) {
        // The stored shortcut text must parse again to the same shortcut. Both sides are compared
        // in their accelerator form, so the spelling the page used does not matter.
        auto relu = lire_raccourci(*e.texte_raccourci());
        EXIGER(relu.ok() && texte_accelerateur(*relu) == texte_accelerateur(*e.raccourci()));
    }
    EXIGER(e.texte().size() <= kLongueurTexteMenu);
    for (const auto& enfant : e.enfants()) {
        // Compared by address: an element listed in two menus names only one parent and so fails
        // under the other. With the next check, a Menu can stand only at the root.
        EXIGER(enfant->parent() == &e);
        EXIGER(enfant->genre_element() != GenreElement::Menu);
        verifier_arbre(*enfant, niveau + 1);
    }
}

// The state that persists between inputs. The command bodies capture `this`, so a Monde must not
// be copied or moved once built, and the clock is declared before the RPC state that is built on
// it.
struct Monde {
    HorlogeVirtuelle horloge;
    std::shared_ptr<ConnecteurDiscord> connecteur = std::make_shared<ConnecteurDiscord>();
    std::shared_ptr<GardeQuitter> garde = std::make_shared<GardeQuitter>();
    std::shared_ptr<Statut> statut = std::make_shared<Statut>();
    std::shared_ptr<RpcState> rpc;
    TrayEssai tray;
    Menus menus;
    EtatsGeres etats;
    TableCommandes table;
    std::map<std::string, std::vector<std::pair<std::string, Genre>>> genres;

    int corps_executes = 0;
    std::optional<Json> derniers_arguments;

    Monde() {
        // The environment lookup finds nothing, the number is fixed and the clock is virtual, so
        // the presence code sees the same surroundings on each machine.
        rpc = std::make_shared<RpcState>(
            ContexteIpc{connecteur, [](const std::string&) -> std::optional<std::string> { return std::nullopt; },
                        [] { return std::uint32_t{4242}; }},
            horloge);
        // The bodies look these up by type and by name, so each string here must equal the one
        // passed to c.etat.
        etats.enregistrer(garde, "GardeQuitter");
        etats.enregistrer(statut, "Statut");
        etats.enregistrer(rpc, "RpcState");

        // Registers a command in the table and its argument kinds in `genres` from one list, so
        // the entry point checks against exactly what was declared. The wrapper around the body
        // records the run and its arguments.
        const auto ajouter = [this](std::string nom, std::vector<std::pair<Argument, Genre>> arguments,
                                    ModeCommande mode, CorpsCommande corps) {
            std::vector<Argument> declares;
            for (auto& [argument, genre] : arguments) {
                // The key is copied here before the argument is moved into `declares` on the next
                // line.
                genres[nom].emplace_back(argument.cle, genre);
                declares.push_back(std::move(argument));
            }
            table.ajouter({nom, std::move(declares), mode,
                           [this, corps = std::move(corps)](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                               // Counted before the body is entered, so that a body that fails or
                               // throws still counts as one run.
                               ++corps_executes;
                               derniers_arguments = a;
                               return corps(a, c);
                           }});
        };
        const auto sync = ModeCommande::Sync;
        const auto async = ModeCommande::Async;
        ajouter("garde_armer", {{arg_booleen("armee"), Genre::Booleen}}, sync,
                [](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                    auto garde = c.etat<GardeQuitter>("GardeQuitter");
                    if (!garde) return erreur(garde.erreur());
                    garde_armer(**garde, a["armee"].get<bool>());
                    return Json(nullptr);
                });
        ajouter("langue_des_menus", {{arg_chaine("langue"), Genre::Chaine}}, sync,
                [this](const Json& a, const ContexteAppel&) -> Resultat<Json> {
                    if (Vide r = langue_des_menus(a["langue"].get<std::string>(), &tray); !r) return erreur(r.erreur());
                    return Json(nullptr);
                });
        ajouter("notifier", {{arg_chaine("titre"), Genre::Chaine}, {arg_chaine("corps"), Genre::Chaine}}, sync,
                [](const Json& a, const ContexteAppel&) -> Resultat<Json> {
                    return Json(a["titre"].get<std::string>() + " : " + a["corps"].get<std::string>());
                });
        ajouter("statut_discord",
                {{arg_booleen("actif"), Genre::Booleen},
                 {arg_chaine_ou_null("details"), Genre::ChaineOuNull},
                 {arg_chaine_ou_null("etat"), Genre::ChaineOuNull},
                 {arg_boutons("boutons"), Genre::Autre}},
                sync, [](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                    auto statut = c.etat<Statut>("Statut");
                    if (!statut) return erreur(statut.erreur());
                    // The converter lets through a string or null, and null becomes an absent text
                    // here.
                    const auto texte = [&a](const char* cle) -> std::optional<std::string> {
                        if (a[cle].is_string()) return a[cle].get<std::string>();
                        return std::nullopt;
                    };
                    // Taking valeur() directly is sound because arg_boutons has already parsed the
                    // same list successfully.
                    return statut_discord(**statut, a["actif"].get<bool>(), texte("details"), texte("etat"),
                                          lire_boutons(a["boutons"]).valeur());
                });
        ajouter("rpc_set", {{arg_chaine("appId"), Genre::Chaine}, {arg_activite("activity"), Genre::Autre}}, async,
                [](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                    auto rpc = c.etat<RpcState>("RpcState");
                    if (!rpc) return erreur(rpc.erreur());
                    return rpc_set(**rpc, a["appId"].get<std::string>(), lire_activite(a["activity"]).valeur());
                });
        // The answer joins the argument and the caller's label, so a token "abc" sent from "main"
        // gives "abc@main".
        ajouter("token_set", {{arg_chaine("token"), Genre::Chaine}}, async,
                [](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                    return Json(a["token"].get<std::string>() + "@" + c.label);
                });
        // The error text must not begin with one of the prefixes est_refus looks for, or this
        // failure would be mistaken for a refusal that ran no body.
        ajouter("echoue", {{arg_chaine_ou_null("raison"), Genre::ChaineOuNull}}, sync,
                [](const Json&, const ContexteAppel&) -> Resultat<Json> { return erreur("HOME indéfini"); });
        // The command declares no argument, so at() finds no such key and throws. The dispatcher
        // still has to turn that into exactly one answer.
        ajouter("jette", {}, sync,
                [](const Json& a, const ContexteAppel&) -> Resultat<Json> { return a.at("absente"); });
        // The eight arguments accept anything, which leaves all validation of the description to
        // creer_element.
        ajouter("plugin:menu|new",
                {{arg_quelconque("kind"), Genre::Autre},
                 {arg_quelconque("id"), Genre::Autre},
                 {arg_quelconque("text"), Genre::Autre},
                 {arg_quelconque("checked"), Genre::Autre},
                 {arg_quelconque("accelerator"), Genre::Autre},
                 {arg_quelconque("icon"), Genre::Autre},
                 {arg_quelconque("item"), Genre::Autre},
                 {arg_quelconque("items"), Genre::Autre}},
                sync, [this](const Json& a, const ContexteAppel&) -> Resultat<Json> {
                    // Drops the nulls that arg_quelconque put in for missing keys, so
                    // creer_element sees the same description whether the page omitted a key or
                    // sent null.
                    Json description = Json::object();
                    for (const auto& [cle, valeur] : a.items())
                        if (!valeur.is_null()) description[cle] = valeur;
                    return menus.numeroter(creer_element(description, menus.contexte()));
                });
        const auto arg_position = [](std::string cle) {
            return Argument{std::move(cle), [](const Json* v) -> Resultat<Json> {
                                PONDHAVEN_ESSAYER(std::size_t p, lire_position_element(v));
                                return Json(p);
                            }};
        };
        ajouter("plugin:menu|insert",
                {{arg_rid_menu("rid"), Genre::Autre},
                 {arg_quelconque("items"), Genre::Autre},
                 {arg_position("position"), Genre::Autre}},
                sync, [this](const Json& a, const ContexteAppel&) -> Resultat<Json> {
                    PONDHAVEN_ESSAYER(auto parent, menus.element(a["rid"].get<Rid>()));
                    // All elements are created before the first insertion, so a bad description
                    // leaves the parent as it was.
                    PONDHAVEN_ESSAYER(auto elements, creer_elements(a["items"], menus.contexte()));
                    std::size_t position = a["position"].get<std::size_t>();
                    // Advancing the position keeps the page's order: two elements inserted at 2
                    // end up at 2 and 3. If one insertion fails, the earlier ones stay in place.
                    for (auto& e : elements) PONDHAVEN_VERIFIER(parent->inserer(std::move(e), position++));
                    return Json(nullptr);
                });
        ajouter("plugin:menu|remove_at",
                {{arg_rid_menu("rid"), Genre::Autre}, {arg_position("position"), Genre::Autre}}, sync,
                [this](const Json& a, const ContexteAppel&) -> Resultat<Json> {
                    PONDHAVEN_ESSAYER(auto parent, menus.element(a["rid"].get<Rid>()));
                    // The detached element gets a fresh number through numeroter, so the page can
                    // go on using it.
                    return menus.numeroter(parent->retirer_a(a["position"].get<std::size_t>()));
                });
        ajouter("plugin:menu|set_accelerator",
                {{arg_rid_menu("rid"), Genre::Autre}, {arg_chaine_ou_null("accelerator"), Genre::ChaineOuNull}}, sync,
                [this](const Json& a, const ContexteAppel&) -> Resultat<Json> {
                    PONDHAVEN_ESSAYER(auto element, menus.element(a["rid"].get<Rid>()));
                    std::optional<std::string> texte;
                    // A null leaves `texte` empty, so the element receives no text at all and not
                    // an empty string.
                    if (a["accelerator"].is_string()) texte = a["accelerator"].get<std::string>();
                    PONDHAVEN_VERIFIER(element->definir_raccourci(texte));
                    return Json(nullptr);
                });
        ajouter("plugin:menu|popup",
                {{arg_rid_menu("rid"), Genre::Autre},
                 {{"at",
                   [](const Json* v) -> Resultat<Json> {
                       // Validates the position but passes the raw value on. The body parses it
                       // again, through a pointer to its own copy, where a missing position has
                       // become JSON null.
                       PONDHAVEN_VERIFIER(lire_position_menu(v));
                       return v ? *v : Json(nullptr);
                   }},
                  Genre::Autre}},
                sync, [this](const Json& a, const ContexteAppel&) -> Resultat<Json> {
                    PONDHAVEN_ESSAYER(auto menu, menus.element(a["rid"].get<Rid>()));
                    if (!menu->contient_des_elements()) return erreur("menu ou sous-menu attendu");
                    const Json at = a["at"];
                    PONDHAVEN_ESSAYER(auto position, lire_position_menu(&at));
                    return position ? Json{{"x", position->x}, {"y", position->y}} : Json(nullptr);
                });
        // The lookup fails inside the body, so this is expected to be an ordinary error after one
        // run and not a refusal.
        ajouter("sans_etat", {}, sync, [](const Json&, const ContexteAppel& c) -> Resultat<Json> {
            auto absent = c.etat<Absent>("Absent");
            if (!absent) return erreur(absent.erreur());
            return Json(nullptr);
        });

        ContexteShell contexte{.horloge = horloge};
        contexte.variables = variables_chemins;
        contexte.identifiant = "fr.pondhavn.dashboard";
        // These commands bypass `ajouter`, so they neither raise corps_executes nor appear in
        // `genres`. The entry point therefore checks them by their answers alone.
        for (auto& commande : commandes_chemin(contexte)) table.ajouter(std::move(commande));
    }

    // No "user-dirs.dirs" is read: the configuration folder does not exist.
    static std::optional<std::string> variables_chemins(const std::string& nom) {
        // Fixed values keep the resolved folders independent of the machine.
        // verifier_reponse_chemin uses this same function to compute the folder it expects.
        if (nom == "HOME") return "/home/fuzz";
        if (nom == "XDG_CONFIG_HOME") return "/nonexistent-fuzz/config";
        if (nom == "XDG_RUNTIME_DIR") return "/run/user/1";
        return std::nullopt;
    }
};

// Tells a refusal by the dispatcher from a body's own error by the message's prefix alone, so a
// body's error text must not start with either of them.
bool est_refus(const std::string& message) {
    return message.starts_with("commande inconnue : ") || message.starts_with("arguments invalides pour la commande ");
}

// A status text is the page's text without surrounding white space, cut to
// whole characters within the UTF-16 limit, or none when under two units.
void verifier_texte_statut(const std::optional<std::string>& garde, const Json& source) {
    // When the page gave no string, no text may be kept.
    if (!source.is_string()) {
        EXIGER(!garde);
        return;
    }
    const std::string_view nu = retirer_espaces(source.get_ref<const std::string&>());
    if (!garde) {
        // Having no stored text is accepted only when the trimmed source is too short, at 0 or 1
        // UTF-16 unit.
        EXIGER(unites_utf16(nu) < 2);
        return;
    }
    EXIGER(est_utf8_valide(*garde));
    EXIGER_DETAIL(nu.starts_with(*garde), *garde);
    // A character takes one or two UTF-16 units. A text one unit short of the limit may thus have
    // been cut before a two-unit character, but with two units free any next character would have
    // fitted, so the text must be whole.
    const std::size_t unites = unites_utf16(*garde);
    EXIGER_DETAIL(unites >= 2 && unites <= kUnitesStatutMax, *garde);
    // Cut only when the next character would not fit.
    if (unites + 2 <= kUnitesStatutMax) EXIGER(*garde == nu);
}

// Whether one of the call's path texts is beyond what a path command takes.
bool hors_bornes(const Json& arguments) {
    // Works on the page's raw arguments, before conversion, and ignores values of the wrong type,
    // which are not a matter of bounds. It is consulted only for successful answers, where a true
    // result would mean an oversized path got through.
    if (!arguments.is_object()) return false;
    for (const char* cle : {"path", "ext"}) {
        if (arguments.contains(cle) && arguments[cle].is_string() &&
            !verifier_chemin(arguments[cle].get<std::string>()))
            return true;
    }
    if (arguments.contains("paths") && arguments["paths"].is_array()) {
        std::vector<std::string> parties;
        for (const Json& p : arguments["paths"])
            if (p.is_string()) parties.push_back(p.get<std::string>());
        // The sizes are equal only when each part was a string. A mixed list is not judged here.
        if (parties.size() == arguments["paths"].size() && !verifier_parties(parties)) return true;
    }
    return false;
}

// Checks one answer of a path command that was not refused. The caller guarantees the
// "plugin:path|" prefix, so "plugin:path|join" is cut to "path|join", which is also how an error
// message must begin: "path|join : ".
void verifier_reponse_chemin(const std::string& nom, const Json& arguments, const Resultat<Json>& reponse) {
    const std::string commande = nom.substr(std::string_view("plugin:").size());
    if (!reponse.ok()) {
        EXIGER_DETAIL(reponse.erreur().starts_with(commande + " : "), reponse.erreur());
        return;
    }
    EXIGER(!hors_bornes(arguments));
    const Json& v = reponse.valeur();
    // Handled first because its answer is a boolean, while the checks further down demand a
    // string.
    if (commande == "path|is_absolute") {
        const std::string& chemin = arguments["path"].get_ref<const std::string&>();
        EXIGER(v.is_boolean() && v.get<bool>() == (!chemin.empty() && chemin[0] == '/'));
        return;
    }
    EXIGER(v.is_string());
    const std::string& texte = v.get_ref<const std::string&>();
    EXIGER(est_utf8_valide(texte) && texte.find('\0') == std::string::npos);
    // Normalising a path that is already normalised must change nothing.
    if (commande == "path|normalize" || commande == "path|join") EXIGER_DETAIL(normaliser(texte) == texte, texte);
    if (commande == "path|resolve") {
        EXIGER_DETAIL(est_absolu(texte) && normaliser(texte) == texte, texte);
        // Only the root may end with a slash.
        EXIGER(texte == "/" || texte.back() != '/');
    }
    if (commande == "path|basename") EXIGER_DETAIL(texte.find('/') == std::string::npos, texte);
    if (commande == "path|extname") EXIGER(texte.empty() || (texte[0] == '.' && texte.find('/') == std::string::npos));
    if (commande == "path|dirname") {
        const std::string& chemin = arguments["path"].get_ref<const std::string&>();
        // A parent folder is either "." or a leading part of the path that was given.
        EXIGER_DETAIL(texte == "." || chemin.starts_with(texte), texte);
    }
    if (commande == "path|resolve_directory") {
        EXIGER(est_absolu(texte) && texte.size() <= kLongueurMaxChemin);
        const auto base = resoudre_dossier_page(Monde::variables_chemins, "fr.pondhavn.dashboard",
                                                arguments["directory"].get<std::string>());
        EXIGER(base.ok());
        // The slash added to the base matters: with a base of "/home/fuzz", the path "/home/fuzz2"
        // starts with the same characters but is not under it.
        EXIGER_DETAIL(texte == *base || texte.starts_with(*base + "/"), texte);
    }
}

// Reads four bytes as a little-endian number, from the last to the first: 01 02 00 00 gives 0, 0,
// 2, then 2 * 256 + 1 = 513. The cast stops bytes of 0x80 and above from being sign-extended. The
// caller must supply at least four bytes.
std::uint32_t u32(std::string_view octets) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(octets[static_cast<std::size_t>(i)]);
    return v;
}

}  // namespace

// Runs one message in three steps: parse it and drop what has no command name, dispatch it against
// the long-lived Monde, then check the answer, the recorded run and the state left behind. The
// checks for single commands rely on the general ones having passed first.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const auto message = lire_json_strict(fuzz::vue(donnees, taille));
    if (!message || !message->is_object() || !message->contains("cmd") || !(*message)["cmd"].is_string()) return 0;
    const std::string nom = (*message)["cmd"].get<std::string>();
    // A missing "args" becomes an empty object, but an "args" of another type goes to the
    // dispatcher as it is.
    const Json arguments = message->contains("args") ? (*message)["args"] : Json::object();

    static Monde* monde = new Monde;  // one shell for the whole run, as in the program
    // Only the per-message records are reset. Menus, status and connection carry over, so a result
    // can depend on the messages before it.
    monde->corps_executes = 0;
    monde->derniers_arguments.reset();
    // Cleared in place and not replaced, because streams opened by earlier messages still refer to
    // this string.
    monde->connecteur->ecrit.clear();

    ExecuteurDirect executeur;
    ContexteAppel contexte;
    contexte.label = "main";
    contexte.etats = &monde->etats;
    int reponses = 0;
    std::optional<Resultat<Json>> reponse;
    // The callback captures locals by reference and the count is checked right after the call, so
    // the executor must finish async commands before distribuer returns.
    monde->table.distribuer(nom, arguments, contexte, executeur, [&](Resultat<Json> r) {
        ++reponses;
        reponse.emplace(std::move(r));
    });
    EXIGER(reponses == 1);

    // The page receives {"ok": value} or {"err": message}, serialised whole.
    const Json enveloppe = reponse->ok() ? Json{{"ok", reponse->valeur()}} : Json{{"err", reponse->erreur()}};
    (void)enveloppe.dump();

    const bool refus = !reponse->ok() && est_refus(reponse->erreur());
    // An unknown name must be refused with exactly the standard text and not merely with the right
    // prefix.
    if (!monde->table.trouver(nom)) EXIGER(refus && reponse->erreur() == refus_commande_inconnue(nom));
    if (nom.starts_with("plugin:path|") && monde->table.trouver(nom)) {
        if (!refus) verifier_reponse_chemin(nom, arguments, *reponse);
        return 0;
    }
    // An error from a body, thrown or returned, still expects one run. Only a refusal expects
    // none.
    EXIGER_DETAIL(monde->corps_executes == (refus ? 0 : 1), reponse->ok() ? "" : reponse->erreur());
    if (!refus) {
        const Json& recus = *monde->derniers_arguments;
        // For a command without arguments, operator[] creates an empty list here, so the size
        // check below then demands an empty object.
        const auto& declares = monde->genres[nom];
        // Equal sizes together with each declared key being present prove that no undeclared key
        // reached the body.
        EXIGER(recus.is_object() && recus.size() == declares.size());
        for (const auto& [cle, genre] : declares) {
            EXIGER_DETAIL(recus.contains(cle), cle);
            const Json& v = recus[cle];
            if (genre == Genre::Booleen) EXIGER(v.is_boolean());
            if (genre == Genre::Chaine) EXIGER(v.is_string());
            if (genre == Genre::ChaineOuNull) EXIGER(v.is_string() || v.is_null());
        }
    }
    if (nom == "garde_armer" && !refus)
        EXIGER(monde->garde->armee == monde->derniers_arguments->at("armee").get<bool>());
    if (nom == "langue_des_menus" && !refus) {
        EXIGER(!monde->tray.entrees.empty());
        // The expected menu is rebuilt from the language argument and compared entry by entry, by
        // text only.
        const auto attendues =
            menu_tray(textes_menus(langue_demandee(monde->derniers_arguments->at("langue").get<std::string>())));
        EXIGER(monde->tray.entrees.size() == attendues.size());
        for (std::size_t i = 0; i < attendues.size(); ++i) EXIGER(monde->tray.entrees[i].texte == attendues[i].texte);
    }
    if (nom == "statut_discord" && !refus) {
        const InstantaneStatut statut = monde->statut->lire();
        verifier_texte_statut(statut.details, monde->derniers_arguments->at("details"));
        verifier_texte_statut(statut.etat, monde->derniers_arguments->at("etat"));
    }
    // Menus: every tree the page holds keeps its bounds, the window its count.
    EXIGER(monde->menus.compte->vivants <= kElementsMenus);
    // Checked whichever command ran, since the menus persist between messages.
    EXIGER(monde->menus.table.nombre("main") <= kRessourcesMenus);
    // Among the menu commands only "new" and "remove_at" answer with a number, which is the
    // element's rid. "popup" answers an object or null.
    if (nom.starts_with("plugin:menu|") && !refus && reponse->ok() && reponse->valeur().is_number()) {
        auto element = monde->menus.element(reponse->valeur().get<Rid>());
        EXIGER(element.ok());
        // Climbs to the root first, so that depth is counted from level 0 and the whole tree is
        // covered.
        const ElementMenu* racine = element->get();
        while (racine->parent()) racine = racine->parent();
        verifier_arbre(*racine, 0);
    }
    // "insert" answers null, so the parent is found from the rid it was given. The tree is checked
    // even when the command failed, because some elements may already have been inserted. An
    // unknown rid leaves nothing to check.
    if (nom == "plugin:menu|insert" && !refus) {
        auto parent = monde->menus.element(monde->derniers_arguments->at("rid").get<Rid>());
        if (parent.ok()) {
            const ElementMenu* racine = parent->get();
            while (racine->parent()) racine = racine->parent();
            verifier_arbre(*racine, 0);
        }
    }
    // Frames to Discord: exact lengths, compact JSON objects.
    for (std::string_view ecrit = monde->connecteur->ecrit; !ecrit.empty();) {
        EXIGER(ecrit.size() >= 8);
        // The length sits in bytes 4 to 7 of the header. The first four bytes are not checked
        // here.
        const std::uint32_t longueur = u32(ecrit.substr(4));
        // Subtracting is sound because at least 8 bytes are known to remain, while 8 + longueur
        // could wrap in 32 bits for a huge length.
        EXIGER(ecrit.size() - 8 >= longueur);
        const auto charge = lire_json_strict(ecrit.substr(8, longueur));
        EXIGER(charge.ok() && charge->is_object());
        // Moves on to the next frame. Leftover bytes that do not form a whole frame fail the size
        // checks on the next pass.
        ecrit.remove_prefix(8 + longueur);
    }
    return 0;
}
