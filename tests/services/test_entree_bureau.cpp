// The "Exec=" lines of the autostart entry and of the scheme launcher, read
// back by GLib the way a desktop reads them. For every program path, the
// autostart entry must give exactly [path] and the launcher exactly
// [path, link], in two ways:
//   - read: GKeyFile undoes the key-file escapes, the field codes are
//     expanded ("%%" is "%", "%u" the link, quoted), g_shell_parse_argv
//     splits the line;
//   - launched: GDesktopAppInfo loads the entry and starts the program, a
//     recorder reached through a link whose path is the hostile one, which
//     writes the argument list it received.
// GDesktopAppInfo checks that the program exists on the line before its
// field codes are expanded, so it refuses any entry whose program path holds
// a "%" (written "%%" as the format requires); such paths are only read.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

#include "common/texte.hpp"
#include "core/lien_profond.hpp"
#include "core/preferences.hpp"
#include "dossier_temporaire.hpp"
#include "noms_hostiles.hpp"
#include "platform/gobject.hpp"

namespace pondhaven {
namespace {

namespace fs = std::filesystem;

using plateforme::GChaine;
using plateforme::GChaines;
using plateforme::GErreur;
using plateforme::GKeyFilePtr;
using plateforme::GObjectPtr;

// A link with characters that need quoting too, as %u hands it over.
constexpr const char* kLien = "pondhavn://serveur/a b?x=\"1\"&y='2'#%41$HOME";

std::string visible(const std::string& texte) {
    std::string sortie;
    for (const char c : texte) {
        const auto o = static_cast<unsigned char>(c);
        if (o < 0x20 || o == 0x7F || c == '\\') {
            char tampon[8];
            std::snprintf(tampon, sizeof tampon, "\\x%02x", o);
            sortie += tampon;
        } else {
            sortie.push_back(c);
        }
    }
    return sortie;
}

class EntreeBureau : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // No session bus and no virtual file system: GIO must not reach out
        // to anything while it launches.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pondhaven-test", 1);
        ::setenv("GIO_USE_VFS", "local", 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
    }

    void SetUp() override { ::setenv("PONDHAVEN_ARGV_SORTIE", m_sortie.c_str(), 1); }

    // A link to the recorder at `nom` under the test's root.
    fs::path programme(const std::string& nom) {
        const fs::path chemin = m_racine / "programmes" / nom;
        fs::create_directories(chemin.parent_path());
        std::error_code ec;
        fs::remove(chemin, ec);
        fs::create_symlink(CHEMIN_ENREGISTREUR, chemin);
        return chemin;
    }

    // The arguments of the entry's Exec= line as GLib's key-file and shell
    // parsers give them, after the field codes are expanded.
    static std::vector<std::string> lire(const std::string& entree, const std::optional<std::string>& lien,
                                         std::string& echec) {
        GKeyFilePtr cle(g_key_file_new());
        GErreur e;
        GChaine exec;
        if (!g_key_file_load_from_data(cle.get(), entree.data(), entree.size(), G_KEY_FILE_NONE, e.adresse()) ||
            !(exec = GChaine(g_key_file_get_string(cle.get(), "Desktop Entry", "Exec", e.adresse())))) {
            echec = std::string("key file: ") + e.message();
            return {};
        }
        const std::string ligne = exec.str();
        // Field codes, as GDesktopAppInfo expands them: "%%" is "%", "%u" the
        // link shell-quoted, any other code nothing.
        std::string developpee;
        for (std::size_t i = 0; i < ligne.size(); ++i) {
            if (ligne[i] != '%' || i + 1 == ligne.size()) {
                developpee.push_back(ligne[i]);
                continue;
            }
            const char code = ligne[++i];
            if (code == '%') {
                developpee.push_back('%');
            } else if (code == 'u' && lien) {
                developpee += GChaine(g_shell_quote(lien->c_str())).str();
            }
        }
        gint argc = 0;
        GChaines argv;
        if (!g_shell_parse_argv(developpee.c_str(), &argc, argv.adresse(), e.adresse())) {
            echec = std::string("shell parse: ") + e.message();
            return {};
        }
        return std::vector<std::string>(argv.get(), argv.get() + argc);
    }

