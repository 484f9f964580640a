/*
 * Checks how versions are parsed and ordered, then how the interface state is kept on disk under
 * etat.json. Reading falls back to the default state for whatever it cannot accept; writing goes
 * through etat.json.part and replaces the old file, or reports to the journal and leaves that file
 * alone. Several tests plant a FIFO, a link or a directory at one of those two names, to show that
 * neither operation hangs or reaches a file elsewhere. The rest covers refusing a version, listing
 * and erasing the stored packages, and choosing the directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "common/semver.hpp"
#include "interface/etat.hpp"
#include "journal_temoin.hpp"
#include "outils.hpp"

namespace pondhaven {
namespace {

namespace fs = std::filesystem;
using namespace test;

TEST(VersionsSemantiques, LaLectureStricteAccepteEtRefuseCeQuIlFaut) {
    struct Cas {
        std::string texte;
        bool valide;
    };
    // Each number must fit in 64 bits: 18446744073709551615 is the largest, and one more is
    // refused instead of wrapping round to 0. Leading zeros are refused in the three numbers and
    // in numeric pre-release parts such as "-01", but allowed in build metadata, hence
    // "+build.007".
    const std::vector<Cas> cas = {
        {"1.2.3", true},
        {"0.0.0", true},
        {"10.20.30", true},
        {"1.2.3-rc.1", true},
        {"1.0.0-alpha-a.b-c", true},
        {"1.0.0+build.007", true},
        {"1.0.0-0.3.7+exp.sha.5114f85", true},
        {"18446744073709551615.0.0", true},
        {"v1.2.3", false},
        {"01.2.3", false},
        {"1.02.3", false},
        {"1.2.03", false},
        {"1.2.3-01", false},
        {" 1.2.3", false},
        {"1.2.3 ", false},
        {"1.2", false},
        {"1.2.3.4", false},
        {"1.2.3-", false},
        {"1.2.3+", false},
        {"1.2.3-a..b", false},
        {"1.2.3-a_b", false},
        {"", false},
        {"18446744073709551616.0.0", false},
        {"1.2.x", false},
        {"-1.2.3", false},
    };
    for (const auto& c : cas) {
        auto v = lire_version(c.texte);
        EXPECT_EQ(v.ok(), c.valide) << c.texte;
        if (v.ok()) {
            // An accepted version gives back its exact text, metadata included. File names are
            // built from versions, so a text that changed on the way would point to another file.
            EXPECT_EQ(v->texte(), c.texte);
        } else {
            EXPECT_FALSE(v.erreur().empty()) << c.texte;
        }
    }
}

TEST(VersionsSemantiques, LOrdreSuitLaPrecedencePuisLesMetadonnees) {
    // Strictly increasing.
    const std::vector<std::string> ordre = {
        "1.0.0-alpha",   "1.0.0-alpha.1",  "1.0.0-alpha.beta",
        "1.0.0-beta",    "1.0.0-beta.2",   "1.0.0-beta.11",
        "1.0.0-rc.1",    "1.0.0",          "1.0.0+build",
        "1.0.0+build.2", "1.0.0+build.10", "1.2.3-rc.1",
        "1.2.3",         "1.10.0",         "2.0.0",
    };
    // Compares all 225 ordered pairs of the 15 versions, each with itself and both ways round, so
    // an order that contradicts itself is caught too. Numeric parts compare as numbers: beta.2
    // comes before beta.11, and build.2 before build.10.
    for (std::size_t i = 0; i < ordre.size(); ++i)
        for (std::size_t j = 0; j < ordre.size(); ++j) {
            const auto a = *lire_version(ordre[i]);
            const auto b = *lire_version(ordre[j]);
            EXPECT_EQ(a < b, i < j) << ordre[i] << " < " << ordre[j];
            EXPECT_EQ(a == b, i == j) << ordre[i] << " == " << ordre[j];
        }
    // Precedence alone ignores build metadata, so these two are equal here, while < and == above
    // do tell 1.0.0 from 1.0.0+build. Code that must distinguish two builds cannot rely on this
    // comparison.
    EXPECT_EQ(lire_version("1.0.0+a")->comparer_precedence(*lire_version("1.0.0+b")), std::strong_ordering::equal);
}

TEST(EtatDeLInterface, LaLectureDuFichierSuitLesRegles) {
    Essai essai{"0.4.1", 2};
    struct Cas {
        const char* nom;
        std::string texte;
        // Empty when the parser must refuse the text, which is not the same as a default Etat
        // obtained from a valid text such as "{}".
        std::optional<Etat> attendu;
    };
    // A missing top-level key takes its default, but a trial must have both its fields. The launch
    // count is an unsigned 32-bit integer: 4294967295 is accepted, while 4294967296, -1 and 1.5
    // refuse the whole text. One bad value is never dropped to keep the rest, and a duplicate key
    // is refused even when both values agree.
    const std::vector<Cas> cas = {
        {"objet vide", "{}", Etat{}},
        {"complet", R"({"confirmee":"0.3.0","essai":{"version":"0.4.1","lancements":2},"refusees":["0.4.0"]})",
         Etat{"0.3.0", essai, {"0.4.0"}}},
        {"blancs autour", " \n{\"confirmee\":null,\"essai\":null}\n\t", Etat{}},
        {"cle inconnue ignoree", R"({"confirmee":"1.0.0","autre":[1,2]})", Etat{"1.0.0", std::nullopt, {}}},
        {"cle inconnue dans l'essai ignoree", R"({"essai":{"version":"1.0.0","lancements":0,"x":1}})",
         Etat{std::nullopt, Essai{"1.0.0", 0}, {}}},
        {"lancements au maximum", R"({"essai":{"version":"1.0.0","lancements":4294967295}})",
         Etat{std::nullopt, Essai{"1.0.0", 4294967295u}, {}}},
        {"lancements absent", R"({"essai":{"version":"1.0.0"}})", std::nullopt},
        {"version d'essai absente", R"({"essai":{"lancements":1}})", std::nullopt},
        {"lancements negatif", R"({"essai":{"version":"1.0.0","lancements":-1}})", std::nullopt},
        {"lancements 2^32", R"({"essai":{"version":"1.0.0","lancements":4294967296}})", std::nullopt},
        {"lancements decimal", R"({"essai":{"version":"1.0.0","lancements":1.5}})", std::nullopt},
        {"cle en double", R"({"confirmee":"1.0.0","confirmee":"2.0.0"})", std::nullopt},
        {"cle en double dans l'essai", R"({"essai":{"version":"1.0.0","version":"1.0.0","lancements":1}})",
         std::nullopt},
        {"refusees qui n'est pas une liste", R"({"refusees":"1.0.0"})", std::nullopt},
        {"refusees avec un nombre", R"({"refusees":["1.0.0",2]})", std::nullopt},
        {"confirmee nombre", R"({"confirmee":1})", std::nullopt},
        {"pas un objet", "[]", std::nullopt},
        {"texte apres la valeur", "{} {}", std::nullopt},
        {"JSON invalide", "{", std::nullopt},
        {"marque d'ordre des octets avant l'objet", "\xEF\xBB\xBF{}", std::nullopt},
        {"marque d'ordre des octets apres un blanc", " \xEF\xBB\xBF{}", std::nullopt},
        {"marque d'ordre des octets apres l'objet", "{}\xEF\xBB\xBF", std::nullopt},
        {"imbrication sans fin", std::string(1 << 20, '['), std::nullopt},
    };
    DossierTemporaire dossier;
    for (const auto& c : cas) {
        EXPECT_EQ(analyser_etat(c.texte), c.attendu) << c.nom;
        ecrire(dossier / "etat.json", c.texte);
        // The same text is read back from a file. The parser reports a refusal, but the reader
        // hides it behind the default state, so a damaged file cannot stop a launch.
        EXPECT_EQ(lire_etat(dossier.chemin()), c.attendu.value_or(Etat{})) << c.nom;
    }
    fs::remove(dossier / "etat.json");
    EXPECT_EQ(lire_etat(dossier.chemin()), Etat{});
    EXPECT_EQ(lire_etat(dossier / "absent"), Etat{});
}

TEST(EtatDeLInterface, CeQuiNEstPasUnFichierOrdinaireSeLitCommeLEtatParDefautSansBloquer) {
    DossierTemporaire dossier;
    const fs::path etat = dossier / "etat.json";
    const fs::path ailleurs = dossier / "ailleurs.json";
    // The link's target holds a valid state with a confirmed version. If the reader followed the
    // link it would return 1.0.0, so getting the default state proves that it did not.
    ecrire(ailleurs, R"({"confirmee":"1.0.0"})");
    struct Cas {
        const char* nom;
        std::function<void()> planter;
    };
    // Opening a FIFO for reading normally blocks until someone writes to it, hence the timed call
    // below. The big file is valid JSON and exceeds kTailleEtatMax by the 28 bytes around its
    // filler, so its size is the only reason to refuse it.
    const std::vector<Cas> cas = {
        {"FIFO", [&] { creer_fifo(etat); }},
        {"dossier", [&] { fs::create_directory(etat); }},
        {"lien symbolique", [&] { fs::create_symlink(ailleurs, etat); }},
        {"fichier trop gros",
         [&] { ecrire(etat, R"({"confirmee":"1.0.0","x":")" + std::string(kTailleEtatMax, 'a') + "\"}"); }},
    };
    for (const auto& c : cas) {
        // remove_all, because one of the cases leaves a directory under this name.
        fs::remove_all(etat);
        c.planter();
        // Starts from a value that no case expects, so the comparison below cannot succeed unless
        // the reader has returned and replaced it.
        Etat lu{"9.9.9", std::nullopt, {}};
        EXPECT_TRUE(finit_a_temps([&] { lu = lire_etat(dossier.chemin()); }, {etat})) << c.nom;
        EXPECT_EQ(lu, Etat{}) << c.nom;
    }
}

TEST(EtatDeLInterface, LEcritureRemplaceCeQuiOccupeLeNomTemporaireSansEcrireAtravers) {
    DossierTemporaire dossier;
    const fs::path temporaire = dossier / "etat.json.part";
    const fs::path cible = dossier / "cible";
    struct Cas {
        const char* nom;
        std::function<void()> planter;
    };
    // Each case occupies the temporary name in a way that would trap a plain open for writing: the
    // FIFO could block it, the first link would send the bytes into `cible`, and the second would
    // create "nouveau".
    const std::vector<Cas> cas = {
        {"FIFO", [&] { creer_fifo(temporaire); }},
        {"lien symbolique vers un fichier",
         [&] {
             ecrire(cible, "a garder");
             fs::create_symlink(cible, temporaire);
         }},
        {"lien symbolique vers un nom libre", [&] { fs::create_symlink(dossier / "nouveau", temporaire); }},
        {"fichier d'une ecriture interrompue", [&] { ecrire(temporaire, "{\"confirm"); }},
    };
    for (const auto& c : cas) {
        fs::remove(temporaire);
        fs::remove(cible);
        c.planter();
        JournalTemoin journal;
        const Etat etat{"1.2.0", Essai{"1.3.0", 1}, {}};
        EXPECT_TRUE(finit_a_temps([&] { ecrire_etat(dossier.chemin(), etat, journal.puits()); }, {temporaire}))
            << c.nom;
        const auto lignes = journal.lignes();
        EXPECT_TRUE(lignes.empty()) << c.nom << " : " << (lignes.empty() ? "" : lignes[0]);
        EXPECT_EQ(lire_etat(dossier.chemin()), etat) << c.nom;
        // symlink_status looks at the name itself, not at what it points to. It would show a
        // planted link renamed into place as the state file, and below it also sees a dangling
        // link that exists() on the path would report as absent.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dossier / "etat.json"))) << c.nom;
        EXPECT_FALSE(fs::exists(fs::symlink_status(temporaire))) << c.nom;
        EXPECT_FALSE(fs::exists(dossier / "nouveau")) << c.nom;
        // Only the case with a link to a file creates `cible`; its content must have survived the
        // write.
        if (fs::exists(cible)) {
            EXPECT_EQ(lire(cible), "a garder") << c.nom;
        }
    }
}

TEST(EtatDeLInterface, LesOctetsEcritsSontExactementCeuxAttendus) {
    DossierTemporaire dossier;
    // None of these directories exist yet, so the first write has to create the whole chain.
    const fs::path sous_dossier = dossier / "data" / "fr.pondhavn.dashboard" / "interface";
    JournalTemoin journal;

    ecrire_etat(sous_dossier, Etat{}, journal.puits());
    EXPECT_EQ(lire(sous_dossier / "etat.json"), "{\n  \"confirmee\": null,\n  \"essai\": null,\n  \"refusees\": []\n}");

    ecrire_etat(sous_dossier, Etat{"0.3.0", Essai{"0.4.1", 2}, {"0.4.0"}}, journal.puits());
    // The text is compared byte for byte: two-space indent, no final newline, and keys in a fixed
    // order. "version" comes before "lancements", which a plain nlohmann::json object would
    // reverse because it sorts its keys.
    EXPECT_EQ(lire(sous_dossier / "etat.json"),
              "{\n"
              "  \"confirmee\": \"0.3.0\",\n"
              "  \"essai\": {\n"
              "    \"version\": \"0.4.1\",\n"
              "    \"lancements\": 2\n"
              "  },\n"
              "  \"refusees\": [\n"
              "    \"0.4.0\"\n"
              "  ]\n"
              "}");
    EXPECT_EQ(lire_etat(sous_dossier), (Etat{"0.3.0", Essai{"0.4.1", 2}, {"0.4.0"}}));
    EXPECT_FALSE(fs::exists(sous_dossier / "etat.json.part"));
    EXPECT_TRUE(journal.lignes().empty());
}

TEST(EtatDeLInterface, UnEchecDEcritureEstSignaleEtLAncienEtatGarde) {
    // Permissions do not stop root, so the failures come from files standing
    // where a directory should be, and the other way round.
    DossierTemporaire dossier;
    JournalTemoin journal;
    ecrire(dossier / "fichier", "x");
    // The parent of the requested directory is a regular file, so the directory cannot be created.
    // The call returns normally, and the journal line is the only sign of the failure.
    ecrire_etat(dossier / "fichier" / "interface", Etat{"1.0.0", std::nullopt, {}}, journal.puits());
    auto lignes = journal.prendre();
    ASSERT_EQ(lignes.size(), 1u);
    EXPECT_TRUE(lignes[0].starts_with("[interface] etat non ecrit : ")) << lignes[0];
    EXPECT_GT(lignes[0].size(), std::string("[interface] etat non ecrit : ").size());

    // A temporary name taken by a directory makes the write fail; the old state stays.
    ecrire_etat(dossier.chemin(), Etat{"1.0.0", std::nullopt, {}}, journal.puits());
    fs::create_directory(dossier / "etat.json.part");
    // Leaves the directory non-empty, so that removing the name as one would a file or an empty
    // directory fails. The writer does clear other leftovers from this name, as the test on the
    // temporary name shows.
    fs::create_directory(dossier / "etat.json.part" / "x");
    ecrire_etat(dossier.chemin(), Etat{"2.0.0", std::nullopt, {}}, journal.puits());
    // Taking the lines also empties the journal, so the single line found here belongs to the
    // second failure and the successful write before it added none.
    lignes = journal.prendre();
    ASSERT_EQ(lignes.size(), 1u);
    EXPECT_TRUE(lignes[0].starts_with("[interface] etat non ecrit : ")) << lignes[0];
    EXPECT_EQ(lire_etat(dossier.chemin()).confirmee, "1.0.0");
}

TEST(EtatDeLInterface, LEcritureNePassePasParUnLienPlanteALaPlaceDuFichierOuDuTemporaire) {
    // The two names are reached differently. A link at etat.json must be replaced by the final
    // rename, and one at etat.json.part must be removed before anything is written; in both cases
    // the victim keeps its content.
    for (const char* lien : {"etat.json", "etat.json.part"}) {
        DossierTemporaire dossier;
        ecrire(dossier / "victime", "intact");
        fs::create_symlink(dossier / "victime", dossier / lien);
        JournalTemoin journal;
        ecrire_etat(dossier.chemin(), Etat{"1.0.0", std::nullopt, {}}, journal.puits());
        EXPECT_TRUE(journal.lignes().empty()) << lien;
        EXPECT_EQ(lire(dossier / "victime"), "intact") << lien;
        EXPECT_FALSE(fs::is_symlink(dossier / "etat.json")) << lien;
        EXPECT_EQ(lire_etat(dossier.chemin()).confirmee, "1.0.0") << lien;
        EXPECT_FALSE(fs::exists(fs::symlink_status(dossier / "etat.json.part"))) << lien;
    }
}

TEST(EtatDeLInterface, RefuserListeUneFoisEtEfface) {
    struct Cas {
        const char* nom;
        Etat avant;
        std::string version;
        Etat apres;
    };
    // Refusing a version removes it from wherever it stands, confirmed or on trial, and leaves a
    // trial of another version alone. The last case shows that this cleaning happens even when the
    // version is already in the list, where it must not appear twice.
    const std::vector<Cas> cas = {
        {"nouvelle version refusee a la fin", Etat{std::nullopt, std::nullopt, {"0.1.0"}}, "0.2.0",
         Etat{std::nullopt, std::nullopt, {"0.1.0", "0.2.0"}}},
        {"essai du meme nom efface", Etat{"0.1.0", Essai{"0.2.0", 3}, {}}, "0.2.0",
         Etat{"0.1.0", std::nullopt, {"0.2.0"}}},
        {"essai d'une autre version garde", Etat{std::nullopt, Essai{"0.3.0", 1}, {}}, "0.2.0",
         Etat{std::nullopt, Essai{"0.3.0", 1}, {"0.2.0"}}},
        {"confirmee effacee", Etat{"0.2.0", std::nullopt, {}}, "0.2.0", Etat{std::nullopt, std::nullopt, {"0.2.0"}}},
        {"deja refusee: pas de doublon mais essai et confirmee effaces", Etat{"0.2.0", Essai{"0.2.0", 1}, {"0.2.0"}},
         "0.2.0", Etat{std::nullopt, std::nullopt, {"0.2.0"}}},
    };
    // Copied, not taken by reference: refuser() changes the state it is given, and the table is
    // const.
    for (auto c : cas) {
        refuser(c.avant, c.version);
        EXPECT_EQ(c.avant, c.apres) << c.nom;
    }
}

TEST(EtatDeLInterface, LesVersionsPresentesSontListeesDeLaPlusHaute) {
    DossierTemporaire dossier;
    // Only a strict version followed by exactly ".tar.gz" counts. Signatures, partial downloads
    // and names such as "v1.0.0" or "01.2.3" are passed over, and so is a name that is not valid
    // UTF-8, which must not stop the listing.
    for (const char* nom :
         {"1.2.3.tar.gz", "1.10.0.tar.gz", "1.2.3-rc.1.tar.gz", "v1.0.0.tar.gz", "01.2.3.tar.gz", ".tar.gz",
          "2.0.0.tar.gz.sig", "3.0.0.tar.gz.part", "etat.json", "4.0.0.zip", "\xff.tar.gz"})
        ecrire(dossier / nom, "x");
    std::vector<std::string> textes;
    for (const auto& v : versions_presentes(dossier.chemin())) textes.push_back(v.texte());
    EXPECT_EQ(textes, (std::vector<std::string>{"1.10.0", "1.2.3", "1.2.3-rc.1"}));
    EXPECT_TRUE(versions_presentes(dossier / "absent").empty());

    const auto v = *lire_version("1.2.3");
    EXPECT_EQ(chemin_paquet(dossier.chemin(), v), dossier / "1.2.3.tar.gz");
    // The package and its signature are erased together. Other versions stay, as the last check on
    // 1.10.0 shows.
    ecrire(dossier / "1.2.3.tar.gz.sig", "s");
    effacer_version(dossier.chemin(), v);
    EXPECT_FALSE(fs::exists(dossier / "1.2.3.tar.gz"));
    EXPECT_FALSE(fs::exists(dossier / "1.2.3.tar.gz.sig"));
    effacer_version(dossier.chemin(), v);  // already gone: passed over
    EXPECT_TRUE(fs::exists(dossier / "1.10.0.tar.gz"));
}

TEST(EtatDeLInterface, LeDossierVientDeXdgDataHomeAbsoluOuDuDossierPersonnel) {
    struct Cas {
        const char* nom;
        std::optional<std::string> xdg;
        std::optional<std::string> maison;
        std::optional<fs::path> attendu;
    };
    // A relative or empty XDG_DATA_HOME counts as not set, so the path falls back to .local/share
    // under the home directory. With neither of them there is no directory at all, and the caller
    // must handle the empty result.
    const std::vector<Cas> cas = {
        {"XDG absolu", "/d", "/home/u", fs::path("/d/fr.pondhavn.dashboard/interface")},
        {"XDG relatif", "d", "/home/u", fs::path("/home/u/.local/share/fr.pondhavn.dashboard/interface")},
        {"XDG vide", "", "/home/u", fs::path("/home/u/.local/share/fr.pondhavn.dashboard/interface")},
        {"pas de XDG", std::nullopt, "/home/u", fs::path("/home/u/.local/share/fr.pondhavn.dashboard/interface")},
        {"ni l'un ni l'autre", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cas) {
        // Answers for XDG_DATA_HOME alone. The home directory comes from the separate callback
        // below, so a lookup of HOME through this function would find nothing.
        const LireVariable env = [&c](std::string_view nom) { return nom == "XDG_DATA_HOME" ? c.xdg : std::nullopt; };
        EXPECT_EQ(dossier_interface(
                      env, [&c] { return c.maison; }, "fr.pondhavn.dashboard"),
                  c.attendu)
            << c.nom;
    }
}

}  // namespace
}  // namespace pondhaven
