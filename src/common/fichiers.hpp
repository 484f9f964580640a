// The shell's own files on disk: every file the shell writes is replaced
// whole through a temporary file and one rename, and files it reads back are
// opened without following a link planted at their path and without
// blocking on a FIFO put there instead of a file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/descripteur.hpp"
#include "common/resultat.hpp"

namespace pondhaven {

// Replaces `chemin` with exactly `octets`, so that a reader (or the next
// launch, after a crash or a kill at any moment) finds either the old file
// or the new one, whole:
//   1. a temporary file is created exclusively in the same directory, never
//      through a link, with `mode` (the process umask applies);
//   2. the bytes are written whole and synced to disk;
//   3. one rename puts it in place: a link planted at `chemin` is replaced,
//      never followed; then the directory is synced.
// The temporary file gets a fresh unpredictable name (".<name>.<random>.part")
// unless `nom_temporaire` names one: a caller that can never have two
// writers of the file at once may keep a fixed name, whose leftover from an
// interrupted write is removed first. On failure the temporary file is
// removed and the error is the system's description of the failure.
Vide ecrire_fichier_atomique(const std::filesystem::path& chemin, std::string_view octets, mode_t mode,
                             std::string_view nom_temporaire = {});

// The same replacement for bytes that are produced as they are written (a
// program unpacked from an archive): `remplir` writes them on the temporary
// file's descriptor, which then gets exactly `mode` (no umask). A failure of
// `remplir` leaves `chemin` untouched and is returned as it is.
Vide remplacer_fichier(const std::filesystem::path& chemin, mode_t mode,
                       const std::function<Vide(const Descripteur& fd)>& remplir);

// Removes the temporary files with fresh names that writes of `chemin`
// interrupted by a crash or a kill left next to it. A write of `chemin`
// running at the same moment then fails.
void effacer_temporaires(const std::filesystem::path& chemin);

enum class Liens { refuser, suivre };
// How a directory at the path is refused: as any other file that is not a
// regular one, or with the system's own text for a directory (EISDIR).
enum class Dossiers { pas_ordinaires, texte_systeme };

// Opens a regular file for reading. The open never blocks (a FIFO or a
// device is refused, not waited for) and, with Liens::refuser, a symbolic
// link at `chemin` is refused. Errors: the system's description, "pas un
// fichier ordinaire".
Resultat<Descripteur> ouvrir_fichier_ordinaire(const std::filesystem::path& chemin, Liens liens = Liens::refuser,
                                               Dossiers dossiers = Dossiers::pas_ordinaires);

// Reads a whole regular file (opened as above) of at most `taille_max`
// bytes. Errors: those of the opening, the system's description,
// `trop_grand` for a larger file.
Resultat<std::string> lire_fichier_ordinaire(const std::filesystem::path& chemin, std::size_t taille_max,
                                             Liens liens = Liens::refuser,
                                             std::string_view trop_grand = "fichier trop grand",
                                             Dossiers dossiers = Dossiers::pas_ordinaires);

}  // namespace pondhaven
