// Push notifications in a launched application against the demo service:
// the registration's decision and version parameter as tables, the first
// run end to end (the stored token text, one GET with the 64 digits and the
// version, the three records), answers that store nothing (500, a held
// answer past the 5 s time-out), and payloads by application state and
// force: the recommendation tab, the detail page of the announced title
// (source 11) and the statistics report; the badge rule.
#include <gtest/gtest.h>

#include "app/detail/VideoDetail.h"
#include "app/browse/LMRcmmdViewController.h"
#include "app/local/LocalDownload/LocalDownloadViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/RemoteNotification.h"
#include "framework/CV/CVCategories.h"
#include "platform/foundation/date.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/service_hosts.h"
#include "platform/media/os_services.h"
#include "platform/ui/application.h"
#include "test_support/app_launch.h"

using app_test::AppWorld;
using app_test::LaunchedSuite;
using app_test::LaunchScenario;
using namespace platform;

namespace {

// A 32-byte token whose description is "<00112233 44556677 ...>".
Bytes pushTestToken() {
    // The product is cut to one byte, so the pattern does not simply repeat after 16 bytes: i = 15
    // gives 0xff, i = 16 gives 0x110 and so 0x10, i = 17 gives 0x121 and so 0x21.
    Bytes b;
    for (int i = 0; i < 32; ++i) b.push_back(static_cast<uint8_t>(i * 0x11));
    return b;
}
// The same 32 bytes as 64 lower-case hexadecimal digits, which is how the devicetoken parameter is
// expected to carry them. It is built apart from RemoteNotification::tokenDigits, so the two can
// disagree.
std::string pushTestDigits() {
    std::string d;
    for (uint8_t b : pushTestToken()) {
        // Two digits and the terminating null.
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b);
        d += buf;
    }
    return d;
}

// With all three records gone a registration is due again. The stored token stays, so a handler
// can still send one. Tests also wait for a record to reappear as the sign that an answer was
// handled, which only works after this clearing.
void clearRegistrationRecords() {
    auto &d = UserDefaults::standard();
    for (const char *k : {"is_push_notification_register_key_new", "app_version_key_new", "last_registered_date_key_new"})
        d.removeObject(k);
}

// ---- registration ----

