// The detail module's sessions, documents and category against the
// catalogue fake: the files and addresses of every request kind, the
// answers and their arrays, the immediate answers and failure codes, a
// session removed while requests are outstanding, the documents' edge cases
// and the year grouping.
#include <functional>

#include "test_support/catalogue_fixture.h"

using namespace catalogue_test;

namespace {

// Each test drives the detail module by selector and reads its answers from what the screen
// recorded. A session must have its detail document loaded first, because that document holds the
// addresses the later episode and related requests use. Knobs on the fake have to be set before
// the request they are meant to change.
class Details : public CatalogueTest {
protected:
    std::string cat(const std::string &path) { return fake().address("cat") + path; }

    // Runs act and waits for the next answer of sel; its array.
    Value answer(const char *sel, const std::function<void()> &act) {
        // The count is taken before act runs, because some requests are answered at once, inside
        // the call itself. Counted afterwards, such an answer would be missed and the wait would
        // run out.
        const size_t before = screen().count(sel);
        act();
        // On a timeout the caller gets an empty Value, so a comparison with the expected array
        // fails here instead of passing on an older answer of the same selector.
        if (!waitFor(sel, before + 1)) return Value();
        return screen().of(sel).back();
    }
    int newSession() { return static_cast<int>(get("getGeneratedSessionId:", Value()).intValue()); }
    // The request takes the address first and the session id second, while the answer array starts
    // with the id and has the result code at index 1.
    Value load(int id, const std::string &url) {
        return answer("rspDetailInfos:", [&] { call("reqDetailInfos:", Value(Array{Value(url), Value(id)})); });
    }
    // param is the bare session id for whole-document requests, and an array of the id and an
    // episode index or title id for the picture requests of one episode or related title.
    Value ask(const char *req, const char *rsp, const Value &param) {
        return answer(rsp, [&] { call(req, param); });
    }
    // The fake answers an address containing match with body.
    void serve(const std::string &match, const std::string &body) {
        // match is a piece of the address, query included: "id=103&" and "/related/edge_e" both
        // work. The ASSERT leaves just this helper, so the test itself runs on after a refused
        // knob.
        Json::Value k;
        k["reply"] = body;
        ASSERT_TRUE(fake().knob(match, k));
    }
    void fail(const std::string &match, int status) {
        Json::Value k;
        k["status"] = status;
        ASSERT_TRUE(fake().knob(match, k));
    }
    // A session whose detail document names the given episode list.
    int sessionWithEpisodes(const std::string &name, const std::string &episodes, int movieType = 2) {
        // The name goes into both addresses, which gives each session its own pair of documents.
        // The movie id is 42 every time, so tests that need a distinct id write their own detail
        // document.
        serve("/detail/" + name + ".xml", "<page movie_id=\"42\" movie_type=\"" + std::to_string(movieType) +
                                              "\"><title>T</title><multi_episode_url>" + cat("/episode/" + name) +
                                              ".xml</multi_episode_url></page>");
        // Both documents are in place before load, since the detail document must lead to an
        // episode list that can already be served.
        serve("/episode/" + name + ".xml", episodes);
        const int id = newSession();
        // The episode request depends on the address in the parsed detail document, so load has to
        // finish first. These are EXPECTs because ASSERT cannot be used in a function that returns
        // a value.
        EXPECT_EQ(load(id, cat("/detail/" + name + ".xml")).at(1), Value(0));
        EXPECT_EQ(ask("reqDetailEpisodes:", "rspDetailEpisodes:", Value(id)).at(1), Value(0));
        return id;
    }
};

// Follows the demo's title 1002 through every kind of request on one session, comparing whole
// arrays where possible so that a shifted element is noticed as well as a wrong one. The later
// sections reuse the documents and pictures fetched by the earlier ones, so their order matters.
TEST_F(Details, EveryRequestOfASessionWithItsFilesAddressesAndAnswers) {
    const int id = newSession();
    // This extra session is made just to show that ids go up by one.
    EXPECT_EQ(newSession(), id + 1);
    const std::string t = tmp() + "movie/1002/";

    const Value info = load(id, cat("/detail/1002.xml"));
    // The positions matter to readers of the array: 2 is the movie id, 3 the title, 9 the movie
    // type, 12 the episode count, 18 and 21 the corner text, 19 the pay type and 22 the VIP-only
    // mark. The array has 28 elements.
    EXPECT_EQ(info, Value(Array{Value(id),       Value(0),          Value(1002),        Value("四季人家"),
                                Value("导演"),   Value("导演1002"), Value("2013"),      Value("内地"),
                                Value("剧情 家庭"), Value(2),       Value(2),           Value("HD"),
                                Value(4),        Value(4),          Value("主演"),      Value("演员1002"),
                                Value("四季人家 讲述了一段故事。"), Value("四季人家 的第二段简介。"),
                                Value("全4集"),  Value(0),          Value("p1002"),     Value("全4集"),
                                Value(0),        Value(1),          Value(1),           Value(1),
                                Value(0),        Value(1)}));
    auto asked = fake().requests("/detail/1002.xml");
    ASSERT_EQ(asked.size(), 1u);
    // rfind with position 0 tests for a prefix: the path must begin with the version and "&ipad=",
    // and whatever follows is left open.
    EXPECT_EQ(asked[0].path.rfind("/detail/1002.xml?ver=" + std::string(UI_VERSION) + "&ipad=", 0), 0u)
        << asked[0].path;
    EXPECT_TRUE(fs::exists(t + "xml/detail.xml"));

    // Comments: built from the comments service, not given the client query.
    EXPECT_EQ(ask("reqDetailComments:", "rspDetailComments:", Value(id)), Value(Array{Value(id), Value(0), Value(2)}));
    asked = fake().requests("/weibo_list_ios.json");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].url, fake().address("comments") + "/weibo_list_ios.json?id=1002&perpage=100&xml=1&channel=movie");
    EXPECT_TRUE(fs::exists(t + "xml/comments.xml"));
    // Comments are counted from 0, so with two of them index 1 is the last and index 2, asked for
    // next, gives nil.
    EXPECT_EQ(get("getCommentData:", Value(Array{Value(id), Value(1)})),
              Value(Array{Value(""), Value("值得一看"), Value("观众乙"), Value("2013-01-06 09:30"), Value(0.0)}));
    EXPECT_TRUE(get("getCommentData:", Value(Array{Value(id), Value(2)})).isNil());

    // Episodes: normal and advance counts and the definition levels offered.
    EXPECT_EQ(ask("reqDetailEpisodes:", "rspDetailEpisodes:", Value(id)),
              Value(Array{Value(id), Value(0), Value(4), Value(1), Value(Array{Value(1), Value(2), Value(3), Value(4)})}));
    EXPECT_TRUE(fs::exists(t + "xml/episode_list.xml"));
    const std::string media = cat("/media/1002/");
    // The trailer is the fifth episode, index 4. Sub ids in this document are 10020 plus the
    // episode index: 10021, 10023 and 10024 belong to episodes 1, 3 and 4.
    EXPECT_EQ(get("getAllTrailerList:", Value(id)),
              Value(Array{Value(Array{Value(4), Value("第5集"), Value("第5集的故事"), Value(1), Value(10024),
                                      Value(cat("/pic/1002_4_retina.jpg"))})}));
    // The video list leaves the trailer out and the combined list has it: 4 normal episodes, then
    // 4 + 1 = 5.
    EXPECT_EQ(get("getAllVideoList:", Value(id)).count(), 4u);
    EXPECT_EQ(get("getAllEpisodeDataAndTrailerList:", Value(id)).count(), 5u);
    EXPECT_EQ(get("getEpisodeData:", Value(Array{Value(id), Value(1)})),
              Value(Array{Value(1), Value("第2集"), Value("第2集的故事"), Value(10021)}));
    // The number here is a position in the advance list, not an episode index: position 0 holds
    // episode 4. getEpisodeDataAtEpisodeIndex: below takes the episode index, finds the same
    // episode under 4 and shows its advance flag at position 3.
    EXPECT_EQ(get("getAdvanceEpisodeData:", Value(Array{Value(id), Value(0)})).at(0), Value(4));
    EXPECT_EQ(get("getEpisodeDataBySubID:", Value(Array{Value(id), Value(10023)})),
              Value(Array{Value(3), Value("第4集"), Value("第4集的故事"), Value(0), Value(10023)}));
    EXPECT_EQ(get("getEpisodeDataAtEpisodeIndex:", Value(Array{Value(id), Value(4)})).at(3), Value(1));
    EXPECT_EQ(get("getAllEpisodeData:", Value(Array{Value(id), Value(0)})).at(1), Value("第1集"));
    // Five episodes take the indexes 0 to 4, so 5 is the first one past the end.
    EXPECT_TRUE(get("getAllEpisodeData:", Value(Array{Value(id), Value(5)})).isNil());
    EXPECT_EQ(get("getEpisodeDataIndexInArray:", Value(Array{Value(id), Value(2)})),
              Value(Array{Value(2), Value(2013), Value(1)}));
    // Episode 4 is an advance episode and is not found among the normal ones. The answer is then a
    // single element, the largest 32-bit signed integer, so a caller must check it before reading
    // a second element.
    EXPECT_EQ(get("getEpisodeDataIndexInArray:", Value(Array{Value(id), Value(4)})), Value(Array{Value(2147483647)}));
    // The result has one map for each part of the episode, keyed by the definition level as text.
    // In the media addresses the folder is the episode index and the file is the level, so episode
    // 1 at level 3 is "1/3.mp4".
    const Value play = get("getDetailEpisodePlayUrls:", Value(Array{Value(id), Value(1)}));
    ASSERT_EQ(play.count(), 1u);
    EXPECT_EQ(play.at(0)["3"], Value(media + "1/3.mp4"));
    EXPECT_EQ(play.at(0).count(), 4u);
    EXPECT_EQ(get("getDetailEpisodeDownloadUrls:", Value(Array{Value(id), Value(1)})), play);
    // The parameters are session, episode index and level: episode 2 at level 3 gives the third
    // episode's title and "2/3.mp4". The advance episode 4 gives nil below.
    EXPECT_EQ(get("getEpisodeDownloadParams:", Value(Array{Value(id), Value(2), Value(3)})),
              Value(Array{Value("四季人家"), Value("第3集"), Value(media + "2/3.mp4")}));
    EXPECT_TRUE(get("getEpisodeDownloadParams:", Value(Array{Value(id), Value(4), Value(3)})).isNil());
    // This array is laid out differently from the rspDetailInfos: answer: the title is at 1 and
    // the score at 5, and index 20, "p1002" in the answer, is 5 here.
    EXPECT_EQ(get("getDetailInfos:", Value(id)).at(20), Value(5));

    // Related titles and the three pictures.
    const Value related = ask("reqDetailRelatives:", "rspDetailRelatives:", Value(id));
    // The session id and the result come before the two related titles, so 2 + 2 = 4 and the first
    // title is at index 2. getDetailRelativeData: returns the titles alone.
    ASSERT_EQ(related.count(), 4u);
    EXPECT_EQ(related.at(2), Value(Array{Value(1004), Value("海边的风"), Value("海边的风 的简介"),
                                         Value(cat("/detail/1004.xml")), Value(7.5)}));
    EXPECT_EQ(get("getDetailRelativeData:", Value(id)).count(), 2u);
    EXPECT_TRUE(fs::exists(t + "xml/related_movie_list.xml"));
    EXPECT_EQ(ask("reqDetailPoster:", "rspDetailPoster:", Value(id)),
              Value(Array{Value(id), Value(0), Value(t + "pic/poster.jpg")}));
    EXPECT_EQ(ask("reqDetailEpisodePoster:", "rspDetailEpisodePoster:", Value(Array{Value(id), Value(1)})),
              Value(Array{Value(id), Value(0), Value(1), Value(t + "episode/1.jpg")}));
    // A related title's poster is stored in that title's own folder, movie/1004, and not under
    // 1002.
    EXPECT_EQ(ask("reqDetailRelativePoster:", "rspDetailRelativePoster:", Value(Array{Value(id), Value(1004)})),
              Value(Array{Value(id), Value(0), Value(1004), Value(tmp() + "movie/1004/pic/poster.jpg")}));
    EXPECT_TRUE(fs::exists(t + "pic/poster.jpg"));
    EXPECT_TRUE(fs::exists(t + "episode/1.jpg"));

    // A title or related poster on disk is answered at once; an episode
    // poster goes to the pump every time.
    EXPECT_EQ(ask("reqDetailPoster:", "rspDetailPoster:", Value(id)).at(1), Value(0));
    EXPECT_EQ(ask("reqDetailRelativePoster:", "rspDetailRelativePoster:", Value(Array{Value(id), Value(1004)})).at(1),
              Value(0));
    EXPECT_EQ(ask("reqDetailEpisodePoster:", "rspDetailEpisodePoster:", Value(Array{Value(id), Value(1)})).at(1),
              Value(0));
    // Each picture has been asked for twice by now, so one hit shows that the second answer did
    // not come from the network.
    EXPECT_EQ(fake().hits("/pic/1002.jpg"), 1);
    EXPECT_EQ(fake().hits("/pic/1004.jpg"), 1);
    // (The pump answers the episode picture from its copy: under 600 s old.)
    EXPECT_EQ(fake().hits("/pic/1002_1.jpg"), 1);

    // No request is outstanding here, so the session's data can no longer be read as soon as the
    // call returns. Removal during requests has its own test below.
    call("removeDetailSession:", Value(id));
    EXPECT_TRUE(get("getDetailInfos:", Value(id)).arrayValue().empty());
    EXPECT_TRUE(get("getAllVideoList:", Value(id)).isNil());
}

