// The home page against the demo service: its refreshes (only while it is
// the selected page, answered on every refresh), the loading time-out on the
// manual clock, the row identifiers, the logo, the pull-down offline, and
// the network-failed page of an offline start.
#include <chrono>
#include <fstream>
#include <sstream>

#include "app/browse/ChannelViewController.h"
#include "app/browse/MovieRcmmdViewController.h"
#include "app/browse/VarietyRcmmdViewController.h"
#include "app/shell/AppViewController.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "platform/foundation/date.h"
#include "platform/foundation/run_loop.h"
#include "platform/media/os_services.h"
#include "platform/ui/button.h"
#include "framework/CV/CVProtoCenter.h"
#include "logic/LMProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/ui/alert_view.h"
#include "rcmmd_world.h"

using platform::Value;

namespace browse_test {
namespace {

class HomePageRefresh : public HomePageSuite {
protected:
    static void SetUpTestSuite() {
        launchForHomePage();
        if (!made_) return;
        // A bound against a hang only: a busy machine can take well over
        // 20 s from the launch to the first row.
        if (!runUntil([] { return page() && page()->state() == 2 && row(0); }, 90)) {
            made_ = false;
            why_ = "the home page did not load (page state " +
                   (page() ? std::to_string(page()->state()) : std::string("none")) +
                   (row(0) ? ", first row shown)" : ", no first row)");
        }
        // Past the first refresh's advertising timer.
        runUntil([] { return false; }, 9);
    }
    void TearDown() override {
        CVCommonKits::killCurrentMessageBox();
        setNetwork(1);
        auto root = app_test::AppWorld::get().root();
        if (root && root->selectedPageCtrl() != page()) root->onTabbarBtnClick(Value(root->rcmmdBtn()));
        runUntil([] { return !page() || page()->state() != 1; }, 20);
        // The table at its top again: a test that scrolled down to a later
        // row would leave the first row's cell off screen for the next one.
        showRow(0);
        HomePageSuite::TearDown();
    }
    static int rowRequests() { return app_test::AppWorld::get().fake().hits("/rcmmd/"); }
    // The rows document as the module last stored it (host marks already
    // replaced), changed, served for the next refresh; the page refreshed and
    // its answer handled. false when the answer did not come.
    static bool refreshWithRows(const std::function<std::string(std::string)> &change) {
        std::ifstream in(std::string(cv_get_temporary_path()) + "rcmmd/index.xml");
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().empty()) return false;
        if (demoRows().empty()) demoRows() = text.str();
        Json::Value reply;
        reply["reply"] = change(text.str());
        if (!app_test::AppWorld::get().fake().knob("/rcmmd/", reply)) return false;
        const int before = reloads();
        page()->refresh();
        return app_test::AppWorld::get().runUntil(
            [&] { return page()->state() == 2 && reloads() > before; }, 20);
    }
    // The rows document first changed, as the demo served it.
    static std::string &demoRows() {
        static std::string text;
        return text;
    }
    // The demo's own rows again (served as they were: a conditional request
    // for the demo's older file would be answered "not modified", and the
    // module would keep the changed document).
    static bool restoreRows() {
        const bool answered = refreshWithRows([](const std::string &) { return demoRows(); });
        app_test::AppWorld::get().fake().reset();
        return answered;
    }
};

// Every refresh of the selected page asks again and is answered: the table
// reloads and the page is loaded again; the indicator shows while it loads.
TEST_F(HomePageRefresh, EveryRefreshIsAnsweredAndReloads) {
    for (int round = 0; round < 2; ++round) {
        const int before = reloads(), asked = rowRequests();
        page()->refresh();
        EXPECT_EQ(page()->state(), 1);
        EXPECT_TRUE(page()->loadingView());
        EXPECT_TRUE(page()->view()->viewWithTag(kCVActivityIndicatorViewTag)) << round;
        ASSERT_TRUE(runUntil([&] { return page()->state() == 2 && reloads() > before; })) << round;
        EXPECT_EQ(rowRequests(), asked + 1);
        EXPECT_FALSE(page()->view()->viewWithTag(kCVActivityIndicatorViewTag)) << round;
        EXPECT_TRUE(row(0)) << round;
    }
}

// A refresh while another page is selected sends nothing; the next showing
// of the home page refreshes at once, within the refresh interval.
TEST_F(HomePageRefresh, ARefreshWhileAnotherPageIsSelectedWaitsForTheHomePage) {
    auto root = app_test::AppWorld::get().root();
    root->onTabbarBtnClick(Value(root->shareBtn()));
    settle();
    ASSERT_NE(root->selectedPageCtrl(), page());
    const int asked = rowRequests();
    page()->refresh();
    EXPECT_TRUE(page()->needRefresh());
    EXPECT_EQ(page()->state(), 2);
    settle();
    EXPECT_EQ(rowRequests(), asked);
    root->onTabbarBtnClick(Value(root->rcmmdBtn()));
    settle();
    EXPECT_FALSE(page()->needRefresh());
    ASSERT_TRUE(runUntil([&] { return rowRequests() == asked + 1 && page()->state() == 2; }));
}

// No answer: at 60 s the indicator stops, the failure is reported and shown
// (visible and online), the state is 0 and the rows stay.
TEST_F(HomePageRefresh, WithoutAnAnswerTheIndicatorTimesOutAsAFailure) {
    Json::Value hold;
    hold["hold"] = true;
    ASSERT_TRUE(app_test::AppWorld::get().fake().knob("/rcmmd/", hold));
    auto rows = row(0);
    page()->refresh();
    settle();
    EXPECT_EQ(page()->state(), 1);
    auto &driver = app_test::AppWorld::get().driver();
    driver.advance(59);
    settle();
    EXPECT_EQ(page()->state(), 1);
    EXPECT_FALSE(CVCommonKits::getCurrentMessageBox());
    driver.advance(1.5);
    settle();
    EXPECT_EQ(page()->state(), 0);
    auto box = CVCommonKits::getCurrentMessageBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->message, "获取首页数据失败！");
    EXPECT_FALSE(page()->view()->viewWithTag(kCVActivityIndicatorViewTag));
    EXPECT_TRUE(runUntil([] { return app_test::AppWorld::get().reportLog().find("app_xml_failed") != std::string::npos; }, 10));
    ASSERT_TRUE(app_test::AppWorld::get().fake().release("/rcmmd/"));
    app_test::AppWorld::get().fake().reset();
    // The late answer is handled like any other.
    EXPECT_TRUE(runUntil([] { return page()->state() == 2; }));
}

