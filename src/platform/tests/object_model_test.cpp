// The object model's additions: platform class names and the registry,
// declared optional methods and conformance, per-instance answers, ask,
// key-value observation, delayed performs, timers, main-thread hops, nested
// run-loop passes and the date's clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/foundation/date.h"
#include "platform/foundation/object.h"
#include "platform/foundation/perform.h"
#include "platform/foundation/run_loop.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// A class the platform has but Linux lacks, registered by a test.
class FakeRouteController : public Object {
    PLATFORM_DECLARE_CLASS(FakeRouteController)
};
PLATFORM_DEFINE_CLASS_NAMED(FakeRouteController, "MPAudioDeviceController", Object)

// A table's delegate interface with an optional method.
class HeightSource {
public:
    virtual ~HeightSource() = default;
    virtual float heightForRow(int row) = 0;
};

class Sized : public Object, public HeightSource {
    PLATFORM_DECLARE_CLASS(Sized)
public:
    float heightForRow(int row) override { return 10.0f + row; }
};
PLATFORM_DEFINE_CLASS(Sized, Object)

class Unsized : public Object, public HeightSource {
    PLATFORM_DECLARE_CLASS(Unsized)
public:
    float heightForRow(int) override { return -1; } // the default body; not declared
};
PLATFORM_DEFINE_CLASS(Unsized, Object)

const Selector kHeight("tableView:heightForRowAtIndexPath:");

// Forwards the interface to an inner delegate and answers respondsTo by it.
class Forwarder : public Object, public HeightSource {
    PLATFORM_DECLARE_CLASS(Forwarder)
public:
    std::weak_ptr<Object> inner;
    bool respondsTo(Selector sel) const override {
        if (auto i = inner.lock(); i && i->respondsTo(sel)) return true;
        return Object::respondsTo(sel);
    }
    float heightForRow(int row) override {
        return ask<HeightSource>(inner, kHeight, 44.0f, [&](HeightSource &h) { return h.heightForRow(row); });
    }
};
PLATFORM_DEFINE_CLASS(Forwarder, Object)

void declareOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        Sized::staticClass().declare("tableView:heightForRowAtIndexPath:");
        Unsized::staticClass().declareConformance("UITableViewDelegate");
    });
}

// Releases its owner's last reference to itself inside its own call.
class SelfReleasing : public Object, public HeightSource {
    PLATFORM_DECLARE_CLASS(SelfReleasing)
public:
    std::shared_ptr<SelfReleasing> *owner = nullptr;
    std::string name = "still here";
    float heightForRow(int) override {
        owner->reset();
        return static_cast<float>(name.size()); // touches the object after the release
    }
};
PLATFORM_DEFINE_CLASS(SelfReleasing, Object)

class Counter : public Object {
    PLATFORM_DECLARE_CLASS(Counter)
public:
    std::vector<std::string> runs;
    void ping(const Value &v) { runs.push_back(v.isNil() ? "nil" : v.description()); }
    void tick(const Value &v) {
        runs.push_back("tick");
        if (auto t = v.objectAs<Timer>(); t && stopAt && static_cast<int>(runs.size()) >= stopAt) t->invalidate();
    }
    int stopAt = 0;
};
PLATFORM_DEFINE_CLASS(Counter, Object)

void registerCounter() {
    static std::once_flag once;
    std::call_once(once, [] {
        Counter::staticClass().add("ping:", &Counter::ping);
        Counter::staticClass().add("tick:", &Counter::tick);
    });
}

// An object announcing its "alpha".
class Faded : public Object {
    PLATFORM_DECLARE_CLASS(Faded)
public:
    void setAlpha(double a) {
        alpha = a;
        didChangeValueForKey("alpha", Value(a));
    }
    double alpha = 1;
};
PLATFORM_DEFINE_CLASS(Faded, Object)

// Installs a manual clock on the main loop for one test.
struct ManualMain {
    ManualClock clock;
    ManualMain() { RunLoop::main().setClock(clock); }
    ~ManualMain() {
        RunLoop::main().runUntilIdle();
        RunLoop::main().setClock(Clock::system());
    }
    void advance(double s) {
        clock.advanceSeconds(s);
        RunLoop::main().runUntilIdle();
    }
};

} // namespace

