// The history and favourites requests through the protocol centre, on the
// real history module: the handle, the search history, the play-history
// entries with their detail addresses, the play records by kind, the
// bookmark test, the favourites and their play parameters, and the answers
// without the module.
#include "framework/CV/CVFramework.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/LMProtoCenter.h"
#include "logic/tests/core/history_test_support.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/service_hosts.h"
#include "service/Player/LMAdapterPlayerToPlayRecord.h"
#include "service/Player/LMDataPlayer.h"

using namespace history_test;
using platform::Array;
using platform::Value;

namespace {

// Fixture for requests sent through the protocol centre. It registers CHistory as module 7 instead
// of using history() from the base, so history_ stays null here and the module manager owns the
// instance under test.
class HistoryRequests : public HistoryTest {
protected:
    void SetUp() override {
        // The base goes first: it starts the task manager and sets the scratch folders, which the
        // settings call below and the module's database path rely on.
        HistoryTest::SetUp();
        CVFramework::getObj()->setProtoCenter(std::make_shared<LMProtoCenter>());
        // The two hosts differ in name and port, so an address in an answer shows which of them it
        // was built from.
        platform::setServiceHost(platform::ServiceHostKind::DataServer, "data.example:81");
        platform::setServiceHost(platform::ServiceHostKind::PadContent, "pad.example:82");
        // Set before the module can load, so that it starts as one whose migration is already
        // done.
        egm_settings_set_bool_item(CHistory::kUpdateKey, 1);
        // This only registers the module. No instance exists until a request or module() loads it,
        // which TheHandleLoadsTheModule depends on.
        ASSERT_TRUE(CVWX::cv_addModule<CHistory>(7));
    }
    void TearDown() override {
        // The module goes before the base's TearDown, because it works on the stores of the task
        // manager that is shut down there. The centre and the hosts are process-wide and would
        // otherwise carry over into the next test.
        CVWX::cv_removeModule(7);
        CVFramework::getObj()->setProtoCenter(nullptr);
        platform::setServiceHost(platform::ServiceHostKind::DataServer, "");
        platform::setServiceHost(platform::ServiceHostKind::PadContent, "");
        HistoryTest::TearDown();
    }
    // Loads module 7 on first use and returns the same instance afterwards. Tests that need the
    // module running before their first request call it just for that effect.
    CHistory &module() {
        if (!CVWX::cv_getModule<CHistory>(7)) {
            EXPECT_TRUE(CVWX::cv_loadModule(7));
        }
        return *CVWX::cv_getModule<CHistory>(7);
    }
    // get returns the centre's answer, while req sends a request that has none. A parameter left
    // out arrives as a nil Value.
    static Value get(const char *sel, const Value &v = Value()) { return cv_protoCallGet(platform::Selector(sel), v); }
    static void req(const char *sel, const Value &v = Value()) { cv_protoCallReq(platform::Selector(sel), v); }
    void addVod(uint32_t movie, uint32_t episode, const std::string &url, const std::string &title = "T") {
        _HISTORY_VOD_RECORD r = vod(movie, episode, title);
        r.play_url = url;
        // A failed ASSERT leaves only this helper, not the test that called it, so a row that
        // could not be stored also shows up in the caller's later counts.
        ASSERT_EQ(module().history_update_vod_record(&r), 0);
    }
};

TEST_F(HistoryRequests, TheHandleLoadsTheModule) {
    // module() must not be called before this line, since it would load the instance that the
    // handle request is meant to load.
    ASSERT_EQ(CVWX::cv_getModule<CHistory>(7), nullptr);
    const Value handle = get("getHistoryHandle:");
    CHistory *m = CVWX::cv_getModule<CHistory>(7);
    ASSERT_NE(m, nullptr);
    // The handle is an address carried as an integer. Both sides are compared as IMovieInfoHost
    // pointers, because converting a CHistory pointer to a base class may change the address.
    EXPECT_EQ(MovieInfoHostFromHandle(static_cast<uint64_t>(handle.intValue())), static_cast<IMovieInfoHost *>(m));
    EXPECT_EQ(get("getCollectionHandle:"), handle);
}

TEST_F(HistoryRequests, SearchHistoryKeepsThirtyKeywordsNewestFirst) {
    module();
    // An empty keyword and a nil one are both ignored, so the list is still empty afterwards.
    req("addSearchHistory:", Value(""));
    req("addSearchHistory:", Value());
    EXPECT_EQ(get("getSearchHistory:").count(), 0u);
    // Of k0 to k31 the two oldest, k0 and k1, drop out and 30 stay. Adding k5 again moves it to
    // the front instead of storing it twice, so the count stays 30 and k31 comes second.
    for (int i = 0; i < 32; ++i) req("addSearchHistory:", Value("k" + std::to_string(i)));
    req("addSearchHistory:", Value("k5")); // again: the newest
    const Value list = get("getSearchHistory:");
    ASSERT_EQ(list.count(), 30u);
    EXPECT_EQ(list.at(0).stringValue(), "k5");
    EXPECT_EQ(list.at(1).stringValue(), "k31");
    req("deleteSearchHisotryById:", Value("k5"));
    // A nil keyword deletes nothing: with k5 gone, k31 is still the first entry.
    req("deleteSearchHisotryById:", Value());
    EXPECT_EQ(get("getSearchHistory:").at(0).stringValue(), "k31");
    req("deleteSearchHistory");
    EXPECT_EQ(get("getSearchHistory:").count(), 0u);
}

TEST_F(HistoryRequests, PlayHistoryEntriesAndTheirDetailAddresses) {
    // Rows are listed newest first, so this first one ends up at index 3 and movie 7 at index 0.
    // Only movie 7 has a stored address; the others show when one is built from the movie id.
    addVod(1234, 2, "", "Drama 2");
    addVod(500000, 1, "");
    addVod(500001, 1, "");
    addVod(7, 1, "http://play/7");
    const Value ids = get("getPlayHistoryList:");
    ASSERT_EQ(ids.count(), 4u);
    struct Case {
        size_t at;
        const char *url;
    } cases[] = {
        {3, "http://data.example:81/ipad/detail/1/1234.xml"},
        {2, ""}, // 500000 is not below the limit
        {1, ""},
        {0, "http://play/7"},
    };
    // A stored address is returned as it is. Otherwise the folder is the id divided by 1000, so
    // 1234 gives 1/1234.xml, but only for ids below 500000.
    for (const Case &c : cases) {
        const Value info = get("getPlayHistoryInfo:", ids.at(c.at));
        ASSERT_EQ(info.count(), 9u) << c.at;
        EXPECT_EQ(info.at(5).stringValue(), c.url) << c.at;
    }
    const Value first = get("getPlayHistoryInfo:", ids.at(3));
    EXPECT_EQ(first.at(0).intValue(), 1234);
    EXPECT_EQ(first.at(1).intValue(), 2);
    // The title was stored as "Drama 2" and comes back without its number; the episode is in field
    // 1. The text in field 3 says that episode 2 was played for less than a minute.
    EXPECT_EQ(first.at(2).stringValue(), "Drama");
    EXPECT_EQ(first.at(3).stringValue(), "播放至第2集少于1分钟");
    EXPECT_FALSE(first.at(4).boolValue());
    // A decimal text works as the id; an array does not.
    EXPECT_EQ(get("getPlayHistoryInfo:", Value(std::to_string(ids.at(3).intValue()))).count(), 9u);
    EXPECT_TRUE(get("getPlayHistoryInfo:", Value(Array{ids.at(3)})).isNil());

    struct Params {
        uint32_t movie;
        const char *url; // nil answer when null
    } params[] = {
        {1234, "http://data.example:81/ipad/detail/1/1234.xml"},
        {500000, "http://data.example:81/ipad/detail/500/500000.xml"},
        {500001, nullptr},
        {7, "http://play/7"},
    };
    // The limit differs from the one for the entries above: here 500000 itself still gets a built
    // address, 500/500000.xml, and 500001 is the first id with a nil answer. The episode has to be
    // the stored one, which is 2 for movie 1234.
    for (const Params &p : params) {
        const uint32_t episode = p.movie == 1234 ? 2 : 1;
        const Value v = get("getVODPlayParamsFromHistory:", Value(Array{Value(p.movie), Value(episode)}));
        if (!p.url) {
            EXPECT_TRUE(v.isNil()) << p.movie;
            continue;
        }
        ASSERT_EQ(v.count(), 4u) << p.movie;
        EXPECT_EQ(v.at(0).stringValue(), p.url) << p.movie;
    }
    // A stored address on the pad content server counts as none.
    addVod(600000, 1, "http://pad.example:82/x");
    // With the pad address discarded, 42 falls back to a built one in folder 0 (42 / 1000), while
    // 600000 is over the limit and gets nil.
    addVod(42, 1, "http://pad.example:82/x");
    EXPECT_TRUE(get("getVODPlayParamsFromHistory:", Value(Array{Value(600000), Value(1)})).isNil());
    EXPECT_EQ(get("getVODPlayParamsFromHistory:", Value(Array{Value(42), Value(1)})).at(0).stringValue(),
              "http://data.example:81/ipad/detail/0/42.xml");
    // Movie 42 is stored with episode 1 only, so asking for episode 9 finds no row.
    EXPECT_TRUE(get("getVODPlayParamsFromHistory:", Value(Array{Value(42), Value(9)})).isNil());

    // Removal goes by movie id. Six rows were stored, four at the start and two with pad
    // addresses, so five remain.
    req("removePlayHistoryItem:", Value(1234));
    EXPECT_EQ(get("getPlayHistoryList:").count(), 5u);
    req("removeAllPlayHistoryItems:");
    EXPECT_EQ(get("getPlayHistoryList:").count(), 0u);
}

TEST_F(HistoryRequests, PlayRecordsByKind) {
    module();
    HistoryMovieInfoVod v;
    v.movie_id = 5;
    v.episode_index = 1;
    v.play_state = 1;
    v.skip_header = 4;
    v.title = "Five";
    HistoryMovieInfoLocal l;
    l.movie_id = 6;
    l.path_and_name = "/d/6.mp4";
    HistoryMovieInfoWifi w;
    w.relative_path = "Documents/w.mp4";
    w.subtitle_option = 3;
    // The records cross the centre as plain integer addresses, so each struct must stay alive
    // until its call has returned.
    auto addr = [](const void *p) { return Value(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p))); };
    // The array holds the kind, the record's address, the play address, the intro and the poster.
    // Kind 0 is a vod record, 1 a local file and 2 a wifi file; the last two are sent without the
    // extra texts.
    EXPECT_EQ(get("setMovieInfoToHistory:", Value(Array{Value(0), addr(&v), Value("u"), Value("i"), Value()})),
              Value(0));
    EXPECT_EQ(get("setMovieInfoToHistory:", Value(Array{Value(1), addr(&l)})), Value(0));
    EXPECT_EQ(get("setMovieInfoToHistory:", Value(Array{Value(2), addr(&w)})), Value(0));
    // An unknown kind also answers 0 but writes nothing: the vod row read below still has the "u"
    // and "i" of the first call.
    EXPECT_EQ(get("setMovieInfoToHistory:", Value(Array{Value(3), addr(&v)})), Value(0));
    v.movie_id = 0;
    // A vod record without a movie id is refused with an error code, and the table keeps its
    // single row.
    EXPECT_EQ(get("setMovieInfoToHistory:", Value(Array{Value(0), addr(&v)})), Value(1624));
    // Read by the sqlite3 program, so this checks what reached the database file. The nil poster
    // is stored as empty text, and skip_header went in as 4 but is stored as the flag 1.
    EXPECT_EQ(sql("select movie_id, title, play_url, short_intro, poster_path, skip_header, remove_bookmark from "
                  "vod_history_table;"),
              "5|Five|u|i||1|0\n");
    EXPECT_EQ(sql("select path_and_name from local_history_table;"), "/d/6.mp4\n");
    EXPECT_EQ(sql("select relative_path, subtitle_option from wifi_history_table;"), "Documents/w.mp4|3\n");
    EXPECT_EQ(get("getMovieInfoFromHistory:"), Value(0));
}