// Each row has an identifier of its own: its template type and row number
// (template 7 keeps its number and is a cartoon row).
TEST_F(HomePageRefresh, RowsAreReusedOnlyForTheirOwnRowAndKind) {
    const struct {
        int64_t row;
        const char *identifier;
        const platform::Class *cell;
    } cases[] = {{0, "RcmmdCell-2-0", &VarietyRcmmdCell::staticClass()},
                 {1, "RcmmdCell-1-1", &MovieRcmmdCell::staticClass()},
                 {2, "RcmmdCell-0-2", &CartoonRcmmdCell::staticClass()},
                 {3, "RcmmdCell-7-3", &CartoonRcmmdCell::staticClass()}};
    for (const auto &c : cases) {
        ASSERT_TRUE(showRow(c.row)) << c.row;
        std::shared_ptr<platform::TableViewCell> found;
        for (const auto &cell : page()->tableViewVC()->tableView()->visibleCells())
            if (auto r = std::dynamic_pointer_cast<BaseRcmmdCell>(cell); r && r->baseRcmmdVC()->rcmmdIndex() == c.row) found = cell;
        ASSERT_TRUE(found) << c.row;
        EXPECT_EQ(found->reuseIdentifier(), c.identifier);
        EXPECT_TRUE(found->isMemberOf(*c.cell)) << c.row;
        EXPECT_EQ(found->backgroundColor(), platform::Color::hex(0xF5F5F5));
    }
    // A row beyond the tabs gets a plain cell.
    auto &table = *page()->tableViewVC()->tableView();
    auto plain = page()->tableViewVC()->tableView_cellForRowAtIndexPath(table, platform::IndexPath::forRow(9, 0));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->reuseIdentifier(), "corvane-lumo-default");
    EXPECT_FALSE(std::dynamic_pointer_cast<BaseRcmmdCell>(plain));
    // The table's place in its controller's view, and the row height.
    const platform::Rect own = page()->tableViewVC()->view()->frame();
    EXPECT_EQ(table.frame(), (platform::Rect{0, 46, own.size.width, own.size.height - 112}));
    // On the root page the table reaches down to the bottom bar: no empty band.
    auto root = app_test::AppWorld::get().root();
    if (root->selectedPageCtrl() == page()) {
        const platform::Rect tableInWindow = table.convertRectTo(table.bounds(), nullptr);
        const platform::Rect bar = root->vBottomFrame()->convertRectTo(root->vBottomFrame()->bounds(), nullptr);
        EXPECT_EQ(tableInWindow.maxY(), bar.minY());
    }
    EXPECT_EQ(page()->tableViewVC()->tableView_heightForRowAtIndexPath(table, platform::IndexPath::forRow(0, 0)), 646);
}

