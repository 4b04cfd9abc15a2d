// The application module's parts on the device: the configuration, main
// frame and helper parsers, the module centre's hand-over of the tabs, the
// protocol-centre core's broadcasts, the link modules and the application
// requests, and the reachability monitor on a fake network source.
#include <arpa/inet.h>
#include <fcntl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "common/interface/device_info.h"
#include "framework/CVAssist/CVReachability.h"
#include "logic/CChannel.h"
#include "logic/CHistory.h"
#include "logic/CLinkModules.h"
#include "logic/CLocal.h"
#include "logic/CPoster.h"
#include "logic/CRcmmd.h"
#include "logic/CSearch.h"
#include "logic/CSearch2.h"
#include "logic/LMShellHooks.h"
#include "logic/LMUrlKit.h"
#include "logic/tests/app_test_support.h"
#include "platform/foundation/notification_center.h"

// Drives the modules through the real framework object and checks them by return values, by the
// files they keep or delete, and by two logs. The answer log is registered as a protocol handler
// and fills while the main run loop turns, so tests pump the loop before reading it; the event
// list is filled by recording subclasses that stand in for registered modules. A module test calls
// Create, swaps in its subclasses by id, loads module 0, and then triggers the work. The
// framework, the module table, the event list and the network source are shared by the whole
// process, so tests reset what they change.
PLATFORM_DEFINE_CLASS(app_test::AnswerLog, platform::Object)

using namespace app_test;
using platform::Array;
using platform::Value;

namespace {

// A clean home and temporary folder for each test, the framework with a
// fresh centre that a screen listens to, and the timer service.
class AppParts : public ::testing::Test {
protected:
    // The order matters: the folders are emptied and the hosts pointed away before a module can
    // read or fetch anything, and the answer handlers are registered after the new centre has been
    // set, so that they belong to this test's centre.
    void SetUp() override {
        appRoot();
        cv_init_resource_path();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing. The create_directories
        // calls below have no such argument, so a folder that cannot be made throws and fails the
        // test at once.
        fs::remove_all(home(), ec);
        fs::remove_all(tmp(), ec);
        fs::create_directories(home());
        fs::create_directories(tmp());
        pointServiceHostsAt("127.0.0.1:9"); // nothing answers there
        CVFramework::getObj()->resetForTesting();
        AnswerLog::registerMethods();
        centre = std::make_shared<TestCentre>();
        CVFramework::getObj()->setProtoCenter(centre);
        CVFramework::getObj()->initPropertyOfType(4);
        answers = std::make_shared<AnswerLog>();
        for (const std::string &sel : AnswerLog::selectors()) cv_protoRegHandlerOf(answers, platform::Selector(sel));
        // The first activation after a launch is treated differently from later ones. The
        // broadcast test depends on this state being fresh, whichever tests ran before it in the
        // process.
        LMProtoCenter::resetFirstRunForTesting();
        lm_set_player_playing_hook(nullptr);
    }
    // Modules go first, including those a test added by hand under ids 0 to 18. What they left
    // queued on the main loop then runs out here, while the fixture's centre and answer log still
    // exist, and not in the middle of the next test.
    void TearDown() override {
        CModuleCenter::Destroy();
        for (int id = 0; id <= 18; ++id) CVWX::cv_removeModule(id);
        platform::RunLoop::main().runUntilIdle();
        CVFramework::getObj()->resetForTesting();
    }

