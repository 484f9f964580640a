// An image a page made (plugin:image|...): a decoded RGBA pixbuf, numbered in
// the application's resource table. Menu items and page tray icons show it.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <utility>

#include "core/ressources.hpp"
#include "platform/gobject.hpp"

namespace pondhaven::plateforme {

class ImagePage final : public Ressource {
public:
    // Takes a pixbuf with an alpha channel, 8 bits per sample.
    explicit ImagePage(GObjectPtr<GdkPixbuf> pixbuf) : m_pixbuf(std::move(pixbuf)) {}
    GenreRessource genre() const override { return GenreRessource::Image; }

    GdkPixbuf* pixbuf() const { return m_pixbuf.get(); }
    int largeur() const { return gdk_pixbuf_get_width(m_pixbuf.get()); }
    int hauteur() const { return gdk_pixbuf_get_height(m_pixbuf.get()); }

private:
    GObjectPtr<GdkPixbuf> m_pixbuf;
};

}  // namespace pondhaven::plateforme
