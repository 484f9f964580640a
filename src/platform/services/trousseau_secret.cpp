#include "platform/services/trousseau_secret.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>

#include "platform/gobject.hpp"

namespace pondhaven {

namespace {

using plateforme::GChaines;
using plateforme::GErreur;
using TablePtr = plateforme::GHashTablePtr;
using ValeurPtr = plateforme::ValeurSecretePtr;
using ServicePtr = plateforme::GObjectPtr<SecretService>;
using ElementPtr = plateforme::GObjectPtr<SecretItem>;

std::string texte(GError* e) {
    if (!e) return "erreur inconnue du trousseau";
    if (g_dbus_error_is_remote_error(e)) g_dbus_error_strip_remote_error(e);
    return e->message;
}

// The item found by the search is gone by the time it is read (deleted in
// between): the keyring holds no such item, as far as this read goes, which
// is what a lookup answers then. The daemon says so in one of these ways
// (gnome-keyring: "No such interface" or "Object does not exist at path").
bool element_disparu(const GError* e) {
    return g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
           g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
           g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
           g_error_matches(e, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT);
}

class TrousseauSecret final : public Trousseau {
public:
    TrousseauSecret(std::string service, std::string utilisateur)
        : m_service(std::move(service)), m_utilisateur(std::move(utilisateur)), m_cible(kCibleTrousseau) {}

    // What a lookup of the attributes does (the first unlocked item, else the
    // first locked one once the keyring has unlocked it), with the secret
    // read through the item: libsecret 0.20.5's own lookup
    // (secret_service_lookup_sync) never frees the answers it reads, about
    // 1.3 KiB a call, the secret as the session carried it among them.
    Resultat<std::optional<std::string>> lire() override {
        auto connexion = connecter();
        if (!connexion) return erreur(connexion.erreur());
        SecretService* service = connexion->get();
        GErreur e;
        GChaines deverrouilles;
        GChaines verrouilles;
        if (!secret_service_search_for_dbus_paths_sync(service, nullptr, recherche().get(), nullptr,
                                                       deverrouilles.adresse(), verrouilles.adresse(), e.adresse())) {
            return erreur(texte(e.get()));
        }
        GChaines ouverts;
        const gchar* chemin = nullptr;
        if (deverrouilles && deverrouilles.get()[0]) {
            chemin = deverrouilles.get()[0];
        } else if (verrouilles && verrouilles.get()[0]) {
            const gchar* a_ouvrir[] = {verrouilles.get()[0], nullptr};
            if (secret_service_unlock_dbus_paths_sync(service, a_ouvrir, nullptr, ouverts.adresse(), e.adresse()) < 0) {
                return erreur(texte(e.get()));
            }
            if (ouverts && ouverts.get()[0]) chemin = ouverts.get()[0];
        }
        if (!chemin) return std::optional<std::string>();

        ElementPtr element(secret_item_new_for_dbus_path_sync(service, chemin, SECRET_ITEM_NONE, nullptr, e.adresse()));
        if (element) secret_item_load_secret_sync(element.get(), nullptr, e.adresse());
        if (e) {
            if (element_disparu(e.get())) return std::optional<std::string>();
            return erreur(texte(e.get()));
        }
        ValeurPtr valeur(secret_item_get_secret(element.get()));
        if (!valeur) return std::optional<std::string>();
        gsize longueur = 0;
        const gchar* octets = secret_value_get(valeur.get(), &longueur);
        return std::optional<std::string>(std::string(octets, longueur));
    }

    Vide ecrire(const std::string& secret) override {
        auto service = connecter();
        if (!service) return erreur(service.erreur());
        TablePtr attributs(recherche());
        g_hash_table_insert(attributs.get(), const_cast<char*>("application"),
                            const_cast<char*>(kApplicationTrousseau.data()));
        const std::string etiquette =
            m_utilisateur + "@" + m_service + ":" + m_cible + " (" + std::string(kNoteVersionTrousseau) + ")";
        ValeurPtr valeur(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        GErreur e;
        // No schema: the item carries exactly the four attributes. An item
        // with the same attributes is replaced.
        const gboolean ok =
            secret_service_store_sync(service->get(), nullptr, attributs.get(), SECRET_COLLECTION_DEFAULT,
                                      etiquette.c_str(), valeur.get(), nullptr, e.adresse());
        if (!ok) return erreur(texte(e.get()));
        return {};
    }

    Resultat<Effacement> effacer() override {
        auto service = connecter();
        if (!service) return erreur(service.erreur());
        GErreur e;
        const gboolean efface =
            secret_service_clear_sync(service->get(), nullptr, recherche().get(), nullptr, e.adresse());
        if (e) return erreur(texte(e.get()));
        return efface ? Effacement::efface : Effacement::absent;
    }

private:
    static Resultat<ServicePtr> connecter() {
        GErreur e;
        ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, e.adresse()));
        if (!service) return erreur(texte(e.get()));
        return service;
    }

    // The attributes a lookup matches on. Keys and values point into this
    // object's strings, which outlive the table.
    TablePtr recherche() const {
        TablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
        g_hash_table_insert(table.get(), const_cast<char*>("target"), const_cast<char*>(m_cible.c_str()));
        g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(m_service.c_str()));
        g_hash_table_insert(table.get(), const_cast<char*>("username"), const_cast<char*>(m_utilisateur.c_str()));
        return table;
    }

    std::string m_service;
    std::string m_utilisateur;
    std::string m_cible;
};

}  // namespace

Resultat<std::shared_ptr<Trousseau>> ouvrir_trousseau_secret(const std::string& service,
                                                             const std::string& utilisateur) {
    if (service.empty() || utilisateur.empty()) return erreur("entree de trousseau sans service ou sans utilisateur");
    return std::shared_ptr<Trousseau>(std::make_shared<TrousseauSecret>(service, utilisateur));
}

}  // namespace pondhaven
