// The application's launch end to end: the real task manager in a scratch
// sandbox, nginx serving the service documents (and, where a test must
// choose the moment a document arrives, the catalogue stand-in whose answers
// it holds), the launch waits on the manual clock, request denial, the
// abroad and version checks, the channel pictures, the launch and
// background times and the move of the older folder layout.
#include <algorithm>
#include <cstring>

#include "egm/build_em/egm_interface.h"
#include "framework/CVAssist/CVReachability.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "logic/CLinkModules.h"
#include "logic/tests/app_test_support.h"
#include "platform/foundation/clock.h"

using namespace app_test;
using platform::Array;
using platform::Value;

namespace {

const char kHosts[] = "<hosts><group><domain value=\"a.example\"><ip value=\"10.0.0.1\"/><ip value=\"10.0.0.2\"/>"
                      "</domain></group><domain value=\"b.example\"><ip value=\"10.0.1.1\"/><ip value=\"10.0.1.2\"/>"
                      "</domain></hosts>";

std::string mainFrameDocument(const std::string &server, const std::string &extra = "") {
    return "<main_frame>" + extra +
           "<tabs>"
           "<tab_info tab_type=\"0\" selected=\"1\"><title>Rec</title><page_url>" + server + "/rcmmd</page_url></tab_info>"
           "<tab_info tab_type=\"1\"><title>C1</title><page_url>" + server + "/channel/1</page_url></tab_info>"
           "<tab_info tab_type=\"1\"><title>C2</title><page_url>" + server + "/channel/2</page_url></tab_info>"
           "<tab_info tab_type=\"2\"><title>L2</title><page_url>" + server + "/l2</page_url>"
           "<icon_url>" + server + "/icons/a/l2.png</icon_url>"
           "<icon_url_selected>" + server + "/icons/a/l2s.png</icon_url_selected></tab_info>"
           "<tab_info tab_type=\"4\"><title>S</title><page_url>" + server + "/search</page_url></tab_info>"
           "<tab_info tab_type=\"5\"><title>L5</title><page_url>" + server + "/l5</page_url>"
           "<icon_url>" + server + "/icons/b/l2.png</icon_url>"
           "<icon_url_selected>" + server + "/icons/b/l5s.png</icon_url_selected></tab_info>"
           "</tabs></main_frame>";
}

class Launch : public ::testing::Test {
protected:
    void SetUp() override {
        appRoot();
        cv_init_resource_path();
        std::error_code ec;
        fs::remove_all(cv_get_document_path(), ec);
        fs::remove_all(tmp(), ec);
        cv_init_resource_path();
        platform::RunLoop::main().setClock(clock);
        ASSERT_TRUE(nginx.prepare("lumo_launch_"));
        server = "http://127.0.0.1:" + std::to_string(nginx.port());
        putDocuments();
        ASSERT_TRUE(nginx.start(""));
        pointServiceHostsAt("127.0.0.1:" + std::to_string(nginx.port()));
        AnswerLog::registerMethods();
    }
    void TearDown() override {
        CModuleCenter::Destroy();
        platform::RunLoop::main().runUntilIdle();
        platform::RunLoop::main().setClock(platform::Clock::system());
        CVFramework::getObj()->resetForTesting();
        cv_init_resource_path();
    }

    void putDocuments() {
        nginx.put("host.xml", kHosts);
        nginx.put("xml3_7/app_config.xml", "<app_config><ads_show_count value=\"4\"/><ip_check_0 url=\"" + server +
                                               "/country/ip.js\"/><bgdownload value=\"1\"/></app_config>");
        nginx.put("xml4_16/main_frame.xml", mainFrameDocument(server));
        nginx.put("country/ip.js", "var ip_abroad=1;\n");
        for (const char *icon : {"icons/a/l2.png", "icons/a/l2s.png", "icons/b/l2.png", "icons/b/l5s.png"})
            nginx.put(icon, std::string("picture ") + icon);
    }
    void putVersion(const std::string &document) {
        std::string version;
        cv_get_app_version(version); // the version text of the address
        const std::string name = "check_version/prouct_id,3/ver," + version + "/index.html";
        nginx.put(name, document);
        // A document rewritten within the second of the last fetch would keep
        // its Last-Modified, and the pump's conditional request would get 304
        // and keep the old copy: each version gets a later time of its own.
        static int written = 0;
        std::filesystem::last_write_time(nginx.www() + "/" + name,
                                         std::filesystem::file_time_type::clock::now() +
                                             std::chrono::seconds(2 * ++written));
    }

