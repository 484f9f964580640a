#include "interface/pages.hpp"

#include <algorithm>

#include "common/base64.hpp"
#include "common/fournisseur_pages.hpp"
#include "common/sha256.hpp"
#include "common/texte.hpp"

namespace pondhaven {
namespace {

constexpr std::string_view kRemplacement = "\xEF\xBF\xBD";

// --- UTF-8 repair -----------------------------------------------------------
//
// The page is read as UTF-8, each maximal invalid subpart being replaced by
// U+FFFD. Only bytes >= 0x80 are ever replaced, and an invalid subpart never
// swallows an ASCII byte, so every ASCII character keeps its position: the
// scan below works on the stored bytes and the repair is applied only to
// what is copied or hashed.

// Calls `texte(run)` for each run of the repaired text that stands as is in
// `octets` and `texte(kRemplacement)` for each replacement, in order.
template <class Recevoir>
void parcourir_utf8(std::string_view octets, Recevoir&& texte) {
    if (verifier_utf8(octets).ok()) {
        if (!octets.empty()) texte(octets);
        return;
    }
    std::size_t debut = 0, i = 0;
    while (i < octets.size()) {
        const SequenceUtf8 sequence = lire_sequence_utf8(octets, i);
        if (sequence.valide) {
            i += sequence.longueur;
            continue;
        }
        if (i > debut) texte(octets.substr(debut, i - debut));
        texte(kRemplacement);
        i += sequence.longueur;
        debut = i;
    }
    if (i > debut) texte(octets.substr(debut, i - debut));
}

std::size_t taille_reparee(std::string_view octets) {
    std::size_t taille = 0;
    parcourir_utf8(octets, [&taille](std::string_view morceau) { taille += morceau.size(); });
    return taille;
}

void ajouter_repare(std::string& sortie, std::string_view octets) {
    parcourir_utf8(octets, [&sortie](std::string_view morceau) { sortie.append(morceau); });
}

// The hash of an inline script over the text the browser runs: the repaired
// text after the HTML input-stream and tokenizer rules, CR LF and a lone CR
// becoming LF and NUL becoming U+FFFD.
std::string empreinte_script(std::string_view contenu) {
    Sha256Progressif empreinte;
    bool apres_cr = false;
    parcourir_utf8(contenu, [&](std::string_view morceau) {
        std::size_t debut = 0;
        for (std::size_t i = 0; i < morceau.size(); ++i) {
            const char c = morceau[i];
            if (c != '\r' && c != '\n' && c != '\0') continue;
            if (i > debut) {
                empreinte.ajouter(morceau.substr(debut, i - debut));
                apres_cr = false;
            }
            debut = i + 1;
            if (c == '\n' && apres_cr) {
                apres_cr = false;  // the LF of a CR LF pair
                continue;
            }
            empreinte.ajouter(c == '\0' ? kRemplacement : std::string_view("\n"));
            apres_cr = c == '\r';
        }
        if (debut < morceau.size()) {
            empreinte.ajouter(morceau.substr(debut));
            apres_cr = false;
        }
    });
    const Sha256 octets = empreinte.finir();
    return "'sha256-" + encoder_base64(std::string_view(reinterpret_cast<const char*>(octets.data()), octets.size())) +
           "'";
}

// --- Scanning -------------------------------------------------------------

// White space as the HTML tokenizer sees it (CR is an LF by then).
bool est_blanc(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool est_lettre_ascii(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char minuscule(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `texte` equals `modele` (lower case) without regard to ASCII letter case.
bool egal_sans_casse(std::string_view texte, std::string_view modele) {
    if (texte.size() != modele.size()) return false;
    for (std::size_t i = 0; i < texte.size(); ++i)
        if (minuscule(texte[i]) != modele[i]) return false;
    return true;
}

bool finit_par(std::string_view texte, std::string_view fin) {
    return texte.size() >= fin.size() && texte.substr(texte.size() - fin.size()) == fin;
}

struct Attribut {
    std::string_view nom;
    std::string_view valeur;
};

// Elements whose content the tokenizer reads as text up to their own end
// tag: nothing in it is markup, so a script tag there never runs.
bool est_texte_brut(std::string_view nom) {
    return nom == "title" || nom == "textarea" || nom == "style" || nom == "xmp" || nom == "iframe" ||
           nom == "noembed" || nom == "noframes" || nom == "noscript";
}

// Reads one page the way an HTML5 tokenizer with scripting on splits it,
// reporting to `sortie` where nonce attributes go (`inserer`) and the inline
// scripts to hash (`script`). The tree builder's rarer turns are not
// followed: inside svg or math, script and style content is markup (CDATA
// sections, character references), and inside select or a frameset some of
// these start tags are ignored; such pages may get a hash that no script
// matches.
template <class Sortie>
class Analyse {
public:
    Analyse(std::string_view page, Sortie& sortie) : m_page(page), m_n(page.size()), m_sortie(sortie) {}

    void parcourir() {
        std::size_t i = 0;
        while (true) {
            const std::size_t lt = m_page.find('<', i);
            if (lt == std::string_view::npos || lt + 1 >= m_n) return;
            i = lt + 1;
            const char c = m_page[i];
            if (c == '!') {
                if (m_page.compare(i + 1, 2, "--") == 0) {
                    i = fin_commentaire(i + 3);
                } else {
                    // A doctype, and anything else after "<!" (a CDATA
                    // section outside SVG or MathML included), ends at the first ">".
                    i = apres_chevron(i + 1);
                }
            } else if (c == '?') {
                i = apres_chevron(i + 1);
            } else if (c == '/') {
                if (i + 1 >= m_n) return;
                if (est_lettre_ascii(m_page[i + 1])) {
                    i = lire_balise(i + 1);  // an end tag, attributes and all
                    if (i == std::string_view::npos) return;
                } else if (m_page[i + 1] == '>') {
                    i += 2;
                } else {
                    i = apres_chevron(i + 1);
                }
            } else if (est_lettre_ascii(c)) {
                const std::size_t debut_nom = i;
                i = lire_balise(debut_nom);
                if (i == std::string_view::npos) return;
                if (!element(debut_nom, i)) return;
            }
            // Any other character after "<": the "<" is text.
        }
    }

private:
    // After a start tag read from `debut_nom` up to `apres` (just past its
    // ">"): nonce attribute, content, hash; `apres` moves past the content.
    // False when the rest of the page is text.
    bool element(std::size_t debut_nom, std::size_t& apres) {
        std::string nom(m_page.substr(debut_nom, m_fin_nom - debut_nom));
        std::transform(nom.begin(), nom.end(), nom.begin(), minuscule);
        if (nom == "plaintext") return false;
        const bool script = nom == "script";
        if (!script && !est_texte_brut(nom)) return true;

        const auto nonce = std::find_if(m_attributs.begin(), m_attributs.end(),
                                        [](const Attribut& a) { return egal_sans_casse(a.nom, "nonce"); });
        if (nonce == m_attributs.end()) {
            if (script) {
                // A duplicate attribute is dropped by the parser: the first counts.
                const auto src = std::find_if(m_attributs.begin(), m_attributs.end(),
                                              [](const Attribut& a) { return egal_sans_casse(a.nom, "src"); });
                if (src != m_attributs.end() && src->valeur.size() >= 4 &&
                    egal_sans_casse(src->valeur.substr(0, 4), "http"))
                    m_sortie.inserer(m_fin_nom, kPlaceholderNonceScript);
            } else if (nom == "style") {
                m_sortie.inserer(m_fin_nom, kPlaceholderNonceStyle);
            }
        }
        const std::size_t fin = script ? fin_script(apres) : fin_texte_brut(apres, nom);
        if (script && fin > apres) m_sortie.script(m_page.substr(apres, fin - apres));
        apres = fin;
        return true;
    }

    std::size_t apres_chevron(std::size_t depuis) const {
        const std::size_t gt = m_page.find('>', depuis);
        return gt == std::string_view::npos ? m_n : gt + 1;
    }

    // The end of a comment whose "<!--" ends just before `i`: "-->", "--!>",
    // or an abrupt "<!-->" / "<!--->"; the end of the page otherwise.
    std::size_t fin_commentaire(std::size_t i) const {
        enum { Debut, DebutTiret, Corps, FinTiret, Fin, FinBang } etat = Debut;
        for (; i < m_n; ++i) {
            const char c = m_page[i];
            switch (etat) {
                case Debut:
                    if (c == '>') return i + 1;
                    etat = c == '-' ? DebutTiret : Corps;
                    break;
                case DebutTiret:
                    if (c == '>') return i + 1;
                    etat = c == '-' ? Fin : Corps;
                    break;
                case Corps:
                    if (c == '-') etat = FinTiret;
                    break;
                case FinTiret:
                    etat = c == '-' ? Fin : Corps;
                    break;
                case Fin:
                    if (c == '>') return i + 1;
                    if (c == '!')
                        etat = FinBang;
                    else if (c != '-')
                        etat = Corps;
                    break;
                case FinBang:
                    if (c == '>') return i + 1;
                    etat = c == '-' ? FinTiret : Corps;
                    break;
            }
        }
        return m_n;
    }

    // Reads a tag from the first character of its name: the name runs to
    // white space, "/" or ">"; attributes follow the tokenizer's states, so
    // a ">" inside a quoted value does not end the tag. Fills m_fin_nom and
    // m_attributs; returns the position after the ">", npos when the page
    // ends first.
    std::size_t lire_balise(std::size_t i) {
        m_attributs.clear();
        while (i < m_n && !est_blanc(m_page[i]) && m_page[i] != '/' && m_page[i] != '>') ++i;
        m_fin_nom = i;
        enum { AvantNom, Nom, ApresNom, AvantValeur, ValeurEntreGuillemets, ValeurNue, ApresValeur, AutoFermante };
        int etat = AvantNom;
        char guillemet = 0;
        std::size_t debut = 0;
        const auto nouvel_attribut = [this](std::size_t position) {
            m_attributs.push_back({m_page.substr(position, 0), {}});
        };
        const auto fin_nom = [this, &debut](std::size_t position) {
            m_attributs.back().nom = m_page.substr(debut, position - debut);
        };
        while (i < m_n) {
            const char c = m_page[i];
            switch (etat) {
                case AvantNom:
                    if (est_blanc(c)) break;
                    if (c == '/' || c == '>') {
                        etat = ApresNom;
                        continue;  // reconsumed
                    }
                    debut = i;
                    nouvel_attribut(i);
                    etat = Nom;  // an "=" here starts the name
                    break;
                case Nom:
                    if (est_blanc(c) || c == '/' || c == '>') {
                        fin_nom(i);
                        etat = ApresNom;
                        continue;
                    }
                    if (c == '=') {
                        fin_nom(i);
                        etat = AvantValeur;
                    }
                    break;
                case ApresNom:
                    if (est_blanc(c)) break;
                    if (c == '/') {
                        etat = AutoFermante;
                    } else if (c == '=') {
                        etat = AvantValeur;
                    } else if (c == '>') {
                        return i + 1;
                    } else {
                        debut = i;
                        nouvel_attribut(i);
                        etat = Nom;
                    }
                    break;
                case AvantValeur:
                    if (est_blanc(c)) break;
                    if (c == '"' || c == '\'') {
                        guillemet = c;
                        debut = i + 1;
                        etat = ValeurEntreGuillemets;
                    } else if (c == '>') {
                        return i + 1;
                    } else {
                        debut = i;
                        etat = ValeurNue;
                    }
                    break;
                case ValeurEntreGuillemets:
                    if (c == guillemet) {
                        m_attributs.back().valeur = m_page.substr(debut, i - debut);
                        etat = ApresValeur;
                    }
                    break;
                case ValeurNue:
                    if (est_blanc(c) || c == '>') {
                        m_attributs.back().valeur = m_page.substr(debut, i - debut);
                        if (c == '>') return i + 1;
                        etat = AvantNom;
                    }
                    break;
                case ApresValeur:
                    if (c == '>') return i + 1;
                    if (c == '/') {
                        etat = AutoFermante;
                    } else {
                        etat = AvantNom;
                        if (!est_blanc(c)) continue;
                    }
                    break;
                case AutoFermante:
                    if (c == '>') return i + 1;
                    etat = AvantNom;
                    continue;
            }
            ++i;
        }
        return std::string_view::npos;
    }

    // "</" + `nom` + white space, "/" or ">" at `i`: the end tag that closes
    // an element read as text.
    bool balise_fermante(std::size_t i, std::string_view nom) const {
        const std::size_t apres = i + 2 + nom.size();
        if (apres >= m_n || m_page[i] != '<' || m_page[i + 1] != '/') return false;
        if (!egal_sans_casse(m_page.substr(i + 2, nom.size()), nom)) return false;
        const char c = m_page[apres];
        return est_blanc(c) || c == '/' || c == '>';
    }

    // Where the content of a text-only element that starts at `i` ends:
    // its end tag, or the end of the page.
    std::size_t fin_texte_brut(std::size_t i, std::string_view nom) const {
        for (std::size_t lt = m_page.find("</", i); lt != std::string_view::npos; lt = m_page.find("</", lt + 1))
            if (balise_fermante(lt, nom)) return lt;
        return m_n;
    }

    // Where the content of a script element that starts at `i` ends, after
    // the tokenizer's script-data states: inside "<!--" a "<script" makes
    // the following "</script>" part of the text (the double-escaped
    // state) until a "</script" or a "-->" closes that part.
    std::size_t fin_script(std::size_t i) const {
        enum {
            Donnees,
            Echappe,
            EchappeTiret,
            EchappeTiretTiret,
            Double,
            DoubleTiret,
            DoubleTiretTiret
        } etat = Donnees;
        const auto delimiteur = [](char c) { return est_blanc(c) || c == '/' || c == '>'; };
        // A run of letters from `j` equal to "script" and followed by a delimiter;
        // `fin` is where the letters end.
        const auto mot_script = [&](std::size_t j, std::size_t& fin) {
            fin = j;
            while (fin < m_n && est_lettre_ascii(m_page[fin])) ++fin;
            return fin < m_n && delimiteur(m_page[fin]) && egal_sans_casse(m_page.substr(j, fin - j), "script");
        };
        while (i < m_n) {
            const char c = m_page[i];
            switch (etat) {
                case Donnees:
                    if (c == '<') {
                        if (balise_fermante(i, "script")) return i;
                        if (m_page.compare(i, 4, "<!--") == 0) {
                            etat = EchappeTiretTiret;
                            i += 4;
                            continue;
                        }
                    }
                    break;
                case Echappe:
                case EchappeTiret:
                case EchappeTiretTiret:
                    if (c == '<') {
                        if (balise_fermante(i, "script")) return i;
                        std::size_t fin = 0;
                        if (i + 1 < m_n && est_lettre_ascii(m_page[i + 1])) {
                            if (mot_script(i + 1, fin)) {
                                etat = Double;
                                i = fin + 1;
                            } else {
                                // Other letters; a delimiter after them is taken with them.
                                etat = Echappe;
                                i = fin < m_n && delimiteur(m_page[fin]) ? fin + 1 : fin;
                            }
                            continue;
                        }
                        etat = Echappe;
                    } else if (c == '-') {
                        etat = etat == Echappe ? EchappeTiret : EchappeTiretTiret;
                    } else if (c == '>' && etat == EchappeTiretTiret) {
                        etat = Donnees;
                    } else {
                        etat = Echappe;
                    }
                    break;
                case Double:
                case DoubleTiret:
                case DoubleTiretTiret:
                    if (c == '<') {
                        etat = Double;
                        if (i + 1 < m_n && m_page[i + 1] == '/') {
                            std::size_t fin = 0;
                            const bool script = mot_script(i + 2, fin);
                            if (script) etat = Echappe;
                            i = fin < m_n && delimiteur(m_page[fin]) ? fin + 1 : fin;
                            continue;
                        }
                    } else if (c == '-') {
                        etat = etat == Double ? DoubleTiret : DoubleTiretTiret;
                    } else if (c == '>' && etat == DoubleTiretTiret) {
                        etat = Donnees;
                    } else {
                        etat = Double;
                    }
                    break;
            }
            ++i;
        }
        return m_n;
    }

    std::string_view m_page;
    std::size_t m_n;
    Sortie& m_sortie;
    std::size_t m_fin_nom = 0;
    std::vector<Attribut> m_attributs;
};

// First pass: how many bytes the nonce attributes add.
struct Mesure {
    std::size_t ajout = 0;
    void inserer(std::size_t, std::string_view substitut) { ajout += texte_nonce(substitut).size(); }
    void script(std::string_view) {}
    static std::string texte_nonce(std::string_view substitut) { return " nonce=\"" + std::string(substitut) + "\""; }
};

// Second pass: the prepared page and the hashes.
struct Ecriture {
    std::string_view page;
    std::string& sortie;
    std::vector<std::string>& empreintes;
    std::size_t copie = 0;
    void inserer(std::size_t position, std::string_view substitut) {
        ajouter_repare(sortie, page.substr(copie, position - copie));
        sortie += Mesure::texte_nonce(substitut);
        copie = position;
    }
    void script(std::string_view contenu) { empreintes.push_back(empreinte_script(contenu)); }
    void finir() { ajouter_repare(sortie, page.substr(copie)); }
};

}  // namespace

std::string texte_empreinte(std::string_view octets) {
    const Sha256 empreinte = sha256(octets);
    return "'sha256-" +
           encoder_base64(std::string_view(reinterpret_cast<const char*>(empreinte.data()), empreinte.size())) + "'";
}

std::string preparer_page(std::string_view page, std::vector<std::string>& empreintes) {
    // The exact size first, so that the result is allocated once: a page
    // may hold hundreds of megabytes.
    Mesure mesure;
    Analyse<Mesure>(page, mesure).parcourir();
    std::string sortie;
    sortie.reserve(taille_reparee(page) + mesure.ajout);
    Ecriture ecriture{page, sortie, empreintes};
    Analyse<Ecriture>(page, ecriture).parcourir();
    ecriture.finir();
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
    return preparer_table(fichiers,
                          [](const std::string&, std::string& octets, std::string page) { octets = std::move(page); });
}

EmpreintesPreparees preparer_pages(TableVues& fichiers, std::map<std::string, std::string>& pages_preparees) {
    return preparer_table(fichiers,
                          [&pages_preparees](const std::string& cle, std::string_view& octets, std::string page) {
                              std::string& gardee = pages_preparees[cle];
                              gardee = std::move(page);
                              octets = gardee;
                          });
}

}  // namespace pondhaven
