// The sound, media and system stand-ins driven as the screens meet them:
// volume keys and their notification, the audio session recorder, the route
// button and the absent route classes, the desktop opener against a fake
// "xdg-open", push registration, the kept identifiers, the device facts,
// the analytics recorders, "open in", the network and external screens.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/foundation/analytics.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/media/media_driver.h"
#include "platform/media/volume_view.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {

// The path is absolute because it is built from the current directory, and the process id keeps
// parallel runs apart: scratch("ids") in process 4321 gives services_ids_4321 there. A folder left
// by an earlier process with the same id is emptied first, so a stale log or identifier file
// cannot satisfy a test.
std::string scratch(const std::string &name) {
    const std::string d = std::filesystem::current_path().string() + "/services_" + name + "_" + std::to_string(getpid());
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

// The media driver is built on the UI driver, so driver has to be declared first: members are
// constructed in this order and destroyed in reverse.
struct ServicesTest : ::testing::Test {
    Driver driver;
    MediaDriver media{driver};
    // Observers registered by a test, removed in TearDown. Their callbacks hold references to the
    // test's locals while the notification center is shared by the process, and TearDown also runs
    // when an ASSERT leaves the body early.
    std::vector<int> tokens;
    void TearDown() override {
        for (int t : tokens) NotificationCenter::defaultCenter().removeObserver(t);
    }
};

} // namespace

TEST_F(ServicesTest, VolumeKeysChangeTheSystemVolumeAndNotifyOnTheMainThread) {
    struct Heard {
        double volume;
        std::string reason;
        bool onMain;
    };
    std::vector<Heard> heard;
    // The values are copied out of the notification's dictionary inside the callback, together
    // with the thread it ran on, so that the checks can be made later. A missing key makes at()
    // throw.
    tokens.push_back(NotificationCenter::defaultCenter().addObserver(
        kSystemVolumeDidChangeNotification, [&](const std::string &, const Value &info) {
            heard.push_back({info.dictionaryValue().at(kAudioVolumeNotificationParameter).doubleValue(),
                             info.dictionaryValue().at(kAudioVolumeChangeReasonNotificationParameter).stringValue(),
                             RunLoop::isMainThread()});
        }));
    media.pressVolumeKey(-1);
    media.pressVolumeKey(+1);
    // A press that cannot raise the volume still posts a notification, which is why three entries
    // are expected and not two.
    media.pressVolumeKey(+1); // already at the top
    ASSERT_EQ(heard.size(), 3u);
    // One key press is a sixteenth of the range: 1 - 1/16 = 0.9375, then back to 1. These values
    // are exact in binary, so they compare equal as doubles.
    EXPECT_DOUBLE_EQ(heard[0].volume, 0.9375);
    EXPECT_DOUBLE_EQ(heard[1].volume, 1.0);
    EXPECT_DOUBLE_EQ(heard[2].volume, 1.0);
    EXPECT_EQ(heard[0].reason, "ExplicitVolumeChange");

    // A change on another thread (the host's) reaches observers on the main thread.
    std::thread([] { SystemVolume::changeFromOutside(0.25f, "RouteChange"); }).join();
    // The thread has been joined, so the change is already made, yet nothing is heard: the notice
    // waits for the main run loop. That also keeps this vector to one thread.
    EXPECT_EQ(heard.size(), 3u);
    driver.runUntilIdle();
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_TRUE(heard[3].onMain);
    EXPECT_EQ(heard[3].reason, "RouteChange");
    EXPECT_DOUBLE_EQ(heard[3].volume, 0.25);

    // The music player's volume is the same value, set without a notice.
    auto music = MusicPlayerController::applicationMusicPlayer();
    EXPECT_FLOAT_EQ(music->volume(), 0.25f);
    music->setVolume(0.5f);
    driver.runUntilIdle();
    EXPECT_FLOAT_EQ(SystemVolume::get(), 0.5f);
    // The count stays at 4 although the shared value went from 0.25 to 0.5 and the loop ran until
    // idle.
    EXPECT_EQ(heard.size(), 4u);
}

