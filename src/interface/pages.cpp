#include "interface/pages.hpp"

#include <algorithm>
#include <optional>

#include "common/base64.hpp"
#include "common/fournisseur_pages.hpp"
#include "common/sha256.hpp"

namespace pondhaven {
namespace {

constexpr std::string_view kRemplacement = "\xEF\xBF\xBD";

// Replaces each maximal invalid UTF-8 subpart by U+FFFD, the usual lossy
// decoding, so the page can be handled as text.
std::string reparer_utf8(std::string_view octets) {
    if (verifier_utf8(octets).ok()) return std::string(octets);
    const auto* p = reinterpret_cast<const unsigned char*>(octets.data());
    const std::size_t n = octets.size();
    std::string sortie;
    sortie.reserve(n + 16);
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            sortie += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t longueur = 0;
        unsigned char bas = 0x80, haut = 0xbf;
        if (c >= 0xc2 && c <= 0xdf) {
            longueur = 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            longueur = 3;
            if (c == 0xe0) bas = 0xa0;
            if (c == 0xed) haut = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            longueur = 4;
            if (c == 0xf0) bas = 0x90;
            if (c == 0xf4) haut = 0x8f;
        } else {
            sortie += kRemplacement;
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k < longueur; ++k) {
            const unsigned char lim_bas = k == 1 ? bas : 0x80, lim_haut = k == 1 ? haut : 0xbf;
            if (i + k >= n || p[i + k] < lim_bas || p[i + k] > lim_haut) break;
        }
        if (k == longueur) {
            sortie.append(octets.substr(i, longueur));
        } else {
            sortie += kRemplacement;
        }
        i += k;
    }
    return sortie;
}

bool est_blanc(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool est_alnum_ascii(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string minuscules_ascii(std::string_view texte) {
    std::string bas(texte);
    for (char& c : bas)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return bas;
}

bool finit_par(std::string_view texte, std::string_view fin) {
    return texte.size() >= fin.size() && texte.substr(texte.size() - fin.size()) == fin;
}

struct Attribut {
    std::string_view nom;
    std::string_view valeur;
};

// Attributes of a start tag, read from the lowered copy of the area between
// the element name and the closing ">".
std::vector<Attribut> lire_attributs(std::string_view zone) {
    std::vector<Attribut> attributs;
    std::size_t i = 0;
    const std::size_t n = zone.size();
    while (true) {
        while (i < n && (est_blanc(zone[i]) || zone[i] == '/')) ++i;
        if (i >= n) break;
        const std::size_t debut_nom = i;
        while (i < n && !est_blanc(zone[i]) && zone[i] != '/' && zone[i] != '=') ++i;
        Attribut attribut{zone.substr(debut_nom, i - debut_nom), {}};
        std::size_t j = i;
        while (j < n && est_blanc(zone[j])) ++j;
        if (j < n && zone[j] == '=') {
            ++j;
            while (j < n && est_blanc(zone[j])) ++j;
            if (j < n && (zone[j] == '"' || zone[j] == '\'')) {
                const char guillemet = zone[j];
                const std::size_t debut = j + 1;
                std::size_t fin = zone.find(guillemet, debut);
                if (fin == std::string_view::npos) fin = n;
                attribut.valeur = zone.substr(debut, fin - debut);
                i = fin < n ? fin + 1 : n;
            } else {
                const std::size_t debut = j;
                while (j < n && !est_blanc(zone[j])) ++j;
                attribut.valeur = zone.substr(debut, j - debut);
                i = j;
            }
        }
        attributs.push_back(attribut);
    }
    return attributs;
}

// The ">" that ends a start tag, or npos. Quotes open a quoted stretch only
// right after an "=" (white space aside).
std::size_t fin_balise(std::string_view texte, std::size_t depuis, char precedent) {
    char guillemet = 0;
    for (std::size_t i = depuis; i < texte.size(); ++i) {
        const char c = texte[i];
        if (guillemet != 0) {
            if (c == guillemet) guillemet = 0;
            precedent = c;
            continue;
        }
        if (c == '>') return i;
        if ((c == '"' || c == '\'') && precedent == '=') guillemet = c;
        if (!est_blanc(c)) precedent = c;
    }
    return std::string_view::npos;
}

}  // namespace

std::string texte_empreinte(std::string_view octets) {
    const Sha256 empreinte = sha256(octets);
    return "'sha256-" +
           encoder_base64(std::string_view(reinterpret_cast<const char*>(empreinte.data()), empreinte.size())) + "'";
}

std::string preparer_page(std::string_view page, std::vector<std::string>& empreintes) {
    const std::string texte = reparer_utf8(page);
    const std::string bas = minuscules_ascii(texte);
    const std::size_t n = texte.size();
    std::string sortie;
    sortie.reserve(n + 256);
    std::size_t position = 0;
    while (true) {
        const std::size_t lt = texte.find('<', position);
        if (lt == std::string::npos) {
            sortie.append(texte, position);
            break;
        }
        sortie.append(texte, position, lt - position);
        if (bas.compare(lt, 4, "<!--") == 0) {
            const std::size_t fin = bas.find("-->", lt + 4);
            const std::size_t apres = fin == std::string::npos ? n : fin + 3;
            sortie.append(texte, lt, apres - lt);
            position = apres;
            continue;
        }
        std::size_t fin_nom = lt + 1;
        while (fin_nom < n && est_alnum_ascii(texte[fin_nom])) ++fin_nom;
        const std::string_view nom(bas.data() + lt + 1, fin_nom - lt - 1);
        if (nom != "script" && nom != "style" && nom != "title" && nom != "textarea") {
            sortie += '<';
            position = lt + 1;
            continue;
        }
        if (fin_nom == n) {
            sortie.append(texte, lt);
            break;
        }
        const std::size_t gt = fin_balise(bas, fin_nom, bas[fin_nom - 1]);
        if (gt == std::string::npos) {
            sortie.append(texte, lt);
            break;
        }
        const auto attributs = lire_attributs(std::string_view(bas).substr(fin_nom, gt - fin_nom));
        const std::size_t debut_contenu = gt + 1;
        std::size_t fin_contenu = bas.find("</" + std::string(nom), debut_contenu);
        if (fin_contenu == std::string::npos) fin_contenu = n;

        std::optional<std::string_view> substitut;
        if (nom == "script") {
            const auto src = std::find_if(attributs.begin(), attributs.end(), [](const Attribut& a) { return a.nom == "src"; });
            if (src != attributs.end() && src->valeur.size() >= 4 && src->valeur.substr(0, 4) == "http")
                substitut = kPlaceholderNonceScript;
        } else if (nom == "style") {
            substitut = kPlaceholderNonceStyle;
        }
        if (std::any_of(attributs.begin(), attributs.end(), [](const Attribut& a) { return a.nom == "nonce"; }))
            substitut.reset();

        if (substitut) {
            sortie.append(texte, lt, fin_nom - lt);
            sortie += " nonce=\"";
            sortie += *substitut;
            sortie += '"';
            sortie.append(texte, fin_nom, debut_contenu - fin_nom);
        } else {
            sortie.append(texte, lt, debut_contenu - lt);
        }
        const std::string_view contenu(texte.data() + debut_contenu, fin_contenu - debut_contenu);
        if (nom == "script" && !contenu.empty()) empreintes.push_back(texte_empreinte(contenu));
        sortie += contenu;
        position = fin_contenu;
    }
    return sortie;
}

namespace {

template <class Table, class Ranger>
EmpreintesPreparees preparer_table(Table& fichiers, Ranger ranger) {
    EmpreintesPreparees resultat;
    for (auto& [cle, octets] : fichiers) {
        if (finit_par(cle, ".js") || finit_par(cle, ".mjs")) {
            resultat.empreintes_scripts.push_back(texte_empreinte(octets));
        } else if (finit_par(cle, ".html")) {
            auto& liste = resultat.empreintes_pages[cle];
            ranger(cle, octets, preparer_page(octets, liste));
        }
    }
    std::sort(resultat.empreintes_scripts.begin(), resultat.empreintes_scripts.end());
    return resultat;
}

}  // namespace

EmpreintesPreparees preparer_pages(TableFichiers& fichiers) {
    return preparer_table(fichiers, [](const std::string&, std::string& octets, std::string page) {
        octets = std::move(page);
    });
}

EmpreintesPreparees preparer_pages(TableVues& fichiers, std::map<std::string, std::string>& pages_preparees) {
    return preparer_table(fichiers, [&pages_preparees](const std::string& cle, std::string_view& octets, std::string page) {
        std::string& gardee = pages_preparees[cle];
        gardee = std::move(page);
        octets = gardee;
    });
}

}  // namespace pondhaven
