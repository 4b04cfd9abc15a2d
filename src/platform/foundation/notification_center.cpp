/*
 * Delivers notifications synchronously: the addObserver forms store entries in one mutex-guarded
 * list, and the post forms end in post(const Notification &), which picks the matching entries
 * under the lock and calls them after releasing it.
 */
#include "platform/foundation/notification_center.h"

#include <algorithm>

namespace platform {

NotificationCenter &NotificationCenter::defaultCenter() {
    // Allocated once and not deleted, so it stays usable by code running during process exit.
    static NotificationCenter *center = new NotificationCenter;
    return *center;
}

int NotificationCenter::addObserver(const std::string &name, Observer fn) {
    auto wrapped = [fn = std::move(fn)](const Notification &n) { fn(n.name, n.userInfo); };
    return addObserver(name, nullptr, std::move(wrapped));
}

int NotificationCenter::addObserver(const std::string &name, const ObjectPtr &object, NotificationObserver fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is kept apart from the weak pointer because an expired pointer alone would look
    // like an observer that asked for no object.
    Entry e{++next_, name, object != nullptr, object, std::make_shared<NotificationObserver>(std::move(fn))};
    entries_.push_back(std::move(e));
    return next_;
}

void NotificationCenter::removeObserver(int token) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry &e) { return e.token == token; }),
                   entries_.end());
}

void NotificationCenter::post(const std::string &name, const Value &info) { post(Notification{name, nullptr, info}); }

void NotificationCenter::post(const std::string &name, const ObjectPtr &object, const Value &info) {
    post(Notification{name, object, info});
}

void NotificationCenter::post(const Notification &n) {
    // Observers run outside the lock, so they may add or remove observers.
    std::vector<std::shared_ptr<NotificationObserver>> fns;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto &e : entries_) {
            if (!e.name.empty() && e.name != n.name) continue;
            if (e.filtered) {
                // Compared by identity; an observed object that has gone
                // matches nothing.
                ObjectPtr held = e.object.lock();
                if (!held || held != n.object) continue;
            }
            // Sharing the callable keeps it alive if its entry is removed meanwhile; an observer
            // removed after this point is still called for this notification.
            fns.push_back(e.fn);
        }
    }
    for (auto &fn : fns) (*fn)(n);
}

} // namespace platform
