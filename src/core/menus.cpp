#include "core/menus.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <utility>

namespace pondhaven {
namespace {

std::string minuscules(std::string_view texte) {
    std::string sortie(texte);
    for (char& c : sortie) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return sortie;
}

// Named keys, in lower case as the page may write them, with their keysym.
struct ToucheNommee {
    std::string_view nom;
    std::string_view keysym;
};
constexpr std::array<ToucheNommee, 34> kTouchesNommees{{
    {"plus", "plus"},
    {"space", "space"},
    {"tab", "Tab"},
    {"backspace", "BackSpace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"insert", "Insert"},
    {"return", "Return"},
    {"enter", "Return"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},
    {"arrowup", "Up"},
    {"arrowdown", "Down"},
    {"arrowleft", "Left"},
    {"arrowright", "Right"},
    {"printscreen", "Print"},
    {"menu", "Menu"},
    {"capslock", "Caps_Lock"},
    {"numlock", "Num_Lock"},
    {"scrolllock", "Scroll_Lock"},
    {"pause", "Pause"},
    {"volumeup", "XF86AudioRaiseVolume"},
    {"volumedown", "XF86AudioLowerVolume"},
    {"volumemute", "XF86AudioMute"},
    {"mediaplaypause", "XF86AudioPlay"},
    {"mediastop", "XF86AudioStop"},
}};

// Punctuation keys written as themselves.
struct Ponctuation {
    char signe;
    std::string_view keysym;
};
constexpr std::array<Ponctuation, 11> kPonctuation{{{',', "comma"},
                                                    {'.', "period"},
                                                    {'-', "minus"},
                                                    {'=', "equal"},
                                                    {'/', "slash"},
                                                    {';', "semicolon"},
                                                    {'\'', "apostrophe"},
                                                    {'[', "bracketleft"},
                                                    {']', "bracketright"},
                                                    {'\\', "backslash"},
                                                    {'`', "grave"}}};

std::optional<std::string> keysym(std::string_view touche) {
    if (touche.size() == 1) {
        const auto c = static_cast<unsigned char>(touche[0]);
        if (std::isalnum(c)) return std::string(1, static_cast<char>(std::tolower(c)));
        for (const auto& p : kPonctuation)
            if (p.signe == touche[0]) return std::string(p.keysym);
        return std::nullopt;
    }
    const std::string nom = minuscules(touche);
    if (nom.size() >= 2 && nom.size() <= 3 && nom[0] == 'f') {
        int numero = 0;
        for (std::size_t i = 1; i < nom.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(nom[i]))) return std::nullopt;
            numero = numero * 10 + (nom[i] - '0');
        }
        if (nom[1] == '0' || numero < 1 || numero > 24) return std::nullopt;
        return "F" + std::to_string(numero);
    }
    for (const auto& t : kTouchesNommees)
        if (t.nom == nom) return std::string(t.keysym);
    return std::nullopt;
}

}  // namespace

Resultat<Raccourci> lire_raccourci(std::string_view texte) {
    if (texte.empty()) return erreur("raccourci vide");
    if (texte.size() > kLongueurRaccourci)
        return erreur("raccourci trop long (" + std::to_string(kLongueurRaccourci) + " caracteres au plus)");
    for (char c : texte)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e)
            return erreur("raccourci invalide : caractere non imprimable ou hors ASCII");
    // The key may itself be '+' only when written "Plus"; every part between
    // two '+' must be there.
    std::vector<std::string_view> parties;
    std::size_t debut = 0;
    for (std::size_t i = 0; i <= texte.size(); ++i) {
        if (i == texte.size() || texte[i] == '+') {
            parties.push_back(texte.substr(debut, i - debut));
            debut = i + 1;
        }
    }
    Raccourci raccourci;
    for (std::size_t i = 0; i + 1 < parties.size(); ++i) {
        const std::string nom = minuscules(parties[i]);
        if (nom.empty()) return erreur("raccourci invalide : partie vide dans \"" + std::string(texte) + "\"");
        bool* modificateur = nullptr;
        if (nom == "cmdorctrl" || nom == "commandorcontrol" || nom == "ctrl" || nom == "control")
            modificateur = &raccourci.controle;
        else if (nom == "shift")
            modificateur = &raccourci.majuscule;
        else if (nom == "alt" || nom == "option")
            modificateur = &raccourci.alt;
        else if (nom == "super" || nom == "meta" || nom == "cmd" || nom == "command")
            modificateur = &raccourci.super;
        else
            return erreur("raccourci invalide : modificateur inconnu \"" + std::string(parties[i]) + "\"");
        if (*modificateur)
            return erreur("raccourci invalide : modificateur repete \"" + std::string(parties[i]) + "\"");
        *modificateur = true;
    }
    const std::string_view touche = parties.back();
    if (touche.empty()) return erreur("raccourci invalide : touche manquante dans \"" + std::string(texte) + "\"");
    auto nom = keysym(touche);
    if (!nom) return erreur("raccourci invalide : touche inconnue \"" + std::string(touche) + "\"");
    raccourci.touche = std::move(*nom);
    return raccourci;
}