TEST_F(Details, TheCommentsChannelFollowsTheMovieType) {
    const struct {
        int type;
        const char *channel;
    } cases[] = {{103, "&channel=yinyue"}, {50, "&channel=movie"}, {102, "&channel=video"}, {101, "&channel=video"}};
    // The type doubles as the movie id, which gives each case its own address, file and request
    // log entry. Types 101 and 102 share a channel, 103 has its own, and 50 gets "movie" as type 2
    // does for title 1002.
    for (const auto &c : cases) {
        const std::string name = "type" + std::to_string(c.type);
        // A page with no elements, just its two attributes, is enough for a session to count as
        // loaded.
        serve("/detail/" + name + ".xml", "<page movie_id=\"" + std::to_string(c.type) + "\" movie_type=\"" +
                                              std::to_string(c.type) + "\"/>");
        const int id = newSession();
        ASSERT_EQ(load(id, cat("/detail/" + name + ".xml")).at(1), Value(0));
        // The closing "&" ends the number, so the knob cannot match a longer id that starts with
        // the same digits. A document without comments is a success with a count of 0, not a
        // failure.
        serve("id=" + std::to_string(c.type) + "&", "<comments/>");
        EXPECT_EQ(ask("reqDetailComments:", "rspDetailComments:", Value(id)), Value(Array{Value(id), Value(0), Value(0)}));
        const auto asked = fake().requests("/weibo_list_ios.json?id=" + std::to_string(c.type) + "&");
        ASSERT_EQ(asked.size(), 1u) << c.type;
        EXPECT_EQ(asked[0].path, "/weibo_list_ios.json?id=" + std::to_string(c.type) + "&perpage=100&xml=1" + c.channel);
        EXPECT_TRUE(fs::exists(tmp() + "movie/" + std::to_string(c.type) + "/xml/comments.xml"));
    }
}

