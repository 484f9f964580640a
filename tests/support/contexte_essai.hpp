// The shell's context for a module under test: the test's clock, a journal,
// the environment it chooses, and a main window that answers and records
// what the test tells it to.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/contexte_shell.hpp"
#include "variables_essai.hpp"

namespace pondhaven::test {

// The main window as a test scripts it. The slots are set before the code
// under test runs; each is then called from whatever thread asks.
class FenetreFactice final : public FenetrePrincipale {
public:
    std::function<std::optional<bool>()> sur_visible = [] { return std::optional<bool>(false); };
    std::function<std::optional<bool>()> sur_minimisee = [] { return std::optional<bool>(false); };
    std::function<bool()> sur_fermee = [] { return true; };
    std::function<void(std::string_view evenement, const Json& charge, std::string_view label)> sur_emettre =
        [](std::string_view, const Json&, std::string_view) {};
    std::function<void()> sur_redemarrer = [] {};

    std::optional<bool> visible() override { return sur_visible(); }
    std::optional<bool> minimisee() override { return sur_minimisee(); }
    bool fermee() override { return sur_fermee(); }
    void emettre(std::string_view evenement, const Json& charge, std::string_view label) override {
        sur_emettre(evenement, charge, label);
    }
    void redemarrer() override { sur_redemarrer(); }
};

// The product of the test configuration, a silent journal, an empty
// environment and a window that answers "closed"; a test replaces what it
// needs.
inline ContexteShell contexte_essai(Horloge& horloge,
                                    std::shared_ptr<FenetrePrincipale> fenetre = std::make_shared<FenetreFactice>()) {
    ContexteShell contexte{.horloge = horloge};
    contexte.journal = [](const std::string&) {};
    contexte.variables = lecteur();
    contexte.domaine = "pondhavn.fr";
    contexte.origine = "https://pondhavn.fr";
    contexte.identifiant = "fr.pondhavn.dashboard";
    contexte.version = "0.1.174";
    contexte.fenetre = std::move(fenetre);
    return contexte;
}

}  // namespace pondhaven::test
