/*
 * Remembers each name in a locked set and logs new ones; the lock is released before the log call.
 */
#include "app/shell/NotAvailable.h"

#include <mutex>
#include <set>

#include "platform/foundation/log.h"

bool shellNotAvailable(const std::string &what) {
    static std::mutex lock;
    static std::set<std::string> told;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!told.insert(what).second) return false;
    }
    platform::appLog("%s is not available yet\n", what.c_str());
    return true;
}
