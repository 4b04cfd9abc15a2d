// The advertising module (17), the recommend module (2) and their
// categories against the catalogue fake: the before-movie list for a
// recording player guest (address with the date label, the short-video
// table, the slot rules, the 5-second time-out on the manual clock, discard
// and refusal), the detail-page request, the recommend refresh with both
// orders of its two documents, the merge and big-poster rules, the getters
// and the picture requests.
#include <cstring>
#include <ctime>

#include "egm/build_em/egm_interface.h"
#include "framework/CVDataPump/vstring.h"
#include "logic/CAds.h"
#include "logic/CRcmmd.h"
#include "logic/LMUrlKit.h"
#include "test_support/catalogue_fixture.h"
#include "knobs.h"

using namespace catalogue_test;

namespace {

// Formats the current local date as yyyymmdd, the form of the first host label in the list
// address. tm_year counts from 1900 and tm_mon from 0, hence the two additions: 5 March 2024 gives
// "20240305".
std::string localDate() {
    const time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    // Forty bytes hold even three ints of full width, 11 characters each plus the terminator, so
    // snprintf cannot cut the text.
    char text[40];
    std::snprintf(text, sizeof text, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return text;
}

// A player object: keeps every before-movie answer it accepts.
class RecordingGuest : public IMovieInfoGuest {
public:
    // The id has to equal the PlayerControllerId of the request, or IsValid turns the answer away;
    // the tests use 7 for both.
    explicit RecordingGuest(int id) : m_id(id) {}
    bool accept = true;
    std::vector<ReqBeforeBatchAdsParams> answers;

    // Both conditions must hold, so a test can clear accept and play a player that refuses
    // although its id still matches.
    bool IsValid(int id) override { return accept && id == m_id; }
    void RspVodMovieInfoFromDetail(const ReqVodMovieInfoParams &, bool) override {}
    void RspEpisodePosterFromDetail(void *) override {}
    void RspRelativePosterFromDetail(void *) override {}
    // Stores a copy, so the tests can read an answer long after the reference handed to this call
    // has ended.
    void RspBeforeBatchAds(const ReqBeforeBatchAdsParams &params) override { answers.push_back(params); }

private:
    int m_id;
};

// The list of three before-movie advertisements (the demo's own list of a
// title is empty).
constexpr const char *kThreeAds = "scenarios/adlist_three.xml";
// The knob value for a list that is answered at once. Tests that need the same list kept back pass
// the file to holdKnob instead.
Json::Value threeAds() {
    Json::Value k;
    k["file"] = kThreeAds;
    return k;
}

// Fixture for the two ways of asking module 17 for a list: a player asks through ReqBeforeBatchAds
// and is answered on its guest, the detail page asks through the "reqBeforeMovieAds:" selector and
// is answered on the screen. The player's five-second time-out runs on the manual clock, so it
// moves only when a test advances it.
class BeforeMovieAds : public CatalogueTest {
protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        ASSERT_TRUE(CVWX::cv_loadModule(17));
        // A time-out still armed by an earlier test fires now, on nothing.
        world().clock.advanceSeconds(6);
        settle();
        // Cleared last, after the loop has worked off what was left over, so that the counts of a
        // test start from zero.
        screen().clear();
    }
    void TearDown() override {
        // The guest is a local of the test body and is already destroyed here, so a request still
        // out has to be dropped before the main loop turns again. TearDown also runs when a fatal
        // failure in SetUp skipped the test, in which case the module may be absent.
        if (CAds *m = ads()) m->discardRequestBatchAds();
        CatalogueTest::TearDown();
    }
    CAds *ads() { return CVWX::cv_getModule<CAds>(17); }
    // Only player, movie and type vary between the tests. The two fixed values can be found again
    // in the address, as "ml=2700" and "maxtime=20".
    static ReqBeforeBatchAdsParams request(int player, uint32_t movie, uint32_t type) {
        ReqBeforeBatchAdsParams r;
        r.PlayerControllerId = player;
        r.MovieId = movie;
        r.MovieType = type;
        r.Extra = 2700; // the episode's play length
        r.MaxAdsTime = 20;
        return r;
    }
    // The count n covers everything the guest has received since it was made, not just the answers
    // after this call. A second wait on the same guest therefore passes 2.
    bool answered(RecordingGuest &guest, size_t n) {
        return mainLoopUntil([&] { return guest.answers.size() >= n; });
    }
};

// Each type is asked on its own after a reset, so the single recorded address belongs to it. The
// guest is kept across the types, and the fields of an entry are checked once, on the last answer.
TEST_F(BeforeMovieAds, TheAddressCarriesTheDateLabelAndTheShortVideoFlag) {
    // 99 and 100 are neighbours with different flags, which pins the table at that edge; 0 and 5
    // do the same for the low types.
    const struct {
        uint32_t type;
        int shortVideo;
    } cases[] = {{0, 1}, {5, 0}, {99, 0}, {100, 1}};
    RecordingGuest guest(7);
    for (const auto &c : cases) {
        // A reset drops the recorded requests and the knobs alike, so the list's knob has to be
        // set again in each round.
        fake().reset();
        ASSERT_TRUE(fake().knob("positionid=1448", threeAds()));
        // The date is taken before and after the request, because midnight may pass in between;
        // the address may carry either day.
        const std::string before = localDate();
        ads()->ReqBeforeBatchAds(request(7, 1002, c.type), &guest);
        // The target is worked out once, before the loop turns: one answer more than the guest has
        // now.
        ASSERT_TRUE(answered(guest, guest.answers.size() + 1)) << c.type;
        const std::string after = localDate();
        const auto asked = fake().requests("/adlistrequest");
        ASSERT_EQ(asked.size(), 1u);
        const std::string tail = ".cat.test:" + std::to_string(fake().port()) +
                                 "/adlistrequest?positionid=1448&pid=" + egm_get_peerid() +
                                 "&movieid=1002&ml=2700&shortVideo=" + std::to_string(c.shortVideo) +
                                 "&maxtime=20&label=";
        EXPECT_TRUE(asked[0].url == "http://" + before + tail || asked[0].url == "http://" + after + tail)
            << asked[0].url;
        // Every request starts at the first slot again: three entries each time.
        const ReqBeforeBatchAdsParams &a = guest.answers.back();
        EXPECT_EQ(a.Result, 0);
        EXPECT_EQ(a.AdCount, 3);
        // The total is the sum of the entries' lengths: the first has 15 seconds, so the other two
        // add up to 15. Entries left over from the previous round would raise both the count and
        // this sum.
        EXPECT_EQ(a.TotalAdsTime, 30);
    }
    // The answer to the last case, type 100. All rounds served the same document, so its entries
    // stand for the others.
    const ReqBeforeBatchAdsParams &a = guest.answers.back();
    EXPECT_EQ(a.PlayerControllerId, 7);
    EXPECT_EQ(a.MovieId, 1002u);
    const std::string cat = fake().address("cat");
    EXPECT_EQ(a.Ads[0].AdId, 501u);
    EXPECT_EQ(a.Ads[0].AdLen, 15u);
    EXPECT_EQ(a.Ads[0].AdSdkProvider, 1u);
    EXPECT_EQ(a.Ads[0].AdSdkCompany, 4u);
    EXPECT_EQ(a.Ads[0].AdNumber, 77u);
    EXPECT_EQ(a.Ads[0].AdUrl, cat + "/ad/501");
    EXPECT_EQ(a.Ads[0].AdPlayUrl, cat + "/ad/501.mp4");
    EXPECT_EQ(a.Ads[0].AdClickTjUrl, cat + "/tj/501/click");
    EXPECT_EQ(a.Ads[0].AdClickOutTjUrl, cat + "/tj/501/out");
    EXPECT_EQ(a.Ads[0].AdOtherTjUrl, cat + "/tj/501/other");
    EXPECT_EQ(a.Ads[0].AdStartPv, "pv501");
    EXPECT_EQ(a.Ads[0].AdStartPv3, "pv3_501");
    EXPECT_EQ(a.Ads[0].AdStartLink, "link501");
    EXPECT_EQ(a.Ads[0].AdThirdClickMonitorUrl, cat + "/tj/501/third");
    // The third entry sits in the third slot, so the order of the document is kept.
    EXPECT_EQ(a.Ads[2].AdPlayUrl, cat + "/ad/503.mp4");
}

// Only the answer's ten slots are written, and only written entries count.
TEST_F(BeforeMovieAds, EntriesOutsideTheTenSlotsAreNotWritten) {
    // The movie id chooses the document here: 12 has more entries than there are slots, 13 has a
    // single entry whose index lies past the last slot.
    RecordingGuest guest(7);
    ads()->ReqBeforeBatchAds(request(7, 12, 1), &guest); // twelve "ad_info"
    ASSERT_TRUE(answered(guest, 1));
    EXPECT_EQ(guest.answers[0].AdCount, 10);
    EXPECT_EQ(guest.answers[0].TotalAdsTime, 55); // 1 + 2 + ... + 10
    // The ids run from 600 in slot 0, so the last slot holds 609. The eleventh and twelfth entries
    // add neither to the count nor to the 55 seconds.
    EXPECT_EQ(guest.answers[0].Ads[9].AdId, 609u);
    ads()->ReqBeforeBatchAds(request(7, 13, 1), &guest); // one "ad_info" with index 12
    ASSERT_TRUE(answered(guest, 2));
    // A list in which no entry fits is still a success with a count of 0; the time-out is told
    // apart from it by its result of -1.
    EXPECT_EQ(guest.answers[1].Result, 0);
    EXPECT_EQ(guest.answers[1].AdCount, 0);
    // Every slot must be zero, which also shows that the ten entries of the first answer do not
    // shine through in the second.
    for (const AdsInfo &ad : guest.answers[1].Ads) EXPECT_EQ(ad.AdId, 0u);
}

// The clock runs like this: the first request goes out at 0, the second at 3, which moves the end
// of the wait from 5 to 8. At 6 nothing may have been answered, at 8 the time-out answers once,
// and the lists released after that change nothing.
TEST_F(BeforeMovieAds, TheTimeOutAnswersOnceAndALateListIsDropped) {
    RecordingGuest guest(7);
    ASSERT_TRUE(fake().knob("/adlistrequest", holdKnob()));
    ads()->ReqBeforeBatchAds(request(7, 1002, 1), &guest);
    // Waits until the request has reached the fake. This takes real time only; the manual clock
    // stands still and none of the five seconds is used up.
    ASSERT_TRUE(mainLoopUntil([&] { return fake().hits("/adlistrequest") == 1; }));
    world().clock.advanceSeconds(3);
    // A second request arms the five seconds again.
    ads()->ReqBeforeBatchAds(request(7, 1002, 1), &guest);
    ASSERT_TRUE(mainLoopUntil([&] { return fake().hits("/adlistrequest") == 2; }));
    // Now at 6 seconds, past the end of the first request's wait but two short of the second's.
    world().clock.advanceSeconds(3);
    // The loop must turn before the check, or a time-out that fired wrongly would not have reached
    // the guest yet.
    settle();
    EXPECT_TRUE(guest.answers.empty());
    world().clock.advanceSeconds(2);
    ASSERT_TRUE(answered(guest, 1));
    EXPECT_EQ(guest.answers[0].Result, -1);
    EXPECT_EQ(guest.answers[0].AdCount, 0);
    // The time-out's answer still names its player, so a guest can match it although there is no
    // list.
    EXPECT_EQ(guest.answers[0].PlayerControllerId, 7);
    ASSERT_TRUE(fake().release("/adlistrequest"));
    settle();
    settle();
    EXPECT_EQ(guest.answers.size(), 1u);
}

// Three cases share one test and one clock, so each part has to clear away the held lists and
// running time-outs of the one before.
TEST_F(BeforeMovieAds, DiscardRefusalAndTheDetailPage) {
    // Discarded before the answer: nothing reaches the guest, not even the time-out.
    RecordingGuest guest(7);
    ASSERT_TRUE(fake().knob("/adlistrequest", holdKnob()));
    ads()->ReqBeforeBatchAds(request(7, 1002, 1), &guest);
    ASSERT_TRUE(mainLoopUntil([&] { return fake().hits("/adlistrequest") == 1; }));
    // The discard comes before the release: the list is still held at this point, so it arrives
    // when the module has no player waiting for it.
    ads()->discardRequestBatchAds();
    ASSERT_TRUE(fake().release("/adlistrequest"));
    world().clock.advanceSeconds(6);
    settle();
    EXPECT_TRUE(guest.answers.empty());

    // A guest whose IsValid refuses the player id gets nothing.
    fake().reset();
    RecordingGuest refusing(7);
    // The id would match; only the guest's own refusal is tested.
    refusing.accept = false;
    ads()->ReqBeforeBatchAds(request(7, 1002, 1), &refusing);
    // The hit shows that the request did go out. The refusal takes effect when the answer comes,
    // not when the list is asked for.
    ASSERT_TRUE(mainLoopUntil([&] { return fake().hits("/adlistrequest") == 1; }));
    settle();
    settle();
    EXPECT_TRUE(refusing.answers.empty());

    // The detail page's request arms no time-out and is answered by the
    // category (the player request's time-out, never disarmed, goes first).
    world().clock.advanceSeconds(6);
    settle();
    fake().reset();
    ASSERT_TRUE(fake().knob("/adlistrequest", holdKnob(kThreeAds)));
    // The call itself returns nil; the result comes later through the
    // "rspGotBeforeBatchAdsInDetail:" selector.
    EXPECT_TRUE(call("reqBeforeMovieAds:", Value(Array{Value(1002)})).isNil());
    ASSERT_TRUE(mainLoopUntil([&] { return fake().hits("/adlistrequest") == 1; }));
    // Six seconds would be enough to set off a player's time-out. The list is held, so any answer
    // now could come only from a timer.
    world().clock.advanceSeconds(6);
    settle();
    EXPECT_EQ(screen().count("rspGotBeforeBatchAdsInDetail:"), 0u);
    ASSERT_TRUE(fake().release("/adlistrequest"));
    ASSERT_TRUE(waitFor("rspGotBeforeBatchAdsInDetail:"));
    // The status comes first and the movie id asked for last. The middle value is not the number
    // of entries: the same document gives a player an AdCount of 3.
    EXPECT_EQ(screen().of("rspGotBeforeBatchAdsInDetail:")[0], Value(Array{Value(0), Value(4), Value(1002)}));
    // A failed list carries its status.
    fake().reset();
    ASSERT_TRUE(fake().knob("/adlistrequest", statusKnob(404)));
    call("reqBeforeMovieAds:", Value(Array{Value(1003)}));
    // The fake was reset but the screen was not, so the answer of the first request still counts
    // and the new one is the second, at index 1.
    ASSERT_TRUE(waitFor("rspGotBeforeBatchAdsInDetail:", 2));
    EXPECT_EQ(screen().of("rspGotBeforeBatchAdsInDetail:")[1], Value(Array{Value(404), Value(0), Value(1003)}));
}

// The detail page asks for its own list while a player's request is out:
// each gets its own answer, in either order of the two answers, and the
// player's going (its discard) does not take the page's answer with it.
TEST_F(BeforeMovieAds, TheDetailPageAskingWhileAPlayerWaitsLeavesThePlayerItsList) {
    // Runs the same two requests in both orders, with a fresh guest and a cleared screen each time
    // so that the counts start at zero.
    for (const bool pageAnswersFirst : {true, false}) {
        SCOPED_TRACE(pageAnswersFirst ? "the page's answer first" : "the player's answer first");
        fake().reset();
        screen().clear();
        RecordingGuest guest(7);
        // The knobs are keyed by movie id, so the two lists can be released one by one. They also
        // differ in content, three entries against none, so an answer that went to the wrong side
        // would show.
        ASSERT_TRUE(fake().knob("movieid=1002", holdKnob(kThreeAds)));
        ASSERT_TRUE(fake().knob("movieid=1003", holdKnob()));
        ads()->ReqBeforeBatchAds(request(7, 1002, 1), &guest);
        ASSERT_TRUE(mainLoopUntil([&] { return fake().hits("movieid=1002") == 1; }));
        call("reqBeforeMovieAds:", Value(Array{Value(1003)}));
        ASSERT_TRUE(mainLoopUntil([&] { return fake().hits("movieid=1003") == 1; }));
        const char *first = pageAnswersFirst ? "movieid=1003" : "movieid=1002";
        const char *second = pageAnswersFirst ? "movieid=1002" : "movieid=1003";
        ASSERT_TRUE(fake().release(first));
        // The first answer must have arrived before the second list is released; otherwise the two
        // could overtake each other and the order would be left to chance.
        ASSERT_TRUE(mainLoopUntil([&] {
            return pageAnswersFirst ? screen().count("rspGotBeforeBatchAdsInDetail:") == 1 : !guest.answers.empty();
        }));
        ASSERT_TRUE(fake().release(second));
        ASSERT_TRUE(answered(guest, 1));
        ASSERT_TRUE(waitFor("rspGotBeforeBatchAdsInDetail:"));
        EXPECT_EQ(guest.answers[0].Result, 0);
        EXPECT_EQ(guest.answers[0].AdCount, 3);
        // Count and movie id together prove that the player got its own list and not the page's.
        EXPECT_EQ(guest.answers[0].MovieId, 1002u);
        EXPECT_EQ(screen().of("rspGotBeforeBatchAdsInDetail:")[0], Value(Array{Value(0), Value(0), Value(1003)}));
        // The player's time-out finds its request answered.
        world().clock.advanceSeconds(6);
        settle();
        EXPECT_EQ(guest.answers.size(), 1u);
        EXPECT_EQ(screen().count("rspGotBeforeBatchAdsInDetail:"), 1u);
    }
    // A player that goes while the page waits leaves the page its answer.
    fake().reset();
    screen().clear();
    RecordingGuest guest(7);
    ASSERT_TRUE(fake().knob("/adlistrequest", holdKnob(kThreeAds)));
    ads()->ReqBeforeBatchAds(request(7, 1002, 1), &guest);
    call("reqBeforeMovieAds:", Value(Array{Value(1003)}));
    // One knob holds both requests this time, so both must have arrived before the discard; a
    // single release then lets both lists go.
    ASSERT_TRUE(mainLoopUntil([&] { return fake().hits("/adlistrequest") == 2; }));
    ads()->discardRequestBatchAds();
    ASSERT_TRUE(fake().release("/adlistrequest"));
    ASSERT_TRUE(waitFor("rspGotBeforeBatchAdsInDetail:"));
    // The page asked for 1003 but the knob serves the three-entry document to either request,
    // hence 4 here and not the 0 of the rounds above.
    EXPECT_EQ(screen().of("rspGotBeforeBatchAdsInDetail:")[0], Value(Array{Value(0), Value(4), Value(1003)}));
    world().clock.advanceSeconds(6);
    settle();
    EXPECT_TRUE(guest.answers.empty());
}

// A player reaches the module through a plain number. The cast to the interface comes before the
// conversion because a base class may lie at another address than the whole object; the number
// must be that of the interface.
TEST_F(BeforeMovieAds, TheHandleIsTheModulesPlayerInterface) {
    const Value handle = get("getAdsHandle:", Value());
    ASSERT_TRUE(handle.isNumber());
    EXPECT_EQ(static_cast<uint64_t>(handle.intValue()), MovieInfoHostHandle(static_cast<IMovieInfoHost *>(ads())));
    // The parameter must be an array. A bare string is dropped without an answer and, as the hit
    // count shows, without a request.
    EXPECT_TRUE(call("reqBeforeMovieAds:", Value("1002")).isNil());
    settle();
    EXPECT_EQ(fake().hits("/adlistrequest"), 0);
}

// ---- recommend ----

// A row of n movies with ids 1..n.
std::unique_ptr<RcmmdTab> row(int n) {
    auto r = std::make_unique<RcmmdTab>();
    for (int i = 1; i <= n; ++i) {
        auto m = std::make_unique<RcmmdMovie>();
        m->movie_id = i;
        r->movies.push_back(std::move(m));
    }
    return r;
}

// Makes one advertisement: index names the row, pos the place in it, both counted from 0. Note
// that is_ad_info marks the big-poster kind, so an ordinary one leaves it false. The poster name
// is built from the id ("p90") so that it can be recognised after the merge.
RcmmdAds ad(int32_t index, int32_t pos, int64_t id, bool bigPoster = false) {
    RcmmdAds a;
    a.index = index;
    a.ad_pos = pos;
    a.ad_id = id;
    a.is_ad_info = bigPoster;
    a.poster_url = "p" + std::to_string(id);
    return a;
}

// Pins the merge down as a replacement: an advertisement takes the place of a movie and the row
// keeps its length. With movies 1, 2, 3 and advertisement 90 at position 1 the row becomes 1, 90,
// 3, and movie 2 is gone.
TEST(RecommendMerge, AdvertisementsTakeTheirPlaceByRowAndPosition) {
    const struct {
        const char *what;
        std::vector<RcmmdAds> ads;
        std::vector<int64_t> row0, row1; // movie ids after the merge
        bool flag0, flag1;
    } cases[] = {
        {"a position inside the row", {ad(0, 1, 90)}, {1, 90, 3}, {}, true, false},
        {"a position past the end is the last", {ad(0, 7, 90)}, {1, 2, 90}, {}, true, false},
        {"a negative position is the last", {ad(0, -1, 90)}, {1, 2, 90}, {}, true, false},
        {"an empty row takes nothing but its flag", {ad(1, 0, 90)}, {1, 2, 3}, {}, false, true},
        {"a row index equal to the row count", {ad(2, 0, 90)}, {1, 2, 3}, {}, false, false},
        {"a negative row index", {ad(-1, 0, 90)}, {1, 2, 3}, {}, false, false},
        {"the later of two for one place wins", {ad(0, 0, 90), ad(0, 0, 91)}, {91, 2, 3}, {}, true, false},
        {"a big-poster advertisement is placed nowhere", {ad(0, 0, 90, true)}, {1, 2, 3}, {}, true, false},
    };
    for (const auto &c : cases) {
        std::vector<std::unique_ptr<RcmmdTab>> rows;
        // The merge changes the rows in place, so every case gets fresh ones: row 0 with three
        // movies, row 1 with none.
        rows.push_back(row(3));
        rows.push_back(row(0));
        CRcmmd::mergeAds(rows, c.ads);
        std::vector<int64_t> ids0, ids1;
        for (const auto &m : rows[0]->movies) ids0.push_back(m->movie_id);
        for (const auto &m : rows[1]->movies) ids1.push_back(m->movie_id);
        EXPECT_EQ(ids0, c.row0) << c.what;
        EXPECT_EQ(ids1, c.row1) << c.what;
        // The flag follows the row index alone. A row that exists is marked even when it is empty
        // or when the advertisement is a big poster; an index outside the rows marks nothing.
        EXPECT_EQ(rows[0]->has_ads, c.flag0) << c.what;
        EXPECT_EQ(rows[1]->has_ads, c.flag1) << c.what;
    }
    // The advertisement's own fields.
    std::vector<std::unique_ptr<RcmmdTab>> rows;
    rows.push_back(row(1));
    // The id is larger than 32 bits can hold; cut to 32 bits it would become 705032704.
    RcmmdAds a = ad(0, 0, 5000000000LL);
    a.title = "t";
    a.short_intro = "i";
    a.ad_url = "u";
    a.action = 4;
    a.ad_click_tj_url = "c";
    a.ad_other_tj_url = "o";
    a.ad_other_tj_click_url = "oc";
    a.sdk_company = 2;
    CRcmmd::mergeAds(rows, {a});
    const RcmmdMovie &m = *rows[0]->movies[0];
    // The only movie of the row has been replaced, and the mark tells the new entry apart from a
    // real movie.
    EXPECT_TRUE(m.is_ad);
    EXPECT_EQ(m.movie_id, 5000000000LL);
    // Some fields change their name on the way: short_intro becomes intro and ad_url becomes
    // detail_url. The outer parentheses keep the commas inside the braces from splitting the
    // macro's arguments.
    EXPECT_EQ((std::vector<std::string>{m.title, m.intro, m.detail_url, m.poster_url, m.click_tj_url, m.other_tj_url,
                                        m.other_tj_click_url}),
              (std::vector<std::string>{"t", "i", "u", "p5000000000", "c", "o", "oc"}));
    EXPECT_EQ(m.action, 4);
    EXPECT_EQ(m.sdk_company, 2);
}

// Each pending poster names its row in rmd_index, counted from 0. Of the five, 2 and 4 go to row
// 1, behind the 100 that is already there, 5 goes to row 0, and 1 and 3 name rows that do not
// exist.
TEST(RecommendMerge, BigPostersJoinTheRowTheyName) {
    std::vector<std::unique_ptr<RcmmdTab>> rows;
    rows.push_back(row(0));
    rows.push_back(row(0));
    rows[1]->big_posters.push_back(std::make_unique<RcmmdMovie>());
    rows[1]->big_posters[0]->movie_id = 100;
    std::vector<std::unique_ptr<RcmmdMovie>> pending;
    for (auto [id, index] : {std::pair{1, 2}, {2, 1}, {3, -1}, {4, 1}, {5, 0}}) {
        pending.push_back(std::make_unique<RcmmdMovie>());
        pending.back()->movie_id = id;
        pending.back()->rmd_index = index;
    }
    CRcmmd::handOverBigPosters(rows, pending);
    // The list is emptied completely: posters without a row are dropped and not kept for a later
    // hand-over.
    EXPECT_TRUE(pending.empty());
    std::vector<int64_t> ids;
    for (const auto &m : rows[1]->big_posters) ids.push_back(m->movie_id);
    // Posters are appended in the order in which they waited, and what the row had before stays in
    // front.
    EXPECT_EQ(ids, (std::vector<int64_t>{100, 2, 4}));
    ASSERT_EQ(rows[0]->big_posters.size(), 1u);
    EXPECT_EQ(rows[0]->big_posters[0]->movie_id, 5);
}

// Fixture for the home page's refresh, which fetches two documents, the rows and the advertising.
// The tests hold one or the other to fix which arrives first, then read the result through the
// getters and the order of the screen's answers.
class Recommend : public CatalogueTest {
protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        // The requests save their files in these three folders. A file left by an earlier test
        // would satisfy the later checks for its existence without any download.
        forgetTree(tmp() + "rcmmd");
        forgetTree(tmp() + "big_poster");
        forgetTree(tmp() + "ads");
        ASSERT_NE(rcmmd(), nullptr); // loaded with the main frame
        ASSERT_NE(CVWX::cv_getModule<CAds>(17), nullptr);
        ASSERT_TRUE(logicDocuments());
    }
    // The rows and advertising these tests were written for (the demo's
    // own documents are the home page a user sees).
    static constexpr const char *kRows = "scenarios/rcmmd_rows.xml";
    static constexpr const char *kAds = "scenarios/rcmmd_ads.xml";
    // Has to be called again after each reset of the fake. A test that wants one document held or
    // broken sets that knob after this call, so that its own setting is the one in force.
    bool logicDocuments() {
        Json::Value rows, ads;
        rows["file"] = kRows;
        ads["file"] = kAds;
        return fake().knob("/rcmmd/", rows) && fake().knob("/ad/ipad4/show/", ads);
    }
    CRcmmd *rcmmd() { return CVWX::cv_getModule<CRcmmd>(2); }
    std::string cat() { return fake().address("cat"); }
    // The answers of the recommend selectors, in order.
    std::vector<std::string> answerOrder() {
        // Keeps only the three selectors of the refresh, so that other answers on the screen
        // cannot disturb a comparison of the whole order.
        std::vector<std::string> out;
        for (const std::string &s : screen().order())
            if (s == "rspRcmmdGotAds:" || s == "rspRefreshRcmmd:" || s == "rspAddAdsToRcmmd:") out.push_back(s);
        return out;
    }
};

