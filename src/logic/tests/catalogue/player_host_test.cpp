// The detail module as the player's movie-info host, with a recording guest
// standing for player control: loading a title for the player, reading a
// session, the next-is-advance rule, the guest's check, the VIP play
// addresses and the player's requests dropped by owner.
#include "egm/build_em/egm_interface.h"
#include "egm/member/member.h"
#include "egm/member/member_encode.h"
#include "test_support/catalogue_fixture.h"

using namespace catalogue_test;

namespace {

// Keeps what the module delivers so that a test can look at it after the callback has returned.
// Requests are stored as copies, each paired with its VIP flag, and nothing is cleared between
// requests, so indexes and counts run on through a whole test.
class DetailRecordingGuest : public IMovieInfoGuest {
public:
    // A delivery needs both conditions: the guest accepts, and the id equals the token that the
    // tests put into PlayerControllerId. Setting accept to false therefore refuses even a request
    // with the right id.
    bool IsValid(int id) override { return accept && id == token; }
    void RspVodMovieInfoFromDetail(const ReqVodMovieInfoParams &p, bool vip) override { got.emplace_back(p, vip); }
    void RspEpisodePosterFromDetail(void *) override { ++episodePosters; }
    // The answer comes untyped, and the cast relies on the module passing a DetailPosterReq here.
    // Just the path is copied, so the list doesn't depend on how long the answer lives.
    void RspRelativePosterFromDetail(void *answer) override {
        relativePosters.push_back(static_cast<DetailPosterReq *>(answer)->local_path);
    }
    void RspBeforeBatchAds(const ReqBeforeBatchAdsParams &) override {}

    int token = 7;
    bool accept = true;
    std::vector<std::pair<ReqVodMovieInfoParams, bool>> got;
    std::vector<std::string> relativePosters;
    int episodePosters = 0;
};

class PlayerHost : public CatalogueTest {
protected:
    // The guest is a member of the fixture and is destroyed with it, so the module's pointer to it
    // has to go first. Doing it here also covers tests that stop early at a failed assertion.
    void TearDown() override {
        detail()->discardRequestBatchAds(); // forget this test's guest
        CatalogueTest::TearDown();
    }
    std::string cat(const std::string &path) { return fake().address("cat") + path; }
    // The module fills in the session id before the load starts. The caller keeps the returned
    // struct to find that session again, and to destroy it.
    ReqVodMovieInfoParams request(const std::string &url, int episode) {
        ReqVodMovieInfoParams p;
        p.PlayerControllerId = guest.token;
        p.DetailUrl = url;
        detail()->GenerateDetailSessionId(&p.DetailSessionId);
        p.EpisodeIndex = episode;
        return p;
    }
    // Here n is the total since the test began, not the number of new deliveries: after one
    // answer, the next request waits for 2. False means that the wait ended without them.
    bool delivered(size_t n) {
        return mainLoopUntil([&] { return guest.got.size() >= n; });
    }
    // A screen session with its detail info and episodes.
    int screenSession(const std::string &url) {
        // The order matters: the episode request names just the session id, so the detail document
        // with the episode address must have arrived first. The waits use EXPECT because a gtest
        // ASSERT can't stand in a function that returns a value.
        const int id = detail()->generateSessionId();
        call("reqDetailInfos:", Value(Array{Value(url), Value(id)}));
        EXPECT_TRUE(waitFor("rspDetailInfos:"));
        call("reqDetailEpisodes:", Value(id));
        EXPECT_TRUE(waitFor("rspDetailEpisodes:"));
        return id;
    }
    void serve(const std::string &match, const std::string &body) {
        Json::Value k;
        k["reply"] = body;
        ASSERT_TRUE(fake().knob(match, k));
    }

