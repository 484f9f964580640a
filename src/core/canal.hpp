// The command channel between a page and the shell, without the toolkit:
// the envelopes replies travel in, the reply to one message (given once, on
// the main thread), and where a message goes (through the gate to the
// platform's framework commands or to the shell's own table). The platform
// only turns its toolkit's reply object into the function that delivers the
// text, and hands each message in with the state of the view it came from.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/taches.hpp"
#include "config/configuration.hpp"
#include "core/commandes.hpp"
#include "core/passerelle.hpp"

namespace pondhaven {

// Replies and events carry text from outside (links, page arguments, error
// messages): serialised so that invalid UTF-8 cannot throw.
std::string enveloppe_ok(const Json& valeur);
std::string enveloppe_erreur(const std::string& message);

// The reply to one message. It is given once, on the main thread, from
// whichever thread the command finishes on; if every holder lets it go
// without answering (a dispatcher bug), the page still gets an error rather
// than a promise that never settles.
class ReponseCanal {
public:
    // Hands the text to the page. Called at most once, on the main thread,
    // and released there too (it may own objects of that thread). Released
    // without being called, it leaves the message unanswered.
    using Livrer = std::function<void(const std::string& texte)>;
    // Runs a task on the main thread, later; callable from any thread.
    using Poster = std::function<void(std::function<void()>)>;
    // Whether the calling thread is the main thread.
    using SurFilPrincipal = std::function<bool()>;

    ReponseCanal(Livrer livrer, Poster poster, SurFilPrincipal sur_fil_principal);
    ReponseCanal(const ReponseCanal&) = delete;
    ReponseCanal& operator=(const ReponseCanal&) = delete;
    ~ReponseCanal();

    // From any thread. Only the first of livrer and laisser_sans_reponse counts.
    void livrer(std::string texte);
    // The message gets no answer at all: the deliverer is released, on the
    // main thread, without being called.
    void laisser_sans_reponse();

private:
    // Hands `tache` the deliverer, on the main thread.
    void sur_le_fil_principal(std::function<void(Livrer&)> tache);

    Livrer m_livrer;
    Poster m_poster;
    SurFilPrincipal m_sur_fil_principal;
    std::atomic<bool> m_donnee{false};
};

// What the channel hands messages to. Not owned; all outlive the channel.
struct AiguillageCanal {
    const Configuration& configuration;
    // The platform's own framework commands ("plugin:group|command").
    const TableCommandes& framework;
    // The shell's table, which also holds the framework commands of modules
    // (the updater's, the package kind, the page's HTTP requests).
    const TableCommandes& commandes;
    const EtatsGeres* etats;
    // Runs async bodies whose command has no workers of its own.
    Executeur& executeur;
};

// The view a message comes from.
struct VueCanal {
    // The keys of the view's documents.
    const ClesDuCanal& cles;
    // The committed document's URI when it is one of the shell's pages, empty otherwise.
    std::string_view uri_validee;
    const std::string& label;
};

enum class IssueMessage {
    // Handed to a table's dispatcher, which answers (its own refusals included).
    Distribue,
    // Answered at once with the gate's refusal, or because no table has the command.
    Refuse,
    // A call of a document the view has replaced: let go without an answer.
    SansReponse
};

// One message of a view: through the gate, then to the framework table or
// the shell's. It is answered once, through `reponse`, unless it carries
// the key of a document the view has replaced. That document has gone, but
// its page's code may run on (a reply it was waiting for, its pagehide
// handler), and a refusal would only be a reason for a loop of it to call
// again at once, for as long as it lives. Its calls get no answer at all;
// the bridge leaves such a call unsettled, so the loop stops there.
IssueMessage traiter_message(const AiguillageCanal& aiguillage, const VueCanal& vue, std::string_view texte,
                             const std::shared_ptr<ReponseCanal>& reponse);

}  // namespace pondhaven
