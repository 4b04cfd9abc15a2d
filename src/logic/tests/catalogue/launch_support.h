// What the launch-poster and feedback tests share: the screen hears their
// answers too, and a network source whose reachability a test sets.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "test_support/catalogue_fixture.h"
#include "platform/net/reachability.h"

namespace catalogue_test {

// The screen also records these answers (added once per process).
inline void listenTo(const std::vector<std::string> &selectors) {
    static std::mutex lock;
    static std::vector<std::string> added;
    std::lock_guard<std::mutex> guard(lock);
    for (const std::string &sel : selectors) {
        bool known = false;
        for (const std::string &a : added) known = known || a == sel;
        if (known) continue;
        added.push_back(sel);
        Screen::staticClass().addMethod(platform::Selector(sel), {[sel](platform::Object &o, const Value &v) {
                                                                      static_cast<Screen &>(o).add(sel, v);
                                                                      return Value();
                                                                  },
                                                                  false});
        cv_protoRegHandlerOf(world().screen, platform::Selector(sel));
    }
}

// A network that is up (a default route through eth0) or down.
class FixedNetSource : public platform::NetSource {
public:
    explicit FixedNetSource(bool up) : m_up(up) {}
    bool snapshot(platform::NetSnapshot &out) override {
        out = platform::NetSnapshot();
        out.interfaces.push_back({"lo", true, true, {"127.0.0.1"}});
        if (m_up) {
            out.interfaces.push_back({"eth0", true, false, {"10.9.8.7"}});
            out.defaultRouteInterface = "eth0";
        }
        return true;
    }
    int openChangeDescriptor() override { return -1; }
    void drainChanges(int) override {}
    void closeChangeDescriptor(int) override {}

private:
    bool m_up;
};

// Puts a network source in place for one scope.
class NetworkIs {
public:
    explicit NetworkIs(bool up) { platform::setNetSource(std::make_shared<FixedNetSource>(up)); }
    ~NetworkIs() { platform::setNetSource(nullptr); }
};

} // namespace catalogue_test
