/*
 * Reads and writes whole files in binary mode, and runs an action against a deadline. ecrire and
 * creer_fifo throw on failure, while lire and droits report it through their return value.
 * finit_a_temps works on a second thread and, once the limit has passed, keeps stirring the FIFOs
 * until that thread has ended.
 */
#include "fichiers_essai.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace pondhaven::test {

std::optional<std::string> lire(const std::filesystem::path& chemin) {
    std::ifstream flux(chemin, std::ios::binary);
    if (!flux) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(flux)), std::istreambuf_iterator<char>());
}

void ecrire(const std::filesystem::path& chemin, const std::string& contenu, std::filesystem::perms droits) {
    if (chemin.has_parent_path()) std::filesystem::create_directories(chemin.parent_path());
    {
        std::ofstream flux(chemin, std::ios::binary | std::ios::trunc);
        flux << contenu;
        // Closing here flushes the buffer, so an error that shows only on the last write reaches
        // the check below; the destructor would hide it.
        flux.close();
        if (!flux) throw std::runtime_error("ecriture impossible : " + chemin.string());
    }
    // Set explicitly, so the umask does not decide the final mode.
    std::filesystem::permissions(chemin, droits);
}

unsigned droits(const std::filesystem::path& chemin) {
    struct stat infos {};
    if (::lstat(chemin.c_str(), &infos) != 0) return 0;
    return infos.st_mode & 07777;
}

void creer_fifo(const std::filesystem::path& chemin) {
    if (::mkfifo(chemin.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + chemin.string());
}

bool finit_a_temps(const std::function<void()>& action, const std::vector<std::filesystem::path>& fifos,
                   std::chrono::seconds limite) {
    // A write into a FIFO whose reader has gone fails instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    auto fin = std::async(std::launch::async, action);
    if (fin.wait_for(limite) == std::future_status::ready) {
        // Passes on an exception thrown by the action.
        fin.get();
        return true;
    }
    while (fin.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        for (const auto& fifo : fifos) {
            // Opening for both sides does not wait for a peer, and the pause leaves the stuck
            // thread time to get past its own open before the close.
            const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (fd >= 0) ::close(fd);
        }
    }
    fin.get();
    return false;
}

}  // namespace pondhaven::test
