// Paths as text, with the POSIX rules: "/" separates, a path that starts
// with "/" is absolute, "." is the same directory and ".." its parent. None
// of these functions looks at the file system: "a/b/.." is "a" even when b
// is a link.
//
// Every input comes from a page: `verifier_chemin` bounds it (length, NUL,
// UTF-8) before any of the rules below runs on it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/resultat.hpp"

namespace pondhaven {

// The longest path accepted, in bytes (the system's own limit, PATH_MAX),
// and the most parts a join or a resolution takes.
inline constexpr std::size_t kLongueurMaxChemin = 4096;
inline constexpr std::size_t kPartiesMaxChemin = 64;

// A path text a page may hand over: at most kLongueurMaxChemin bytes, no
// NUL byte, valid UTF-8. Errors: "chemin trop long (plus de 4096 octets)",
// "chemin avec un octet nul", "chemin qui n'est pas de l'UTF-8 valide".
Vide verifier_chemin(std::string_view chemin);
// The same for each part, then for their number and their total length.
// Errors: those of verifier_chemin, "trop de parties (plus de 64)".
Vide verifier_parties(const std::vector<std::string>& parties);

// The last name of the path, trailing slashes ignored ("/a/b/" gives "b";
// "/" and "" give ""). When the name ends with `suffixe` and is longer than
// it, the suffix is cut ("x.html" with ".html" gives "x"; ".html" stays).
std::string nom_de_base(std::string_view chemin, std::string_view suffixe = {});

// The directory part: everything before the last name, trailing slashes
// dropped. "/a/b" gives "/a", "/a" and "/" give "/", "a" and "" give ".".
std::string dossier_parent(std::string_view chemin);

// The extension of the last name, from its last dot: "a.tar.gz" gives
// ".gz", "a." gives ".". A name's leading dots start no extension:
// ".profile" and ".." give "", "..a.b" gives ".b".
std::string extension(std::string_view chemin);

bool est_absolu(std::string_view chemin);

// The path with "." and empty names removed and each ".." taking away the
// name before it. A ".." past the root of an absolute path is dropped
// ("/../a" is "/a"); at the start of a relative one it stays ("../a"). A
// trailing slash is kept; "" gives ".".
std::string normaliser(std::string_view chemin);

// The non-empty parts joined with "/", then normalised; no part gives ".".
std::string joindre(const std::vector<std::string>& parties);

// An absolute path: the parts from the last absolute one on, joined and
// normalised, under "/" when none is absolute. Never with a trailing slash
// (but "/").
std::string resoudre(const std::vector<std::string>& parties);

// `relatif` under `base`: refused when it is absolute or when, normalised,
// it goes above `base` ("a/../.."). An empty `relatif` is `base` itself.
// Errors: "chemin absolu refuse : {}", "chemin qui sort du dossier : {}".
Resultat<std::string> sous_dossier(std::string_view base, std::string_view relatif);

}  // namespace pondhaven
