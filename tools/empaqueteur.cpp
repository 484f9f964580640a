// Build-time generator of the compiled-in page bundle: reads the page
// directory, prepares the pages exactly as a downloaded package is prepared,
// and writes the compressed bundle.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/fichiers.hpp"
#include "core/bundle.hpp"
#include "interface/pages.hpp"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc != 3) {
        std::cerr << "usage : empaqueteur <dossier des pages> <bundle>\n";
        return 2;
    }
    const fs::path racine = argv[1];
    if (!fs::is_directory(racine)) {
        std::cerr << "dossier des pages introuvable : " << racine << "\n";
        return 1;
    }
    pondhaven::ContenuBundle contenu;
    for (const auto& entree : fs::recursive_directory_iterator(racine)) {
        if (!entree.is_regular_file()) continue;
        std::ifstream fichier(entree.path(), std::ios::binary);
        std::ostringstream octets;
        octets << fichier.rdbuf();
        std::string cle = "/";
        cle += fs::relative(entree.path(), racine).generic_string();
        contenu.fichiers[cle] = octets.str();
    }
    if (!contenu.fichiers.count("/index.html")) {
        std::cerr << "le bundle n'a pas de index.html : " << racine << "\n";
        return 1;
    }
    auto empreintes = pondhaven::preparer_pages(contenu.fichiers);
    contenu.empreintes_scripts = std::move(empreintes.empreintes_scripts);
    contenu.empreintes_pages = std::move(empreintes.empreintes_pages);
    auto encode = pondhaven::encoder_bundle(contenu);
    if (!encode) {
        std::cerr << encode.erreur() << "\n";
        return 1;
    }
    // Replaced whole: a generator killed half-way must not leave a truncated
    // bundle that looks newer than its pages to the next build.
    if (auto ecrit = pondhaven::ecrire_fichier_atomique(argv[2], encode.valeur(), 0644); !ecrit) {
        std::cerr << "bundle non ecrit : " << argv[2] << " : " << ecrit.erreur() << "\n";
        return 1;
    }
    return 0;
}
