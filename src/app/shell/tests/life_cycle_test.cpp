// The life cycle of a launched application: what each platform event runs,
// the app-state broadcast (state 2 on the main thread, before state 0), the
// audio session left alone while a video plays, the background task, the
// route class reached by name, and the log's restart above 10 MiB.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "app/shell/RemoteNotification.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "shell_recorders.h"
#include "test_support/app_launch.h"

using app_test::AppWorld;
using app_test::LaunchedSuite;
using app_test::LaunchScenario;
using platform::AudioSessionRecorder;
using platform::Value;

namespace {

// The media framework's audio-device controller, absent on this platform;
// registered by name for one test.
class FakeAudioDeviceController : public platform::Object {
    // Ties this class into the platform's class system, so it can be registered and looked up by a
    // string name instead of its C++ type.
    PLATFORM_DECLARE_CLASS(FakeAudioDeviceController)
public:
    // Static because the handlers below ignore the object they are called on: the test can read
    // the calls without holding the instance that received them. Entries stay from one test to the
    // next unless cleared.
    static inline std::vector<std::string> calls;
    // Adds the two selectors to the class object at run time. The test calls this just before it
    // registers the class, so the methods are there by the time anything can find the class by
    // name.
    static void registerMethods() {
        platform::Class &c = staticClass();
        c.addMethod(platform::Selector("setRouteDiscoveryEnabled:"), {[](platform::Object &, const Value &v) {
                                                                          calls.push_back(v.boolValue() ? "discovery YES" : "discovery NO");
                                                                          return Value();
                                                                      },
                                                                      false});
        c.addMethod(platform::Selector("pickHandsetRoute"), {[](platform::Object &, const Value &) {
                                                                 calls.push_back("pickHandsetRoute");
                                                                 return Value();
                                                             },
                                                             false});
    }
};
// The string is the name the class is found under, and the test passes the same string to
// unregisterClass.
PLATFORM_DEFINE_CLASS_NAMED(FakeAudioDeviceController, "MPAudioDeviceController", platform::Object)

std::vector<std::string> callsTo(const std::string &service) {
    // Each record becomes its call and name joined by a space: call "notice" with name
    // "background" gives "notice background". Records pile up over the life of the process, so a
    // test that compares the whole list clears them first.
    std::vector<std::string> out;
    for (const auto &r : platform::serviceRecords())
        if (r.service == service) out.push_back(r.call + " " + r.name);
    return out;
}

// One launch serves all tests of the suite. A test must therefore put back whatever it swaps in
// the running application, and compare counters with a value taken beforehand instead of with
// zero.
class LifeCycle : public LaunchedSuite {
protected:
    static void SetUpTestSuite() { launchWith(LaunchScenario{}); }
    void SetUp() override {
        LaunchedSuite::SetUp();
        ASSERT_TRUE(world().launched());
        // A fresh listener for each test, so the states heard start out empty although the
        // application keeps running between tests.
        listener_ = shell_test::Listener::listenTo({"onAppStateChanged:"});
    }
    // Unregisters by address while listener_ still owns the object, since the application goes on
    // broadcasting after this test's fixture is gone.
    void TearDown() override { cv_protoUnregHandlerOf(listener_.get(), platform::Selector("onAppStateChanged:")); }
    // Returns the states in order of arrival since the last clear(), and checks the thread of each
    // on the way, so every comparison of states also covers the main-thread rule.
    std::vector<int64_t> states() const {
        std::vector<int64_t> out;
        for (const auto &h : listener_->heard()) {
            EXPECT_TRUE(h.mainThread) << "state " << h.value.intValue() << " off the main thread";
            out.push_back(h.value.intValue());
        }
        return out;
    }
    static size_t audioCalls() { return world().media().audioSessionCalls().size(); }
    // The report arrives asynchronously, hence the wait of up to 20 seconds. A match anywhere in
    // the log counts.
    static bool reported(const std::string &action) {
        return world().runUntil([&] { return world().reportLog().find(action) != std::string::npos; }, 20);
    }

