/*
 * Checks how a command is found by name, how its arguments are validated, where its body runs and
 * how its result comes back. The first half uses tables whose bodies read raw JSON; the second
 * uses the binder, which hands bodies decoded values and references to registered states. In both,
 * a refusal must happen before the body runs and before anything reaches an executor, so the tests
 * count body calls, launches and decodings. Error texts are compared in full except where they end
 * with a parser's own message.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "appel_commande.hpp"
#include "core/commandes.hpp"
#include "executeur_compte.hpp"

namespace pondhaven {
namespace {

using test::ExecuteurCompte;
using test::reponse_immediate;

// Records what the bodies did. The counter is atomic because the pool test runs "lent" on several
// workers; derniers needs no lock because just the synchronous "statut" writes it.
struct Enregistreur {
    std::atomic<int> appels{0};
    Json derniers;
};

// A table with one command per behaviour: checked arguments, a returned error, an asynchronous
// body and a thrown exception. The bodies capture e by reference, so the recorder must outlive the
// table.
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
                   // The token is read without a check because it is a declared argument: a call
                   // where it is missing or not a string is refused before the body.
                   return Json(a["token"].get<std::string>() + "@" + c.label);
               }});
    // Parsing an unfinished object throws, which gives a body that leaves by exception instead of
    // returning an error.
    t.ajouter({"jette", {}, ModeCommande::Sync, [](const Json&, const ContexteAppel&) -> Resultat<Json> {
                   return Json::parse("{");
               }});
    return t;
}

// Called from the window "main".
Resultat<Json> appeler(const TableCommandes& t, std::string_view nom, const Json& args, Executeur& ex) {
    // Only the label is set here; the command name seen by the bodies is filled in during the
    // dispatch.
    ContexteAppel c;
    c.label = "main";
    return reponse_immediate(t, nom, args, c, ex);
}

TEST(Distribution, ArgumentsLusDansLOrdreLePremierEnEchecDecide) {
    struct Cas {
        const char* nom;
        Json args;
        std::optional<std::string> erreur;
    };
    // Arguments are checked in declared order: actif, details, etat. With actif true and details
    // 3, etat is missing as well, yet the refusal names details because it comes first. An array
    // has no keys, so it reads as a missing actif, and "Actif" does not stand in for "actif".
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
        // A fresh recorder for each case, so that the call counts start from zero.
        Enregistreur e;
        auto t = table(e);
        ExecuteurCompte ex;
        auto r = appeler(t, "statut", c.args, ex);
        if (c.erreur) {
            ASSERT_FALSE(r.ok()) << c.nom;
            EXPECT_EQ(r.erreur(), *c.erreur) << c.nom;
            EXPECT_EQ(e.appels, 0) << c.nom << " : le corps ne doit pas tourner";
        } else {
            ASSERT_TRUE(r.ok()) << c.nom << " : " << r.erreur();
            EXPECT_EQ(e.appels, 1) << c.nom;
            // An absent optional key is handed over as null, so a body can read it without first
            // testing for its presence.
            EXPECT_TRUE(e.derniers.contains("details")) << c.nom << " : la cle optionnelle est toujours remise";
        }
    }
}

TEST(Distribution, CommandeInconnueRefuseeSansRienExecuter) {
    Enregistreur e;
    auto t = table(e);
    ExecuteurCompte ex;
    // The arguments would suit "statut", which leaves the capital letter as the sole reason for
    // the refusal.
    auto r = appeler(t, "Statut", {{"actif", true}, {"etat", "x"}}, ex);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erreur(), "commande inconnue : Statut");
    EXPECT_EQ(e.appels, 0);
}

TEST(Distribution, LesCommandesAsynchronesPassentParLExecuteurAvecLeLabel) {
    Enregistreur e;
    auto t = table(e);
    ExecuteurCompte ex;
    auto r = appeler(t, "lent", {{"token", "abc"}}, ex);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.valeur(), Json("abc@main"));
    EXPECT_EQ(ex.lances, 1);
    // A refused async call never reaches the executor.
    auto refus = appeler(t, "lent", Json::object(), ex);
    EXPECT_FALSE(refus.ok());
    // Still one launch: the missing token was noticed before the body was handed over.
    EXPECT_EQ(ex.lances, 1);
}

TEST(Distribution, UneCommandeAsynchroneQuiASesPropresOuvriersYTourne) {
    ExecuteurCompte partage;
    ExecuteurCompte service;
    // Answers with the command name from the context, which proves the right entry ran.
    auto corps = [](const Json&, const ContexteAppel& c) -> Resultat<Json> { return Json(c.commande); };
    TableCommandes t;
    // The last field gives the command an executor of its own, used in place of the one passed by
    // the caller.
    t.ajouter({"du_service", {}, ModeCommande::Async, corps, &service});
    t.ajouter({"ordinaire", {}, ModeCommande::Async, corps});
    // A synchronous command ignores its own executor: the body runs directly and neither counter
    // moves.
    t.ajouter({"immediate", {}, ModeCommande::Sync, corps, &service});
    struct Cas {
        const char* nom;
        int sur_partage;
        int sur_service;
    };
    const Cas cas[] = {{"du_service", 0, 1}, {"ordinaire", 1, 0}, {"immediate", 0, 0}};
    for (const Cas& c : cas) {
        // The two executors serve all the cases, so their counts are cleared before each one.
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
    ExecuteurCompte ex;
    auto r = appeler(t, "echoue", Json::object(), ex);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erreur(), "HOME indéfini");
    auto j = appeler(t, "jette", Json::object(), ex);
    ASSERT_FALSE(j.ok());
    // Only the start is compared, since what follows is the JSON parser's own message. rfind with
    // position 0 gives 0 exactly when the text begins with the prefix.
    EXPECT_EQ(j.erreur().rfind("erreur interne : ", 0), 0u) << j.erreur();
}

TEST(Distribution, EtatNonEnregistreDonneLeRefusStandard) {
    // A local type, so no other test can have registered a state for it.
    struct Absent {};
    EtatsGeres etats;
    ContexteAppel c;
    // Set by hand because no dispatch takes place here, and the refusal quotes the command name.
    c.commande = "quitter";
    c.etats = &etats;
    auto r = c.etat<Absent>("GardeQuitter");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erreur(), "etat non enregistre : GardeQuitter (commande quitter)");
    // The context points to this same table, so a state registered later is found without
    // rebuilding the context.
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
        // Shared with the callback because this iteration may end before a worker answers; the
        // promise has to live until then.
        auto p = std::make_shared<std::promise<std::string>>();
        reponses.push_back(p->get_future());
        ContexteAppel c;
        c.label = "main";
        // Both outcomes become text, so an unexpected error fails the comparison below instead of
        // leaving a future waiting forever.
        t.distribuer("lent", {{"token", std::to_string(i)}}, c, pool,
                     [p](Resultat<Json> r) { p->set_value(r ? r->get<std::string>() : r.erreur()); });
    }
    // Each get() blocks until its own call is answered. Reading in index order shows that answers
    // are not mixed up, whatever order the three workers finish in.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(reponses[i].get(), std::to_string(i) + "@main");
}

// The typed binder: the records a body needs, its arguments decoded once.
struct Compteur {
    // State shared between calls: the body adds to it, so the total shows that each call received
    // the same object.
    int valeur = 0;
};
// Stands for a state that the binder tests leave unregistered.
struct Absent {};

// A decoder that counts its calls, to show each argument is decoded once.
ArgumentType<int> arg_entier_compte(std::string cle, std::shared_ptr<std::atomic<int>> decodages) {
    // A null pointer means the key is absent. The decoder returns just the name of the type it
    // wanted, and the binder turns it into the full refusal, for example "cle "pas" invalide : un
    // entier attendu". The counter is held by shared_ptr so that copies of the decoder add to the
    // same number.
    return {std::move(cle), [decodages](const Json* valeur) -> Resultat<int> {
                ++*decodages;
                if (valeur && valeur->is_number_integer()) return valeur->get<int>();
                return erreur("un entier");
            }};
}

TEST(Liaison, LeCorpsRecoitLesValeursDecodeesEtLesEtatsDemandes) {
    EtatsGeres enregistres;
    auto compteur = std::make_shared<Compteur>();
    enregistres.enregistrer(compteur, "Compteur");
    auto decodages = std::make_shared<std::atomic<int>>(0);
    // Filled by the body and compared with the case afterwards. The lambda holds it by reference,
    // so it is declared before the table.
    struct Recu {
        std::string label;
        bool actif = false;
        std::optional<std::string> details;
        int pas = 0;
    } recu;
    TableCommandes t;
    // The body's parameters follow the declaration: the context first, then one reference per
    // requested state, then one decoded value per argument, in the same order.
    t.ajouter(
        lier("ajouter", ModeCommande::Sync, etats(etat_gere<Compteur>("Compteur")),
             arguments(arg_booleen("actif"), arg_chaine_ou_null("details"), arg_entier_compte("pas", decodages)),
             [&recu](const ContexteAppel& c, Compteur& cpt, bool actif, std::optional<std::string> details, int pas) {
                 recu = {c.label, actif, std::move(details), pas};
                 // Changes the registered object itself, not a copy, which the final check on
                 // compteur relies on.
                 cpt.valeur += pas;
                 return Json(cpt.valeur);
             }));
    struct Cas {
        const char* nom;
        Json args;
        bool actif;
        std::optional<std::string> details;
        int pas;
    };
    const Cas cas[] = {
        {"chaine", {{"actif", true}, {"details", "x"}, {"pas", 2}}, true, "x", 2},
        {"null", {{"actif", false}, {"details", nullptr}, {"pas", 3}}, false, std::nullopt, 3},
        {"absente", {{"actif", true}, {"pas", 4}}, true, std::nullopt, 4},
    };
    // Grows along with the counter: steps 2, 3 and 4 give the expected answers 2, 5 and 9.
    int total = 0;
    for (const Cas& c : cas) {
        ExecuteurCompte ex;
        ContexteAppel contexte;
        contexte.label = "main";
        contexte.etats = &enregistres;
        *decodages = 0;
        const auto reponse = reponse_immediate(t, "ajouter", c.args, contexte, ex);
        ASSERT_TRUE(reponse.ok()) << c.nom << " : " << reponse.erreur();
        total += c.pas;
        EXPECT_EQ(reponse.valeur(), Json(total)) << c.nom;
        EXPECT_EQ(recu.label, "main") << c.nom;
        EXPECT_EQ(recu.actif, c.actif) << c.nom;
        EXPECT_EQ(recu.details, c.details) << c.nom;
        EXPECT_EQ(recu.pas, c.pas) << c.nom;
        EXPECT_EQ(*decodages, 1) << c.nom << " : un argument est decode une seule fois";
    }
    // Read through the test's own pointer, to confirm that the body worked on the registered
    // object.
    EXPECT_EQ(compteur->valeur, total);
}

TEST(Liaison, UnArgumentMalTypeOuUnEtatManquantEstRefuseSansAppelerLeCorps) {
    EtatsGeres enregistres;
    enregistres.enregistrer(std::make_shared<Compteur>(), "Compteur");
    int appels = 0;
    auto decodages = std::make_shared<std::atomic<int>>(0);
    TableCommandes t;
    // Asynchronous on purpose: a refused call must not even be handed to the executor, which the
    // lances column checks.
    t.ajouter(lier("avec_etat", ModeCommande::Async, etats(etat_gere<Compteur>("Compteur")),
                   arguments(arg_chaine("nom"), arg_entier_compte("pas", decodages)),
                   [&appels](const ContexteAppel&, Compteur&, std::string, int) {
                       ++appels;
                       return Vide();
                   }));
    // Compteur is registered and Absent is not, so the refusal must name the second state.
    t.ajouter(lier("sans_etat", ModeCommande::Sync, etats(etat_gere<Compteur>("Compteur"), etat_gere<Absent>("Absent")),
                   arguments(), [&appels](const ContexteAppel&, Compteur&, Absent&) {
                       ++appels;
                       return Vide();
                   }));
    struct Cas {
        const char* nom;
        const char* commande;
        Json args;
        std::string erreur;
        int lances;     // async bodies handed to the executor
        int decodages;  // the first refusal stops the decoding
    };
    // With nom set to 3, the first argument fails and the decoder of pas is not called: 0
    // decodings. With nom valid and pas absent, that decoder is still called, with a null pointer,
    // so it counts 1 before the refusal.
    const Cas cas[] = {
        {"chaine mal typee",
         "avec_etat",
         {{"nom", 3}, {"pas", 1}},
         "arguments invalides pour la commande avec_etat : cle \"nom\" invalide : une chaine attendu",
         0,
         0},
        {"entier manquant",
         "avec_etat",
         {{"nom", "a"}},
         "arguments invalides pour la commande avec_etat : cle \"pas\" manquante",
         0,
         1},
        {"entier mal type",
         "avec_etat",
         {{"nom", "a"}, {"pas", "1"}},
         "arguments invalides pour la commande avec_etat : cle \"pas\" invalide : un entier attendu",
         0,
         1},
        {"etat manquant", "sans_etat", Json::object(), "etat non enregistre : Absent (commande sans_etat)", 0, 0},
    };
    for (const Cas& c : cas) {
        ExecuteurCompte ex;
        ContexteAppel contexte;
        contexte.etats = &enregistres;
        *decodages = 0;
        const auto reponse = reponse_immediate(t, c.commande, c.args, contexte, ex);
        ASSERT_FALSE(reponse.ok()) << c.nom;
        EXPECT_EQ(reponse.erreur(), c.erreur) << c.nom;
        EXPECT_EQ(ex.lances, c.lances) << c.nom;
        EXPECT_EQ(*decodages, c.decodages) << c.nom;
    }
    // Checked after the loop because the counter covers all the refused calls together.
    EXPECT_EQ(appels, 0);
    // Without the state table at all, the same refusal.
    ContexteAppel sans_table;
    ExecuteurCompte ex;
    // The arguments are valid this time, so the refusal can come only from the missing state
    // table.
    const auto reponse = reponse_immediate(t, "avec_etat", {{"nom", "a"}, {"pas", 1}}, sans_table, ex);
    ASSERT_FALSE(reponse.ok());
    EXPECT_EQ(reponse.erreur(), "etat non enregistre : Compteur (commande avec_etat)");
    EXPECT_EQ(appels, 0);
}

TEST(Liaison, LesReponsesDesCorpsTypesDeviennentDuJson) {
    TableCommandes t;
    const auto sync = ModeCommande::Sync;
    // A success without a value must still answer something, and becomes JSON null.
    t.ajouter(lier("vide", sync, etats(), arguments(), [](const ContexteAppel&) { return Vide(); }));
    t.ajouter(lier("vide_en_echec", sync, etats(), arguments(),
                   [](const ContexteAppel&) -> Vide { return erreur("HOME indéfini"); }));
    t.ajouter(lier("booleen", sync, etats(), arguments(), [](const ContexteAppel&) { return Resultat<bool>(true); }));
    t.ajouter(
        lier("rien", sync, etats(), arguments(), [](const ContexteAppel&) { return std::optional<std::string>(); }));
    // An optional that holds a value answers with the bare value, while the empty one above
    // answers null.
    t.ajouter(lier("texte", sync, etats(), arguments(),
                   [](const ContexteAppel&) { return std::optional<std::string>("1.2.0"); }));
    t.ajouter(lier("jette", sync, etats(), arguments(), [](const ContexteAppel&) { return Json::parse("{"); }));
    struct Cas {
        const char* nom;
        std::optional<Json> valeur;  // nothing: an error
        std::string erreur;
    };
    const Cas cas[] = {
        {"vide", Json(nullptr), ""},  {"vide_en_echec", std::nullopt, "HOME indéfini"},
        {"booleen", Json(true), ""},  {"rien", Json(nullptr), ""},
        {"texte", Json("1.2.0"), ""}, {"jette", std::nullopt, "erreur interne : "},
    };
    for (const Cas& c : cas) {
        ExecuteurCompte ex;
        auto r = appeler(t, c.nom, Json::object(), ex);
        if (c.valeur) {
            ASSERT_TRUE(r.ok()) << c.nom << " : " << r.erreur();
            EXPECT_EQ(r.valeur(), *c.valeur) << c.nom;
        } else {
            ASSERT_FALSE(r.ok()) << c.nom;
            // A prefix comparison serves both failures: the thrown one ends with the parser's own
            // text, which the expected value leaves out.
            EXPECT_EQ(r.erreur().rfind(c.erreur, 0), 0u) << c.nom << " : " << r.erreur();
        }
    }
}

TEST(Liaison, UnArgumentTypeSertAussiAuxTablesNonTypees) {
    struct Cas {
        const char* nom;
        // The typed argument converts to the untyped form, whose convertir gives back JSON instead
        // of a C++ value.
        Argument argument;
        std::optional<Json> entree;  // nothing: the key is absent
        std::optional<Json> sortie;  // nothing: refused
    };
    // Absence is decided by the argument, not by the table: arg_chaine refuses a missing key,
    // whereas arg_chaine_ou_null turns it into null. A value of the wrong type is refused by both,
    // so false does not pass for null.
    const Cas cas[] = {
        {"booleen", arg_booleen("a"), Json(true), Json(true)},
        {"booleen mal type", arg_booleen("a"), Json("true"), std::nullopt},
        {"chaine", arg_chaine("a"), Json("x"), Json("x")},
        {"chaine absente", arg_chaine("a"), std::nullopt, std::nullopt},
        {"chaine ou null absente", arg_chaine_ou_null("a"), std::nullopt, Json(nullptr)},
        {"chaine ou null", arg_chaine_ou_null("a"), Json("y"), Json("y")},
        {"chaine ou null mal typee", arg_chaine_ou_null("a"), Json(false), std::nullopt},
    };
    for (const Cas& c : cas) {
        // A null pointer tells convertir that the key is absent, which differs from a pointer to a
        // JSON null.
        auto r = c.argument.convertir(c.entree ? &*c.entree : nullptr);
        // An assertion rather than an expectation, because reading valeur() below makes sense only
        // when the outcome is the expected one.
        ASSERT_EQ(r.ok(), c.sortie.has_value()) << c.nom;
        if (c.sortie) {
            EXPECT_EQ(r.valeur(), *c.sortie) << c.nom;
        }
    }
}

}  // namespace
}  // namespace pondhaven
