// The search screens: the page slider's geometry and snapping, the count
// line's text, the report escaping and the history rules by themselves;
// then, in the application launched against the demo service, the search
// page opened from a channel page (hot keywords, suggestions, the long
// shared text) and a search on the box page down to its results page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "app/browse/VideoOnlineController.h"
#include "app/search/CVCoreTextLabel.h"
#include "app/search/ChannelSlider.h"
#include "app/search/SearchResultsViewController.h"
#include "app/search/SearchViewController.h"
#include "app/search/SearchViewControllerList.h"
#include "app/shell/CVLMBgTouch.h"
#include "channel_world.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/strings.h"
#include "platform/ui/button.h"
#include "platform/ui/driver.h"
#include "platform/ui/label.h"

using namespace channel_test;
using platform::Value;

namespace {

class MarkSupplier : public platform::Object, public ChannelSliderDelegate {
public:
    MarkSupplier() {
        static const bool once = [] {
            for (const char *s : {"sliderBackgroundImageView:", "sliderButton:", "sliderPopoverButton:"})
                staticClass().declare(s);
            return true;
        }();
        (void)once;
    }
    std::shared_ptr<platform::ImageView> sliderBackgroundImageView(ChannelSlider &) override {
        auto v = std::make_shared<platform::ImageView>();
        v->setFrame(platform::Rect{0, 0, 8, 8});
        return v;
    }
    std::shared_ptr<platform::Button> sliderButton(ChannelSlider &) override {
        return std::make_shared<platform::Button>(platform::Rect{0, 0, 22, 22});
    }
    std::shared_ptr<platform::Button> sliderPopoverButton(ChannelSlider &) override {
        return std::make_shared<platform::Button>(platform::Rect{0, 0, 32, 32});
    }
    void sliderBeginValueChange_value(ChannelSlider &, float) override {}
    void sliderValueChanging_value(ChannelSlider &, float) override {}
    void sliderFinishValueChanged_value(ChannelSlider &, float) override {}
};

std::shared_ptr<ChannelSlider> slider(float pages, const std::shared_ptr<MarkSupplier> &d) {
    auto s = std::make_shared<ChannelSlider>(platform::Rect{0, 515, 1024, 20});
    s->setGapOfBackgroundCircleImage(16);
    s->setDelegate(d);
    s->setMaximumValue(pages);
    s->resize();
    return s;
}

TEST(SearchPieces, SliderMarksAreCentredAndAtMostTwenty) {
    auto d = std::make_shared<MarkSupplier>();
    auto five = slider(5, d);
    ASSERT_EQ(five->marks().size(), 5u);
    const float want[] = {480, 496, 512, 528, 544};
    for (size_t i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(five->marks()[i]->center().x, want[i]) << i;
    EXPECT_FLOAT_EQ(five->fact(), 16);

    auto thirty = slider(30, d);
    EXPECT_EQ(thirty->marks().size(), 20u);
    EXPECT_FLOAT_EQ(thirty->fact(), 16.f * 19 / 29);
    thirty->setCurrentValue(1);
    EXPECT_FLOAT_EQ(thirty->sliderButton()->center().x, thirty->leftPosition() + 16.f * 19 / 29);
    EXPECT_EQ(thirty->sliderButton()->titleForState(platform::kControlStateNormal), "2");

    auto one = slider(1, d);
    float index = 7;
    EXPECT_FLOAT_EQ(one->stepMarkerXCloseToX(600, &index), 0);
    EXPECT_FLOAT_EQ(index, 7) << "no step: the index stays";
}

TEST(SearchPieces, SliderSnapsToTheNextMarkOnlyWithinTwoPercent) {
    auto d = std::make_shared<MarkSupplier>();
    auto s = slider(5, d);
    struct Row {
        float fraction, index;
    } rows[] = {{0.99f, 3}, {0.97f, 2}, {0, 2}};
    for (const Row &r : rows) {
        float index = -1;
        s->stepMarkerXCloseToX(s->leftPosition() + (2 + r.fraction) * 16, &index);
        EXPECT_FLOAT_EQ(index, r.index) << r.fraction;
    }
    float index = -1;
    s->stepMarkerXCloseToX(2000, &index);
    EXPECT_FLOAT_EQ(index, 4) << "beyond the end stays on the last mark";
}

// What a finger on the slider tells its owner.
class SliderListener : public MarkSupplier {
public:
    SliderListener() {
        static const bool once = [] {
            for (const char *s : {"sliderBeginValueChange:value:", "sliderValueChanging:value:",
                                  "sliderFinishValueChanged:value:"})
                staticClass().declare(s);
            return true;
        }();
        (void)once;
    }
    void sliderBeginValueChange_value(ChannelSlider &, float) override { ++begun; }
    void sliderValueChanging_value(ChannelSlider &, float) override { ++moved; }
    void sliderFinishValueChanged_value(ChannelSlider &, float v) override {
        ++finished;
        finishedAt = v;
    }
    int begun = 0, moved = 0, finished = 0;
    float finishedAt = -1;
};

// A finger on the slider: one that begins outside the marks' rectangle is
// ignored for its whole course, even when it moves onto the marks; one that
// begins on them is heard begin, move and finish on the mark under it, and
// the pop-up goes 0.1 s after the finger leaves; a cancelled touch hides the
// pop-up and deselects the thumb at once, and reports no finish.
TEST(SearchSliderTouches, OnlyATouchBegunOnTheMarksIsHeardAndItsPopUpGoesAfterATenthOfASecond) {
    platform::Driver d;
    auto listener = std::make_shared<SliderListener>();
    auto s = slider(5, listener);
    d.window()->addSubview(s);
    d.runUntilIdle();
    const platform::Rect valid = s->rectValidTouch();
    const platform::CGFloat y = 515 + valid.midY();
    const platform::CGFloat onMark1 = s->leftPosition() + 16, onMark3 = s->leftPosition() + 48;
    const struct {
        const char *what;
        platform::CGFloat from, to;
        bool cancel;
        int begun, finished;
    } cases[] = {
        {"begun outside", valid.minX() - 20, onMark3, false, 0, 0},
        {"begun on the marks", onMark1, onMark3, false, 1, 1},
        {"cancelled", onMark1, onMark3, true, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        s->resetSlider();
        listener->begun = listener->moved = listener->finished = 0;
        d.touchDown(1, {c.from, y});
        EXPECT_EQ(s->sliderPopoverButton()->isHidden(), c.begun == 0);
        d.touchMove(1, {c.to, y});
        if (c.cancel) d.touchCancel(1);
        else d.touchUp(1, {c.to, y});
        EXPECT_EQ(listener->begun, c.begun);
        EXPECT_EQ(listener->moved, c.begun);
        EXPECT_EQ(listener->finished, c.finished);
        EXPECT_FALSE(s->sliderButton()->isSelected());
        if (c.finished) {
            EXPECT_FLOAT_EQ(listener->finishedAt, 3);
            EXPECT_FALSE(s->sliderPopoverButton()->isHidden()) << "the pop-up stays a moment";
            d.advance(0.05);
            EXPECT_FALSE(s->sliderPopoverButton()->isHidden());
            d.advance(0.06);
        }
        EXPECT_TRUE(s->sliderPopoverButton()->isHidden());
    }
}

TEST(SearchPieces, CountLineCutsTheKeywordAfterTwentyCharacters) {
    struct Row {
        std::string name, text;
        size_t nameLength;
    } rows[] = {
        {std::string(20, 'a'), "搜索“" + std::string(20, 'a') + "”,共13条结果", 20},
        {std::string(21, 'a'), "搜索“" + std::string(20, 'a') + "...”,共13条结果", 23},
        {"", "搜索“”,共13条结果", 0},
    };
    for (const Row &r : rows) {
        platform::Range range;
        EXPECT_EQ(CVCoreTextLabel::countText(r.name, 13, &range), r.text);
        EXPECT_EQ(range.location, 3u);
        EXPECT_EQ(range.length, r.nameLength);
    }
}

// The count line drawn: dark grey ink left and right of the keyword, the
// orange only over the keyword's columns.
TEST(SearchCountLine, OnlyTheKeywordIsOrange) {
    platform::Driver d;
    auto label = std::make_shared<CVCoreTextLabel>(platform::Rect{0, 0, 400, 30});
    label->setFont(platform::Font::systemFont(18));
    label->setBackgroundColor(platform::Color::whiteColor());
    label->setName("abcd");
    label->setNumber(13);
    d.window()->addSubview(label);
    d.runUntilIdle();
    const platform::ImagePtr shot = d.snapshot(*label);
    ASSERT_TRUE(shot);
    // Per column: orange ink (red well above blue), grey ink (dark, equal
    // channels), or none.
    std::vector<int> columns; // 0 none, 1 grey, 2 orange
    for (int x = 0; x < 400; ++x) {
        int kind = 0;
        for (int y = 0; y < 30; ++y) {
            const auto p = platform::Driver::pixelAt(*shot, {static_cast<platform::CGFloat>(x) + 0.5f,
                                                               static_cast<platform::CGFloat>(y) + 0.5f});
            if (p.r - p.b > 80) kind = 2;
            else if (kind == 0 && p.r < 200 && std::abs(p.r - p.g) < 12 && std::abs(p.g - p.b) < 12) kind = 1;
        }
        columns.push_back(kind);
    }
    const auto firstOrange = std::find(columns.begin(), columns.end(), 2);
    ASSERT_NE(firstOrange, columns.end()) << "no orange drawn";
    const auto lastOrange = std::find(columns.rbegin(), columns.rend(), 2).base() - 1;
    EXPECT_NE(std::find(columns.begin(), firstOrange, 1), firstOrange) << "grey before the keyword";
    EXPECT_NE(std::find(lastOrange + 1, columns.end(), 1), columns.end()) << "grey after the keyword";
    EXPECT_EQ(std::find(firstOrange, lastOrange, 1), lastOrange) << "grey inside the keyword's span";
}

TEST(SearchPieces, ReportDataEscapesReservedCharacters) {
    EXPECT_EQ(SearchViewControllerList::URLEncodedString("a&u2=1"), "a%26u2%3D1");
    EXPECT_EQ(SearchViewControllerList::URLEncodedString("演 示/?"), "%E6%BC%94%20%E7%A4%BA%2F%3F");
}

TEST(SearchPieces, HistoryKeepsFiveKeywordsAndMovesAnOldOneToTheTop) {
    auto page = std::make_shared<SearchViewControllerList>();
    for (const char *k : {"a", "b", "c", "d", "e", "f"}) page->addHistoryItemToArray(k);
    EXPECT_EQ(page->historyArray(), (std::vector<std::string>{"b", "c", "d", "e", "f"}));
    page->addHistoryItemToArray("c");
    EXPECT_EQ(page->historyArray(), (std::vector<std::string>{"b", "d", "e", "f", "c"}));
}

TEST(SearchPieces, ResultItemsOfAnotherLengthAreSkipped) {
    platform::Array item(19, Value(""));
    item[1] = Value("名字");
    item[3] = Value(7.5);
    item[17] = Value(102);
    item[18] = Value(2001);
    auto m = SearchResultsViewController::movieFromItem(Value(item));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->movieId(), 2001);
    EXPECT_EQ(m->movieType(), 102);
    item.pop_back();
    EXPECT_FALSE(SearchResultsViewController::movieFromItem(Value(item)));
    EXPECT_EQ(SearchResultsViewController::typeName(103), "MTV");
    EXPECT_EQ(SearchResultsViewController::typeName(42), "42");
}

// The history the search page stored in the user defaults.
std::vector<std::string> searchListStoredForTest() {
    std::vector<std::string> out;
    const Value stored = platform::UserDefaults::standard().objectForKey(SearchViewControllerList::kHistoryKey);
    if (stored.isArray())
        for (size_t i = 0; i < stored.count(); ++i) out.push_back(stored.at(i).stringValue());
    return out;
}

class SearchRoad : public ChannelSuite {
protected:
    static void SetUpTestSuite() { launchForChannels(); }
};

TEST_F(SearchRoad, TheChannelSearchButtonOpensThePageWithHotKeywordsAndSuggestions) {
    VideoOnlineController::resetSharedSearch();
    platform::UserDefaults::standard().removeObject(SearchViewControllerList::kHistoryKey);
    auto page = openChannel(3);
    ASSERT_TRUE(page);
    page->onSearchBtnClick(Value());
    auto search = VideoOnlineController::sharedSearchController();
    ASSERT_TRUE(search);
    EXPECT_TRUE(search->isShown());
    EXPECT_EQ(search->loadingState(), 1u);
    ASSERT_TRUE(waitFor([&] { return search->loadingState() == 2; }));
    EXPECT_FALSE(search->hotSearchMovieArray().empty());
    EXPECT_EQ(search->hotSearchMovieArray(), search->hotSearchResultsArray());

    // Typing: 30 characters ask, 31 are cut to 29 and ask nothing.
    const size_t before = requestPaths("/search/associate").size();
    search->SearchText()->setText(std::string(30, 'q'));
    search->SearchTextChanged(Value(std::static_pointer_cast<platform::Object>(search->SearchText())));
    ASSERT_TRUE(waitFor([&] { return requestPaths("/search/associate").size() == before + 1; }));
    search->SearchText()->setText(std::string(31, 'q'));
    search->SearchTextChanged(Value(std::static_pointer_cast<platform::Object>(search->SearchText())));
    EXPECT_EQ(search->SearchText()->text(), std::string(29, 'q'));
    settle();
    EXPECT_EQ(requestPaths("/search/associate").size(), before + 1);
    // An input method still composing sends nothing.
    search->SearchText()->setText("");
    search->SearchText()->setMarkedText("yu");
    ASSERT_GT(search->SearchText()->markedTextRange().length, 0u);
    search->SearchTextChanged(Value(std::static_pointer_cast<platform::Object>(search->SearchText())));
    settle();
    EXPECT_EQ(requestPaths("/search/associate").size(), before + 1);
    search->SearchText()->unmarkText();
    search->SearchText()->setText("");

    // Suggestions from the demo titles, the VIP title marked.
    search->SearchText()->setText("雨");
    search->SearchTextChanged(Value(std::static_pointer_cast<platform::Object>(search->SearchText())));
    ASSERT_TRUE(waitFor([&] { return search->hotSearchMovieArray() == std::vector<std::string>{"雨夜来信"}; }));
    EXPECT_EQ(search->hotSearchMovieVipArray(), std::vector<std::string>{"0"});
    search->clickdelete(Value());
    EXPECT_EQ(search->hotSearchMovieArray(), search->hotSearchResultsArray());

    // Typed as a user types: only the newest text's suggestions show.
    auto typed = [&](const std::string &text) {
        search->SearchText()->setText(text);
        search->SearchTextChanged(Value(std::static_pointer_cast<platform::Object>(search->SearchText())));
    };
    for (const char *text : {"演", "演示", "演", "", "小"}) typed(text);
    const std::vector<std::string> small{"小城故事集", "月光小镇"};
    ASSERT_TRUE(waitFor([&] { return search->hotSearchMovieArray() == small; }));
    EXPECT_EQ(search->hotSearchMovieVipArray(), (std::vector<std::string>{"0", "1"}));
    const auto asked = requestPaths("/search/associate");
    EXPECT_NE(asked.back().find("k=%E5%B0%8F"), std::string::npos) << "the newest text went last";
    search->dismissOnTapOtherWhere();
}

// The search page's history rows, with real touches: a left swipe shows
// that row's delete button only, and a catcher over the page lets nothing
// but that button through (a tap on another row launches nothing and hides
// the button again); the button deletes its own keyword from the list and
// from the user defaults, and takes the catcher away with it. A swipe on a hot keyword row, in edit mode or
// while the field holds text shows nothing. The edit button turns into the
// clear button; the next appearance leaves edit mode; clear empties the
// history at once, without a confirmation.
TEST_F(SearchRoad, HistoryRowsSwipeToDeleteEditAndClear) {
    VideoOnlineController::resetSharedSearch();
    auto &defaults = platform::UserDefaults::standard();
    // Oldest first, as stored.
    defaults.setObject(SearchViewControllerList::kHistoryKey,
                       Value(platform::Array{Value("旧词"), Value("中词"), Value("新词")}));
    auto page = openChannel(3);
    ASSERT_TRUE(page);
    page->onSearchBtnClick(Value());
    auto search = VideoOnlineController::sharedSearchController();
    ASSERT_TRUE(search);
    ASSERT_TRUE(waitFor([&] { return search->loadingState() == 2; }));
    ASSERT_EQ(search->historyArray(), (std::vector<std::string>{"旧词", "中词", "新词"}));
    auto table = search->TableView();
    ASSERT_TRUE(table);
    table->reloadData();
    table->layoutIfNeeded();
    ASSERT_EQ(table->numberOfSections(), 2);
    ASSERT_EQ(table->numberOfRowsInSection(0), 3);
    ASSERT_GT(table->numberOfRowsInSection(1), 0);
    auto cellAt = [&](int64_t section, int64_t row) {
        table->layoutIfNeeded();
        return table->cellForRowAtIndexPath(platform::IndexPath::forRow(row, section));
    };
    auto deleteButton = [](const std::shared_ptr<platform::TableViewCell> &cell) {
        return cell ? cell->viewWithTag(110) : nullptr;
    };
    // The delete buttons that show, by the label of their row.
    auto shownDeletes = [&] {
        std::vector<std::string> shown;
        for (const auto &cell : table->visibleCells())
            if (auto b = deleteButton(cell); b && !b->isHidden()) {
                auto label = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(100));
                shown.push_back(label ? label->text() : "?");
            }
        return shown;
    };
    auto swipeLeft = [&](const std::shared_ptr<platform::TableViewCell> &cell) {
        ASSERT_TRUE(cell);
        driver().swipe(driver().centerOf(*cell), platform::kSwipeDirectionLeft);
        settle();
    };
    const size_t launchesBefore = requestPaths("/search/result").size();

    // A hot keyword row: nothing.
    swipeLeft(cellAt(1, 0));
    EXPECT_TRUE(shownDeletes().empty());
    EXPECT_FALSE(search->bgTouchBtn());

    // The second history row ("中词"): its button only, the catcher laid.
    swipeLeft(cellAt(0, 1));
    EXPECT_EQ(shownDeletes(), std::vector<std::string>{"中词"});
    ASSERT_TRUE(search->bgTouchBtn());
    EXPECT_TRUE(search->bgTouchBtn()->superview());
    // A tap on another history row reaches the catcher only: the button
    // hides, the catcher goes, nothing is searched and the page stays.
    driver().tap(*cellAt(0, 0));
    settle();
    EXPECT_TRUE(shownDeletes().empty());
    EXPECT_FALSE(search->bgTouchBtn());
    EXPECT_TRUE(search->isShown());
    EXPECT_EQ(search->historyArray().size(), 3u);
    settle();
    EXPECT_EQ(requestPaths("/search/result").size(), launchesBefore);

    // The newest keyword's row swiped, its button taken: that keyword
    // leaves the list and the user defaults, the others keep their order.
    swipeLeft(cellAt(0, 0));
    EXPECT_EQ(shownDeletes(), std::vector<std::string>{"新词"});
    auto button = deleteButton(cellAt(0, 0));
    ASSERT_TRUE(button);
    ASSERT_FALSE(button->isHidden());
    driver().tap(*button);
    settle();
    EXPECT_EQ(search->historyArray(), (std::vector<std::string>{"旧词", "中词"}));
    EXPECT_EQ(searchListStoredForTest(), (std::vector<std::string>{"旧词", "中词"}));
    EXPECT_EQ(table->numberOfRowsInSection(0), 2);
    EXPECT_TRUE(shownDeletes().empty());
    EXPECT_EQ(requestPaths("/search/result").size(), launchesBefore);
    // The catcher went with the deletion: the very next tap (the header's
    // edit button below) reaches what it lands on.
    EXPECT_FALSE(search->bgTouchBtn());

    // The header's edit and clear buttons.
    auto headerButton = [&](int64_t tag) -> std::shared_ptr<platform::View> {
        for (const auto &v : driver().viewsKindOf(platform::Button::staticClass(), table))
            if (v->tag() == tag && v->window()) return v;
        return nullptr;
    };
    auto edit = headerButton(101), clear = headerButton(102);
    ASSERT_TRUE(edit && clear);
    EXPECT_FALSE(edit->isHidden());
    EXPECT_TRUE(clear->isHidden());
    driver().tap(*edit);
    settle();
    EXPECT_TRUE(search->isEditStatus());
    EXPECT_TRUE(edit->isHidden());
    EXPECT_FALSE(clear->isHidden());
    // In edit mode a swipe shows nothing.
    swipeLeft(cellAt(0, 0));
    EXPECT_TRUE(shownDeletes().empty());
    EXPECT_FALSE(search->bgTouchBtn());

    // Closed and opened again: edit mode is over, the edit button shows.
    search->dismissOnTapOtherWhere();
    driver().advance(0.5);
    settle();
    ASSERT_FALSE(search->isShown());
    page->onSearchBtnClick(Value());
    settle();
    ASSERT_TRUE(search->isShown());
    EXPECT_FALSE(search->isEditStatus());
    table->layoutIfNeeded();
    edit = headerButton(101);
    clear = headerButton(102);
    ASSERT_TRUE(edit && clear);
    EXPECT_FALSE(edit->isHidden());
    EXPECT_TRUE(clear->isHidden());

    // With text in the field the rows are suggestions: a swipe shows nothing.
    search->SearchText()->setText("雨");
    search->SearchTextChanged(Value(std::static_pointer_cast<platform::Object>(search->SearchText())));
    ASSERT_TRUE(waitFor([&] { return search->hotSearchMovieArray() == std::vector<std::string>{"雨夜来信"}; }));
    table->layoutIfNeeded();
    ASSERT_EQ(table->numberOfSections(), 1);
    swipeLeft(cellAt(0, 0));
    EXPECT_TRUE(shownDeletes().empty());
    EXPECT_FALSE(search->bgTouchBtn());
    search->clickdelete(Value());
    settle();
    ASSERT_EQ(table->numberOfSections(), 2);

    // Edit, then clear: the history is gone at once, list and defaults.
    driver().tap(*headerButton(101));
    settle();
    ASSERT_TRUE(search->isEditStatus());
    clear = headerButton(102);
    ASSERT_TRUE(clear);
    driver().tap(*clear);
    settle();
    EXPECT_FALSE(search->isEditStatus());
    EXPECT_TRUE(search->historyArray().empty());
    EXPECT_TRUE(searchListStoredForTest().empty());
    EXPECT_EQ(table->numberOfSections(), 1);
    EXPECT_FALSE(headerButton(101));
    EXPECT_FALSE(CVCommonKits::getCurrentMessageBox());
    EXPECT_EQ(requestPaths("/search/result").size(), launchesBefore);
    search->dismissOnTapOtherWhere();
    driver().advance(0.5);
    settle();
}

TEST_F(SearchRoad, ALongSharedTextIsSearchedWhole) {
    VideoOnlineController::resetSharedSearch();
    auto page = openChannel(3);
    ASSERT_TRUE(page);
    const std::string longText = std::string(30, 'x') + "演示演示演示";
    page->setSearchPageText(longText);
    page->onSearchBtnClick(Value());
    auto search = VideoOnlineController::sharedSearchController();
    ASSERT_TRUE(search);
    EXPECT_EQ(search->SearchText()->text(), std::string(29, 'x') + "...");
    EXPECT_EQ(search->searchFieldText(), longText);
    search->textFieldShouldReturn(*search->SearchText());
    EXPECT_EQ(search->historyArray().back(), longText);
    EXPECT_EQ(VideoOnlineController::sharedSearchKeyword(), std::optional<std::string>(longText));
    auto box = SearchViewControllerList::sharedSearchViewControllerInstance();
    ASSERT_TRUE(waitFor([&] { return box->searchLoadingState() != 1; }));
    box->backButton(Value());
    settle();
}

TEST_F(SearchRoad, TheBoxPageSearchesTheTrimmedKeywordAndShowsTabsOfResults) {
    // The box page is reached through the keyword page, whose hot-keyword
    // document gives the search its address (before it a search is
    // answered with an error at once).
    VideoOnlineController::resetSharedSearch();
    auto page = openChannel(3);
    ASSERT_TRUE(page);
    page->onSearchBtnClick(Value());
    auto search = VideoOnlineController::sharedSearchController();
    ASSERT_TRUE(search);
    ASSERT_TRUE(waitFor([&] { return search->loadingState() == 2; }));
    search->dismissOnTapOtherWhere();
    settle();

    auto box = SearchViewControllerList::sharedSearchViewControllerInstance();
    box->view();
    box->Searchtext(Value("  演示\t"));
    EXPECT_EQ(box->searchLoadingState(), 1);
    box->Searchtext(Value("other"));
    ASSERT_TRUE(waitFor([&] { return box->searchLoadingState() == 2; }));
    const auto asked = requestPaths("/search/result");
    ASSERT_FALSE(asked.empty());
    EXPECT_NE(asked.back().find("kw=%E6%BC%94%E7%A4%BA"), std::string::npos) << asked.back();
    EXPECT_EQ(asked.back().find("other"), std::string::npos);
    auto results = box->currentResultsPage();
    ASSERT_TRUE(results);
    ASSERT_TRUE(results->searchResultsSegmentControl());
    auto tabs = results->searchResultsSegmentControl();
    ASSERT_GT(tabs->numberOfSegments(), 2);
    EXPECT_EQ(tabs->segmentAtIndex(0)->titleForState(platform::kControlStateNormal), "全部(30)");
    EXPECT_EQ(tabs->segmentAtIndex(1)->titleForState(platform::kControlStateNormal), "电影(13)");
    EXPECT_EQ(results->searchMoviesArray().size(), 30u);
    ASSERT_TRUE(results->bottomSlider());
    EXPECT_FALSE(results->bottomSlider()->isHidden());
    EXPECT_EQ(results->bottomSlider()->marks().size(), 3u);
    EXPECT_FALSE(box->numbersOfSearchResults()->isHidden());
    EXPECT_EQ(box->numbersOfSearchResults()->number(), 30u);
    // A tab of at most 12 titles fills one page: the slider hides; the
    // first tab again shows it with its marks.
    ASSERT_EQ(tabs->segmentAtIndex(3)->titleForState(platform::kControlStateNormal), "综艺(2)");
    tabs->setSelectedSegmentIndex(3);
    settle();
    EXPECT_EQ(results->searchMoviesArray().size(), 2u);
    EXPECT_TRUE(results->bottomSlider()->isHidden());
    tabs->setSelectedSegmentIndex(0);
    settle();
    EXPECT_EQ(results->searchMoviesArray().size(), 30u);
    EXPECT_FALSE(results->bottomSlider()->isHidden());
    EXPECT_EQ(results->bottomSlider()->marks().size(), 3u);

    // A keyword that finds nothing: the recommended titles, no tabs.
    box->Searchtext(Value("演示推荐"));
    ASSERT_TRUE(waitFor([&] { return box->searchLoadingState() == 2; }));
    results = box->currentResultsPage();
    ASSERT_TRUE(results);
    EXPECT_EQ(results->recommendMoviesArray().size(), 6u);
    EXPECT_EQ(results->searchResultsSegmentControl()->numberOfSegments(), 0);
}

} // namespace
