// The test driver: time, draining, finding views and the tree dump; and the
// headless models that moved into the view library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/foundation/perform.h"
#include "platform/ui/driver.h"
#include "platform/ui/label.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/ui_models.h"

using namespace platform;

TEST(Driver, AdvanceFiresTimersAtTheirOwnTimesInOrder) {
    Driver driver;
    const TimePoint start = driver.clock().now();
    std::vector<std::pair<std::string, double>> fired;
    auto at = [&](const char *name) {
        return [&, name] { fired.emplace_back(name, std::chrono::duration<double>(driver.clock().now() - start).count()); };
    };
    RunLoop::main().addTimer(seconds(0.5), false, at("b"));
    RunLoop::main().addTimer(seconds(0.2), false, at("a"));
    RunLoop::main().addTimer(seconds(1.5), false, at("late"));
    driver.advance(1.0);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0].first, "a");
    EXPECT_DOUBLE_EQ(fired[0].second, 0.2);
    EXPECT_EQ(fired[1].first, "b");
    EXPECT_DOUBLE_EQ(fired[1].second, 0.5);
    EXPECT_DOUBLE_EQ(std::chrono::duration<double>(driver.clock().now() - start).count(), 1.0);
    driver.advance(0.5);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_DOUBLE_EQ(fired[2].second, 1.5);

    const Date d = Date::fromTimeIntervalSince1970(1.4e9);
    driver.setDate(d);
    driver.advance(2);
    EXPECT_EQ(Date::now().timeIntervalSinceDate(d), 2);
}

TEST(Driver, RunUntilIdleDrainsGlobalQueuesAndTheirMainHops) {
    Driver driver;
    std::vector<std::string> steps;
    std::atomic<bool> decoded{false};
    // A cell decoding a poster: work on a global queue, a synchronous hop to
    // the main thread, then a queued one.
    dispatchAsync(DispatchPriority::Default, [&] {
        decoded = true;
        dispatchMainSync([&] { steps.push_back("sync hop"); });
        dispatchMain([&] { steps.push_back("queued hop"); });
    });
    EXPECT_TRUE(driver.runUntilIdle());
    EXPECT_TRUE(decoded);
    EXPECT_EQ(steps, (std::vector<std::string>{"sync hop", "queued hop"}));
    EXPECT_EQ(dispatchPendingCount(), 0u);
}

TEST(Driver, RunUntilIdleEndsAtItsLimitWhileWorkKeepsComing) {
    Driver driver;
    // Main-loop work that posts itself again, as frames keep coming while a
    // video plays on a loaded machine; it stops by itself long after the
    // limit, so a run that waited for the loop to go quiet returns true late.
    using clock = std::chrono::steady_clock;
    const auto stopAt = clock::now() + std::chrono::seconds(30);
    auto keepComing = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weak = keepComing;
    *keepComing = [weak, stopAt] {
        if (clock::now() >= stopAt) return;
        if (auto again = weak.lock()) dispatchMain(*again);
    };
    dispatchMain(*keepComing);
    EXPECT_FALSE(driver.runUntilIdle(0.2));
    EXPECT_LT(clock::now(), stopAt) << "the run waited for the work to stop";
    keepComing.reset();
    EXPECT_TRUE(driver.runUntilIdle());
}

TEST(Driver, AClockFollowingRealTimeFallsBehindWorkThatCannotKeepUp) {
    Driver driver;
    // A frame every 1/60 s of the clock that costs 0.15 s of real time, as
    // an animation's frames cost on a loaded machine; a wait keeps the clock
    // in step with real time until a condition that never holds, for 3 s.
    using clock = std::chrono::steady_clock;
    int frames = 0;
    auto frame = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weak = frame;
    *frame = [&frames, weak] {
        ++frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (auto again = weak.lock()) RunLoop::main().addTimer(seconds(1.0 / 60), false, *again);
    };
    RunLoop::main().addTimer(seconds(1.0 / 60), false, *frame);
    const auto start = clock::now();
    auto last = start;
    double longestStep = 0;
    while (std::chrono::duration<double>(clock::now() - start).count() < 3.0) {
        RunLoop::main().runOnce(std::chrono::milliseconds(10));
        const auto now = clock::now();
        driver.followRealTime(std::chrono::duration<double>(now - last).count());
        last = now;
        longestStep = std::max(longestStep, std::chrono::duration<double>(clock::now() - now).count());
    }
    frame.reset();
    // A step fires at most a quarter second of frames (15 here, 2.25 s); a
    // clock moved by all the real time each step took would fire nine times
    // more frames at every step (81 frames, 12 s, at the fourth).
    EXPECT_GT(frames, 0);
    EXPECT_LT(longestStep, 6.0);
    EXPECT_LT(std::chrono::duration<double>(clock::now() - start).count(), 12.0);
}

