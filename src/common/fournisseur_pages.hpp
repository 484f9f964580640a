// The one source from which the shell serves its pages for a whole launch:
// the compiled-in bundle or an unpacked downloaded package.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pondhaven {

// Placeholders that page preparation inserts and that serving replaces by the
// nonce of each response.
inline constexpr std::string_view kPlaceholderNonceScript = "__PONDHAVEN_NONCE_SCRIPT__";
inline constexpr std::string_view kPlaceholderNonceStyle = "__PONDHAVEN_NONCE_STYLE__";

class FournisseurPages {
public:
    virtual ~FournisseurPages() = default;
    // Keys have the form "/" + path from the bundle root. The bytes stay
    // owned by the provider, which lives until the process ends.
    virtual std::optional<std::string_view> chercher(std::string_view cle) const = 0;
    // Script-source hashes ("'sha256-...'") for the security policy of one page.
    virtual std::vector<std::string> empreintes_pour(std::string_view cle_page) const = 0;
    virtual std::vector<std::string> cles() const = 0;
};

}  // namespace pondhaven