    // Starts the entry through GDesktopAppInfo, with `lien` as the one URI
    // when there is one; the arguments the program received, or why none.
    std::vector<std::string> lancer(const std::string& entree, const std::optional<std::string>& lien,
                                    std::string& echec) {
        fs::remove(m_sortie);
        GKeyFilePtr cle(g_key_file_new());
        GErreur e;
        if (!g_key_file_load_from_data(cle.get(), entree.data(), entree.size(), G_KEY_FILE_NONE, e.adresse())) {
            echec = std::string("key file: ") + e.message();
            return {};
        }
        GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_keyfile(cle.get()));
        if (!info) {
            echec = "GDesktopAppInfo refuses the entry";
            return {};
        }
        plateforme::GListePtr uris(lien ? g_list_append(nullptr, const_cast<char*>(lien->c_str())) : nullptr);
        GPid pid = 0;
        const GDesktopAppLaunchCallback noter_pid = [](GDesktopAppInfo*, GPid p, gpointer donnee) {
            *static_cast<GPid*>(donnee) = p;
        };
        const gboolean lance = g_desktop_app_info_launch_uris_as_manager(
            info.get(), uris.get(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, noter_pid, &pid, e.adresse());
        if (!lance) {
            echec = std::string("launch: ") + e.message();
            return {};
        }
        int statut = 0;
        ::waitpid(pid, &statut, 0);
        if (!WIFEXITED(statut) || WEXITSTATUS(statut) != 0) {
            echec = "the recorder failed";
            return {};
        }
        std::ifstream f(m_sortie, std::ios::binary);
        const std::string brut((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::vector<std::string> arguments;
        std::size_t debut = 0;
        for (std::size_t fin; (fin = brut.find('\0', debut)) != std::string::npos; debut = fin + 1)
            arguments.push_back(brut.substr(debut, fin - debut));
        return arguments;
    }

    // Reads both entries for a program named `p` (not launched).
    void verifier_lecture(const std::string& p) {
        const Lanceur lanceur{"Pondhaven", p, "fr.pondhavn.dashboard-handler.desktop"};
        const DemarrageAuto demarrage(
            "Pondhaven", {}, [](const std::string&) { return std::optional<std::string>(); },
            [p]() -> Resultat<std::string> { return p; });
        auto entree = demarrage.contenu_entree();
        ASSERT_TRUE(entree.ok()) << entree.erreur();
        std::string echec;
        EXPECT_EQ(lire(contenu_lanceur(lanceur, "pondhavn"), kLien, echec), (std::vector<std::string>{p, kLien}))
            << "launcher read, for " << visible(p) << ": " << echec << "\nExec=" << visible(ligne_exec(p));
        echec.clear();
        EXPECT_EQ(lire(*entree, std::nullopt, echec), std::vector<std::string>{p})
            << "autostart entry read, for " << visible(p) << ": " << echec;
    }

    // Checks both entries for the program at `chemin`.
    void verifier(const fs::path& chemin) {
        const std::string p = chemin.string();
        const Lanceur lanceur{"Pondhaven", chemin, "fr.pondhavn.dashboard-handler.desktop"};
        const DemarrageAuto demarrage(
            "Pondhaven", {}, [](const std::string&) { return std::optional<std::string>(); },
            [p]() -> Resultat<std::string> { return p; });
        auto entree = demarrage.contenu_entree();
        ASSERT_TRUE(entree.ok()) << entree.erreur();
        const bool lancable = p.find('%') == std::string::npos;
        const std::string exec = "\nExec=" + visible(ligne_exec(chemin));
        std::string echec;
        EXPECT_EQ(lire(contenu_lanceur(lanceur, "pondhavn"), kLien, echec), (std::vector<std::string>{p, kLien}))
            << "launcher read, for " << visible(p) << ": " << echec << exec;
        echec.clear();
        EXPECT_EQ(lire(*entree, std::nullopt, echec), std::vector<std::string>{p})
            << "autostart entry read, for " << visible(p) << ": " << echec;
        if (!lancable) return;
        echec.clear();
        EXPECT_EQ(lancer(contenu_lanceur(lanceur, "pondhavn"), kLien, echec), (std::vector<std::string>{p, kLien}))
            << "launcher started, for " << visible(p) << ": " << echec << exec;
        echec.clear();
        EXPECT_EQ(lancer(*entree, std::nullopt, echec), std::vector<std::string>{p})
            << "autostart entry started, for " << visible(p) << ": " << echec;
    }

    test::DossierTemporaire m_dossier;
    const fs::path m_racine = m_dossier.chemin();
    const fs::path m_sortie = m_racine / "argv";
};

TEST_F(EntreeBureau, PlainPathsKeepTheirExactLines) {
    const fs::path p = programme("pondhaven");
    EXPECT_EQ(ligne_exec(p), p.string() + " %u");
    const DemarrageAuto demarrage(
        "Pondhaven", {}, [](const std::string&) { return std::optional<std::string>(); },
        [p]() -> Resultat<std::string> { return p.string(); });
    EXPECT_NE(demarrage.contenu_entree()->find("\nExec=" + p.string() + " \n"), std::string::npos);
    verifier(p);
}

TEST_F(EntreeBureau, HostilePathsComeBackAsExactlyOneArgument) {
    for (const auto& nom : test::noms_hostiles()) {
        // The name alone, as a program looked up on PATH, and as a file.
        verifier_lecture(nom);
        verifier(programme(nom));
    }
    verifier_lecture("");
    // In a folder whose name needs quoting too.
    verifier(programme("Mes Applications/$x \"y\"/pondhaven"));
}

TEST_F(EntreeBureau, RandomPathsComeBackAsExactlyOneArgument) {
    // Every character that matters to one of the three reading steps, plus
    // plain ones and multi-byte UTF-8.
    const std::vector<std::string> alphabet = {
        " ", "\t", "\n", "\r", "\v", "\f", "\x01", "\x1b", "\x7f", "\"", "'", "\\", "$",      "`",      "%",
        "=", "#",  ";",  "&",  "|",  "<",  ">",    "(",    ")",    "*",  "?", "~",  "[",      "]",      "{",
        "}", "!",  "a",  "u",  "s",  "n",  "t",    "r",    "f",    "-",  ".", ",",  "\u00e9", "\u4e2d", "\U0001F600"};
    std::mt19937 alea(std::random_device{}());
    const int essais = std::getenv("PONDHAVEN_ESSAIS_EXEC") ? std::atoi(std::getenv("PONDHAVEN_ESSAIS_EXEC")) : 300;
    std::set<std::string> vus;
    for (int i = 0; i < essais; ++i) {
        std::string nom;
        const int longueur = std::uniform_int_distribution<int>(1, 12)(alea);
        for (int k = 0; k < longueur; ++k)
            nom += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(alea)];
        if (!vus.insert(nom).second) continue;
        // The name alone, as a program looked up on PATH, may begin with any
        // character; it is only read.
        verifier_lecture(nom);
        if (nom != "." && nom != "..") verifier(programme(nom));
        if (HasFailure()) break;  // one reported path is enough
    }
}

TEST_F(EntreeBureau, GLibReadsNoExecLineThatIsNotUtf8) {
    // Why a program path that is not UTF-8 is refused rather than written.
    const fs::path p = programme("pond\xffhaven");
    std::string echec;
    const auto arguments =
        lancer("[Desktop Entry]\nType=Application\nName=P\nExec=" + p.string() + " %u\n", kLien, echec);
    EXPECT_TRUE(arguments.empty());
    EXPECT_FALSE(echec.empty());
    EXPECT_FALSE(exec_representable(p.string()));
}

}  // namespace
}  // namespace pondhaven