// An unchanged list rebuilds nothing: the same cell controllers after a
// reload of the row.
TEST_F(HomePageRefresh, AnUnchangedListKeepsItsCells) {
    auto r = showRow(1);
    ASSERT_TRUE(r);
    const auto before = r->rcmmdCellArray();
    r->reloadData();
    EXPECT_EQ(r->rcmmdCellArray(), before);
    // The cartoon row's title without id gets a new cell at every reload.
    auto cartoon = showRow(2);
    ASSERT_TRUE(cartoon);
    const auto cells = cartoon->rcmmdCellArray();
    cartoon->reloadData();
    ASSERT_EQ(cartoon->rcmmdCellArray().size(), cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i == 1) EXPECT_NE(cartoon->rcmmdCellArray()[i], cells[i]);
        else EXPECT_EQ(cartoon->rcmmdCellArray()[i], cells[i]) << i;
    }
    EXPECT_FALSE(cells[1]->view()->superview()); // the old one left its container
}

TEST_F(HomePageRefresh, TheLogoTakesTheFirstRowToTheTop) {
    showRow(3);
    auto &table = *page()->tableViewVC()->tableView();
    ASSERT_GT(table.contentOffset().y, 0);
    ASSERT_TRUE(page()->logoButton());
    app_test::AppWorld::get().driver().tap(*page()->logoButton());
    app_test::AppWorld::get().driver().advance(0.5);
    settle();
    EXPECT_EQ(table.contentOffset().y, 0);
    EXPECT_TRUE(runUntil([] { return app_test::AppWorld::get().reportLog().find("u11=share_logo_button") != std::string::npos; }, 10));
}

// Pulling the table down refreshes the page; the answer ends the pull-down
// and takes the indicator away.
TEST_F(HomePageRefresh, APullDownRefreshes) {
    showRow(0);
    const int asked = rowRequests(), before = reloads();
    app_test::AppWorld::get().driver().drag(platform::Point{512, 200}, platform::Point{512, 520}, 1.0);
    ASSERT_TRUE(runUntil([&] { return rowRequests() > asked; }, 10));
    ASSERT_TRUE(runUntil([&] {
        return page()->state() == 2 && reloads() > before && !page()->tableViewVC()->bRefreshHeaderLoading() &&
               !page()->view()->viewWithTag(kCVActivityIndicatorViewTag);
    }, 15)) << "state " << page()->state() << ", requests " << rowRequests() - asked;
}

// Pulling down offline ends at once with the message and changes nothing.
TEST_F(HomePageRefresh, APullDownOfflineOnlySaysSo) {
    setNetwork(0);
    const int asked = rowRequests();
    page()->tableViewVC()->refreshHeaderTriggered();
    auto box = CVCommonKits::getCurrentMessageBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->message, "网络未连接！");
    EXPECT_EQ(page()->state(), 2);
    settle();
    EXPECT_EQ(rowRequests(), asked);
    EXPECT_FALSE(page()->tableViewVC()->bRefreshHeaderLoading());
}