    // Both objects are shared with the framework, which holds the centre and the handler
    // registrations. The fixture keeps its own references so that a test can read the log at any
    // point.
    std::shared_ptr<TestCentre> centre;
    std::shared_ptr<AnswerLog> answers;
};

// ---- helpers ----

TEST(AppHelpers, ConfigValuesReadAsDecimalIntegers) {
    // Reading skips leading blanks, takes one sign and stops at the first character that is no
    // digit: "  -12x" gives -12, "3.9" gives 3, and "0x10" gives 0 because it stops at the x. Text
    // without digits gives 0, and a number too large for 32 bits is held at INT32_MAX.
    const struct {
        const char *text;
        int32_t value;
    } cases[] = {{"15", 15},    {"  -12x", -12}, {"+7", 7},   {"abc", 0},
                 {"", 0},       {"\t 30", 30},   {"-", 0},    {"99999999999", INT32_MAX},
                 {"3.9", 3},    {"0x10", 0}};
    for (const auto &c : cases) EXPECT_EQ(lm_config_decimal(c.text), c.value) << c.text;
}

TEST(AppHelpers, AbroadVerdictLine) {
    // A line has a verdict when something stands before its equals sign, so "=1" has none while
    // "x=" has one with the value 0. The number is read after the first equals sign, past blanks
    // and up to the first other character: "x= 12;y=3" gives 12. A negative number comes out as 0.
    const struct {
        const char *line;
        bool verdict;
        int32_t value;
    } cases[] = {{"a=1", true, 1},           {"a=0", true, 0},      {"=1", false, 0},    {"var c = 1;", true, 1},
                 {"no equals here", false, 0}, {"x=", true, 0},     {"x= 12;y=3", true, 12}, {"x=-1", true, 0},
                 {"", false, 0}};
    for (const auto &c : cases) {
        // Starts from a value that no case expects, so a verdict returned without writing the
        // number fails the comparison. Where no verdict is expected the number is not looked at.
        int32_t v = -99;
        EXPECT_EQ(lm_abroad_verdict_of_line(c.line, &v), c.verdict) << c.line;
        if (c.verdict) {
            EXPECT_EQ(v, c.value) << c.line;
        }
    }
}

TEST(AppHelpers, DenialTextIsCutOnACharacterBoundary) {
    EXPECT_EQ(lm_fit_denial_text("http://x/deny"), "http://x/deny");
    // The limit counts bytes, not characters: 1500 one-byte letters come back as 1023.
    const std::string ascii(1500, 'a');
    EXPECT_EQ(lm_fit_denial_text(ascii.c_str()).size(), 1023u);
    // 1022 ASCII bytes then a three-byte character: the character would
    // straddle the limit, so it goes whole.
    const std::string mixed = std::string(1022, 'a') + "界" + "tail";
    const std::string cut = lm_fit_denial_text(mixed.c_str());
    EXPECT_EQ(cut, std::string(1022, 'a'));
    // A text of exactly 1023 bytes is the longest that passes unchanged, which pins the limit from
    // the other side.
    const std::string exact(1023, 'b');
    EXPECT_EQ(lm_fit_denial_text(exact.c_str()), exact);
}

TEST_F(AppParts, ClientQueryAndFolders) {
    CApp app; // sets the version text
    const std::string v = UI_VERSION;
    ASSERT_FALSE(v.empty());
    MW_DEVICE_FACTS facts{};
    // Starts from the current facts and changes just the machine name, so the remaining fields
    // keep usable values when the structure is set again.
    mw_get_device_facts(&facts);
    std::strcpy(facts.machine, "iPad3,4,5");
    mw_set_device_facts(&facts);
    const std::string m = "iPad3_4,5"; // only the first comma
    const struct {
        const char *in;
        std::string out;
    } cases[] = {
        {"http://h/a.xml", "http://h/a.xml?ver=" + v + "&ipad=" + m},
        {"http://h/a.xml?x=1", "http://h/a.xml?x=1&ver=" + v + "&ipad=" + m},
        {"http://h/a.xml?ver=9&", "http://h/a.xml?ver=9&ipad=" + m},
        {"http://h/a.xml?", "http://h/a.xml?&ver=" + v + "&ipad=" + m},
        {"http://h/ver=2/a.xml", "http://h/ver=2/a.xml?ipad=" + m},
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(get_fullfilled_URL(c.in), c.out) << c.in;
    // A machine name without a comma goes into the query as it is.
    std::strcpy(facts.machine, "x86_64");
    mw_set_device_facts(&facts);
    EXPECT_EQ(get_fullfilled_URL("http://h/a"), "http://h/a?ver=" + v + "&ipad=x86_64");
    mw_set_device_facts(nullptr);

    // Channel addresses carry the version as a path part instead of a query. The separating slash
    // is added when missing, so both spellings give the same result.
    EXPECT_EQ(getChannelFullURL("http://h/channel/1"), "http://h/channel/1/ver," + v + "/");
    EXPECT_EQ(getChannelFullURL("http://h/channel/1/"), "http://h/channel/1/ver," + v + "/");
    EXPECT_EQ(getChannelFullURL(""), "");
    // The id is larger than 32 bits can hold; cut to 32 bits it would read 705032704 and name
    // another folder.
    EXPECT_EQ(getPosterSavedPath(5000000000ULL), tmp() + "movie/5000000000/pic");
    EXPECT_EQ(getRcmmdSavedPath(7), tmp() + "rcmmd/7/pic");
}

// ---- application configuration ----

struct ConfigCase {
    const char *name;
    std::string document;
    void (*check)(const tagAppConfigSettings &);
};

TEST_F(AppParts, LocalConfigurationIsParsedFieldByField) {
    // 313 characters in all, chosen to be more than the loading_bg field takes.
    const std::string longUrl = "http://h/" + std::string(300, 'u') + ".png";
    // Elements are found by name at whatever depth they stand, and a field without an element
    // keeps its default. The advertisement span is taken up to 30; 31 and -1 both become 0 instead
    // of the nearest limit. A value without digits is still a value: "loud" sets the volume to 0
    // and does not leave the default of 100.
    const ConfigCase cases[] = {
        {"only loading_bg: the retina picture follows it",
         "<c><loading_bg url=\"http://h/bg.png\"/></c>",
         [](const tagAppConfigSettings &c) {
             // With no picture of its own, the 640 field takes over loading_bg. The volume is
             // absent from the document and shows that the default survives a successful parse.
             EXPECT_STREQ(c.loading_bg, "http://h/bg.png");
             EXPECT_STREQ(c.loading_bg_640, "http://h/bg.png");
             EXPECT_EQ(c.default_volume, 100);
         }},
        {"retina name and any depth",
         "<c><a><b><loading_bg_retina url=\"http://h/r.png\"/><download_speed value=\" 7\"/></b></a></c>",
         [](const tagAppConfigSettings &c) {
             // loading_bg_retina and loading_bg_640 are two element names for the same field. The
             // blank in " 7" is skipped by the number reading.
             EXPECT_STREQ(c.loading_bg_640, "http://h/r.png");
             EXPECT_EQ(c.download_speed, 7);
         }},
        {"span 31", "<c><play_video_ads_span value=\"31\"/></c>",
         [](const tagAppConfigSettings &c) { EXPECT_EQ(c.play_video_ads_span, 0u); }},
        {"span -1", "<c><play_video_ads_span value=\"-1\"/></c>",
         [](const tagAppConfigSettings &c) { EXPECT_EQ(c.play_video_ads_span, 0u); }},
        {"span 30", "<c><play_video_ads_span value=\"30\"/></c>",
         [](const tagAppConfigSettings &c) { EXPECT_EQ(c.play_video_ads_span, 30u); }},
        {"value without digits", "<c><default_volume value=\"loud\"/></c>",
         [](const tagAppConfigSettings &c) { EXPECT_EQ(c.default_volume, 0); }},
        {"every element",
         "<app_config><enable_p2p_level value=\"1\"/><enable_disk_flag value=\"2\"/><high_quality_flag value=\"3\"/>"
         "<default_volume value=\"4\"/><download_enable_cdn value=\"0\"/><download_speed value=\"6\"/>"
         "<download_enable_cdn_threshold value=\"7\"/><download_disable_cdn_threshold value=\"8\"/>"
         "<loading_min_timeout value=\"1\"/><loading_max_timeout value=\"9\"/><loading_bg url=\"B\"/>"
         "<loading_bg_640 url=\"B6\"/><loading_gif url=\"G\" visible=\"1\" left=\"2\" top=\"3\"/>"
         "<update_poster_time_span value=\"60\"/><play_video_ads_span value=\"5\"/><ip_check_0 url=\"I0\"/>"
         "<ip_check_1_1 url=\"I1\"/><ads_show_count value=\"11\"/><ads_fetch_timeout value=\"12\"/>"
         "<bgdownload value=\"1\"/><unknown value=\"5\"/></app_config>",
         [](const tagAppConfigSettings &c) {
             // The values differ from one another wherever possible, so that two fields mixed up
             // in the parser would show. The document also has an element the parser does not
             // know, which must not disturb its neighbours.
             EXPECT_EQ(c.enable_p2p_level, 1);
             EXPECT_EQ(c.enable_disk_flag, 2);
             EXPECT_EQ(c.high_quality_flag, 3);
             EXPECT_EQ(c.default_volume, 4);
             EXPECT_EQ(c.download_enable_cdn, 0);
             EXPECT_EQ(c.download_speed, 6);
             EXPECT_EQ(c.download_enable_cdn_threshold, 7);
             EXPECT_EQ(c.download_disable_cdn_threshold, 8);
             EXPECT_EQ(c.loading_min_timeout, 1);
             EXPECT_EQ(c.loading_max_timeout, 9);
             EXPECT_STREQ(c.loading_bg, "B");
             // An explicit 640 picture wins over the copy taken from loading_bg.
             EXPECT_STREQ(c.loading_bg_640, "B6");
             EXPECT_STREQ(c.loading_gif, "G");
             EXPECT_EQ(c.loading_gif_visible, 1);
             EXPECT_EQ(c.loading_gif_left, 2);
             EXPECT_EQ(c.loading_gif_top, 3);
             EXPECT_EQ(c.update_poster_time_span, 60);
             EXPECT_EQ(c.play_video_ads_span, 5u);
             EXPECT_STREQ(c.ip_check_0, "I0");
             EXPECT_STREQ(c.ip_check_1_1, "I1");
             EXPECT_EQ(c.ads_show_count, 11);
             EXPECT_EQ(c.ads_fetch_timeout, 12);
             EXPECT_EQ(c.bgdownload, 1);
         }},
        {"a url longer than its field is not taken",
         "<c><loading_bg url=\"" + longUrl + "\"/><loading_gif url=\"http://h/short.gif\"/></c>",
         [](const tagAppConfigSettings &c) {
             // The overlong address is dropped whole, not cut, so the default picture stays. The
             // element after it is still read, which shows that the parse goes on.
             EXPECT_NE(std::string(c.loading_bg).find("/image/loading.png"), std::string::npos);
             EXPECT_STREQ(c.loading_gif, "http://h/short.gif");
         }},
        {"the last of two elements counts", "<c><ads_show_count value=\"1\"/><ads_show_count value=\"2\"/></c>",
         [](const tagAppConfigSettings &c) { EXPECT_EQ(c.ads_show_count, 2); }},
    };
    for (const ConfigCase &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(home() + "app_config.xml", c.document);
        // A new object for each document brings the defaults back; with a shared one, a field set
        // by an earlier case could pass for a result of this one.
        CApp app;
        app.getAppSetting();
        c.check(app.getAppSettings());
        // A document that could be used stays on the device, even when single values in it were
        // refused. The next test shows when the file is removed.
        EXPECT_TRUE(fs::exists(home() + "app_config.xml"));
    }
}

TEST_F(AppParts, UnusableLocalConfigurationIsDeletedForTheDefaults) {
    const struct {
        const char *name;
        // The second document breaks off after a volume of 3 has been read, and the third is well
        // formed but has a maximum timeout of 0. In both the volume must end as 100: a rejected
        // document leaves none of its values behind.
        const char *document; // null: no file
    } cases[] = {{"missing", nullptr},
                 {"unparsable", "<c><default_volume value=\"3\"></c>"},
                 {"max timeout 0", "<c><default_volume value=\"3\"/><loading_max_timeout value=\"0\"/></c>"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.document) {
            writeFile(home() + "app_config.xml", c.document);
            // The companion file has to disappear together with the configuration; left alone it
            // would describe a document that is no longer there.
            writeFile(home() + "app_config.xml.modify.dat", "x");
        }
        CApp app;
        app.getAppSetting();
        // Takes a copy, so the checks below look at one state of the settings.
        const tagAppConfigSettings s = app.getAppSettings();
        EXPECT_EQ(s.default_volume, 100);
        EXPECT_EQ(s.loading_max_timeout, 5);
        EXPECT_EQ(s.loading_min_timeout, 2);
        EXPECT_EQ(s.play_video_ads_span, 1u);
        EXPECT_EQ(s.loading_gif_top, 429);
        // The getter must agree with the field after falling back to the defaults, not just after
        // a successful parse.
        EXPECT_EQ(app.GetPlayAdsSpan(), 1u);
        EXPECT_FALSE(fs::exists(home() + "app_config.xml"));
        EXPECT_FALSE(fs::exists(home() + "app_config.xml.modify.dat"));
    }
}

// ---- main frame ----

const char kEightTabs[] =
    "<main_frame><tabs>"
    "<tab_info tab_type=\"0\" selected=\"1\" value=\"v0\"><title>Rec A</title><page_url>http://h/r1</page_url>"
    "<icon_url>http://h/i/r1.png</icon_url><icon_url_selected>http://h/i/r1s.png</icon_url_selected></tab_info>"
    "<tab_info tab_type=\"0\" selected=\"\"><title>Rec B</title><page_url>http://h/r2</page_url></tab_info>"
    "<tab_info tab_type=\"1\" selected=\"0\"><title>C1</title><page_url>http://h/c1</page_url></tab_info>"
    "<tab_info tab_type=\"1\"><title>C2</title><page_url>http://h/c2</page_url></tab_info>"
    "<tab_info tab_type=\"1\"><title>C3</title><page_url>http://h/c3</page_url></tab_info>"
    "<tab_info tab_type=\"2\"><title>L2</title><page_url>http://h/l2</page_url>"
    "<icon_url>http://h/i/l2.png</icon_url><icon_url_selected>http://h/i/l2s.png</icon_url_selected></tab_info>"
    "<tab_info tab_type=\"4\"><title>S</title><page_url>http://h/search</page_url><other>x</other></tab_info>"
    "<tab_info tab_type=\"5\"><title>L5</title><page_url>http://h/l5</page_url>"
    "<icon_url>http://h/j/l5.png</icon_url><icon_url_selected>http://h/j/l5s.png</icon_url_selected></tab_info>"
    "</tabs></main_frame>";

// Turns each tab into "index:type:selected:title", so a whole list compares in one expectation and
// a failure prints readably. The lock is held for the whole walk, and the result is made of
// strings, so nothing points into the tab list once the lock is released.
std::vector<std::string> tabSummary(CApp &app) {
    std::vector<std::string> out;
    std::lock_guard<CVWX::CLock> lock(app.tabsLock());
    for (auto *t : app.tabs())
        out.push_back(std::to_string(t->index) + ":" + std::to_string(t->tab_type) + ":" +
                      std::to_string(t->selected) + ":" + lm_tab_text(t->title));
    return out;
}

TEST_F(AppParts, WorkingCopyGivesTheTabsInFileOrder) {
    // The working copy in the temporary folder is put in place before the call, which prefers it
    // to the copy in the bundle.
    writeFile(tmp() + "main_frame.xml", kEightTabs);
    CApp app;
    app.useDefaultMainFrame();
    // The index counts through all types in file order. C1 reads as selected although its
    // attribute says 0, since no tab of type 1 is marked in the document; C2 and C3 stay at 0, and
    // so do the single tabs of types 2, 4 and 5. An empty attribute, as on Rec B, also counts as
    // not selected.
    EXPECT_EQ(tabSummary(app), (std::vector<std::string>{"0:0:1:Rec A", "1:0:0:Rec B", "2:1:1:C1", "3:1:0:C2",
                                                         "4:1:0:C3", "5:2:0:L2", "6:4:0:S", "7:5:0:L5"}));
    {
        // The pointers to the tabs are valid while the lock is held, so this block ends before the
        // main loop runs.
        std::lock_guard<CVWX::CLock> lock(app.tabsLock());
        const auto *first = app.tabs().front();
        EXPECT_STREQ(lm_tab_text(first->value), "v0");
        EXPECT_STREQ(lm_tab_text(first->icon_url_selected), "http://h/i/r1s.png");
        // Rec B has no icon element; the missing text reads as empty.
        EXPECT_STREQ(lm_tab_text(app.tabs()[1]->icon_url), "");
    }
    EXPECT_TRUE(app.IsGotMainFrameXml());
    EXPECT_TRUE(app.IsInitChannelsModule());
    // The answer comes through the main loop, so it cannot be checked directly after the call.
    ASSERT_TRUE(mainLoopUntil([&] { return answers->count("rspEndPosterLoading:") == 1; }));
}

TEST_F(AppParts, AStructureErrorSpoilsOnlyItsOwnParse) {
    const struct {
        const char *name;
        const char *document;
    } broken[] = {
        {"title outside tab_info", "<main_frame><title>stray</title><tabs><tab_info tab_type=\"1\"><title>X</title>"
                                   "</tab_info></tabs></main_frame>"},
        {"nested tab_info", "<main_frame><tabs><tab_info tab_type=\"1\"><tab_info tab_type=\"4\"/><title>X</title>"
                            "</tab_info></tabs></main_frame>"},
    };
    // Both documents are well-formed XML and fail on the tab structure alone. A parser that
    // checked just the syntax would accept them.
    for (const auto &b : broken) {
        SCOPED_TRACE(b.name);
        writeFile(tmp() + "main_frame.xml", b.document);
        CApp app;
        // The working copy is not taken; the bundle's copy is.
        app.useDefaultMainFrame();
        // Five tabs, the first of them titled as in the bundle, show that nothing of the broken
        // copy was kept; its tab X would otherwise appear or change the count.
        EXPECT_EQ(tabSummary(app).size(), 5u);
        EXPECT_EQ(tabSummary(app)[0], "0:0:1:推荐");
        // A later parse in the same process is not affected.
        writeFile(tmp() + "main_frame.xml", kEightTabs);
        // The same object parses again. Eight tabs, not thirteen, show that the new list replaces
        // the bundle's five, and that the error mark of the first parse has been cleared.
        app.useDefaultMainFrame();
        EXPECT_EQ(tabSummary(app).size(), 8u);
    }
}

TEST_F(AppParts, NoCopyParsesTheLaunchGoesOnWithoutTabs) {
    // Cut off before its closing tags, so the working copy fails and the bundle's copy is tried
    // next.
    writeFile(tmp() + "main_frame.xml", "<main_frame><tabs>");
    // The bundle's file lies outside the folders that the fixture empties. Its text is kept here
    // and written back right after the parse; otherwise later tests would start without a usable
    // copy.
    const std::string shipped = readFile(bundleMainFrame());
    writeFile(bundleMainFrame(), "not xml at all <");
    CApp app;
    app.useDefaultMainFrame();
    writeFile(bundleMainFrame(), shipped);
    EXPECT_TRUE(tabSummary(app).empty());
    // Having no tabs must not hold up the start: the channel step still counts as done and the end
    // of loading is still announced.
    EXPECT_TRUE(app.IsInitChannelsModule());
    ASSERT_TRUE(mainLoopUntil([&] { return answers->count("rspEndPosterLoading:") == 1; }));
}

// The copies on the device name the default catalogue host; a run whose
// catalogue host is set elsewhere (here 127.0.0.1:9) finds its tabs' pages
// there, while addresses of any other host, or with a port, stay as given.
TEST_F(AppParts, TheCopiesOnTheDeviceNameThisRunsCatalogueHost) {
    // Each address tests one limit of the replacement: a title that looks like an address, a host
    // with a port, a longer host that begins with the same text, an https address and a foreign
    // host all have to stay as written. The plain http addresses of the default host are the ones
    // that change.
    const std::string working =
        "<main_frame><tabs><tab_info tab_type=\"0\" selected=\"1\"><title>http://127.0.0.1/title</title>"
        "<page_url>http://127.0.0.1/xml4_16/rcmmd/index.xml</page_url>"
        "<icon_url>http://127.0.0.1:8000/i.png</icon_url>"
        "<icon_url_selected>http://127.0.0.1.example/s.png</icon_url_selected></tab_info>"
        "<tab_info tab_type=\"1\"><title>C</title><page_url>https://127.0.0.1/c/</page_url>"
        "<icon_url>http://h/c.png</icon_url><icon_url_selected>http://127.0.0.1/c_s.png</icon_url_selected>"
        "</tab_info></tabs></main_frame>";
    // The number of addresses listed decides how many tabs are compared, at three for each tab.
    struct Case {
        const char *name;
        bool workingCopy;
        bool hostSet;
        std::vector<std::string> addresses; // page, icon, selected icon of the first two tabs
        std::string firstTitle;
    };
    const Case cases[] = {
        {"the shipped copy, host set", false, true,
         {"http://127.0.0.1:9/xml4_16/rcmmd/index.xml", "http://127.0.0.1:9/image/tab/rcmmd.png",
          "http://127.0.0.1:9/image/tab/rcmmd_down.png"},
         "推荐"},
        {"the working copy, host set", true, true,
         {"http://127.0.0.1:9/xml4_16/rcmmd/index.xml", "http://127.0.0.1:8000/i.png", "http://127.0.0.1.example/s.png",
          "https://127.0.0.1/c/", "http://h/c.png", "http://127.0.0.1:9/c_s.png"},
         "http://127.0.0.1/title"},
        {"the working copy, default host", true, false,
         {"http://127.0.0.1/xml4_16/rcmmd/index.xml", "http://127.0.0.1:8000/i.png", "http://127.0.0.1.example/s.png",
          "https://127.0.0.1/c/", "http://h/c.png", "http://127.0.0.1/c_s.png"},
         "http://127.0.0.1/title"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Removes the copy left by the previous case, so that a case without a working copy really
        // reads the bundle's.
        fs::remove(tmp() + "main_frame.xml", ec);
        if (c.workingCopy) writeFile(tmp() + "main_frame.xml", working);
        // Has to come before the parse: the addresses are compared as they stand in the tab list
        // right after it.
        platform::setServiceHost(platform::ServiceHostKind::Catalogue, c.hostSet ? "127.0.0.1:9" : "");
        CApp app;
        app.useDefaultMainFrame();
        std::vector<std::string> addresses;
        std::string firstTitle;
        {
            std::lock_guard<CVWX::CLock> lock(app.tabsLock());
            // The loop below indexes the first two tabs, so a shorter list must end the test here.
            ASSERT_GE(app.tabs().size(), 2u);
            firstTitle = lm_tab_text(app.tabs()[0]->title);
            // A tab adds its three addresses together. With three expected, the loop stops after
            // the first tab; with six it takes both.
            for (size_t i = 0; i < 2 && addresses.size() < c.addresses.size(); ++i)
                for (const vstring *field : {&app.tabs()[i]->page_url, &app.tabs()[i]->icon_url,
                                             &app.tabs()[i]->icon_url_selected})
                    addresses.push_back(lm_tab_text(*field));
        }
        addresses.resize(c.addresses.size());
        EXPECT_EQ(addresses, c.addresses);
        EXPECT_EQ(firstTitle, c.firstTitle);
    }
}

// ---- domain list ----

TEST_F(AppParts, LocalDomainList) {
    const struct {
        const char *name;
        const char *document;
        std::vector<std::string> entries; // "name=address,address"
        bool kept;
    } cases[] = {
        {"two domains at any depth, an address before any domain ignored",
         "<hosts><ip value=\"9.9.9.9\"/><domain value=\"a\"><ip value=\"1.1.1.1\"/></domain><x><domain value=\"b\"/>"
         "</x><ip value=\"2.2.2.2\"/><ip value=\"3.3.3.3\"/></hosts>",
         {"a=1.1.1.1,", "b=2.2.2.2,3.3.3.3,"},
         true},
        {"unparsable", "<hosts><domain value=\"a\">", {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(home() + "host.xml", c.document);
        writeFile(home() + "host.xml.modify.dat", "x");
        CApp app;
        app.useDefaultDomainSetting();
        std::vector<std::string> got;
        for (const DomainType &d : app.copyDomainList()) {
            // Each address is followed by a comma, the last one too, which is why the expected
            // entries end in one.
            std::string e = d.name + "=";
            for (const std::string &a : d.addresses) e += a + ",";
            got.push_back(e);
        }
        // For the unusable document just the removal of the files is checked, not what the list
        // holds afterwards.
        if (c.kept) {
            EXPECT_EQ(got, c.entries);
        }
        // The list and its companion file share one fate: both stay when the document parses and
        // both go when it does not.
        EXPECT_EQ(fs::exists(home() + "host.xml"), c.kept);
        EXPECT_EQ(fs::exists(home() + "host.xml.modify.dat"), c.kept);
        // Announced in either case, once.
        app.useDefaultDomainSetting();
    }
    ASSERT_TRUE(mainLoopUntil([&] { return answers->count("rspStartPosterLoading:") == 2; }));
    // Two modules were each asked twice. Waiting for two answers alone would miss a third that is
    // still queued, so the loop is run empty and the count checked again.
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(answers->count("rspStartPosterLoading:"), 2u); // one per module
}

// ---- module centre ----

std::mutex g_eventsLock;
// Shared by the recording modules and the tests, and guarded by the lock above because the network
// test lets modules record from work done off the main thread.
std::vector<std::string> g_events;
void record(const std::string &e) {
    std::lock_guard<std::mutex> lock(g_eventsLock);
    g_events.push_back(e);
}
// Returns a copy made under the lock, so a comparison does not race with a module that is still
// recording.
std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(g_eventsLock);
    return g_events;
}
// Called directly before the step under test, so that events from creating and loading modules do
// not count as its result.
void clearEvents() {
    std::lock_guard<std::mutex> lock(g_eventsLock);
    g_events.clear();
}

// Module 0 without the start-up: it only holds a main frame and records the
// core's calls.
class HoldingApp : public CApp {
public:
    // Returning 0 lets the load succeed without the real start-up, which would read the
    // configuration and ask the network.
    int32_t initModule() override { return 0; }
    int32_t uninitModule() override { return 0; }
    void requestAppSetting() override { record("app requestAppSetting"); }
    void checkAbroadIp() override { record("app checkAbroadIp"); }
    void onNetworkChangeUpdateDomain() override { record("app onNetworkChangeUpdateDomain"); }
    void backUpStartEndTime() override { record("app backUpStartEndTime"); }
};
class RecordingPoster : public CPoster {
public:
    int32_t initModule() override { return 0; }
    // The advertisement count stands for the whole settings object: the default of 3 in the event
    // shows that real settings were handed over.
    void onGotPosterSettings(const tagAppConfigSettings &s) override {
        record("poster " + std::to_string(s.ads_show_count));
    }
};
class RecordingRcmmd : public CRcmmd {
public:
    int32_t initModule() override { return 0; }
    // Records the title alone, enough to see which of several tabs of a type was chosen.
    void initWithFrameTab(const _MOVIE_DATA_MAIN_FRAME_TAB *t) override {
        record(std::string("rcmmd ") + lm_tab_text(t->title));
    }
};
class RecordingChannel : public CChannel {
public:
    int32_t initModule() override { return 0; }
    // Recorded along with the additions, so the tests can check that the old channels are cleared
    // before new ones arrive.
    void clear() override { record("channel clear"); }
    void addChannelWithFrameTab(const _MOVIE_DATA_MAIN_FRAME_TAB *t) override {
        record(std::string("channel ") + lm_tab_text(t->title));
    }
};
class RecordingSearch : public CSearch {
public:
    int32_t initModule() override { return 0; }
    // Returns 0 like a successful call, so the caller carries on as with the real module.
    int32_t putVectorSearchTabInfo(const _MOVIE_DATA_MAIN_FRAME_TAB *t) override {
        record(std::string("search ") + lm_tab_text(t->title));
        return 0;
    }
};
class RecordingSearch2 : public CSearch2 {
public:
    int32_t initModule() override { return 0; }
    // This module receives the page address, not the tab, so the address is what gets recorded.
    void initWithRootUrl(const char *url) override { record(std::string("search2 ") + url); }
};
class RecordingLinks : public CLinkModules {
public:
    // Unlike its neighbours this class keeps the inherited start-up. The whole list makes one
    // event, so a list split over two calls would show; an empty list gives just "links". The
    // pointer is used without a check and must not be null.
    void putLinkModuleList(const std::vector<tagLinkModuleTabInfo> *list) override {
        std::string e = "links";
        for (const auto &t : *list) e += " " + std::to_string(t.tab_type) + "/" + t.title + "/" + t.icon_url;
        record(e);
    }
};
class RecordingHistory : public CHistory {
public:
    int32_t initModule() override { return 0; }
    // Replaced so that the broadcast test sees the request without any stored record being
    // touched.
    void ReqInvalidDeleteAdsRecord() override { record("history ReqInvalidDeleteAdsRecord"); }
};
// Skips the start-up alone; the rest of the class is the real one, which the disk space check
// needs.
class LoadableLocal : public CLocal {
public:
    int32_t initModule() override { return 0; }
};

// Drops the registration that Create made and puts the test's class under the same id. It must run
// after Create and before the module is loaded, since loading builds the object from what is
// registered then.
template <class T> void replaceModule(int32_t id) {
    CVWX::cv_removeModule(id);
    CVWX::cv_addModule<T>(id);
}

// Loads module 0 first, because the other modules take their tabs and settings from it. The
// returned pointer belongs to the module table and is of no use after module 0 is unloaded or
// Destroy is called.
HoldingApp *loadHoldingApp() {
    replaceModule<HoldingApp>(0);
    EXPECT_TRUE(CVWX::cv_loadModule(0));
    return CVWX::cv_getModule<HoldingApp>(0);
}

TEST_F(AppParts, ModuleCentreHandsEachModuleItsTabsAtLoad) {
    ASSERT_EQ(CModuleCenter::Create(), 0);
    ASSERT_EQ(CModuleCenter::Create(), 0); // a second one registers nothing twice
    replaceModule<RecordingPoster>(1);
    replaceModule<RecordingRcmmd>(2);
    replaceModule<RecordingChannel>(3);
    replaceModule<RecordingSearch>(8);
    replaceModule<RecordingLinks>(13);
    replaceModule<RecordingSearch2>(16);
    HoldingApp *app = loadHoldingApp();
    ASSERT_NE(app, nullptr);
    // Written after module 0 has been loaded, since that load must not parse it; the parse is
    // started by the call below, once the event list is empty.
    writeFile(tmp() + "main_frame.xml", kEightTabs);
    clearEvents();
    app->useDefaultMainFrame(); // loads 2, 13, 3 and 12 in this order
    // Of the two tabs of type 0 one goes to module 2. The tabs of types 2 and 5 travel in one list
    // to module 13, and module 3 is cleared before it gets the tabs of type 1 one by one.
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "rcmmd Rec A", "links 2/L2/http://h/i/l2.png 5/L5/http://h/j/l5.png", "channel clear",
                            "channel C1", "channel C2", "channel C3"}));
    EXPECT_NE(CVWX::cv_getModule<CVWX::ICVModule>(12), nullptr); // the report module, loaded with the tabs
    clearEvents();
    // These modules are loaded long after the parse and still get their share, so the hand-over
    // happens at each load and not just when the frame is read. Both search modules are served
    // from the same tab of type 4, one with the tab and one with its address.
    EXPECT_TRUE(CVWX::cv_loadModule(8));
    EXPECT_TRUE(CVWX::cv_loadModule(16));
    EXPECT_TRUE(CVWX::cv_loadModule(1));
    EXPECT_EQ(events(), (std::vector<std::string>{"search S", "search2 http://h/search", "poster 3"}));
    // Nothing is registered under 18, and loading an unknown id fails without side effects that
    // the test would have to undo.
    EXPECT_FALSE(CVWX::cv_loadModule(18));

    CModuleCenter::Destroy();
    for (int id = 0; id <= 18; ++id) EXPECT_EQ(CVWX::cv_getModule<void>(id), nullptr) << id;
    // Destroy removes the registrations as well as the objects, including those a test had
    // replaced, so a later load finds nothing to build.
    EXPECT_FALSE(CVWX::cv_loadModule(0));
    EXPECT_FALSE(CVWX::cv_loadModule(3));
}

TEST_F(AppParts, ModulesOfAFrameWithoutTheirTabsGetNothingButTheClear) {
    ASSERT_EQ(CModuleCenter::Create(), 0);
    replaceModule<RecordingRcmmd>(2);
    replaceModule<RecordingChannel>(3);
    replaceModule<RecordingLinks>(13);
    replaceModule<RecordingSearch2>(16);
    HoldingApp *app = loadHoldingApp();
    // The root is the tabs element itself, without main_frame around it, and is accepted all the
    // same.
    writeFile(tmp() + "main_frame.xml",
              "<tabs><tab_info tab_type=\"4\"><title>S</title><page_url>http://h/s</page_url></tab_info></tabs>");
    clearEvents();
    app->useDefaultMainFrame();
    EXPECT_TRUE(CVWX::cv_loadModule(16));
    // Module 2 gets no call at all, module 13 an empty list, and module 3 its clear. That way no
    // channels from an earlier frame survive in a frame that has none.
    EXPECT_EQ(events(), (std::vector<std::string>{"links", "channel clear", "search2 http://h/s"}));
}

// ---- protocol-centre core ----

int playing() { return 1; }

TEST_F(AppParts, AppStateBroadcasts) {
    ASSERT_EQ(CModuleCenter::Create(), 0);
    replaceModule<RecordingHistory>(7);
    loadHoldingApp();
    ASSERT_TRUE(CVWX::cv_loadModule(7));
    // The steps build on one another and must keep their order: the first activation uses up the
    // first-run state, so the same state 0 gives a call in the second step. While the player is
    // playing, an activation does nothing, and a return to the foreground leaves out the settings
    // request but still removes expired records.
    const struct {
        const char *name;
        bool playerPlaying;
        int state;
        std::vector<std::string> calls;
    } steps[] = {
        {"the launch's own activation", false, 0, {}},
        {"a later activation", false, 0, {"app onNetworkChangeUpdateDomain"}},
        {"an activation while playing", true, 0, {}},
        {"will resign active", false, 1, {}},
        {"foreground while playing", true, 2, {"history ReqInvalidDeleteAdsRecord"}},
        {"foreground", false, 2, {"app requestAppSetting", "history ReqInvalidDeleteAdsRecord"}},
        {"background", false, 3, {"app backUpStartEndTime"}},
        {"unknown state", false, 9, {}},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        lm_set_player_playing_hook(s.playerPlaying ? &playing : nullptr);
        clearEvents();
        // The direct call runs the handlers before it returns, so the events can be read at once
        // without turning the main loop.
        const Value answer = cv_protoCallRspDirectly(platform::Selector("onAppStateChanged:"), Value(s.state));
        EXPECT_EQ(answer.intValue(), s.state); // the broadcast goes on with its own argument
        EXPECT_EQ(events(), s.calls);
    }
}

// A network source whose facts a test sets and whose changes it announces
// through a pipe.
class FakeNetSource : public platform::NetSource {
public:
    // Read at the moment of each snapshot, so a test can change it between two announcements while
    // the monitor keeps the same source.
    platform::NetSnapshot facts;
    // Set to false to play a system whose network state cannot be read. The facts are still copied
    // out, so the caller has to go by the returned value.
    bool readable = true;
    int writeEnd = -1;
    bool snapshot(platform::NetSnapshot &out) override {
        out = facts;
        return readable;
    }
    // Returns the read end for the monitor to watch and keeps the write end for announce. Both
    // ends are non-blocking; on a failed pipe the answer is -1 and no write end is set.
    int openChangeDescriptor() override {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        writeEnd = fds[1];
        return fds[0];
    }
    // Empties the pipe so that the descriptor stops reading as ready. The loop ends because a read
    // from an empty non-blocking pipe returns -1; on a blocking one it would hang here. Several
    // announcements waiting together are swallowed in one go.
    void drainChanges(int fd) override {
        char b[64];
        while (read(fd, b, sizeof b) > 0) {
        }
    }
    // Closes both ends of the pipe, since the monitor knows just the read end.
    void closeChangeDescriptor(int fd) override {
        close(fd);
        close(writeEnd);
        writeEnd = -1;
    }
    // Needs a descriptor opened by a started monitor; without one the write end is -1 and the
    // write fails the assertion.
    void announce() { ASSERT_EQ(write(writeEnd, "x", 1), 1); }
};

// Builds a loopback and an eth0 that carries the default route. With a null address eth0 is up but
// has no IPv4 address. Other tests change eth0 as interfaces[1], so its place after the loopback
// must stay.
platform::NetSnapshot wifiUp(const char *address) {
    platform::NetSnapshot s;
    s.interfaces.push_back({"lo", true, true, {"127.0.0.1"}});
    platform::NetInterface eth{"eth0", true, false, {}};
    if (address) eth.ipv4.push_back(address);
    s.interfaces.push_back(eth);
    s.defaultRouteInterface = "eth0";
    return s;
}

TEST_F(AppParts, NetworkChangeLooksTheAddressUpOffTheMainThread) {
    auto source = std::make_shared<FakeNetSource>();
    platform::setNetSource(source);
    // A Wi-Fi interface name stored by an earlier run would make the address lookup use another
    // interface than eth0.
    platform::UserDefaults::standard().removeObject("reachability.wifi_interface");
    ASSERT_EQ(CModuleCenter::Create(), 0);
    loadHoldingApp();
    // Just status 1 together with an address leads to work, first the domain update and then the
    // check of the country. Without an address neither is called, and the statuses 0 and 7 do
    // nothing even though an address is there.
    const struct {
        const char *name;
        int status;
        const char *address; // of the Wi-Fi interface
        std::vector<std::string> calls;
    } cases[] = {
        {"none", 0, "10.1.2.3", {}},
        {"Wi-Fi", 1, "10.1.2.3", {"app onNetworkChangeUpdateDomain", "app checkAbroadIp"}},
        {"Wi-Fi without an address", 1, nullptr, {}},
        {"unknown status", 7, "10.1.2.3", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        source->facts = wifiUp(c.address);
        clearEvents();
        // The notification carries an array of the status and a text, and the handler has to pass
        // that same array on unchanged.
        const Value arg(Array{Value(c.status), Value("status")});
        const Value answer = cv_protoCallRspDirectly(platform::Selector("onNetworkChanged:"), arg);
        EXPECT_EQ(answer.description(), arg.description());
        // The lookup runs on another thread and may come back to the main loop. Waiting for the
        // queue to empty and then running the loop dry makes the event list complete, which
        // matters most for the cases that expect no events.
        ASSERT_TRUE(eventually([] { return platform::dispatchPendingCount() == 0; }));
        platform::RunLoop::main().runUntilIdle();
        EXPECT_EQ(events(), c.calls);
    }
    // The source is set for the whole process; later tests must not go on reading this test's
    // facts.
    platform::setNetSource(nullptr);
}

// ---- link modules and application requests ----

TEST_F(AppParts, LinkModuleTabsIconsAndRequests) {
    ASSERT_EQ(CModuleCenter::Create(), 0);
    loadHoldingApp();
    ASSERT_TRUE(CVWX::cv_loadModule(13));
    auto *links = CVWX::cv_getModule<CLinkModules>(13);
    ASSERT_NE(links, nullptr);
    EXPECT_EQ(links->pictureFolder(), home() + "TabPics/LinkModule/");
    // Two pictures are put in place before the list is handed over, so tab A has both of its icons
    // and no download is needed to see the paths filled in.
    writeFile(links->pictureFolder() + "a.png", "png");
    writeFile(links->pictureFolder() + "as.png", "png");
    // All three tabs have type 2. B has no selected icon, and the addresses of C end in nothing
    // and in "..", neither of which can serve as a file name.
    std::vector<tagLinkModuleTabInfo> list(3);
    list[0] = {2, "A", "http://h/a", "http://h/x/a.png", "http://h/x/as.png", "", "", 0};
    list[1] = {2, "B", "http://h/b", "http://h/y/b.png", "", "", "", 0};
    list[2] = {2, "C", "http://h/c", "http://h/z/", "http://h/z/..", "", "", 0};
    links->putLinkModuleList(&list);

    std::vector<tagLinkModuleTabInfo> out;
    // A type without tabs is reported as -1 and leaves the list empty.
    EXPECT_EQ(links->getLinkModulesByTabType(5, out), -1);
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(links->getLinkModulesByTabType(2, out), 0);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].icon_path, links->pictureFolder() + "a.png"); // on the device already
    EXPECT_EQ(out[1].icon_path, "");
    // The list was filled with index 0 throughout; the 2 here shows that the module numbers the
    // tabs by their place.
    EXPECT_EQ(out[2].index, 2);
    // Names that would be the folder or its parent are stored under the hash.
    EXPECT_EQ(CLinkModules::iconFileName("http://h/z/"), getHashByUrl("http://h/z/"));
    EXPECT_EQ(CLinkModules::iconFileName("http://h/z/.."), getHashByUrl("http://h/z/.."));