std::string texte_accelerateur(const Raccourci& raccourci) {
    std::string texte;
    if (raccourci.controle) texte += "<Control>";
    if (raccourci.majuscule) texte += "<Shift>";
    if (raccourci.alt) texte += "<Alt>";
    if (raccourci.super) texte += "<Super>";
    return texte + raccourci.touche;
}

namespace {

struct NomGenre {
    GenreElement genre;
    std::string_view nom;
};
constexpr std::array<NomGenre, 6> kGenres{{{GenreElement::Menu, "menu"},
                                           {GenreElement::SousMenu, "submenu"},
                                           {GenreElement::Element, "item"},
                                           {GenreElement::Coche, "check"},
                                           {GenreElement::Icone, "icon"},
                                           {GenreElement::Predefini, "predefined"}}};

struct InfoPredefini {
    Predefini predefini;
    std::string_view nom;
    std::string_view texte;
    std::string_view raccourci;
};
constexpr std::array<InfoPredefini, 12> kPredefinis{{
    {Predefini::Separateur, "separator", "", ""},
    {Predefini::Copier, "copy", "Copier", "Ctrl+C"},
    {Predefini::Couper, "cut", "Couper", "Ctrl+X"},
    {Predefini::Coller, "paste", "Coller", "Ctrl+V"},
    {Predefini::ToutSelectionner, "select_all", "Tout selectionner", "Ctrl+A"},
    {Predefini::Annuler, "undo", "Annuler", "Ctrl+Z"},
    {Predefini::Retablir, "redo", "Retablir", "Ctrl+Shift+Z"},
    {Predefini::Reduire, "minimize", "Reduire", ""},
    {Predefini::Agrandir, "maximize", "Agrandir", ""},
    {Predefini::FermerFenetre, "close_window", "Fermer la fenetre", "Ctrl+W"},
    {Predefini::Quitter, "quit", "Quitter", "Ctrl+Q"},
    {Predefini::APropos, "about", "A propos", ""},
}};

const InfoPredefini& info(Predefini p) {
    for (const auto& i : kPredefinis)
        if (i.predefini == p) return i;
    return kPredefinis[0];
}

}  // namespace

std::string_view nom_genre_element(GenreElement genre) {
    for (const auto& g : kGenres)
        if (g.genre == genre) return g.nom;
    return "item";
}

std::optional<GenreElement> genre_element(std::string_view nom) {
    for (const auto& g : kGenres)
        if (g.nom == nom) return g.genre;
    return std::nullopt;
}

std::string_view nom_predefini(Predefini p) { return info(p).nom; }
std::string_view texte_predefini(Predefini p) { return info(p).texte; }
std::string_view raccourci_predefini(Predefini p) { return info(p).raccourci; }

std::optional<Predefini> predefini(std::string_view nom) {
    for (const auto& i : kPredefinis)
        if (i.nom == nom) return i.predefini;
    return std::nullopt;
}

Resultat<std::string> lire_nom_icone(std::string_view nom) {
    if (nom.empty()) return erreur("nom d'icone vide");
    if (nom.size() > kLongueurNomIcone)
        return erreur("nom d'icone trop long (" + std::to_string(kLongueurNomIcone) + " caracteres au plus)");
    for (char c : nom) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '.' && c != '_' && c != '-')
            return erreur("nom d'icone invalide : lettres, chiffres, '.', '_' et '-' seulement");
    }
    if (nom == "." || nom == ".." || nom[0] == '.') return erreur("nom d'icone invalide : commence par un point");
    return std::string(nom);
}

// ---- ElementMenu ----------------------------------------------------------