class PushRegistration : public LaunchedSuite {
protected:
    static void SetUpTestSuite() {
        LaunchScenario s;
        // The token, the registrar and the push host are set together in this hook because the
        // launch itself registers; set any later, the first run could not be observed.
        s.before = [] {
            // A configured token, and the push server on the demo service.
            std::string hex;
            for (uint8_t b : pushTestToken()) {
                char buf[3];
                std::snprintf(buf, sizeof buf, "%02x", b);
                hex += buf;
            }
            UserDefaults::standard().setObject(kPushDeviceTokenKey, Value(hex));
            // The registrar ignores which notification types are asked for and answers with the
            // configured token.
            Application::sharedApplication()->setPushRegistrar([](unsigned) { return configuredPushToken(); });
            setServiceHost(ServiceHostKind::Push, "127.0.0.1:" + std::to_string(AppWorld::get().fake().port()));
        };
        launchWith(s);
        // If the root page does not show, the suite is marked as not made and the capture below is
        // skipped.
        if (made_ && !world().runUntilRootShows(60)) made_ = false, why_ = "the root page never showed";
        // The launch's own registration, as it stood once its answer was
        // kept and before any test cleared the records or the service's log.
        firstRun() = FirstRun{};
        if (!made_) return;
        // The result of this wait is not checked here. If no answer is kept, the stamp stays nil
        // and the first test's assertion on it reports that.
        world().runUntil([] { return !UserDefaults::standard().objectForKey("last_registered_date_key_new").isNil(); }, 20);
        auto &d = UserDefaults::standard();
        FirstRun &f = firstRun();
        f.requests = world().fake().requests("/push/register");
        f.registered = d.boolForKey("is_push_notification_register_key_new");
        f.version = d.stringForKey("app_version_key_new");
        f.stamp = d.objectForKey("last_registered_date_key_new");
        f.takenAt = Date::now().timeIntervalSince1970();
        // A second UserDefaults object on the same path does not share the standard one's memory,
        // so it tells a value that reached the file from one that was merely set.
        UserDefaults onDisk;
        onDisk.setPath(d.path());
        f.registeredOnDisk = onDisk.boolForKey("is_push_notification_register_key_new");
        // The tests count the requests they cause, as after each other.
        world().fake().reset();
    }
    void SetUp() override {
        LaunchedSuite::SetUp();
        ASSERT_TRUE(world().runUntilRootShows());
    }
    // The version test changes CFBundleVersion to 3.7, while the decision table counts "1.0" as
    // unchanged, so the bundle value has to be put back along with the service's log and knobs.
    void TearDown() override {
        world().fake().reset();
        Bundle::main().setInfoValue("CFBundleVersion", Value("1.0"));
    }
    // A copy of what the launch's registration left behind, filled once in SetUpTestSuite. Tests
    // must read it from here, since the live records and the service's log are cleared between
    // them.
    struct FirstRun {
        std::vector<catalogue_test::LoggedRequest> requests;
        bool registered = false;
        std::string version;
        // Kept as a Value, so that a missing date stays nil and is not mistaken for the number 0.
        Value stamp;
        double takenAt = 0;
        bool registeredOnDisk = false;
    };
    static FirstRun &firstRun() {
        static FirstRun f;
        return f;
    }
    static std::shared_ptr<RemoteNotification> handler() { return world().delegate()->objRemoteNTF(); }
    // The logged registration paths with their query strings, in the order the service lists them.
    static std::vector<std::string> registrations() {
        std::vector<std::string> out;
        for (const auto &r : world().fake().requests("/push/register")) out.push_back(r.path);
        return out;
    }
    // A handler of its own whose registration waits for the test to ask.
    static std::shared_ptr<RemoteNotification> freshHandler() {
        // A handler sends at most once in its life, and the launch's own handler has already done
        // so. A new object therefore stands for a new run of the application.
        auto h = std::make_shared<RemoteNotification>();
        world().driver().runUntilIdle(); // the platform's answer goes to the application's handler
        return h;
    }
};

// Checks the captured first run, then that the launch's handler stays silent for the rest of the
// run. The second half clears the records, so only the handler's own memory of having registered
// can hold a request back.
TEST_F(PushRegistration, TheFirstRunRegistersTheConfiguredTokenOnce) {
    // The token's description is stored as the platform writes it.
    const std::string description = Value(pushTestToken()).description();
    EXPECT_EQ(description.substr(0, 19), "<00112233 44556677 ");
    EXPECT_EQ(UserDefaults::standard().stringForKey("device_token_id_new"), description);
    // One GET: the bundle version 1.0 gives 100; the 64 digits without brackets or blanks.
    const FirstRun &f = firstRun();
    // A nil stamp means the launch's wait ran out, and the checks below would then fail without
    // saying why.
    ASSERT_FALSE(f.stamp.isNil()) << "the launch's registration kept no date";
    // This has to stop the test on failure, because the lines below index the first request.
    ASSERT_EQ(f.requests.size(), 1u);
    EXPECT_EQ(f.requests[0].method, "GET");
    EXPECT_EQ(f.requests[0].path, "/push/register?appname=iPad&version=100&devicetoken=" + pushTestDigits());
    EXPECT_TRUE(f.registered);
    EXPECT_EQ(f.version, "1.0");
    EXPECT_NEAR(f.stamp.doubleValue(), f.takenAt, 60);
    EXPECT_TRUE(handler()->bRegistering());
    // Written to disk: a restarted application finds them.
    EXPECT_TRUE(f.registeredOnDisk);
    // Becoming active again in this run sends nothing more, even when due.
    clearRegistrationRecords();
    const size_t before = world().fake().requests("/push/register").size();
    world().driver().resignActive();
    world().driver().becomeActive();
    // The condition is never true, so this runs the loop for the full half second and gives an
    // unwanted request time to reach the service.
    world().runUntil([] { return false; }, 0.5);
    EXPECT_EQ(world().fake().requests("/push/register").size(), before);
}