    // Filled beforehand to show that a failed lookup by an unknown index writes to neither text.
    std::string icon = "keep", selected = "keep";
    EXPECT_EQ(links->getLinkModuleIcons(9, icon, selected), -1);
    EXPECT_EQ(icon, "keep");
    EXPECT_EQ(selected, "keep");

    // The screens' view of them.
    const Value info = cv_protoCallGet(platform::Selector("getLinkModuleInfoByType:"), Value(0));
    ASSERT_TRUE(info.isArray());
    ASSERT_EQ(info.arrayValue().size(), 3u);
    EXPECT_EQ(info.arrayValue()[0].description(),
              Value(Array{Value("A"), Value("http://h/a"), Value(links->pictureFolder() + "a.png"),
                          Value(links->pictureFolder() + "as.png"), Value(0)})
                  .description());
    EXPECT_TRUE(cv_protoCallGet(platform::Selector("getLinkModuleInfoByType:"), Value(1)).isNil());
    EXPECT_TRUE(cv_protoCallGet(platform::Selector("getLinkModuleInfoByType:"), Value(2)).isNil());

    // Both icons of a tab announced: the answer carries its paths; a tab
    // without a selected icon gives nothing.
    cv_protoCallRspRecord_C("rspGotLinkModuleIcons:", new int32_t(0));
    cv_protoCallRspRecord_C("rspGotLinkModuleIcons:", new int32_t(1));
    ASSERT_TRUE(mainLoopUntil([&] { return answers->count("rspGotLinkModuleIcons:") == 2; }));
    // The log keeps the order of the calls, so entry 0 is for tab A and entry 1 for tab B.
    EXPECT_EQ(answers->entries()[0],
              "rspGotLinkModuleIcons: " + Value(Array{Value(0), Value(links->pictureFolder() + "a.png"),
                                                      Value(links->pictureFolder() + "as.png")})
                                              .description());
    EXPECT_EQ(answers->entries()[1], "rspGotLinkModuleIcons: " + Value().description());
}

