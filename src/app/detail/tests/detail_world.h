// What the detail page suites share: the application launched against the
// demo catalogue service (the channel pages' world), and helpers that open
// a demo title's detail page through its presenter as the address scheme
// and the browse pages do, wait for its stages, and close it again.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/detail/DetailPlayerViewController.h"
#include "app/detail/VideoDetail.h"
#include "channel_world.h"
#include "framework/CV/CVFramework.h"
#include "logic/LMProtoCenter.h"
#include "service/Deprecated/MovieData.h"

namespace detail_test {

class DetailSuite : public channel_test::ChannelSuite {
protected:
    static void SetUpTestSuite() { launchForChannels(); }
    void SetUp() override;
    void TearDown() override;

    // A record of a demo title as the address scheme makes it: the movie id
    // and the detail address built from id and type.
    static std::shared_ptr<MovieData> record(int movieId, int movieType);
    // Opens the record's page from source with sender (nil by default) and
    // settles; the zoom (if any) plays on the clock, and the page's view
    // joins the root view at its end.
    std::shared_ptr<VideoDetail> show(const std::shared_ptr<MovieData> &movie, unsigned source = 10,
                                      const std::shared_ptr<platform::View> &sender = nullptr);
    // Opens the demo title and waits until its episode answer was handled
    // (its episode count is known) or a box is on screen, and its page is in
    // the root view.
    std::shared_ptr<DetailPlayerViewController> open(int movieId, int movieType, unsigned source = 10);
    std::shared_ptr<DetailPlayerViewController> open(const std::shared_ptr<MovieData> &movie, unsigned source = 10);
    // Until the page's comment answer came.
    static bool waitComments(const std::shared_ptr<DetailPlayerViewController> &page);
    // Closes the page as its back button does and lets the shrink end.
    static void close(const std::shared_ptr<VideoDetail> &presenter);
    // Runs the virtual clock forward (animations, timers).
    static void advance(double seconds);

    std::shared_ptr<VideoDetail> presenter_;
};

// A getter or request of the protocol centre replaced for a test: the
// centre's own method comes back at the end of the test.
class CentreOverlay {
public:
    using Fn = std::function<platform::Value(const platform::Value &param)>;
    ~CentreOverlay() { restore(); }
    void set(const char *sel, Fn fn) {
        platform::Class &c = LMProtoCenter::staticClass();
        const platform::Selector s(sel);
        if (!saved_.count(sel)) saved_[sel] = c.findMethod(s);
        c.addMethod(s, {[fn](platform::Object &, const platform::Value &a) { return fn(a); }, true});
    }
    // The centre's own method, to call through.
    platform::Value original(const char *sel, const platform::Value &param) {
        auto m = saved_.count(sel) ? saved_[sel] : LMProtoCenter::staticClass().findMethod(platform::Selector(sel));
        auto centre = CVFramework::getObj()->protoCenter();
        return m && centre ? m->fn(*centre, param) : platform::Value();
    }
    // One method back.
    void restore(const char *sel) {
        auto it = saved_.find(sel);
        if (it == saved_.end()) return;
        if (it->second) LMProtoCenter::staticClass().addMethod(platform::Selector(sel), *it->second);
        saved_.erase(it);
    }
    void restore() {
        platform::Class &c = LMProtoCenter::staticClass();
        for (auto &[sel, m] : saved_)
            if (m) c.addMethod(platform::Selector(sel), *m);
        saved_.clear();
    }

private:
    std::map<std::string, std::shared_ptr<const platform::Method>> saved_;
};

} // namespace detail_test