    DetailRecordingGuest guest;
};

TEST_F(PlayerHost, ALoadForThePlayerAnswersTheGuestThenTheScreens) {
    const ReqVodMovieInfoParams p = request(cat("/detail/1002.xml"), 1);
    // The 0 says just that the request was taken. The outcome of the load arrives later, in the
    // Result of the copy given to the guest.
    EXPECT_EQ(detail()->ReqVodMovieInfo(p, &guest), 0);
    ASSERT_TRUE(delivered(1));
    // These names refer into guest.got. A further delivery could reallocate the vector and leave
    // them dangling, so finish with them before starting another load.
    const auto &[copy, vip] = guest.got[0];
    EXPECT_FALSE(vip);
    EXPECT_EQ(copy.Result, 0);
    EXPECT_EQ(copy.DetailSessionId, p.DetailSessionId);
    EXPECT_EQ(copy.Title, "四季人家");
    EXPECT_EQ(copy.EpisodeTitle, "第2集");
    // EpisodeCount includes trailers, as the falling list further down shows: four entries, one of
    // them a trailer, give 4. TotalEpisodeCount is a separate figure and may differ.
    EXPECT_EQ(copy.EpisodeCount, 5);
    EXPECT_EQ(copy.TotalEpisodeCount, 4);
    EXPECT_EQ(copy.DisplayType, 2);
    EXPECT_EQ(copy.CopyRight, 1);
    EXPECT_EQ(copy.CanBeDownloaded, 1);
    EXPECT_EQ(copy.PlayLength, 2700);
    EXPECT_EQ(copy.TrailerTime, 90);
    EXPECT_EQ(copy.NextEpisodeIsAdvance, 0);
    const std::string media = cat("/media/1002/1/");
    EXPECT_EQ(copy.PlayUrls, (PlayUrlList{{1, media + "1.mp4"}, {2, media + "2.mp4"}, {3, media + "3.mp4"},
                                          {4, media + "4.mp4"}}));
    // Then the screens, and the related titles asked for on delivery.
    ASSERT_TRUE(waitFor("rspDetailRelatives:"));
    const std::vector<std::string> order = screen().order();
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], "rspDetailInfos:");
    EXPECT_EQ(order[1], "rspDetailEpisodes:");
    const int id = p.DetailSessionId;
    EXPECT_EQ(detail()->GetDetailInfoByPlayer(id)->advance_episode_count, 1);
    // Delivery uses up the session's stored request. When the guest refuses, it stays, as
    // AGuestThatRefusesGetsNothingAndTheCopyStays checks.
    EXPECT_EQ(detail()->getDetailSession(id)->playerRequest(), nullptr);

    // Reading the session.
    GetVodMovieInfoParams g;
    g.DetailSessionId = id;
    g.EpisodeIndex = 3;
    // 9 is neither of the two real answers, so reading 1 afterwards proves that the call wrote the
    // field.
    g.NextEpisodeIsAdvance = 9;
    EXPECT_EQ(detail()->GetVodMovieInfo(&g), 0);
    EXPECT_EQ(g.MovieId, 1002);
    EXPECT_EQ(g.MovieType, 2);
    EXPECT_EQ(g.TrailerTime, 90u);
    EXPECT_EQ(g.PlayUrls.size(), 4u);
    EXPECT_EQ(g.NextEpisodeIsAdvance, 1); // episode 4 is a trailer
    GetVodMovieInfoParams missing;
    missing.DetailSessionId = 987654;
    EXPECT_EQ(detail()->GetVodMovieInfo(&missing), -1);
    EXPECT_EQ(detail()->GetVodMovieInfo(nullptr), -1);
    // The return value works the other way round from GetVodMovieInfo: 1 means found, and 0 means
    // no such episode, with the title left as it was. Index 4 gives the fifth episode because
    // indexes start at 0.
    std::string title = "keep", intro = "keep";
    EXPECT_EQ(detail()->GetMovieEpisodesInfo(id, 9, title, intro), 0);
    EXPECT_EQ(title, "keep");
    EXPECT_EQ(detail()->GetMovieEpisodesInfo(id, 4, title, intro), 1);
    EXPECT_EQ(title, "第5集");
    // An unknown sub id gives -1, since 0 is a valid episode index.
    EXPECT_EQ(detail()->GetEpisodeIndexBySubid(id, 3), 3);
    EXPECT_EQ(detail()->GetEpisodeIndexBySubid(id, 10023), -1);
    ASSERT_NE(detail()->GetDetailEpisodesByPlayer(id), nullptr);
    EXPECT_EQ(detail()->GetDetailRelativesByPlayer(id)->size(), 2u);

    // A related poster also reaches the guest; an episode poster only the screens.
    detail()->ReqDetailRelativePosterByPlayer(id, 1005, &guest);
    ASSERT_TRUE(waitFor("rspDetailRelativePoster:"));
    EXPECT_EQ(guest.relativePosters, std::vector<std::string>{tmp() + "movie/1005/pic/poster.jpg"});
    detail()->ReqDetailEpisodePosterByPlayer(id, 0, &guest);
    ASSERT_TRUE(waitFor("rspDetailEpisodePoster:"));
    EXPECT_EQ(guest.episodePosters, 0);

    EXPECT_EQ(detail()->DestoryDetialSession(id), 0);
    EXPECT_EQ(detail()->getDetailSession(id), nullptr);
    EXPECT_EQ(detail()->GetDetailInfoByPlayer(id), nullptr);
}

