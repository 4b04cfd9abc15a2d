// A synchronous notification centre: post() calls every observer of the name
// at once on the posting thread, in the order they were added.
//
// A notification has a name, the object that posted it (or none) and user
// information (nil when there is none). An observer may ask only for the
// notifications of one posting object; the centre holds that object weakly.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

namespace platform {

struct Notification {
    std::string name;
    ObjectPtr object; // the posting object, or null
    Value userInfo;   // nil when the notification has none
};

class NotificationCenter {
public:
    using Observer = std::function<void(const std::string &name, const Value &info)>;
    using NotificationObserver = std::function<void(const Notification &)>;
    static NotificationCenter &defaultCenter();

    // An empty name observes every notification. Returns a token for removal.
    int addObserver(const std::string &name, Observer fn);
    // The same, handed the whole notification. With an object, only the
    // notifications posted with that object reach fn; null takes any object.
    int addObserver(const std::string &name, const ObjectPtr &object, NotificationObserver fn);
    void removeObserver(int token);

    void post(const std::string &name, const Value &info = Value());
    void post(const std::string &name, const ObjectPtr &object, const Value &info = Value());
    template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
    void post(const std::string &name, const std::shared_ptr<T> &object, const Value &info = Value()) {
        post(name, ObjectPtr(object), info);
    }
    void post(const Notification &n);

private:
    struct Entry {
        int token;
        std::string name;
        bool filtered = false;            // only notifications of one object
        std::weak_ptr<Object> object;     // that object, held weakly
        std::shared_ptr<NotificationObserver> fn;
    };
    std::mutex mutex_;
    int next_ = 0;
    std::vector<Entry> entries_;
};

} // namespace platform