TEST(ClassRegistry, FindsClassesByPlatformNameAndGivesNilForMissingOnes) {
    EXPECT_EQ(Class::named("MPAudioDeviceController"), nullptr);
    Class::registerClass<FakeRouteController>();
    const Class *c = Class::named("MPAudioDeviceController");
    ASSERT_EQ(c, &FakeRouteController::staticClass());
    auto obj = c->create();
    ASSERT_NE(obj, nullptr);
    EXPECT_TRUE(obj->isMemberOf(FakeRouteController::staticClass()));
    EXPECT_EQ(obj->objClass().name(), "MPAudioDeviceController");
    EXPECT_EQ(obj->objClass().superclass()->name(), "NSObject");
    Class::unregisterClass("MPAudioDeviceController");
    EXPECT_EQ(Class::named("MPAudioDeviceController"), nullptr);
    // A class registered without a factory is found but makes nothing.
    Class::registerClass(Sized::staticClass());
    ASSERT_NE(Class::named("Sized"), nullptr);
    EXPECT_EQ(Class::named("Sized")->create(), nullptr);
    Class::unregisterClass("Sized");
}

TEST(OptionalMethods, DeclaredMethodsRespondAndConformanceIsSeparate) {
    declareOnce();
    auto sized = std::make_shared<Sized>();
    auto unsized = std::make_shared<Unsized>();
    EXPECT_TRUE(sized->respondsTo(kHeight));
    EXPECT_FALSE(unsized->respondsTo(kHeight));
    EXPECT_TRUE(unsized->conformsTo("UITableViewDelegate"));
    EXPECT_FALSE(sized->conformsTo("UITableViewDelegate"));

    std::weak_ptr<Object> ws = sized, wu = unsized;
    EXPECT_EQ(ask<HeightSource>(ws, kHeight, 44.0f, [](HeightSource &h) { return h.heightForRow(2); }), 12.0f);
    // Not declared: the platform default, not the class's body.
    EXPECT_EQ(ask<HeightSource>(wu, kHeight, 44.0f, [](HeightSource &h) { return h.heightForRow(2); }), 44.0f);
}

TEST(OptionalMethods, ForwarderAnswersPerInstance) {
    declareOnce();
    auto sized = std::make_shared<Sized>();
    auto unsized = std::make_shared<Unsized>();
    auto a = std::make_shared<Forwarder>(), b = std::make_shared<Forwarder>();
    a->inner = sized;
    b->inner = unsized;
    // One class, two answers.
    EXPECT_TRUE(a->respondsTo(kHeight));
    EXPECT_FALSE(b->respondsTo(kHeight));
    EXPECT_EQ(a->heightForRow(5), 15.0f);
    EXPECT_EQ(b->heightForRow(5), 44.0f);
    sized.reset(); // the inner delegate goes: the forwarder answers the default
    EXPECT_FALSE(a->respondsTo(kHeight));
    EXPECT_EQ(a->heightForRow(5), 44.0f);
}

TEST(Ask, GoneDelegateGetsTheFallbackAndASelfReleasingCalleeSurvivesItsCall) {
    declareOnce();
    std::weak_ptr<Object> gone;
    {
        auto s = std::make_shared<Sized>();
        gone = s;
    }
    int called = 0;
    EXPECT_EQ(ask<HeightSource>(gone, kHeight, 7.0f, [&](HeightSource &) { return ++called, 1.0f; }), 7.0f);
    EXPECT_EQ(called, 0);

    SelfReleasing::staticClass().declare("tableView:heightForRowAtIndexPath:");
    auto holder = std::make_shared<SelfReleasing>();
    holder->owner = &holder;
    std::weak_ptr<SelfReleasing> weak = holder;
    // The call drops the only owning reference; ask holds the object until it returns.
    EXPECT_EQ(ask<HeightSource>(weak, kHeight, 0.0f, [](HeightSource &h) { return h.heightForRow(0); }), 10.0f);
    EXPECT_EQ(holder, nullptr);
    EXPECT_TRUE(weak.expired());
}

