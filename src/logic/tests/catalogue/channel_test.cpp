// The channel module and its category against the catalogue fake: the
// channels of the launched main frame, the channel and movie-list addresses
// and file names, the serial race, the data pump's rules as the module sees
// them, and the answers' arrays.
#include <regex>

#include "common/interface/os_fs.h"
#include "test_support/catalogue_fixture.h"

using namespace catalogue_test;

namespace {

class Channels : public CatalogueTest {
protected:
    // Refreshes a channel and waits for its answer; the answer's array.
    Value refresh(int index) {
        const size_t before = screen().count("rspRefreshChannel:");
        call("reqRefreshChannel:", Value(index));
        if (!waitFor("rspRefreshChannel:", before + 1)) return Value();
        return screen().of("rspRefreshChannel:").back();
    }
    Value page(const Array &param) {
        const size_t before = screen().count("rspChannelMovieList:");
        call("reqChannelMovieList:", Value(param));
        if (!waitFor("rspChannelMovieList:", before + 1)) return Value();
        return screen().of("rspChannelMovieList:").back();
    }
    std::string ver() const { return UI_VERSION; }
};

TEST_F(Channels, TheLaunchedMainFrameGivesTheChannelsThenARefreshAndAPage) {
    // The first channel tabs stand at main-frame positions 1, 3 and 4.
    const Value titles = get("getChannelTitles:", Value());
    ASSERT_EQ(titles.count(), 10u); // and seven more channels after the search tab
    const std::string cat = fake().address("cat");
    EXPECT_EQ(titles.at(0), Value(Array{Value("电影"), Value(cat + "/pic/tab_movie.png"),
                                        Value(cat + "/pic/tab_movie_s.png"), Value("movie")}));
    EXPECT_EQ(titles.at(1), Value(Array{Value("电视剧"), Value(cat + "/media/icons/tv.png"),
                                        Value(cat + "/media/icons/tv_s.png"), Value("tv")}));
    EXPECT_EQ(titles.at(2).at(3), Value("vip"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(channels()->tabAt(i)->getIndex(), i);

    EXPECT_EQ(refresh(0), Value(Array{Value(0), Value(0)}));
    const auto asked = fake().requests("/channel/movie/");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].url, cat + "/channel/movie/ver," + ver() + "/");
    EXPECT_TRUE(fs::exists(tmp() + "channel/channel_movie.xml"));
    EXPECT_EQ(get("getChannelOrders:", Value(0)),
              Value(Array{Value(Array{Value("最热"), Value(1), Value("hot")}),
                          Value(Array{Value("最新"), Value(0), Value("new")})}));
    const Value filters = get("getChannelFilters:", Value(0));
    ASSERT_EQ(filters.count(), 2u);
    EXPECT_EQ(filters.at(0).count(), 5u); // two texts and three values
    EXPECT_EQ(filters.at(0).at(0), Value("地区"));
    EXPECT_EQ(filters.at(0).at(1), Value("area"));
    EXPECT_EQ(filters.at(0).at(3), Value(Array{Value("内地"), Value(1), Value(0), Value("mainland")}));
    EXPECT_EQ(get("getChannelClassifyFilterBtnInfo:", Value(0)), Value(Array{Value(1), Value("筛选")}));
    EXPECT_TRUE(get("getChannelErrorInfo:", Value(0)).isNil());
    EXPECT_EQ(get("getChannelDisplayInfo:", Value(0)), Value(Array{Value(1)}));

    const Value list = page(Array{Value(0), Value(1), Value(0), Value(1)});
    ASSERT_EQ(list.count(), 8u);
    EXPECT_EQ(list.at(0), Value(0));
    EXPECT_EQ(list.at(1), Value(1));
    EXPECT_EQ(list.at(2), Value(0));
    EXPECT_EQ(list.at(3), Value(1)); // current page
    EXPECT_EQ(list.at(4), Value(2)); // page count
    EXPECT_EQ(list.at(5), Value(3)); // total count
    EXPECT_EQ(list.at(6), Value(Array{Value(1001), Value(0), Value(""), Value("山间小路"), Value("山间小路 的简介"),
                                      Value("2012"), Value("导演1001"), Value("演员1001"), Value("一部作品"),
                                      Value(cat + "/detail/1001.xml"), Value("高清"), Value(8.5), Value(0), Value("HD"),
                                      Value(0), Value(cat + "/pic/1001.jpg")}));
    EXPECT_EQ(list.at(7).at(0), Value(1004));
    EXPECT_TRUE(fs::exists(tmp() + "channel/movie_area-hot_1.xml"));
}

// The addresses and file names of channel refreshes and movie-list pages.
TEST_F(Channels, AddressesAndFileNames) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(refresh(i), Value(Array{Value(i), Value(0)}));
    const std::string cat = fake().address("cat"), vip = fake().address("vip"), v = "ver," + ver() + "/";
    // The VIP refresh: user id, random text, version, in that order; nobody is logged in.
    const auto vipRefresh = fake().requests("/channel/vip/");
    ASSERT_EQ(vipRefresh.size(), 1u);
    EXPECT_TRUE(std::regex_match(vipRefresh[0].url,
                                 std::regex(cat + "/channel/vip/uid,0/random,([0-9]|[1-9][0-9]{1,2}|1[0-9]{3}|20(0[0-9]|1[0-2]))/" +
                                            "ver,.*/")))
        << vipRefresh[0].url;

