// The update component on Linux: the feed over HTTPS, the package download
// with its minisign check, and the install by package kind (deb, rpm,
// AppImage).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/environnement.hpp"
#include "common/http.hpp"
#include "common/journal.hpp"
#include "common/minisign.hpp"
#include "config/configuration.hpp"
#include "maj/composant.hpp"
#include "maj/processus.hpp"

namespace pondhaven {

// The programs an install runs, each by absolute path: nothing is looked up
// on PATH, where any process of the user could put a program of its own
// first. Tests give stand-ins.
struct OutilsInstallation {
    std::string pkexec = "/usr/bin/pkexec";
    std::string sudo = "/usr/bin/sudo";
    std::string zenity = "/usr/bin/zenity";
    std::string kdialog = "/usr/bin/kdialog";
    std::string dpkg = "/usr/bin/dpkg";
    std::string rpm = "/usr/bin/rpm";
    // The shell that runs the privileged step (see installation.cpp).
    std::string sh = "/bin/sh";
};

struct ReglagesComposantMaj {
    std::vector<std::string> points;  // feed URLs, tried in order
    std::string cle;                  // Base64 of a minisign public-key file
    std::string version_courante;
    std::string systeme;  // "linux"
    std::string arch;     // "x86", "x86_64", "arm", "aarch64"
    std::string genre;    // "appimage", "deb", "rpm" or "unknown"
    OutilsInstallation outils{};
};

// The system and processor this program was built for ("" when neither is
// one the feed knows).
std::string systeme_de_construction();
std::string arch_de_construction();

// The settings of the running copy: the configuration's feed, key and
// version, the build's system and processor, the package-kind mark.
ReglagesComposantMaj reglages_composant_maj(const Configuration& configuration);

// Time-out of the whole feed request. The package download gets it as its
// connection time-out only: a package of many megabytes may take longer, and
// the caller's watch cancels a transfer that stops, crawls or lasts too long
// (telecharger_surveille); the transfer's own total bound is a last guard
// a minute behind that watch.
inline constexpr Duree kDelaiMaj{15'000};
inline constexpr Duree kDelaiTotalPaquet{31 * 60 * 1000};
// The largest release document and package read.
inline constexpr std::uint64_t kTailleFluxMax = 1024 * 1024;
inline constexpr std::uint64_t kTaillePaquetMax = std::uint64_t{256} * 1024 * 1024;

// `url` with the four variables replaced, each first in its percent-encoded
// spelling and then in its plain spelling, in the order current_version,
// target, arch, bundle_type.
std::string remplacer_variables(std::string url, const ReglagesComposantMaj& reglages);

// Checks the package `octets` against `signature` (Base64 of a minisign
// signature file) and `cle`, then the trusted comment's "version:" field,
// when there is one, against `version_annoncee`. `condense`, when given, is
// the BLAKE2b-512 digest of `octets`, computed while they arrived. A
// signature without the field is accepted, as stored packages may carry
// one; the answer says which it was.
Resultat<SignatureVerifiee> verifier_paquet(std::string_view octets, std::string_view signature, std::string_view cle,
                                            std::string_view version_annoncee,
                                            const std::optional<CondenseBlake2b>& condense = std::nullopt);

// Installs verified package bytes of kind `genre` (see installation.cpp).
Vide installer_paquet(const std::string& octets, std::string_view genre, ExecuteurProcessus& executeur,
                      const LireVariable& environnement, const OutilsInstallation& outils = {});

class ComposantMajLinux final : public ComposantMaj {
public:
    // `arret`, when given, ends a feed request once the process stops (the
    // download has its caller's own cancellation). `journal` receives the
    // warning about a package whose signature names no version.
    ComposantMajLinux(ReglagesComposantMaj reglages, ClientHttp& http, ExecuteurProcessus& executeur,
                      LireVariable environnement, const AnnulationHttp* arret = nullptr, Journal journal = {});

    Resultat<std::optional<MiseAJourOfferte>> verifier() override;
    Resultat<std::string> telecharger(
        const MiseAJourOfferte& offre,
        const std::function<void(std::size_t morceau, std::optional<std::uint64_t> total)>& sur_morceau,
        const AnnulationHttp* annulation) override;
    Vide installer(const std::string& octets) override;

private:
    ReglagesComposantMaj m_reglages;
    ClientHttp& m_http;
    ExecuteurProcessus& m_executeur;
    LireVariable m_environnement;
    const AnnulationHttp* m_arret;
    Journal m_journal;
};

}  // namespace pondhaven