    std::shared_ptr<shell_test::Listener> listener_;
};

TEST_F(LifeCycle, EachEventRunsItsStepsAndBroadcastsItsStateOnTheMainThread) {
    auto app = platform::Application::sharedApplication();
    auto delegate = world().delegate();
    auto &driver = world().driver();

    // Will resign active: the session goes inactive, then state 1.
    size_t before = audioCalls();
    driver.resignActive();
    auto audio = world().media().audioSessionCalls();
    // Exactly one new session call: resigning deactivates the session without initializing it
    // again.
    ASSERT_EQ(audio.size(), before + 1);
    EXPECT_EQ(audio.back().call, AudioSessionRecorder::Call::SetActive);
    EXPECT_EQ(audio.back().value, 0u);
    EXPECT_EQ(states(), (std::vector<int64_t>{1}));

    // Did enter background: broken pipes ignored, state 3, a background
    // task, the action report and the measurement notice.
    listener_->clear();
    platform::clearServiceRecords();
    driver.enterBackground();
    EXPECT_EQ(states(), (std::vector<int64_t>{3}));
    struct sigaction sa {};
    // With a null new action, sigaction changes nothing and just reads the handler now in force.
    sigaction(SIGPIPE, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_IGN);
    EXPECT_NE(delegate->bgTaskIdentifier(), platform::kBackgroundTaskInvalid);
    EXPECT_EQ(app->runningBackgroundTasks(), 1u);
    EXPECT_EQ(callsTo("measurement"), (std::vector<std::string>{"notice background"}));
    EXPECT_TRUE(reported("user_did_enter_background"));

    // Will enter foreground, then did become active: state 2 comes on the
    // main thread inside the first event, state 0 after it.
    listener_->clear();
    platform::clearServiceRecords();
    // A non-zero badge first, so that the zero read after the return shows a reset.
    app->setApplicationIconBadgeNumber(4);
    // Taken before the event because the address may have been asked for already; the last check
    // waits for a count above this one.
    const int abroadChecks = world().fake().hits("/country/ip.js");
    driver.enterForeground();
    // Read before becomeActive is driven, which shows that state 2 does not wait for the second
    // event.
    EXPECT_EQ(states(), (std::vector<int64_t>{2}));
    EXPECT_EQ(app->applicationIconBadgeNumber(), 0);
    EXPECT_EQ(delegate->bgTaskIdentifier(), platform::kBackgroundTaskInvalid);
    EXPECT_EQ(app->runningBackgroundTasks(), 0u);
    before = audioCalls();
    driver.becomeActive();
    EXPECT_EQ(states(), (std::vector<int64_t>{2, 0}));
    audio = world().media().audioSessionCalls();
    using Call = AudioSessionRecorder::Call;
    // Six calls: an Initialize and SetActive pair, then the same four calls as at launch, ending
    // with the mix-with-others property. Changing either sequence changes this count and the array
    // below.
    ASSERT_EQ(audio.size(), before + 6);
    const Call expected[] = {Call::Initialize, Call::SetActive, Call::Initialize,
                             Call::SetActive,  Call::SetProperty, Call::SetProperty};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(audio[before + i].call, expected[i]) << i;
    EXPECT_EQ(audio.back().property, platform::kAudioSessionProperty_OverrideCategoryMixWithOthers);
    // The records were cleared before enterForeground, so this covers both events: together they
    // give a single notice.
    EXPECT_EQ(callsTo("measurement"), (std::vector<std::string>{"notice foreground"}));
    EXPECT_TRUE(reported("user_did_become_active"));
    // The foreground asked the logic to check the address again.
    EXPECT_TRUE(world().runUntil([&] { return world().fake().hits("/country/ip.js") > abroadChecks; }, 20));
}

TEST_F(LifeCycle, WhileAVideoPlaysTheAudioSessionIsLeftAsThePlayerSetIt) {
    auto delegate = world().delegate();
    auto original = delegate->objPlayerLayer();
    auto player = std::make_shared<shell_test::RecordingPlayerLayer>();
    player->playing = true;
    delegate->setObjPlayerLayer(player);
    const size_t before = audioCalls();
    world().driver().resignActive();
    world().driver().becomeActive();
    // The same two events add one and six session calls when nothing plays; here they add none,
    // while the states are still broadcast.
    EXPECT_EQ(audioCalls(), before);
    EXPECT_EQ(states(), (std::vector<int64_t>{1, 0}));
    // The next test shares this delegate and would otherwise find a player that claims to be
    // playing.
    delegate->setObjPlayerLayer(original);
}

TEST_F(LifeCycle, TheBackgroundTaskEndsOnceWhetherItExpiresOrTheApplicationReturns) {
    auto app = platform::Application::sharedApplication();
    auto delegate = world().delegate();
    auto &driver = world().driver();
    driver.resignActive();
    driver.enterBackground();
    ASSERT_EQ(app->runningBackgroundTasks(), 1u);
    // Expiry comes while the application is still in the background, so the task's own expiry path
    // has to end it and reset the identifier.
    driver.expireBackgroundTasks();
    EXPECT_EQ(delegate->bgTaskIdentifier(), platform::kBackgroundTaskInvalid);
    EXPECT_EQ(app->runningBackgroundTasks(), 0u);
    driver.enterForeground(); // finds the invalid id: nothing more to end
    EXPECT_EQ(app->runningBackgroundTasks(), 0u);
    driver.becomeActive();
    EXPECT_EQ(states(), (std::vector<int64_t>{1, 3, 2, 0}));
}

TEST_F(LifeCycle, TheHandsetRouteIsPickedThroughTheAudioDeviceClassWhenItExists) {
    FakeAudioDeviceController::calls.clear();
    world().driver().becomeActive(); // absent: nothing happens
    EXPECT_TRUE(FakeAudioDeviceController::calls.empty());
    FakeAudioDeviceController::registerMethods();
    platform::Class::registerClass<FakeAudioDeviceController>();
    world().driver().becomeActive();
    // Order matters in this comparison: discovery is switched on before the route is picked.
    EXPECT_EQ(FakeAudioDeviceController::calls, (std::vector<std::string>{"discovery YES", "pickHandsetRoute"}));
    // Later activations in this process find the class absent again.
    platform::Class::unregisterClass("MPAudioDeviceController");
}

TEST_F(LifeCycle, TheLogStartsAgainOnTheForegroundOnlyAboveTenMebibytes) {
    const std::string path = AppDelegate::logFilePath();
    EXPECT_EQ(path, platform::AppFolders::temporary() + "/CVLMLog.log");
    // The setting takes effect when the log restarts, so it must be on before the case that
    // restarts it.
    platform::UserDefaults::standard().setObject("enable_log", Value(true));
    struct Case {
        int64_t size;
        // The limit itself is still allowed: at 10485760 bytes the file is kept, at 10485761 it is
        // started again.
        bool restarted;
    } cases[] = {{kCVLMLogSizeLimit, false}, {kCVLMLogSizeLimit + 1, true}};
    for (const Case &c : cases) {
        // Sets the file to the exact length without logging that much.
        std::filesystem::resize_file(path, static_cast<uintmax_t>(c.size));
        world().driver().resignActive();
        world().driver().enterBackground();
        world().driver().enterForeground();
        world().driver().becomeActive();
        const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
        // A restarted file is small but need not be empty, and a kept one may have grown, so both
        // checks are bounds, not exact sizes.
        if (c.restarted) EXPECT_LT(size, 4096) << "started again, with this return's lines";
        else EXPECT_GE(size, c.size);
    }
    // Switched off again at the next restart.
    platform::UserDefaults::standard().setObject("enable_log", Value(false));
    std::filesystem::resize_file(path, static_cast<uintmax_t>(kCVLMLogSizeLimit + 1));
    world().delegate()->restartLogWhenTooLarge();
    // Measured after the restart, so anything the restart itself wrote is not counted against the
    // debug line that follows.
    const auto quiet = std::filesystem::file_size(path);
    CVLM_logDebug(0x8000, "not written");
    EXPECT_EQ(std::filesystem::file_size(path), quiet);
}

TEST_F(LifeCycle, WithoutTheCentresOwnMethodNoReceiverHearsTheState) {
    CVFramework *fw = CVFramework::getObj();
    auto centre = fw->protoCenter();
    // Puts a plain CVProtoCenter in place of the delegate's centre. The old one is held in a local
    // and set back at the end, as the other tests depend on its broadcasts.
    fw->setProtoCenter(std::make_shared<CVProtoCenter>());
    auto bare = shell_test::Listener::listenTo({"onAppStateChanged:"});
    AppDelegate::broadcastAppState(0);
    EXPECT_TRUE(bare->heard().empty());
    fw->setProtoCenter(centre);
}

// Terminating ends the logic layer (its modules, their requests and the
// report log) as the process's end would: the tests after it in one suite
// would run in an application without them, so it has a launch of its own.
class LifeCycleEnd : public LifeCycle {};

TEST_F(LifeCycleEnd, TerminatingClosesTheSessionAndTheLogAndTellsTheMeasurementService) {
    platform::clearServiceRecords();
    const size_t before = audioCalls();
    world().driver().terminate();
    const auto audio = world().media().audioSessionCalls();
    // Two calls, in this order: the session is initialized, then set inactive with value 0.
    ASSERT_EQ(audio.size(), before + 2);
    EXPECT_EQ(audio[before].call, AudioSessionRecorder::Call::Initialize);
    EXPECT_EQ(audio[before + 1].call, AudioSessionRecorder::Call::SetActive);
    EXPECT_EQ(audio[before + 1].value, 0u);
    EXPECT_FALSE(AudioSessionRecorder::isActive());
    EXPECT_EQ(callsTo("measurement"), (std::vector<std::string>{"notice terminate"}));
}

} // namespace