    struct Case {
        int tab, page, order;
        std::vector<int32_t> filters;
        std::string url, file; // url "" + random: checked by pattern below
    } cases[] = {
        {0, 2, 0, {1}, cat + "/list/movie/area,mainland/order,hot/page,2/" + v, "movie_area-hot_2.xml"},
        {0, 1, 1, {0, 1}, cat + "/list/movie/area,all/year,2012/order,new/page,1/" + v, "movie_area-year-new_1.xml"},
        // An order or a selection past the end adds no segment.
        {0, 3, 2, {3, 2}, cat + "/list/movie/page,3/" + v, "movie_3.xml"},
        {0, 1, 0, {}, cat + "/list/movie/order,hot/page,1/" + v, "movie_hot_1.xml"},
        // The address that already ends with "/" gets no second one.
        {1, 1, 0, {1}, cat + "/list/tv/type,drama/order,hot/page,1/" + v, "tv_type-hot_1.xml"},
        // A VIP channel carries its user id; random only with the "dpgm" charge.
        {2, 1, 0, {0}, vip + "/list/vip/charge,all/order,hot/page,1/uid,0/" + v, "vip_charge-hot_1.xml"},
    };
    for (const Case &c : cases) {
        std::string url, file;
        channels()->tabAt(c.tab)->movieListAddress(c.page, c.order, c.filters, &url, &file);
        EXPECT_EQ(url, c.url) << c.file;
        EXPECT_EQ(file, c.file);
    }
    std::string url, file;
    channels()->tabAt(2)->movieListAddress(1, 0, {1}, &url, &file);
    EXPECT_TRUE(std::regex_match(url, std::regex(vip + "/list/vip/charge,dpgm/order,hot/page,1/uid,0/random,[0-9]{1,4}/ver,.*/")))
        << url;

    // The request itself goes to that address and into that file.
    const Value answer = page(Array{Value(0), Value(2), Value(0), Value(1)});
    EXPECT_EQ(answer.at(2), Value(0));
    ASSERT_EQ(fake().requests("/list/movie/").size(), 1u);
    EXPECT_EQ(fake().requests("/list/movie/")[0].url, cases[0].url);
    EXPECT_TRUE(fs::exists(tmp() + "channel/movie_area-hot_2.xml"));
    EXPECT_EQ(answer.at(6).at(0), Value(1005));

    // Two random texts drawn within one second are the same.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const time_t before = time(nullptr);
        const std::string a = ChannelTab::getRandomString(), b = ChannelTab::getRandomString();
        if (time(nullptr) != before) continue;
        EXPECT_EQ(a, b);
        EXPECT_LE(atoi(a.c_str()), 2012);
        break;
    }
}