// Answers that come at once, and the codes of failed requests.
TEST_F(Details, ImmediateAnswersAndFailureCodes) {
    // This page has an episode address that is not http, no related address and no picture
    // addresses, so each request below fails before anything is sent.
    serve("/detail/bare.xml", "<page movie_id=\"9\"><multi_episode_url>ftp://x/e.xml</multi_episode_url></page>");
    const int id = newSession();
    ASSERT_EQ(load(id, cat("/detail/bare.xml")).at(1), Value(0));
    // Taken after the load, whose own request is already in the log.
    const size_t before = fake().log().size();
    EXPECT_EQ(ask("reqDetailEpisodes:", "rspDetailEpisodes:", Value(id)), Value(Array{Value(id), Value(-1)}));
    EXPECT_EQ(ask("reqDetailRelatives:", "rspDetailRelatives:", Value(id)), Value(Array{Value(id), Value(-1)}));
    // A failed picture request keeps the shape of a successful one, with the episode or title id
    // in place, so the caller can tell which picture failed. A failed document request answers
    // with just the id and the code.
    EXPECT_EQ(ask("reqDetailEpisodePoster:", "rspDetailEpisodePoster:", Value(Array{Value(id), Value(0)})),
              Value(Array{Value(id), Value(-1), Value(0), Value("")}));
    EXPECT_EQ(ask("reqDetailRelativePoster:", "rspDetailRelativePoster:", Value(Array{Value(id), Value(77)})),
              Value(Array{Value(id), Value(-1), Value(77), Value("")}));
    // The path is given even though no file is there, so the result code has to be checked before
    // the path is used. The folder is "bare", after the document's name, and not the movie id 9.
    EXPECT_EQ(ask("reqDetailPoster:", "rspDetailPoster:", Value(id)),
              Value(Array{Value(id), Value(-1), Value(tmp() + "movie/bare/pic/poster.jpg")}));
    EXPECT_EQ(fake().log().size(), before); // nothing was asked for
    // With no episodes loaded the two lists differ: the video list is an empty array, the combined
    // list is nil.
    EXPECT_EQ(get("getAllVideoList:", Value(id)), Value(Array{}));
    EXPECT_TRUE(get("getAllEpisodeDataAndTrailerList:", Value(id)).isNil());

    // Failed downloads: -1 for the detail and related documents, the pump's
    // code for comments and episodes, the parser's code for a malformed one.
    const int full = newSession();
    ASSERT_EQ(load(full, cat("/detail/1001.xml")).at(1), Value(0));
    fail("/related/1001.xml", 500);
    fail("/weibo_list_ios.json", 500);
    fail("/episode/1001.xml", 404);
    EXPECT_EQ(ask("reqDetailRelatives:", "rspDetailRelatives:", Value(full)), Value(Array{Value(full), Value(-1)}));
    EXPECT_EQ(ask("reqDetailComments:", "rspDetailComments:", Value(full)), Value(Array{Value(full), Value(500)}));
    EXPECT_EQ(ask("reqDetailEpisodes:", "rspDetailEpisodes:", Value(full)), Value(Array{Value(full), Value(404)}));
    // The episode_info element is never closed, so the document arrives whole but does not parse.
    serve("/episode/1001.xml", "<episode_list><episode_info episode_index=\"0\"></episode_list>");
    const Value bad = ask("reqDetailEpisodes:", "rspDetailEpisodes:", Value(full));
    ASSERT_EQ(bad.count(), 2u);
    // The parser's own number is not pinned, only that it differs from both success and the
    // general -1.
    EXPECT_NE(bad.at(1).intValue(), 0);
    EXPECT_NE(bad.at(1).intValue(), -1);
    // The pump removes the malformed file once the parser's answer has been given.
    EXPECT_TRUE(mainLoopUntil([] { return !fs::exists(tmp() + "movie/1001/xml/episode_list.xml"); },
                              std::chrono::seconds(10)));

    fail("/detail/gone.xml", 500);
    const int gone = newSession();
    EXPECT_EQ(load(gone, cat("/detail/gone.xml")), Value(Array{Value(gone), Value(-1)}));
    // Without a detail info the document requests do nothing.
    for (const char *sel : {"reqDetailComments:", "reqDetailEpisodes:", "reqDetailRelatives:"}) call(sel, Value(gone));
    // Gives a wrongly sent request time to be answered before the counts are read.
    settle();
    // The one answer counted is the earlier 500 of the session "full". The pending count of 0
    // below shows that the ignored requests were not recorded as outstanding either.
    EXPECT_EQ(screen().count("rspDetailComments:"), 1u);
    EXPECT_EQ(detail()->getDetailSession(gone)->pendingCount(), 0);
}