// The rows are held until the advertising is in, so the merge happens as part of the hand-over. No
// separate "rspAddAdsToRcmmd:" follows, because the rows already contain the advertisements when
// the screen hears of them.
TEST_F(Recommend, AdvertisingFirstIsMergedInTheHandOver) {
    EXPECT_EQ(get("getRcmmdTitle:", Value()), Value("推荐"));
    ASSERT_TRUE(fake().knob("/rcmmd/", holdKnob(kRows)));
    call("reqRefreshRcmmd:", Value());
    // Only when the module reports the advertising as got may the rows be released; this wait is
    // what fixes the order.
    ASSERT_TRUE(mainLoopUntil([&] { return get("isGetAds", Value()) == Value(true); }));
    // Before the hand-over there are no rows.
    EXPECT_EQ(get("isGetRcmmdInfos", Value()), Value(false));
    // A valid index and a negative one give the same nil while there are no rows, whereas the list
    // of all rows is an empty array.
    for (const Value &index : {Value(0), Value(-1)}) EXPECT_TRUE(get("getRcmmdMovieList:", index).isNil());
    EXPECT_EQ(get("getRcmmdInfos:", Value()), Value(Array()));
    ASSERT_TRUE(fake().release("/rcmmd/"));
    ASSERT_TRUE(waitFor("rspRefreshRcmmd:"));
    settle();
    EXPECT_EQ(answerOrder(), (std::vector<std::string>{"rspRcmmdGotAds:", "rspRefreshRcmmd:"}));
    EXPECT_EQ(screen().of("rspRefreshRcmmd:")[0], Value(0));
    // All three flags are true when the advertising came first; in the opposite order the first
    // such answer has all three false.
    EXPECT_EQ(screen().of("rspRcmmdGotAds:")[0], Value(Array{Value(true), Value(true), Value(true)}));
    EXPECT_EQ(get("isGetRcmmdInfos", Value()), Value(true));

    // The files and the address.
    EXPECT_TRUE(fs::exists(tmp() + "rcmmd/index.xml"));
    EXPECT_TRUE(fs::exists(tmp() + "ads/rcmmd_ads.xml"));
    const auto adsAsked = fake().requests("/ad/ipad4/show/ipadadtask.xml");
    ASSERT_EQ(adsAsked.size(), 1u);
    EXPECT_EQ(adsAsked[0].url, get_fullfilled_URL(cat() + "/ad/ipad4/show/ipadadtask.xml"));
    const auto asked = fake().requests("/rcmmd/");
    ASSERT_EQ(asked.size(), 1u);
    // Only the start is compared, since the value after "&t=" changes with each refresh. rfind
    // with position 0 looks for a match at the very beginning.
    EXPECT_EQ(asked[0].url.rfind(get_fullfilled_URL(cat() + "/rcmmd/") + "&t=", 0), 0u) << asked[0].url;

    // The rows.
    EXPECT_EQ(get("getRcmmdInfos:", Value()).at(0),
              Value(Array{Value("热播"), Value(cat() + "/channel/movie/"), Value(1), Value(2), Value(1), Value(0),
                          Value(true)}));
    EXPECT_EQ(get("getRcmmdInfosByIndex:", Value(0)),
              Value(Array{Value("热播"), Value(cat() + "/channel/movie/"), Value(1), Value(2), Value(1), Value(0),
                          Value("hot"), Value(0), Value(0), Value("更多热播")}));
    EXPECT_EQ(get("getRcmmdInfosByIndex:", Value(1)).at(5), Value(3));
    EXPECT_EQ(get("getRcmmdInfosByIndex:", Value(1)).at(7), Value(1));
    EXPECT_EQ(get("getRcmmdInfosByIndex:", Value(1)).at(8), Value(2));
    // Past the last row, below the first, and a string in place of a number: all give nil.
    for (const Value &index : {Value(3), Value(-1), Value("0")})
        EXPECT_TRUE(get("getRcmmdInfosByIndex:", index).isNil()) << index.description();

    const Value movies = get("getRcmmdMovieList:", Value(0));
    ASSERT_EQ(movies.count(), 3u);
    EXPECT_EQ(movies.at(0), Value(Array{Value(1001), Value(1), Value("山间小路"), Value("一部作品"), Value(3),
                                        Value(cat() + "/detail/1001.xml"), Value("HD"), Value(8.5), Value(1),
                                        Value(false), Value(""), Value(""), Value(""), Value(1), Value(2),
                                        Value(cat() + "/pic/1001.jpg"), Value("新"), Value(0)}));
    EXPECT_EQ(movies.at(1).at(3), Value("一部剧"));
    // The value is 2 to the power of 64 less 5, that is 18446744073709551611. Who reads an id from
    // this list must expect a negative one in this form.
    EXPECT_EQ(movies.at(2).at(0), Value(static_cast<unsigned long long>(-5LL))); // read signed, widened
    // "ad_page" 2 with position 7: the last movie of the second row.
    const Value tv = get("getRcmmdMovieList:", Value(1));
    ASSERT_EQ(tv.count(), 2u);
    // The first movie of the row is untouched; the advertisement replaced 1005, the second one.
    EXPECT_EQ(tv.at(0).at(0), Value(1004));
    EXPECT_EQ(tv.at(1), Value(Array{Value(9002), Value(0), Value("行广告"), Value("行广告简介"), Value(5),
                                    Value(cat() + "/ad/9002"), Value(""), Value(0.0), Value(0), Value(true),
                                    Value(cat() + "/tj/click"), Value(cat() + "/tj/other"),
                                    Value(cat() + "/tj/other_click"), Value(0), Value(0), Value(cat() + "/pic/1005.jpg"),
                                    Value(""), Value(3)}));
    EXPECT_EQ(get("getRcmmdMovieList:", Value(2)), Value(Array())); // the empty row took nothing

    // Big posters: rmd index 1 twice; 3 and -1 name no row.
    const Value lunbo = get("getRcmmdLunboMovieList:", Value(1));
    ASSERT_EQ(lunbo.count(), 2u);
    EXPECT_EQ(lunbo.at(0), Value(Array{Value(3001), Value(1), Value("大图一"), Value(""), Value(0), Value(""),
                                       Value(false), Value(""), Value(""), Value(""), Value(""), Value(0),
                                       Value(cat() + "/pic/1001_0.jpg")}));
    EXPECT_EQ(lunbo.at(1).at(0), Value(3003));
    // A row without big posters answers an empty array, not nil.
    EXPECT_EQ(get("getRcmmdLunboMovieList:", Value(0)), Value(Array()));

    // Advertisements by row and position; "ad_page" 3 is row 2, an "rmd_ad_info" is no "ad_info".
    EXPECT_EQ(get("getRcmmdAds:", Value(Array{Value(2), Value(0)})),
              Value(Array{Value(9003), Value("空行的广告"), Value(""), Value(0), Value(""), Value(""), Value(""),
                          Value(""), Value(""), Value(false)}));
    EXPECT_EQ(get("getRcmmdAds:", Value(Array{Value(0), Value(0)})).at(9), Value(true));
    // Nil means that no advertisement has this place; the position is not moved to the last one
    // here, as the merge does.
    EXPECT_TRUE(get("getRcmmdAds:", Value(Array{Value(0), Value(5)})).isNil());
    // Both row and position are needed.
    EXPECT_TRUE(get("getRcmmdAds:", Value(Array{Value(0)})).isNil());

    // handleRcmmdData runs the hand-over again at any time.
    screen().clear();
    call("handleRcmmdData", Value());
    ASSERT_TRUE(waitFor("rspRefreshRcmmd:"));
    EXPECT_EQ(answerOrder(), (std::vector<std::string>{"rspRcmmdGotAds:", "rspRefreshRcmmd:"}));
    // After a second hand-over the advertisement is at its place again and not the movie 1005 that
    // it replaced.
    EXPECT_EQ(get("getRcmmdMovieList:", Value(1)).at(1).at(0), Value(9002));

    // cleanRcmmdTab empties one row's lists.
    call("cleanRcmmdTab:", Value(1));
    // The row itself remains and answers an empty array; only its contents are gone.
    EXPECT_EQ(get("getRcmmdMovieList:", Value(1)), Value(Array()));
    EXPECT_EQ(get("getRcmmdLunboMovieList:", Value(1)), Value(Array()));
}

