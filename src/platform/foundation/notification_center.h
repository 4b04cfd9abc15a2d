// A synchronous notification centre: post() calls every observer of the name
// at once on the posting thread, in the order they were added.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace platform {

class NotificationCenter {
public:
    using Observer = std::function<void(const std::string &name, const Value &info)>;
    static NotificationCenter &defaultCenter();

    // An empty name observes every notification. Returns a token for removal.
    int addObserver(const std::string &name, Observer fn);
    void removeObserver(int token);
    void post(const std::string &name, const Value &info = Value());

private:
    struct Entry {
        int token;
        std::string name;
        std::shared_ptr<Observer> fn;
    };
    std::mutex mutex_;
    int next_ = 0;
    std::vector<Entry> entries_;
};

} // namespace platform