TEST(Driver, FindsViewsAndDumpsTheTree) {
    Driver driver;
    auto page = std::make_shared<View>(Rect{0, 64, 1024, 640});
    page->setTag(200);
    auto cell = std::make_shared<View>(Rect{10, 20, 250, 350});
    cell->setTag(7);
    auto title = std::make_shared<Label>(Rect{0, 300, 250, 20});
    title->setTag(202);
    title->setText("大话西游");
    driver.window()->addSubview(page);
    page->addSubview(cell);
    cell->addSubview(title);
    EXPECT_EQ(driver.viewWithTagPath({200, 7, 202}), title);
    EXPECT_EQ(driver.viewWithTagPath({200, 99, 202}), nullptr);
    EXPECT_EQ(driver.viewsOfClass("UILabel"), (std::vector<ViewPtr>{title}));
    EXPECT_EQ(driver.viewsOfClass("UIView").size(), 2u); // exact class only
    EXPECT_EQ(driver.viewsKindOf(View::staticClass()).size(), 4u); // with the window and the label
    EXPECT_EQ(driver.frameInWindow(*title), (Rect{10, 384, 250, 20}));
    const std::string dump = driver.dumpTree();
    EXPECT_NE(dump.find("UIWindow {{0, 0}, {1024, 768}}"), std::string::npos) << dump;
    EXPECT_NE(dump.find("      UILabel {{0, 300}, {250, 20}} tag=202 text=\"大话西游\""), std::string::npos) << dump;
}

namespace {
class Recorder : public Object {
    PLATFORM_DECLARE_CLASS(Recorder)
public:
    std::vector<std::string> events;
    void clicked(const Value &v) { events.push_back("clicked " + std::to_string(v.at(1).intValue())); }
    void dismissed(const Value &v) { events.push_back("dismissed " + std::to_string(v.at(1).intValue())); }
    void pressed(const Value &) { events.push_back("pressed"); }
};
PLATFORM_DEFINE_CLASS(Recorder, Object)
} // namespace

TEST(Models, AlertDismissTimeoutAndButtonActions) {
    static std::once_flag once;
    std::call_once(once, [] {
        Recorder::staticClass().add("alertView:clickedButtonAtIndex:", &Recorder::clicked);
        Recorder::staticClass().add("alertView:didDismissWithButtonIndex:", &Recorder::dismissed);
        Recorder::staticClass().add("pressed:", &Recorder::pressed);
    });
    Driver driver;
    auto rec = std::make_shared<Recorder>();
    std::string ok = "OK";
    auto a = std::make_shared<AlertView>("t", "m", rec, &ok, std::vector<std::string>{"More"});
    EXPECT_EQ(a->numberOfButtons(), 2);
    EXPECT_EQ(a->frame().size.width, 284);
    EXPECT_EQ(a->objClass().name(), "UIAlertView");
    a->showWithDismissTimeout(3);
    EXPECT_TRUE(a->bIsVisible);
    driver.advance(2.9);
    EXPECT_TRUE(a->bIsVisible);
    driver.advance(0.1);
    EXPECT_FALSE(a->bIsVisible);
    EXPECT_TRUE(rec->events.empty()); // did-dismiss once the box has faded
    driver.advance(kAlertDismissDuration);
    EXPECT_EQ(rec->events, (std::vector<std::string>{"dismissed 0"}));

    auto b = std::make_shared<AlertView>("t", "m", rec, &ok, std::vector<std::string>{});
    b->showWithDismissTimeout(0);
    b->clickButton(0);
    driver.advance(100);
    EXPECT_EQ(rec->events, (std::vector<std::string>{"dismissed 0", "clicked 0", "dismissed 0"}));

    // A button's touch-up-inside reaches its target.
    auto btn = std::make_shared<Button>(Rect{10, 10, 80, 30});
    driver.window()->addSubview(btn);
    btn->addTarget(rec, Selector("pressed:"), kControlEventTouchUpInside);
    driver.tap(*btn);
    EXPECT_EQ(rec->events.back(), "pressed");
}

TEST(Driver, WorkLeftOnTheVirtualClockNeverRunsAfterwards) {
    int ran = 0;
    auto target = std::make_shared<Object>();
    {
        Driver driver;
        RunLoop::main().addTimer(seconds(5), true, [&] { ++ran; });
        performAfterDelay(target, Selector("description"), Value(), 5);
        driver.advance(1);
    }
    EXPECT_EQ(RunLoop::main().timerCount(), 0u);
    EXPECT_EQ(pendingPerformCount(), 0u);
    EXPECT_EQ(target.use_count(), 1); // the request let go of it
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(ran, 0);

    // Animations too: a completion left running, and the unfinished stop of
    // a view that went before the driver, are never told.
    int completions = 0;
    {
        Driver driver;
        auto kept = std::make_shared<View>(Rect{0, 0, 10, 10});
        driver.window()->addSubview(kept);
        View::animateWithDuration(5, [&] { kept->setAlpha(0); }, [&](bool) { ++completions; });
        driver.advance(1);
        auto gone = std::make_shared<View>(Rect{0, 0, 10, 10});
        View::animateWithDuration(5, [&] { gone->setAlpha(0); }, [&](bool) { ++completions; });
    }
    Driver next;
    next.advance(10);
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(next.runningAnimations().empty());
}