TEST_F(HistoryRequests, TheBookmarkTestReadsTheEpisodesRow) {
    addVod(9, 3, "");
    struct Case {
        uint32_t movie, episode;
        bool want;
    } cases[] = {{9, 3, true}, {9, 4, false}, {8, 3, false}, {0, 3, false}};
    // The misses differ from the stored row in the episode, in the movie, and by the movie id 0.
    for (const Case &c : cases)
        EXPECT_EQ(get("movieHasBookmark:", Value(Array{Value(c.movie), Value(c.episode)})), Value(c.want))
            << c.movie << "/" << c.episode;
    req("clearMovieBookmark:");
    EXPECT_EQ(get("movieHasBookmark:", Value(Array{Value(9), Value(3)})), Value(false));
}

TEST_F(HistoryRequests, FavouritesThroughTheCentre) {
    module();
    // Builds the 17 values of a favourite in the order the request expects. Index 3 is the episode
    // count (12), index 4 the episode total (40) and index 6 the position in seconds (3725).
    auto item = [](int kind, uint32_t movie, uint32_t episode, const char *url) {
        return Value(Array{Value(kind), Value(movie), Value(episode), Value(12), Value(40), Value(0), Value(3725),
                           Value(0), Value(2), Value(1), Value(4), Value("Title"), Value(url), Value("intro"),
                           Value(), Value(8.25), Value(1)});
    };
    // A kind other than 0 is answered with 0 as well, yet nothing is stored, so the list has to be
    // checked too.
    EXPECT_EQ(get("addPlayCollectionItem:", item(1, 123, 2, "")), Value(0));
    EXPECT_EQ(get("getPlayCollectionList:").count(), 0u);
    EXPECT_EQ(get("addPlayCollectionItem:", item(0, 123, 2, "")), Value(0));
    EXPECT_EQ(get("addPlayCollectionItem:", item(0, 124, 1, "http://p/124")), Value(0));
    EXPECT_EQ(get("addPlayCollectionItem:", item(0, 123, 5, "")), Value(0)); // replaces 123's row
    const Value ids = get("getPlayCollectionList:");
    ASSERT_EQ(ids.count(), 2u);
    // Movie 123 was stored again last, so it is first in the list, now with episode 5.
    const Value info = get("getPlayCollectionInfo:", ids.at(0));
    ASSERT_EQ(info.count(), 11u);
    EXPECT_EQ(info.at(0).intValue(), 123);
    EXPECT_EQ(info.at(1).intValue(), 5);
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds; the text leaves out the seconds.
    EXPECT_EQ(info.at(3).stringValue(), "观看至1小时2分钟");
    // The total comes before the count here, the reverse of their order in the request.
    EXPECT_EQ(info.at(5).intValue(), 40); // episode total
    EXPECT_EQ(info.at(6).intValue(), 12); // episode count
    EXPECT_EQ(info.at(8).intValue(), 4);
    EXPECT_DOUBLE_EQ(info.at(9).doubleValue(), 8.25);
    EXPECT_EQ(info.at(10), Value(1));

    // The row is found by movie id, although episode 0 is asked for. Movie id 0 and a movie that
    // is no favourite both give -1.
    EXPECT_EQ(get("getCollectionPlayEpisodeIndex:", Value(Array{Value(123), Value(0)})), Value(5));
    EXPECT_EQ(get("getCollectionPlayEpisodeIndex:", Value(Array{Value(0), Value(0)})), Value(-1));
    EXPECT_EQ(get("getCollectionPlayEpisodeIndex:", Value(Array{Value(999), Value(0)})), Value(-1));

    // The favourite has no stored address, so one is built on the pad content host from the movie
    // id. Movie 125 was never added and gets nil.
    const Value params = get("getCollectionPlayParamsByMovieAndEpisodeId:", Value(Array{Value(123), Value(-1)}));
    ASSERT_EQ(params.count(), 4u);
    EXPECT_EQ(params.at(0).stringValue(), "http://pad.example:82/mid_location?mid=123&ver=3");
    EXPECT_EQ(params.at(1).stringValue(), "");
    EXPECT_TRUE(get("getCollectionPlayParamsByMovieAndEpisodeId:", Value(Array{Value(125), Value(-1)})).isNil());

    // This clears the favourites' play position too, but keeps their rows: removing 123 afterwards
    // still leaves one, movie 124.
    req("clearMovieBookmark:");
    EXPECT_EQ(get("getCollectionPlayEpisodeIndex:", Value(Array{Value(123), Value(0)})), Value(-1));
    req("removePlayCollectionItem:", Value(123));
    EXPECT_EQ(get("getPlayCollectionList:").count(), 1u);
    req("removeAllPlayCollectionItems:");
    EXPECT_EQ(get("getPlayCollectionList:").count(), 0u);
}