TEST_F(AppParts, ApplicationRequestsReadModuleZero) {
    // Without module 0 the getters give nil.
    EXPECT_TRUE(cv_protoCallGet(platform::Selector("getUpdateVersionParams:")).isNil());
    EXPECT_TRUE(cv_protoCallGet(platform::Selector("getIsAboardIp:")).isNil());
    EXPECT_TRUE(cv_protoCallGet(platform::Selector("getPlayAdsParams:")).isNil());
    ASSERT_EQ(CModuleCenter::Create(), 0);
    loadHoldingApp();
    // Module 0 has read no configuration here, so the answers are the defaults: empty texts, a 0,
    // not abroad, and a span of 1 between advertisements.
    EXPECT_EQ(cv_protoCallGet(platform::Selector("getUpdateVersionParams:")).description(),
              Value(Array{Value(""), Value(0), Value(""), Value(""), Value(""), Value("")}).description());
    EXPECT_EQ(cv_protoCallGet(platform::Selector("getIsAboardIp:")).description(), Value(false).description());
    EXPECT_EQ(cv_protoCallGet(platform::Selector("getPlayAdsParams:")).description(),
              Value(Array{Value(1)}).description());

    // Disk space: module 6 keeps 100 MiB and what the tasks need free.
    const auto freeNow = [] { return cv_protoCallGet(platform::Selector("getRemainSpaceSize:")).intValue(); };
    // Other programs write to the same disk meanwhile: the two readings are
    // taken again (a few times at most) until the disk stood still between them.
    EXPECT_GT(cv_protoCallGet(platform::Selector("getTotalSpaceSize:")).intValue(), 0);
    // The registered class is swapped for one that loads without its start-up, so the module can
    // be loaded and unloaded repeatedly in the loop.
    replaceModule<LoadableLocal>(6);
    int64_t without = 0, with = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Without module 6 the request gives the plain free space, and after loading it the space
        // less the reserve. Doing both readings within one round keeps the time between them
        // short.
        CVWX::cv_unloadModule(6);
        without = freeNow();
        ASSERT_TRUE(CVWX::cv_loadModule(6));
        with = freeNow();
        // The reserve is 100 * 1024 * 1024 = 104857600 bytes, and no tasks add to it here. A round
        // counts when the difference is within 4 MiB of that; otherwise both readings are taken
        // again.
        if (std::llabs(without - with - 104857600) <= (4 << 20)) break;
    }
    if (without > 104857600 + (64 << 20))
        EXPECT_NEAR(static_cast<double>(without - with), 104857600.0, 4.0 * (1 << 20));
    else
        EXPECT_EQ(with, 0);

    // The denial text arrives with its terminator and becomes a string.
    const char text[] = "http://h/denied?a=1";
    cv_protoCallRsp_C("rspGotAbroadURL:", text, sizeof text);
    ASSERT_TRUE(mainLoopUntil([&] { return answers->count("rspGotAbroadURL:") == 1; }));
    EXPECT_EQ(answers->last("rspGotAbroadURL:"), Value(text).description());
}

