#include "platform/canal.hpp"

#include <openssl/rand.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "common/texte.hpp"
#include "platform/application_gtk.hpp"
#include "platform/fil_principal.hpp"
#include "platform/garde_rappel.hpp"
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

}  // namespace

std::string aleatoire_hex(std::size_t octets) {
    std::vector<unsigned char> tampon(octets);
    if (RAND_bytes(tampon.data(), static_cast<int>(tampon.size())) != 1) std::abort();
    return hexadecimal(tampon);
}

std::string enveloppe_ok(const Json& valeur) { return texte_json(Json{{"ok", valeur}}); }
std::string enveloppe_erreur(const std::string& message) { return texte_json(Json{{"err", message}}); }

ReponseScript::ReponseScript(WebKitScriptMessageReply* reponse, JSCContext* contexte, Poster poster)
    : m_reponse(webkit_script_message_reply_ref(reponse)),
      m_contexte(GObjectPtr<JSCContext>::ajouter_ref(contexte)),
      m_poster(std::move(poster)) {}

ReponseScript::~ReponseScript() {
    // May run inside a GLib destroy notify (the last holder was a posted
    // task): nothing may leave a destructor.
    garde_rappel("reponse abandonnee", [&] { livrer(enveloppe_erreur("erreur interne : commande sans reponse")); });
}

void ReponseScript::livrer(std::string texte) {
    if (m_donnee.exchange(true)) return;
    struct Livraison {
        ReponseMessagePtr reponse;
        GObjectPtr<JSCContext> contexte;
        std::string texte;
    };
    // Only the task holds the reply from here: it is answered and released
    // on the main thread.
    auto livraison =
        std::make_shared<Livraison>(Livraison{std::move(m_reponse), std::move(m_contexte), std::move(texte)});
    auto envoyer = [livraison = std::move(livraison)] {
        GObjectPtr<JSCValue> valeur(jsc_value_new_string(livraison->contexte.get(), livraison->texte.c_str()));
        webkit_script_message_reply_return_value(livraison->reponse.get(), valeur.get());
    };
    if (g_main_context_is_owner(g_main_context_default()))
        envoyer();
    else
        m_poster(std::move(envoyer));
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
    std::shared_ptr<ReponseScript> attente;
    return garde_rappel(
        "message de la page",
        [&]() -> gboolean {
            if (!jsc_value_is_string(valeur)) {
                webkit_script_message_reply_return_error_message(reponse, "message invalide");
                return TRUE;
            }
            GChaine texte(jsc_value_to_string(valeur));
            ApplicationGtk* app = &fenetre->m_app;
            auto poster = [app](std::function<void()> tache) { app->poster(std::move(tache)); };
            attente = std::make_shared<ReponseScript>(reponse, jsc_value_get_context(valeur), std::move(poster));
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
                                     std::shared_ptr<ReponseScript> reponse) {
    exiger_fil_principal();
    // The reply may come from a worker thread: ReponseScript hands it back to the main thread.
    Repondre repondre = [reponse](Resultat<Json> resultat) {
        reponse->livrer(resultat ? enveloppe_ok(resultat.valeur()) : enveloppe_erreur(resultat.erreur()));
    };
    auto message =
        verifier_message(texte, fenetre.m_cles.attendue(), fenetre.m_uri_validee, fenetre.label(), configuration());
    if (!message) {
        repondre(erreur(message.erreur()));
        return;
    }
    ContexteAppel contexte;
    contexte.label = fenetre.label();
    contexte.etats = m_options.etats;
    // Framework commands are the platform's own, or a module's (the updater's,
    // the package kind, the page's HTTP requests) in the shell's table.
    if (message->commande.starts_with("plugin:")) {
        if (m_framework.trouver(message->commande)) {
            m_framework.distribuer(message->commande, message->arguments, std::move(contexte), *m_options.executeur,
                                   std::move(repondre));
            return;
        }
        if (!m_options.commandes->trouver(message->commande)) {
            repondre(erreur("commande " + message->commande + " pas encore disponible"));
            return;
        }
    }
    m_options.commandes->distribuer(message->commande, message->arguments, std::move(contexte), *m_options.executeur,
                                    std::move(repondre));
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