// A play-record store without records that notes what it was asked.
class EmptyDoor : public LMPlayRecordDoor {
public:
    void addNewOrUpdatePlayRecord(const std::shared_ptr<LMDataPlayer> &, uint32_t) override {}
    platform::ObjectPtr playRecordOnline(const std::shared_ptr<LMDataPlayer> &player) override {
        // Notes the play type and movie id of the player built for the request, so the test can
        // see what the request was turned into.
        asked.push_back({player->playType(), player->playVodInfo()->movieID()});
        return nullptr;
    }
    platform::ObjectPtr playRecordLocalVod(const std::shared_ptr<LMDataPlayer> &) override { return nullptr; }
    platform::ObjectPtr playRecordLocalWifi(const std::shared_ptr<LMDataPlayer> &) override { return nullptr; }
    std::vector<std::pair<uint32_t, uint32_t>> asked;
};

TEST_F(HistoryRequests, OnlinePlayRecordsAreAskedOfThePlayRecordStore) {
    auto door = std::make_shared<EmptyDoor>();
    // The store is set for the whole process, so it is taken out again before the test ends. The
    // local pointer keeps it alive for the check of asked.
    LMAdapterPlayerToPlayRecord::setDoor(door);
    // No record is answered as an array holding -1, not as nil. The id may be a number or decimal
    // text: "78" reaches the store as 78, with play type 0.
    EXPECT_EQ(get("onlinePlayRecord:", Value(Array{Value(77)})), Value(Array{Value(-1)}));
    EXPECT_EQ(get("getPlayEpisodeIndex:", Value(Array{Value("78")})), Value(Array{Value(-1)}));
    LMAdapterPlayerToPlayRecord::setDoor(nullptr);
    EXPECT_EQ(door->asked, (std::vector<std::pair<uint32_t, uint32_t>>{{0u, 77u}, {0u, 78u}}));
}