// ---- reachability ----

TEST(Reachability, StatusFromFlags) {
    using namespace platform;
    auto monitor = CVReachability::reachabilityForInternetConnection();
    auto wifi = CVReachability::reachabilityForLocalWiFi();
    ASSERT_TRUE(monitor && wifi);
    EXPECT_FALSE(monitor->isLocalWiFi());
    EXPECT_TRUE(wifi->isLocalWiFi());
    // The names follow the letters of the status line further down, where upper and lower case
    // differ: c is connection required and C connection on traffic, d is direct and D on demand.
    const uint32_t R = kReachabilityReachable, c = kReachabilityConnectionRequired,
                   C = kReachabilityConnectionOnTraffic, D = kReachabilityConnectionOnDemand,
                   i = kReachabilityInterventionRequired, W = kReachabilityIsWWAN, d = kReachabilityIsDirect;
    // Without R nothing is reachable. A required connection blocks it unless it comes up by
    // itself, through C or D, and needs no intervention: R, c and C give 1, and adding i gives 0.
    // W with R gives 2 even with c set. The local Wi-Fi view wants R and d together.
    const struct {
        uint32_t flags;
        int internet, localWiFi;
    } cases[] = {
        {0, 0, 0},           {R, 1, 0},         {R | c, 0, 0},     {R | c | C, 1, 0},  {R | c | C | i, 0, 0},
        {R | c | D, 1, 0},   {R | W | c, 2, 0}, {W, 0, 0},         {R | d, 1, 1},      {d, 0, 0},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(monitor->networkStatusForFlags(k.flags), k.internet) << k.flags;
        EXPECT_EQ(wifi->localWiFiStatusForFlags(k.flags), k.localWiFi) << k.flags;
    }
    // Each flag has a fixed place in the line and prints a dash when it is not set, so with W, R,
    // c and d set the result is "WR -c----d".
    EXPECT_EQ(CVReachability::flagStatusLine(R | c | W | d, "networkStatusForFlags"),
              "CVReachability Flag Status: WR -c----d networkStatusForFlags\n");
    // Six low bits and three high ones set all nine places, which pins the order of the letters.
    EXPECT_EQ(CVReachability::flagStatusLine(0x3F | 0x70000, "x"), "CVReachability Flag Status: WR tcCiDld x\n");
}

