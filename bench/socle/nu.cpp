// The bare baseline of the spine benchmark: a plain GTK 3 window holding one
// WebKitWebView that loads the bench page from memory through a custom
// scheme, with a script message handler whose reply echoes the message. It
// is what any GTK + WebKitGTK program with a page and a reply channel pays;
// the shell's figures are read against it.
//
// With --automation it accepts one WebDriver session (the driver reads the
// page's figures through it), the way the shell's test build does.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "pages_nu.hpp"

namespace {

constexpr const char* kSchema = "nu";

// The same start-up milestones as the shell's test build writes (see
// src/platform/jalons.hpp): "name microseconds-since-the-epoch" lines
// appended to the file named by PONDHAVEN_BANC_JALONS.
void jalon(const std::string& nom) {
    const gint64 maintenant = g_get_real_time();
    static const int fd = [] {
        const char* chemin = std::getenv("PONDHAVEN_BANC_JALONS");
        return chemin && *chemin ? open(chemin, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
    }();
    if (fd < 0) return;
    const std::string ligne = nom + " " + std::to_string(maintenant) + "\n";
    if (write(fd, ligne.data(), ligne.size()) < 0) return;
}

const char* type_de(std::string_view chemin) {
    if (chemin.ends_with(".html")) return "text/html";
    if (chemin.ends_with(".js")) return "text/javascript";
    return "application/octet-stream";
}

void servir(WebKitURISchemeRequest* requete, gpointer) {
    const std::string chemin = webkit_uri_scheme_request_get_path(requete);
    const auto page = kPagesNu.find(chemin);
    if (page == kPagesNu.end()) {
        GError* erreur = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "introuvable");
        webkit_uri_scheme_request_finish_error(requete, erreur);
        g_error_free(erreur);
        return;
    }
    // The table lives as long as the program: its bytes go out uncopied.
    GInputStream* flux =
        g_memory_input_stream_new_from_data(page->second.data(), static_cast<gssize>(page->second.size()), nullptr);
    webkit_uri_scheme_request_finish(requete, flux, static_cast<gint64>(page->second.size()), type_de(chemin));
    g_object_unref(flux);
    jalon("servie_" + chemin.substr(1));
}

gboolean echo(WebKitUserContentManager*, JSCValue* valeur, WebKitScriptMessageReply* reponse, gpointer) {
    webkit_script_message_reply_return_value(reponse, valeur);
    return TRUE;
}

void chargement(WebKitWebView*, WebKitLoadEvent evenement, gpointer) {
    if (evenement == WEBKIT_LOAD_COMMITTED) jalon("engagee_main");
    if (evenement == WEBKIT_LOAD_FINISHED) jalon("chargee_main");
}

WebKitWebView* vue_de_session(WebKitAutomationSession*, gpointer vue) { return WEBKIT_WEB_VIEW(vue); }

void automatisation(WebKitWebContext*, WebKitAutomationSession* session, gpointer vue) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "nu");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(vue_de_session), vue);
}

}  // namespace

int main(int argc, char** argv) {
    jalon("main");
    bool automatisee = false;
    for (int i = 1; i < argc; ++i) automatisee = automatisee || std::strcmp(argv[i], "--automation") == 0;
    gtk_init(nullptr, nullptr);
    jalon("gtk");

    WebKitWebContext* contexte = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(contexte, kSchema, servir, nullptr, nullptr);
    // Module scripts from a custom scheme need it secure and CORS-enabled.
    WebKitSecurityManager* securite = webkit_web_context_get_security_manager(contexte);
    webkit_security_manager_register_uri_scheme_as_secure(securite, kSchema);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(securite, kSchema);

    WebKitUserContentManager* contenu = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(contenu, "echo", nullptr);
    g_signal_connect(contenu, "script-message-with-reply-received::echo", G_CALLBACK(echo), nullptr);

    WebKitWebView* vue =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexte, "user-content-manager", contenu,
                                     "is-controlled-by-automation", automatisee, nullptr));
    g_object_unref(contenu);
    if (automatisee) {
        webkit_web_context_set_automation_allowed(contexte, TRUE);
        g_signal_connect(contexte, "automation-started", G_CALLBACK(automatisation), vue);
    }

    GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(fenetre), "nu");
    gtk_window_set_default_size(GTK_WINDOW(fenetre), 860, 640);
    gtk_container_add(GTK_CONTAINER(fenetre), GTK_WIDGET(vue));
    g_signal_connect(fenetre, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(vue, "load-changed", G_CALLBACK(chargement), nullptr);
    g_signal_connect(fenetre, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         jalon("montree_main");
                         return FALSE;
                     }),
                     nullptr);
    jalon("vue_main");
    gtk_widget_show_all(fenetre);
    webkit_web_view_load_uri(vue, "nu://app/index.html");

    gtk_main();
    g_object_unref(contexte);
    return 0;
}