// A removed session must outlive its requests, because their answers still have to reach it. It
// leaves the lookup at once, is counted as removed, and is freed after the last answer.
TEST_F(Details, ASessionRemovedWithTwoRequestsOutstandingIsFreedByTheSecondAnswer) {
    const int id = newSession();
    ASSERT_EQ(load(id, cat("/detail/1001.xml")).at(1), Value(0));
    Json::Value hold;
    hold["hold"] = true;
    ASSERT_TRUE(fake().knob("/weibo_list_ios.json", hold));
    ASSERT_TRUE(fake().knob("/episode/1001.xml", hold));
    call("reqDetailComments:", Value(id));
    call("reqDetailEpisodes:", Value(id));
    // One hit on each address makes 2. Without this wait the removal could come before the
    // requests had gone out, and the test would not cover two outstanding answers.
    ASSERT_TRUE(mainLoopUntil([&] { return fake().hits("/weibo_list_ios.json") + fake().hits("/episode/1001") == 2; }));
    call("removeDetailSession:", Value(id));
    EXPECT_EQ(detail()->getDetailSession(id), nullptr);
    EXPECT_EQ(detail()->removedSessionCount(), 1u);
    ASSERT_TRUE(fake().release("/weibo_list_ios.json"));
    ASSERT_TRUE(waitFor("rspDetailComments:"));
    // One of the two answers is still held, so the session must still be there.
    EXPECT_EQ(detail()->removedSessionCount(), 1u);
    ASSERT_TRUE(fake().release("/episode/1001.xml"));
    ASSERT_TRUE(waitFor("rspDetailEpisodes:"));
    // The session goes once the answer has been handed over, on the pump's side.
    EXPECT_TRUE(mainLoopUntil([&] { return detail()->removedSessionCount() == 0u; }, std::chrono::seconds(10)));
    // Both carry only the session id and the result.
    EXPECT_EQ(screen().of("rspDetailComments:")[0], Value(Array{Value(id), Value(0)}));
    EXPECT_EQ(screen().of("rspDetailEpisodes:")[0], Value(Array{Value(id), Value(0)}));
}

