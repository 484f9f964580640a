// plugin:image: the images a page makes from raw RGBA pixels, from encoded
// bytes (PNG, JPEG, GIF, BMP, ICO, SVG) or from a file of its bundle or of
// the application's own directories; their pixels and their size. Each one
// is an ImagePage of the calling window's resources, which menus and page
// tray icons show.
//
// Encoded bytes are outside input. Their header is read and bounded first
// (core/images.hpp): the format it shows picks the one decoder that reads
// them, and a size over the bounds is refused before any decoder runs. The
// decoder's own announcement of the size is checked again before it
// allocates anything.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "common/fichiers.hpp"
#include "core/images.hpp"
#include "platform/commandes_framework.hpp"
#include "platform/garde_rappel.hpp"
#include "platform/image_page.hpp"

namespace pondhaven::plateforme {
namespace {

struct GardeTaille {
    FormatImage format;
    std::optional<std::string> refus;
    std::vector<bool> lignes;  // the rows the decoder has written
};

// Decoders that write the pixbuf row by row as the bytes come, before the
// end of the data: what they have not reached would be the allocator's
// leftovers.
bool decode_par_lignes(FormatImage format) {
    return format == FormatImage::Png || format == FormatImage::Bmp || format == FormatImage::Ico ||
           format == FormatImage::Jpeg;
}
// Those that leave rows unwritten when the data stops short (the JPEG
// decoder fills them itself, as every viewer shows a cut JPEG).
bool lignes_a_verifier(FormatImage format) { return format != FormatImage::Jpeg && decode_par_lignes(format); }

// The decoder has read the size and allocates nothing yet. A raster image
// over the bounds is stopped here (a size of 0 ends the load); an SVG is
// drawn at a size within them.
void sur_taille_preparee(GdkPixbufLoader* chargeur, int largeur, int hauteur, gpointer donnees) {
    garde_rappel("taille d'une image", [&] {
        auto* garde = static_cast<GardeTaille*>(donnees);
        if (garde->format == FormatImage::Svg) {
            if (auto taille = taille_svg_bornee(largeur, hauteur)) {
                if (taille->largeur != largeur || taille->hauteur != hauteur)
                    gdk_pixbuf_loader_set_size(chargeur, taille->largeur, taille->hauteur);
                return;
            }
            garde->refus = "image SVG sans taille (" + std::to_string(largeur) + " x " + std::to_string(hauteur) + ")";
        } else if (auto v = verifier_dimensions(largeur < 0 ? 0 : largeur, hauteur < 0 ? 0 : hauteur); !v) {
            garde->refus = v.erreur();
        } else {
            return;
        }
        gdk_pixbuf_loader_set_size(chargeur, 0, 0);
    });
}

// The pixbuf is allocated, nothing written yet: it starts blank, so that
// rows a cut image never reaches hold no leftover memory.
void sur_zone_preparee(GdkPixbufLoader* chargeur, gpointer donnees) {
    garde_rappel("image allouee", [&] {
        auto* garde = static_cast<GardeTaille*>(donnees);
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(chargeur);
        if (!pixbuf || !decode_par_lignes(garde->format)) return;
        gdk_pixbuf_fill(pixbuf, 0);
        garde->lignes.assign(static_cast<std::size_t>(gdk_pixbuf_get_height(pixbuf)), false);
    });
}

void sur_zone_ecrite(GdkPixbufLoader*, int, int y, int, int hauteur, gpointer donnees) {
    garde_rappel("image ecrite", [&] {
        auto& lignes = static_cast<GardeTaille*>(donnees)->lignes;
        const std::size_t debut = static_cast<std::size_t>(std::max(0, y));
        const std::size_t fin = std::min(lignes.size(), static_cast<std::size_t>(std::max(0, y + hauteur)));
        for (std::size_t i = debut; i < fin; ++i) lignes[i] = true;
    });
}

// A pixbuf of 8-bit RGBA samples: the decoded one when it is, else a copy
// with an opaque alpha channel.
Resultat<GObjectPtr<GdkPixbuf>> en_rgba(GdkPixbuf* pixbuf) {
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return erreur("image dans un format de pixels inattendu");
    if (gdk_pixbuf_get_has_alpha(pixbuf) && gdk_pixbuf_get_n_channels(pixbuf) == 4)
        return GObjectPtr<GdkPixbuf>::ajouter_ref(pixbuf);
    GObjectPtr<GdkPixbuf> avec_alpha(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
    if (!avec_alpha) return erreur("memoire insuffisante pour l'image");
    return avec_alpha;
}

Resultat<GObjectPtr<GdkPixbuf>> decoder(std::string_view octets) {
    PONDHAVEN_ESSAYER(EnteteImage entete, lire_entete_image(octets));
    const std::string format(nom_format(entete.format));
    GErreur e;
    GObjectPtr<GdkPixbufLoader> chargeur(gdk_pixbuf_loader_new_with_type(format.c_str(), e.adresse()));
    if (!chargeur) return erreur("image " + format + " : pas de decodeur (" + e.message() + ")");
    GardeTaille garde{entete.format, std::nullopt, {}};
    const gulong signaux[] = {
        g_signal_connect(chargeur.get(), "size-prepared", G_CALLBACK(sur_taille_preparee), &garde),
        g_signal_connect(chargeur.get(), "area-prepared", G_CALLBACK(sur_zone_preparee), &garde),
        g_signal_connect(chargeur.get(), "area-updated", G_CALLBACK(sur_zone_ecrite), &garde),
    };
    const bool ecrit = gdk_pixbuf_loader_write(chargeur.get(), reinterpret_cast<const guchar*>(octets.data()),
                                               octets.size(), e.adresse());
    std::string probleme = ecrit ? std::string() : e.message();
    // Closed in every case: a loader is never let go half fed.
    const bool ferme = gdk_pixbuf_loader_close(chargeur.get(), ecrit ? e.adresse() : nullptr);
    if (ecrit && !ferme) probleme = e.message();
    for (gulong signal : signaux) g_signal_handler_disconnect(chargeur.get(), signal);
    if (garde.refus) return erreur(*garde.refus);
    if (!ecrit || !ferme) return erreur("image " + format + " illisible : " + probleme);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(chargeur.get());
    if (!pixbuf) return erreur("image " + format + " illisible");
    PONDHAVEN_VERIFIER(verifier_dimensions(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)));
    // Garbage after a valid header, or data cut short, leaves rows that the
    // decoder never wrote although it reports no error.
    if (lignes_a_verifier(entete.format) &&
        (garde.lignes.size() != static_cast<std::size_t>(gdk_pixbuf_get_height(pixbuf)) ||
         std::find(garde.lignes.begin(), garde.lignes.end(), false) != garde.lignes.end()))
        return erreur("image " + format + " incomplete : ses donnees s'arretent ou sont abimees");
    return en_rgba(pixbuf);
}

Resultat<GObjectPtr<GdkPixbuf>> depuis_rgba(const std::string& pixels, std::uint32_t largeur, std::uint32_t hauteur) {
    PONDHAVEN_VERIFIER(verifier_rgba(pixels.size(), largeur, hauteur));
    const int l = static_cast<int>(largeur), h = static_cast<int>(hauteur);
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, l, h));
    if (!pixbuf) return erreur("memoire insuffisante pour l'image");
    const std::size_t ligne = std::size_t(largeur) * 4;
    const int pas = gdk_pixbuf_get_rowstride(pixbuf.get());
    guchar* destination = gdk_pixbuf_get_pixels(pixbuf.get());
    for (int y = 0; y < h; ++y) std::memcpy(destination + std::size_t(y) * pas, pixels.data() + y * ligne, ligne);
    return pixbuf;
}