static std::string replacedOnce(std::string text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A new title at position 2 of a row replaces that cell only: the row's
// other titles keep their cell objects, the old cell left its container.
TEST_F(HomePageRefresh, ANewTitleAtPositionTwoReplacesOnlyThatCell) {
    auto movies = showRow(1);
    ASSERT_TRUE(movies);
    const auto before = movies->rcmmdCellArray();
    ASSERT_GE(before.size(), 4u);
    ASSERT_EQ(before[2]->movieData()->movieId(), 2008);
    ASSERT_TRUE(refreshWithRows([](std::string t) { return replacedOnce(t, "movie_id=\"2008\"", "movie_id=\"2998\""); }));
    movies = showRow(1);
    ASSERT_TRUE(movies);
    const auto after = movies->rcmmdCellArray();
    ASSERT_EQ(after.size(), before.size());
    // Position 3 holds the advertisement, placed again by every refresh.
    for (size_t i = 0; i < after.size(); ++i) {
        if (i == 2 || i == 3) continue;
        EXPECT_EQ(after[i], before[i]) << i;
    }
    EXPECT_NE(after[2], before[2]);
    EXPECT_EQ(after[2]->movieData()->movieId(), 2998);
    EXPECT_FALSE(before[2]->view()->superview());
    EXPECT_TRUE(after[2]->view()->superview());
    EXPECT_TRUE(restoreRows());
}

// A title's whole record taken out of a document.
static std::string withoutTitle(std::string text, const std::string &id) {
    const size_t at = text.find("<recommend_movie_info movie_id=\"" + id + "\"");
    if (at == std::string::npos) return text;
    static const std::string kEnd = "</recommend_movie_info>";
    const size_t end = text.find(kEnd, at);
    if (end != std::string::npos) text.erase(at, end + kEnd.size() - at);
    return text;
}

// A shorter list takes the cells past its end away: they leave the row's
// array and their containers, so that no old title or advertisement stays
// on screen to be tapped; the titles still listed keep their cells.
TEST_F(HomePageRefresh, AShorterListTakesTheCellsPastItsEndAway) {
    auto docu = showRow(3);
    ASSERT_TRUE(docu);
    const auto before = docu->rcmmdCellArray();
    ASSERT_EQ(before.size(), 3u);
    ASSERT_TRUE(before[1]->view()->superview() && before[2]->view()->superview());
    ASSERT_TRUE(refreshWithRows([](std::string t) { return withoutTitle(withoutTitle(t, "2025"), "2024"); }));
    docu = showRow(3);
    ASSERT_TRUE(docu);
    const auto after = docu->rcmmdCellArray();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[0]->movieData()->movieId(), 2023);
    for (size_t i : {1u, 2u}) EXPECT_FALSE(before[i]->view()->superview()) << i;
    // The demo's rows again: the two titles come back in new cells.
    ASSERT_TRUE(restoreRows());
    docu = showRow(3);
    ASSERT_TRUE(docu);
    ASSERT_EQ(docu->rcmmdCellArray().size(), 3u);
    EXPECT_EQ(docu->rcmmdCellArray()[2]->movieData()->movieId(), 2025);
    EXPECT_TRUE(docu->rcmmdCellArray()[2]->view()->superview());
}

// The same row with another template type gets a row of the new kind,
// under the identifier of the new type.
TEST_F(HomePageRefresh, ATemplateChangeOfARowGivesItTheNewKind) {
    ASSERT_TRUE(showRow(0));
    ASSERT_TRUE(std::dynamic_pointer_cast<VarietyRcmmdViewController>(row(0)));
    ASSERT_TRUE(refreshWithRows([](std::string t) {
        return replacedOnce(t, "value=\"hot\" template_type=\"2\"", "value=\"hot\" template_type=\"1\"");
    }));
    auto changed = showRow(0);
    ASSERT_TRUE(changed);
    EXPECT_TRUE(std::dynamic_pointer_cast<MovieRcmmdViewController>(changed));
    std::shared_ptr<platform::TableViewCell> found;
    for (const auto &cell : page()->tableViewVC()->tableView()->visibleCells())
        if (auto r = std::dynamic_pointer_cast<BaseRcmmdCell>(cell); r && r->baseRcmmdVC()->rcmmdIndex() == 0) found = cell;
    ASSERT_TRUE(found);
    EXPECT_EQ(found->reuseIdentifier(), "RcmmdCell-1-0");
    EXPECT_TRUE(found->isMemberOf(MovieRcmmdCell::staticClass()));
    // The document of the demo again: the variety row comes back.
    ASSERT_TRUE(restoreRows());
    EXPECT_TRUE(std::dynamic_pointer_cast<VarietyRcmmdViewController>(showRow(0)));
}

// How often a text stands in the service's report log.
static size_t reportCount(const std::string &text) {
    const std::string log = app_test::AppWorld::get().reportLog();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
}