TEST_F(Details, ASecondLoadKeepsTheOldInfoUntilTheNewDocumentArrives) {
    const int id = newSession();
    ASSERT_EQ(load(id, cat("/detail/1001.xml")).at(1), Value(0));
    // The hold is set after the first load, which would otherwise be held too and never finish.
    Json::Value hold;
    hold["hold"] = true;
    ASSERT_TRUE(fake().knob("/detail/1001.xml", hold));
    // A reused session keeps its first address: its second request (the
    // first load's made the first hit) is held.
    call("reqDetailInfos:", Value(Array{Value(cat("/detail/1005.xml")), Value(id)}));
    // The second hit proves that the reload is under way, so the title read next comes from the
    // old info and not from a request yet to start.
    ASSERT_TRUE(mainLoopUntil([&] { return fake().hits("/detail/1001.xml") == 2; }));
    EXPECT_EQ(get("getDetailInfos:", Value(id)).at(1), Value("山间小路"));
    ASSERT_TRUE(fake().release("/detail/1001.xml"));
    ASSERT_TRUE(waitFor("rspDetailInfos:", 2));
    EXPECT_EQ(fake().hits("/detail/1005.xml"), 0);
}

// Small hand-written documents take each parser past input the demo catalogue does not have: stray
// elements, repeated levels, missing values and text where a number belongs.
TEST_F(Details, TheDocumentsEdgeCases) {
    // Detail: texts before "page" are skipped; the later of update_info and
    // poster_corner_info sets the corner info; an integer without leading
    // digits is 0.
    serve("/detail/edge.xml",
          "<root><title>early</title><page movie_id=\"12x\" movie_type=\"-4\" product_id=\"P\">"
          "<poster_corner_info>C</poster_corner_info><update_info>U</update_info><episode_count>abc</episode_count>"
          "<score>7.25</score><cp>1</cp><cp_mobile>0</cp_mobile><pay_type>2</pay_type></page></root>");
    const int id = newSession();
    const Value info = load(id, cat("/detail/edge.xml"));
    ASSERT_EQ(info.count(), 28u);
    // Reading stops at the first character that is no digit, so "12x" gives 12. A leading minus is
    // kept, as the type -4 shows, and "abc" gives 0.
    EXPECT_EQ(info.at(2), Value(12));
    // The only title stands before "page", so it is skipped and the field stays empty.
    EXPECT_EQ(info.at(3), Value(""));
    EXPECT_EQ(info.at(9), Value(-4));
    EXPECT_EQ(info.at(12), Value(0));
    EXPECT_EQ(info.at(18), Value("U"));
    EXPECT_EQ(info.at(19), Value(2));
    EXPECT_EQ(info.at(21), Value("U"));
    EXPECT_EQ(info.at(22), Value(0)); // a pay type alone makes no VIP-only title
    EXPECT_EQ(info.at(27), Value(0));
    EXPECT_EQ(get("getDetailInfos:", Value(id)).at(5), Value(7.25));
    // "paid_movie" marks a title for VIP members only: the demo's 1003.
    const Value vip = load(newSession(), cat("/detail/1003.xml"));
    ASSERT_EQ(vip.count(), 28u);
    EXPECT_EQ(vip.at(22), Value(1));

    // Episodes: levels 2 and 3 flag levels 2 and 3 and fill both maps; the
    // first address of a level stays; a level outside 1 to 4 is kept and not
    // flagged; an advance episode joins the advance list only; a part
    // outside an episode is skipped.
    const int e = sessionWithEpisodes(
        "edge_e", "<episode_list><part_info sub_id=\"9\"/>"
                  "<episode_info episode_index=\"0\" advance=\"0\" year=\"2013\" month=\"x\"><part_info sub_id=\"5\">"
                  "<url_download display_level=\"3\">D3</url_download>"
                  "<url_play display_level=\"2\" play_length=\"61\">P2</url_play>"
                  "<url_play display_level=\"3\">P3</url_play><url_play display_level=\"3\">P3b</url_play>"
                  "<url_play display_level=\"7\">P7</url_play></part_info></episode_info>"
                  "<episode_info episode_index=\"1\" advance=\"1\"><episode_title>A</episode_title></episode_info>"
                  "</episode_list>");
    EXPECT_EQ(screen().of("rspDetailEpisodes:").back(),
              Value(Array{Value(e), Value(0), Value(1), Value(1), Value(Array{Value(2), Value(3)})}));
    // The maps are read from the session itself, because the answer array lists only the levels
    // offered. The pointer must not be used once the session has been removed.
    DetailSession *s = detail()->getDetailSession(e);
    ASSERT_NE(s, nullptr);
    // This list holds both episodes, the advance one included; the advance list checked below
    // holds just the second.
    ASSERT_EQ(s->getDetailEpisodes().size(), 2u);
    const DetailEpisode *first = s->getDetailEpisodes()[0];
    ASSERT_EQ(first->parts.size(), 1u);
    // P3b is dropped because level 3 already has P3, and D3 from url_download ends up in neither
    // map. Level 7 is stored here although the answer offers just 2 and 3.
    const std::map<int32_t, std::string> expected = {{2, "P2"}, {3, "P3"}, {7, "P7"}};
    EXPECT_EQ(first->parts[0]->play_urls, expected);
    EXPECT_EQ(first->parts[0]->download_urls, expected);
    // The 5 comes from the part inside the episode; the stray part with 9 before it leaves no
    // trace.
    EXPECT_EQ(first->parts[0]->sub_id, 5);
    EXPECT_EQ(first->play_length, 61);
    EXPECT_EQ(first->month, 0);
    EXPECT_EQ(s->getDetailAdvaceEpisodes().size(), 1u);
    EXPECT_EQ(s->getDetailAdvaceEpisodes()[0]->title, "A");
    // An episode without a part has no sub id, and -1 stands in its place.
    EXPECT_EQ(get("getEpisodeDataAtEpisodeIndex:", Value(Array{Value(e), Value(1)})).at(4), Value(-1));

    // Related titles: a "title" deeper than directly under "movie_info" is skipped.
    serve("/related/edge_e", "<list><movie_info movie_id=\"5\" is_finished=\"1\"><title>T</title><more><title>deep</title>"
                             "</more><score>8</score></movie_info><title>outside</title></list>");
    serve("/detail/edge_r.xml", "<page movie_id=\"43\"><related_movie_url>" + cat("/related/edge_e.xml") +
                                    "</related_movie_url></page>");
    const int r = newSession();
    ASSERT_EQ(load(r, cat("/detail/edge_r.xml")).at(1), Value(0));
    // The description and address are missing from the document and come back as empty strings,
    // and the score "8" becomes the decimal 8.0. The title outside movie_info adds no entry.
    EXPECT_EQ(ask("reqDetailRelatives:", "rspDetailRelatives:", Value(r)),
              Value(Array{Value(r), Value(0), Value(Array{Value(5), Value("T"), Value(""), Value(""), Value(8.0)})}));

    // Comments: a "content" outside any "item" is skipped.
    serve("/weibo_list_ios.json?id=43", "<c><content>stray</content><item><content>x</content><nickname>n</nickname>"
                                        "</item></c>");
    EXPECT_EQ(ask("reqDetailComments:", "rspDetailComments:", Value(r)), Value(Array{Value(r), Value(0), Value(1)}));
    EXPECT_EQ(get("getCommentData:", Value(Array{Value(r), Value(0)})).at(1), Value("x"));
}

