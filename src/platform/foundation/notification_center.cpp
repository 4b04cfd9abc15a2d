#include "platform/foundation/notification_center.h"

#include <algorithm>

namespace platform {

NotificationCenter &NotificationCenter::defaultCenter() {
    static NotificationCenter *center = new NotificationCenter;
    return *center;
}

int NotificationCenter::addObserver(const std::string &name, Observer fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({++next_, name, std::make_shared<Observer>(std::move(fn))});
    return next_;
}

void NotificationCenter::removeObserver(int token) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry &e) { return e.token == token; }),
                   entries_.end());
}

void NotificationCenter::post(const std::string &name, const Value &info) {
    // Observers run outside the lock, so they may add or remove observers.
    std::vector<std::shared_ptr<Observer>> fns;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto &e : entries_)
            if (e.name.empty() || e.name == name) fns.push_back(e.fn);
    }
    for (auto &fn : fns) (*fn)(name, info);
}

} // namespace platform
