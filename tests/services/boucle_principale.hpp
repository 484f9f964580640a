// The GLib default main context iterated on a thread of its own, as the
// shell's GTK main thread does all along: the keyring's proxies, built on
// workers, get their bus signals there (the name changing owner among them).
// Shared by the service tests and the service commands' benchmark.
#pragma once

#include <glib.h>

#include <thread>

#include "platform/gobject.hpp"

namespace pondhaven {

class BouclePrincipale {
public:
    BouclePrincipale() : m_boucle(g_main_loop_new(nullptr, FALSE)) {
        m_fil = std::thread([this] { g_main_loop_run(m_boucle.get()); });
    }
    ~BouclePrincipale() {
        g_main_loop_quit(m_boucle.get());
        m_fil.join();
    }
    BouclePrincipale(const BouclePrincipale&) = delete;
    BouclePrincipale& operator=(const BouclePrincipale&) = delete;

private:
    plateforme::GMainLoopPtr m_boucle;
    std::thread m_fil;
};

}  // namespace pondhaven
