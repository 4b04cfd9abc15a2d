// The search module (8), the second search module (16) and their category
// against the catalogue fake: the hot keywords of the main frame's
// "search_hot" tab, the keyword search and its encoding as the fake receives
// it, the counts per movie type and the item arrays, failed and refused
// searches, two searches in flight, suggestions, result posters, and
// module 16's prompts, movies and posters.
#include <algorithm>
#include <cstring>

#include "common/interface/device_info.h"
#include "framework/CVDataPump/vstring.h"
#include "logic/CHistory.h"
#include "logic/CSearch.h"
#include "logic/CSearch2.h"
#include "logic/LMUrlKit.h"
#include "test_support/catalogue_fixture.h"
#include "knobs.h"

using namespace catalogue_test;

namespace {

// The body travels as a literal document inside the knob, so a test can serve a page the demo data
// does not hold, such as one without "url_query".
Json::Value replyKnob(const std::string &body) {
    Json::Value v;
    v["reply"] = body;
    return v;
}

// The machine name the device facts report, for the length of a scope.
class MachineName {
public:
    // The complete facts are saved first and the changed set starts as a copy of them, so only the
    // machine name differs while the object lives.
    explicit MachineName(const char *machine) {
        mw_get_device_facts(&saved_);
        MW_DEVICE_FACTS f = saved_;
        // The size limit cuts a longer name to fit the field and still ends it with a zero.
        std::snprintf(f.machine, sizeof f.machine, "%s", machine);
        mw_set_device_facts(&f);
    }
    // In the poster test the object lives for one pass of the loop, so each case begins from the
    // original facts again.
    ~MachineName() { mw_set_device_facts(&saved_); }

private:
    MW_DEVICE_FACTS saved_{};
};

class Search : public CatalogueTest {
protected:
    // Stored documents of an earlier run go first, since a 304 would otherwise answer from them.
    // Module 7 is the history module, which module 8 needs for its item arrays.
    void SetUp() override {
        CatalogueTest::SetUp();
        for (const char *f : {"search_page_info.xml", "search_page_result.xml"})
            CVWX::CDataProxy::getInstance()->deleteBothFileAndRecord((tmp() + f).c_str());
        ASSERT_TRUE(CVWX::cv_loadModule(7));
        ASSERT_TRUE(CVWX::cv_loadModule(8));
        ASSERT_NE(search(), nullptr);
        // Searches are refused until a hot-keyword document has supplied the search address, so
        // this request must succeed first. It also means that each test begins with one "/search/"
        // request in the log and one hot-keyword answer on the screen.
        ASSERT_EQ(hot(), Value(Array{hotSections(), Value(0), Value("")}));
    }

    CSearch *search() { return CVWX::cv_getModule<CSearch>(8); }
    std::string cat() { return fake().address("cat"); }

    // A section is a pair of its title and an array of its keywords, so the first one reads "电影"
    // with two keywords and the second "电视剧" with one.
    static Value hotSections() {
        return Value(Array{Value(Array{Value("电影"), Value(Array{Value("山间小路"), Value("海边的风")})}),
                           Value(Array{Value("电视剧"), Value(Array{Value("四季人家")})})});
    }