ElementMenu::ElementMenu(GenreElement genre, std::string label, std::shared_ptr<CompteElements> compte)
    : m_genre(genre), m_label(std::move(label)), m_compte(std::move(compte)) {
    if (m_compte) ++m_compte->vivants;
}

ElementMenu::~ElementMenu() {
    for (auto& enfant : m_enfants)
        if (enfant && enfant->m_parent == this) enfant->m_parent = nullptr;
    if (m_compte) --m_compte->vivants;
}

bool ElementMenu::a_un_texte() const {
    return m_genre != GenreElement::Menu && !(m_predefini && *m_predefini == Predefini::Separateur);
}

Vide ElementMenu::definir_texte(std::string texte) {
    if (!a_un_texte())
        return erreur(m_genre == GenreElement::Menu ? "un menu n'a pas de texte" : "un separateur n'a pas de texte");
    if (texte.size() > kLongueurTexteMenu)
        return erreur("texte trop long (" + std::to_string(kLongueurTexteMenu) + " octets au plus)");
    m_texte = std::move(texte);
    return {};
}

Vide ElementMenu::definir_coche(bool coche) {
    if (m_genre != GenreElement::Coche) return erreur("seul un element a cocher (check) se coche");
    m_coche = coche;
    return {};
}

Vide ElementMenu::definir_raccourci(std::optional<std::string> texte) {
    if (m_genre == GenreElement::Menu || m_genre == GenreElement::SousMenu ||
        (m_predefini && *m_predefini == Predefini::Separateur))
        return erreur("un " + std::string(m_genre == GenreElement::Predefini ? "separateur" : "menu") +
                      " n'a pas de raccourci");
    if (!texte) {
        m_raccourci.reset();
        m_texte_raccourci.reset();
        return {};
    }
    PONDHAVEN_ESSAYER(Raccourci lu, lire_raccourci(*texte));
    m_raccourci = std::move(lu);
    m_texte_raccourci = std::move(texte);
    return {};
}

Vide ElementMenu::definir_icone(std::string nom, std::shared_ptr<const Ressource> image) {
    if (m_genre != GenreElement::Icone) return erreur("seul un element a icone (icon) porte une icone");
    if (image && image->genre() != GenreRessource::Image) return erreur("une image attendue pour l'icone");
    m_nom_icone = std::move(nom);
    m_image = std::move(image);
    return {};
}

std::size_t ElementMenu::niveaux_au_dessus() const {
    std::size_t niveaux = 0;
    for (const ElementMenu* p = m_parent; p; p = p->m_parent) ++niveaux;
    return niveaux;
}

std::size_t ElementMenu::niveaux_en_dessous() const {
    std::size_t plus_grand = 0;
    for (const auto& enfant : m_enfants) plus_grand = std::max(plus_grand, 1 + enfant->niveaux_en_dessous());
    return plus_grand;
}

bool ElementMenu::contient(const ElementMenu* autre) const {
    for (const ElementMenu* p = autre; p; p = p->m_parent)
        if (p == this) return true;
    return false;
}

Vide ElementMenu::inserer(std::shared_ptr<ElementMenu> enfant, std::size_t position) {
    if (!enfant) return erreur("element vide");
    if (!contient_des_elements()) return erreur("seuls un menu et un sous-menu contiennent des elements");
    if (enfant->m_genre == GenreElement::Menu)
        return erreur("un menu ne se met pas dans un autre : utilisez un sous-menu (submenu)");
    if (enfant->contient(this)) return erreur("un sous-menu ne se met pas en lui-meme ni sous lui-meme");
    if (enfant->m_parent)
        return erreur("element deja dans un menu : retirez-le d'abord (remove), un element n'est que dans un menu");
    if (enfant->m_label != m_label) return erreur("element d'une autre fenetre");
    if (m_enfants.size() >= kElementsParMenu)
        return erreur("menu plein (" + std::to_string(kElementsParMenu) + " elements au plus)");
    if (position > m_enfants.size())
        return erreur("position " + std::to_string(position) + " hors du menu (" + std::to_string(m_enfants.size()) +
                      " elements)");
    if (niveaux_au_dessus() + 1 + enfant->niveaux_en_dessous() > kProfondeurMenus)
        return erreur("menus trop imbriques (" + std::to_string(kProfondeurMenus) + " niveaux au plus)");
    enfant->m_parent = this;
    m_enfants.insert(m_enfants.begin() + static_cast<std::ptrdiff_t>(position), std::move(enfant));
    return {};
}

