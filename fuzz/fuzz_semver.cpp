// Semantic versions: up to three texts, one per line. Properties: a version
// read prints back as the very text it came from and reads again equal; the
// order is a total order (antisymmetric, transitive), equality means equal
// texts, and build metadata matters only when precedence ties.
#include <cstdint>
#include <optional>
#include <vector>

#include "common/semver.hpp"
#include "outils.hpp"

namespace {

using namespace pondhaven;

std::strong_ordering inverse(std::strong_ordering o) {
    if (o < 0) return std::strong_ordering::greater;
    if (o > 0) return std::strong_ordering::less;
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    std::vector<VersionSemantique> versions;
    for (const std::string_view texte : fuzz::decouper(fuzz::vue(donnees, taille), "\n", 3)) {
        auto lue = VersionSemantique::lire(texte);
        if (!lue) {
            EXIGER(!lue.erreur().empty());
            continue;
        }
        const std::string canonique = lue->texte();
        EXIGER_DETAIL(canonique == texte, canonique);
        auto relue = VersionSemantique::lire(canonique);
        EXIGER(relue.ok() && *relue == *lue);
        versions.push_back(std::move(lue).valeur());
    }
    for (const auto& a : versions) {
        EXIGER((a <=> a) == 0);
        for (const auto& b : versions) {
            const auto o = a <=> b;
            EXIGER(o == inverse(b <=> a));
            EXIGER((o == 0) == (a.texte() == b.texte()));
            const auto precedence = a.comparer_precedence(b);
            EXIGER(precedence == inverse(b.comparer_precedence(a)));
            if (precedence != 0) EXIGER(o == precedence);
            for (const auto& c : versions)
                if (a <= b && b <= c) EXIGER(a <= c);
        }
    }
    return 0;
}