// The order of calls matters twice: later steps depend on the state earlier ones left, and the end
// of the test checks the recorder's list by index. A call added in the middle shifts those
// indices.
TEST_F(ServicesTest, AudioSessionRecordsCallsKeepsStateAndFailsWhenTold) {
    uint32_t category = 0;
    // Activation before initialization is refused with a status, and the refused call is still
    // recorded as entry 0.
    EXPECT_EQ(AudioSessionSetActive(true), kAudioSessionNotInitialized);
    ASSERT_EQ(AudioSessionInitialize(), kAudioSessionNoError);
    EXPECT_EQ(AudioSessionInitialize(), kAudioSessionAlreadyInitialized);
    EXPECT_EQ(AudioSessionSetActive(true), kAudioSessionNoError);
    EXPECT_EQ(AudioSessionGetProperty(kAudioSessionProperty_AudioCategory, category), kAudioSessionNoError);
    // The category before any has been set.
    EXPECT_EQ(category, kAudioSessionCategory_SoloAmbientSound);
    EXPECT_EQ(AudioSessionSetProperty(kAudioSessionProperty_AudioCategory, kAudioSessionCategory_MediaPlayback), 0);
    EXPECT_EQ(AudioSessionSetProperty(kAudioSessionProperty_OtherMixableAudioShouldDuck, 1), 0);
    // The speaker override needs the play-and-record category.
    EXPECT_EQ(AudioSessionSetProperty(kAudioSessionProperty_OverrideAudioRoute, kAudioSessionOverrideAudioRoute_Speaker),
              kAudioSessionIncompatibleCategory);
    // With the category changed, the very same override that was just refused is accepted.
    EXPECT_EQ(AudioSessionSetProperty(kAudioSessionProperty_AudioCategory, kAudioSessionCategory_PlayAndRecord), 0);
    EXPECT_EQ(AudioSessionSetProperty(kAudioSessionProperty_OverrideAudioRoute, kAudioSessionOverrideAudioRoute_Speaker), 0);
    EXPECT_TRUE(AudioSessionRecorder::isActive());
    // Ducking was switched on under the playback category and is still on after the change to
    // play-and-record.
    EXPECT_TRUE(AudioSessionRecorder::ducksOthers());
    EXPECT_EQ(AudioSessionRecorder::routeOverride(), kAudioSessionOverrideAudioRoute_Speaker);

    AudioSessionRecorder::setFailure(AudioSessionRecorder::Call::SetActive, -50);
    EXPECT_EQ(AudioSessionSetActive(false), -50);
    EXPECT_TRUE(AudioSessionRecorder::isActive()); // a failed call changes nothing
    // Setting the no-error status lifts the forced failure, so the next deactivation takes effect.
    AudioSessionRecorder::setFailure(AudioSessionRecorder::Call::SetActive, kAudioSessionNoError);
    EXPECT_EQ(AudioSessionSetActive(false), kAudioSessionNoError);
    EXPECT_FALSE(AudioSessionRecorder::isActive());

    const auto calls = media.audioSessionCalls();
    // Reads and failed calls count too: entry 4 is the property read, 5 the first category change,
    // 7 the refused override, 10 the forced failure and 11 the final deactivation.
    ASSERT_EQ(calls.size(), 12u);
    EXPECT_EQ(calls[0].status, kAudioSessionNotInitialized);
    EXPECT_EQ(calls[5].call, AudioSessionRecorder::Call::SetProperty);
    EXPECT_EQ(calls[5].value, kAudioSessionCategory_MediaPlayback);
    EXPECT_EQ(calls[10].status, -50);
}