TEST(Reachability, FlagsFromRoutesAndInterfaces) {
    using namespace platform;
    const uint32_t R = kReachabilityReachable, W = kReachabilityIsWWAN, d = kReachabilityIsDirect;
    NetSnapshot none;
    none.interfaces.push_back({"lo", true, true, {"127.0.0.1"}});
    // The other snapshots are copies of this one with one fact changed, so each row of the table
    // shows the effect of that fact alone.
    NetSnapshot wired = wifiUp("192.168.1.5");
    NetSnapshot down = wired;
    down.interfaces[1].up = false;
    // Renames the interface and the default route together; changing one without the other would
    // leave the route pointing at nothing.
    NetSnapshot cellular = wired;
    cellular.interfaces[1].name = "wwan0";
    cellular.defaultRouteInterface = "wwan0";
    NetSnapshot noAddress = wifiUp(nullptr);
    NetSnapshot addressNoRoute = wired;
    addressNoRoute.defaultRouteInterface.clear();
    const std::vector<std::string> prefixes = {"wwan", "rmnet"};
    // The two targets ask for different things. The internet needs a default route through an
    // interface that is up, whether or not it has an address, and a name starting with one of the
    // prefixes adds W. Link-local needs an interface that is up and has an address, apart from the
    // loopback, and ignores the route.
    const struct {
        const char *name;
        const NetSnapshot &s;
        uint32_t internet, linkLocal;
    } cases[] = {
        {"loopback only", none, 0, 0},
        {"wired with a default route", wired, R, R | d},
        {"default route through a down link", down, 0, 0},
        {"cellular", cellular, R | W, R | d},
        {"up without an address", noAddress, R, 0},
        {"address without a route", addressNoRoute, 0, R | d},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(reachabilityFlagsFor(k.s, ReachabilityTarget::Internet, prefixes), k.internet);
        EXPECT_EQ(reachabilityFlagsFor(k.s, ReachabilityTarget::LinkLocal, prefixes), k.linkLocal);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "169.254.3.4", &a.sin_addr);
    EXPECT_EQ(reachabilityTargetOf(a), ReachabilityTarget::LinkLocal);
    inet_pton(AF_INET, "127.0.0.9", &a.sin_addr);
    EXPECT_EQ(reachabilityTargetOf(a), ReachabilityTarget::Loopback);
}

