#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "core/commandes.hpp"

namespace pondhaven {
namespace {

// Runs async bodies right away on the calling thread, recording that it did.
struct ExecuteurImmediat : Executeur {
    int lances = 0;
    void lancer(Tache tache) override {
        ++lances;
        tache();
    }
};

struct Enregistreur {
    std::atomic<int> appels{0};
    Json derniers;
};

TableCommandes table(Enregistreur& e) {
    TableCommandes t;
    t.ajouter({"statut",
               {arg_booleen("actif"), arg_chaine_ou_null("details"), arg_chaine("etat")},
               ModeCommande::Sync,
               [&e](const Json& a, const ContexteAppel&) -> Resultat<Json> {
                   ++e.appels;
                   e.derniers = a;
                   return Json(nullptr);
               }});
    t.ajouter({"echoue", {}, ModeCommande::Sync, [](const Json&, const ContexteAppel&) -> Resultat<Json> {
                   return erreur("HOME indéfini");
               }});
    t.ajouter({"lent",
               {arg_chaine("token")},
               ModeCommande::Async,
               [&e](const Json& a, const ContexteAppel& c) -> Resultat<Json> {
                   ++e.appels;
                   return Json(a["token"].get<std::string>() + "@" + c.label);
               }});
    t.ajouter({"jette", {}, ModeCommande::Sync, [](const Json&, const ContexteAppel&) -> Resultat<Json> {
                   return Json::parse("{");
               }});
    return t;
}

Resultat<Json> appeler(const TableCommandes& t, std::string_view nom, const Json& args, Executeur& ex) {
    std::optional<Resultat<Json>> reponse;
    ContexteAppel c;
    c.label = "main";
    t.distribuer(nom, args, c, ex, [&](Resultat<Json> r) { reponse = std::move(r); });
    EXPECT_TRUE(reponse.has_value());
    return reponse ? std::move(*reponse) : Resultat<Json>(erreur("pas de reponse"));
}

TEST(Distribution, ArgumentsLusDansLOrdreLePremierEnEchecDecide) {
    struct Cas {
        const char* nom;
        Json args;
        std::optional<std::string> erreur;
    };
    const Cas cas[] = {
        {"tout est la", {{"actif", true}, {"details", "x"}, {"etat", "y"}}, std::nullopt},
        {"details null", {{"actif", false}, {"details", nullptr}, {"etat", ""}}, std::nullopt},
        {"details absent", {{"actif", false}, {"etat", ""}}, std::nullopt},
        {"rien du tout", Json::object(), "arguments invalides pour la commande statut : cle \"actif\" manquante"},
        {"premier faux et second manquant",
         {{"actif", "oui"}},
         "arguments invalides pour la commande statut : cle \"actif\" invalide : un booleen attendu"},
        {"details de mauvais type",
         {{"actif", true}, {"details", 3}},
         "arguments invalides pour la commande statut : cle \"details\" invalide : une chaine ou null attendu"},
        {"dernier manquant", {{"actif", true}}, "arguments invalides pour la commande statut : cle \"etat\" manquante"},
        {"arguments qui ne sont pas un objet", Json::array({true, "x", "y"}),
         "arguments invalides pour la commande statut : cle \"actif\" manquante"},
        {"cle en snake case",
         {{"Actif", true}, {"etat", "y"}},
         "arguments invalides pour la commande statut : cle \"actif\" manquante"},
    };
    for (const auto& c : cas) {
        Enregistreur e;
        auto t = table(e);
        ExecuteurImmediat ex;
        auto r = appeler(t, "statut", c.args, ex);
        if (c.erreur) {
            ASSERT_FALSE(r.ok()) << c.nom;
            EXPECT_EQ(r.erreur(), *c.erreur) << c.nom;
            EXPECT_EQ(e.appels, 0) << c.nom << " : le corps ne doit pas tourner";
        } else {
            ASSERT_TRUE(r.ok()) << c.nom << " : " << r.erreur();
            EXPECT_EQ(e.appels, 1) << c.nom;
            EXPECT_TRUE(e.derniers.contains("details")) << c.nom << " : la cle optionnelle est toujours remise";
        }
    }
}

TEST(Distribution, CommandeInconnueRefuseeSansRienExecuter) {
    Enregistreur e;
    auto t = table(e);
    ExecuteurImmediat ex;
    auto r = appeler(t, "Statut", {{"actif", true}, {"etat", "x"}}, ex);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erreur(), "commande inconnue : Statut");
    EXPECT_EQ(e.appels, 0);
}

TEST(Distribution, LesCommandesAsynchronesPassentParLExecuteurAvecLeLabel) {
    Enregistreur e;
    auto t = table(e);
    ExecuteurImmediat ex;
    auto r = appeler(t, "lent", {{"token", "abc"}}, ex);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.valeur(), Json("abc@main"));
    EXPECT_EQ(ex.lances, 1);
    // A refused async call never reaches the executor.
    auto refus = appeler(t, "lent", Json::object(), ex);
    EXPECT_FALSE(refus.ok());
    EXPECT_EQ(ex.lances, 1);
}

