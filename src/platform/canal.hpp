// The command channel between a page and the shell: the reply to one script
// message, and the envelopes replies travel in.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <string>

#include "common/json.hpp"
#include "platform/gobject.hpp"

namespace pondhaven::plateforme {

// Replies and events carry text from outside (links, page arguments, error
// messages): serialised so that invalid UTF-8 cannot throw.
std::string enveloppe_ok(const Json& valeur);
std::string enveloppe_erreur(const std::string& message);

// The reply to one script message. It is given once, on the main thread,
// from whichever thread the command finishes on; if every holder lets it go
// without answering (a dispatcher bug), the page still gets an error rather
// than a promise that never settles.
class ReponseScript {
public:
    using Poster = std::function<void(std::function<void()>)>;
    ReponseScript(WebKitScriptMessageReply* reponse, JSCContext* contexte, Poster poster);
    ReponseScript(const ReponseScript&) = delete;
    ReponseScript& operator=(const ReponseScript&) = delete;
    ~ReponseScript();

    void livrer(std::string texte);

private:
    // Both released with the reply, on the main thread.
    ReponseMessagePtr m_reponse;
    GObjectPtr<JSCContext> m_contexte;
    Poster m_poster;
    std::atomic<bool> m_donnee{false};
};

}  // namespace pondhaven::plateforme