TEST_F(PlayerHost, ATitleWithoutEpisodeListAnswersMinusOne) {
    Json::Value k;
    k["file"] = "scenarios/detail_no_episodes.xml";
    ASSERT_TRUE(fake().knob("/detail/nothing.xml", k));
    const ReqVodMovieInfoParams p = request(cat("/detail/nothing.xml"), 0);
    detail()->ReqVodMovieInfo(p, &guest);
    ASSERT_TRUE(delivered(1));
    // A missing episode list still produces an answer, so the player isn't left waiting. The
    // failure shows in Result, and there are no addresses.
    EXPECT_EQ(guest.got[0].first.Result, -1);
    EXPECT_TRUE(guest.got[0].first.PlayUrls.empty());
    // A failed detail download hands the pump's code on.
    Json::Value failed;
    failed["status"] = 404;
    ASSERT_TRUE(fake().knob("/detail/broken.xml", failed));
    detail()->ReqVodMovieInfo(request(cat("/detail/broken.xml"), 0), &guest);
    ASSERT_TRUE(delivered(2));
    EXPECT_EQ(guest.got[1].first.Result, 404);
    detail()->DestoryDetialSession(p.DetailSessionId);
}

TEST_F(PlayerHost, AGuestThatRefusesGetsNothingAndTheCopyStays) {
    guest.accept = false;
    const ReqVodMovieInfoParams p = request(cat("/detail/1001.xml"), 0);
    detail()->ReqVodMovieInfo(p, &guest);
    // The screens' answer shows that the load itself went through. Together with settle() it gives
    // a wrong delivery time to appear before the guest is checked for silence.
    ASSERT_TRUE(waitFor("rspDetailEpisodes:"));
    settle();
    EXPECT_TRUE(guest.got.empty());
    ASSERT_NE(detail()->getDetailSession(p.DetailSessionId)->playerRequest(), nullptr);
    // The related titles are requested on delivery to the guest, so a refused delivery means no
    // such request either.
    EXPECT_EQ(screen().count("rspDetailRelatives:"), 0u);
    detail()->DestoryDetialSession(p.DetailSessionId);
}

TEST_F(PlayerHost, NextIsAdvanceAlsoInAFallingList) {
    // Episode indexes 3, 2, 1, 0; index 2 is a trailer.
    serve("/detail/falling.xml", "<page movie_id=\"50\"><multi_episode_url>" + cat("/episode/falling.xml") +
                                     "</multi_episode_url></page>");
    serve("/episode/falling.xml",
          "<l><episode_info episode_index=\"3\"/><episode_info episode_index=\"2\" advance=\"1\"/>"
          "<episode_info episode_index=\"1\"/><episode_info episode_index=\"0\"/></l>");
    const int id = screenSession(cat("/detail/falling.xml"));
    // Next means the next higher index, not the next entry in the list. Episode 1 looks at 2, the
    // trailer, and gives 1; episode 2 looks at 3 and gives 0; episode 0 looks at 1 and gives 0.
    // Episode 3 has no index 4, so the preset 5 stays.
    const struct {
        int episode, preset, expected;
    } cases[] = {{1, 5, 1}, {2, 5, 0}, {3, 5, 5}, {0, 5, 0}};
    for (const auto &c : cases) {
        GetVodMovieInfoParams g;
        g.DetailSessionId = id;
        g.EpisodeIndex = c.episode;
        g.NextEpisodeIsAdvance = c.preset;
        ASSERT_EQ(detail()->GetVodMovieInfo(&g), 0);
        EXPECT_EQ(g.NextEpisodeIsAdvance, c.expected) << c.episode;
        EXPECT_EQ(g.EpisodeCount, 4);
    }
}