// Puts another body in place of the logic's "getRcmmdInfos:" for the
// guard's life: the change gets the logic's own answer.
class RowsAnswerChanged {
public:
    explicit RowsAnswerChanged(std::function<Value(const Value &)> change)
        : original_(LMProtoCenter::staticClass().findMethod(kSel)) {
        auto original = original_;
        LMProtoCenter::staticClass()
            .addMethod(kSel, {[original, change](platform::Object &o, const Value &a) {
                               return change(original->fn(o, a));
                           },
                           true});
    }
    ~RowsAnswerChanged() {
        if (original_) LMProtoCenter::staticClass().addMethod(kSel, *original_);
    }
    RowsAnswerChanged(const RowsAnswerChanged &) = delete;
    RowsAnswerChanged &operator=(const RowsAnswerChanged &) = delete;

private:
    static inline const platform::Selector kSel{"getRcmmdInfos:"};
    std::shared_ptr<const platform::Method> original_;
};

// A tab info of five elements (no template type) gives a cartoon row under
// the identifier of type 0, and not the cell of the row's own type; the
// logic's full answer gives that row its own kind back.
TEST_F(HomePageRefresh, ATabInfoOfFiveElementsGivesACartoonRowOfTypeZero) {
    ASSERT_TRUE(showRow(1));
    auto &table = *page()->tableViewVC()->tableView();
    const auto path = platform::IndexPath::forRow(1, 0);
    {
        RowsAnswerChanged shortened([](const Value &tabs) {
            platform::Array out;
            for (size_t i = 0; i < tabs.count(); ++i) {
                platform::Array info;
                const Value one = tabs.at(i);
                for (size_t k = 0; k < one.count() && (i != 1 || k < 5); ++k) info.push_back(one.at(k));
                out.push_back(Value(std::move(info)));
            }
            return Value(std::move(out));
        });
        const Value tabs = cv_protoCallGet(platform::Selector("getRcmmdInfos:"), Value());
        ASSERT_GT(tabs.count(), 1u);
        ASSERT_EQ(tabs.at(1).count(), 5u);
        auto cell = page()->tableViewVC()->tableView_cellForRowAtIndexPath(table, path);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->reuseIdentifier(), "RcmmdCell-0-1");
        EXPECT_TRUE(cell->isMemberOf(CartoonRcmmdCell::staticClass()));
        // The rows the answer leaves whole keep their own type.
        auto first = page()->tableViewVC()->tableView_cellForRowAtIndexPath(table, platform::IndexPath::forRow(0, 0));
        ASSERT_TRUE(first);
        EXPECT_EQ(first->reuseIdentifier(), "RcmmdCell-2-0");
    }
    auto cell = page()->tableViewVC()->tableView_cellForRowAtIndexPath(table, path);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->reuseIdentifier(), "RcmmdCell-1-1");
    EXPECT_TRUE(cell->isMemberOf(MovieRcmmdCell::staticClass()));
}

// The logo with no tabs: the click is reported, the table stays where it
// was.
TEST_F(HomePageRefresh, TheLogoWithoutTabsReportsAndDoesNotScroll) {
    ASSERT_TRUE(showRow(3));
    auto &table = *page()->tableViewVC()->tableView();
    const platform::CGFloat offset = table.contentOffset().y;
    ASSERT_GT(offset, 0);
    const size_t before = reportCount("u11=share_logo_button");
    {
        RowsAnswerChanged none([](const Value &) { return Value(platform::Array{}); });
        ASSERT_EQ(cv_protoCallGet(platform::Selector("getRcmmdInfos:"), Value()).count(), 0u);
        ASSERT_TRUE(page()->logoButton());
        app_test::AppWorld::get().driver().tap(*page()->logoButton());
        app_test::AppWorld::get().driver().advance(0.5);
        settle();
        EXPECT_EQ(table.contentOffset().y, offset);
    }
    EXPECT_TRUE(runUntil([&] { return reportCount("u11=share_logo_button") == before + 1; }, 10));
    EXPECT_EQ(table.contentOffset().y, offset);
}