TEST(Reachability, ChangesArriveOnTheRunLoopAsNotifications) {
    auto source = std::make_shared<FakeNetSource>();
    source->facts = wifiUp("10.0.0.2");
    // Set before the monitor is started, because starting opens the change descriptor of the
    // source in force.
    platform::setNetSource(source);
    auto monitor = CVReachability::reachabilityForInternetConnection();
    ASSERT_TRUE(monitor);
    std::vector<int> seen;
    // The observer's block holds a reference to the local list, so it has to be removed before the
    // test ends.
    const int token = platform::NotificationCenter::defaultCenter().addObserver(
        kCVNetworkReachabilityChangedNotification, monitor, [&](const platform::Notification &n) {
            // The status is worked out when the notification arrives, not when the change was
            // announced. The test therefore waits for the first notification before changing the
            // facts for the second.
            seen.push_back(std::static_pointer_cast<CVReachability>(n.object)->currentReachabilityStatus());
        });
    ASSERT_TRUE(monitor->startNotifier());
    // Nothing has changed in the facts yet; the announcement alone is enough for a notification,
    // with the status 1.
    source->announce();
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return seen.size() == 1; }, std::chrono::seconds(10)));
    // Eth0 keeps its address, but without a default route the internet counts as unreachable,
    // hence the 0.
    source->facts.defaultRouteInterface.clear();
    source->announce();
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return seen.size() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(seen, (std::vector<int>{1, 0}));
    // A failed snapshot counts as no network, although the facts in the source still hold an
    // interface that is up.
    source->readable = false;
    EXPECT_EQ(monitor->currentReachabilityStatus(), 0);
    EXPECT_FALSE(monitor->connectionRequired());
    // Stopping comes first, while the source that opened the descriptor is still the one in force
    // and can close it.
    monitor->stopNotifier();
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    platform::setNetSource(nullptr);
}

