// The Discord IPC client reading what the Discord side sends: the reply to
// the handshake, the replies to the activity, and any later frames. The
// input is the byte stream from Discord; the transport is a stand-in that
// serves it and records what the client writes.
//
// Properties: a frame is read exactly (header plus its announced length,
// nothing more); no read larger than the accepted payload limit is ever
// asked of the transport; everything the client writes is well-framed
// compact JSON; the status pass's diagnostics keep their tag.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/horloge.hpp"
#include "common/texte.hpp"
#include "discord_presence/ipc.hpp"
#include "discord_presence/rpc.hpp"
#include "discord_presence/statut.hpp"
#include "outils.hpp"

namespace {

using namespace pondhaven;

struct Canal {
    std::string_view a_lire;
    std::size_t lus = 0;
    std::size_t plus_grande_lecture = 0;
    std::string ecrit;
};

class FluxEssai final : public Flux {
public:
    explicit FluxEssai(Canal& canal) : m_canal(canal) {}
    Vide ecrire_tout(std::string_view octets) override {
        m_canal.ecrit += octets;
        return {};
    }
    Vide lire_exactement(char* destination, std::size_t taille) override {
        m_canal.plus_grande_lecture = std::max(m_canal.plus_grande_lecture, taille);
        if (m_canal.a_lire.size() - m_canal.lus < taille) {
            m_canal.lus = m_canal.a_lire.size();
            return erreur("fin du flux");
        }
        std::memcpy(destination, m_canal.a_lire.data() + m_canal.lus, taille);
        m_canal.lus += taille;
        return {};
    }
    void arreter() override {}

private:
    Canal& m_canal;
};

class ConnecteurEssai final : public Connecteur {
public:
    explicit ConnecteurEssai(Canal& canal) : m_canal(canal) {}
    Resultat<std::unique_ptr<Flux>> connecter(const std::string&) override {
        return std::unique_ptr<Flux>(std::make_unique<FluxEssai>(m_canal));
    }

private:
    Canal& m_canal;
};

std::uint32_t u32(std::string_view octets) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(octets[static_cast<std::size_t>(i)]);
    return v;
}

// Every frame written: header with the exact length, then strict JSON.
void verifier_ecrit(std::string_view ecrit) {
    while (!ecrit.empty()) {
        EXIGER(ecrit.size() >= 8);
        const std::uint32_t opcode = u32(ecrit);
        const std::uint32_t longueur = u32(ecrit.substr(4));
        EXIGER(opcode <= 2);
        EXIGER(ecrit.size() - 8 >= longueur);
        const std::string_view charge = ecrit.substr(8, longueur);
        EXIGER_DETAIL(est_utf8_valide(charge), charge);
        auto json = lire_json_strict(charge);
        EXIGER_DETAIL(json.ok() && json->is_object(), charge);
        ecrit.remove_prefix(8 + longueur);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    Canal canal;
    canal.a_lire = fuzz::vue(donnees, taille);
    HorlogeVirtuelle horloge;
    const ContexteIpc contexte{std::make_shared<ConnecteurEssai>(canal),
                               [](const std::string&) -> std::optional<std::string> { return std::nullopt; },
                               [] { return std::uint32_t{4242}; }};

    // Two status passes, then the window hides.
    {
        std::vector<std::string> journal;
        PresenceStatut presence(
            contexte, horloge, [&journal](const std::string& l) { journal.push_back(l); }, "1187345209817263104",
            "https://pondhavn.fr");
        const InstantaneStatut statut{true, "En jeu", "Salon", {Bouton{"Site", "https://pondhavn.fr"}}};
        presence.mettre_a_jour(true, statut);
        presence.mettre_a_jour(true, statut);
        presence.mettre_a_jour(false, statut);
        EXIGER(!presence.connectee());
        for (const auto& ligne : journal) EXIGER_DETAIL(ligne.starts_with("[presence] "), ligne);
    }

    // The page-driven presence on what is left.
    {
        RpcState rpc(contexte, horloge);
        RpcActivityPayload activite;
        activite.details = "Reglages";
        activite.show_elapsed = true;
        const auto pose = rpc_set(rpc, "1187345209817263104", activite);
        EXIGER(pose.ok() == rpc_status(rpc).valeur().get<bool>());
        (void)rpc_clear(rpc);
        (void)rpc_disconnect(rpc);
        EXIGER(!rpc_status(rpc).valeur().get<bool>());
    }

    // Then frame after frame until the stream fails.
    ConnexionIpc connexion("1187345209817263104", contexte);
    if (connexion.connecter()) {
        for (int i = 0; i < 16; ++i) {
            const std::size_t avant = canal.lus;
            auto message = connexion.lire();
            if (!message) break;
            const std::string_view entete = canal.a_lire.substr(avant, 8);
            EXIGER(message->opcode == u32(entete));
            EXIGER(canal.lus - avant == 8 + std::size_t{u32(entete.substr(4))});
        }
        (void)connexion.fermer();
    }

    EXIGER(canal.plus_grande_lecture <= kChargeRecueMax);
    verifier_ecrit(canal.ecrit);
    return 0;
}