// Builds an episode list in the order given, numbering the episodes from 0. The order is part of
// the test, since the cases below run both forwards and backwards in time.
std::string episodesOf(const std::vector<std::pair<int, int>> &dates) {
    std::string doc = "<episode_list>";
    int i = 0;
    for (const auto &[year, month] : dates)
        doc += "<episode_info episode_index=\"" + std::to_string(i++) + "\" year=\"" + std::to_string(year) +
               "\" month=\"" + std::to_string(month) + "\"/>";
    return doc + "</episode_list>";
}

TEST_F(Details, YearGroupsAndYearPages) {
    const struct {
        const char *name;
        std::vector<std::pair<int, int>> dates;
        // The largest number of episodes in one month, which the build returns: in y3 June 2013
        // has three, so 3. An empty list gives 0.
        int most;
        // Each page is a year, its top month and the number of months down from there. The first
        // year starts at its latest month and later ones at 12; the last year ends at its earliest
        // month and earlier ones at 1. In y2, 2013 runs from 3 to 1, which is 3 months, and 2012
        // from 12 to 5, which is 12 - 5 + 1 = 8. In y5, month 13 leaves the first page with two
        // elements.
        Value pages;
    } cases[] = {
        {"y1", {{2012, 11}, {2012, 12}, {2013, 1}, {2013, 1}}, 2,
         Value(Array{Value(Array{Value(2012), Value(12), Value(12)}), Value(Array{Value(2013), Value(12), Value(12)})})},
        {"y2", {{2013, 3}, {2013, 2}, {2013, 1}, {2012, 12}, {2012, 11}, {2012, 5}}, 1,
         Value(Array{Value(Array{Value(2013), Value(3), Value(3)}), Value(Array{Value(2012), Value(12), Value(8)})})},
        {"y3", {{2013, 3}, {2013, 4}, {2013, 6}, {2013, 6}, {2013, 6}}, 3,
         Value(Array{Value(Array{Value(2013), Value(6), Value(4)})})},
        {"y4", {}, 0, Value(Array{Value(Array{Value(0), Value(-1), Value(1)})})},
        {"y5", {{2011, 13}, {2012, 2}, {2013, 0}}, 1,
         Value(Array{Value(Array{Value(2011), Value(0)}), Value(Array{Value(2012), Value(12), Value(12)}),
                     Value(Array{Value(2013), Value(12), Value(0)})})},
    };
    for (const auto &c : cases) {
        const int id = sessionWithEpisodes(c.name, episodesOf(c.dates));
        // There are no pages until the date structure has been built, so the build call has to
        // come before the page count.
        EXPECT_TRUE(get("getEpisodePageCount:", Value(id)).arrayValue().empty()) << c.name;
        EXPECT_EQ(get("buildEpisodeDateStruct:", Value(id)), Value(c.most)) << c.name;
        EXPECT_EQ(get("getEpisodePageCount:", Value(id)), c.pages) << c.name;
    }
    // The groups of the first case, month by month.
    const int id = sessionWithEpisodes("y6", episodesOf(cases[0].dates));
    get("buildEpisodeDateStruct:", Value(id));
    // k is the position of the year group and m the month counted from 0, so 10 is November and 0
    // is January.
    const auto month = [&](const char *sel, int k, int m) {
        return get(sel, Value(Array{Value(id), Value(k), Value(m)})).intValue();
    };
    EXPECT_EQ(month("getEpisodeCountByYearAndMonth:", 0, 10), 1);
    EXPECT_EQ(month("getEpisodeBeginIndexOfPartByYearAndMonth:", 0, 10), 0);
    // Episode 0 is the single one of November 2012, so December starts at 1 and January 2013, with
    // two episodes, at 2. A month with no episodes has the begin index -1 and not 0, which would
    // be a real episode.
    EXPECT_EQ(month("getEpisodeBeginIndexOfPartByYearAndMonth:", 0, 11), 1);
    EXPECT_EQ(month("getEpisodeCountByYearAndMonth:", 1, 0), 2);
    EXPECT_EQ(month("getEpisodeBeginIndexOfPartByYearAndMonth:", 1, 0), 2);
    EXPECT_EQ(month("getEpisodeBeginIndexOfPartByYearAndMonth:", 1, 1), -1);
    // The groups are 0 and 1 and the months 0 to 11, so group 2 and month 12 are each one past the
    // end and count 0.
    EXPECT_EQ(month("getEpisodeCountByYearAndMonth:", 2, 0), 0);
    EXPECT_EQ(month("getEpisodeCountByYearAndMonth:", 0, 12), 0);
    // Each build appends its groups.
    get("buildEpisodeDateStruct:", Value(id));
    // Two years built twice give 2 + 2 = 4, so a caller that wants each year once must build once.
    EXPECT_EQ(get("getEpisodePageCount:", Value(id)).count(), 4u);
}