// The opposite order: the rows are handed over without advertisements first and the list arrives
// later. Whether it is still merged depends on setIsAdsFinish, which the second half calls before
// the list is released.
TEST_F(Recommend, ALateListIsMergedAfterwardsUnlessTheAdvertisingIsFinished) {
    ASSERT_TRUE(fake().knob("/ad/ipad4/show/", holdKnob(kAds)));
    call("reqRefreshRcmmd:", Value());
    ASSERT_TRUE(waitFor("rspRefreshRcmmd:"));
    settle();
    EXPECT_EQ(screen().of("rspRcmmdGotAds:")[0], Value(Array{Value(false), Value(false), Value(false)}));
    // The movie of the document is still at the place that the advertisement will take.
    EXPECT_EQ(get("getRcmmdMovieList:", Value(1)).at(1).at(0), Value(1005));
    EXPECT_EQ(get("isGetAds", Value()), Value(false));
    ASSERT_TRUE(fake().release("/ad/ipad4/show/"));
    ASSERT_TRUE(waitFor("rspAddAdsToRcmmd:"));
    // The first pair belongs to the hand-over of the rows, the second to the late merge.
    EXPECT_EQ(answerOrder(), (std::vector<std::string>{"rspRcmmdGotAds:", "rspRefreshRcmmd:", "rspRcmmdGotAds:",
                                                       "rspAddAdsToRcmmd:"}));
    EXPECT_EQ(screen().of("rspAddAdsToRcmmd:")[0], Value(0));
    EXPECT_EQ(screen().of("rspRcmmdGotAds:")[1], Value(Array{Value(true), Value(true), Value(true)}));
    EXPECT_EQ(get("getRcmmdMovieList:", Value(1)).at(1).at(0), Value(9002));

    // After setIsAdsFinish a late list answers neither.
    forgetTree(tmp() + "ads");
    // The screen is cleared so that the second half can compare its order of answers from the
    // start.
    screen().clear();
    fake().reset();
    ASSERT_TRUE(logicDocuments());
    // Set after logicDocuments, which has just put a knob without a hold on the same path.
    ASSERT_TRUE(fake().knob("/ad/ipad4/show/", holdKnob(kAds)));
    call("reqRefreshRcmmd:", Value());
    EXPECT_EQ(get("isGetRcmmdInfos", Value()), Value(false)); // a new refresh
    ASSERT_TRUE(waitFor("rspRefreshRcmmd:"));
    call("setIsAdsFinish", Value());
    // The flag now reads true although no list has arrived: it means that the advertising is
    // settled, not that there is any.
    EXPECT_EQ(get("isGetAds", Value()), Value(true));
    ASSERT_TRUE(fake().release("/ad/ipad4/show/"));
    ASSERT_TRUE(mainLoopUntil([&] { return fake().hits("/ad/ipad4/show/") == 1; }));
    settle();
    settle();
    EXPECT_EQ(answerOrder(), (std::vector<std::string>{"rspRcmmdGotAds:", "rspRefreshRcmmd:"}));
    // The late list has left the rows alone.
    EXPECT_EQ(get("getRcmmdMovieList:", Value(1)).at(1).at(0), Value(1005));
}