TEST(Distribution, UneCommandeAsynchroneQuiASesPropresOuvriersYTourne) {
    ExecuteurImmediat partage;
    ExecuteurImmediat service;
    auto corps = [](const Json&, const ContexteAppel& c) -> Resultat<Json> { return Json(c.commande); };
    TableCommandes t;
    t.ajouter({"du_service", {}, ModeCommande::Async, corps, &service});
    t.ajouter({"ordinaire", {}, ModeCommande::Async, corps});
    t.ajouter({"immediate", {}, ModeCommande::Sync, corps, &service});
    struct Cas {
        const char* nom;
        int sur_partage;
        int sur_service;
    };
    const Cas cas[] = {{"du_service", 0, 1}, {"ordinaire", 1, 0}, {"immediate", 0, 0}};
    for (const Cas& c : cas) {
        partage.lances = 0;
        service.lances = 0;
        auto r = appeler(t, c.nom, Json::object(), partage);
        ASSERT_TRUE(r.ok()) << c.nom;
        EXPECT_EQ(r.valeur(), Json(c.nom));
        EXPECT_EQ(partage.lances, c.sur_partage) << c.nom;
        EXPECT_EQ(service.lances, c.sur_service) << c.nom;
    }
}

TEST(Distribution, UnCorpsQuiEchoueOuJetteRepondUneErreur) {
    Enregistreur e;
    auto t = table(e);
    ExecuteurImmediat ex;
    auto r = appeler(t, "echoue", Json::object(), ex);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erreur(), "HOME indéfini");
    auto j = appeler(t, "jette", Json::object(), ex);
    ASSERT_FALSE(j.ok());
    EXPECT_EQ(j.erreur().rfind("erreur interne : ", 0), 0u) << j.erreur();
}

TEST(Distribution, EtatNonEnregistreDonneLeRefusStandard) {
    struct Absent {};
    EtatsGeres etats;
    ContexteAppel c;
    c.commande = "quitter";
    c.etats = &etats;
    auto r = c.etat<Absent>("GardeQuitter");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erreur(), "etat non enregistre : GardeQuitter (commande quitter)");
    etats.enregistrer(std::make_shared<Absent>(), "Absent");
    EXPECT_TRUE(c.etat<Absent>("Absent").ok());
}

TEST(Distribution, AppelsAsynchronesSurUnVraiPoolRepondentTous) {
    Enregistreur e;
    auto t = table(e);
    PoolTaches pool(3);
    std::vector<std::future<std::string>> reponses;
    std::vector<std::shared_ptr<std::promise<std::string>>> promesses;
    for (int i = 0; i < 20; ++i) {
        auto p = std::make_shared<std::promise<std::string>>();
        reponses.push_back(p->get_future());
        ContexteAppel c;
        c.label = "main";
        t.distribuer("lent", {{"token", std::to_string(i)}}, c, pool,
                     [p](Resultat<Json> r) { p->set_value(r ? r->get<std::string>() : r.erreur()); });
    }
    for (int i = 0; i < 20; ++i) EXPECT_EQ(reponses[i].get(), std::to_string(i) + "@main");
}

}  // namespace
}  // namespace pondhaven
