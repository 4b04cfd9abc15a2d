/*
 * Keeps one process-wide opener, guarded by a mutex, through which addresses are opened.
 */
#include "platform/foundation/url_opener.h"

#include <memory>
#include <mutex>

namespace platform {

namespace {
std::mutex g_openerMutex;
std::shared_ptr<URLOpener> g_opener;
} // namespace

void setURLOpener(URLOpener opener) {
    std::lock_guard<std::mutex> lock(g_openerMutex);
    g_opener = opener ? std::make_shared<URLOpener>(std::move(opener)) : nullptr;
}

bool openURL(const std::string &url) {
    std::shared_ptr<URLOpener> opener;
    {
        std::lock_guard<std::mutex> lock(g_openerMutex);
        opener = g_opener;
    }
    // Called outside the lock, so an opener may call setURLOpener; without one, the answer is
    // false.
    return opener && (*opener)(url);
}

} // namespace platform
