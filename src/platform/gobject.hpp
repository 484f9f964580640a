// One RAII owner per kind of GLib ownership: GObject references, strings and
// string vectors, errors, variants, URIs, byte buffers, sources, contexts,
// main loops, hash tables, key files, and the boxed values of WebKit and
// libsecret where the including target sees those libraries. Raw
// g_object_unref, g_free, g_error_free, g_variant_unref, g_uri_unref...
// appear only here.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <string>
#include <utility>

#if __has_include(<webkit2/webkit2.h>)
#include <webkit2/webkit2.h>
#define PONDHAVEN_GOBJECT_WEBKIT 1
#endif
#if __has_include(<libsecret/secret.h>)
#include <libsecret/secret.h>
#define PONDHAVEN_GOBJECT_SECRET 1
#endif

namespace pondhaven::plateforme {

template <class T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes ownership of one reference.
    explicit GObjectPtr(T* objet) : m_objet(objet) {}
    static GObjectPtr ajouter_ref(T* objet) {
        return GObjectPtr(objet ? static_cast<T*>(g_object_ref(objet)) : nullptr);
    }
    GObjectPtr(const GObjectPtr& autre)
        : m_objet(autre.m_objet ? static_cast<T*>(g_object_ref(autre.m_objet)) : nullptr) {}
    GObjectPtr(GObjectPtr&& autre) noexcept : m_objet(std::exchange(autre.m_objet, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr autre) noexcept {
        std::swap(m_objet, autre.m_objet);
        return *this;
    }
    ~GObjectPtr() {
        if (m_objet) g_object_unref(m_objet);
    }
    T* get() const { return m_objet; }
    T* liberer() { return std::exchange(m_objet, nullptr); }
    explicit operator bool() const { return m_objet != nullptr; }

private:
    T* m_objet = nullptr;
};

// The sole owner of a value that one function frees (a variant, a URI, a
// boxed WebKit value...). Move-only.
template <class T, auto Liberer>
class Possession {
public:
    Possession() = default;
    explicit Possession(T* valeur) : m_valeur(valeur) {}
    Possession(const Possession&) = delete;
    Possession& operator=(const Possession&) = delete;
    Possession(Possession&& autre) noexcept : m_valeur(std::exchange(autre.m_valeur, nullptr)) {}
    Possession& operator=(Possession&& autre) noexcept {
        std::swap(m_valeur, autre.m_valeur);
        return *this;
    }
    ~Possession() { reinitialiser(); }
    T* get() const { return m_valeur; }
    // For an output parameter: frees the current value first.
    T** adresse() {
        reinitialiser();
        return &m_valeur;
    }
    T* liberer() { return std::exchange(m_valeur, nullptr); }
    void reinitialiser(T* valeur = nullptr) {
        if (T* ancienne = std::exchange(m_valeur, valeur)) Liberer(ancienne);
    }
    explicit operator bool() const { return m_valeur != nullptr; }

private:
    T* m_valeur = nullptr;
};

using GVariantPtr = Possession<GVariant, g_variant_unref>;
using GVariantIterPtr = Possession<GVariantIter, g_variant_iter_free>;
using GUriPtr = Possession<GUri, g_uri_unref>;
using GBytesPtr = Possession<GBytes, g_bytes_unref>;
using GSourcePtr = Possession<GSource, g_source_unref>;
using GMainContextPtr = Possession<GMainContext, g_main_context_unref>;
using GMainLoopPtr = Possession<GMainLoop, g_main_loop_unref>;
using GHashTablePtr = Possession<GHashTable, g_hash_table_unref>;
using GKeyFilePtr = Possession<GKeyFile, g_key_file_unref>;
using GContexteBalisagePtr = Possession<GMarkupParseContext, g_markup_parse_context_free>;
// A list whose elements are borrowed (only the cells are freed).
using GListePtr = Possession<GList, g_list_free>;
// A NULL-terminated string vector (argv, g_shell_parse_argv...).
using GChaines = Possession<gchar*, g_strfreev>;

#ifdef PONDHAVEN_GOBJECT_WEBKIT
using ReponseMessagePtr = Possession<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using ScriptUtilisateurPtr = Possession<WebKitUserScript, webkit_user_script_unref>;
using InfoApplicationPtr = Possession<WebKitApplicationInfo, webkit_application_info_unref>;
using ReglagesMemoirePtr = Possession<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free>;
using EntetesSoupPtr = Possession<SoupMessageHeaders, soup_message_headers_unref>;
#endif
#ifdef PONDHAVEN_GOBJECT_SECRET
using ValeurSecretePtr = Possession<SecretValue, secret_value_unref>;
#endif

// A string GLib gives away (g_free).
class GChaine : public Possession<gchar, g_free> {
public:
    using Possession::Possession;
    std::string str() const { return get() ? std::string(get()) : std::string(); }
};

// An error a GLib call reports through its GError** parameter (adresse()).
class GErreur : public Possession<GError, g_error_free> {
public:
    using Possession::Possession;
    std::string message() const { return get() ? std::string(get()->message) : std::string(); }
    // An error built here (g_error_new...), owned from now on.
    static GErreur prendre(GError* erreur) { return GErreur(erreur); }
};

}  // namespace pondhaven::plateforme