TEST_F(ServicesTest, RouteButtonAlphaIsObservableAndRouteClassesAreAbsent) {
    auto volume = std::make_shared<VolumeView>(Rect{-1000, -1000, 100, 100});
    volume->setShowsVolumeSlider(false);
    volume->setShowsRouteButton(true);
    driver.window()->addSubview(volume);
    // With the slider hidden, the route button is the view's sole child, so index 0 below is
    // certain to be it.
    ASSERT_EQ(volume->subviews().size(), 1u);
    auto button = std::dynamic_pointer_cast<Button>(volume->subviews()[0]);
    ASSERT_TRUE(button);
    // The button exists without routes but is fully transparent; availability changes its alpha,
    // not its place in the view tree.
    EXPECT_EQ(button->alpha(), 0);
    auto observer = std::make_shared<Object>();
    std::vector<double> seen;
    button->addObserver(observer, "alpha", [&](const std::string &, const Value &v) { seen.push_back(v.doubleValue()); });
    media.setRoutesAvailable(true);
    media.setRoutesAvailable(false);
    // Just the two changes arrive: registering the observer does not deliver the current alpha of
    // 0, which would have put another 0 in front.
    EXPECT_EQ(seen, (std::vector<double>{1, 0}));
    button->removeObserver(observer.get(), "alpha");

    for (const char *name : {"MPAudioDeviceController", "MPAudioVideoRoutingPopoverController"}) {
        EXPECT_EQ(Class::named(name), nullptr) << name;
        ObjectPtr none; // a message to nil does nothing and answers nil
        EXPECT_FALSE(none);
    }
    // A fake registered under the private name is found by the same look-up.
    static Class fake("MPAudioDeviceController", &Object::staticClass());
    // The factory given here is what create() runs below; a plain Object is enough to show that
    // the look-up leads to an instance.
    Class::registerClass(fake, [] { return std::make_shared<Object>(); });
    const Class *found = Class::named("MPAudioDeviceController");
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->create());
    // The registry is shared by the process, so the fake has to go again or later look-ups would
    // find the class present.
    Class::unregisterClass("MPAudioDeviceController");
    EXPECT_EQ(Class::named("MPAudioDeviceController"), nullptr);
    // A name that is registered is found, so the null answers above come from those names and not
    // from a look-up that finds nothing.
    EXPECT_NE(Class::named("MPVolumeView"), nullptr);
}

// The desktop opener runs "xdg-open" from PATH with the address as its one
// argument; a fake first on PATH writes down what it was given.
TEST_F(ServicesTest, DesktopOpenerPassesWebAddressesAsOneArgumentAndRefusesOthers) {
    const std::string dir = scratch("opener");
    const std::string log = dir + "/args.txt";
    {
        std::ofstream script(dir + "/xdg-open");
        // The fake writes the argument count, then one argument per line. It fills a temporary
        // file and renames it, because the test waits only for the log to exist and could
        // otherwise read it half written.
        script << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" << log
               << ".tmp'\nmv '" << log << ".tmp' '" << log << "'\n";
    }
    ::chmod((dir + "/xdg-open").c_str(), 0755);
    // Copied into a string because setenv may invalidate the pointer getenv returned; an unset
    // PATH becomes an empty one.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The scratch folder goes in front so that the fake is found before an installed xdg-open,
    // while the old entries stay for the mv the script needs.
    setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
    installDesktopServices();

    // Holds a space, both kinds of quotes, an ampersand and a second command. Passed through a
    // shell it would be split and would create the file "owned"; as a single argument it arrives
    // unchanged.
    const std::string odd = "https://127.0.0.1/a b?q=\"x y\"&r='z'; touch " + dir + "/owned";
    // The refusal has to agree at three levels: the opener itself, openURL and canOpenURL.
    for (const std::string url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "javascript:alert(1)", "lumo://detail"}) {
        EXPECT_FALSE(openInDesktop(url)) << url;
        EXPECT_FALSE(Application::sharedApplication()->openURL(url)) << url;
        EXPECT_FALSE(Application::sharedApplication()->canOpenURL(url)) << url;
    }
    EXPECT_TRUE(Application::sharedApplication()->canOpenURL(odd));
    ASSERT_TRUE(Application::sharedApplication()->openURL(odd));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The fake is a separate process and may finish after openURL has returned, so the log is
    // polled for up to ten seconds. The steady clock keeps that limit independent of changes to
    // the system time.
    while (!std::filesystem::exists(log) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Restored before the next ASSERT, which could leave the test and keep the fake on PATH for
    // the tests after it.
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(std::filesystem::exists(log));
    std::ifstream in(log);
    std::string count, arg;
    // Read by lines, since the address contains spaces and >> would stop at the first one.
    std::getline(in, count);
    std::getline(in, arg);
    EXPECT_EQ(count, "1");
    EXPECT_EQ(arg, odd);
    EXPECT_FALSE(std::filesystem::exists(dir + "/owned"));
    Application::sharedApplication()->reset();
}

