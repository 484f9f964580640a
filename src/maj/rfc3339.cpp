/*
 * Parses a date-time from left to right with a small cursor, checks each field's range as soon as
 * it is read, then converts the civil date to days and the rest to seconds. A mismatch at any step
 * returns the same refusal, which quotes at most 64 bytes of the input.
 */
#include "maj/rfc3339.hpp"

#include <string>

namespace pondhaven {
namespace {

// A cursor over the text. A failed read leaves the position where it was, so another form can be
// tried at the same place, as with "Z" and then a sign.
class Lecteur {
public:
    explicit Lecteur(std::string_view texte) : m_texte(texte) {}

    // Exactly `n` decimal digits.
    bool nombre(std::size_t n, int& valeur) {
        if (m_texte.size() - m_position < n) return false;
        valeur = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const char c = m_texte[m_position + i];
            if (c < '0' || c > '9') return false;
            valeur = valeur * 10 + (c - '0');
        }
        m_position += n;
        return true;
    }
    bool caractere(char c) {
        if (m_position < m_texte.size() && m_texte[m_position] == c) {
            ++m_position;
            return true;
        }
        return false;
    }
    bool un_de(char a, char b) { return caractere(a) || caractere(b); }
    bool chiffre_suit() const {
        return m_position < m_texte.size() && m_texte[m_position] >= '0' && m_texte[m_position] <= '9';
    }
    void sauter_chiffres() {
        while (chiffre_suit()) ++m_position;
    }
    bool fini() const { return m_position == m_texte.size(); }

private:
    std::string_view m_texte;
    std::size_t m_position = 0;
};

bool bissextile(int annee) { return (annee % 4 == 0 && annee % 100 != 0) || annee % 400 == 0; }

int jours_du_mois(int annee, int mois) {
    static constexpr int kJours[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return mois == 2 && bissextile(annee) ? 29 : kJours[mois - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t jours_depuis_epoque(int annee, int mois, int jour) {
    // Years are counted from March, so the leap day falls at the very end of one. January 1970
    // belongs to year 1969, as month 10.
    const std::int64_t a = annee - (mois <= 2 ? 1 : 0);
    const std::int64_t ere = (a >= 0 ? a : a - 399) / 400;
    const std::int64_t annee_ere = a - ere * 400;
    const std::int64_t m = mois > 2 ? mois - 3 : mois + 9;
    // Days before month m, March being 0: (153 * 1 + 2) / 5 = 31 for April, 61 for May.
    const std::int64_t jour_annee = (153 * m + 2) / 5 + jour - 1;
    const std::int64_t jour_ere = annee_ere * 365 + annee_ere / 4 - annee_ere / 100 + jour_annee;
    // For 1970-01-01: 4 * 146097 + 135080 - 719468 = 0.
    return ere * 146097 + jour_ere - 719468;
}

}  // namespace

Resultat<std::int64_t> lire_rfc3339(std::string_view texte) {
    const auto refus = [&] { return erreur("date RFC 3339 illisible : \"" + std::string(texte.substr(0, 64)) + "\""); };
    Lecteur l(texte);
    int annee = 0, mois = 0, jour = 0, heure = 0, minute = 0, seconde = 0;
    if (!l.nombre(4, annee) || !l.caractere('-') || !l.nombre(2, mois) || !l.caractere('-') || !l.nombre(2, jour))
        return refus();
    // The month is tested first because jours_du_mois() uses it as a table index.
    if (mois < 1 || mois > 12 || jour < 1 || jour > jours_du_mois(annee, mois)) return refus();
    if (!l.un_de('T', 't')) return refus();
    if (!l.nombre(2, heure) || !l.caractere(':') || !l.nombre(2, minute) || !l.caractere(':') || !l.nombre(2, seconde))
        return refus();
    if (heure > 23 || minute > 59 || seconde > 60) return refus();
    if (l.caractere('.')) {
        if (!l.chiffre_suit()) return refus();
        // The fraction is checked but dropped: 12:30:00.9 counts as 12:30:00.
        l.sauter_chiffres();
    }
    int decalage = 0;
    if (!l.un_de('Z', 'z')) {
        int signe = 0;
        if (l.caractere('+'))
            signe = 1;
        else if (l.caractere('-'))
            signe = -1;
        else
            return refus();
        int heures = 0, minutes = 0;
        if (!l.nombre(2, heures) || !l.caractere(':') || !l.nombre(2, minutes)) return refus();
        if (heures > 23 || minutes > 59) return refus();
        decalage = signe * (heures * 60 + minutes) * 60;
    }
    if (!l.fini()) return refus();
    // The offset is subtracted to reach UTC: 12:30 at +02:00 gives 10:30.
    return jours_depuis_epoque(annee, mois, jour) * 86400 + heure * 3600 + minute * 60 + seconde - decalage;
}

}  // namespace pondhaven
