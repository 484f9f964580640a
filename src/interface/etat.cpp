/*
 * Keeps the record of which downloaded interface version is confirmed, on trial or refused, and
 * lists, names and deletes the packages stored beside it. The record enters memory through
 * lire_etat, which hands the text to analyser_etat; changes stay in memory until the caller passes
 * the record to ecrire_etat. Nothing here locks the file, so callers must ensure that one of them
 * at a time reads, changes and writes it. The launch object at the end guards its put-aside
 * version with a mutex.
 */
#include "interface/etat.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/base64.hpp"
#include "common/fichiers.hpp"
#include "common/json.hpp"
#include "interface/memoire.hpp"

namespace pondhaven {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSuffixePaquet = ".tar.gz";

}  // namespace

// Rejects the whole text when one of the known keys has the wrong type, so the caller gets a full
// record or nothing. A missing or null "confirmee" or "essai" counts as absent, and other keys are
// ignored.
std::optional<Etat> analyser_etat(std::string_view texte) {
    if (texte.starts_with(kMarqueOrdreOctets)) return std::nullopt;
    auto json = lire_json_strict(texte);
    if (!json || !json->is_object()) return std::nullopt;
    Etat etat;
    const Json& racine = *json;
    if (const auto it = racine.find("confirmee"); it != racine.end()) {
        if (it->is_string())
            etat.confirmee = it->get<std::string>();
        else if (!it->is_null())
            return std::nullopt;
    }
    if (const auto it = racine.find("essai"); it != racine.end()) {
        if (it->is_object()) {
            const auto version = it->find("version");
            const auto lancements = it->find("lancements");
            if (version == it->end() || !version->is_string()) return std::nullopt;
            // Only a non-negative integer that fits in 32 bits is a count;
            // nlohmann stores every such literal as an unsigned number.
            if (lancements == it->end() || !lancements->is_number_unsigned()) return std::nullopt;
            // The count is read as 64 bits so that the range check comes before the cast:
            // 4294967296 is rejected here, where a direct cast would turn it into 0.
            const auto n = lancements->get<std::uint64_t>();
            if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
            etat.essai = Essai{version->get<std::string>(), static_cast<std::uint32_t>(n)};
        } else if (!it->is_null()) {
            return std::nullopt;
        }
    }
    if (const auto it = racine.find("refusees"); it != racine.end()) {
        if (!it->is_array()) return std::nullopt;
        for (const auto& v : *it) {
            if (!v.is_string()) return std::nullopt;
            etat.refusees.push_back(v.get<std::string>());
        }
    }
    return etat;
}

std::string texte_etat(const Etat& etat) {
    JsonOrdonne racine = JsonOrdonne::object();
    racine["confirmee"] = etat.confirmee ? JsonOrdonne(*etat.confirmee) : JsonOrdonne(nullptr);
    if (etat.essai) {
        JsonOrdonne essai = JsonOrdonne::object();
        essai["version"] = etat.essai->version;
        essai["lancements"] = etat.essai->lancements;
        racine["essai"] = std::move(essai);
    } else {
        racine["essai"] = nullptr;
    }
    racine["refusees"] = JsonOrdonne::array();
    for (const auto& v : etat.refusees) racine["refusees"].push_back(v);
    // With the replace handler, bytes that are not valid UTF-8 come out as U+FFFD; the default
    // handler would throw.
    return racine.dump(2, ' ', false, JsonOrdonne::error_handler_t::replace);
}

Etat lire_etat(const fs::path& dossier) {
    const auto texte = lire_fichier_borne(dossier / kFichierEtat, kTailleEtatMax);
    // A missing file and a damaged one look the same to the caller, so refusals listed in a
    // damaged file no longer count.
    if (!texte) return {};
    return analyser_etat(*texte).value_or(Etat{});
}

void ecrire_etat(const fs::path& dossier, const Etat& etat, const Journal& journal) {
    const auto echec = [&journal](const std::string& message) { journal("[interface] etat non ecrit : " + message); };
    std::error_code ec;
    fs::create_directories(dossier, ec);
    if (ec) return echec(ec.message());
    // Only one writer at a time (see InterfaceDuLancement::a_l_essai), so the
    // temporary file keeps its fixed name.
    if (auto ecrit = ecrire_fichier_atomique(dossier / kFichierEtat, texte_etat(etat), 0666,
                                             std::string(kFichierEtat) + ".part");
        !ecrit)
        return echec(ecrit.erreur());
}

// Changes the record in memory only; the caller has to write it. `version` must not refer to a
// string inside `etat`, since the first reset could destroy it before the last comparison reads
// it.
void refuser(Etat& etat, const std::string& version) {
    if (std::find(etat.refusees.begin(), etat.refusees.end(), version) == etat.refusees.end())
        etat.refusees.push_back(version);
    if (etat.essai && etat.essai->version == version) etat.essai.reset();
    if (etat.confirmee && *etat.confirmee == version) etat.confirmee.reset();
}

std::vector<VersionSemantique> versions_presentes(const fs::path& dossier) {
    std::vector<VersionSemantique> versions;
    std::error_code ec;
    fs::directory_iterator it(dossier, ec);
    if (ec) return versions;
    for (const fs::directory_iterator fin; it != fin; it.increment(ec)) {
        if (ec) break;
        const std::string nom = it->path().filename().string();
        if (!verifier_utf8(nom).ok()) continue;
        // The size test drops a bare ".tar.gz". "1.4.0.tar.gz" leaves "1.4.0" to parse, while
        // "1.4.0.tar.gz.sig" fails the suffix test.
        if (nom.size() <= kSuffixePaquet.size() || !nom.ends_with(kSuffixePaquet)) continue;
        auto version = lire_version(std::string_view(nom).substr(0, nom.size() - kSuffixePaquet.size()));
        if (version) versions.push_back(std::move(version).valeur());
    }
    // choisir_interface relies on this order: it keeps the first version that passes its checks.
    std::sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) { return a > b; });
    return versions;
}

fs::path chemin_paquet(const fs::path& dossier, const VersionSemantique& version) {
    return dossier / (version.texte() + std::string(kSuffixePaquet));
}

fs::path chemin_signature(const fs::path& dossier, const VersionSemantique& version) {
    return dossier / (version.texte() + std::string(kSuffixePaquet) + ".sig");
}

void effacer_version(const fs::path& dossier, const VersionSemantique& version) {
    std::error_code ec;
    // With the package gone first, an interruption leaves a lone signature, which
    // versions_presentes does not list. If the package cannot be removed, the next selection sees
    // it again.
    fs::remove(chemin_paquet(dossier, version), ec);
    fs::remove(chemin_signature(dossier, version), ec);
}

InterfaceDuLancement::InterfaceDuLancement(std::optional<std::string> version_, std::optional<fs::path> dossier_,
                                           std::optional<std::string> cle_, VersionSemantique version_coquille_,
                                           bool a_l_essai_)
    : version(std::move(version_)),
      dossier(std::move(dossier_)),
      cle(std::move(cle_)),
      version_coquille(std::move(version_coquille_)),
      a_l_essai(a_l_essai_) {}

std::optional<std::string> InterfaceDuLancement::mise_de_cote() const {
    // The caller gets a copy made under the lock, so another thread may replace the value
    // meanwhile.
    std::lock_guard verrou(m_mutex);
    return m_mise_de_cote;
}

void InterfaceDuLancement::mettre_de_cote(std::optional<std::string> version_) {
    std::lock_guard verrou(m_mutex);
    m_mise_de_cote = std::move(version_);
}

}  // namespace pondhaven
