// The web view of a window: its settings, its content manager with the
// channel's handler, the process it shares, what it may load and where it
// may navigate. The window's own life is in fenetre_gtk.cpp.
#include "platform/application_gtk.hpp"
#include "platform/fenetre_gtk.hpp"
#include "platform/fil_principal.hpp"
#include "platform/garde_rappel.hpp"
#include "platform/jalons.hpp"

namespace pondhaven::plateforme {
namespace {

std::string url_de_page(const std::string& page) {
    std::string url = std::string(kSchema) + "://" + std::string(kHote) + "/";
    return url + page;
}

}  // namespace

void FenetreGtk::creer_vue(ApplicationGtk& app, const ReglagesFenetre& params) {
    m_contenu = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler_with_reply(m_contenu.get(), "pondhaven", nullptr);
    g_signal_connect(m_contenu.get(), "script-message-with-reply-received::pondhaven", G_CALLBACK(sur_message), this);
    // The bridge is injected per load (preparer_pont); nothing before the first one.

    GObjectPtr<WebKitSettings> reglages(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(reglages.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(reglages.get(), FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(reglages.get(), FALSE);
    if (!params.acceleration_materielle)
        webkit_settings_set_hardware_acceleration_policy(reglages.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    const bool automatisee = app.automatisation_demandee() && params.label == label_principale;
    // A related view runs in the process of the view it is related to (and
    // in its web context).
    FenetreGtk* voisine = params.processus_de.empty() ? nullptr : app.fenetre_gtk(params.processus_de);
    m_vue = voisine ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", voisine->vue(),
                                                   "user-content-manager", m_contenu.get(), "settings", reglages.get(),
                                                   "is-controlled-by-automation", automatisee ? TRUE : FALSE, nullptr))
                    : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.contexte_web(),
                                                   "user-content-manager", m_contenu.get(), "settings", reglages.get(),
                                                   "is-controlled-by-automation", automatisee ? TRUE : FALSE, nullptr));

    g_signal_connect(m_vue, "load-changed", G_CALLBACK(sur_chargement), this);
    g_signal_connect(m_vue, "load-failed", G_CALLBACK(sur_echec_chargement), this);
    g_signal_connect(m_vue, "decide-policy", G_CALLBACK(sur_politique), this);
}

void FenetreGtk::executer_script(const std::string& script) {
    exiger_fil_principal();
    webkit_web_view_evaluate_javascript(m_vue, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void FenetreGtk::charger(const std::string& page) {
    exiger_fil_principal();
    webkit_web_view_load_uri(m_vue, url_de_page(page).c_str());
}

void FenetreGtk::sur_chargement(WebKitWebView* vue, WebKitLoadEvent evenement, gpointer donnees) {
    auto* fenetre = static_cast<FenetreGtk*>(donnees);
    garde_rappel("chargement", [&] {
        if (evenement == WEBKIT_LOAD_STARTED) {
            // The current document keeps its key until the new one commits:
            // a load that is refused or fails leaves it in place, working.
            fenetre->preparer_pont();
        } else if (evenement == WEBKIT_LOAD_COMMITTED) {
            // The messages of the new document come after this notice; from
            // now on only its key is accepted.
            const char* uri = webkit_web_view_get_uri(vue);
            fenetre->m_cles.valider();
            fenetre->m_jetons.valider();
            fenetre->m_uri_validee = uri && est_origine_des_pages(uri) ? uri : "";
            fenetre->m_evenements.clear();
            jalon("engagee_" + fenetre->m_label);
            fenetre->m_app.evenement_fenetre(*fenetre, EvenementFenetre::NouveauDocument);
        } else if (evenement == WEBKIT_LOAD_FINISHED) {
            jalon("chargee_" + fenetre->m_label);
            fenetre->m_app.evenement_fenetre(*fenetre, EvenementFenetre::PageChargee);
        }
    });
}

gboolean FenetreGtk::sur_echec_chargement(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
    // A load of the main frame that never reached one of the shell's pages
    // (the payment provider's host, refused at its response, or a host out
    // of reach) leaves the shell's page as it is: no error page replaces it.
    return garde_rappel("echec de chargement",
                        [&]() -> gboolean { return uri && !est_origine_des_pages(uri) ? TRUE : FALSE; });
}

gboolean FenetreGtk::sur_politique(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer donnees) {
    auto* fenetre = static_cast<FenetreGtk*>(donnees);
    return garde_rappel(
        "decision de navigation",
        [&]() -> gboolean {
            const char* uri = nullptr;
            CadreNavigation cadre = CadreNavigation::CadreNonPrecise;
            if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
                // Only here does WebKitGTK 2.50 tell the main frame from the others.
                auto* reponse = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(reponse));
                cadre = webkit_response_policy_decision_is_main_frame_main_resource(reponse)
                            ? CadreNavigation::CadrePrincipal
                            : CadreNavigation::SousCadre;
            } else {
                WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) cadre = CadreNavigation::NouvelleFenetre;
            }
            if (fenetre->m_app.navigation_permise(uri, cadre))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        },
        [&]() -> gboolean {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        });
}

}  // namespace pondhaven::plateforme
