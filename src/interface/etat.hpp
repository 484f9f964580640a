// The interface directory, its state file "etat.json" and the launch record
// through which the rest of the shell sees the interface of this launch.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/dossiers.hpp"
#include "common/journal.hpp"
#include "common/semver.hpp"

namespace pondhaven {

// The version on trial and the number of launches that showed it, the
// current one included.
struct Essai {
    std::string version;
    std::uint32_t lancements = 0;
    bool operator==(const Essai&) const = default;
};

struct Etat {
    std::optional<std::string> confirmee;
    std::optional<Essai> essai;
    std::vector<std::string> refusees;
    bool operator==(const Etat&) const = default;
};

inline constexpr std::string_view kFichierEtat = "etat.json";

// A larger "etat.json" is not read (it counts as invalid): even a list of
// tens of thousands of refused versions stays far below.
inline constexpr std::size_t kTailleEtatMax = std::size_t{1} << 20;

// The UTF-8 byte-order mark, which is not white space: JSON text that
// starts with it is refused here, though the JSON reader would skip it.
inline constexpr std::string_view kMarqueOrdreOctets = "\xEF\xBB\xBF";

// Parses the text of "etat.json"; nothing when it is not a valid record
// (only white space may stand around the JSON value).
std::optional<Etat> analyser_etat(std::string_view texte);
// Two-space indented JSON, no newline after the closing brace.
std::string texte_etat(const Etat& etat);

// Reads "etat.json" of the directory; the default record when the file is
// missing, unreadable, not a regular file (a symbolic link is not followed,
// a FIFO does not block), over kTailleEtatMax or invalid. Never fails,
// reports nothing.
Etat lire_etat(const std::filesystem::path& dossier);

// Writes through a fresh "etat.json.part" (whatever stood at that name,
// a symbolic link or a FIFO included, is removed first, never written
// through), synced, then one rename. A failure is reported as
// "[interface] etat non ecrit : ..." and otherwise ignored.
void ecrire_etat(const std::filesystem::path& dossier, const Etat& etat, const Journal& journal = journal_stderr());

// Refuses the version for good: listed once in "refusees", cleared from
// "essai" and "confirmee".
void refuser(Etat& etat, const std::string& version);

// Versions of the installed packages ("<version>.tar.gz"), highest first.
std::vector<VersionSemantique> versions_presentes(const std::filesystem::path& dossier);

std::filesystem::path chemin_paquet(const std::filesystem::path& dossier, const VersionSemantique& version);
std::filesystem::path chemin_signature(const std::filesystem::path& dossier, const VersionSemantique& version);

// Removes the package, then its signature; failures are passed over.
void effacer_version(const std::filesystem::path& dossier, const VersionSemantique& version);

// The interface's directory is dossier_interface (common/dossiers.hpp).

// The interface chosen for this launch, shared with the page commands, the
// interface watch and the trial timeout. Created once before the framework
// starts; only the flags and the put-aside version change afterwards.
class InterfaceDuLancement {
public:
    InterfaceDuLancement(std::optional<std::string> version, std::optional<std::filesystem::path> dossier,
                         std::optional<std::string> cle, VersionSemantique version_coquille, bool a_l_essai);
    InterfaceDuLancement(const InterfaceDuLancement&) = delete;
    InterfaceDuLancement& operator=(const InterfaceDuLancement&) = delete;

    // The downloaded version shown, absent for the compiled-in interface.
    const std::optional<std::string> version;
    // Absent when the downloadable interface is off for this launch.
    const std::optional<std::filesystem::path> dossier;
    // The signing key text, present exactly when `dossier` is.
    const std::optional<std::string> cle;
    const VersionSemantique version_coquille;

    std::atomic<bool> a_l_essai;
    std::atomic<bool> releve_en_cours{false};

    std::optional<std::string> mise_de_cote() const;
    void mettre_de_cote(std::optional<std::string> version);

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_mise_de_cote;
};

}  // namespace pondhaven