// The pixels row after row, without the padding of each row.
std::string pixels_rgba(GdkPixbuf* pixbuf) {
    const std::size_t largeur = gdk_pixbuf_get_width(pixbuf), hauteur = gdk_pixbuf_get_height(pixbuf);
    const std::size_t pas = gdk_pixbuf_get_rowstride(pixbuf), ligne = largeur * 4;
    const guint8* source = gdk_pixbuf_read_pixels(pixbuf);
    std::string pixels(ligne * hauteur, '\0');
    for (std::size_t y = 0; y < hauteur; ++y) std::memcpy(pixels.data() + y * ligne, source + y * pas, ligne);
    return pixels;
}

// The bytes of `chemin`: a key of the page bundle, else a file of the
// application's own directories.
Resultat<std::string> lire_chemin(ApplicationGtk& app, const std::string& chemin) {
    const bool absolu = chemin.starts_with('/');
    if (auto cle = cle_de_bundle(chemin))
        if (auto octets = app.options().pages->chercher(*cle)) {
            if (octets->size() > kImageEncodeeMax) return erreur("image " + chemin + " : trop longue");
            return std::string(*octets);
        }
    if (!absolu) return erreur("image " + chemin + " : introuvable dans les pages");
    auto permis =
        chemin_image_permis(chemin, dossiers_images(variables_du_processus(), app.configuration().identifiant));
    if (!permis) return erreur("image " + chemin + " : " + permis.erreur());
    auto octets = lire_fichier_ordinaire(*permis, kImageEncodeeMax, Liens::refuser, "trop longue");
    if (!octets) return erreur("image " + chemin + " : " + octets.erreur());
    return std::move(*octets);
}