// A failed rows answer leaves state 0 in every case and is reported (the
// report reaches the service while the network is up); the message shows
// only while the page is visible and the network is up.
TEST_F(HomePageRefresh, TheFailureMessageShowsOnlyWhenVisibleAndOnline) {
    const struct {
        const char *name;
        bool visible;
        int network;
        bool message;
    } cases[] = {{"visible, online", true, 1, true},
                 {"visible, offline", true, 0, false},
                 {"another page selected, online", false, 1, false}};
    auto root = app_test::AppWorld::get().root();
    auto &fake = app_test::AppWorld::get().fake();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CVCommonKits::killCurrentMessageBox();
        ASSERT_EQ(root->selectedPageCtrl(), page());
        Json::Value failing;
        failing["hold"] = true;
        failing["status"] = 500;
        ASSERT_TRUE(fake.knob("/rcmmd/", failing));
        const size_t failures = reportCount("app_xml_failed");
        const int asked = rowRequests();
        page()->refresh();
        ASSERT_TRUE(runUntil([&] { return rowRequests() > asked; }, 20));
        if (!c.visible) {
            root->onTabbarBtnClick(Value(root->shareBtn()));
            settle();
            ASSERT_NE(root->selectedPageCtrl(), page());
        }
        setNetwork(c.network);
        ASSERT_TRUE(fake.release("/rcmmd/"));
        ASSERT_TRUE(runUntil([] { return page()->state() != 1; }, 20));
        EXPECT_EQ(page()->state(), 0);
        if (c.network != 0)
            EXPECT_TRUE(runUntil([&] { return reportCount("app_xml_failed") == failures + 1; }, 10));
        auto box = CVCommonKits::getCurrentMessageBox();
        if (c.message) {
            ASSERT_TRUE(box);
            EXPECT_EQ(box->message, "获取首页数据失败！");
        } else {
            EXPECT_FALSE(box) << (box ? box->message : std::string());
        }
        fake.reset();
        CVCommonKits::killCurrentMessageBox();
        setNetwork(1);
        if (root->selectedPageCtrl() != page()) {
            root->onTabbarBtnClick(Value(root->rcmmdBtn()));
            settle();
        }
        settle();
        // The rows again for the next case.
        if (page()->state() == 0) page()->refresh();
        ASSERT_TRUE(runUntil([] { return page()->state() == 2; }, 20)) << "state " << page()->state();
    }
}

// The jump button switches the channel bar to the channel its tag names and
// reports the tag; a tag past the channels switches nothing and still
// reports.
TEST_F(HomePageRefresh, TheJumpButtonSwitchesToItsChannelAndReportsItsTag) {
    auto root = app_test::AppWorld::get().root();
    auto variety = showRow(0);
    ASSERT_TRUE(variety);
    std::shared_ptr<platform::Button> jump;
    for (const auto &v : app_test::AppWorld::get().driver().viewsKindOf(platform::Button::staticClass(), variety->view()))
        if (v->tag() == 5) jump = std::static_pointer_cast<platform::Button>(v);
    ASSERT_TRUE(jump);
    app_test::AppWorld::get().driver().tap(*jump);
    settle();
    EXPECT_EQ(root->selectedPageCtrl(), std::static_pointer_cast<platform::ViewController>(root->channelCtrls()[5]));
    EXPECT_TRUE(runUntil([] { return app_test::AppWorld::get().reportLog().find("u11=more_btn") != std::string::npos; }, 10));
    EXPECT_NE(app_test::AppWorld::get().reportLog().find("u10=id1:channelID%20=%205&u11=more_btn"), std::string::npos);

    auto beyond = platform::Button::buttonWithType(platform::ButtonType::Custom);
    beyond->setTag(static_cast<int64_t>(root->channelCtrls().size()) + 3);
    variety->jumpBtnClicked(Value(beyond));
    settle();
    EXPECT_EQ(root->selectedPageCtrl(), std::static_pointer_cast<platform::ViewController>(root->channelCtrls()[5]));
    const std::string id = "u10=id1:channelID%20=%20" + std::to_string(root->channelCtrls().size() + 3) + "&u11=more_btn";
    EXPECT_TRUE(runUntil([&] { return app_test::AppWorld::get().reportLog().find(id) != std::string::npos; }, 10));
}

// Waits for the service's answers while the virtual clock hardly moves (a
// millisecond per turn of the main loop), so that the page's timers fire
// only when the test moves the clock.
static bool homeAnswered(const std::function<bool()> &done, double realSeconds = 20) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > realSeconds) return false;
        platform::RunLoop::main().runOnce(std::chrono::milliseconds(5));
        app_test::AppWorld::get().driver().advance(0.001);
    }
    return true;
}

static double homeNow() { return platform::Date::now().timeIntervalSince1970(); }

