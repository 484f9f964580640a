/*
 * Drives CreationIcone, which makes a tray icon at once when a host is present and otherwise waits
 * for one. FauxHote supplies the host and its subscriptions, and Creations supplies the two
 * callbacks, one that attempts the icon and one that records the cause of a failure. demarrer()
 * makes the first attempt; a later apparaitre() calls back the subscribers that still wait. Host,
 * Creations and icon are declared in that order because the later ones refer to the earlier ones.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/hote_tray.hpp"

namespace pondhaven {
namespace {

// A host that appears and goes away when the test says so; it ends nothing
// itself, like the real watch, and lets a subscriber end its subscription
// from inside its call.
class FauxHote final : public HoteTray {
public:
    bool present() const override { return m_present; }
    AbonnementHote abonner(std::function<void()> sur_apparition) override {
        // Shared ownership keeps the entry alive when its own callback ends the subscription,
        // since the copy in apparaitre() still holds it.
        auto abonne = std::make_shared<Abonne>(Abonne{std::move(sur_apparition), true});
        m_abonnes.push_back(abonne);
        return AbonnementHote([this, abonne] {
            // Ending marks the entry inactive before erasing it, so a round already running over
            // its copy skips it.
            abonne->actif = false;
            std::erase(m_abonnes, abonne);
        });
    }
    void apparaitre() {
        // Set before the callbacks, because an attempt made inside one asks present().
        m_present = true;
        // The callbacks can erase from m_abonnes, which would invalidate the iterators of a loop
        // over the vector itself.
        const auto copie = m_abonnes;
        for (const auto& a : copie)
            if (a->actif) a->rappel();
    }
    void disparaitre() { m_present = false; }
    std::size_t abonnes() const { return m_abonnes.size(); }

private:
    struct Abonne {
        std::function<void()> rappel;
        bool actif;
    };
    bool m_present = false;
    std::vector<std::shared_ptr<Abonne>> m_abonnes;
};

// What the platform does: no icon without a host; `panne` is another cause.
struct Creations {
    explicit Creations(FauxHote& h) : hote(h) {}

    FauxHote& hote;
    std::optional<std::string> panne;
    // Runs at the start of each attempt.
    std::function<void()> pendant_essai;
    int essais = 0;
    int creees = 0;
    std::vector<std::string> signalees;

    std::unique_ptr<CreationIcone> creation() {
        return std::make_unique<CreationIcone>(
            hote,
            [this]() -> Vide {
                // Counted before the hook and the checks, so failed attempts are included; creees
                // grows on success alone.
                ++essais;
                if (pendant_essai) pendant_essai();
                // Checked after the hook, so a host that leaves during the attempt makes it fail.
                if (!hote.present()) return erreur("aucun hote");
                if (panne) return erreur(*panne);
                ++creees;
                return {};
            },
            [this](const std::string& cause) { signalees.push_back(cause); });
    }
};

TEST(CreationIcone, AvecUnHoteLIconeEstCreeeAussitotEtRienNEstAttendu) {
    FauxHote hote;
    hote.apparaitre();
    Creations c(hote);
    auto creation = c.creation();
    creation->demarrer();
    EXPECT_EQ(c.creees, 1);
    EXPECT_TRUE(c.signalees.empty());
    EXPECT_FALSE(creation->en_attente());
    EXPECT_EQ(hote.abonnes(), 0u);
}

TEST(CreationIcone, SansHoteUneLigneEtLIconeVientAvecLeHoteUneSeuleFois) {
    FauxHote hote;
    Creations c(hote);
    auto creation = c.creation();
    creation->demarrer();
    EXPECT_EQ(c.creees, 0);
    EXPECT_EQ(c.signalees, std::vector<std::string>{"aucun hote"});
    EXPECT_TRUE(creation->en_attente());

    hote.apparaitre();
    EXPECT_EQ(c.creees, 1);
    EXPECT_EQ(c.signalees.size(), 1u);
    EXPECT_FALSE(creation->en_attente());
    EXPECT_EQ(hote.abonnes(), 0u);
    // A host that restarts later finds the icon made: nothing is made again.
    hote.disparaitre();
    hote.apparaitre();
    // One attempt in demarrer() and one at the first appearance; the second appearance finds no
    // subscriber.
    EXPECT_EQ(c.essais, 2);
    EXPECT_EQ(c.creees, 1);
}

TEST(CreationIcone, UnHoteRepartiPendantLEssaiLaisseLAttenteEnPlace) {
    FauxHote hote;
    Creations c(hote);
    auto creation = c.creation();
    creation->demarrer();
    // The host leaves again while the icon is being made.
    c.pendant_essai = [&] { hote.disparaitre(); };
    hote.apparaitre();
    EXPECT_EQ(c.creees, 0);
    EXPECT_EQ(c.signalees, (std::vector<std::string>{"aucun hote", "aucun hote"}));
    EXPECT_TRUE(creation->en_attente());
    // The failed attempt keeps its subscription, so the next appearance makes a third attempt.
    EXPECT_EQ(hote.abonnes(), 1u);
    c.pendant_essai = nullptr;
    hote.apparaitre();
    EXPECT_EQ(c.creees, 1);
    EXPECT_FALSE(creation->en_attente());
}

TEST(CreationIcone, UnEchecDUneAutreCauseQuandLeHoteEstLaArreteLAttente) {
    FauxHote hote;
    Creations c(hote);
    auto creation = c.creation();
    creation->demarrer();
    c.panne = "icone non ecrite";
    hote.apparaitre();
    EXPECT_EQ(c.signalees, (std::vector<std::string>{"aucun hote", "icone non ecrite"}));
    EXPECT_FALSE(creation->en_attente());
    hote.disparaitre();
    hote.apparaitre();
    EXPECT_EQ(c.essais, 2) << "une autre cause ne se regle pas par un nouvel hote";
}

TEST(CreationIcone, DetruiteElleNAttendPlus) {
    FauxHote hote;
    Creations c(hote);
    auto creation = c.creation();
    creation->demarrer();
    ASSERT_EQ(hote.abonnes(), 1u);
    // Destroying the waiting object must end its subscription; otherwise apparaitre() would call
    // into a dead object.
    creation.reset();
    EXPECT_EQ(hote.abonnes(), 0u);
    hote.apparaitre();
    EXPECT_EQ(c.essais, 1);
}

TEST(CreationIcone, PlusieursIconesAttendentLeMemeHote) {
    FauxHote hote;
    Creations a(hote), b(hote);
    auto ca = a.creation(), cb = b.creation();
    ca->demarrer();
    cb->demarrer();
    EXPECT_EQ(hote.abonnes(), 2u);
    // The first callback erases its entry while the round goes on, and the second must still be
    // called.
    hote.apparaitre();
    EXPECT_EQ(a.creees, 1);
    EXPECT_EQ(b.creees, 1);
    EXPECT_EQ(hote.abonnes(), 0u);
}

}  // namespace
}  // namespace pondhaven
