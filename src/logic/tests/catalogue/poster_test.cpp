// The poster module and its category against the catalogue fake: the
// loading-picture settings and pictures, the launch advertisement (its dated
// address, the document's last-value-wins rule, the forced picture and the
// clean-up of a stale one, the failure split by reachability, 304 from
// disk, the local read), the big-poster and video-advertising documents,
// and the start-up facts of the application module.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "common/interface/os_fs.h"
#include "egm/build_em/egm_interface.h"
#include "logic/CPoster.h"
#include "logic/tests/catalogue/launch_support.h"

using namespace catalogue_test;

namespace {

class Posters : public CatalogueTest {
protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        listenTo({"rspGotLaunchPosterAds:", "rspGotBigPosterAds:"});
        platform::setServiceHost(platform::ServiceHostKind::AdList, fake().hostPort("adlist"));
        forgetTree(tmp() + "ads");
        forgetTree(tmp() + "big_poster");
        for (const char *name : {"loading.png", "loading.gif"})
            CVWX::CDataProxy::getInstance()->deleteBothFileAndRecord((home() + name).c_str());
        ASSERT_NE(poster(), nullptr);
        m_settings = CVWX::cv_getModule<CApp>(0)->getAppSettings();
        m_found = poster()->getPosterSettings();
    }
    void TearDown() override {
        // The poster gets back what it held, not the application's settings:
        // those are newer (the poster took the defaults at launch, before
        // the catalogue's configuration came), and the next test may read
        // the launched values.
        poster()->onGotPosterSettings(asConfig(m_found));
        CatalogueTest::TearDown();
    }
    // The configuration the poster's settings come from.
    static tagAppConfigSettings asConfig(const tagPosterSettings &p) {
        tagAppConfigSettings c{};
        c.loading_max_timeout = p.loading_max_timeout;
        c.loading_gif_visible = p.gif_visible;
        c.loading_gif_left = p.gif_left;
        c.loading_gif_top = p.gif_top;
        snprintf(c.loading_bg, sizeof c.loading_bg, "%s", p.loading_url.c_str());
        snprintf(c.loading_bg_640, sizeof c.loading_bg_640, "%s", p.loading_retina_url.c_str());
        snprintf(c.loading_gif, sizeof c.loading_gif, "%s", p.gif_url.c_str());
        return c;
    }
    static CPoster *poster() { return CVWX::cv_getModule<CPoster>(1); }
    static std::string home() { return cv_get_home_path(); }
    static bool exists(const std::string &path) { return mw_file_exist(path.c_str()) != 0; }

    // Asks for the launch advertisement and waits for its answer.
    Value fetchLaunch() {
        const size_t before = screen().count("rspGotLaunchPosterAds:");
        call("reqLaunchPosterAds", Value());
        if (!waitFor("rspGotLaunchPosterAds:", before + 1)) return Value("no answer");
        settle();
        return screen().of("rspGotLaunchPosterAds:").back();
    }
    static void writeFile(const std::string &path, const std::string &text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
    }
    // A stored launch document naming a picture address.
    static void storeLaunchDocument(const std::string &pictureUrl) {
        writeFile(tmp() + "ads/launch_ads.xml", "<page><ads><ad_info><title>stored</title><url_big_poster>" +
                                                    pictureUrl + "</url_big_poster></ad_info></ads></page>");
    }
    static std::string localDate(time_t t) {
        struct tm local {};
        localtime_r(&t, &local);
        char buf[16];
        strftime(buf, sizeof buf, "%Y%m%d", &local);
        return buf;
    }

    tagAppConfigSettings m_settings{};
    tagPosterSettings m_found;
};