// The screen is not cleared between the parts, so the number of refresh answers grows through the
// test: one after the failed download, two after the malformed document, four after the last loop.
TEST_F(Recommend, FailuresAndAddresses) {
    // A failed download: -1 once, no rows, not got.
    ASSERT_TRUE(fake().knob("/rcmmd/", statusKnob(404)));
    call("reqRefreshRcmmd:", Value());
    ASSERT_TRUE(waitFor("rspRefreshRcmmd:"));
    settle();
    // Comparing the whole list also proves that the failure was answered just once.
    EXPECT_EQ(screen().of("rspRefreshRcmmd:"), std::vector<Value>{Value(-1)});
    EXPECT_EQ(get("isGetRcmmdInfos", Value()), Value(false));
    EXPECT_EQ(get("getRcmmdInfos:", Value()), Value(Array()));
    EXPECT_EQ(rcmmd()->lastResult(), -1);

    // A malformed document answers the parser's code.
    fake().reset();
    ASSERT_TRUE(logicDocuments());
    Json::Value bad;
    bad["file"] = "scenarios/malformed.xml";
    // Replaces only the knob for the rows; the advertising stays the ordinary document.
    ASSERT_TRUE(fake().knob("/rcmmd/", bad));
    call("reqRefreshRcmmd:", Value());
    ASSERT_TRUE(waitFor("rspRefreshRcmmd:", 2));
    const Value code = screen().of("rspRefreshRcmmd:")[1];
    // Neither 0 nor -1, so a document that could not be parsed can be told from a success and from
    // a failed download.
    EXPECT_TRUE(code.isNumber() && code.intValue() != 0 && code.intValue() != -1) << code.description();
    EXPECT_EQ(get("isGetRcmmdInfos", Value()), Value(false));

    // Every refresh asks with a new "&t=".
    fake().reset();
    ASSERT_TRUE(logicDocuments());
    for (int i = 0; i < 2; ++i) {
        call("reqRefreshRcmmd:", Value());
        // Two answers came before this loop, so the refreshes are answers 3 and 4. Waiting for
        // each in turn ends one refresh before the next begins.
        ASSERT_TRUE(waitFor("rspRefreshRcmmd:", 3 + i));
    }
    const auto asked = fake().requests("/rcmmd/");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0].url, asked[1].url);

    // The address forms of the root address.
    const struct {
        // The joining sign depends on the root: "?" if there is no query yet, nothing if it
        // already ends in "&", and "&" otherwise.
        const char *root, *address;
    } cases[] = {
        {"http://h/r", "http://h/r?ver="},
        {"http://h/r?a=1&", "http://h/r?a=1&ver="},
        {"http://h/r?a=1", "http://h/r?a=1&ver="},
    };
    for (const auto &c : cases) {
        // A module of its own for each root, apart from the loaded one that the rest of the test
        // uses.
        CRcmmd module;
        _MOVIE_DATA_MAIN_FRAME_TAB *tab = lm_new_tab();
        vstring_copy_from_cstr(&tab->page_url, c.root, static_cast<uint32_t>(strlen(c.root)));
        module.initWithFrameTab(tab);
        // The tab is freed before the address is asked for, so the module must have taken over
        // what it needs during initWithFrameTab.
        lm_free_tab(tab);
        // Compares the start only; what follows "ver=" is not fixed here.
        EXPECT_EQ(module.refreshAddress().rfind(c.address, 0), 0u) << module.refreshAddress();
    }
}