// Each row writes its records, asks a fresh handler for its decision, then fires two triggers and
// counts the requests. One failing condition is enough to send: not registered, another version
// than the bundle's 1.0, no date, or a date more than a day old. So 10 h (36000 s) sends nothing,
// 25 h (90000 s) sends, and 86400 s is not yet over the limit.
TEST_F(PushRegistration, TheDecisionFollowsTheRecordsAndOneRequestAtMostPerRun) {
    const double day = 86400;
    const struct {
        const char *name;
        // An empty optional leaves the key absent, which is a different case from a stored false
        // or an old value.
        std::optional<bool> registered;
        std::optional<std::string> version;
        std::optional<double> age; // seconds since the last registration
        bool send;
    } rows[] = {
        {"never registered", std::nullopt, std::nullopt, std::nullopt, true},
        {"registered NO", false, "1.0", 60, true},
        {"version changed", true, "0.9", 60, true},
        {"no version", true, std::nullopt, 60, true},
        {"10 h ago", true, "1.0", 10 * 3600, false},
        {"25 h ago", true, "1.0", 25 * 3600, true},
        {"exactly a day", true, "1.0", day, false},
        {"no date", true, "1.0", std::nullopt, true},
    };
    for (const auto &r : rows) {
        clearRegistrationRecords();
        auto &d = UserDefaults::standard();
        if (r.registered) d.setObject("is_push_notification_register_key_new", Value(*r.registered));
        if (r.version) d.setObject("app_version_key_new", Value(*r.version));
        // The date is stored as seconds since 1970, so an age becomes now minus that age.
        if (r.age) d.setObject("last_registered_date_key_new", Value(Date::now().timeIntervalSince1970() - *r.age));
        auto h = freshHandler();
        // The decision is read before the triggers, because sending changes it.
        EXPECT_EQ(h->getShouldRegisterDeviceToken(), r.send) << r.name;
        // Becoming active with the stored token: one request when due, and
        // none for a second trigger in the same run.
        world().fake().reset();
        // Two different triggers follow each other: becoming active with the stored token, and the
        // platform delivering the token again.
        h->applicationDidBecomeActive(Value());
        h->application_didRegisterForRemoteNotificationsWithDeviceToken(*Application::sharedApplication(), pushTestToken());
        EXPECT_EQ(h->bRegistering(), r.send) << r.name;
        // False for two reasons: in a row that sent, the handler is already registering; in the
        // others the records alone say that nothing is due.
        EXPECT_FALSE(h->getShouldRegisterDeviceToken()) << r.name << ": never twice";
        // An answer arriving late would write its records into the next row and turn, for example,
        // a missing version into a current one.
        if (r.send) {
            // Its answer is in before the next row clears the records.
            EXPECT_TRUE(world().runUntil(
                [] { return !UserDefaults::standard().objectForKey("last_registered_date_key_new").isNil(); }, 20))
                << r.name;
        }
        // Runs for the full 0.3 s, so that a second or unwanted request is in the count below.
        world().runUntil([] { return false; }, 0.3);
        EXPECT_EQ(world().fake().hits("/push/register"), r.send ? 1 : 0) << r.name;
    }
}