TEST_F(PlayerHost, VipPlayAddressesWithNobodyLoggedIn) {
    const int id = screenSession(cat("/detail/1003.xml"));
    // No detail address is set: a VIP request works on a session that already holds its episodes,
    // so it takes the id of the screen session instead of a new one.
    ReqVodMovieInfoParams p;
    p.PlayerControllerId = guest.token;
    p.DetailSessionId = id;
    p.EpisodeIndex = 0;
    EXPECT_EQ(detail()->ReqVipMoviePlayUrl(p, &guest), 0);
    ASSERT_TRUE(delivered(1));
    const auto &[copy, vip] = guest.got[0];
    EXPECT_TRUE(vip);
    EXPECT_EQ(copy.Result, 0);
    const std::string media = cat("/media/1003/0/"), vipMedia = fake().address("vip") + "/media/vip/1003/";
    // The VIP answer is merged by level: level 2 keeps its ordinary address, while 3 and 4 carry
    // the VIP ones.
    EXPECT_EQ(copy.PlayUrls, (PlayUrlList{{2, media + "2.mp4"}, {3, vipMedia + "720.mp4"}, {4, vipMedia + "1080.mp4"}}));
    // Download addresses stay as the episode list gave them.
    const DetailEpisodePart *part = detail()->getDetailSession(id)->FindEpisodePartWithSubid(10030);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->download_urls.at(3), media + "3.mp4");
    EXPECT_FALSE(fs::exists(tmp() + "episode_play_url.xml"));
    // The count includes the answer that screenSession waited for, so 2 means that the screens
    // were told again after the merge.
    ASSERT_TRUE(waitFor("rspDetailEpisodes:", 2));

    const auto asked = fake().requests("/vod/auth");
    ASSERT_EQ(asked.size(), 1u);
    const char *peer = egm_get_peerid();
    EXPECT_EQ(asked[0].url, fake().address("vip") +
                                "/vod/auth?version=2&refid=ipad&rtnformat=2&productids=vip-1003&peerid=" +
                                std::string(peer ? peer : "") + "&clientoperationid=9");
    // The engine's own cookie comes first; the module's line follows it.
    const std::string cookie = ";sessionid=;userid=0;clientoperationid=9;";
    // Without this check a shorter cookie would make the subtraction wrap round, and substr would
    // throw.
    ASSERT_GE(asked[0].cookie.size(), cookie.size());
    EXPECT_EQ(asked[0].cookie.substr(asked[0].cookie.size() - cookie.size()), cookie) << asked[0].cookie;

    // 540 is level 2; an unknown sub id is skipped; a second request is not conditional.
    serve("/vod/auth", "<a><movie_url subid=\"10030\" type=\"540\">X</movie_url>"
                       "<movie_url subid=\"999\" type=\"320\">Y</movie_url><other subid=\"10030\" type=\"320\">Z</other></a>");
    detail()->ReqVipMoviePlayUrl(p, &guest);
    ASSERT_TRUE(delivered(2));
    // X replaces level 2, while levels 3 and 4 still hold the first answer's addresses: merges add
    // up in the session. Z is ignored although its sub id is known, because its element isn't a
    // movie_url.
    EXPECT_EQ(guest.got[1].first.PlayUrls, (PlayUrlList{{2, "X"}, {3, vipMedia + "720.mp4"}, {4, vipMedia + "1080.mp4"}}));
    // A conditional request could be answered with a 304, which carries no addresses.
    EXPECT_TRUE(fake().requests("/vod/auth")[1].ifModifiedSince.empty());

    // A failed VIP request hands its code to the guest.
    Json::Value failed;
    failed["status"] = 403;
    ASSERT_TRUE(fake().knob("/vod/auth", failed));
    detail()->ReqVipMoviePlayUrl(p, &guest);
    ASSERT_TRUE(delivered(3));
    EXPECT_EQ(guest.got[2].first.Result, 403);
    // The VIP flag is set on failures too, so the guest can tell which kind of request failed.
    EXPECT_TRUE(guest.got[2].second);
}

