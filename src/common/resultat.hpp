// Expected failures are values: a Resultat holds either a value or the
// French message text of what went wrong. No exception crosses a GLib
// callback, so fallible operations return one of these instead of throwing.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace pondhaven {

struct Erreur {
    std::string message;
};

inline Erreur erreur(std::string message) { return Erreur{std::move(message)}; }

template <class T>
class [[nodiscard]] Resultat {
public:
    Resultat(T valeur) : m_contenu(std::in_place_index<0>, std::move(valeur)) {}
    Resultat(Erreur e) : m_contenu(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return m_contenu.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& valeur() & { return std::get<0>(m_contenu); }
    const T& valeur() const& { return std::get<0>(m_contenu); }
    T&& valeur() && { return std::get<0>(std::move(m_contenu)); }
    T* operator->() { return &std::get<0>(m_contenu); }
    const T* operator->() const { return &std::get<0>(m_contenu); }
    T& operator*() & { return std::get<0>(m_contenu); }
    const T& operator*() const& { return std::get<0>(m_contenu); }

    const std::string& erreur() const { return std::get<1>(m_contenu).message; }
    std::string erreur_deplacee() && { return std::move(std::get<1>(m_contenu).message); }

private:
    std::variant<T, Erreur> m_contenu;
};

template <>
class [[nodiscard]] Resultat<void> {
public:
    Resultat() = default;
    Resultat(Erreur e) : m_erreur(std::move(e.message)), m_echec(true) {}

    bool ok() const { return !m_echec; }
    explicit operator bool() const { return ok(); }
    const std::string& erreur() const { return m_erreur; }
    std::string erreur_deplacee() && { return std::move(m_erreur); }

private:
    std::string m_erreur;
    bool m_echec = false;
};

using Vide = Resultat<void>;

// Forwarding an error in one word. In a function returning any Resultat,
//     PONDHAVEN_ESSAYER(auto dossier, dossier_donnees(variables));
// evaluates the expression once; on failure the function returns its error
// unchanged, else `dossier` is declared with the value moved out. The first
// argument may also name an existing variable or member, which is assigned.
//     PONDHAVEN_VERIFIER(ecrire(...));
// does the same for a Resultat whose value is not needed (a Vide).
#define PONDHAVEN_ESSAYER(declaration, expression) \
    PONDHAVEN_ESSAYER_(declaration, expression, PONDHAVEN_CONCATENER_(pondhaven_essai_, __LINE__))
#define PONDHAVEN_VERIFIER(expression) \
    PONDHAVEN_VERIFIER_(expression, PONDHAVEN_CONCATENER_(pondhaven_essai_, __LINE__))

#define PONDHAVEN_CONCATENER_(a, b) PONDHAVEN_CONCATENER_2_(a, b)
#define PONDHAVEN_CONCATENER_2_(a, b) a##b
#define PONDHAVEN_ESSAYER_(declaration, expression, essai)                           \
    auto essai = (expression);                                                       \
    if (!essai.ok()) return ::pondhaven::Erreur{std::move(essai).erreur_deplacee()}; \
    declaration = std::move(essai).valeur()
#define PONDHAVEN_VERIFIER_(expression, essai)                                                                  \
    if (auto essai = (expression); !essai.ok()) return ::pondhaven::Erreur{std::move(essai).erreur_deplacee()}; \
    static_assert(true)

}  // namespace pondhaven
