// One RAII wrapper per kind of GLib ownership. Raw g_object_unref / g_free
// appear only here.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <string>
#include <utility>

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

class GChaine {
public:
    explicit GChaine(gchar* texte = nullptr) : m_texte(texte) {}
    GChaine(const GChaine&) = delete;
    GChaine& operator=(const GChaine&) = delete;
    GChaine(GChaine&& autre) noexcept : m_texte(std::exchange(autre.m_texte, nullptr)) {}
    ~GChaine() { g_free(m_texte); }
    const gchar* get() const { return m_texte; }
    std::string str() const { return m_texte ? std::string(m_texte) : std::string(); }
    explicit operator bool() const { return m_texte != nullptr; }

private:
    gchar* m_texte;
};

class GErreur {
public:
    GErreur() = default;
    GErreur(const GErreur&) = delete;
    GErreur& operator=(const GErreur&) = delete;
    ~GErreur() {
        if (m_erreur) g_error_free(m_erreur);
    }
    GError** adresse() { return &m_erreur; }
    GError* get() const { return m_erreur; }
    std::string message() const { return m_erreur ? std::string(m_erreur->message) : std::string(); }
    explicit operator bool() const { return m_erreur != nullptr; }

private:
    GError* m_erreur = nullptr;
};

}  // namespace pondhaven::plateforme