// Logged in through the task manager's member login: the cookie carries the
// member's session id and user id, and the VIP channel its user id.
TEST_F(PlayerHost, VipPlayAddressesOfALoggedInMember) {
    ASSERT_TRUE(world().memberReady) << "the member servers' fake did not start";
    char hash[MEMBER_MD5_TEXT];
    ASSERT_EQ(encode_password_by_md5("secret", 6, hash), 0);
    // The user module is not here to take the member events; a login
    // completes only for someone who listens.
    ASSERT_EQ(egm_member_set_callback_func([](int32_t, int32_t) {}), 0);
    ASSERT_EQ(egm_member_encode_login("alice", hash), 0);
    // The login finishes asynchronously, so the test polls until the member record shows the
    // expected user id. Asking for the addresses sooner could send the cookie of a visitor who
    // isn't logged in.
    ASSERT_TRUE(mainLoopUntil([] {
        tagEGM_MEMBER_INFO m{};
        return egm_member_get_info(&m) == 0 && m.user_id == 1234567;
    }));
    EXPECT_EQ(ChannelTab::getUserId(), "1234567");
    const int id = screenSession(cat("/detail/1003.xml"));
    ReqVodMovieInfoParams p;
    p.PlayerControllerId = guest.token;
    p.DetailSessionId = id;
    detail()->ReqVipMoviePlayUrl(p, &guest);
    // The result is kept and checked after the logout, so a timeout here doesn't leave later tests
    // with a logged-in member.
    const bool got = delivered(1);
    egm_member_logout();
    ASSERT_TRUE(got);
    EXPECT_EQ(guest.got[0].first.Result, 0);
    const auto asked = fake().requests("/vod/auth");
    ASSERT_EQ(asked.size(), 1u);
    const std::string cookie = ";sessionid=S3SS10N;userid=1234567;clientoperationid=9;";
    ASSERT_GE(asked[0].cookie.size(), cookie.size());
    EXPECT_EQ(asked[0].cookie.substr(asked[0].cookie.size() - cookie.size()), cookie) << asked[0].cookie;
}

TEST_F(PlayerHost, DroppedPlayerRequestsFreeTheirSession) {
    Json::Value hold;
    hold["hold"] = true;
    ASSERT_TRUE(fake().knob("/detail/held.xml", hold));
    const ReqVodMovieInfoParams p = request(cat("/detail/held.xml"), 0);
    detail()->ReqVodMovieInfo(p, &guest);
    // The request must have reached the server before the session is destroyed; otherwise the test
    // wouldn't cover a request in flight.
    ASSERT_TRUE(mainLoopUntil([&] { return fake().hits("/detail/held.xml") == 1; }));
    EXPECT_EQ(detail()->getDetailSession(p.DetailSessionId)->pendingCount(), 1);
    detail()->DestoryDetialSession(p.DetailSessionId);
    EXPECT_EQ(detail()->getDetailSession(p.DetailSessionId), nullptr);
    EXPECT_EQ(detail()->removedSessionCount(), 0u);
    // The late answer is let go after the session has gone. It must reach neither the guest nor
    // the screens.
    ASSERT_TRUE(fake().release("/detail/held.xml"));
    settle();
    EXPECT_TRUE(guest.got.empty());
    EXPECT_EQ(screen().count("rspDetailInfos:"), 0u);

    // discardRequestBatchAds forgets the guest and drops the same requests.
    ASSERT_TRUE(fake().knob("/detail/held2.xml", hold));
    const ReqVodMovieInfoParams q = request(cat("/detail/held2.xml"), 0);
    detail()->ReqVodMovieInfo(q, &guest);
    ASSERT_TRUE(mainLoopUntil([&] { return fake().hits("/detail/held2.xml") == 1; }));
    // TearDown makes this call again when no guest is set, so it has to bear being repeated.
    detail()->discardRequestBatchAds();
    EXPECT_EQ(detail()->guest(), nullptr);
    // Unlike destroying the session, discarding leaves it in place and takes its pending count
    // from 1 to 0, so the session still has to be destroyed separately.
    EXPECT_EQ(detail()->getDetailSession(q.DetailSessionId)->pendingCount(), 0);
    detail()->DestoryDetialSession(q.DetailSessionId);
    EXPECT_EQ(detail()->removedSessionCount(), 0u);
}

} // namespace
