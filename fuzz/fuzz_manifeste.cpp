// The interface manifest, parsed from any text. Properties: a manifest is
// accepted exactly when the text is one strict JSON object, without a
// byte-order mark, whose "version", "url" and "signature" are strings, and
// then holds those three strings; written back as JSON it reads the same.
#include <cstdint>

#include "common/json.hpp"
#include "interface/veille.hpp"
#include "outils.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    using namespace pondhaven;
    const std::string_view texte = fuzz::vue(donnees, taille);
    const auto manifeste = lire_manifeste(texte);
    const auto json = lire_json_strict(texte);
    const auto chaine = [&](const char* cle) {
        return json && json->is_object() && json->contains(cle) && (*json)[cle].is_string();
    };
    const bool attendu =
        !texte.starts_with("\xEF\xBB\xBF") && chaine("version") && chaine("url") && chaine("signature");
    EXIGER(manifeste.ok() == attendu);
    if (!manifeste) return 0;
    EXIGER((*json)["version"].get<std::string>() == manifeste->version);
    EXIGER((*json)["url"].get<std::string>() == manifeste->url);
    EXIGER((*json)["signature"].get<std::string>() == manifeste->signature);
    const std::string ecrit =
        texte_json(Json{{"version", manifeste->version}, {"url", manifeste->url}, {"signature", manifeste->signature}});
    const auto relu = lire_manifeste(ecrit);
    EXIGER_DETAIL(relu.ok(), ecrit);
    EXIGER(relu->version == manifeste->version && relu->url == manifeste->url &&
           relu->signature == manifeste->signature);
    return 0;
}