TEST_F(Channels, OnlyTheNewestPageIsParsedAndAnswered) {
    ASSERT_EQ(refresh(0), Value(Array{Value(0), Value(0)}));
    Json::Value hold;
    hold["hold"] = true;
    ASSERT_TRUE(fake().knob("/page,1/", hold));
    call("reqChannelMovieList:", Value(Array{Value(0), Value(1), Value(0)}));
    ASSERT_TRUE(mainLoopUntil([&] { return fake().hits("/page,1/") == 1; }));
    const Value second = page(Array{Value(0), Value(2), Value(0)});
    ASSERT_EQ(second.at(1), Value(2));
    ASSERT_TRUE(fake().release("/page,1/"));
    settle();
    settle();
    EXPECT_EQ(screen().count("rspChannelMovieList:"), 1u);
    const auto &movies = channels()->tabAt(0)->getChannelMovies();
    ASSERT_EQ(movies.size(), 1u);
    EXPECT_EQ(movies[0]->movie_id, 1005);
    EXPECT_EQ(channels()->tabAt(0)->getPageIndex(), 2);
}

TEST_F(Channels, TheDataPumpsRulesAsTheModuleSeesThem) {
    // A poster asked twice within 600 s is fetched once.
    const std::string poster = fake().address("cat") + "/pic/1004.jpg";
    for (int i = 0; i < 2; ++i) {
        call("reqChannelPoster:", Value(Array{Value(0), Value(1004), Value(poster), Value(7 + i)}));
        ASSERT_TRUE(waitFor("rspChannelPoster:", i + 1));
        settle(); // the pump stores the answer's time between its turns
    }
    EXPECT_EQ(fake().hits("/pic/1004.jpg"), 1);
    const std::string path = tmp() + "movie/1004/pic/poster.jpg";
    EXPECT_EQ(screen().of("rspChannelPoster:")[1], Value(Array{Value(0), Value(0), Value(1004), Value(path), Value(8)}));
    EXPECT_TRUE(fs::exists(path));

    // 304 is success: the stored document is parsed again.
    ASSERT_EQ(refresh(1), Value(Array{Value(1), Value(0)}));
    settle();
    ASSERT_EQ(refresh(1), Value(Array{Value(1), Value(0)}));
    const auto asked = fake().requests("/channel/tv/");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[0].ifModifiedSince.empty());
    EXPECT_FALSE(asked[1].ifModifiedSince.empty());
    EXPECT_EQ(get("getChannelOrders:", Value(1)).count(), 1u);

    // A failed download answers its status; the lists stay emptied.
    Json::Value failed;
    failed["status"] = 500;
    ASSERT_TRUE(fake().knob("/channel/tv/", failed));
    EXPECT_EQ(refresh(1), Value(Array{Value(1), Value(500)}));
    EXPECT_EQ(get("getChannelOrders:", Value(1)).count(), 0u);

    // A malformed document answers the parser's code, keeps what came
    // before the fault and is deleted.
    ASSERT_TRUE(fake().reset());
    Json::Value malformed;
    malformed["file"] = "scenarios/malformed.xml";
    ASSERT_TRUE(fake().knob("/channel/tv/", malformed));
    const Value bad = refresh(1);
    ASSERT_EQ(bad.count(), 2u);
    EXPECT_NE(bad.at(1).intValue(), 0);
    EXPECT_NE(bad.at(1).intValue(), -1);
    EXPECT_EQ(get("getChannelOrders:", Value(1)).count(), 1u);
    EXPECT_EQ(get("getChannelDisplayInfo:", Value(1)), Value(Array{Value(3)}));
    // The pump removes the malformed file once the parser's answer has been given.
    EXPECT_TRUE(mainLoopUntil([] { return !fs::exists(tmp() + "channel/channel_tv.xml"); }, std::chrono::seconds(10)));
}

