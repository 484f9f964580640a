// An HTTP response head: the input cut after each "\n" into the lines a
// transport hands over. Properties: the bound holds to the byte and a
// refusal is final; the head's texts carry no control character (the tab
// aside), names are lower case without blanks, values and the reason have
// no surrounding blanks; a status is three digits from 100; a finished head
// is a final one; a length comes only from one unambiguous Content-Length
// with no Transfer-Encoding.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/tete_http.hpp"
#include "outils.hpp"

namespace {

using namespace pondhaven;

bool sans_controles(std::string_view texte) {
    for (const char c : texte) {
        const auto o = static_cast<unsigned char>(c);
        if ((o < 0x20 && c != '\t') || o == 0x7f) return false;
    }
    return true;
}

bool rogne(std::string_view texte) {
    const auto blanc = [](char c) { return c == ' ' || c == '\t'; };
    return texte.empty() || (!blanc(texte.front()) && !blanc(texte.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    std::string_view reste = fuzz::vue(donnees, taille);
    LecteurTeteHttp lecteur;
    std::size_t lus = 0;
    bool refuse = false;
    while (!reste.empty()) {
        const std::size_t fin = reste.find('\n');
        const std::string_view ligne = reste.substr(0, fin == std::string_view::npos ? reste.size() : fin + 1);
        reste.remove_prefix(ligne.size());
        const bool accepte = lecteur.lire_ligne(ligne);
        if (refuse) {
            EXIGER(!accepte);
            continue;
        }
        if (accepte) {
            lus += ligne.size();
            EXIGER_DETAIL(lus <= kOctetsEntetesMax, std::to_string(lus));
            EXIGER(lecteur.erreur().empty());
        } else {
            refuse = true;
            EXIGER(!lecteur.erreur().empty() && sans_controles(lecteur.erreur()));
            // Refused for its length only when the line went over the bound.
            if (lecteur.erreur().starts_with("en-tetes de reponse trop longs"))
                EXIGER(lus + ligne.size() > kOctetsEntetesMax);
        }
    }

    const TeteHttp tete = lecteur.tete();
    EXIGER(tete.statut == 0 || (tete.statut >= 100 && tete.statut <= 999));
    EXIGER(!lecteur.finie() || tete.statut >= 200);
    EXIGER(sans_controles(tete.raison) && rogne(tete.raison));
    bool transfert = false;
    std::optional<std::uint64_t> annoncee;
    bool ambigue = false;
    for (const auto& [nom, valeur] : tete.entetes) {
        EXIGER(!nom.empty());
        for (const char c : nom) {
            const auto o = static_cast<unsigned char>(c);
            EXIGER_DETAIL(o > 0x20 && o < 0x7f && !(c >= 'A' && c <= 'Z') && c != ':', nom);
        }
        EXIGER_DETAIL(sans_controles(valeur) && rogne(valeur), valeur);
        if (nom == "transfer-encoding") transfert = true;
        if (nom == "content-length") {
            std::optional<std::uint64_t> n;
            std::uint64_t v = 0;
            const auto [fin, ec] = std::from_chars(valeur.data(), valeur.data() + valeur.size(), v);
            if (!valeur.empty() && valeur.find_first_not_of("0123456789") == std::string::npos && ec == std::errc() &&
                fin == valeur.data() + valeur.size())
                n = v;
            if (!n || (annoncee && *annoncee != *n)) ambigue = true;
            if (n) annoncee = *n;
        }
    }
    if (tete.longueur) {
        EXIGER(!transfert && !ambigue && annoncee == tete.longueur);
    } else {
        EXIGER(transfert || ambigue || !annoncee);
    }
    return 0;
}