// The second part is brought to two digits when it has one: "3.7" gives 3 and 07, "3.15" gives 3
// and 15. Parts after the second are dropped, so "4.0.1" gives 400, and a missing second part
// counts as 00. A trailing dot is the odd case: the second part is there but empty and gets just
// the one 0, so "2." gives 20 and not 200.
TEST_F(PushRegistration, TheVersionParameterJoinsTheFirstTwoParts) {
    const std::pair<const char *, const char *> rows[] = {
        {"3.7", "307"}, {"3.15", "315"}, {"4.0.1", "400"}, {"4", "400"}, {"1.0", "100"}, {"10.12.3", "1012"}, {"2.", "20"},
    };
    for (const auto &[version, parameter] : rows) EXPECT_EQ(RemoteNotification::versionParameter(version), parameter) << version;
    // A short token is returned as it is, without padding to 64 digits.
    EXPECT_EQ(RemoteNotification::tokenDigits("<0011 2233>"), "00112233");
    std::string ab;
    // 32 pairs make the 64 digits expected from the longer token below.
    for (int i = 0; i < 32; ++i) ab += "ab";
    EXPECT_EQ(RemoteNotification::tokenDigits(Value(Bytes(40, 0xab)).description()), ab); // 64 of the 80 digits
    // The request carries the bundle's version.
    clearRegistrationRecords();
    Bundle::main().setInfoValue("CFBundleVersion", Value("3.7"));
    auto h = freshHandler();
    h->applicationDidBecomeActive(Value());
    // The service logs the request before the handler has dealt with the answer, so the record
    // needs a wait of its own further down.
    ASSERT_TRUE(world().runUntil([] { return world().fake().hits("/push/register") >= 1; }, 20));
    EXPECT_EQ(registrations().at(0), "/push/register?appname=iPad&version=307&devicetoken=" + pushTestDigits());
    ASSERT_TRUE(world().runUntil([] { return !UserDefaults::standard().objectForKey("app_version_key_new").isNil(); }, 20));
    EXPECT_EQ(UserDefaults::standard().stringForKey("app_version_key_new"), "3.7");
}

TEST_F(PushRegistration, OnlyASuccessfulAnswerCountsAsARegistration) {
    // The server from the bundle's list, on the push host setting.
    auto h = freshHandler();
    // The address combines the host set at the suite's start with the path /push/register.
    const auto server = h->getRemoteNotificationServer();
    ASSERT_TRUE(server);
    EXPECT_EQ(*server, "http://127.0.0.1:" + std::to_string(world().fake().port()) + "/push/register");

    // A 500 answer and an answer held past the 5 s time-out store nothing.
    for (const char *how : {"status", "hold"}) {
        // Each round clears the records so that a request is due, and sets the service's behaviour
        // before the handler can send.
        clearRegistrationRecords();
        Json::Value knob;
        if (std::string(how) == "status") knob["status"] = 500;
        else knob["hold"] = true;
        ASSERT_TRUE(world().fake().knob("/push/register", knob));
        auto handlerForRow = freshHandler();
        handlerForRow->applicationDidBecomeActive(Value());
        ASSERT_TRUE(world().runUntil([] { return world().fake().hits("/push/register") >= 1; }, 20)) << how;
        // The held answer needs 7 s to be surely past the 5 s time-out; the 500 comes at once and
        // needs only a moment to be handled.
        world().runUntil([] { return false; }, std::string(how) == "hold" ? 7.0 : 1.0);
        world().fake().reset(); // a held answer is let go now, too late
        // Gives the released answer time to arrive, so that a handler still listening would be
        // caught storing it.
        world().runUntil([] { return false; }, 1.0);
        // All three records are checked, since a single one left behind would already affect the
        // next decision.
        EXPECT_TRUE(UserDefaults::standard().objectForKey("is_push_notification_register_key_new").isNil()) << how;
        EXPECT_TRUE(UserDefaults::standard().objectForKey("app_version_key_new").isNil()) << how;
        EXPECT_TRUE(UserDefaults::standard().objectForKey("last_registered_date_key_new").isNil()) << how;
    }
    // No server in the bundle: no request.
    // (The bundle's list is the one the application ships; a failed platform
    // registration changes nothing either.)
    clearRegistrationRecords();
    // The records are clear, so a registration is due here, and still the platform's failure must
    // not lead to a request. The count starts at zero because the loop's last round reset the
    // service.
    auto quiet = freshHandler();
    quiet->application_didFailToRegisterForRemoteNotificationsWithError(
        *Application::sharedApplication(), std::make_shared<Error>("NSCocoaErrorDomain", 3010));
    EXPECT_EQ(quiet->regesterPushNotificationFailed(3010), 0);
    EXPECT_FALSE(quiet->bRegistering());
    EXPECT_EQ(world().fake().hits("/push/register"), 0);
}