    // The shell's start-up: the centre and services, the module centre,
    // module 0, then 9, 7, 12, 15 and 10, and 6 from a global queue.
    CApp *launch() {
        centre = std::make_shared<TestCentre>();
        CVFramework::getObj()->setProtoCenter(centre);
        for (int type : {1, 2, 4, 5}) CVFramework::getObj()->initPropertyOfType(type);
        answers = std::make_shared<AnswerLog>();
        for (const std::string &sel : AnswerLog::selectors()) cv_protoRegHandlerOf(answers, platform::Selector(sel));
        EXPECT_EQ(CModuleCenter::Create(), 0);
        EXPECT_TRUE(CVWX::cv_loadModule(0));
        for (int id : {9, 7, 12, 15, 10}) // the user, history, report, settings and detail modules
            EXPECT_TRUE(CVWX::cv_loadModule(id)) << id;
        std::atomic<bool> localTried{false};
        platform::dispatchAsync(platform::DispatchPriority::Default, [&] {
            CVWX::cv_loadModule(6);
            localTried = true;
        });
        EXPECT_TRUE(eventually([&] { return localTried.load(); }));
        return CVWX::cv_getModule<CApp>(0);
    }

    std::vector<std::string> tabTitles(CApp *app) {
        std::vector<std::string> out;
        std::lock_guard<CVWX::CLock> lock(app->tabsLock());
        for (auto *t : app->tabs()) out.push_back(lm_tab_text(t->title));
        return out;
    }
    // Lets the pump finish what it was doing and the main loop run what it posted.
    void settle() {
        auto *pump = CVWX::CDataProxy::getInstance();
        const uint64_t until = pump->turnCount() + 60;
        eventually([&] { return pump->turnCount() >= until || pump->isResting(); });
        platform::RunLoop::main().runUntilIdle();
    }
    // A launch whose domain list did not come (none on the service) waits
    // out its 5 s on the clock and goes on with the local copy. Once the
    // first request has met the task manager's network and the pump has
    // handed on what it had, a launch that has not announced its domain
    // list yet is moved past that wait; one that has is left alone.
    void passTheDomainWait() {
        ASSERT_TRUE(eventually([] { return egm_get_network_status() == 2; }));
        settle();
        if (answers->count("rspStartPosterLoading:") == 0) clock.advanceSeconds(5);
    }