namespace {
// Keeps what the application reports, so a test can tell success (token set) from failure (error
// set) and from no answer at all (neither).
class PushDelegate : public Object, public ApplicationDelegate {
    PLATFORM_DECLARE_CLASS(PushDelegate)
public:
    std::optional<Bytes> token;
    ErrorPtr error;
    void application_didRegisterForRemoteNotificationsWithDeviceToken(Application &, const Bytes &t) override { token = t; }
    void application_didFailToRegisterForRemoteNotificationsWithError(Application &, const ErrorPtr &e) override { error = e; }
};
PLATFORM_DEFINE_CLASS(PushDelegate, Object)
} // namespace

TEST_F(ServicesTest, PushRegistrationFailsWithoutAConfiguredTokenAndReportsOne) {
    const std::string dir = scratch("push");
    // The token is configured through the standard defaults, so they are pointed at a scratch file
    // before anything is written.
    UserDefaults::standard().setPath(dir + "/defaults.dat");
    PushDelegate::staticClass().declare("application:didRegisterForRemoteNotificationsWithDeviceToken:");
    PushDelegate::staticClass().declare("application:didFailToRegisterForRemoteNotificationsWithError:");
    auto app = Application::sharedApplication();
    installDesktopServices();
    // The case without a token has to come first: it writes nothing, and later cases leave their
    // value in the defaults. In the last one the brackets and the space are skipped, and 16 hex
    // digits give 8 bytes.
    const struct {
        const char *configured;
        std::optional<Bytes> token;
    } cases[] = {
        {nullptr, std::nullopt},
        {"not hex", std::nullopt},
        {"<0a0b0c0d 01020304>", Bytes{0x0a, 0x0b, 0x0c, 0x0d, 1, 2, 3, 4}},
    };
    for (const auto &c : cases) {
        // A new delegate for each case, so that a token or error from the previous one cannot pass
        // for this answer.
        auto d = std::make_shared<PushDelegate>();
        app->setDelegate(d);
        if (c.configured) UserDefaults::standard().setObject(kPushDeviceTokenKey, Value(std::string(c.configured)));
        app->registerForRemoteNotificationTypes(7);
        // The delegate is checked only after the run loop has handled whatever registration
        // queued.
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(d->token, c.token) << (c.configured ? c.configured : "none");
        // No error exactly when a token is expected. For "not hex" both sides are false: an error
        // is set and no token is due.
        EXPECT_EQ(!d->error, bool(c.token)) << (c.configured ? c.configured : "none");
        if (d->error) {
            EXPECT_NE(d->error->localizedDescription().find("not available"), std::string::npos);
        }
    }
    UserDefaults::standard().removeObject(kPushDeviceTokenKey);
    UserDefaults::standard().setPath("");
    app->reset();
}

TEST_F(ServicesTest, IdentifiersAreKeptPrivatelyAcrossStarts) {
    const std::string oldRoot = AppFolders::root();
    const std::string dir = scratch("ids");
    // The root moves before the identifiers are asked for, so their files land in the scratch
    // folder and not in the user's own.
    AppFolders::setRoot(dir);
    const std::string ad = advertisingIdentifier();
    const std::string vendor = identifierForVendor();
    EXPECT_EQ(ad.size(), 36u);
    EXPECT_EQ(vendor.size(), 36u);
    EXPECT_NE(ad, vendor);
    for (const char *file : {"advertising_identifier", "vendor_identifier"}) {
        struct stat st {};
        ASSERT_EQ(::stat((AppFolders::library() + "/" + file).c_str(), &st), 0) << file;
        // The mask drops the file type bits from the mode; what remains must be read and write for
        // the owner and nothing for others.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    // A second start (another process) finds the same ones.
    const std::string out = dir + "/child.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the exit below.
        std::ofstream(out) << advertisingIdentifier() << " " << identifierForVendor();
        // _exit skips exit handlers and static destructors, and keeps the child from going on with
        // the parent's test run.
        _exit(0);
    }
    int status = 0;
    // Waiting ensures that the child has finished its file before it is read, and leaves no zombie
    // process.
    waitpid(pid, &status, 0);
    std::ifstream in(out);
    std::string childAd, childVendor;
    in >> childAd >> childVendor;
    EXPECT_EQ(childAd, ad);
    EXPECT_EQ(childVendor, vendor);
    AppFolders::setRoot(oldRoot);
}