// ---- payloads ----

class PushPayloads : public LaunchedSuite {
protected:
    static void SetUpTestSuite() { launchWith(LaunchScenario{}); }
    // Also called by hand for each table row, so it must restore the starting point from whatever
    // a row left: a payload kept in the active state, the force flag, or a selected recommendation
    // tab.
    void SetUp() override {
        LaunchedSuite::SetUp();
        ASSERT_TRUE(world().runUntilRootShows());
        driver().runUntilIdle();
        handler()->setDictUserInfo(Value());
        handler()->setForceRecieveRemoteNotification(false);
        // Away from the recommendation page, so that the switch back shows.
        world().root()->onTabbarBtnClick(Value(world().root()->localBtn()));
        ASSERT_EQ(world().root()->selectedPageCtrl(), world().root()->localCtrl());
    }
    void TearDown() override {
        // The detail page's presenter holds itself while its page shows: the
        // page closes (with its player) and its shrink ends.
        if (auto detail = handler()->videoDetailInfo(); detail && detail->page()) {
            detail->onClose();
            driver().advance(1);
        }
        auto app = Application::sharedApplication();
        // Leaving the background takes two steps, foreground and then active, the reverse of
        // toState. The state is read again for the second step, so an inactive application needs
        // only that one.
        if (app->applicationState() == kApplicationStateBackground) driver().enterForeground();
        if (app->applicationState() != kApplicationStateActive) driver().becomeActive();
        driver().runUntilIdle();
    }
    static std::shared_ptr<RemoteNotification> handler() { return world().delegate()->objRemoteNTF(); }
    // Expects an active application, as TearDown leaves it. The background is reached through the
    // inactive state, so both targets share the first step.
    static void toState(ApplicationState s) {
        if (s == kApplicationStateActive) return;
        driver().resignActive();
        if (s == kApplicationStateBackground) driver().enterBackground();
    }
    // Reports arrive some time after the payload is handled, so the log is polled; false means the
    // text did not appear within the limit.
    static bool reported(const std::string &query) {
        return world().runUntil([&] { return world().reportLog().find(query) != std::string::npos; }, 20);
    }
};