TEST(KeyValueObservation, SynchronousWithTheNewValueUntilRemoved) {
    auto faded = std::make_shared<Faded>();
    auto watcher = std::make_shared<Object>();
    std::vector<double> seen;
    faded->addObserver(watcher, "alpha", [&](const std::string &key, const Value &v) {
        EXPECT_EQ(key, "alpha");
        EXPECT_EQ(faded->alpha, v.doubleValue()); // the setter has stored it
        seen.push_back(v.doubleValue());
    });
    faded->addObserver(watcher, "hidden", [&](const std::string &, const Value &) { seen.push_back(-1); });
    faded->setAlpha(0.5);
    EXPECT_EQ(seen, (std::vector<double>{0.5}));
    faded->removeObserver(watcher.get());
    faded->setAlpha(0.2);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(faded->observerCount(), 0u);

    // An observer that has gone hears nothing and is dropped.
    auto brief = std::make_shared<Object>();
    faded->addObserver(brief, "alpha", [&](const std::string &, const Value &) { seen.push_back(9); });
    brief.reset();
    faded->setAlpha(0.1);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(faded->observerCount(), 0u);
}

TEST(DelayedPerform, CancellationByTargetAndBySelectorAndArgument) {
    registerCounter();
    ManualMain m;
    struct Case {
        const char *name;
        Value scheduled, cancelled;
        bool byTargetOnly;
        bool runs;
    };
    const Case cases[] = {
        {"by target", Value("a"), Value(), true, false},
        {"equal text", Value("a"), Value(std::string("a")), false, false},
        {"equal number", Value(7), Value(7), false, false},
        {"unequal", Value("a"), Value("b"), false, true},
        {"nil and nil", Value(), Value(), false, false},
        {"nil and text", Value(), Value("a"), false, true},
        {"text and nil", Value("a"), Value(), false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto counter = std::make_shared<Counter>();
        performAfterDelay(counter, Selector("ping:"), c.scheduled, 1.0);
        if (c.byTargetOnly) cancelPreviousPerformRequests(counter.get());
        else cancelPreviousPerformRequests(counter.get(), Selector("ping:"), c.cancelled);
        m.advance(1.0);
        EXPECT_EQ(counter->runs.size(), c.runs ? 1u : 0u);
        EXPECT_EQ(pendingPerformCount(), 0u);
    }
    // Another selector is left alone.
    auto counter = std::make_shared<Counter>();
    performAfterDelay(counter, Selector("ping:"), Value(1), 0.5);
    cancelPreviousPerformRequests(counter.get(), Selector("pong:"), Value(1));
    m.advance(0.5);
    EXPECT_EQ(counter->runs, (std::vector<std::string>{"1"}));
}

TEST(DelayedPerform, HoldsTargetAndArgumentUntilRunOrCancelled) {
    registerCounter();
    ManualMain m;
    std::weak_ptr<Counter> weak;
    {
        auto c = std::make_shared<Counter>();
        weak = c;
        performAfterDelay(c, Selector("ping:"), Value("later"), 2.0);
    }
    ASSERT_FALSE(weak.expired()); // the request holds it
    m.advance(1.9);
    ASSERT_FALSE(weak.expired());
    EXPECT_TRUE(weak.lock()->runs.empty());
    // Runs once, then lets go.
    std::vector<std::string> runs;
    m.clock.advanceSeconds(0.1);
    {
        auto c = weak.lock();
        RunLoop::main().runUntilIdle();
        runs = c->runs;
    }
    EXPECT_EQ(runs, (std::vector<std::string>{"\"later\""}));
    EXPECT_TRUE(weak.expired());

    auto c = std::make_shared<Counter>();
    weak = c;
    performAfterDelay(c, Selector("ping:"), Value(), 1.0);
    c.reset();
    cancelPreviousPerformRequests(weak.lock().get());
    EXPECT_TRUE(weak.expired()); // cancelled: released at once
}

TEST(Timer, FireKeepsARepeatingScheduleAndInvalidateStopsAndReleases) {
    registerCounter();
    ManualMain m;
    auto counter = std::make_shared<Counter>();
    std::weak_ptr<Counter> weakCounter = counter;
    auto t = Timer::scheduled(1.0, counter, Selector("tick:"), Value("info"), true);
    counter.reset(); // the timer holds its target
    ASSERT_FALSE(weakCounter.expired());
    EXPECT_TRUE(t->isValid());
    EXPECT_EQ(t->userInfo(), Value("info"));
    m.advance(0.5);
    t->fire(); // at 0.5: runs now, schedule unchanged
    EXPECT_EQ(weakCounter.lock()->runs.size(), 1u);
    EXPECT_TRUE(t->isValid());
    m.advance(0.5); // 1.0
    EXPECT_EQ(weakCounter.lock()->runs.size(), 2u);
    m.advance(1.0); // 2.0
    EXPECT_EQ(weakCounter.lock()->runs.size(), 3u);
    t->invalidate();
    EXPECT_FALSE(t->isValid());
    EXPECT_TRUE(weakCounter.expired()); // released with the invalidation
    m.advance(5);
    t->fire(); // an invalid timer does nothing

    // A one-shot timer is invalid after firing; one invalidated from its own action stops.
    auto c2 = std::make_shared<Counter>();
    auto once = Timer::scheduled(0.25, c2, Selector("tick:"), Value(), false);
    m.advance(0.25);
    EXPECT_FALSE(once->isValid());
    EXPECT_EQ(c2->runs.size(), 1u);
    c2->stopAt = 3;
    std::weak_ptr<Timer> weakTimer = Timer::scheduled(0.1, c2, Selector("tick:"), Value(), true);
    for (int i = 0; i < 10; ++i) m.advance(0.1);
    EXPECT_EQ(c2->runs.size(), 3u); // 1 earlier, then two ticks, the second invalidates
    EXPECT_TRUE(weakTimer.expired()); // the loop let go of it
}

TEST(MainThread, SyncHopRunsInlineOnMainAndWaitsFromAWorker) {
    bool ran = false;
    dispatchMainSync([&] { ran = RunLoop::isMainThread(); });
    EXPECT_TRUE(ran); // inline: done before the call returned

    std::atomic<int> stage{0};
    std::thread worker([&] {
        dispatchMainSync([&] { stage = RunLoop::isMainThread() ? 1 : -1; });
        // Only after the block ran on the main thread does the worker go on.
        stage = stage == 1 ? 2 : -2;
    });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return stage != 0; }, 10s));
    worker.join();
    EXPECT_EQ(stage, 2);

    registerCounter();
    auto counter = std::make_shared<Counter>();
    std::atomic<bool> done{false};
    std::thread w2([&] {
        performOnMainThread(counter, Selector("ping:"), Value(3), true);
        done = true;
    });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 10s));
    w2.join();
    EXPECT_EQ(counter->runs, (std::vector<std::string>{"3"}));
}