Resultat<std::shared_ptr<ElementMenu>> ElementMenu::retirer_a(std::size_t position) {
    if (position >= m_enfants.size())
        return erreur("position " + std::to_string(position) + " hors du menu (" + std::to_string(m_enfants.size()) +
                      " elements)");
    auto enfant = std::move(m_enfants[position]);
    m_enfants.erase(m_enfants.begin() + static_cast<std::ptrdiff_t>(position));
    enfant->m_parent = nullptr;
    return enfant;
}

Vide ElementMenu::retirer(const ElementMenu& enfant) {
    for (std::size_t i = 0; i < m_enfants.size(); ++i)
        if (m_enfants[i].get() == &enfant) {
            PONDHAVEN_ESSAYER(auto retire, retirer_a(i));
            (void)retire;
            return {};
        }
    return erreur("cet element n'est pas dans ce menu");
}

std::shared_ptr<ElementMenu> ElementMenu::chercher(std::string_view id) const {
    for (const auto& enfant : m_enfants) {
        if (enfant->m_id && *enfant->m_id == id) return enfant;
        if (auto trouve = enfant->chercher(id)) return trouve;
    }
    return nullptr;
}

// ---- Descriptions -----------------------------------------------------------

namespace {

struct Creation {
    const ContexteCreation& contexte;
    std::size_t crees = 0;
};

Resultat<std::shared_ptr<ElementMenu>> creer(const Json& description, Creation& creation, std::size_t niveau);

Resultat<std::vector<std::shared_ptr<ElementMenu>>> creer_liste(const Json& elements, Creation& creation,
                                                                std::size_t niveau) {
    std::vector<std::shared_ptr<ElementMenu>> liste;
    auto un = [&](const Json& e) -> Vide {
        if (liste.size() >= kElementsParMenu)
            return erreur("menu plein (" + std::to_string(kElementsParMenu) + " elements au plus)");
        PONDHAVEN_ESSAYER(auto element, creer(e, creation, niveau));
        liste.push_back(std::move(element));
        return {};
    };
    if (elements.is_array()) {
        for (const Json& e : elements) PONDHAVEN_VERIFIER(un(e));
    } else {
        PONDHAVEN_VERIFIER(un(elements));
    }
    return liste;
}

Resultat<std::string> lire_chaine(const Json& valeur, std::string_view cle, std::size_t longueur) {
    if (!valeur.is_string()) return erreur("\"" + std::string(cle) + "\" : une chaine attendue");
    std::string texte = valeur.get<std::string>();
    if (texte.size() > longueur)
        return erreur("\"" + std::string(cle) + "\" trop long (" + std::to_string(longueur) + " octets au plus)");
    return texte;
}

Resultat<bool> lire_booleen(const Json& valeur, std::string_view cle) {
    if (!valeur.is_boolean()) return erreur("\"" + std::string(cle) + "\" : un booleen attendu");
    return valeur.get<bool>();
}

// The keys each kind takes besides "kind", "id", "text" and "enabled".
bool cle_du_genre(std::string_view cle, GenreElement genre) {
    if (cle == "kind" || cle == "id") return true;
    if (cle == "text" || cle == "enabled") return genre != GenreElement::Menu;
    if (cle == "items") return genre == GenreElement::Menu || genre == GenreElement::SousMenu;
    if (cle == "checked") return genre == GenreElement::Coche;
    if (cle == "icon") return genre == GenreElement::Icone;
    if (cle == "item") return genre == GenreElement::Predefini;
    if (cle == "accelerator")
        return genre == GenreElement::Element || genre == GenreElement::Coche || genre == GenreElement::Icone ||
               genre == GenreElement::Predefini;
    return false;
}

Resultat<std::shared_ptr<ElementMenu>> creer(const Json& description, Creation& creation, std::size_t niveau) {
    const ContexteCreation& contexte = creation.contexte;
    if (description.is_number()) {
        if (!contexte.element) return erreur("numero d'element non accepte ici");
        PONDHAVEN_ESSAYER(Rid rid, lire_rid(&description));
        return contexte.element(rid);
    }
    if (!description.is_object()) return erreur("un element est un objet ou un numero d'element");
    GenreElement genre = GenreElement::Element;
    if (auto it = description.find("kind"); it != description.end()) {
        if (!it->is_string()) return erreur("\"kind\" : une chaine attendue");
        auto lu = genre_element(it->get<std::string>());
        if (!lu)
            return erreur("genre inconnu \"" + it->get<std::string>().substr(0, 64) +
                          "\" (menu, submenu, item, check, icon, predefined)");
        genre = *lu;
    }
    for (const auto& [cle, valeur] : description.items()) {
        (void)valeur;
        if (!cle_du_genre(cle, genre))
            return erreur("cle \"" + cle.substr(0, 64) + "\" inconnue pour un element " +
                          std::string(nom_genre_element(genre)));
    }
    if (niveau > kProfondeurMenus)
        return erreur("menus trop imbriques (" + std::to_string(kProfondeurMenus) + " niveaux au plus)");
    if (contexte.compte && contexte.compte->vivants + 1 > contexte.limite)
        return erreur("trop d'elements de menu dans la fenetre (" + std::to_string(contexte.limite) +
                      " au plus) : fermez-en avec plugin:resources|close");
    auto element = std::make_shared<ElementMenu>(genre, contexte.label, contexte.compte);
    ++creation.crees;

    if (genre == GenreElement::Predefini) {
        auto it = description.find("item");
        if (it == description.end() || !it->is_string())
            return erreur("\"item\" : le nom d'un element predefini attendu");
        auto p = predefini(it->get<std::string>());
        if (!p)
            return erreur("element predefini inconnu \"" + it->get<std::string>().substr(0, 64) +
                          "\" (separator, copy, cut, paste, select_all, undo, redo, minimize, maximize, "
                          "close_window, quit, about)");
        element->definir_predefini(*p);
        if (*p != Predefini::Separateur) {
            PONDHAVEN_VERIFIER(element->definir_texte(std::string(texte_predefini(*p))));
            if (!raccourci_predefini(*p).empty())
                PONDHAVEN_VERIFIER(element->definir_raccourci(std::string(raccourci_predefini(*p))));
        }
    }
    if (auto it = description.find("id"); it != description.end() && !it->is_null()) {
        PONDHAVEN_ESSAYER(std::string id, lire_chaine(*it, "id", kLongueurIdMenu));
        element->definir_id(std::move(id));
    }
    if (auto it = description.find("text"); it != description.end()) {
        PONDHAVEN_ESSAYER(std::string texte, lire_chaine(*it, "text", kLongueurTexteMenu));
        PONDHAVEN_VERIFIER(element->definir_texte(std::move(texte)));
    }
    if (auto it = description.find("enabled"); it != description.end()) {
        PONDHAVEN_ESSAYER(bool actif, lire_booleen(*it, "enabled"));
        element->definir_actif(actif);
    }
    if (auto it = description.find("checked"); it != description.end()) {
        PONDHAVEN_ESSAYER(bool coche, lire_booleen(*it, "checked"));
        PONDHAVEN_VERIFIER(element->definir_coche(coche));
    }
    if (auto it = description.find("accelerator"); it != description.end()) {
        if (it->is_null()) {
            PONDHAVEN_VERIFIER(element->definir_raccourci(std::nullopt));
        } else {
            PONDHAVEN_ESSAYER(std::string texte, lire_chaine(*it, "accelerator", kLongueurRaccourci));
            PONDHAVEN_VERIFIER(element->definir_raccourci(std::move(texte)));
        }
    }
    if (auto it = description.find("icon"); it != description.end() && !it->is_null()) {
        // An image's number, alone or as {"image": number}.
        const Json* numero = &*it;
        if (it->is_object() && it->size() == 1 && it->contains("image")) numero = &it->at("image");
        if (numero->is_number()) {
            if (!contexte.image) return erreur("numero d'image non accepte ici");
            PONDHAVEN_ESSAYER(Rid rid, lire_rid(numero));
            PONDHAVEN_ESSAYER(auto image, contexte.image(rid));
            PONDHAVEN_VERIFIER(element->definir_icone("", std::move(image)));
        } else if (it->is_string()) {
            PONDHAVEN_ESSAYER(std::string nom, lire_nom_icone(it->get<std::string>()));
            PONDHAVEN_VERIFIER(element->definir_icone(std::move(nom), nullptr));
        } else {
            return erreur("\"icon\" : un nom d'icone du theme, un numero d'image ou {\"image\": numero} attendu");
        }
    }
    if (auto it = description.find("items"); it != description.end() && !it->is_null()) {
        if (!it->is_array()) return erreur("\"items\" : un tableau attendu");
        PONDHAVEN_ESSAYER(auto enfants, creer_liste(*it, creation, niveau + 1));
        for (auto& enfant : enfants) PONDHAVEN_VERIFIER(element->inserer(std::move(enfant), element->enfants().size()));
    }
    return element;
}

}  // namespace

