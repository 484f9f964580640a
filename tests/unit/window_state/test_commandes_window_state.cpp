/*
 * Checks that three window commands, called by name through a command table, act on the windows as
 * the matching GestionFenetres methods do. Each case builds two independent Banc fixtures, drives
 * one by command and the other by method pointer, and compares their journals after ten more
 * seconds of virtual time.
 */
#include <gtest/gtest.h>

#include "appel_commande.hpp"
#include "dossier_temporaire.hpp"
#include "faux.hpp"
#include "window_state/commandes_window_state.hpp"
#include "window_state/gestion_fenetres.hpp"

namespace pondhaven {
namespace {

using Journal = std::vector<std::string>;

// One window manager over fake windows, driven either directly or through
// the module's command table.
struct Banc {
    test::DossierTemporaire dossier;
    HorlogeVirtuelle horloge;
    test::FauxMinuteur minuteur{horloge};
    test::FaussesFenetres fenetres;
    Tenue tenue;
    // Declared after what it is built from, because members are initialised in declaration order.
    std::shared_ptr<GestionFenetres> gestion =
        std::make_shared<GestionFenetres>(tenue, fenetres, minuteur, horloge, dossier.chemin());
    TableCommandes table;

    Banc() {
        for (auto& commande : commandes_window_state({gestion})) table.ajouter(std::move(commande));
        // charger_page_lancement() calls a stored std::function, which throws while empty, so the
        // first window is opened before it.
        gestion->premiere_fenetre(Demarrage::Normal);
        fenetres.charger_page_lancement();
        minuteur.avancer(Duree{2000});
    }
    Resultat<Json> appeler(const std::string& nom) {
        ExecuteurDirect direct;
        return test::reponse_immediate(table, nom, Json::object(), ContexteAppel{}, direct);
    }
    Journal suite() {
        minuteur.avancer(Duree{10000});
        return fenetres.journal;
    }
};

TEST(CommandesFenetres, ChaqueCommandeFaitCeQueFaitLaGestionDesFenetres) {
    struct Cas {
        const char* commande;
        void (GestionFenetres::*directe)();
    };
    const Cas cas[] = {{"fenetre_entree", &GestionFenetres::fenetre_entree},
                       {"fenetre_principale", &GestionFenetres::fenetre_principale},
                       {"fin_du_lancement", &GestionFenetres::fin_du_lancement}};
    for (const Cas& c : cas) {
        Banc par_commande;
        Banc direct;
        EXPECT_EQ(par_commande.table.noms(),
                  (std::vector<std::string>{"fenetre_entree", "fenetre_principale", "fin_du_lancement"}));
        // Taken before the command, so the last check can tell that the expected journal really
        // changed; two fixtures that both did nothing would otherwise compare equal.
        const Journal avant = par_commande.fenetres.journal;
        ASSERT_EQ(par_commande.appeler(c.commande).valeur(), Json(nullptr)) << c.commande;
        ((*direct.gestion).*c.directe)();
        const Journal attendu = direct.suite();
        EXPECT_EQ(par_commande.suite(), attendu) << c.commande;
        EXPECT_NE(attendu, avant) << c.commande << " : la commande doit agir sur les fenetres";
    }
}

}  // namespace
}  // namespace pondhaven
