// Reading an HTTP response head from its lines, as a transport hands them
// over one by one (libcurl's header callback): the status line, the header
// lines, the blank line that ends the head, and again for each head when
// interim answers (1xx) or a proxy's answer to CONNECT come first. Every
// byte comes from the server: the head is bounded and its texts are cleaned
// of control characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/http.hpp"

namespace pondhaven {

// Upper bound on the bytes of a response's heads, interim ones included.
inline constexpr std::size_t kOctetsEntetesMax = 64 * 1024;

class LecteurTeteHttp {
public:
    // One line as received, its line end included. False when the head
    // cannot be read or is too long; erreur() then says why, and the
    // transfer must stop.
    bool lire_ligne(std::string_view ligne);

    // The blank line of a final (not 1xx) head has arrived. Lines read
    // afterwards (trailers after a chunked body) do not change the head,
    // but a new status line begins a new one.
    bool finie() const { return m_finie; }

    // The head read so far: the last status line begun and its headers,
    // names in lower case in the order received, values without the
    // surrounding blanks; `longueur` from Content-Length when every one
    // holds the same decimal number and no Transfer-Encoding overrides it.
    TeteHttp tete() const;

    const std::string& erreur() const { return m_erreur; }

private:
    bool lire_ligne_statut(std::string_view ligne);

    TeteHttp m_tete;
    bool m_finie = false;
    std::size_t m_octets = 0;
    std::string m_erreur;
};

}  // namespace pondhaven