// The two kinds of picture are stored differently: a row's poster under a folder for its id with a
// name hashed from its address, a big poster directly under its id.
TEST_F(Recommend, PicturesGoWhereTheirIdsSay) {
    const std::string poster = cat() + "/pic/1004.jpg";
    // 2^32 + 5 reaches the module as 5.
    call("reqRcmmdPoster:", Value(Array{Value(1), Value(4294967301LL), Value(poster)}));
    ASSERT_TRUE(waitFor("rspRcmmdPoster:"));
    const std::string path = getRcmmdSavedPath(5) + "/" + getHashByUrl(poster);
    EXPECT_EQ(screen().of("rspRcmmdPoster:")[0], Value(Array{Value(1), Value(0), Value(5), Value(path)}));
    EXPECT_TRUE(fs::exists(path));

    call("reqRcmmdBigPoster:", Value(Array{Value(0), Value(3001), Value(cat() + "/pic/1001_0.jpg")}));
    ASSERT_TRUE(waitFor("rspRcmmdBigPoster:"));
    EXPECT_EQ(screen().of("rspRcmmdBigPoster:")[0],
              Value(Array{Value(0), Value(0), Value(3001), Value(tmp() + "big_poster/3001.jpg")}));

    ASSERT_TRUE(fake().knob("/pic/1005.jpg", statusKnob(404)));
    call("reqRcmmdBigPoster:", Value(Array{Value(2), Value(1005), Value(cat() + "/pic/1005.jpg")}));
    ASSERT_TRUE(waitFor("rspRcmmdBigPoster:", 2));
    // The path is filled in on a failure too, so it is the second value, -1, that tells whether
    // there is a picture.
    EXPECT_EQ(screen().of("rspRcmmdBigPoster:")[1],
              Value(Array{Value(2), Value(-1), Value(1005), Value(tmp() + "big_poster/1005.jpg")}));

    // Parameters of the wrong kind ask for nothing.
    EXPECT_TRUE(call("reqRcmmdPoster:", Value(Array{Value(1), Value(5)})).isNil());
    // The id must be a number; the text "5" is not converted.
    EXPECT_TRUE(call("reqRcmmdPoster:", Value(Array{Value(1), Value("5"), Value(poster)})).isNil());
    settle();
    // Still the one answer from the start of the test, so neither faulty call was answered, not
    // even with an error.
    EXPECT_EQ(screen().count("rspRcmmdPoster:"), 1u);
}

} // namespace