// Selectors given no session, too few elements or the wrong kind of object
// do nothing and answer nil or their empty result.
TEST_F(Details, BadParametersDoNothing) {
    // This test makes no session, so 987654 belongs to none. The values cover nil, an unknown id,
    // a wrong type, an empty array, one that is too short, and one with text where an index
    // belongs.
    const Value bad[] = {Value(), Value(987654), Value("1"), Value(Array{}), Value(Array{Value(987654)}),
                         Value(Array{Value(987654), Value("x"), Value(2)})};
    for (const char *sel : {"reqDetailInfos:", "reqDetailComments:", "reqDetailEpisodes:", "reqDetailRelatives:",
                            "reqDetailPoster:", "reqDetailEpisodePoster:", "reqDetailRelativePoster:",
                            "removeDetailSession:", "getCommentData:", "getEpisodeData:", "getDetailEpisodePlayUrls:",
                            "getEpisodeDownloadParams:", "buildEpisodeDateStruct:", "getEpisodePageCount:",
                            "getAllVideoList:"})
        for (const Value &p : bad) EXPECT_TRUE(call(sel, p).isNil()) << sel << " " << p.description();
    // Selectors that return a count or a position answer with a value instead of nil: 0 here, and
    // the not-found integer below.
    EXPECT_EQ(get("getEpisodeCountByYearAndMonth:", Value(Array{Value(987654), Value(0), Value(0)})), Value(0));
    EXPECT_EQ(get("getEpisodeDataIndexInArray:", Value(7)), Value(Array{Value(2147483647)}));
    // A request sent by mistake needs time to reach the fake or the screen; without this the two
    // empty checks could pass too early.
    settle();
    EXPECT_TRUE(fake().log().empty());
    EXPECT_TRUE(screen().order().empty());
    // The module's host part as the player layer carries it.
    const Value handle = get("getDetailHandle:", Value());
    // The handle carries the host pointer as an integer. The cast to IMovieInfoHost matters,
    // because a base class part can lie at a different address from the module object itself.
    EXPECT_EQ(MovieInfoHostFromHandle(static_cast<uint64_t>(handle.intValue())),
              static_cast<IMovieInfoHost *>(detail()));
}

} // namespace