// Moves the virtual clock to `at` seconds after `origin`.
static void homeAdvanceTo(double origin, double at) {
    const double step = origin + at - homeNow();
    if (step > 0) app_test::AppWorld::get().driver().advance(step);
    platform::RunLoop::main().runOnce(std::chrono::milliseconds(5));
    app_test::AppWorld::get().driver().runUntilIdle();
}

// Each refresh starts an advertising timer of its own, never stopped: two
// refreshes 3 s apart, both answered, reload again at 8 s and at 11 s (the
// rows handled again each time the advertising wait ends).
TEST_F(HomePageRefresh, TwoRefreshesThreeSecondsApartRunTwoAdvertisingTimers) {
    // The timers of earlier refreshes run out first.
    homeAdvanceTo(homeNow(), 10);
    homeAnswered([] { return false; }, 0.5);
    const double origin = homeNow();
    int answered = reloads();
    page()->refresh();
    ASSERT_TRUE(homeAnswered([&] { return page()->state() == 2 && reloads() > answered; }));
    homeAnswered([] { return false; }, 0.5); // the advertising's own reload
    homeAdvanceTo(origin, 3);
    answered = reloads();
    page()->refresh();
    ASSERT_TRUE(homeAnswered([&] { return page()->state() == 2 && reloads() > answered; }));
    homeAnswered([] { return false; }, 0.5);
    ASSERT_LT(homeNow() - origin, 4) << "the answers took too much of the clock";
    const int afterAnswers = reloads();
    homeAdvanceTo(origin, 7.9);
    EXPECT_EQ(reloads(), afterAnswers);
    homeAdvanceTo(origin, 8.1);
    EXPECT_TRUE(homeAnswered([&] { return reloads() == afterAnswers + 1; }, 20));
    homeAdvanceTo(origin, 10.9);
    EXPECT_EQ(reloads(), afterAnswers + 1);
    homeAdvanceTo(origin, 11.1);
    EXPECT_TRUE(homeAnswered([&] { return reloads() == afterAnswers + 2; }, 20));
    homeAdvanceTo(origin, 30);
    EXPECT_EQ(reloads(), afterAnswers + 2);
}

// The rows answered at 10 s, after the advertising wait ran out at 8 s
// (the advertising document came first): one reload, the rows built with
// the advertisement in its place, and none from the timer.
TEST_F(HomePageRefresh, RowsAnsweredAfterTheAdvertisingWaitReloadOnce) {
    homeAdvanceTo(homeNow(), 10);
    homeAnswered([] { return false; }, 0.5);
    Json::Value hold;
    hold["hold"] = true;
    ASSERT_TRUE(app_test::AppWorld::get().fake().knob("/rcmmd/", hold));
    const int adsBefore = app_test::AppWorld::get().fake().hits("/ad/ipad4/show/ipadadtask.xml");
    const int rowsBefore = rowRequests();
    const double origin = homeNow();
    const int before = reloads();
    page()->refresh();
    ASSERT_TRUE(homeAnswered([&] {
        return app_test::AppWorld::get().fake().hits("/ad/ipad4/show/ipadadtask.xml") > adsBefore &&
               rowRequests() > rowsBefore;
    }));
    homeAdvanceTo(origin, 8.1);
    homeAnswered([] { return false; }, 0.3);
    EXPECT_EQ(reloads(), before);
    EXPECT_EQ(page()->state(), 1);
    homeAdvanceTo(origin, 10);
    ASSERT_TRUE(app_test::AppWorld::get().fake().release("/rcmmd/"));
    ASSERT_TRUE(homeAnswered([&] { return page()->state() == 2; }));
    homeAnswered([] { return false; }, 0.3);
    EXPECT_EQ(reloads(), before + 1);
    auto movies = showRow(1);
    ASSERT_TRUE(movies);
    ASSERT_GE(movies->rcmmdCellArray().size(), 4u);
    // The advertisement is in the list the rows were built from.
    EXPECT_EQ(movies->rcmmdCellArray()[3]->movieData()->name().value_or(""), "冬季特惠");
    homeAdvanceTo(origin, 30);
    EXPECT_EQ(reloads(), before + 1);
    app_test::AppWorld::get().fake().reset();
}