TEST_F(Posters, SettingsAndTheLoadingPictures) {
    // The launched configuration gives the defaults; no picture yet.
    const Value empty = get("getPosterInfo:", Value());
    EXPECT_EQ(empty, Value(Array{Value(""), Value(""), Value(93), Value(429), Value(false), Value(5)}));

    const struct {
        const char *name;
        int visible;
        bool gifFetched;
    } cases[] = {{"animated picture hidden: one request", 0, false}, {"animated picture shown: two", 1, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake().reset();
        for (const char *name : {"loading.png", "loading.gif"})
            CVWX::CDataProxy::getInstance()->deleteBothFileAndRecord((home() + name).c_str());
        tagAppConfigSettings s = m_settings;
        s.loading_gif_visible = c.visible;
        poster()->onGotPosterSettings(s);
        call("requestLoadingPics", Value());
        ASSERT_TRUE(mainLoopUntil([&] { return exists(home() + "loading.png"); }));
        settle();
        EXPECT_EQ(fake().hits("/image/loading.png"), 1);
        EXPECT_EQ(fake().hits("/image/loading.gif"), c.gifFetched ? 1 : 0);
        EXPECT_EQ(exists(home() + "loading.gif"), c.gifFetched);
        // Both paths once the loading picture is there, whether or not the
        // animated one exists.
        EXPECT_EQ(get("getPosterInfo:", Value()),
                  Value(Array{Value(home() + "loading.png"), Value(home() + "loading.gif"), Value(93), Value(429),
                              Value(c.visible != 0), Value(5)}));
    }
}

TEST_F(Posters, TheLaunchAdvertisementEndToEnd) {
    const time_t before = time(nullptr);
    const Value answer = fetchLaunch();
    const time_t after = time(nullptr);
    const std::string cat = fake().address("cat");
    // The second "ad_info" wins element by element; "endPv" only stands in
    // the first; "isValidShowAdsInternalWhenActiveApp" 2 reads as no.
    EXPECT_EQ(answer, Value(Array{Value(2), Value(cat + "/ad/spring"), Value("春季片单"), Value(3),
                                  Value(cat + "/report/click"), Value(cat + "/report/other_click"),
                                  Value(cat + "/report/other"), Value(tmp() + "ads/launch.png"),
                                  Value(cat + "/report/end_winter"), Value(cat + "/ad/spring_end"),
                                  Value(cat + "/report/monitor"), Value(5), Value(false), Value(1800),
                                  Value("1893456000000")}));
    EXPECT_EQ(poster()->getLaunchPosterAds()->ad_id, 4294967297LL);

    // The address: the local date before the service's host (the fake
    // answers only its own date), position 1449, the peer id, the client keys.
    const auto requests = fake().requests("/adlistrequest");
    ASSERT_EQ(requests.size(), 1u);
    const std::string host = requests[0].host;
    EXPECT_TRUE(host == localDate(before) + "." + fake().hostPort("adlist") ||
                host == localDate(after) + "." + fake().hostPort("adlist"))
        << host;
    EXPECT_EQ(requests[0].path.rfind(std::string("/adlistrequest?positionid=1449&pid=") + egm_get_peerid() +
                                         "&ver=" + UI_VERSION + "&ipad=",
                                     0),
              0u)
        << requests[0].path;

    // The picture is fetched, and fetched again (forced) by the next fetch,
    // which the stored document answers with a 304 parsed from disk.
    EXPECT_TRUE(mainLoopUntil([&] { return exists(tmp() + "ads/launch.png"); }));
    EXPECT_EQ(fake().hits("/pic/launch.png"), 1);
    EXPECT_EQ(fetchLaunch(), answer);
    EXPECT_EQ(fake().hits("/pic/launch.png"), 2);
    const auto again = fake().requests("/adlistrequest");
    ASSERT_EQ(again.size(), 2u);
    EXPECT_FALSE(again[1].ifModifiedSince.empty());

    // The local read: the stored document at once, no answer, no picture.
    const size_t answers = screen().count("rspGotLaunchPosterAds:");
    EXPECT_EQ(get("getLocalLaunchPosterAdsInfo", Value()), answer);
    settle();
    EXPECT_EQ(screen().count("rspGotLaunchPosterAds:"), answers);
    EXPECT_EQ(fake().hits("/pic/launch.png"), 2);
    EXPECT_EQ(poster()->getStoredLaunchPictureUrl(), cat + "/pic/launch.png");
}

TEST_F(Posters, ShowAgainOnActivation) {
    Json::Value file;
    file["file"] = "ads/launch_ads_show.xml";
    ASSERT_TRUE(fake().knob("positionid=1449", file));
    const Value answer = fetchLaunch();
    ASSERT_EQ(answer.count(), 15u);
    EXPECT_EQ(answer.at(11), Value(4));
    EXPECT_EQ(answer.at(12), Value(true));
    EXPECT_EQ(answer.at(13), Value(600));
}

TEST_F(Posters, AStalePictureIsDeletedOnlyWhenItsAddressChanged) {
    const std::string fetched = fake().address("cat") + "/pic/launch.png";
    const std::string other = fake().address("cat") + "/pic/launch_old.png";
    const struct {
        const char *name;
        const char *storedUrl; // null: no local read before the fetch
        bool deleted;
    } cases[] = {
        {"another address", "other", true},
        {"the same address", "same", false},
        {"no local read yet", nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        forgetTree(tmp() + "ads");
        const std::string stored = c.storedUrl && std::string(c.storedUrl) == "same" ? fetched : other;
        // A fresh module for the case without a local read.
        std::unique_ptr<CPoster> fresh;
        CPoster *p = poster();
        if (c.storedUrl) {
            storeLaunchDocument(stored);
            ASSERT_NE(p->getLocalLaunchPosterAdsInfo(), nullptr);
        } else {
            fresh = std::make_unique<CPoster>();
            p = fresh.get();
        }
        const std::string picture = CPoster::getLaunchPosterPath(stored);
        writeFile(picture, "old picture");
        writeFile(picture + ".modify.dat", "old record");
        fake().reset();
        ASSERT_EQ(p->requestLaunchPosterAds(), 0);
        ASSERT_TRUE(mainLoopUntil([&] { return fake().hits("/pic/launch.png") == 1; }));
        settle();
        EXPECT_EQ(exists(picture + ".modify.dat"), !c.deleted);
        if (stored != fetched) {
            EXPECT_EQ(exists(picture), !c.deleted);
        }
        fresh.reset();
    }
}

TEST_F(Posters, AFailedFetchIsSplitByReachability) {
    const std::string stored = fake().address("cat") + "/pic/launch.png";
    const struct {
        const char *name;
        bool up;
        int status;
    } cases[] = {{"network up", true, 500}, {"network down", false, 404}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NetworkIs network(c.up);
        storeLaunchDocument(stored);
        ASSERT_NE(poster()->getLocalLaunchPosterAdsInfo(), nullptr);
        writeFile(CPoster::getLaunchPosterPath(stored), "stored picture");
        Json::Value knob;
        knob["status"] = c.status;
        ASSERT_TRUE(fake().knob("/adlistrequest", knob));
        const Value answer = fetchLaunch();
        EXPECT_EQ(poster()->getLaunchPosterAds()->result, c.status);
        if (c.up) {
            // Up: nothing for the screen, and the stale picture is gone.
            EXPECT_TRUE(answer.isNil()) << answer.description();
            EXPECT_FALSE(exists(CPoster::getLaunchPosterPath(stored)));
        } else {
            // Down: the empty record, its picture path the "ads/" folder.
            EXPECT_EQ(answer, Value(Array{Value(0), Value(""), Value(""), Value(0), Value(""), Value(""), Value(""),
                                          Value(tmp() + "ads/"), Value(""), Value(""), Value(""), Value(0),
                                          Value(false), Value(0), Value("")}));
            EXPECT_TRUE(exists(CPoster::getLaunchPosterPath(stored)));
        }
        EXPECT_EQ(fake().hits("/pic/"), 0);
        fake().reset();
    }
}

TEST_F(Posters, TheLocalReadOfAMissingOrBrokenDocument) {
    const std::string stored = poster()->getStoredLaunchPictureUrl();
    EXPECT_TRUE(get("getLocalLaunchPosterAdsInfo", Value()).isNil());
    writeFile(tmp() + "ads/launch_ads.xml", "<page><ads><ad_info><url_big_poster>http://h/new.png</url_big_poster>"
                                            "<title>cut");
    EXPECT_TRUE(get("getLocalLaunchPosterAdsInfo", Value()).isNil());
    // Only a successful read changes the stored picture's address.
    EXPECT_EQ(poster()->getStoredLaunchPictureUrl(), stored);
    EXPECT_EQ(poster()->getLaunchPosterAds()->result, -1);
}

TEST_F(Posters, ALocalReadDuringAFetchLeavesTheFetchItsRecord) {
    Json::Value hold;
    hold["hold"] = true;
    ASSERT_TRUE(fake().knob("/adlistrequest", hold));
    call("reqLaunchPosterAds", Value());
    ASSERT_TRUE(mainLoopUntil([&] { return fake().hits("/adlistrequest") == 1; }));
    storeLaunchDocument("http://elsewhere.test/x.png");
    ASSERT_NE(poster()->getLocalLaunchPosterAdsInfo(), nullptr);
    fake().reset(); // releases the held request, which the route answers
    ASSERT_TRUE(waitFor("rspGotLaunchPosterAds:"));
    // The answer reads the module's current record: the local read's.
    EXPECT_EQ(poster()->getLaunchPosterAds()->title, "stored");
}

TEST_F(Posters, BigPosterAndVideoAdvertisingDocuments) {
    const std::string cat = fake().address("cat");
    const std::string doc = tmp() + "big_poster_fixture.xml";
    writeFile(doc, "<page name=\"home\"><ads count=\"2\">"
                   "<ad_info index=\"4\" rmd_index=\"1\" ad_id=\"8589934592\" ad_pos=\"2\">"
                   "<ad_url action=\"3\" ch_title=\"中\" en_title=\"en\">" + cat + "/ad/a</ad_url>"
                   "<title>A</title><url_big_poster>" + cat + "/pic/launch.png</url_big_poster>"
                   "<holdSeconds>7</holdSeconds></ad_info>"
                   "<ad_info index=\"9\"><title>B</title><url_big_poster>" + cat +
                   "/pic/missing.png</url_big_poster></ad_info></ads></page>");
    bool hasPage = true;
    EXPECT_TRUE(poster()->getBigPosterAdsInfoList(&hasPage).empty());
    EXPECT_FALSE(hasPage);
    // A downloaded document makes the page; its parse fetches the pictures.
    poster()->RDDoneProc(POSTER_KIND_BIG_POSTER, nullptr, 304);
    ASSERT_EQ(CVWX::CDataProxy::getInstance()->parseXML(doc.c_str(), {POSTER_KIND_BIG_POSTER, poster(), nullptr}),
              0);
    ASSERT_TRUE(waitFor("rspGotBigPosterAds:"));
    settle();
    EXPECT_EQ(screen().count("rspGotBigPosterAds:"), 1u);
    const auto list = poster()->getBigPosterAdsInfoList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].ad_id, 8589934592LL);
    EXPECT_EQ(list[0].action, 3);
    EXPECT_EQ(list[0].ch_title, "中");
    EXPECT_EQ(list[0].hold_seconds, 7);
    EXPECT_EQ(list[0].local_path, tmp() + "big_poster/launch.png");
    EXPECT_EQ(list[1].local_path, ""); // its picture was a 404
    _BigPosterAdsInfoType one;
    ASSERT_TRUE(poster()->getBigPosterAdsInfo(9, &one));
    EXPECT_EQ(one.title, "B");
    EXPECT_FALSE(poster()->getBigPosterAdsInfo(5, &one));

    writeFile(doc, "<page name=\"v\"><ads count=\"1\" total_len=\"30\" play_len=\"15\">"
                   "<ad_info index=\"1\" ad_id=\"77\" ad_len=\"15\"><ad_play_url>u</ad_play_url>"
                   "<ad_click_tj_url>c</ad_click_tj_url></ad_info></ads></page>");
    poster()->RDDoneProc(POSTER_KIND_VIDEO_ADS, nullptr, 0);
    ASSERT_EQ(CVWX::CDataProxy::getInstance()->parseXML(doc.c_str(), {POSTER_KIND_VIDEO_ADS, poster(), nullptr}), 0);
    const auto video = poster()->copyVideoAdsPage();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->page, "v");
    EXPECT_EQ(video->total_len, 30);
    EXPECT_EQ(video->play_len, 15);
    ASSERT_EQ(video->list.size(), 1u);
    EXPECT_EQ(video->list[0].ad_id, 77);
    EXPECT_EQ(video->list[0].ad_play_url, "u");
}

