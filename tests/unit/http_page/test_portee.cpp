#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "configuration_essai.hpp"
#include "http_page/portee.hpp"

namespace pondhaven {
namespace {

using test::configuration_essai;

TEST(PorteeHttp, SeuleLOrigineDuProduitEcriteCommeLaPageLaDonnePasse) {
    struct Cas {
        const char* nom;
        std::string adresse;
        // The address sent, or the reason given in the refusal.
        std::optional<std::string> envoyee;
        const char* raison = "";
    };
    const Cas cas[] = {
        {"le domaine lui-meme", "https://pondhavn.fr/", "https://pondhavn.fr/"},
        {"un chemin et une requete", "https://pondhavn.fr/api/v1/bots?id=3&x=%20y",
         "https://pondhavn.fr/api/v1/bots?id=3&x=%20y"},
        {"le fragment reste de ce cote", "https://pondhavn.fr/page?a=1#section", "https://pondhavn.fr/page?a=1"},
        {"un @ dans le chemin n'est pas un utilisateur", "https://pondhavn.fr/@evil.example/",
         "https://pondhavn.fr/@evil.example/"},
        {"deux barres dans le chemin", "https://pondhavn.fr//evil.example/x", "https://pondhavn.fr//evil.example/x"},
        {"un sous-domaine", "https://api.pondhavn.fr/", std::nullopt, "hote api.pondhavn.fr"},
        {"www", "https://www.pondhavn.fr/", std::nullopt, "hote www.pondhavn.fr"},
        {"le domaine en prefixe d'un autre", "https://pondhavn.fr.evil.example/", std::nullopt,
         "hote pondhavn.fr.evil.example"},
        {"le domaine en suffixe d'un autre", "https://evilpondhavn.fr/", std::nullopt, "hote evilpondhavn.fr"},
        {"le domaine en utilisateur", "https://pondhavn.fr@evil.example/", std::nullopt,
         "informations d'utilisateur devant l'hote"},
        {"un utilisateur devant le domaine", "https://moi:secret@pondhavn.fr/", std::nullopt,
         "informations d'utilisateur devant l'hote"},
        {"http", "http://pondhavn.fr/", std::nullopt, "schema http au lieu de https"},
        {"wss", "wss://pondhavn.fr/", std::nullopt, "schema wss au lieu de https"},
        {"un autre port", "https://pondhavn.fr:8443/", std::nullopt, "port explicite"},
        {"le port par defaut ecrit", "https://pondhavn.fr:443/", std::nullopt, "port explicite"},
        {"un port vide", "https://pondhavn.fr:/", std::nullopt, "port explicite"},
        {"l'hote en majuscules", "https://PONDHAVN.FR/", std::nullopt, "schema ou hote en majuscules"},
        {"une majuscule dans l'hote", "https://Pondhavn.fr/", std::nullopt, "schema ou hote en majuscules"},
        {"le schema en majuscules", "HTTPS://pondhavn.fr/", std::nullopt, "schema ou hote en majuscules"},
        {"l'hote encode", "https://pondhavn%2Efr/", std::nullopt, "adresse illisible"},
        {"une lettre de l'hote encodee", "https://%70ondhavn.fr/", std::nullopt, "adresse illisible"},
        {"une barre inverse devant un utilisateur", "https://evil.example\\@pondhavn.fr/", std::nullopt,
         "barre oblique inverse dans l'adresse"},
        {"une barre inverse apres l'hote", "https://pondhavn.fr\\evil.example/", std::nullopt,
         "barre oblique inverse dans l'adresse"},
        {"une barre inverse dans le chemin", "https://pondhavn.fr/a\\b", std::nullopt,
         "barre oblique inverse dans l'adresse"},
        {"une espace devant", " https://pondhavn.fr/", std::nullopt,
         "espace, caractere de controle ou non ASCII dans l'adresse (a encoder en %XX)"},
        {"une espace dans le chemin", "https://pondhavn.fr/a b", std::nullopt,
         "espace, caractere de controle ou non ASCII dans l'adresse (a encoder en %XX)"},
        {"une tabulation", "https://pondhavn.fr/\t", std::nullopt,
         "espace, caractere de controle ou non ASCII dans l'adresse (a encoder en %XX)"},
        {"une fin de ligne", "https://pondhavn.fr/\r\nHost: evil.example", std::nullopt,
         "espace, caractere de controle ou non ASCII dans l'adresse (a encoder en %XX)"},
        {"un octet nul", std::string("https://pondhavn.fr/\0x", 22), std::nullopt,
         "espace, caractere de controle ou non ASCII dans l'adresse (a encoder en %XX)"},
        {"un caractere non ASCII", "https://pondhavn.fr/\xc3\xa9t\xc3\xa9", std::nullopt,
         "espace, caractere de controle ou non ASCII dans l'adresse (a encoder en %XX)"},
        {"un fragment sans chemin", "https://pondhavn.fr#@evil.example/", std::nullopt, "chemin absent apres l'hote"},
        {"une requete sans chemin", "https://pondhavn.fr?/x", std::nullopt, "chemin absent apres l'hote"},
        {"l'origine seule", "https://pondhavn.fr", std::nullopt, "chemin absent apres l'hote"},
        {"un point final", "https://pondhavn.fr./", std::nullopt, "hote pondhavn.fr."},
        {"une adresse IP", "https://127.0.0.1/", std::nullopt, "hote 127.0.0.1"},
        {"une adresse IPv6", "https://[::1]/", std::nullopt, "hote [::1]"},
        {"sans schema", "//pondhavn.fr/", std::nullopt, "adresse illisible"},
        {"relative", "/api/v1", std::nullopt, "adresse illisible"},
        {"une seule barre", "https:/pondhavn.fr/", std::nullopt, "adresse illisible"},
        {"vide", "", std::nullopt, "adresse vide"},
        {"trop longue", "https://pondhavn.fr/" + std::string(kLongueurAdresseMax, 'a'), std::nullopt,
         "adresse de plus de 8192 caracteres"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        const auto r = adresse_dans_la_portee(configuration_essai(), c.adresse);
        if (c.envoyee) {
            ASSERT_TRUE(r.ok()) << r.erreur();
            EXPECT_EQ(*r, *c.envoyee);
        } else {
            ASSERT_FALSE(r.ok()) << *r;
            EXPECT_EQ(r.erreur(), "requete refusee, " + std::string(c.raison) +
                                      " : le programme n'envoie de requetes qu'aux adresses https://pondhavn.fr/...");
        }
    }
}

TEST(PorteeHttp, LaPorteeSuitLeDomaineConfigure) {
    const Configuration autre = construire_configuration(test::reglages_essai("exemple.test")).valeur();
    EXPECT_TRUE(adresse_dans_la_portee(autre, "https://exemple.test/x").ok());
    const auto refus = adresse_dans_la_portee(autre, "https://pondhavn.fr/x");
    ASSERT_FALSE(refus.ok());
    EXPECT_EQ(refus.erreur(),
              "requete refusee, hote pondhavn.fr : le programme n'envoie de requetes qu'aux adresses "
              "https://exemple.test/...");
}

}  // namespace
}  // namespace pondhaven
