// The gate between the pages and the shell: which navigations a web view may
// make, which messages of the command channel reach the dispatcher, and the
// channel key of each document. Pure rules: the platform hands in what
// WebKit reports (URIs as text, the committed URI, the message text) and
// acts on the verdicts.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/resultat.hpp"
#include "config/configuration.hpp"

namespace pondhaven {

// The custom scheme and host under which the shell serves its pages.
inline constexpr std::string_view kSchemaPages = "pondhaven-app";
inline constexpr std::string_view kHotePages = "localhost";

// The parts of a hierarchical URI that the rules compare. The parser is
// strict on purpose: it accepts the canonical form WebKit reports (lower-case
// scheme and host, no white space or control character) and refuses anything
// else, so that a text it cannot read never counts as one of the shell's
// origins. Its host is a registered name of [a-z0-9.-] or a bracketed IPv6
// literal; the user information is only noted, never interpreted.
struct UriAnalysee {
    std::string schema;
    bool utilisateur = false;  // "user@" or "user:password@" before the host
    std::string hote;
    std::optional<std::string> port;  // the digits after ":", possibly empty
    std::string reste;                // path, query and fragment, as given
};
std::optional<UriAnalysee> analyser_uri(std::string_view uri);

// pondhaven-app://localhost/..., without user information or port.
bool est_origine_des_pages(std::string_view uri);

// Where a navigation happens. WebKitGTK 2.50 does not say, when it asks
// about a navigation, whether the frame is the main frame; it does say so
// when it asks about the response. The platform passes CadreNonPrecise for
// the first question and CadrePrincipal or SousCadre for the second.
enum class CadreNavigation { CadrePrincipal, SousCadre, CadreNonPrecise, NouvelleFenetre };

enum class DecisionNavigation { Permise, Refusee, OuvrirDansNavigateur };

// The shell's pages may move between themselves; frames may also hold
// about:blank and the payment provider's hooks host (over https, without
// user information or port), which the main frame may never show. A new
// window is never opened. A refused navigation whose URI passes the
// external-link pattern is opened in the system browser instead, when the
// question is about the navigation itself (CadreNonPrecise or
// NouvelleFenetre), never about a response.
DecisionNavigation decider_navigation(std::string_view uri, CadreNavigation cadre, const Configuration& configuration);

// A message the gate lets through to the dispatcher.
struct MessageVerifie {
    std::string commande;
    Json arguments;  // an empty object when the message has none
};

// The message gate of one web view, for one message text. `cle_attendue` is
// the key of the document committed in the view's main frame (empty before
// the first commit), `uri_validee` that document's URI when it is one of the
// shell's pages (empty otherwise), `label` the window's label. The refusal
// is the error text the page receives.
Resultat<MessageVerifie> verifier_message(std::string_view texte, std::string_view cle_attendue,
                                          std::string_view uri_validee, const std::string& label,
                                          const Configuration& configuration);

// Length of a channel key: 32 random bytes written in hexadecimal.
inline constexpr std::size_t kLongueurCle = 64;

// The keys of the documents a view replaced that it still recognises.
inline constexpr std::size_t kClesRemplaceesMax = 256;

// The channel keys of one web view. A fresh key is prepared when a load of
// the main frame starts (the platform injects it into the coming document)
// and becomes the expected key only when that load commits: a load that
// fails leaves the current document and its key in place, and after a
// commit no earlier key is accepted again. The keys of the last
// kClesRemplaceesMax documents replaced are remembered, to tell their calls
// (their page's code may go on running for a while) from any other refusal.
class ClesDuCanal {
public:
    using Generateur = std::function<std::string()>;
    explicit ClesDuCanal(Generateur generer) : m_generer(std::move(generer)) {}

    // A load of the main frame starts: returns the key to inject.
    const std::string& preparer();
    // That load committed: its key is now the one expected.
    void valider();
    // Empty before the first commit.
    const std::string& attendue() const { return m_attendue; }
    // Whether `texte` starts as the bridge writes every message,
    // {"cle":"<key>", with the key of a document this view replaced. Only
    // that document's bridge ever had the key.
    bool d_un_document_remplace(std::string_view texte) const;

private:
    Generateur m_generer;
    std::string m_prochaine;
    std::string m_attendue;
    std::deque<std::string> m_remplacees;  // oldest first
};

}  // namespace pondhaven