    platform::ManualClock clock;
    test_nginx::Server nginx;
    std::string server;
    std::shared_ptr<TestCentre> centre;
    std::shared_ptr<AnswerLog> answers;
};

TEST_F(Launch, AgainstTheServiceEndsWithTheTabsAndTheLinkIcons) {
    CApp *app = launch();
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(mainLoopUntil([&] { return answers->count("rspStartPosterLoading:") == 1; }));
    const std::vector<DomainType> domains = app->copyDomainList();
    ASSERT_EQ(domains.size(), 2u);
    EXPECT_EQ(domains[0].name, "a.example");
    EXPECT_EQ(domains[1].addresses, (std::vector<std::string>{"10.0.1.1", "10.0.1.2"}));
    EXPECT_TRUE(fs::exists(home() + "host.xml"));

    // The main frame arrives before the short wait ends and is taken when it does.
    ASSERT_TRUE(eventually([&] { return app->IsGotMainFrameXml(); }));
    ASSERT_TRUE(eventually([&] { return app->getAppSettings().ads_show_count == 4; }));
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(answers->count("rspEndPosterLoading:"), 0u);
    clock.advanceSeconds(2);
    ASSERT_TRUE(mainLoopUntil([&] { return answers->count("rspEndPosterLoading:") == 1; }));
    EXPECT_EQ(tabTitles(app), (std::vector<std::string>{"Rec", "C1", "C2", "L2", "S", "L5"}));
    EXPECT_TRUE(app->IsInitChannelsModule());
    EXPECT_EQ(app->bgDownloadEnabled(), 1);

    // The two link tabs' icons named l2.png share one file, which ends with
    // the picture of the later request (tab L5's). That tab gets both icons
    // and is announced; tab L2 is announced only when its own l2.png had
    // arrived before the later request for the file started (which ends the
    // earlier one), so its answer is not counted here.
    auto *links = CVWX::cv_getModule<CLinkModules>(13);
    ASSERT_NE(links, nullptr);
    const std::string folder = home() + "TabPics/LinkModule/";
    const std::string l5Answer =
        "rspGotLinkModuleIcons: " +
        Value(Array{Value(1), Value(folder + "l2.png"), Value(folder + "l5s.png")}).description();
    ASSERT_TRUE(mainLoopUntil([&] {
        const std::vector<std::string> seen = answers->entries();
        return std::find(seen.begin(), seen.end(), l5Answer) != seen.end();
    }));
    EXPECT_EQ(readFile(folder + "l2.png"), "picture icons/b/l2.png");
    EXPECT_EQ(readFile(folder + "l5s.png"), "picture icons/b/l5s.png");
    EXPECT_TRUE(eventually([&] { return readFile(folder + "l2s.png") == "picture icons/a/l2s.png"; }));
    std::string icon, selected;
    ASSERT_EQ(links->getLinkModuleIcons(1, icon, selected), 0);
    EXPECT_EQ(icon, folder + "l2.png");
    EXPECT_EQ(selected, folder + "l5s.png");
    EXPECT_FALSE(app->isAbroadIp());

    // Entering the background writes the launch and background times.
    cv_protoCallRspDirectly(platform::Selector("onAppStateChanged:"), Value(3));
    const std::string backup = readFile(tmp() + "backup.dat");
    ASSERT_EQ(backup.size(), 8u);
    uint32_t launchTime = 0, backgroundTime = 0;
    std::memcpy(&launchTime, backup.data(), 4); // little-endian here
    std::memcpy(&backgroundTime, backup.data() + 4, 4);
    EXPECT_EQ(launchTime, app->copyUpdateVersion().launch_time);
    EXPECT_LE(launchTime, backgroundTime);
    EXPECT_NEAR(static_cast<double>(backgroundTime), static_cast<double>(time(nullptr)), 60.0);
    EXPECT_TRUE(app->isFirstLaunch());

    // The next launch reads them back and is no first launch of this version.
    CModuleCenter::Destroy();
    cv_init_resource_path();
    std::error_code ec;
    fs::remove(tmp() + "backup.dat", ec);
    std::string older(8, '\0');
    const uint32_t times[2] = {1000, 2000};
    std::memcpy(older.data(), times, 8);
    writeFile(tmp() + "backup.dat", older);
    app = launch();
    ASSERT_NE(app, nullptr);
    EXPECT_FALSE(app->isFirstLaunch());
    EXPECT_EQ(app->copyUpdateVersion().background_time, 2000u);
    EXPECT_NE(app->copyUpdateVersion().launch_time, 1000u); // the launch time is now
}

TEST_F(Launch, WithTheServiceUnreachableEndsFromTheWorkingCopy) {
    pointServiceHostsAt("127.0.0.1:" + std::to_string(test_nginx::free_port()));
    CApp *app = launch();
    ASSERT_NE(app, nullptr);
    // The working copy was seeded from the resource folder at start.
    EXPECT_EQ(readFile(tmp() + "main_frame.xml"), readFile(bundleMainFrame()));
    settle();
    EXPECT_EQ(answers->count("rspStartPosterLoading:"), 0u);
    clock.advanceSeconds(5); // the local domain list (none here: announced all the same)
    ASSERT_TRUE(mainLoopUntil([&] { return answers->count("rspStartPosterLoading:") == 1; }));
    settle();
    clock.advanceSeconds(2);
    settle();
    EXPECT_EQ(answers->count("rspEndPosterLoading:"), 0u);
    clock.advanceSeconds(3);
    ASSERT_TRUE(mainLoopUntil([&] { return answers->count("rspEndPosterLoading:") == 1; }));
    EXPECT_EQ(tabTitles(app), (std::vector<std::string>{"推荐", "电影", "电视剧", "动漫", "搜索"}));
    EXPECT_EQ(answers->count("rspStartPosterLoading:"), 1u);
}

// The launch waits, with the catalogue's answers held until the clock says.
class LaunchWait : public Launch {
protected:
    void SetUp() override {
        Launch::SetUp();
        ASSERT_TRUE(gate.start(nginx.www()));
        pointServiceHostsAt(gate.host());
    }
    GateServer gate;
};

TEST_F(LaunchWait, MainFrameTakenByTheWindow) {
    const struct {
        const char *name;
        double arrives;  // seconds after the request; < 0: never
        double takenAt;  // when "rspEndPosterLoading:" comes
        size_t tabs;
    } cases[] = {
        {"parsed at 1 s, taken at 2 s", 1, 2, 6},
        {"parsed at 3 s, taken at once", 3, 3, 6},
        {"none by 5 s, taken from the working copy", -1, 5, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The working copy is seeded afresh from the resource folder.
        CVWX::CDataProxy::getInstance()->deleteBothFileAndRecord((tmp() + "main_frame.xml").c_str());
        ASSERT_TRUE(gate.control("hold", "/xml4_16/main_frame.xml"));
        CApp *app = launch();
        ASSERT_TRUE(mainLoopUntil([&] { return answers->count("rspStartPosterLoading:") == 1; }));
        // The held request ends by itself after the pump's 30 s of real time
        // for a file: the steps run the main loop, and give the pump its turns
        // only where the verdict is due (and at the end, for a second one), so
        // that the hold ends well within those 30 s on a loaded machine too.
        double now = 0;
        auto advanceTo = [&](double t) {
            clock.advanceSeconds(t - now);
            now = t;
            if (t == c.takenAt - 0.5 || t == c.takenAt || t == 5.0) settle();
            else platform::RunLoop::main().runUntilIdle();
        };
        for (double t = 0.5; t <= 5.0; t += 0.5) {
            if (c.arrives >= 0 && t == c.arrives) {
                advanceTo(t);
                ASSERT_TRUE(gate.control("release", "/xml4_16/main_frame.xml"));
                ASSERT_TRUE(eventually([&] { return app->IsGotMainFrameXml(); }));
                settle();
            } else {
                advanceTo(t);
            }
            EXPECT_EQ(answers->count("rspEndPosterLoading:"), t >= c.takenAt ? 1u : 0u) << "at " << t;
        }
        EXPECT_EQ(tabTitles(app).size(), c.tabs);
        if (c.arrives < 0) {
            // A download parsed after the wait leaves the tabs alone; its
            // file is the next launch's working copy.
            ASSERT_TRUE(gate.control("release", "/xml4_16/main_frame.xml"));
            ASSERT_TRUE(eventually([&] { return readFile(tmp() + "main_frame.xml").find("L5") != std::string::npos; }));
            settle();
            EXPECT_EQ(tabTitles(app).size(), 5u);
            EXPECT_EQ(answers->count("rspEndPosterLoading:"), 1u);
        }
        CModuleCenter::Destroy();
        cv_init_resource_path();
        clock.advanceSeconds(10);
        platform::RunLoop::main().runUntilIdle();
    }
}

TEST_F(LaunchWait, LocalDomainListAfterFiveSecondsAndOneAnnouncement) {
    writeFile(home() + "host.xml", "<hosts><domain value=\"local.example\"><ip value=\"10.9.9.9\"/></domain></hosts>");
    ASSERT_TRUE(gate.control("hold", "/host.xml"));
    CApp *app = launch();
    ASSERT_NE(app, nullptr);
    settle();
    clock.advanceSeconds(4.5);
    settle();
    EXPECT_EQ(answers->count("rspStartPosterLoading:"), 0u);
    clock.advanceSeconds(0.5);
    ASSERT_TRUE(mainLoopUntil([&] { return answers->count("rspStartPosterLoading:") == 1; }));
    ASSERT_EQ(app->copyDomainList().size(), 1u);
    EXPECT_EQ(app->copyDomainList()[0].name, "local.example");
    // The service's list arrives later: taken, not announced again.
    ASSERT_TRUE(gate.control("release", "/host.xml"));
    ASSERT_TRUE(eventually([&] { return app->copyDomainList().size() == 2; }));
    settle();
    EXPECT_EQ(answers->count("rspStartPosterLoading:"), 1u);
}

TEST_F(Launch, AbroadVerdicts) {
    const struct {
        const char *script;
        bool abroad;
        size_t answers;  // "rspGotUpdateIP:" after the launch's one check
        bool domainList; // false: the service has none, the launch goes on after its wait
    } cases[] = {
        {"a=1\nb=0\n", false, 1, true},
        {"a=0\n", true, 2, true}, // the first abroad verdict asks once more
        {"=1\n", false, 1, true},
        {"no verdict here\n", false, 1, true},
        {"a=0\n", true, 2, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.script) + (c.domainList ? "" : "(no domain list)"));
        std::error_code ec;
        fs::remove_all(cv_get_document_path(), ec); // no local configuration: one check per launch
        cv_init_resource_path();
        nginx.put("country/ip.js", c.script);
        if (c.domainList) nginx.put("host.xml", kHosts);
        else fs::remove(nginx.www() + "/host.xml", ec);
        CApp *app = launch();
        ASSERT_NO_FATAL_FAILURE(passTheDomainWait());
        ASSERT_TRUE(mainLoopUntil([&] { return answers->count("rspGotUpdateIP:") >= c.answers; }));
        settle();
        settle();
        EXPECT_EQ(answers->count("rspGotUpdateIP:"), c.answers);
        EXPECT_EQ(answers->count("rspStartPosterLoading:"), 1u);
        EXPECT_EQ(app->isAbroadIp(), c.abroad);
        EXPECT_EQ(answers->last("rspGotUpdateIP:"), Value(Array{Value(c.abroad)}).description());
        EXPECT_EQ(cv_protoCallGet(platform::Selector("getIsAboardIp:")).boolValue(), c.abroad);
        CModuleCenter::Destroy();
        cv_init_resource_path();
    }
}

TEST_F(Launch, VersionCheckAnswers) {
    putVersion("<version_control><latest_version>3.2</latest_version><this_version>3.1</this_version>"
               "<value>2</value><data>d</data><latest_url>http://h/app</latest_url><message>new</message>"
               "<introduction>intro</introduction><description>desc</description></version_control>");
    CApp *app = launch();
    ASSERT_TRUE(mainLoopUntil([&] { return answers->count("rspGotUpdateVersion:") == 1; }));
    const Value full = Value(Array{Value("3.2"), Value(2), Value("new"), Value("http://h/app"), Value("intro"),
                                   Value("desc")});
    EXPECT_EQ(answers->last("rspGotUpdateVersion:"), full.description());
    // A partial answer from the user centre leaves the other texts.
    putVersion("<v><latest_version>3.3</latest_version><latest_url>http://h/app2</latest_url></v>");
    cv_protoCallReq(platform::Selector("requestUpdateVersionInfo:"));
    ASSERT_TRUE(mainLoopUntil([&] { return answers->count("rspGotUpdateVersionInUserCenter:") == 1; }));
    EXPECT_EQ(cv_protoCallGet(platform::Selector("getUpdateVersionParams:")).description(),
              Value(Array{Value("3.3"), Value(2), Value("new"), Value("http://h/app2"), Value("intro"), Value("desc")})
                  .description());
    EXPECT_EQ(app->copyUpdateVersion().this_version, "3.1");
}

TEST_F(Launch, ChannelTitlePictures) {
    CApp *app = launch();
    nginx.put("pics/ch1.png", "title picture");
    app->reqChannelTitlePoster(3, true, (server + "/pics/ch1.png").c_str());
    app->reqChannelTitlePoster(4, false, "nopath");
    app->reqChannelTitlePoster(5, false, (server + "/pics/").c_str());
    ASSERT_TRUE(mainLoopUntil([&] { return answers->count("rspChannelTitlePoster:") == 3; }));
    std::vector<std::string> got;
    for (const std::string &e : answers->entries())
        if (e.rfind("rspChannelTitlePoster: ", 0) == 0) got.push_back(e);
    const std::string expected =
        "rspChannelTitlePoster: " +
        Value(Array{Value(3), Value(true), Value(0), Value(tmp() + "channel/ch1.png")}).description();
    EXPECT_NE(std::find(got.begin(), got.end(), expected), got.end());
    EXPECT_EQ(readFile(tmp() + "channel/ch1.png"), "title picture");
    bool sawRandom = false, sawHash = false;
    for (const std::string &e : got) {
        if (e.find("d.png") != std::string::npos && e.find("4,") != std::string::npos) sawRandom = true;
        if (e.find(getHashByUrl(server + "/pics/")) != std::string::npos) sawHash = true;
    }
    EXPECT_TRUE(sawRandom);
    EXPECT_TRUE(sawHash);
}

TEST_F(Launch, PublicAddressPage) {
    nginx.put("automation/n09230945.asp", "203.0.113.7");
    EXPECT_EQ(CVReachability::fetchPublicIPAddress(), "203.0.113.7");
    platform::setServiceHost(platform::ServiceHostKind::PublicIp,
                             "127.0.0.1:" + std::to_string(test_nginx::free_port()));
    const std::string failure = CVReachability::fetchPublicIPAddress();
    EXPECT_NE(failure, "203.0.113.7");
    EXPECT_FALSE(failure.empty()); // the error's description
}

TEST_F(Launch, OlderLayoutMovesIntoTheHomeFolder) {
    const std::string docs = std::string(cv_get_document_path()) + "/";
    const struct {
        const char *name;
        std::vector<std::string> olderFiles;  // below the documents folder
        std::vector<std::string> expected;    // below the home folder afterwards
        std::vector<std::string> gone;        // below the documents folder
    } cases[] = {
        {"only the older configuration folder",
         {"config/old.cfg", "config/sub/a.dat"},
         {"old.cfg", "sub/a.dat"},
         {"config"}},
        {"a download folder moves the whole parent",
         {"GDDownload/movie.mp4", "config/old.cfg", "notes.txt"},
         {"GDDownload/movie.mp4", "config/old.cfg", "notes.txt"},
         {"config", "notes.txt"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(docs, ec);
        cv_init_resource_path();
        for (const std::string &f : c.olderFiles) writeFile(docs + f, f);
        writeFile(home() + "tmp/old_tmp.dat", "t");
        launch();
        for (const std::string &f : c.expected)
            EXPECT_EQ(readFile(home() + f), c.olderFiles[&f - &c.expected[0]]) << f;
        for (const std::string &g : c.gone)
            EXPECT_TRUE(eventually([&] { return !fs::exists(docs + g); })) << g;
        EXPECT_EQ(readFile(tmp() + "old_tmp.dat"), "t");
        EXPECT_TRUE(eventually([&] { return !fs::exists(home() + "tmp"); }));
        CModuleCenter::Destroy();
        cv_init_resource_path();
    }
}

// Last: a denial lasts for the rest of the process.
class LaunchDenied : public Launch {};

TEST_F(LaunchDenied, StopsTheWaitAndForgetsTheLocalCopies) {
    nginx.put("xml4_16/main_frame.xml", mainFrameDocument(server, "<request_denied>http://deny.example/page?x=1</request_denied>"));
    CApp *app = launch();
    ASSERT_TRUE(mainLoopUntil([&] { return answers->count("rspGotAbroadURL:") == 1; }));
    EXPECT_EQ(answers->last("rspGotAbroadURL:"), Value("http://deny.example/page?x=1").description());
    EXPECT_TRUE(app->isRequestDenied());
    EXPECT_EQ(CApp::requestDeniedUrl(), "http://deny.example/page?x=1");
    settle();
    EXPECT_FALSE(fs::exists(home() + "host.xml"));
    EXPECT_FALSE(fs::exists(home() + "app_config.xml"));
    EXPECT_FALSE(fs::exists(tmp() + "main_frame.xml")); // the denying document goes
    // Both main-frame timers are stopped: the wait never ends.
    clock.advanceSeconds(10);
    settle();
    EXPECT_EQ(answers->count("rspEndPosterLoading:"), 0u);
    EXPECT_FALSE(app->IsGotMainFrameXml());
    // A later denial changes nothing, and no domain refresh runs any more.
    nginx.put("xml3_7/app_config.xml", "<c><request_denied>http://other.example/</request_denied>"
                                       "<ads_show_count value=\"9\"/></c>");
    // (Each configuration download deletes the local copy at its done
    // callback, before the pump parses it: the document is never taken.)
    auto *pump = CVWX::CDataProxy::getInstance();
    const uint64_t started = pump->startedCount();
    app->requestAppSetting();
    ASSERT_TRUE(eventually([&] { return pump->startedCount() > started; }));
    settle();
    settle();
    EXPECT_EQ(answers->count("rspGotAbroadURL:"), 1u);
    EXPECT_NE(app->getAppSettings().ads_show_count, 9);
    EXPECT_FALSE(fs::exists(home() + "app_config.xml"));
}

} // namespace