// An unhandled payload is kept in dictUserInfo and changes neither page nor detail. A handled one
// is cleared from there, selects the recommendation tab, makes a new detail presenter and is
// reported.
TEST_F(PushPayloads, APayloadIsHandledOnlyOutsideTheActiveStateOrWhenForced) {
    const struct {
        const char *name;
        ApplicationState state;
        bool forced, handled;
    } rows[] = {
        {"active", kApplicationStateActive, false, false},
        {"inactive", kApplicationStateInactive, false, true},
        {"background", kApplicationStateBackground, false, true},
        {"active, forced", kApplicationStateActive, true, true},
        {"background, forced", kApplicationStateBackground, true, true},
    };
    // Incremented before use, so the rows announce titles 2001 to 2005.
    int32_t id = 2000;
    for (const auto &r : rows) {
        // The framework also runs SetUp and TearDown around the whole test, so both must bear
        // being run twice in a row. When an assertion leaves the loop early, the framework's
        // TearDown still closes the page.
        SetUp();
        ++id;
        const Dictionary payload{{"messageid", Value(7)}, {"movieId", Value(id)}, {"type", Value(1)}, {"vip", Value(0)}};
        toState(r.state);
        handler()->setForceRecieveRemoteNotification(r.forced);
        // The handler may still hold the presenter of an earlier row, so a new one is recognised
        // by comparing pointers and not by being non-null.
        const auto before = handler()->videoDetailInfo();
        Application::sharedApplication()->deliverRemoteNotification(payload);
        driver().runUntilIdle();
        if (!r.handled) {
            EXPECT_EQ(handler()->dictUserInfo(), Value(payload)) << r.name; // kept
            EXPECT_EQ(handler()->videoDetailInfo(), before) << r.name;
            EXPECT_EQ(world().root()->selectedPageCtrl(), world().root()->localCtrl()) << r.name;
        } else {
            EXPECT_TRUE(handler()->dictUserInfo().isNil()) << r.name;
            EXPECT_EQ(world().root()->selectedPageCtrl(), world().root()->rcmmdCtrl()) << r.name;
            EXPECT_TRUE(world().root()->rcmmdBtn()->isSelected()) << r.name;
            ASSERT_TRUE(handler()->videoDetailInfo()) << r.name;
            EXPECT_NE(handler()->videoDetailInfo(), before) << r.name;
            EXPECT_TRUE(reported("u=ipad_message&u1=")) << r.name;
        }
        TearDown();
    }
}

// Delivers payloads with complete, conflicting, textual, missing and wrongly typed values, and
// checks the ids and the detail address that come out. A vip of 1 replaces type 102 by kind 104; "
// 1002" is read as 1002 despite its blank; an array or a dictionary counts as 0.
TEST_F(PushPayloads, ThePayloadNamesTheTitleAndItsKindOfDetailDocument) {
    const std::string base = cv_constructDetailUrl(0, 0).substr(0, cv_constructDetailUrl(0, 0).find("detail/"));
    const struct {
        const char *name;
        Dictionary payload;
        int32_t messageId, movieId;
        std::string address;
    } rows[] = {
        {"plain", {{"messageid", Value(7)}, {"movieId", Value(1234)}, {"type", Value(1)}, {"vip", Value(0)}}, 7, 1234,
         cv_constructDetailUrl(1234, 1)},
        {"vip wins over the type", {{"messageid", Value(8)}, {"movieId", Value(1234)}, {"type", Value(102)}, {"vip", Value(1)}},
         8, 1234, cv_constructDetailUrl(1234, 104)},
        {"type 102", {{"movieId", Value(1001)}, {"type", Value(102)}}, 0, 1001, cv_constructDetailUrl(1001, 102)},
        {"texts are read as numbers", {{"messageid", Value("9")}, {"movieId", Value(" 1002")}, {"type", Value("103")}},
         9, 1002, cv_constructDetailUrl(1002, 103)},
        {"missing keys", {}, 0, 0, cv_constructDetailUrl(0, 0)},
        {"other kinds read 0", {{"movieId", Value(Array{Value(5)})}, {"vip", Value(Dictionary{})}}, 0, 0,
         cv_constructDetailUrl(0, 0)},
    };
    // The table's expected addresses come from the same function the application may use, so one
    // of them is pinned to literal text here.
    EXPECT_EQ(cv_constructDetailUrl(1234, 104).find("vip_detail/1/1234.xml") != std::string::npos, true);
    for (const auto &r : rows) {
        SetUp();
        // In the background a payload is handled without the force flag.
        toState(kApplicationStateBackground);
        Application::sharedApplication()->deliverRemoteNotification(r.payload);
        driver().runUntilIdle();
        auto detail = handler()->videoDetailInfo();
        ASSERT_TRUE(detail) << r.name;
        EXPECT_EQ(detail->source(), 11u) << r.name;
        ASSERT_TRUE(detail->movie()) << r.name;
        EXPECT_EQ(detail->movie()->movieId(), r.movieId) << r.name;
        EXPECT_EQ(detail->movie()->detailUrl(), r.address) << r.name;
        EXPECT_TRUE(reported("u=ipad_message&u1=")) << r.name;
        // The closing "&u4=" ends the title's number, so that 100 could not match a report for
        // 1001. The row with texts looks for "&u2=9&u3=1002&u4=".
        EXPECT_TRUE(reported("&u2=" + std::to_string(r.messageId) + "&u3=" + std::to_string(r.movieId) + "&u4="))
            << r.name << "\n" << world().reportLog();
        TearDown();
    }
}

