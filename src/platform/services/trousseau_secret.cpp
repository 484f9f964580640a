#include "platform/services/trousseau_secret.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <utility>

#include "platform/gobject.hpp"

namespace pondhaven {

namespace {

using plateforme::GChaine;
using plateforme::GChaines;
using plateforme::GErreur;
using TablePtr = plateforme::GHashTablePtr;
using ValeurPtr = plateforme::ValeurSecretePtr;
using VariantPtr = plateforme::GVariantPtr;
using ServicePtr = plateforme::GObjectPtr<SecretService>;
using ElementPtr = plateforme::GObjectPtr<SecretItem>;

// The bus daemon answers a name query at once; this only bounds a stuck bus.
constexpr int kDelaiProprietaireMs = 2000;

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

// The unique name that owns the service's bus name now; empty when nobody
// does or the bus does not answer.
std::string proprietaire_actuel(SecretService* service) {
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    GErreur e;
    VariantPtr reponse(g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", g_dbus_proxy_get_name(proxy)), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, kDelaiProprietaireMs, nullptr, e.adresse()));
    if (!reponse) return {};
    const gchar* nom = nullptr;
    g_variant_get(reponse.get(), "(&s)", &nom);
    return nom;
}

// The Secret Service as it was opened: the proxy, holding its session, and
// the unique bus name of the keyring daemon that gave the session.
struct ServiceOuvert {
    ServicePtr service;
    std::string proprietaire;
};
using Ouverture = std::shared_ptr<const ServiceOuvert>;

// The process's Secret Service: one SecretService opened with its session
// at the first call, then shared by every entry handle and every thread
// until the keyring daemon that gave the session goes away.
//
// Sharing it across threads is what libsecret allows: each *_sync call runs
// its operation in a main context of its own, pushed on the calling thread;
// the service keeps its session (and collections) behind a lock of its own;
// the proxy underneath is a GDBusProxy, which may be called from several
// threads (its signals go to the default main context, the GTK main loop's,
// since the service is built on a worker that pushed none). The lock here
// guards only which service is current: it is never held during a bus call.
class ConnexionSecret {
public:
    Resultat<Ouverture> obtenir() {
        {
            std::lock_guard verrou(m_mutex);
            if (m_ouvert) return m_ouvert;
        }
        GErreur e;
        ServicePtr service(
            secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, e.adresse()));
        if (!service) return erreur(texte(e.get()));
        // The owner the proxy found before it opened the session; unknown
        // when the session's call itself started the daemon.
        GChaine proprietaire(g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service.get())));
        auto ouvert = std::make_shared<const ServiceOuvert>(
            ServiceOuvert{service, proprietaire ? proprietaire.str() : proprietaire_actuel(service.get())});
        std::lock_guard verrou(m_mutex);
        // Two first calls may both have opened one: the one kept first stays,
        // the other goes with this call (after the lock is released).
        if (!m_ouvert) m_ouvert = ouvert;
        return m_ouvert;
    }

    // After a call on `ouvert` failed: whether the keyring daemon it was
    // opened on has gone (the name has another owner now, or none), in which
    // case it is dropped and the next call opens the service afresh. A
    // failure with the same daemon still there (a refused unlock, a call
    // without an answer) leaves the service as it is.
    bool delaisser_si_parti(const Ouverture& ouvert) {
        if (!ouvert->proprietaire.empty() && proprietaire_actuel(ouvert->service.get()) == ouvert->proprietaire) {
            return false;
        }
        std::lock_guard verrou(m_mutex);
        if (m_ouvert == ouvert) m_ouvert.reset();
        return true;
    }

private:
    std::mutex m_mutex;
    Ouverture m_ouvert;
};

// Every entry handle holds it, so a worker its command abandoned still owns
// what it uses.
std::shared_ptr<ConnexionSecret> connexion_du_processus() {
    static const auto connexion = std::make_shared<ConnexionSecret>();
    return connexion;
}

class TrousseauSecret final : public Trousseau {
public:
    TrousseauSecret(std::shared_ptr<ConnexionSecret> connexion, std::string service, std::string utilisateur)
        : m_connexion(std::move(connexion)),
          m_service(std::move(service)),
          m_utilisateur(std::move(utilisateur)),
          m_cible(kCibleTrousseau) {}

    Resultat<std::optional<std::string>> lire() override {
        return sur_le_service([this](SecretService* service) { return lire_sur(service); });
    }

    Vide ecrire(const std::string& secret) override {
        return sur_le_service([this, &secret](SecretService* service) { return ecrire_sur(service, secret); });
    }

    Resultat<Effacement> effacer() override {
        return sur_le_service([this](SecretService* service) { return effacer_sur(service); });
    }

private:
    // Runs `appel` on the process's service; once more on a service opened
    // afresh when it failed because the daemon behind the service has gone
    // (restarted: its sessions went with it). Making a call again is
    // harmless: it reads, writes or deletes the same item.
    template <class Appel>
    auto sur_le_service(Appel&& appel) -> decltype(appel(nullptr)) {
        PONDHAVEN_ESSAYER(const Ouverture ouvert, m_connexion->obtenir());
        auto resultat = appel(ouvert->service.get());
        if (resultat || !m_connexion->delaisser_si_parti(ouvert)) return resultat;
        PONDHAVEN_ESSAYER(const Ouverture neuf, m_connexion->obtenir());
        return appel(neuf->service.get());
    }

    // What a lookup of the attributes does (the first unlocked item, else the
    // first locked one once the keyring has unlocked it), with the secret
    // read through the item: libsecret 0.20.5's own lookup
    // (secret_service_lookup_sync) never frees the answers it reads, about
    // 1.3 KiB a call, the secret as the session carried it among them.
    Resultat<std::optional<std::string>> lire_sur(SecretService* service) const {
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

    Vide ecrire_sur(SecretService* service, const std::string& secret) const {
        TablePtr attributs(recherche());
        g_hash_table_insert(attributs.get(), const_cast<char*>("application"),
                            const_cast<char*>(kApplicationTrousseau.data()));
        const std::string etiquette =
            m_utilisateur + "@" + m_service + ":" + m_cible + " (" + std::string(kNoteVersionTrousseau) + ")";
        ValeurPtr valeur(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        GErreur e;
        // No schema: the item carries exactly the four attributes. An item
        // with the same attributes is replaced.
        const gboolean ok = secret_service_store_sync(service, nullptr, attributs.get(), SECRET_COLLECTION_DEFAULT,
                                                      etiquette.c_str(), valeur.get(), nullptr, e.adresse());
        if (!ok) return erreur(texte(e.get()));
        return {};
    }

    Resultat<Effacement> effacer_sur(SecretService* service) const {
        GErreur e;
        const gboolean efface = secret_service_clear_sync(service, nullptr, recherche().get(), nullptr, e.adresse());
        if (e) return erreur(texte(e.get()));
        return efface ? Effacement::efface : Effacement::absent;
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

    std::shared_ptr<ConnexionSecret> m_connexion;
    std::string m_service;
    std::string m_utilisateur;
    std::string m_cible;
};

}  // namespace

Resultat<std::shared_ptr<Trousseau>> ouvrir_trousseau_secret(const std::string& service,
                                                             const std::string& utilisateur) {
    if (service.empty() || utilisateur.empty()) return erreur("entree de trousseau sans service ou sans utilisateur");
    return std::shared_ptr<Trousseau>(
        std::make_shared<TrousseauSecret>(connexion_du_processus(), service, utilisateur));
}

}  // namespace pondhaven
