/*
 * Exercises the base layer the rest of the program stands on: selectors and method tables, values,
 * run loops and dispatch, notifications, errors, folders, stored defaults and service hosts.
 * Timing tests drive a run loop by hand, either on a manual clock or with a limit on the wait, so
 * a fault shows as a failed expectation and not as a hang. Several facilities are shared by the
 * whole process, such as the standard defaults, the URL opener and the host override. Tests that
 * change those put them back before they end, since later tests read the same state.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <thread>

#include "platform/foundation/environment.h"
#include "platform/foundation/error.h"
#include "platform/foundation/service_hosts.h"
#include "platform/foundation/url_opener.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/object.h"
#include "platform/foundation/run_loop.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Test class with one method that returns a value and one that returns nothing, the difference
// methodReturnsValue has to report. The counter shows how many calls really arrived.
class Greeter : public Object {
    PLATFORM_DECLARE_CLASS(Greeter)
public:
    int calls = 0;
    Value hello(const Value &v) { ++calls; return Value("hello " + v.stringValue()); }
    void poke(const Value &) { ++calls; }
};
PLATFORM_DEFINE_CLASS(Greeter, Object)

class LoudGreeter : public Greeter {
    PLATFORM_DECLARE_CLASS(LoudGreeter)
public:
    Value shout(const Value &) { return Value("HEY"); }
};
PLATFORM_DEFINE_CLASS(LoudGreeter, Greeter)

void registerGreeter() {
    // The method tables belong to the classes and not to an object, so they are filled once
    // however many tests ask for it. LoudGreeter registers just its own method, which leaves
    // hello: to be found through the parent.
    static std::once_flag once;
    std::call_once(once, [] {
        Greeter::staticClass().add("hello:", &Greeter::hello);
        Greeter::staticClass().add("poke:", &Greeter::poke);
        LoudGreeter::staticClass().add("shout:", &LoudGreeter::shout);
    });
}

} // namespace

TEST(Selector, InternedAndComparedAsExactText) {
    EXPECT_EQ(Selector("rspChannelMovieList:"), Selector(std::string("rspChannelMovieList:")));
    // The trailing colon is part of the name, so the two are different selectors.
    EXPECT_NE(Selector("rspChannelMovieList:"), Selector("rspChannelMovieList"));
    EXPECT_TRUE(Selector("").isNull());
    EXPECT_EQ(Selector("a:").name(), "a:");
}

TEST(Object, MethodTableAnswersRespondsAndPerform) {
    registerGreeter();
    auto g = std::make_shared<LoudGreeter>();
    EXPECT_TRUE(g->respondsTo(Selector("hello:")));  // inherited
    EXPECT_TRUE(g->respondsTo(Selector("shout:")));
    // Lookup climbs from a class to its parent and not down: a plain Greeter does not know shout:.
    EXPECT_FALSE(std::make_shared<Greeter>()->respondsTo(Selector("shout:")));
    EXPECT_FALSE(g->respondsTo(Selector("missing:")));
    EXPECT_TRUE(g->methodReturnsValue(Selector("hello:")));
    EXPECT_FALSE(g->methodReturnsValue(Selector("poke:")));
    EXPECT_EQ(g->perform(Selector("hello:"), Value("you")), Value("hello you"));
    EXPECT_TRUE(g->perform(Selector("poke:")).isNil());
    // An unknown selector also answers nil and does not fail, so the result alone cannot tell it
    // from a void method. respondsTo can.
    EXPECT_TRUE(g->perform(Selector("missing:")).isNil());
    // hello: and poke: ran once each. Asking about selectors and performing the unknown one ran
    // nothing.
    EXPECT_EQ(g->calls, 2);
    EXPECT_TRUE(g->isKindOf(Greeter::staticClass()));
    // isKindOf accepts an ancestor, isMemberOf wants the exact class.
    EXPECT_FALSE(g->isMemberOf(Greeter::staticClass()));
}

TEST(Object, WeakReferencesKeepIdentityAfterDeath) {
    auto a = std::make_shared<Greeter>();
    WeakObjectPtr w1 = a, w2 = a;
    EXPECT_TRUE(sameObject(w1, w2));
    a.reset();
    EXPECT_TRUE(w1.expired());
    // Locking the two references would now give null for both, as it would for any two dead
    // objects. Identity therefore has to rest on something that outlives the object.
    EXPECT_TRUE(sameObject(w1, w2));
    auto b = std::make_shared<Greeter>();
    EXPECT_FALSE(sameObject(w1, WeakObjectPtr(b)));
}

TEST(Value, KindsStayDistinctAndDescribe) {
    // The kind is part of equality, so numbers of equal size but different kinds do not match.
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(true), Value(1));
    // Truncates toward zero. Text has no integer value and reads as 0.
    EXPECT_EQ(Value(2.5).intValue(), 2);
    EXPECT_EQ(Value("x").intValue(), 0);
    Value v(Array{Value(1), Value("a"), Value(Dictionary{{"k", Value(2.5)}}), Value(), Value::bytes("\x01\x02", 2)});
    EXPECT_EQ(v.description(), "(1, \"a\", {k = 2.5}, (null), <0102>)");
    EXPECT_EQ(v.at(1), Value("a"));
    // An index past the end reads as nil instead of failing.
    EXPECT_TRUE(v.at(9).isNil());
    EXPECT_EQ(v.at(2)["k"], Value(2.5));
    // Building a std::string from a null pointer is undefined, so the constructor has to catch it
    // first.
    const char *null = nullptr;
    EXPECT_TRUE(Value(null).isNil());
}

// A floating number beyond the 64-bit integers has no integer value: it
// reads as a value of another kind does, never by an undefined conversion.
TEST(Value, IntegerValueOfEveryKindAndRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // An empty integer means the value has none: integerValue() returns nullopt and intValue()
    // falls back to 0. The range is lopsided because -2^63 fits in 64 bits and 2^63 is one too
    // many, so -9223372036854775808.0 converts and 9223372036854775808.0 does not. Fractions are
    // cut, -1.9 to -1.
    const struct {
        Value value;
        std::optional<int64_t> integer;
    } cases[] = {
        {Value(7), 7},
        {Value(true), 1},
        {Value(-1.9), -1},
        {Value(-9223372036854775808.0), INT64_MIN},
        {Value(9223372036854774784.0), 9223372036854774784}, // the largest double below 2^63
        {Value(9223372036854775808.0), std::nullopt},        // 2^63
        {Value(-9223372036854777856.0), std::nullopt},       // the next double below -2^63
        {Value(2.2222222222222222e29), std::nullopt},
        {Value(inf), std::nullopt},
        {Value(-inf), std::nullopt},
        {Value(nan), std::nullopt},
        {Value("12"), std::nullopt},
        {Value(), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.description());
        EXPECT_EQ(c.value.integerValue(), c.integer);
        EXPECT_EQ(c.value.intValue(), c.integer.value_or(0));
    }
}

TEST(RunLoop, PostFromThreadsKeepsOrderPerThreadAndNeverRunsInline) {
    RunLoop loop;
    std::vector<std::pair<int, int>> seen;
    // Starts as true and is cleared by the posted closure. Finding it still true right after
    // post() proves the closure was queued and not run on the spot.
    bool ranInline = true;
    loop.post([&] { ranInline = false; });
    EXPECT_TRUE(ranInline);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // t and i are copied because the closure runs later, when the loop variables have
            // moved on. The closures all run on this thread inside runUntil, so seen needs no lock
            // though four threads post.
            for (int i = 0; i < 200; ++i) loop.post([&, t, i] { seen.emplace_back(t, i); });
        });
    for (auto &th : threads) th.join();
    // Four threads times 200 posts make 800. The time limit turns a lost post into a failure.
    ASSERT_TRUE(loop.runUntil([&] { return seen.size() == 800; }, 5s));
    EXPECT_FALSE(ranInline);
    // Starts at -1 so that the first number expected from a thread is 0. Threads may interleave
    // freely; just the order within one is checked.
    int last[4] = {-1, -1, -1, -1};
    for (auto [t, i] : seen) {
        EXPECT_EQ(i, last[t] + 1);
        last[t] = i;
    }
}

TEST(RunLoop, TimersOnManualClock) {
    ManualClock clock;
    RunLoop loop(clock);
    std::vector<std::string> fired;
    loop.addTimer(seconds(3), false, [&] { fired.push_back("once"); });
    TimerId rep = loop.addTimer(seconds(2), true, [&] { fired.push_back("rep"); });
    TimerId gone = loop.addTimer(seconds(1), false, [&] { fired.push_back("cancelled"); });
    EXPECT_TRUE(loop.cancelTimer(gone));
    // The first cancel removed the timer, so a second finds nothing and says so.
    EXPECT_FALSE(loop.cancelTimer(gone));
    loop.runUntilIdle();
    EXPECT_TRUE(fired.empty());
    // At time 2 the repeating timer fires and is next due at 4. At 3 the single one fires, and at
    // 4 the repeating one again, which gives rep, once, rep. The cancelled timer was due at 1 and
    // leaves no entry.
    clock.advanceSeconds(2);
    loop.runUntilIdle();
    clock.advanceSeconds(1);
    loop.runUntilIdle();
    clock.advanceSeconds(1);
    loop.runUntilIdle();
    EXPECT_EQ(fired, (std::vector<std::string>{"rep", "once", "rep"}));
    EXPECT_TRUE(loop.hasTimer(rep));
    // A callback may cancel a timer that is due in the same pass.
    TimerId later = 0;
    // Both new timers are due at time 5 and this one was added first. It captures later by
    // reference, so it sees the id assigned on the next line. The loop must check that a due timer
    // still exists just before calling it, or the victim would run too.
    loop.addTimer(seconds(1), false, [&] { loop.cancelTimer(later); fired.push_back("canceller"); });
    later = loop.addTimer(seconds(1), false, [&] { fired.push_back("victim"); });
    clock.advanceSeconds(1);
    loop.runUntilIdle();
    EXPECT_EQ(fired.back(), "canceller");
    EXPECT_TRUE(loop.cancelTimer(rep));
    // Single timers leave the loop once fired, so nothing remains after the repeating one is
    // cancelled.
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST(RunLoop, ManualClockWakesAWaitingLoop) {
    ManualClock clock;
    RunLoop loop(clock);
    std::atomic<bool> fired{false};
    loop.addTimer(seconds(60), false, [&] { fired = true; });
    // Advancing the clock from another thread has to wake a loop that is already waiting,
    // otherwise the wait runs into its limit. If the advance comes first, the timer is simply due
    // when the loop starts.
    std::thread t([&] { clock.advanceSeconds(60); });
    EXPECT_TRUE(loop.runUntil([&] { return fired.load(); }, 5s));
    t.join();
}

TEST(RunLoop, RealClockTimerAndFdWatch) {
    RunLoop loop;
    bool fired = false;
    loop.addTimer(std::chrono::milliseconds(5), false, [&] { fired = true; });
    EXPECT_TRUE(loop.runUntil([&] { return fired; }, 5s));

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string got;
    // Takes one byte per call although two are written together, so the loop must report the
    // descriptor again while unread data remains.
    WatchId w = loop.watchFd(p[0], kFdRead, [&](unsigned ev) {
        char c;
        if ((ev & kFdRead) && read(p[0], &c, 1) == 1) got += c;
    });
    std::thread writer([&] { ASSERT_EQ(write(p[1], "xy", 2), 2); });
    EXPECT_TRUE(loop.runUntil([&] { return got == "xy"; }, 5s));
    writer.join();
    // The watch goes before the descriptors are closed, because the system may give a closed
    // number to the next file opened.
    loop.unwatchFd(w);
    close(p[0]);
    close(p[1]);
    // With a condition that stays false, the call must come back with false once the time is up.
    EXPECT_FALSE(loop.runUntil([] { return false; }, 10ms));
}

TEST(RunLoop, CurrentIsMainOnMainThreadAndOwnElsewhere) {
    EXPECT_TRUE(RunLoop::isMainThread());
    EXPECT_EQ(&RunLoop::current(), &RunLoop::main());
    RunLoop *other = nullptr;
    bool otherIsMain = true;
    // The thread has ended after join and its loop may be gone with it, so the pointer is compared
    // below but not dereferenced.
    std::thread([&] { other = &RunLoop::current(); otherIsMain = RunLoop::isMainThread(); }).join();
    EXPECT_NE(other, &RunLoop::main());
    EXPECT_FALSE(otherIsMain);
}

TEST(Dispatch, GlobalQueueRunsOffMainAndReportsBackToMain) {
    // Written on a worker thread and read here, hence atomic. back is set by a closure on the main
    // loop, the same thread that reads it, and can be a plain bool.
    std::atomic<bool> offMain{false};
    bool back = false;
    dispatchAsync(DispatchPriority::High, [&] {
        offMain = !RunLoop::isMainThread();
        dispatchMain([&] { back = RunLoop::isMainThread(); });
    });
    // Running the main loop is what lets the dispatchMain closure execute. It also keeps the
    // captured locals alive until the work has reported back.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return back; }, 5s));
    EXPECT_TRUE(offMain);
    OnceFlag flag;
    int n = 0;
    for (int i = 0; i < 3; ++i) dispatchOnce(flag, [&] { ++n; });
    EXPECT_EQ(n, 1);
}

TEST(NotificationCenter, SynchronousAndRemovableFromInsideAnObserver) {
    NotificationCenter nc;
    std::vector<std::string> seen;
    // Declared ahead of its observer because the first observer captures it and removes that
    // observer during the post.
    int second = 0;
    nc.addObserver("a", [&](const std::string &, const Value &v) { seen.push_back("1:" + v.stringValue()); nc.removeObserver(second); });
    second = nc.addObserver("a", [&](const std::string &, const Value &) { seen.push_back("2"); });
    nc.addObserver("", [&](const std::string &n, const Value &) { seen.push_back("all:" + n); });
    nc.post("a", Value("x"));
    nc.post("a", Value("y"));
    nc.post("b");
    // The removed observer still gets the post during which it was removed and is absent from the
    // next one. The observer with an empty name receives posts of both names.
    EXPECT_EQ(seen, (std::vector<std::string>{"1:x", "2", "all:a", "1:y", "all:a", "all:b"}));
}

TEST(NotificationCenter, CarriesThePostingObjectAndFiltersByIt) {
    NotificationCenter nc;
    auto poster = std::make_shared<Greeter>();
    auto other = std::make_shared<Greeter>();
    std::vector<std::string> seen;
    // A null object in the registration matches posts from any object and posts without one.
    nc.addObserver("n", nullptr, [&](const Notification &n) {
        seen.push_back(std::string("any:") + (n.object == poster ? "poster" : n.object ? "other" : "none") + ":" +
                       (n.userInfo.isNil() ? "nil" : n.userInfo.description()));
    });
    nc.addObserver("n", poster, [&](const Notification &) { seen.push_back("poster only"); });
    nc.addObserver("n", [&](const std::string &, const Value &info) { seen.push_back("old form:" + info.description()); });
    // An empty dictionary is not nil, so it is described as {}, while the next post carries no
    // information at all.
    nc.post("n", poster, Value(Dictionary{}));
    nc.post("n", other);
    nc.post("n", Value(1));
    EXPECT_EQ(seen, (std::vector<std::string>{"any:poster:{}", "poster only", "old form:{}", "any:other:nil",
                                              "old form:(null)", "any:none:1", "old form:1"}));
    // The filter holds its object weakly: once it has gone it matches nothing.
    seen.clear();
    std::weak_ptr<Greeter> weak = poster;
    poster.reset();
    // Shows that neither the centre nor the earlier notifications kept the poster alive.
    EXPECT_TRUE(weak.expired());
    nc.post("n", other);
    // The two are the unfiltered observer and the one in the short form.
    EXPECT_EQ(seen.size(), 2u);
}

TEST(Error, DomainCodeAndUserInformation) {
    auto plain = Error::make("D", 7);
    // Without a description in the user information, the text is put together from domain and
    // code.
    EXPECT_EQ(plain->localizedDescription(), "The operation couldn't be completed. (D error 7.)");
    auto told = Error::make("LumoStoreErrorDomain", 5, {{kLocalizedDescriptionKey, Value("locked")}, {"path", Value("/x")}});
    EXPECT_EQ(told->localizedDescription(), "locked");
    EXPECT_EQ(told->userInfo().at("path"), Value("/x"));
    EXPECT_EQ(Value(told).description(),
              "Error Domain=LumoStoreErrorDomain Code=5 \"locked\" UserInfo={NSLocalizedDescription = \"locked\"; path = \"/x\"}");
    // Gives back the same error object, not a copy.
    EXPECT_EQ(Value(told).objectAs<Error>(), told);
}

TEST(URLOpener, AnswersNoUntilAnOpenerIsInstalled) {
    EXPECT_FALSE(openURL("http://127.0.0.1/a"));
    std::vector<std::string> opened;
    setURLOpener([&](const std::string &url) {
        opened.push_back(url);
        return true;
    });
    EXPECT_TRUE(openURL("http://127.0.0.1/a"));
    // The installed opener captures the local vector by reference, so it must be gone before this
    // test returns.
    setURLOpener(nullptr);
    EXPECT_FALSE(openURL("http://127.0.0.1/b"));
    EXPECT_EQ(opened, (std::vector<std::string>{"http://127.0.0.1/a"}));
}

// Gives each test an empty root folder and points AppFolders at it.
class FoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folders.
        root = std::filesystem::temp_directory_path() / ("lumo_fnd_" + std::to_string(getpid()));
        std::filesystem::remove_all(root);
        AppFolders::setRoot(root.string() + "/");
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::filesystem::path root;
};

TEST_F(FoldersTest, FoldersUnderOneRoot) {
    // The paths are known before the folders exist; create() is what makes them.
    EXPECT_EQ(AppFolders::documents(), root.string() + "/Documents");
    EXPECT_EQ(AppFolders::caches(), root.string() + "/Library/Caches");
    EXPECT_EQ(AppFolders::temporary(), root.string() + "/tmp");
    ASSERT_TRUE(AppFolders::create());
    EXPECT_TRUE(std::filesystem::is_directory(AppFolders::caches()));
    // The root is private to the user.
    EXPECT_EQ(std::filesystem::status(root).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // The bundle is not among the folders: $LUMO_BUNDLE, else the build's.
    ::setenv("LUMO_BUNDLE", (root / "Other.app").c_str(), 1);
    EXPECT_EQ(Bundle::main().bundlePath(), root.string() + "/Other.app");
    ::unsetenv("LUMO_BUNDLE");
    EXPECT_NE(Bundle::main().bundlePath().find("Lumo.app"), std::string::npos);
    // rfind with position 0 looks at the start of the text alone, so npos means the bundle path
    // does not begin with the root.
    EXPECT_EQ(Bundle::main().bundlePath().rfind(root.string(), 0), std::string::npos);
}

TEST_F(FoldersTest, UserDefaultsPersistAtomicallyAndSurviveDamage) {
    UserDefaults d;
    // Nothing in this test creates the prefs folder, so synchronize() has to cope with a parent
    // that is not there yet.
    d.setPath(root.string() + "/prefs/defaults.dat");
    d.setObject("enable_log", Value(true));
    d.setObject("history_search_array", Value(Array{Value("a"), Value("b")}));
    d.setObject("n", Value(7));
    d.setObject("f", Value(0.5));
    // The length is given because the first byte is zero, which would end a C string at once.
    d.setObject("blob", Value::bytes("\0\1", 2));
    ASSERT_TRUE(d.synchronize());
    EXPECT_FALSE(std::filesystem::exists(d.path() + ".tmp"));

    // A second object has to read the file, so these checks cannot be answered from the memory of
    // the first.
    UserDefaults again;
    again.setPath(d.path());
    EXPECT_TRUE(again.boolForKey("enable_log"));
    EXPECT_EQ(again.objectForKey("history_search_array"), Value(Array{Value("a"), Value("b")}));
    EXPECT_TRUE(again.objectForKey("n").isInt());
    EXPECT_TRUE(again.objectForKey("f").isDouble());
    EXPECT_EQ(again.objectForKey("blob").bytesValue().size(), 2u);

    // Every truncation of the file is refused without a crash and gives no keys.
    std::ifstream in(d.path(), std::ios::binary);
    // The extra parentheses around the first argument keep the line from being read as a function
    // declaration.
    Bytes whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Stops one short of the full size, since the complete file is the one length that must
    // decode.
    for (size_t n = 0; n < whole.size(); ++n) {
        Dictionary out;
        EXPECT_FALSE(UserDefaults::decode(Bytes(whole.begin(), whole.begin() + n), out)) << n;
    }
    std::ofstream(d.path(), std::ios::binary | std::ios::trunc) << "LUDF\x01\x07\xff\xff\xff\xff";
    UserDefaults damaged;
    damaged.setPath(d.path());
    EXPECT_TRUE(damaged.objectForKey("enable_log").isNil());
}

// Registered defaults answer for keys without a value, are never written and
// post nothing; every write posts the change notice on the writing thread.
TEST_F(FoldersTest, RegisteredDefaultsAndTheChangeNotice) {
    UserDefaults d;
    d.setPath(root.string() + "/registered.dat");
    std::vector<std::thread::id> notices;
    // The default centre outlives this test and the observer captures a local vector, so the token
    // is kept for removing it below.
    const int token = NotificationCenter::defaultCenter().addObserver(
        kUserDefaultsDidChangeNotification, [&](const std::string &, const Value &) {
            notices.push_back(std::this_thread::get_id());
        });

    d.registerDefaults({{"enable_finger", Value(true)}, {"volume", Value(3)}});
    // A second registration merges with the first: volume goes from 3 to 5 while enable_finger
    // keeps its default.
    d.registerDefaults({{"volume", Value(5)}});
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(d.boolForKey("enable_finger"));
    EXPECT_EQ(d.integerForKey("volume"), 5);

    d.setObject("enable_finger", Value(false)); // a value of its own hides the default
    EXPECT_FALSE(d.boolForKey("enable_finger"));
    // Runs on another thread so the notice can be traced to the thread that wrote. The join
    // finishes that write before notices is read here, so no lock is needed.
    std::thread([&] { d.removeObject("enable_finger"); }).join(); // the default shows again
    EXPECT_TRUE(d.boolForKey("enable_finger"));
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0], std::this_thread::get_id());
    EXPECT_NE(notices[1], std::this_thread::get_id());
    NotificationCenter::defaultCenter().removeObserver(token);

    d.setObject("stored", Value(1));
    ASSERT_TRUE(d.synchronize());
    UserDefaults again;
    again.setPath(d.path());
    EXPECT_EQ(again.integerForKey("stored"), 1);
    // The new object registered no defaults, so nil here proves that the registered ones did not
    // go into the file.
    EXPECT_TRUE(again.objectForKey("volume").isNil());
    EXPECT_TRUE(again.objectForKey("enable_finger").isNil());
}

TEST_F(FoldersTest, ServiceHostsComeFromTheUserDefaultsWithLoopbackByDefault) {
    // serviceHost() reads the shared defaults, so these are pointed at a file in the scratch
    // folder first.
    UserDefaults::standard().setPath(root.string() + "/defaults.dat");
    std::set<std::string> keys;
    for (const ServiceHostSetting &s : serviceHostSettings()) {
        // insert reports false for a key it already holds, so two kinds sharing one setting would
        // fail here.
        EXPECT_TRUE(keys.insert(s.defaultsKey).second) << s.defaultsKey;
        EXPECT_EQ(serviceHost(s.kind), s.kind == ServiceHostKind::HistoryServer ? "127.0.0.1:8080" : "127.0.0.1");
    }
    EXPECT_EQ(serviceBaseAddress(ServiceHostKind::DataServer), "http://127.0.0.1");

    setServiceHost(ServiceHostKind::MobileWebSite, "m.example.net:8080");
    EXPECT_EQ(serviceBaseAddress(ServiceHostKind::MobileWebSite), "http://m.example.net:8080");
    EXPECT_EQ(serviceHost(ServiceHostKind::DataServer), "127.0.0.1"); // one setting per kind
    ASSERT_TRUE(UserDefaults::standard().synchronize());
    UserDefaults again;
    again.setPath(root.string() + "/defaults.dat");
    EXPECT_EQ(again.stringForKey("service_host.mobile_web"), "m.example.net:8080");

    // An empty or non-text setting is the loopback host again.
    UserDefaults::standard().setObject("service_host.data_server", Value(5));
    EXPECT_EQ(serviceHost(ServiceHostKind::DataServer), "127.0.0.1");
    setServiceHost(ServiceHostKind::MobileWebSite, "");
    EXPECT_EQ(serviceHost(ServiceHostKind::MobileWebSite), "127.0.0.1");
    UserDefaults::standard().removeObject("service_host.data_server");
    // Points the shared object away from the scratch folder, which TearDown is about to delete.
    UserDefaults::standard().setPath("");
}

TEST_F(FoldersTest, AServiceOverrideNamesTheAdvertisingListAsALocalhostNameForALoopbackService) {
    struct Case {
        std::string override, adList, other;
    } cases[] = {
        {"127.0.0.1:8123", "adlist.localhost:8123", "127.0.0.1:8123"},
        {"localhost:80", "adlist.localhost:80", "localhost:80"},
        {"127.0.0.1", "adlist.localhost", "127.0.0.1"},
        // Another machine keeps its name: the dated name is its own.
        {"api.example.net:8080", "api.example.net:8080", "api.example.net:8080"},
    };
    for (const Case &c : cases) {
        setServiceHostOverride(c.override);
        EXPECT_EQ(serviceHost(ServiceHostKind::AdList), c.adList) << c.override;
        EXPECT_EQ(serviceHost(ServiceHostKind::Catalogue), c.other) << c.override;
        EXPECT_EQ(serviceHost(ServiceHostKind::HistoryServer), c.other) << c.override;
    }
    // Clears the process-wide override. The advertising list then reads its own setting again and
    // shows the plain loopback address, without the localhost name.
    setServiceHostOverride("");
    EXPECT_EQ(serviceHost(ServiceHostKind::AdList), "127.0.0.1");
}