TEST_F(ServicesTest, DeviceFactsAndTheScreenBoundsBySystemVersion) {
    struct utsname u {};
    ASSERT_EQ(uname(&u), 0);
    // Without an override the answer is the kernel's own machine name, as uname reports it;
    // setMachine below replaces it.
    EXPECT_EQ(sysctlString("hw.machine"), std::string(u.machine));
    EXPECT_FALSE(sysctlString("hw.model.unknown"));
    media.setMachine("Tablet3,4");
    EXPECT_EQ(sysctlString("hw.machine"), std::string("Tablet3,4"));
    EXPECT_EQ(Device::current().systemVersion(), "7.1");
    // Below version 8 the bounds stay portrait; from 8.0 on width and height are swapped to
    // landscape. The pair 7.9 and 8.0 lies on either side of the change.
    const struct {
        const char *version;
        CGFloat width, height;
    } cases[] = {{"7.1", 768, 1024}, {"7.9", 768, 1024}, {"8.0", 1024, 768}, {"8.4", 1024, 768}};
    for (const auto &c : cases) {
        media.setSystemVersion(c.version);
        const Rect b = Screen::mainScreen()->bounds();
        EXPECT_EQ(b.width(), c.width) << c.version;
        EXPECT_EQ(b.height(), c.height) << c.version;
    }
}

TEST_F(ServicesTest, AnalyticsAndMeasurementCallsAreRecordedInOrder) {
    std::vector<std::string> sunk;
    setAnalyticsSink([&](const std::string &id, const Dictionary &) { sunk.push_back(id); });
    AnalyticsService::setLogEnabled(true);
    AnalyticsService::startWithAppkey("0123456789abcdef01234567", 0, "C_0");
    AnalyticsService::beginLogPageView("detail");
    AnalyticsService::event("play", {{"movie", Value("42")}});
    AnalyticsService::endLogPageView("detail");
    AdMeasurementService::notice("background");
    // The sink refers to a local vector, so it is detached before the checks, where a failing
    // ASSERT could end the test.
    setAnalyticsSink(nullptr);

    const auto r = media.serviceRecords();
    // One record for each of the six calls above. Switching the log on takes index 0, which is why
    // the start is found at 1.
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[1].call, "start");
    EXPECT_EQ(r[1].name, "0123456789abcdef01234567");
    EXPECT_EQ(r[1].values.at("channelId").stringValue(), "C_0");
    EXPECT_EQ(r[2].call, "beginPage");
    EXPECT_EQ(r[3].values.at("movie").stringValue(), "42");
    EXPECT_EQ(r[4].call, "endPage");
    EXPECT_EQ(r[5].service, "measurement");
    EXPECT_EQ(r[5].name, "background");
    // The sink received the event alone, although page views and the start were recorded as well.
    EXPECT_EQ(sunk, (std::vector<std::string>{"play"}));
}

TEST_F(ServicesTest, OpenInShowsOnlyRegisteredApplicationsAndIsRecorded) {
    auto doc = DocumentInteractionController::interactionControllerWithURL("file:///tmp/My%20Clip.MP4");
    // The name is the last part of the path with its escapes decoded: My%20Clip.MP4 becomes "My
    // Clip.MP4".
    EXPECT_EQ(doc->name(), "My Clip.MP4");
    EXPECT_FALSE(doc->presentOpenInMenuFromRect({10, 10, 40, 40}, driver.window(), true)); // empty registry
    EXPECT_FALSE(doc->isMenuShowing());
    // Registered in lower case while the document ends in ".MP4", so the extension has to match
    // regardless of case.
    DocumentInteractionController::registerApplication("mp4", "Other Player");
    EXPECT_TRUE(doc->presentOpenInMenuFromRect({10, 10, 40, 40}, driver.window(), true));
    EXPECT_TRUE(doc->isMenuShowing());
    doc->dismissMenuAnimated(false);
    EXPECT_FALSE(doc->isMenuShowing());
    const auto shown = media.openInPresentations();
    // The refused attempt is recorded too, marked as not shown, so the successful one is the
    // second entry.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_FALSE(shown[0].shown);
    EXPECT_TRUE(shown[1].shown);
    EXPECT_EQ(shown[1].applications, (std::vector<std::string>{"Other Player"}));
    EXPECT_EQ(shown[1].url, "file:///tmp/My%20Clip.MP4");
}