Resultat<Rid> numeroter(ApplicationGtk& app, const ContexteAppel& c, Resultat<GObjectPtr<GdkPixbuf>> pixbuf) {
    if (!pixbuf) return erreur(pixbuf.erreur());
    return app.ressources().ajouter(c.label, std::make_shared<ImagePage>(std::move(*pixbuf)));
}

ArgumentType<std::string> arg_octets(std::string cle, std::size_t taille_max) {
    return {std::move(cle), [taille_max](const Json* valeur) { return lire_octets_page(valeur, taille_max); }};
}
ArgumentType<std::uint32_t> arg_cote(std::string cle) { return {std::move(cle), lire_cote}; }
ArgumentType<Rid> arg_numero(std::string cle) { return {std::move(cle), lire_rid}; }
// A boolean that is false when absent or null.
ArgumentType<bool> arg_option(std::string cle) {
    return {std::move(cle), [](const Json* valeur) -> Resultat<bool> {
                if (!valeur || valeur->is_null()) return false;
                if (valeur->is_boolean()) return valeur->get<bool>();
                return erreur("un booleen");
            }};
}

}  // namespace

void ajouter_commandes_image(TableCommandes& table, ApplicationGtk& app) {
    const auto sync = ModeCommande::Sync;
    table.ajouter(
        lier("plugin:image|new", sync, etats(),
             arguments(arg_octets("rgba", kImageDecodeeMax), arg_cote("width"), arg_cote("height")),
             [&app](const ContexteAppel& c, std::string pixels, std::uint32_t largeur, std::uint32_t hauteur) {
                 return numeroter(app, c, depuis_rgba(pixels, largeur, hauteur));
             }));
    table.ajouter(
        lier("plugin:image|from_bytes", sync, etats(), arguments(arg_octets("bytes", kImageEncodeeMax)),
             [&app](const ContexteAppel& c, std::string octets) { return numeroter(app, c, decoder(octets)); }));
    table.ajouter(lier("plugin:image|from_path", sync, etats(), arguments(arg_chaine("path")),
                       [&app](const ContexteAppel& c, std::string chemin) -> Resultat<Rid> {
                           PONDHAVEN_ESSAYER(std::string octets, lire_chemin(app, chemin));
                           auto pixbuf = decoder(octets);
                           if (!pixbuf) return erreur("image " + chemin + " : " + pixbuf.erreur());
                           return numeroter(app, c, std::move(pixbuf));
                       }));
    table.ajouter(lier("plugin:image|rgba", sync, etats(), arguments(arg_numero("rid"), arg_option("base64")),
                       [&app](const ContexteAppel& c, Rid rid, bool base64) -> Resultat<Json> {
                           PONDHAVEN_ESSAYER(
                               auto image, app.ressources().trouver_de<ImagePage>(c.label, rid, GenreRessource::Image));
                           return octets_en_json(pixels_rgba(image->pixbuf()), base64);
                       }));
    table.ajouter(lier("plugin:image|size", sync, etats(), arguments(arg_numero("rid")),
                       [&app](const ContexteAppel& c, Rid rid) -> Resultat<Json> {
                           PONDHAVEN_ESSAYER(
                               auto image, app.ressources().trouver_de<ImagePage>(c.label, rid, GenreRessource::Image));
                           return Json{{"width", image->largeur()}, {"height", image->hauteur()}};
                       }));
}

}  // namespace pondhaven::plateforme
