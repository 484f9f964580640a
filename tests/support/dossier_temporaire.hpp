// A fresh directory, under the system's temporary directory unless another
// parent is given, removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace pondhaven::test {

class DossierTemporaire {
public:
    DossierTemporaire();
    explicit DossierTemporaire(const std::filesystem::path& parent);
    ~DossierTemporaire();
    DossierTemporaire(const DossierTemporaire&) = delete;
    DossierTemporaire& operator=(const DossierTemporaire&) = delete;

    const std::filesystem::path& chemin() const { return m_chemin; }
    std::filesystem::path operator/(const std::string& nom) const { return m_chemin / nom; }

private:
    std::filesystem::path m_chemin;
};

}  // namespace pondhaven::test