TEST_F(Channels, AnswerArraysAndTheirEdges) {
    ASSERT_EQ(refresh(0), Value(Array{Value(0), Value(0)}));
    // Three elements: a page without filter segments.
    EXPECT_EQ(page(Array{Value(0), Value(1), Value(1)}).at(2), Value(0));
    EXPECT_EQ(fake().requests("/list/movie/")[0].path, "/list/movie/order,new/page,1/ver," + ver() + "/");

    // A failed page: index, page, result only.
    Json::Value failed;
    failed["status"] = 404;
    ASSERT_TRUE(fake().knob("/list/movie/", failed));
    EXPECT_EQ(page(Array{Value(0), Value(2), Value(0)}), Value(Array{Value(0), Value(2), Value(404)}));

    // A retina screen shows the retina poster, or the plain one where a movie has none.
    ASSERT_TRUE(fake().reset());
    Json::Value reply;
    reply["reply"] =
        "<movie_list total_count=\"2\" total_page=\"1\" current_page=\"1\">"
        "<movie_info movie_id=\"7\"><url_poster>p7</url_poster><url_poster_retina>r7</url_poster_retina></movie_info>"
        "<movie_info movie_id=\"8\"><url_poster>p8</url_poster><score>x</score><pay_type>-3z</pay_type></movie_info>"
        "</movie_list>";
    ASSERT_TRUE(fake().knob("/list/movie/", reply));
    const platform::ScreenFacts plain = platform::Device::current().screen();
    platform::ScreenFacts retina = plain;
    retina.scale = 2.0;
    platform::Device::current().setScreen(retina);
    const Value list = page(Array{Value(0), Value(5), Value(0)});
    platform::Device::current().setScreen(plain);
    ASSERT_EQ(list.count(), 8u);
    EXPECT_EQ(list.at(6).at(15), Value("r7"));
    EXPECT_EQ(list.at(7).at(15), Value("p8"));
    EXPECT_EQ(list.at(7).at(11), Value(0.0));
    EXPECT_EQ(list.at(7).at(12), Value(-3));

    // A filter group without values carries only its two texts; a document
    // without "errorinfo" leaves none, and "filterbtn" without "visible"
    // keeps the visible flag.
    ASSERT_EQ(get("getChannelClassifyFilterBtnInfo:", Value(0)).at(0), Value(1));
    ASSERT_TRUE(fake().reset());
    reply["reply"] = "<channel><filterbtn value=\"b\"/><filter value=\"f\"><filter_text>T</filter_text>"
                     "<filter_text_en>E</filter_text_en></filter><text>stray</text><field tag=\"x\"/></channel>";
    ASSERT_TRUE(fake().knob("/channel/movie/", reply));
    ASSERT_EQ(refresh(0), Value(Array{Value(0), Value(0)}));
    EXPECT_EQ(get("getChannelFilters:", Value(0)), Value(Array{Value(Array{Value("T"), Value("E")})}));
    EXPECT_EQ(get("getChannelClassifyFilterBtnInfo:", Value(0)), Value(Array{Value(1), Value("b")}));
    EXPECT_TRUE(get("getChannelErrorInfo:", Value(0)).isNil());
    EXPECT_TRUE(get("getChannelOrders:", Value(0)).arrayValue().empty());
    // The VIP channel's document has one.
    ASSERT_EQ(refresh(2), Value(Array{Value(2), Value(0)}));
    EXPECT_EQ(get("getChannelErrorInfo:", Value(2)), Value(Array{Value(0), Value("会员专区")}));

    // The channel-bar picture of the application module.
    const std::string picture = fake().address("cat") + "/pic/tab_movie.png";
    call("requestChannelTitlePoster:", Value(Array{Value(picture), Value(2), Value(true)}));
    ASSERT_TRUE(waitFor("rspChannelTitlePoster:"));
    EXPECT_EQ(screen().of("rspChannelTitlePoster:")[0],
              Value(Array{Value(2), Value(true), Value(0), Value(tmp() + "channel/tab_movie.png")}));
}

// Selectors given no channel, too few elements or the wrong kind of object
// do nothing and answer nil.
TEST_F(Channels, BadParametersDoNothing) {
    const Value bad[] = {Value(), Value(10), Value(-1), Value("0"), Value(Array{}), Value(Array{Value(0)})};
    for (const char *sel : {"getChannelOrders:", "getChannelFilters:", "getChannelClassifyFilterBtnInfo:",
                            "getChannelErrorInfo:", "getChannelDisplayInfo:", "reqRefreshChannel:",
                            "reqChannelMovieList:", "reqChannelPoster:", "cleanChannelTab:",
                            "requestChannelTitlePoster:"})
        for (const Value &p : bad) EXPECT_TRUE(call(sel, p).isNil()) << sel << " " << p.description();
    settle();
    EXPECT_TRUE(fake().log().empty());
    EXPECT_TRUE(screen().order().empty());
}

} // namespace