    // Asks for the hot keywords and waits for the answer.
    Value hot() {
        // Answers pile up on the screen object, so the wait is for one more than were there before
        // the call; an older answer cannot satisfy it. On a timeout the text "no answer" makes the
        // caller's comparison fail with a readable value.
        const size_t before = screen().count("rspSearchHotKeywords:");
        call("reqSearchHotKeywords:", Value());
        if (!waitFor("rspSearchHotKeywords:", before + 1)) return Value("no answer");
        return screen().of("rspSearchHotKeywords:").back();
    }
    // Forgets the stored search document, so that the next search is not
    // answered with it through a 304 (every search shares its file).
    void forgetResult() {
        CVWX::CDataProxy::getInstance()->deleteBothFileAndRecord((tmp() + "search_page_result.xml").c_str());
    }
    // The answer has five elements: the keyword, the result ids, the recommended ids, the result
    // code and the message. A failed search has an empty keyword and nil for both lists.
    Value find(const std::string &keyword) {
        const size_t before = screen().count("rspSearchMovieResult:");
        call("reqSearchByKeyword:", Value(keyword));
        if (!waitFor("rspSearchMovieResult:", before + 1)) return Value("no answer");
        return screen().of("rspSearchMovieResult:").back();
    }
    // The text must come unencoded, because the module encodes it for the address and gives it
    // back as it was. A failed download produces no answer at all, so this helper suits only
    // requests that should succeed.
    Value suggest(const std::string &text) {
        const size_t before = screen().count("rspSearchAssociationResult:");
        call("reqKeywordAssociationList:", Value(text));
        if (!waitFor("rspSearchAssociationResult:", before + 1)) return Value("no answer");
        return screen().of("rspSearchAssociationResult:").back();
    }
    // Builds the nested array of numbers used both for id lists and for pairs of type and count,
    // as in {1001, 1002} or {0, 3}.
    static Value ids(std::initializer_list<int> list) {
        Array a;
        for (int i : list) a.push_back(Value(i));
        return Value(std::move(a));
    }
};

TEST_F(Search, HotKeywordsThenASearchAndItsItems) {
    // The hot keywords came from the "search_hot" tab's page.
    const auto asked = fake().requests("/search/");
    // The one request is the one SetUp made; this test has asked for nothing yet.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].url, get_fullfilled_URL(cat() + "/search/"));
    EXPECT_TRUE(fs::exists(tmp() + "search_page_info.xml"));
    const SearchKeyInfoType &doc = search()->getHotKeywords();
    // The address ends in "kw=", so a search only has to append the encoded keyword.
    EXPECT_EQ(doc.url_query, cat() + "/search/result?kw=");
    EXPECT_EQ(doc.page_value, "search_page");
    ASSERT_EQ(doc.supporting.size(), 2u);
    EXPECT_EQ(doc.supporting[0].code, "1");
    EXPECT_EQ(doc.supporting[1].code, "teleplay"); // the text replaces the attribute
    EXPECT_EQ(doc.supporting[1].url_value, "tv");
    EXPECT_EQ(doc.filter.filter_text, "今日热搜");
    EXPECT_EQ(doc.filter.total_count, "4");
    // Sections and movies keep the order of the answer: the second keyword of the first section,
    // "海边的风", is movie 1004.
    EXPECT_EQ(doc.filter.sections[0].movies[1].movie_id, "1004");
    EXPECT_EQ(doc.filter.sections[1].movies[0].url_movie_detail, cat() + "/detail/1002.xml");

    // Movie 1001 stands in both lists, and each list reports it; the overlap matters only when an
    // item is looked up by its id.
    EXPECT_EQ(find("山间"), Value(Array{Value("山间"), ids({1001, 1002, 1004}), ids({1005, 1001}), Value(0), Value("")}));
    EXPECT_TRUE(fs::exists(tmp() + "search_page_result.xml"));
    EXPECT_EQ(search()->getSearchResult()->page, "result_page"); // the last of the page's attributes
    EXPECT_EQ(search()->getSearchResult()->results.total_count, "3");
    EXPECT_EQ(search()->getSearchResult()->recommends.return_count, "2");

    // Each pair is a movie type and its count, and type 0 stands for the whole result list. Here
    // 1001 and 1004 are type 1 and 1002 is type 3, so 2 + 1 gives the 3 of the first pair. A type
    // without movies has no pair.
    EXPECT_EQ(get("getSearchResourceCountsPerMovieType:", Value()),
              Value(Array{ids({0, 3}), ids({1, 2}), ids({3, 1})}));
    EXPECT_TRUE(get("getMovieByMovieType:", Value(7)).isNil()); // recommended movies never count

    // The 18 elements are read by position. Index 0 is the path of the fetched poster, empty until
    // there is one; 6 tells whether the movie is paid, 7 is the detail address, 10 the play
    // address and 17 the movie type.
    const Value item1001 =
        Value(Array{Value(""), Value("山间小路"), Value("山间小路 的简介"), Value(8.5), Value("HD"), Value(false),
                    Value(false), Value(cat() + "/detail/1001.xml"), Value(1), Value(0), Value(""), Value("2012"),
                    Value("导演1001"), Value("演员1001"), Value("一部作品"), Value(0), Value("高清"), Value(1)});
    // A movie in both lists is the result list's entry; the stray "title"
    // directly under the result list changed nothing.
    EXPECT_EQ(get("getSearchResourceItemInfo:", Value(Array{Value(""), Value(1001)})), item1001);
    const Value item1002 = get("getSearchResourceItemInfo:", Value(Array{Value(""), Value(1002)}));
    ASSERT_EQ(item1002.count(), 18u);
    EXPECT_EQ(item1002.at(6), Value(true)); // pay type 1
    EXPECT_EQ(item1002.at(9), Value(2));
    EXPECT_EQ(item1002.at(10), Value(cat() + "/play/1002"));
    EXPECT_EQ(item1002.at(15), Value(1));
    EXPECT_EQ(item1002.at(17), Value(3));
    // Movie 1005 is only recommended, so this shows that the lookup by id goes on to the second
    // list when the result list has no match.
    EXPECT_EQ(get("getSearchResourceItemInfo:", Value(Array{Value(""), Value(1005)})).at(9), Value(0));
    EXPECT_TRUE(get("getSearchResourceItemInfo:", Value(Array{Value(""), Value(4242)})).isNil());

    const Value all = get("getMovieByMovieType:", Value(0));
    ASSERT_EQ(all.count(), 3u);
    // Entries of a list by type are the same 18 elements with the movie id added at index 18, so a
    // caller can tell which movie each one is.
    Array first = item1001.arrayValue();
    first.push_back(Value(1001));
    EXPECT_EQ(all.at(0), Value(first));
    EXPECT_EQ(all.at(2).count(), 19u);
    EXPECT_EQ(all.at(2).at(18), Value(1004));
    const Value type1 = get("getMovieByMovieType:", Value(1));
    ASSERT_EQ(type1.count(), 2u);
    EXPECT_EQ(type1.at(1).at(18), Value(1004));
    // With the history module loaded an unwatched movie gives false; once it is unloaded below,
    // the same question gives nil, so the two cases stay apart.
    EXPECT_EQ(get("isWatchedMovie:", Value(1001)), Value(false));

    // Without the history module the items are nil and the lists hold ids alone.
    CVWX::cv_unloadModule(7);
    EXPECT_TRUE(get("getSearchResourceItemInfo:", Value(Array{Value(""), Value(1001)})).isNil());
    EXPECT_TRUE(get("isWatchedMovie:", Value(1001)).isNil());
    EXPECT_EQ(get("getMovieByMovieType:", Value(3)), Value(Array{ids({1002})}));
    // The history module goes back in before the next search, so that the nil answers checked
    // after it come from the empty result and not from the missing module.
    ASSERT_TRUE(CVWX::cv_loadModule(7));

    // A search without results.
    forgetResult();
    // A search that succeeds without a match has code 0 and two empty arrays, whereas a failed one
    // has nil in their place. The counts and the lists by type are nil in this state.
    EXPECT_EQ(find("nothing"), Value(Array{Value("nothing"), Value(Array()), Value(Array()), Value(0), Value("")}));
    EXPECT_TRUE(get("getSearchResourceCountsPerMovieType:", Value()).isNil());
    EXPECT_TRUE(get("getMovieByMovieType:", Value(0)).isNil());
}

// The keyword as the fake receives it.
TEST_F(Search, TheKeywordIsPercentEncodedAsTheFakeReceivesIt) {
    // At 1025 characters the keyword is just past what the encoding buffer takes. Nothing is cut
    // short: the address goes out with no keyword, while the answer still carries the full text.
    const std::string longKeyword(1025, 'k');
    // "山" becomes its three UTF-8 bytes, each escaped. An escape already in the text, as in
    // "%41x", is left alone, but a percent sign that starts none, as in "50%", becomes "%25".
    const struct {
        std::string keyword, sent;
    } cases[] = {
        {"a b", "a%20b"},
        {"山", "%E5%B1%B1"},
        {"%41x", "%41x"},
        {"50%", "50%25"},
        {longKeyword, ""}, // longer than the buffer: the bare search address
    };
    for (const auto &c : cases) {
        // The reset empties the fake's log, so the single request found below belongs to this
        // case.
        fake().reset();
        const Value answer = find(c.keyword);
        // The screen gets the keyword as typed, not in its encoded form.
        EXPECT_EQ(answer.at(0), Value(c.keyword));
        const auto asked = fake().requests("/search/result");
        ASSERT_EQ(asked.size(), 1u) << c.sent;
        EXPECT_EQ(asked[0].url, get_fullfilled_URL(cat() + "/search/result?kw=" + c.sent));
    }
}

// Failed and refused searches, and failed hot keywords, keep what was there.
TEST_F(Search, FailuresAnswerWithTheirCodeAndKeepThePreviousRecords) {
    // This search leaves three results behind, the records that the failures below must not
    // disturb.
    ASSERT_EQ(find("山间").at(3), Value(0));
    const Value failed = Value(Array{Value(""), Value(), Value()});
    struct {
        const char *what;
        Json::Value knob;
        // Zero marks a case whose exact code the test leaves open; the answer then only has to
        // carry something other than 0.
        int result;
    } cases[] = {
        {"status", statusKnob(500), 500},
        {"malformed", [] { Json::Value v; v["file"] = "scenarios/malformed.xml"; return v; }(), 0},
    };
    for (auto &c : cases) {
        fake().reset();
        ASSERT_TRUE(fake().knob("/search/result", c.knob));
        const Value answer = find("其他");
        // The count is asserted before any element is read, so a timeout, which yields a plain
        // text, ends the test here.
        ASSERT_EQ(answer.count(), 5u) << c.what;
        EXPECT_EQ(answer.at(0), Value("")) << c.what;
        EXPECT_TRUE(answer.at(1).isNil() && answer.at(2).isNil()) << c.what;
        if (c.result) EXPECT_EQ(answer.at(3), Value(c.result)) << c.what;
        else EXPECT_NE(answer.at(3), Value(0)) << c.what; // the parser's code
        EXPECT_EQ(answer.at(4), Value("搜索失败")) << c.what;
        // The new lists replace the old ones only when a document was read in full, so the three
        // movies of the first search remain after a bad status as well as after a malformed
        // document.
        EXPECT_EQ(search()->getSearchResultListCount(), 3) << c.what;
    }

    // A failed hot-keyword download keeps the search address.
    fake().reset();
    // The question mark ties this knob to the hot-keyword page, since the path of a search goes on
    // with "result".
    ASSERT_TRUE(fake().knob("/search/?", statusKnob(404)));
    EXPECT_EQ(hot(), Value(Array{Value(), Value(404), Value("获取今日热搜信息失败！")}));
    EXPECT_EQ(search()->getHotKeywords().url_query, cat() + "/search/result?kw=");

    // A document without "url_query": -1, and searches are refused at once.
    fake().reset();
    // This document downloads and parses, but it brings no search address. That differs from the
    // 404 above, which never reached the stored address and left it usable.
    ASSERT_TRUE(fake().knob("/search/?", replyKnob("<page value=\"p\"><filter/></page>")));
    EXPECT_EQ(hot(), Value(Array{Value(), Value(-1), Value("获取今日热搜信息失败！")}));
    EXPECT_EQ(find("山间"), Value(Array{Value(""), Value(), Value(), Value(-1), Value("搜索失败")}));
    // The refusal happens before any download, so the fake sees no search request.
    EXPECT_EQ(fake().hits("/search/result"), 0);
}

// Two searches in flight: the download layer finishes an earlier download
// into the same file when a later one starts, so the earlier search is
// answered as failed and the later one with its keyword and lists.
TEST_F(Search, TwoSearchesInFlightAreEachAnsweredOnce) {
    // Holding the first reply keeps that search open until the release, so the second one surely
    // starts while it is unfinished.
    ASSERT_TRUE(fake().knob("kw=first", holdKnob()));
    call("reqSearchByKeyword:", Value("first"));
    // The request must have reached the fake before the second search begins, or the two might not
    // overlap.
    ASSERT_TRUE(mainLoopUntil([&] { return fake().hits("kw=first") == 1; }));
    call("reqSearchByKeyword:", Value("nothing"));
    // Both answers have to arrive while the first reply is still held, so the failure of the first
    // search cannot come from the server.
    ASSERT_TRUE(waitFor("rspSearchMovieResult:", 2));
    ASSERT_TRUE(fake().release("kw=first"));
    // After the release a late answer to the first search would have time to show up here; the
    // count below must still be two.
    settle();
    const auto answers = screen().of("rspSearchMovieResult:");
    ASSERT_EQ(answers.size(), 2u);
    const Value failed(Array{Value(""), Value(), Value(), Value(-1), Value("搜索失败")});
    const Value nothing(Array{Value("nothing"), Value(Array()), Value(Array()), Value(0), Value("")});
    // The order of the two answers is left open; what matters is that each appears once.
    EXPECT_TRUE((answers[0] == failed && answers[1] == nothing) || (answers[0] == nothing && answers[1] == failed))
        << answers[0].description() << " " << answers[1].description();
    // The lists belong to the later search, "nothing", so the released reply of the earlier one
    // has not filled them.
    EXPECT_EQ(search()->getSearchResultListCount(), 0);
}

TEST_F(Search, MovieTypesOutsideTheCountableRange) {
    ASSERT_EQ(find("types").at(3), Value(0));
    EXPECT_EQ(search()->getSearchResult()->results.max_movie_type, 2000000000);
    // The negative type is not counted; the huge one is, without a table.
    EXPECT_EQ(get("getSearchResourceCountsPerMovieType:", Value()),
              Value(Array{ids({0, 3}), ids({2, 1}), ids({2000000000, 1})}));
    // A negative type is missing from the counts but can still be asked for; index 18 is the id of
    // its movie.
    EXPECT_EQ(get("getMovieByMovieType:", Value(-3)).at(0).at(18), Value(2001));
}

TEST_F(Search, SuggestionsComeFromTheAssociateTabAndKeepUntitledItemsOutOfTheAnswer) {
    // The demo's document with an untitled item, whatever the text.
    Json::Value document;
    document["file"] = "search/associate.xml";
    ASSERT_TRUE(fake().knob("/search/associate", document));
    const Value answer = suggest("山 间");
    EXPECT_EQ(answer, Value(Array{Value("山 间"), Value(Array{Value("山间小路"), Value("山间")}),
                                  Value(Array{Value("1"), Value("0")}), Value(0), Value("")}));
    const auto asked = fake().requests("/search/associate");
    ASSERT_EQ(asked.size(), 1u);
    // Suggestions use the same encoding as searches, with the space as "%20", but the parameter is
    // "k" instead of "kw".
    EXPECT_EQ(asked[0].url, get_fullfilled_URL(cat() + "/search/associate?k=%E5%B1%B1%20%E9%97%B4"));
    const auto items = search()->getAssociationList();
    ASSERT_EQ(items.size(), 3u); // the untitled item is kept
    // The untitled item sits in the middle, so the answer's second title, "山间", is not the second
    // entry of this list. Positions in the two must not be mixed.
    EXPECT_EQ(items[1].key, "k2");
    EXPECT_EQ(items[1].title, "");
    EXPECT_FALSE(fs::exists(tmp() + "associate.xml"));

    // A failed download answers nothing; the list stays.
    ASSERT_TRUE(fake().knob("/search/associate", statusKnob(500)));
    call("reqKeywordAssociationList:", Value("x"));
    // No answer will come to wait for, so the test waits for the second request at the fake and
    // then lets the main loop settle.
    ASSERT_TRUE(mainLoopUntil([&] { return fake().hits("/search/associate") == 2; }));
    settle();
    EXPECT_EQ(screen().count("rspSearchAssociationResult:"), 1u);
    EXPECT_EQ(search()->getAssociationList().size(), 3u);
}

TEST_F(Search, AModuleWithoutSearchTabsRefusesSearchesAndSuggestsAtTheBuiltInAddress) {
    ASSERT_TRUE(fake().reset());
    const size_t hotAnswers = screen().count("rspSearchHotKeywords:");
    // This object is built directly and gets no tabs, unlike the loaded module, so it has no page
    // to ask for hot keywords and no search address.
    CSearch bare;
    // The return value is 0 here and for the refused search below, so it does not tell a caller
    // that nothing was requested.
    EXPECT_EQ(bare.reqSearchHotKeywords(), 0);
    EXPECT_EQ(bare.reqSearchByKeyword("山间"), 0);
    EXPECT_TRUE(waitFor("rspSearchMovieResult:"));
    EXPECT_EQ(screen().of("rspSearchMovieResult:")[0], Value(Array{Value(""), Value(), Value(), Value(-1), Value("搜索失败")}));
    // The suggestions: empty while the fake holds the document, then the list.
    ASSERT_TRUE(fake().knob("/ac4pad.php", holdKnob()));
    EXPECT_EQ(bare.reqKeywordAssociationList("ab"), 0);
    ASSERT_TRUE(mainLoopUntil([&] { return fake().hits("/ac4pad.php") == 1; }));
    EXPECT_TRUE(bare.getAssociationList().empty());
    ASSERT_TRUE(fake().release("/ac4pad.php"));
    ASSERT_TRUE(waitFor("rspSearchAssociationResult:"));
    EXPECT_EQ(bare.getAssociationList().size(), 3u);
    settle();
    // SetUp already produced a hot-keyword answer, hence the comparison with the earlier count and
    // not with zero.
    EXPECT_EQ(screen().count("rspSearchHotKeywords:"), hotAnswers);
    const auto log = fake().log();
    // One entry in the whole log proves that neither the hot-keyword call nor the search reached
    // the fake.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].url, get_fullfilled_URL(cat() + "/ac4pad.php?k=ab"));

    // Two "search_hot" tabs: the first one's page.
    CSearch twice;
    for (const char *page : {"/search/", "/channel/movie/"}) {
        _MOVIE_DATA_MAIN_FRAME_TAB *tab = lm_new_tab();
        tab->tab_type = MAIN_FRAME_TAB_SEARCH;
        const std::string url = cat() + page;
        // The length passed is that of "search_hot", ten characters without an ending zero.
        vstring_copy_from_cstr(&tab->value, "search_hot", 10);
        vstring_copy_from_cstr(&tab->page_url, url.c_str(), static_cast<uint32_t>(url.size()));
        twice.putVectorSearchTabInfo(tab);
        // The tab is freed before the request below is made, so the module must not depend on the
        // tab or its strings after this call.
        lm_free_tab(tab);
    }
    twice.reqSearchHotKeywords();
    ASSERT_TRUE(mainLoopUntil([&] { return fake().hits("/search/") == 1; }));
    settle();
    EXPECT_EQ(fake().hits("/channel/movie/"), 0);
}

TEST_F(Search, ResultPostersByTheMachineName) {
    ASSERT_EQ(find("山间").at(3), Value(0));
    // The machine name selects the picture: "iPad3,1" gets the retina address and "iPad2,5" the
    // plain one. Movie 1004 has no retina address, so "iPad4,4" falls back to the plain one.
    const struct {
        const char *machine;
        int id;
        const char *fetched;
    } cases[] = {
        {"iPad3,1", 1001, "/pic/1001_retina.jpg"},
        {"iPad2,5", 1002, "/pic/1002.jpg"},
        {"iPad4,4", 1004, "/pic/1004.jpg"}, // no retina address
    };
    for (const auto &c : cases) {
        MachineName machine(c.machine);
        const size_t before = screen().count("rspSearchResultPoster:");
        // The call itself returns an empty text; the path follows in the callback, once the
        // picture is stored.
        EXPECT_EQ(call("reqSearchResourceThumbnail:", Value(Array{Value(""), Value(c.id)})), Value(""));
        ASSERT_TRUE(waitFor("rspSearchResultPoster:", before + 1)) << c.machine;
        const std::string path = tmp() + "movie/" + std::to_string(c.id) + "/pic/poster.jpg";
        EXPECT_EQ(screen().of("rspSearchResultPoster:").back(),
                  Value(Array{Value(""), Value(c.id), Value(path), Value(0)}));
        EXPECT_EQ(fake().hits(c.fetched), 1) << c.machine;
        EXPECT_TRUE(fs::exists(path));
        // The stored path now also fills index 0 of the item array, which was empty before the
        // fetch.
        EXPECT_EQ(get("getSearchResourceItemInfo:", Value(Array{Value(""), Value(c.id)})).at(0), Value(path));
    }
    // Asked again within 600 s: answered from the stored picture.
    settle();
    call("reqSearchResourceThumbnail:", Value(Array{Value(""), Value(1002)}));
    // Three answers came from the loop, so this is the fourth. The hit count for 1002 stays at one
    // although the screen is answered again.
    ASSERT_TRUE(waitFor("rspSearchResultPoster:", 4));
    EXPECT_EQ(fake().hits("/pic/1002"), 1);
    // A failed download: its status, and no path.
    ASSERT_TRUE(fake().knob("/pic/1005.jpg", statusKnob(404)));
    call("reqSearchResourceThumbnail:", Value(Array{Value(""), Value(1005)}));
    ASSERT_TRUE(waitFor("rspSearchResultPoster:", 5));
    EXPECT_EQ(screen().of("rspSearchResultPoster:").back(), Value(Array{Value(""), Value(1005), Value(""), Value(404)}));
    // An id in neither list asks for nothing.
    EXPECT_EQ(call("reqSearchResourceThumbnail:", Value(Array{Value(""), Value(77)})), Value(""));
    // Parameters of the wrong kind.
    EXPECT_TRUE(call("reqSearchResourceThumbnail:", Value(1001)).isNil());
    EXPECT_TRUE(get("getSearchResourceItemInfo:", Value(Array{Value("")})).isNil());
    // The text "1" is not converted to a number, although type 1 has movies in the current result.
    EXPECT_TRUE(get("getMovieByMovieType:", Value("1")).isNil());
}

// ---- module 16 ----

class Search2 : public CatalogueTest {
protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        for (const char *f : {"search_page_info.xml", "search_page_result.xml"})
            CVWX::CDataProxy::getInstance()->deleteBothFileAndRecord((tmp() + f).c_str());
        ASSERT_TRUE(CVWX::cv_loadModule(16));
        ASSERT_NE(module(), nullptr);
    }
    void TearDown() override {
        CatalogueTest::TearDown();
        CVWX::cv_unloadModule(16);
    }
    CSearch2 *module() { return CVWX::cv_getModule<CSearch2>(16); }
    std::string cat() { return fake().address("cat"); }
    // Works like the helpers of the first fixture, but the names of request and answer come from
    // the caller. A request without a parameter is named without the colon, as "reqSearchRcmmds"
    // is.
    Value ask(const char *req, const Value &param, const std::string &rsp) {
        const size_t before = screen().count(rsp);
        call(req, param);
        if (!waitFor(rsp, before + 1)) return Value("no answer");
        return screen().of(rsp).back();
    }
};

