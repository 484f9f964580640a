// The command channel's WebKit side: the page bridge injected into each
// document, the script messages handed to the channel's rules
// (core/canal.hpp) with the reply object made into the function that
// answers on the main thread, and events delivered to the page.
#include "core/canal.hpp"

#include <openssl/rand.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "common/texte.hpp"
#include "platform/application_gtk.hpp"
#include "platform/fil_principal.hpp"
#include "platform/garde_rappel.hpp"
#include "platform/jalons.hpp"
#include "platform/pont_js.hpp"

namespace pondhaven::plateforme {
namespace {

// The bridge for one document: the template with its channel key and its
// event token.
std::string source_du_pont(const std::string& cle, const std::string& jeton) {
    std::string source(kPontJs);
    using Marque = std::pair<std::string_view, const std::string&>;
    for (const auto& [marque, valeur] : {Marque{"__CLE_DU_CANAL__", cle}, Marque{"__JETON_DES_EVENEMENTS__", jeton}}) {
        const auto position = source.find(marque);
        if (position == std::string::npos) {
            journal_stderr()("pont des pages sans la marque " + std::string(marque));
            std::abort();
        }
        source.replace(position, marque.size(), valeur);
    }
    return source;
}

// The reply to one script message, as the channel's rules hold it: the text
// goes back as a string value of the message's context. Both are released
// with the deliverer, on the main thread.
std::shared_ptr<ReponseCanal> reponse_canal(ApplicationGtk& app, WebKitScriptMessageReply* reponse,
                                            JSCContext* contexte) {
    struct Cible {
        ReponseMessagePtr reponse;
        GObjectPtr<JSCContext> contexte;
    };
    auto cible = std::make_shared<Cible>(Cible{ReponseMessagePtr(webkit_script_message_reply_ref(reponse)),
                                               GObjectPtr<JSCContext>::ajouter_ref(contexte)});
    auto livrer = [cible = std::move(cible)](const std::string& texte) {
        GObjectPtr<JSCValue> valeur(jsc_value_new_string(cible->contexte.get(), texte.c_str()));
        webkit_script_message_reply_return_value(cible->reponse.get(), valeur.get());
    };
    auto poster = [app = &app](std::function<void()> tache) { app->poster(std::move(tache)); };
    auto sur_fil_principal = [] { return g_main_context_is_owner(g_main_context_default()) != FALSE; };
    return std::make_shared<ReponseCanal>(std::move(livrer), std::move(poster), std::move(sur_fil_principal));
}

}  // namespace

std::string aleatoire_hex(std::size_t octets) {
    std::vector<unsigned char> tampon(octets);
    if (RAND_bytes(tampon.data(), static_cast<int>(tampon.size())) != 1) std::abort();
    return hexadecimal(tampon);
}

void FenetreGtk::livrer_evenement(const std::string& evenement, const Json& charge) {
    exiger_fil_principal();
    // The event token, not the channel key: a script evaluated in the page
    // is the page's to watch.
    const std::string script = "window.__PONDHAVEN_RECEVOIR__ && window.__PONDHAVEN_RECEVOIR__(" +
                               texte_json(Json(m_jetons.attendue())) + ", " + texte_json(Json(evenement)) + ", " +
                               texte_json(charge) + ");";
    executer_script(script);
}

void FenetreGtk::preparer_pont() {
    exiger_fil_principal();
    const std::string& cle = m_cles.preparer();
    const std::string& jeton = m_jetons.preparer();
    const std::string source = source_du_pont(cle, jeton);
    const std::string motif = std::string(kSchema) + "://" + std::string(kHote) + "/*";
    const gchar* const autorises[] = {motif.c_str(), nullptr};
    ScriptUtilisateurPtr script(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, autorises,
                                                       nullptr));
    // The document that holds the current key keeps its bridge; only the
    // coming one gets this script.
    webkit_user_content_manager_remove_all_scripts(m_contenu.get());
    webkit_user_content_manager_add_script(m_contenu.get(), script.get());
}

gboolean FenetreGtk::sur_message(WebKitUserContentManager*, JSCValue* valeur, WebKitScriptMessageReply* reponse,
                                 gpointer donnees) {
    auto* fenetre = static_cast<FenetreGtk*>(donnees);
    std::shared_ptr<ReponseCanal> attente;
    return garde_rappel(
        "message de la page",
        [&]() -> gboolean {
            if (!jsc_value_is_string(valeur)) {
                webkit_script_message_reply_return_error_message(reponse, "message invalide");
                return TRUE;
            }
            GChaine texte(jsc_value_to_string(valeur));
            attente = reponse_canal(fenetre->m_app, reponse, jsc_value_get_context(valeur));
            fenetre->m_app.traiter_message(*fenetre, texte.str(), attente);
            return TRUE;
        },
        [&]() -> gboolean {
            // Once the reply has its holder, that holder answers (at the latest
            // when it is let go); before, the message is answered here.
            if (attente)
                attente->livrer(enveloppe_erreur("erreur interne"));
            else
                webkit_script_message_reply_return_error_message(reponse, "erreur interne");
            return TRUE;
        });
}

void ApplicationGtk::traiter_message(FenetreGtk& fenetre, const std::string& texte,
                                     const std::shared_ptr<ReponseCanal>& reponse) {
    exiger_fil_principal();
    const AiguillageCanal aiguillage{.configuration = configuration(),
                                     .framework = m_framework,
                                     .commandes = *m_options.commandes,
                                     .etats = m_options.etats,
                                     .executeur = *m_options.executeur};
    const VueCanal vue{.cles = fenetre.m_cles, .uri_validee = fenetre.m_uri_validee, .label = fenetre.label()};
    switch (pondhaven::traiter_message(aiguillage, vue, texte, reponse)) {
        case IssueMessage::Distribue:
            break;
        case IssueMessage::Refuse:
            jalon("refus_" + fenetre.label());
            break;
        case IssueMessage::SansReponse:
            jalon("sans_reponse_" + fenetre.label());
            break;
    }
}

void ApplicationGtk::emettre(const std::string& evenement, const Json& charge,
                             const std::optional<std::string>& label) {
    exiger_fil_principal();
    for (auto& [nom, fenetre] : m_fenetres) {
        if (label && *label != nom) continue;
        if (fenetre->ecoute(evenement)) fenetre->livrer_evenement(evenement, charge);
    }
}

}  // namespace pondhaven::plateforme