TEST(RunLoop, NestedPassBlocksOnTheWakeUpInsteadOfSpinning) {
    RunLoop &loop = RunLoop::main();
    loop.runUntilIdle();
    std::atomic<bool> running{true};
    // A worker does its job and then clears the flag through the main queue,
    // as a waiting screen's removal does.
    dispatchAsync(DispatchPriority::Default, [&] {
        std::this_thread::sleep_for(300ms); // the job takes real time
        dispatchMain([&] { running = false; });
    });
    const uint64_t before = loop.nestedPassCount();
    const auto start = std::chrono::steady_clock::now();
    while (running && std::chrono::steady_clock::now() - start < 10s) loop.runNestedPass();
    EXPECT_FALSE(running);
    // Each idle pass sleeps until woken or 100 ms: a handful, not thousands.
    EXPECT_LE(loop.nestedPassCount() - before, 10u);
}

TEST(Date, FollowsTheMainLoopClockAndCanBeSetBackwards) {
    ManualMain m;
    const Date start = Date::fromTimeIntervalSince1970(1367478000); // 2013-05-02 07:00 UTC
    Date::setNow(start);
    EXPECT_EQ(Date::now().timeIntervalSince1970(), 1367478000);
    m.advance(90);
    EXPECT_EQ(Date::now().timeIntervalSinceDate(start), 90);
    Date::setNow(start.addingTimeInterval(-86400));
    EXPECT_EQ(Date::now().timeIntervalSinceDate(start), -86400);
    m.advance(1);
    EXPECT_EQ(Date::now().timeIntervalSinceDate(start), -86399);
}