// The rows answered at 2 s and the advertising at 4 s: the table reloads
// with the rows, again when the advertisements are added, and once more
// when the advertising wait ends at 8 s (the rows handled again).
TEST_F(HomePageRefresh, RowsAtTwoAndAdvertisingAtFourReloadAtTwoFourAndEight) {
    homeAdvanceTo(homeNow(), 10);
    homeAnswered([] { return false; }, 0.5);
    const std::string ads = "/ad/ipad4/show/ipadadtask.xml";
    auto &fake = app_test::AppWorld::get().fake();
    Json::Value hold;
    hold["hold"] = true;
    ASSERT_TRUE(fake.knob("/rcmmd/", hold));
    ASSERT_TRUE(fake.knob(ads, hold));
    const int adsBefore = fake.hits(ads), rowsBefore = rowRequests();
    const double origin = homeNow();
    const int before = reloads();
    page()->refresh();
    ASSERT_TRUE(homeAnswered([&] { return fake.hits(ads) > adsBefore && rowRequests() > rowsBefore; }));
    homeAdvanceTo(origin, 2);
    ASSERT_TRUE(fake.release("/rcmmd/"));
    ASSERT_TRUE(homeAnswered([&] { return page()->state() == 2 && reloads() > before; }));
    homeAnswered([] { return false; }, 0.3);
    EXPECT_EQ(reloads(), before + 1);
    homeAdvanceTo(origin, 4);
    ASSERT_TRUE(fake.release(ads));
    EXPECT_TRUE(homeAnswered([&] { return reloads() == before + 2; }));
    homeAnswered([] { return false; }, 0.3);
    ASSERT_LT(homeNow() - origin, 7.5) << "the answers took too much of the clock";
    EXPECT_EQ(reloads(), before + 2);
    homeAdvanceTo(origin, 8.1);
    EXPECT_TRUE(homeAnswered([&] { return reloads() == before + 3; }));
    homeAdvanceTo(origin, 30);
    EXPECT_EQ(reloads(), before + 3);
    fake.reset();
}

// Each row's analytics page is named after its tab's value, begun and ended
// around its appearance.
TEST_F(HomePageRefresh, EachRowsAnalyticsPageIsNamedAfterItsTab) {
    const char *names[] = {"PageHome_hot", "PageHome_movie", "PageHome_anime", "PageHome_docu"};
    for (int64_t i = 0; i < 4; ++i) {
        auto r = showRow(i);
        ASSERT_TRUE(r) << i;
        platform::clearServiceRecords();
        r->viewWillAppear(false);
        r->viewWillDisappear(false);
        std::vector<std::string> calls;
        for (const auto &rec : platform::serviceRecords())
            if (rec.service == "analytics" && rec.name.rfind("PageHome_", 0) == 0) calls.push_back(rec.call + " " + rec.name);
        EXPECT_EQ(calls, (std::vector<std::string>{std::string("beginPage ") + names[i], std::string("endPage ") + names[i]}));
    }
}

// An offline start: the network-failed page over the rows, at the page's
// frame moved down 50 and 214 shorter; the first answer with the network
// back removes it.
class HomePageOfflineStart : public HomePageSuite {
protected:
    static void SetUpTestSuite() {
        app_test::LaunchScenario s;
        s.network = "";
        launchForHomePage(s);
        if (made_ && !runUntil([] { return page() && page()->isViewLoaded(); })) {
            made_ = false;
            why_ = "the home page did not show";
        }
    }
};

TEST_F(HomePageOfflineStart, TheFailedPageLiesOverTheRowsUntilAnAnswerOnline) {
    auto failed = page()->networkFailedViewController();
    ASSERT_TRUE(failed);
    // The page's frame when its view loaded (its layout's 1024 x 768), moved
    // down 50 and 214 shorter.
    EXPECT_EQ(failed->view()->frame(), (platform::Rect{0, 50, 1024, 768 - 214}));
    EXPECT_EQ(failed->view()->superview(), page()->view());
    EXPECT_EQ(failed->delegate(), page());
    // An answer while offline leaves it.
    page()->rspRefreshRcmmd(Value(-1));
    EXPECT_TRUE(page()->networkFailedViewController());
    CVCommonKits::killCurrentMessageBox();
    setNetwork(1);
    page()->Networkrefresh();
    ASSERT_TRUE(runUntil([] { return page()->state() == 2; }));
    EXPECT_FALSE(page()->networkFailedViewController());
    EXPECT_FALSE(failed->view()->superview());
}

} // namespace
} // namespace browse_test
