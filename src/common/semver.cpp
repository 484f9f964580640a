/*
 * Turns version text into numbers and identifier lists, prints them back and orders them. Parsing
 * first cuts the text into slices, then hands each slice to a strict reader whose failure goes
 * back to the caller unchanged. Comparison has two layers, precedence and then build metadata, and
 * both end in the same identifier comparison. That comparison relies on the readers having refused
 * empty identifiers and foreign characters.
 */
#include "common/semver.hpp"

#include <algorithm>
#include <limits>

namespace pondhaven {
namespace {

bool est_chiffre(char c) { return c >= '0' && c <= '9'; }

bool est_car_identifiant(char c) {
    return est_chiffre(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool tout_chiffres(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), est_chiffre); }

// A number has one accepted spelling: "0" passes but "01" is refused, so std::to_string gives back
// the text that was read. `quoi` only names the number in the messages.
Resultat<std::uint64_t> lire_nombre(std::string_view s, std::string_view quoi) {
    if (s.empty()) return erreur(std::string(quoi) + " absent");
    if (!tout_chiffres(s)) return erreur(std::string(quoi) + " non numerique : \"" + std::string(s) + "\"");
    if (s.size() > 1 && s[0] == '0')
        return erreur(std::string(quoi) + " avec un zero en tete : \"" + std::string(s) + "\"");
    std::uint64_t n = 0;
    for (char c : s) {
        const auto chiffre = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since n * 10 + chiffre would wrap silently. With n =
        // 1844674407370955161, a next digit 5 gives exactly the 64-bit maximum and passes, while 6
        // lowers the bound to 1844674407370955160 and is refused.
        if (n > (std::numeric_limits<std::uint64_t>::max() - chiffre) / 10)
            return erreur(std::string(quoi) + " trop grand : \"" + std::string(s) + "\"");
        n = n * 10 + chiffre;
    }
    return n;
}

// Splits on dots and treats an empty slice as an error, so "", "a..b" and "a." all fail. A second
// '+' in a version also ends up here and fails as an invalid character.
Resultat<std::vector<std::string>> lire_identifiants(std::string_view s, bool pre_version) {
    std::vector<std::string> ids;
    const std::string_view quoi = pre_version ? "pre-version" : "metadonnees de construction";
    std::size_t debut = 0;
    while (true) {
        const std::size_t point = s.find('.', debut);
        const std::string_view id = s.substr(debut, point == std::string_view::npos ? s.npos : point - debut);
        if (id.empty()) return erreur("identifiant vide dans la " + std::string(quoi));
        for (char c : id)
            if (!est_car_identifiant(c))
                return erreur("caractere invalide dans la " + std::string(quoi) + " : \"" + std::string(id) + "\"");
        // "rc.1" passes and "rc.01" does not; "01a" passes because it is not all digits. Build
        // metadata may hold "01".
        if (pre_version && tout_chiffres(id) && id.size() > 1 && id[0] == '0')
            return erreur("zero en tete dans la pre-version : \"" + std::string(id) + "\"");
        ids.emplace_back(id);
        if (point == std::string_view::npos) break;
        debut = point + 1;
    }
    return ids;
}

// Digit strings compare by value without overflow: by length once leading
// zeros are set aside, then by text.
std::strong_ordering comparer_nombres(std::string_view a, std::string_view b) {
    const auto sans_zeros = [](std::string_view s) {
        const std::size_t i = s.find_first_not_of('0');
        return i == std::string_view::npos ? std::string_view{} : s.substr(i);
    };
    const std::string_view x = sans_zeros(a), y = sans_zeros(b);
    if (x.size() != y.size()) return x.size() <=> y.size();
    if (const int c = x.compare(y); c != 0) return c <=> 0;
    // Equal values can still be written differently, as "1" and "01" in build metadata; the
    // shorter goes first, so that only identical texts compare equal.
    return a.size() <=> b.size();
}

// The first pair that differs decides, and digits rank below text: alpha.2 comes before alpha.10,
// which comes before alpha.beta. When one list begins the other, the shorter goes first.
std::strong_ordering comparer_identifiants(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool na = tout_chiffres(a[i]), nb = tout_chiffres(b[i]);
        std::strong_ordering o = std::strong_ordering::equal;
        if (na && nb)
            o = comparer_nombres(a[i], b[i]);
        else if (na != nb)
            o = na ? std::strong_ordering::less : std::strong_ordering::greater;
        else
            o = a[i].compare(b[i]) <=> 0;
        if (o != 0) return o;
    }
    return a.size() <=> b.size();
}

}  // namespace

