/*
 * Parses JSON text under stricter rules than the library's default and turns values back into
 * text. Parser events pass through a filter that forwards the accepted ones to nlohmann's DOM
 * builder and returns false at a repeated key or excessive nesting, which ends the parse. The
 * reader then picks its error text from what the filter recorded. One template serves both the
 * sorted and the insertion-ordered value types.
 */
#include "common/json.hpp"

#include <set>
#include <string>
#include <vector>

namespace pondhaven {
namespace {

// Builds the value with the library's own DOM builder and keeps, per open
// object, the keys seen so far.
template <class J>
class SaxSansDoublon {
public:
    using number_integer_t = typename J::number_integer_t;
    using number_unsigned_t = typename J::number_unsigned_t;
    using number_float_t = typename J::number_float_t;
    using string_t = typename J::string_t;
    using binary_t = typename J::binary_t;

    // The false turns off exceptions in the DOM builder. It fills `resultat` in place, so that
    // value must outlive this object.
    explicit SaxSansDoublon(J& resultat) : m_dom(resultat, false) {}

    bool null() { return m_dom.null(); }
    bool boolean(bool v) { return m_dom.boolean(v); }
    bool number_integer(number_integer_t v) { return m_dom.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return m_dom.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) { return m_dom.number_float(v, s); }
    bool string(string_t& v) { return m_dom.string(v); }
    bool binary(binary_t& v) { return m_dom.binary(v); }
    bool start_object(std::size_t n) {
        if (!entrer()) return false;
        m_cles.emplace_back();
        return m_dom.start_object(n);
    }
    bool key(string_t& k) {
        // Checked before forwarding, because the DOM builder would let the second value replace
        // the first. Only the innermost open object's set counts: {"a":{"x":1},"x":2} passes,
        // while {"a":1,"a":2} stops at the second key.
        if (!m_cles.back().insert(k).second) {
            m_doublon = k;
            return false;
        }
        return m_dom.key(k);
    }
    bool end_object() {
        m_cles.pop_back();
        --m_profondeur;
        return m_dom.end_object();
    }
    bool start_array(std::size_t n) {
        if (!entrer()) return false;
        return m_dom.start_array(n);
    }
    bool end_array() {
        --m_profondeur;
        return m_dom.end_array();
    }
    bool parse_error(std::size_t position, const std::string& jeton, const nlohmann::detail::exception& ex) {
        // Only the text is kept, for lire to return as its error; returning false ends the parse
        // without throwing.
        m_message = ex.what();
        (void)position;
        (void)jeton;
        return false;
    }

    const std::string& doublon() const { return m_doublon; }
    const std::string& message() const { return m_message; }

private:
    // Everything parsed here comes from outside; a bounded depth keeps the
    // value's later recursive walks (copy, dump, comparison) off the stack limit.
    bool entrer() {
        // Arrays and objects share this counter: the 128th open level passes, the 129th records
        // the message and stops the parse.
        if (++m_profondeur <= kProfondeurJsonMax) return true;
        m_message = "JSON trop imbrique (plus de " + std::to_string(kProfondeurJsonMax) + " niveaux)";
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<J> m_dom;
    std::size_t m_profondeur = 0;
    std::vector<std::set<std::string>> m_cles;
    std::string m_doublon;
    std::string m_message;
};

template <class J>
Resultat<J> lire(std::string_view texte) {
    J resultat;
    SaxSansDoublon<J> sax(resultat);
    // The last argument makes anything but whitespace after the value an error.
    const bool ok = J::sax_parse(texte.begin(), texte.end(), &sax, nlohmann::detail::input_format_t::json, true);
    if (ok) return resultat;
    if (!sax.doublon().empty()) return erreur("cle en double : " + sax.doublon());
    if (!sax.message().empty()) return erreur(sax.message());
    return erreur("JSON invalide");
}

}  // namespace

Resultat<Json> lire_json_strict(std::string_view texte) { return lire<Json>(texte); }
std::string texte_json(const Json& valeur, int indentation) {
    return valeur.dump(indentation, ' ', false, Json::error_handler_t::replace);
}
std::string texte_json(const JsonOrdonne& valeur, int indentation) {
    return valeur.dump(indentation, ' ', false, JsonOrdonne::error_handler_t::replace);
}
Resultat<JsonOrdonne> lire_json_strict_ordonne(std::string_view texte) { return lire<JsonOrdonne>(texte); }

Resultat<std::string> lire_champ(const Json& objet, const char* cle) {
    // On a value that is not an object, find returns end(), so that case is also reported as an
    // absent key.
    const auto it = objet.find(cle);
    if (it == objet.end()) return erreur(std::string("cle \"") + cle + "\" absente");
    if (!it->is_string()) return erreur(std::string("\"") + cle + "\" n'est pas une chaine");
    return it->get<std::string>();
}

}  // namespace pondhaven