TEST_F(ServicesTest, TheDriverSetsTheNetworkTheMonitorReports) {
    sockaddr_in zero{};
    zero.sin_family = AF_INET;
    media.setNetwork("wlan0");
    // The all-zero IPv4 address asks about the network in general and not about one host.
    auto r = NetworkReachability::createWithAddress(zero);
    std::vector<uint32_t> heard;
    r->setCallback([&](uint32_t flags) { heard.push_back(flags); });
    ASSERT_TRUE(r->scheduleWithRunLoop(RunLoop::main()));
    uint32_t flags = 0;
    ASSERT_TRUE(r->getFlags(flags));
    EXPECT_TRUE(flags & kReachabilityReachable);
    media.setNetwork("");
    // The number of callbacks is left open and the latest flags are what count; this check also
    // guards back(), which is undefined on an empty vector.
    ASSERT_FALSE(heard.empty());
    EXPECT_FALSE(heard.back() & kReachabilityReachable);
    media.setNetwork("wwan0"); // a cellular interface by its name
    EXPECT_TRUE(heard.back() & kReachabilityReachable);
    EXPECT_TRUE(heard.back() & kReachabilityIsWWAN);
    // The callback writes to a local vector, so the monitor is taken off the main loop before that
    // vector goes away.
    r->unscheduleFromRunLoop(RunLoop::main());
}

TEST_F(ServicesTest, AWindowOnAnExternalScreenIsComposedAtThatScreensMode) {
    std::vector<std::pair<std::string, ObjectPtr>> heard;
    for (const char *name : {"UIScreenDidConnectNotification", "UIScreenDidDisconnectNotification"})
        tokens.push_back(NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [&](const Notification &n) { heard.emplace_back(n.name, n.object); }));
    auto tv = media.connectScreen({640, 360}, 1, {{640, 360}, {1280, 720}});
    // The main screen and the new one; the external screen is last in the list, which the look-up
    // below relies on.
    ASSERT_EQ(Screen::screens().size(), 2u);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].second, tv);
    // As the video view does: the last screen, its last mode made current.
    auto last = Screen::screens().back();
    ASSERT_EQ(last->availableModes().size(), 2u);
    last->setCurrentMode(last->availableModes().back());
    // The bounds follow the current mode at once: 640 x 360 when connected, 1280 x 720 now.
    EXPECT_EQ(last->bounds().width(), 1280);
    EXPECT_EQ(last->bounds().height(), 720);

    auto window = std::make_shared<Window>(Rect{0, 0, 1280, 720});
    window->setScreen(last);
    // Placed beyond 640 x 360 on purpose, so it shows only if the window is composed at the larger
    // mode. The pixel probed below, 1050,650, is its centre.
    auto red = std::make_shared<View>(Rect{1000, 600, 100, 100});
    red->setBackgroundColor(Color::rgba(1, 0, 0));
    window->addSubview(red);
    ImagePtr shot = media.snapshotWindow(*window);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->pixelWidth(), 1280);
    EXPECT_EQ(shot->pixelHeight(), 720);
    EXPECT_EQ(Driver::pixelAt(*shot, {1050, 650}).r, 255);
    EXPECT_EQ(Driver::pixelAt(*shot, {1050, 650}).g, 0);

    media.disconnectScreen(tv);
    EXPECT_EQ(Screen::screens().size(), 1u);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].first, "UIScreenDidDisconnectNotification");
}