TEST_F(Search2, RecommendationsThenMoviesWithTheirPlacement) {
    EXPECT_EQ(module()->getRootUrl(), cat() + "/search/");
    // The result code comes first here, and each section is one flat array with its title in front
    // of its keywords, unlike the nested pairs of module 8.
    EXPECT_EQ(ask("reqSearchRcmmds", Value(), "rspSearchRcmmds:"),
              Value(Array{Value(0), Value(Array{Value("电影"), Value("山间小路"), Value("海边的风")}),
                          Value(Array{Value("电视剧"), Value("四季人家")})}));
    // The search address is taken from the recommendations document, so the recommendations are
    // requested before the first movie search.
    EXPECT_EQ(module()->getSearchUrl(), cat() + "/search/result?kw=");

    const Value movies = ask("reqSearchMovies:", Value("山 间"), "rspSearchMovies:");
    const auto asked = fake().requests("/search/result");
    ASSERT_EQ(asked.size(), 1u);
    // Module 16 adds "&x=2" after the encoded keyword, which module 8 does not send.
    EXPECT_EQ(asked[0].url, get_fullfilled_URL(cat() + "/search/result?kw=%E5%B1%B1%20%E9%97%B4&x=2"));
    ASSERT_EQ(movies.count(), 3u);
    EXPECT_EQ(movies.at(0), Value(0));
    ASSERT_EQ(movies.at(1).count(), 3u);
    // The layout is not that of module 8: the id leads at index 0, the title is at 3, the detail
    // address at 9 and the poster address at 15.
    EXPECT_EQ(movies.at(1).at(0),
              Value(Array{Value(1001), Value(0), Value(""), Value("山间小路"), Value("山间小路 的简介"), Value("2012"),
                          Value("导演1001"), Value("演员1001"), Value("一部作品"), Value(cat() + "/detail/1001.xml"),
                          Value("高清"), Value(8.5), Value(256), Value(1), Value(0), Value(cat() + "/pic/1001.jpg"),
                          Value(1)}));
    ASSERT_EQ(movies.at(2).count(), 2u); // "recommend_movie_list" lands in the hot movies
    EXPECT_EQ(movies.at(2).at(0).at(0), Value(1005));
    EXPECT_EQ(movies.at(2).at(1).at(3), Value("also recommended"));

    // A poster into the movie's picture folder.
    const Value poster = ask("reqSearchPoster:", Value(Array{Value(1004), Value(cat() + "/pic/1004.jpg")}),
                             "rspSearchPoster:");
    // The order is id, result code, path, while module 8 puts the path before the code.
    EXPECT_EQ(poster, Value(Array{Value(1004), Value(0), Value(tmp() + "movie/1004/pic/poster.jpg")}));
}