TEST_F(Posters, FileNamesOfOutsideAddresses) {
    const struct {
        const char *url;
        bool hashed;
        const char *name;
    } cases[] = {
        {"http://h/p/launch.png", false, "launch.png"},
        {"launch.png", false, "launch.png"},
        {"http://h/p/", true, nullptr},
        {"http://h/p/..", true, nullptr},
        {"http://h/p/.", true, nullptr},
        {"http://h/p/a\nb.png", true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        const std::string name = CPoster::getFileNameFromUrl(c.url);
        EXPECT_EQ(name, c.hashed ? getHashByUrl(c.url) : c.name);
        EXPECT_EQ(name.find('/'), std::string::npos);
    }
}

TEST_F(Posters, TheApplicationsStartUpFacts) {
    EXPECT_EQ(get("isFirstLaunch:", Value()), Value(CVWX::cv_getModule<CApp>(0)->isFirstLaunch()));
    EXPECT_EQ(get("getAppInfo", Value()), Value(Array{Value(3), Value(15)}));
    EXPECT_EQ(get("hasGotMainFrame:", Value()), Value(true));
    // A main frame was received: nothing changes, still yes.
    const size_t ends = screen().count("rspEndPosterLoading:");
    EXPECT_EQ(call("useDefaultMainFrame:", Value()), Value(true));
    settle();
    EXPECT_EQ(screen().count("rspEndPosterLoading:"), ends);
    EXPECT_EQ(channels()->getChannels().size(), 10u); // the main frame's ten, not twice as many
}

} // namespace
