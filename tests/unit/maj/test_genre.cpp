/*
 * Checks the mark inside the program that tells which kind of package it came from, and the tool
 * that writes it. The tests run the real marked program and the real tool as child processes, then
 * compare the program's output and the file's bytes. Every change is made on a copy in a temporary
 * directory, never on the built program.
 */
#include <gtest/gtest.h>

#include "dossier_temporaire.hpp"
#include "fichiers_essai.hpp"
#include "maj/genre_paquet.hpp"
#include "maj/processus.hpp"

namespace pondhaven {
namespace {

namespace fs = std::filesystem;
using test::droits;
using test::ecrire;
using test::lire;

// Folds the outcome into one text: the output on success, otherwise the launch error or the status
// with the output. A failed comparison then shows the cause. Status -1 stands for a process that
// has none.
std::string sortie(const std::vector<std::string>& argv) {
    ExecuteurPosix executeur;
    auto fin = executeur.executer(argv, "", Duree(30'000));
    if (!fin) return "echec : " + fin.erreur();
    return fin->reussi() ? fin->sortie : "statut " + std::to_string(fin->statut.value_or(-1)) + " : " + fin->sortie;
}

// False both when the tool cannot be run and when it ends with a failure, so refusals need a
// single check.
bool marquer(const fs::path& fichier, const std::string& genre) {
    ExecuteurPosix executeur;
    auto fin = executeur.executer({PONDHAVEN_MARQUER_GENRE, fichier.string(), genre}, "", Duree(30'000));
    return fin.ok() && fin->reussi();
}

std::size_t occurrences(const std::string& octets, const std::string& motif) {
    std::size_t n = 0;
    // Resumes one byte after each match, so overlapping occurrences would be counted too.
    for (std::size_t p = octets.find(motif); p != std::string::npos; p = octets.find(motif, p + 1)) ++n;
    return n;
}

TEST(GenrePaquet, UneCopieNonMarqueeEstDeGenreInconnu) {
    EXPECT_EQ(genre_paquet(), "unknown");
    EXPECT_EQ(sortie({PONDHAVEN_PROGRAMME_MARQUE}), "unknown\n");
    // The prefix stands once in the program, followed by the placeholder.
    const std::string programme = lire(PONDHAVEN_PROGRAMME_MARQUE).value();
    // The tool accepts only a file with a single mark, so a second occurrence in the program would
    // make marking impossible.
    EXPECT_EQ(occurrences(programme, prefixe_marque()), 1u);
    EXPECT_EQ(prefixe_marque().size(), kLongueurPrefixeMarque);
}

TEST(GenrePaquet, LOutilEcritChaqueGenreDansLaMarqueEnGardantLesDroits) {
    test::DossierTemporaire dossier;
    const fs::path copie = dossier / "pondhaven";
    fs::copy_file(PONDHAVEN_PROGRAMME_MARQUE, copie);
    fs::permissions(copie, fs::perms(0750));
    const std::string avant = lire(copie).value();
    // "deb" returns after "appimage" to show that a marked copy can be marked again and that a
    // shorter name leaves nothing of the longer one.
    for (const std::string genre : {"deb", "rpm", "appimage", "deb"}) {
        SCOPED_TRACE(genre);
        ASSERT_TRUE(marquer(copie, genre));
        EXPECT_EQ(sortie({copie.string()}), genre + "\n");
        EXPECT_EQ(droits(copie), 0750u);
        // Only the mark's field changed.
        const std::string apres = lire(copie).value();
        ASSERT_EQ(apres.size(), avant.size());
        std::size_t differences = 0;
        // Adds one for each differing byte, the comparison being converted to 0 or 1.
        for (std::size_t i = 0; i < avant.size(); ++i) differences += avant[i] != apres[i];
        EXPECT_LE(differences, kLongueurChampMarque);
        EXPECT_GT(differences, 0u);
    }
    // Nothing else was left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dossier.chemin()), fs::directory_iterator()), 1);
}

TEST(GenrePaquet, LOutilRefuseUnGenreInconnuEtUnFichierSansMarqueUnique) {
    test::DossierTemporaire dossier;
    const std::string programme = lire(PONDHAVEN_PROGRAMME_MARQUE).value();
    struct Cas {
        const char* nom;
        std::string contenu;
        std::string genre;
    };
    // The first rows vary the kind on a valid program, the others vary the file for a valid kind.
    // The truncated file ends 3 bytes after the prefix, so the field is incomplete. "unknown" is
    // refused too: it is the unmarked state, not a kind to write.
    const std::vector<Cas> cas = {
        {"genre msi", programme, "msi"},
        {"genre vide", programme, ""},
        {"genre en capitales", programme, "DEB"},
        {"genre trop long", programme, "appimage-appimage-appimage"},
        {"genre unknown", programme, "unknown"},
        {"sans marque", "#!/bin/sh\necho\n", "deb"},
        {"deux marques", programme + programme, "deb"},
        {"marque tronquee", programme.substr(0, programme.find(prefixe_marque()) + kLongueurPrefixeMarque + 3), "deb"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        const fs::path fichier = dossier / "programme";
        ecrire(fichier, c.contenu, fs::perms(0755));
        EXPECT_FALSE(marquer(fichier, c.genre));
        // A refusal must leave the file byte for byte as it was.
        EXPECT_EQ(lire(fichier), c.contenu);
    }
    // A link is not followed.
    const fs::path cible = dossier / "cible";
    ecrire(cible, programme, fs::perms(0755));
    fs::create_symlink(cible, dossier / "lien");
    EXPECT_FALSE(marquer(dossier / "lien", "deb"));
    EXPECT_EQ(lire(cible), programme);
    EXPECT_FALSE(marquer(dossier / "absent", "deb"));
}

}  // namespace
}  // namespace pondhaven