// A badge already at 0 is first raised to 1, so that the 0 after it is a change; a badge of 5 goes
// straight to 0.
TEST_F(PushPayloads, TheBadgeIsClearedEvenWhenItShowsNothing) {
    auto app = Application::sharedApplication();
    for (int64_t badge : {0, 5}) {
        app->setApplicationIconBadgeNumber(badge);
        // Taken after the test's own setting of the badge, so that the slice below holds only what
        // the handler set.
        const size_t before = app->badgeNumberSettings().size();
        handler()->removeAllRemoteNotifications();
        const std::vector<int64_t> after(app->badgeNumberSettings().begin() + static_cast<long>(before),
                                         app->badgeNumberSettings().end());
        EXPECT_EQ(after, badge == 0 ? (std::vector<int64_t>{1, 0}) : (std::vector<int64_t>{0})) << badge;
        EXPECT_EQ(app->applicationIconBadgeNumber(), 0);
    }
    // The handler as the launch made it.
    EXPECT_EQ(handler()->strAccountName(), "devodavIZ");
    EXPECT_EQ(app->enabledRemoteNotificationTypes(), 7u);
    // A handler made on its own has another account name, which shows that the name above was
    // given to it during the launch.
    EXPECT_EQ(std::make_shared<RemoteNotification>()->strAccountName(), "CVRemoteNotification");
}

} // namespace

namespace {

// ---- the payload a launch brings ----

class PushAtLaunch : public LaunchedSuite {
protected:
    static void SetUpTestSuite() {
        LaunchScenario s;
        // The payload has no vip entry, which reads as 0, so its type 1 decides the detail address
        // expected below.
        s.options[kApplicationLaunchOptionsRemoteNotificationKey] =
            Value(Dictionary{{"messageid", Value(31)}, {"movieId", Value(1003)}, {"type", Value(1)}});
        launchWith(s);
    }
};

// Here the payload comes with the launch options and no test code delivers it. The detail appears
// some time after the root controller, hence the second wait.
TEST_F(PushAtLaunch, ThePayloadOpensItsTitleOnceTheRootControllerShows) {
    auto handler = world().delegate()->objRemoteNTF();
    ASSERT_TRUE(handler);
    ASSERT_TRUE(world().runUntilRootShows());
    ASSERT_TRUE(world().runUntil([&] { return handler->videoDetailInfo() != nullptr; }, 10));
    auto detail = handler->videoDetailInfo();
    EXPECT_EQ(detail->source(), 11u);
    ASSERT_TRUE(detail->movie());
    EXPECT_EQ(detail->movie()->movieId(), 1003);
    EXPECT_EQ(detail->movie()->detailUrl(), cv_constructDetailUrl(1003, 1));
    EXPECT_TRUE(handler->dictUserInfo().isNil());
    // The force must not outlast this payload, or a later one arriving in the active state would
    // be opened instead of kept.
    EXPECT_FALSE(handler->forceRecieveRemoteNotification());
    EXPECT_EQ(world().root()->selectedPageCtrl(), world().root()->rcmmdCtrl());
    EXPECT_TRUE(world().runUntil([] { return world().reportLog().find("&u2=31&u3=1003&u4=") != std::string::npos; }, 20))
        << world().reportLog();
    // This suite has no TearDown of its own to close the page, so the test does it.
    if (detail->page()) detail->onClose();
    // The page's player closes and the shrink ends before the world does.
    driver().advance(1);
    driver().runUntilIdle();
}

} // namespace