Resultat<std::shared_ptr<ElementMenu>> creer_element(const Json& description, const ContexteCreation& contexte) {
    Creation creation{contexte};
    return creer(description, creation, 0);
}

Resultat<std::vector<std::shared_ptr<ElementMenu>>> creer_elements(const Json& elements,
                                                                   const ContexteCreation& contexte) {
    Creation creation{contexte};
    return creer_liste(elements, creation, 1);
}

Json description_menu_par_defaut() {
    auto predefini = [](const char* nom) { return Json{{"kind", "predefined"}, {"item", nom}}; };
    auto sous_menu = [](const char* id, const char* texte, Json elements) {
        return Json{{"kind", "submenu"}, {"id", id}, {"text", texte}, {"items", std::move(elements)}};
    };
    return Json{
        {"kind", "menu"},
        {"items",
         Json::array(
             {sous_menu("fichier", "Fichier", Json::array({predefini("close_window"), predefini("quit")})),
              sous_menu("edition", "Edition",
                        Json::array({predefini("undo"), predefini("redo"), predefini("separator"), predefini("cut"),
                                     predefini("copy"), predefini("paste"), predefini("select_all")})),
              sous_menu("fenetre", "Fenetre", Json::array({predefini("minimize"), predefini("maximize")})),
              sous_menu("aide", "Aide", Json::array({predefini("about")}))})}};
}