TEST(Reachability, AddressHelpers) {
    sockaddr_in a{};
    std::string text = "10.0.0.1";
    ASSERT_TRUE(CVReachability::addressFromString(&text, &a));
    EXPECT_EQ(a.sin_family, AF_INET);
    // Text holds no port, so the structure gets 0 and the caller fills one in. The port is stored
    // in network byte order, hence the htons below.
    EXPECT_EQ(a.sin_port, 0);
    a.sin_port = htons(8080);
    EXPECT_EQ(CVReachability::stringFromAddress(&a).value_or("nil"), "10.0.0.1:8080");
    // A partial address such as "10.0.0" is refused, where more lenient parsers would fill in the
    // missing part. Null is refused in the same way, without a crash.
    for (std::string bad : {"", "word", "10.0.0"}) EXPECT_FALSE(CVReachability::addressFromString(&bad, &a)) << bad;
    EXPECT_FALSE(CVReachability::addressFromString(nullptr, &a));
    EXPECT_FALSE(CVReachability::stringFromAddress(nullptr).has_value());
    // The structure is an IPv4 one with a foreign family; the helper has to look at the family
    // before it reads the address.
    sockaddr_in six{};
    six.sin_family = AF_INET6;
    EXPECT_FALSE(CVReachability::stringFromAddress(&six).has_value());

    EXPECT_EQ(CVReachability::getIPAddressForHost("127.0.0.1").value_or("nil"), "127.0.0.1");
    // The ending .invalid is reserved and does not resolve, so the lookup fails on every network.
    EXPECT_FALSE(CVReachability::getIPAddressForHost("no-such-host.invalid").has_value());
    const auto name = CVReachability::hostname();
    ASSERT_TRUE(name.has_value());
    // The name is expected to be longer than the six characters of ".local"; a shorter one would
    // make substr throw.
    EXPECT_EQ(name->substr(name->size() - 6), ".local");

    // "en0" is the configured Wi-Fi interface.
    auto source = std::make_shared<FakeNetSource>();
    source->facts = wifiUp("10.0.0.2");
    // A second interface with an address of its own, so that the checks below can tell which one
    // was chosen.
    source->facts.interfaces.push_back({"wlan0", true, false, {"10.9.9.9"}});
    platform::setNetSource(source);
    EXPECT_EQ(CVReachability::localWiFiIPAddress().value_or("nil"), "10.0.0.2");
    platform::UserDefaults::standard().setObject("reachability.wifi_interface", Value("wlan0"));
    EXPECT_EQ(CVReachability::localWiFiIPAddress().value_or("nil"), "10.9.9.9");
    // A stored name that matches no interface gives no address; the lookup does not fall back to
    // eth0 or wlan0.
    platform::UserDefaults::standard().setObject("reachability.wifi_interface", Value("wlan1"));
    EXPECT_FALSE(CVReachability::localWiFiIPAddress().has_value());
    platform::UserDefaults::standard().removeObject("reachability.wifi_interface");
    // Interfaces[1] is eth0. With its address gone the result is empty, although wlan0 still has
    // one.
    source->facts.interfaces[1].ipv4.clear();
    EXPECT_FALSE(CVReachability::localWiFiIPAddress().has_value());
    EXPECT_TRUE(CVReachability::hostAvailable("127.0.0.1"));
    platform::setNetSource(nullptr);
}

} // namespace
