// The demo catalogue's own documents (what a user of the demo browses,
// beyond the documents the other catalogue tests pin) fetched and parsed by
// the real modules through the data pump: the main frame's channel tabs, a
// channel's page of 30 titles, a title's three play levels at the demo
// media, and the search by substring of the demo titles.
#include <functional>

#include "test_support/catalogue_fixture.h"

using namespace catalogue_test;

namespace {

class DemoDocuments : public CatalogueTest {
protected:
    std::string cat(const std::string &path) { return fake().address("cat") + path; }
    Value answer(const char *sel, const std::function<void()> &act) {
        const size_t before = screen().count(sel);
        act();
        if (!waitFor(sel, before + 1)) return Value("no answer");
        return screen().of(sel).back();
    }
};

TEST_F(DemoDocuments, TheMainFrameHoldsTenChannelsWithTheirIcons) {
    const Value titles = get("getChannelTitles:", Value());
    ASSERT_EQ(titles.count(), 10u);
    const char *values[] = {"movie", "tv", "vip", "dyy", "video", "yule", "mtv", "anime", "documentary", "lesson"};
    // Every channel has its two pictures: the bar shows a channel as
    // chosen by its selected picture.
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(titles.at(i).at(3), Value(values[i])) << i;
        EXPECT_NE(titles.at(i).at(1).stringValue(), "") << values[i];
        EXPECT_NE(titles.at(i).at(2).stringValue(), "") << values[i];
    }
    EXPECT_EQ(titles.at(3), Value(Array{Value("微电影"), Value(cat("/media/icons/dyy.png")),
                                        Value(cat("/media/icons/dyy_s.png")), Value("dyy")}));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(channels()->tabAt(i)->getIndex(), i);
}

TEST_F(DemoDocuments, AChannelPageOfThirtyTitles) {
    // The "mtv" channel: its channel document names its movie-list address.
    EXPECT_EQ(answer("rspRefreshChannel:", [] { call("reqRefreshChannel:", Value(6)); }),
              Value(Array{Value(6), Value(0)}));
    const Value list = answer("rspChannelMovieList:",
                              [] { call("reqChannelMovieList:", Value(Array{Value(6), Value(1), Value(0), Value(0)})); });
    ASSERT_EQ(list.count(), 36u) << "index, page, result, current page, page count, total and 30 titles";
    EXPECT_EQ(list.at(2), Value(0));
    EXPECT_EQ(list.at(3), Value(1));
    EXPECT_EQ(list.at(4), Value(1));
    EXPECT_EQ(list.at(5), Value(30));
    std::set<int64_t> ids;
    for (size_t i = 6; i < list.count(); ++i) {
        const Value &movie = list.at(i);
        ids.insert(movie.at(0).intValue());
        EXPECT_EQ(movie.at(9), Value(cat("/detail/" + std::to_string(movie.at(0).intValue()) + ".xml")));
        EXPECT_EQ(movie.at(15), Value(cat("/media/posters/" + std::to_string(movie.at(0).intValue()) + ".jpg")));
    }
    EXPECT_EQ(ids.size(), 30u);
    EXPECT_EQ(list.at(6).at(3), Value("月光小镇")); // this channel's page starts with title 2013
    ASSERT_EQ(fake().requests("/list/mtv/").size(), 1u);
}

TEST_F(DemoDocuments, ATitlePlaysTheDemoMediaAtThreeLevels) {
    const int id = static_cast<int>(get("getGeneratedSessionId:", Value()).intValue());
    const Value info = answer("rspDetailInfos:", [&] {
        call("reqDetailInfos:", Value(Array{Value(cat("/detail/2002.xml")), Value(id)}));
    });
    ASSERT_EQ(info.at(1), Value(0));
    EXPECT_EQ(info.at(2), Value(2002));
    EXPECT_EQ(info.at(3), Value("雨夜来信"));
    EXPECT_EQ(answer("rspDetailEpisodes:", [&] { call("reqDetailEpisodes:", Value(id)); }),
              Value(Array{Value(id), Value(0), Value(1), Value(0), Value(Array{Value(1), Value(2), Value(3)})}));
    const Value play = get("getDetailEpisodePlayUrls:", Value(Array{Value(id), Value(0)}));
    ASSERT_EQ(play.count(), 1u);
    ASSERT_EQ(play.at(0).count(), 3u);
    for (const char *level : {"1", "2", "3"})
        EXPECT_EQ(play.at(0)[level], Value(cat(std::string("/media/titles/1002_") + level + ".mp4"))) << level;
    const Value related = answer("rspDetailRelatives:", [&] { call("reqDetailRelatives:", Value(id)); });
    EXPECT_EQ(related.at(1), Value(0));
    EXPECT_EQ(related.at(2).at(0), Value(2003));
}

TEST_F(DemoDocuments, SearchFindsTheDemoTitlesBySubstring) {
    // The search modules, and the hot keywords whose document names the
    // search address.
    ASSERT_TRUE(CVWX::cv_loadModule(7));
    ASSERT_TRUE(CVWX::cv_loadModule(8));
    for (const char *f : {"search_page_info.xml", "search_page_result.xml"})
        CVWX::CDataProxy::getInstance()->deleteBothFileAndRecord((tmp() + f).c_str());
    ASSERT_EQ(answer("rspSearchHotKeywords:", [] { call("reqSearchHotKeywords:", Value()); }).at(1), Value(0));
    const Value found = answer("rspSearchMovieResult:", [] { call("reqSearchByKeyword:", Value("日")); });
    EXPECT_EQ(found, Value(Array{Value("日"), Value(Array{Value(2010), Value(2018), Value(2026)}), Value(Array()),
                                 Value(0), Value("")}))
        << found.description();
    const auto asked = fake().requests("/search/result");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].url.find("kw=%E6%97%A5"), std::string::npos) << asked[0].url;
    CVWX::CDataProxy::getInstance()->deleteBothFileAndRecord((tmp() + "search_page_result.xml").c_str());
}

} // namespace
