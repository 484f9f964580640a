#include "core/canal.hpp"

#include <cstdio>
#include <exception>
#include <utility>

namespace pondhaven {

std::string enveloppe_ok(const Json& valeur) { return texte_json(Json{{"ok", valeur}}); }
std::string enveloppe_erreur(const std::string& message) { return texte_json(Json{{"err", message}}); }

ReponseCanal::ReponseCanal(Livrer livrer, Poster poster, SurFilPrincipal sur_fil_principal)
    : m_livrer(std::move(livrer)), m_poster(std::move(poster)), m_sur_fil_principal(std::move(sur_fil_principal)) {}

ReponseCanal::~ReponseCanal() {
    // May run on a worker, or inside a toolkit's destroy notify (the last
    // holder was a posted task): nothing may leave a destructor.
    try {
        livrer(enveloppe_erreur("erreur interne : commande sans reponse"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[canal] reponse abandonnee : exception : %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "[canal] reponse abandonnee : exception inconnue\n");
    }
}

void ReponseCanal::livrer(std::string texte) {
    if (m_donnee.exchange(true)) return;
    sur_le_fil_principal([texte = std::move(texte)](Livrer& livrer) { livrer(texte); });
}

void ReponseCanal::laisser_sans_reponse() {
    if (m_donnee.exchange(true)) return;
    sur_le_fil_principal([](Livrer&) {});
}

void ReponseCanal::sur_le_fil_principal(std::function<void(Livrer&)> tache) {
    // Only the task holds the deliverer from here: it is used and released
    // on the main thread.
    auto executer = [livrer = std::move(m_livrer), tache = std::move(tache)]() mutable {
        if (livrer) tache(livrer);
        livrer = nullptr;
    };
    if (m_sur_fil_principal())
        executer();
    else
        m_poster(std::move(executer));
}

IssueMessage traiter_message(const AiguillageCanal& aiguillage, const VueCanal& vue, std::string_view texte,
                             const std::shared_ptr<ReponseCanal>& reponse) {
    // The reply may come from a worker thread: ReponseCanal hands it back to the main thread.
    Repondre repondre = [reponse](Resultat<Json> resultat) {
        reponse->livrer(resultat ? enveloppe_ok(resultat.valeur()) : enveloppe_erreur(resultat.erreur()));
    };
    auto message = verifier_message(texte, vue.cles.attendue(), vue.uri_validee, vue.label, aiguillage.configuration);
    if (!message) {
        if (vue.cles.d_un_document_remplace(texte)) {
            reponse->laisser_sans_reponse();
            return IssueMessage::SansReponse;
        }
        repondre(erreur(message.erreur()));
        return IssueMessage::Refuse;
    }
    ContexteAppel contexte;
    contexte.label = vue.label;
    contexte.etats = aiguillage.etats;
    // Framework commands are the platform's own, or a module's in the shell's table.
    if (message->commande.starts_with("plugin:")) {
        if (aiguillage.framework.trouver(message->commande)) {
            aiguillage.framework.distribuer(message->commande, message->arguments, std::move(contexte),
                                            aiguillage.executeur, std::move(repondre));
            return IssueMessage::Distribue;
        }
        if (!aiguillage.commandes.trouver(message->commande)) {
            repondre(erreur("commande " + message->commande + " pas encore disponible"));
            return IssueMessage::Refuse;
        }
    }
    aiguillage.commandes.distribuer(message->commande, message->arguments, std::move(contexte), aiguillage.executeur,
                                    std::move(repondre));
    return IssueMessage::Distribue;
}

}  // namespace pondhaven