Resultat<VersionSemantique> VersionSemantique::lire(std::string_view texte) {
    if (texte.empty()) return erreur("version vide");
    std::string_view reste = texte;
    std::string_view construction, pre;
    bool a_construction = false, a_pre = false;
    // The '+' is cut first because build metadata may contain hyphens: in "1.0.0+a-b", looking for
    // '-' first would take "b" for a pre-release.
    if (const std::size_t plus = reste.find('+'); plus != std::string_view::npos) {
        construction = reste.substr(plus + 1);
        reste = reste.substr(0, plus);
        a_construction = true;
    }
    if (const std::size_t tiret = reste.find('-'); tiret != std::string_view::npos) {
        pre = reste.substr(tiret + 1);
        reste = reste.substr(0, tiret);
        a_pre = true;
    }
    const std::size_t p1 = reste.find('.');
    // Without the test, npos + 1 would wrap to 0 and the search would start again from the
    // beginning.
    const std::size_t p2 = p1 == std::string_view::npos ? p1 : reste.find('.', p1 + 1);
    if (p2 == std::string_view::npos || reste.find('.', p2 + 1) != std::string_view::npos)
        return erreur("version invalide : \"" + std::string(texte) + "\" n'a pas la forme majeur.mineur.correctif");
    VersionSemantique v;
    PONDHAVEN_ESSAYER(v.m_majeur, lire_nombre(reste.substr(0, p1), "numero majeur"));
    PONDHAVEN_ESSAYER(v.m_mineur, lire_nombre(reste.substr(p1 + 1, p2 - p1 - 1), "numero mineur"));
    PONDHAVEN_ESSAYER(v.m_correctif, lire_nombre(reste.substr(p2 + 1), "numero de correctif"));
    // The flag tells an absent part from an empty one: "1.0.0-" reaches the reader with an empty
    // view and is refused, while "1.0.0" skips it.
    if (a_pre) {
        PONDHAVEN_ESSAYER(v.m_pre, lire_identifiants(pre, true));
    }
    if (a_construction) {
        PONDHAVEN_ESSAYER(v.m_construction, lire_identifiants(construction, false));
    }
    return v;
}

std::string VersionSemantique::texte() const {
    std::string t = std::to_string(m_majeur) + "." + std::to_string(m_mineur) + "." + std::to_string(m_correctif);
    // The separator goes before the first identifier only, so an empty list prints nothing at all.
    const auto joindre = [&t](char sep, const std::vector<std::string>& ids) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            t += i == 0 ? sep : '.';
            t += ids[i];
        }
    };
    joindre('-', m_pre);
    joindre('+', m_construction);
    return t;
}

std::strong_ordering VersionSemantique::comparer_precedence(const VersionSemantique& autre) const {
    if (auto o = m_majeur <=> autre.m_majeur; o != 0) return o;
    if (auto o = m_mineur <=> autre.m_mineur; o != 0) return o;
    if (auto o = m_correctif <=> autre.m_correctif; o != 0) return o;
    // A version without pre-release ranks above one with.
    if (m_pre.empty() != autre.m_pre.empty())
        return m_pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // Here both lists are empty or both are filled. The shorter-first rule alone would put 1.0.0
    // before 1.0.0-rc, which is why the test above must come first.
    return comparer_identifiants(m_pre, autre.m_pre);
}

std::strong_ordering VersionSemantique::operator<=>(const VersionSemantique& autre) const {
    if (auto o = comparer_precedence(autre); o != 0) return o;
    // Build metadata breaks the tie: none first, then identifier by identifier.
    return comparer_identifiants(m_construction, autre.m_construction);
}

}  // namespace pondhaven
