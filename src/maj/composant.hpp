// The update component: the feed, the download with its signature check, and
// the install per package kind. The check procedure, the watch and the
// restart use it through this interface, so they run in unit tests against a
// fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/http.hpp"
#include "common/resultat.hpp"

namespace pondhaven {

// A release newer than the running copy.
struct MiseAJourOfferte {
    std::string version;           // as the feed wrote it
    std::string version_courante;  // the running copy's
    std::optional<std::string> notes;
    std::optional<std::string> date;  // "pub_date", RFC 3339, as the feed wrote it
    std::string url;
    std::string signature;  // Base64 of a minisign signature file
};

// Each received chunk's size, and the total the server announced, if any.
using RappelMorceau = std::function<void(std::size_t morceau, std::optional<std::uint64_t> total)>;

class ComposantMaj {
public:
    virtual ~ComposantMaj() = default;
    // No value: no newer release for this copy.
    virtual Resultat<std::optional<MiseAJourOfferte>> verifier() = 0;
    // The package's bytes, verified.
    virtual Resultat<std::string> telecharger(const MiseAJourOfferte& offre, const RappelMorceau& sur_morceau,
                                              const AnnulationHttp* annulation) = 0;
    // Installs verified bytes; the running process carries on.
    virtual Vide installer(const std::string& octets) = 0;
};

}  // namespace pondhaven