TEST_F(HistoryRequests, TheInvalidAdsAnswerRemovesTheListedRecords) {
    CHistory &h = module();
    for (uint32_t id : {5u, 6u}) {
        _AdRecord r;
        r.AdId = id;
        r.AdType = 0;
        h.AddAdsRecord(r);
    }
    // The answer is handed over as a raw pointer and may be used after the call returns, so it and
    // its id list are on the heap and not on this stack.
    auto *answer = new DeleteInvalidAdsAnswer;
    answer->ids = new std::vector<uint32_t>{5};
    ASSERT_EQ(cv_protoCallRspRecord_C("rspDeleteInvalidAds:", answer), 1);
    // The removal is done while the main run loop turns, so the test has to run the loop until the
    // count falls from 2 to 1, for ten seconds at most.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return h.adRecords().getRecordsCount() == 1; },
                                                   std::chrono::seconds(10)));
    std::vector<uint32_t> left;
    h.adRecords().forEachNodeAction([&](const _AdRecord &r, void *) { left.push_back(r.AdId); }, nullptr);
    EXPECT_EQ(left, std::vector<uint32_t>{6});
}

TEST_F(HistoryRequests, WithoutTheModuleAnswersAreEmpty) {
    // The registration itself is removed. If the module were only unloaded, getHistoryHandle:
    // would load it again.
    CVWX::cv_removeModule(7);
    struct Case {
        const char *sel;
        Value param, want;
    } cases[] = {
        {"getHistoryHandle:", Value(), Value()},
        {"getCollectionHandle:", Value(), Value()},
        {"getSearchHistory:", Value(), Value()},
        {"getPlayHistoryList:", Value(), Value(Array{})},
        {"getPlayCollectionList:", Value(), Value(Array{})},
        {"getPlayHistoryInfo:", Value(1), Value()},
        {"movieHasBookmark:", Value(Array{Value(1), Value(1)}), Value(false)},
        {"getMovieInfoFromHistory:", Value(), Value()},
        {"getCollectionPlayEpisodeIndex:", Value(Array{Value(1), Value(1)}), Value()},
    };
    // The kind of empty answer differs: the two play lists give an empty array and the bookmark
    // test gives false, while the others give nil, even the episode index, which is -1 for an
    // unknown movie when the module is there.
    for (const Case &c : cases) EXPECT_EQ(get(c.sel, c.param), c.want) << c.sel;
    EXPECT_TRUE(CVWX::cv_addModule<CHistory>(7)); // for TearDown
}

} // namespace