Resultat<std::optional<PositionMenu>> lire_position_menu(const Json* valeur) {
    if (!valeur || valeur->is_null()) return std::optional<PositionMenu>();
    if (!valeur->is_object()) return erreur("une position {\"x\": nombre, \"y\": nombre} ou null");
    PositionMenu position;
    for (const auto& [cle, v] : valeur->items()) {
        if (cle != "x" && cle != "y") return erreur("une position {\"x\": nombre, \"y\": nombre} ou null");
        if (!v.is_number()) return erreur("une position {\"x\": nombre, \"y\": nombre} ou null");
        const double n = v.get<double>();
        // Pixels of a window: anything beyond this is not a place on a screen.
        if (!std::isfinite(n) || std::fabs(n) > 100000)
            return erreur("une position {\"x\": nombre, \"y\": nombre} ou null");
        (cle == "x" ? position.x : position.y) = n;
    }
    if (!valeur->contains("x") || !valeur->contains("y"))
        return erreur("une position {\"x\": nombre, \"y\": nombre} ou null");
    return std::optional<PositionMenu>(position);
}

Resultat<std::size_t> lire_position_element(const Json* valeur) {
    if (valeur && valeur->is_number_unsigned()) return static_cast<std::size_t>(valeur->get<std::uint64_t>());
    if (valeur && valeur->is_number_integer() && valeur->get<std::int64_t>() >= 0)
        return static_cast<std::size_t>(valeur->get<std::int64_t>());
    return erreur("un entier positif ou nul");
}

Json decrire_element(const ElementMenu& element, Rid rid) {
    Json d{{"rid", rid},
           {"kind", nom_genre_element(element.genre_element())},
           {"id", element.id() ? Json(*element.id()) : Json(nullptr)}};
    if (element.a_un_texte()) {
        d["text"] = element.texte();
        d["enabled"] = element.actif();
    }
    if (element.genre_element() == GenreElement::Coche) d["checked"] = element.coche();
    if (element.predefini()) d["item"] = nom_predefini(*element.predefini());
    if (element.texte_raccourci())
        d["accelerator"] = *element.texte_raccourci();
    else if (element.genre_element() != GenreElement::Menu && element.genre_element() != GenreElement::SousMenu)
        d["accelerator"] = nullptr;
    if (element.genre_element() == GenreElement::Icone) {
        d["icon"] = element.nom_icone().empty() ? Json(nullptr) : Json(element.nom_icone());
        d["image"] = element.image() != nullptr;
    }
    if (element.contient_des_elements()) d["items"] = element.enfants().size();
    return d;
}

}  // namespace pondhaven