TEST_F(Search2, OnlyTheNewestOfThreePromptRequestsIsAnswered) {
    ASSERT_TRUE(fake().knob("/Ipad_word_relate", holdKnob()));
    for (const char *text : {"a", "b", "other"}) call("reqSearchPrompts:", Value(text));
    // Three hits show that the older requests do go out; it is their answers that are dropped.
    ASSERT_TRUE(mainLoopUntil([&] { return fake().hits("/Ipad_word_relate") == 3; }));
    EXPECT_TRUE(module()->gerSearchPrompts().empty());
    ASSERT_TRUE(fake().release("/Ipad_word_relate"));
    ASSERT_TRUE(waitFor("rspSearchPrompts:"));
    settle();
    // Comparing the whole list of answers also proves that there was only one, and its text
    // belongs to "other", the last request.
    EXPECT_EQ(screen().of("rspSearchPrompts:"), std::vector<Value>{Value(Array{Value(0), Value("海边的风")})});
    EXPECT_EQ(module()->gerSearchPrompts(), std::vector<std::string>{"海边的风"});
    std::vector<std::string> urls;
    for (const LoggedRequest &r : fake().requests("/Ipad_word_relate")) urls.push_back(r.url);
    // The requests may reach the fake in any order, so the address for "a" is searched for and not
    // expected at a fixed place.
    EXPECT_NE(std::find(urls.begin(), urls.end(), get_fullfilled_URL(cat() + "/Ipad_word_relate?key=a")), urls.end());
}

TEST_F(Search2, FailuresCarryTheirResult) {
    // This must succeed first, as it gives the module its search address; otherwise the movie
    // search below could not meet the 404 set for it.
    ASSERT_EQ(ask("reqSearchRcmmds", Value(), "rspSearchRcmmds:").at(0), Value(0));
    ASSERT_TRUE(fake().knob("/search/result", statusKnob(404)));
    // A failed movie search or prompt request answers with the code alone, so a caller must check
    // it before reading further elements. A poster answer has its code at index 1, after the id.
    EXPECT_EQ(ask("reqSearchMovies:", Value("x"), "rspSearchMovies:"), Value(Array{Value(404)}));
    ASSERT_TRUE(fake().knob("/pic/1004.jpg", statusKnob(404)));
    EXPECT_EQ(ask("reqSearchPoster:", Value(Array{Value(1004), Value(cat() + "/pic/1004.jpg")}), "rspSearchPoster:")
                  .at(1),
              Value(404));
    ASSERT_TRUE(fake().knob("/Ipad_word_relate", statusKnob(500)));
    EXPECT_EQ(ask("reqSearchPrompts:", Value("x"), "rspSearchPrompts:"), Value(Array{Value(500)}));
}

} // namespace
