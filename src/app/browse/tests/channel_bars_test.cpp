// The channel page's order and quick-filter bars, the classification
// panel and the choices made in them; the VIP channel's login gate; the
// pages offline.
#include "channel_world.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/button.h"
#include "platform/ui/driver.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "widgets/UIView+x.h"

using namespace channel_test;
using platform::Array;
using platform::Value;

namespace {

// Runs the bar tests against one launched application. Each test starts online with the fake
// server reset, and loaded gives it a channel page whose own loading requests are already cleared
// away.
class ChannelBars : public ChannelSuite {
protected:
    // The launch happens once for the whole suite, so a network setting, message box or open panel
    // left by one test would reach the next.
    static void SetUpTestSuite() { launchForChannels(); }
    void SetUp() override {
        ChannelSuite::SetUp();
        // Puts the network back, whatever an earlier test such as the offline one left behind.
        setNetwork("eth0");
        app_test::AppWorld::get().fake().reset();
    }
    static std::shared_ptr<ChannelViewController> loaded(size_t index) {
        auto page = openChannel(index);
        // A page already in state 2 needs no request, and the wait runs only if the page accepted
        // one. The reset after settling means a test's later look at the request paths finds only
        // what the test itself caused.
        if (page && page->state() != 2 && page->reqChannelMovieDataForce()) waitLoaded(page);
        settle();
        app_test::AppWorld::get().fake().reset();
        return page;
    }
    // The condition never holds, so the wait uses its full time. Tests call it before checking
    // that something did not happen, which gives a late request or report the chance to show up.
    static void pause(double seconds = 0.5) { waitFor([] { return false; }, seconds); }
};

TEST_F(ChannelBars, TheOrderBarStandsRightAlignedInTheContentColumn) {
    struct Row {
        size_t channel;
        int segments;
    };
    // One channel for each possible length of the bar here, from one to three segments.
    for (const Row &r : {Row{kDocumentary, 1}, Row{kYule, 2}, Row{kDyy, 3}}) {
        SCOPED_TRACE(r.segments);
        auto page = loaded(r.channel);
        auto bar = page->orderSegmentedBar();
        ASSERT_EQ(bar->numberOfSegments(), r.segments);
        EXPECT_FALSE(bar->isHidden());
        // (1024 + 960) / 2 = 992 is the right edge of a 960 wide column centred in a 1024 wide
        // screen. The bar ends 3 before it, at 989, so a bar 200 wide starts at 789.
        EXPECT_FLOAT_EQ(left(*bar), (1024 + 960) / 2.0f - 3 - width(*bar));
        auto strip = bar->viewWithTag(201), end = bar->viewWithTag(202);
        ASSERT_TRUE(strip && end);
        // With a bar 200 wide and an end 10 wide, the end starts at 189 and the strip is 179 wide,
        // which leaves one end's width free for the left side.
        EXPECT_FLOAT_EQ(left(*end), width(*bar) - width(*end) - 1);
        EXPECT_FLOAT_EQ(width(*strip), left(*end) - width(*end));
        // The segment titles must follow the page's option list, where element 0 of an option is
        // its title.
        for (int i = 0; i < r.segments; ++i)
            EXPECT_EQ(bar->segmentAtIndex(i)->titleForState(platform::kControlStateNormal),
                      page->orderSegmented()->options[static_cast<size_t>(i)].at(0).stringValue());
        EXPECT_EQ(bar->selectedSegmentIndex(), page->orderSegmented()->selectedOptionIndex);
    }
}

TEST_F(ChannelBars, TheQuickBarMakesRoomForTheClassificationButtonWhenItShows) {
    // The two channels differ in whether the button shows, and that changes the width of the bar's
    // background but not where the bar stands.
    for (size_t channel : {kYule, kLesson}) {
        auto page = loaded(channel);
        auto bar = page->quickSegmentedBar();
        auto button = page->classifyFilterBtn();
        const bool withButton = channel == kYule;
        SCOPED_TRACE(withButton ? "with the button" : "without");
        EXPECT_EQ(button->isHidden(), !withButton);
            EXPECT_EQ(button->titleForState(platform::kControlStateNormal), "筛选");
        EXPECT_FLOAT_EQ(left(*bar), 32);
        EXPECT_FLOAT_EQ(top(*bar), top(*page->orderSegmentedBar()));
        // The button is placed at the bar's right edge in both cases, also while it is hidden.
        EXPECT_FLOAT_EQ(left(*button), right(*bar));
        EXPECT_FLOAT_EQ(top(*button), top(*bar) + 3);
        auto strip = bar->viewWithTag(201), end = bar->viewWithTag(202);
        ASSERT_TRUE(strip && end);
        if (withButton) {
            // With the button the strip runs on behind it: bar 400, button 80 and ends of 10 give
            // 400 + 80 - 20 + 5 = 465. Without it the same bar gives 400 - 20 = 380, and the end
            // overlaps the strip by 2.
            EXPECT_FLOAT_EQ(width(*strip), width(*bar) + width(*button) - 2 * width(*end) + 5);
            EXPECT_FLOAT_EQ(left(*end), right(*strip));
        } else {
            EXPECT_FLOAT_EQ(width(*strip), width(*bar) - 2 * width(*end));
            EXPECT_FLOAT_EQ(left(*end), right(*strip) - 2);
        }
        // The end lies under the last segment's title: it is of the strip's
        // colour, so no band of another grey crosses the title.
        auto stripPicture = std::dynamic_pointer_cast<platform::ImageView>(strip);
        auto endPicture = std::dynamic_pointer_cast<platform::ImageView>(end);
        ASSERT_TRUE(stripPicture && endPicture && stripPicture->image() && endPicture->image());
        EXPECT_EQ(platform::Driver::pixelAt(*endPicture->image(), {2, 2}),
                  platform::Driver::pixelAt(*stripPicture->image(), {2, 2}));
    }
}

TEST_F(ChannelBars, ThePanelHasARowForEveryGroupOfMoreThanOneOption) {
    auto page = loaded(kYule);
    auto button = page->classifyFilterBtn();
    page->onClassificationFilterBtnClick(Value(button));
    auto panel = page->channelFilterPanel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(button->isSelected());
    // Four groups of 35 make 140, so the panel is 174 high although only three rows are drawn.
    const float H = 4 * 35; // every group counts, also the one without a row
    const platform::Rect b = button->convertRectTo(button->frame(), page->view().get());
    EXPECT_EQ(panel->frame(), (platform::Rect{35, std::floor(b.maxY()), 954, H + 34}));
    const auto &parts = panel->subviews();
    // This check is fatal, so the indexing below cannot run past a shorter list.
    ASSERT_GE(parts.size(), 7u);
    // Parts 0 to 3 are the panel's frame pieces, placed by running sums: 7 + 6 = 13 starts the
    // body, and 13 + 140 = 153 starts the bottom piece. Part 1 follows the button, 7 to the right
    // of its left edge. The rows come after them, from part 4.
    EXPECT_EQ(parts[0]->frame(), (platform::Rect{0, 7, 954, 6}));
    EXPECT_EQ(parts[1]->frame(), (platform::Rect{button->frame().origin.x + 7, 0, 14, 9}));
    EXPECT_EQ(parts[2]->frame(), (platform::Rect{0, 13, 954, H}));
    EXPECT_EQ(parts[3]->frame(), (platform::Rect{0, 13 + H, 954, 28}));
    // Rows: type, area and lang (year has one option), stacked from y 14.
    ASSERT_EQ(parts.size(), 7u);
    const std::vector<std::string> labels = {"类型：", "地区：", "语言："};
    // Each row has to begin where the one before it ends, so y is carried from row to row instead
    // of being computed from a fixed height.
    float y = 14;
    for (size_t r = 0; r < 3; ++r) {
        auto row = parts[4 + r];
        SCOPED_TRACE(labels[r]);
        EXPECT_EQ(row->frame().origin, (platform::Point{10, y}));
        y = bottom(*row);
        EXPECT_EQ(std::dynamic_pointer_cast<platform::Label>(row->viewWithTag(100))->text(), labels[r]);
        // The strip has one segment fewer than its group has options: type and area with three
        // options give two segments, lang with two gives one.
        auto strip = std::dynamic_pointer_cast<CVSegmentedControl>(row->viewWithTag(102));
        auto all = std::dynamic_pointer_cast<platform::Button>(row->viewWithTag(101));
        // Option 0 is the all-options button; the strip holds the others.
        EXPECT_EQ(strip->numberOfSegments(), r == 2 ? 1 : 2);
        // type and area choose option 0; lang chooses nothing.
        EXPECT_EQ(all->isSelected(), r != 2);
        // No strip segment is marked in any row: where option 0 is chosen the button carries the
        // mark, and lang has no choice at all.
        for (int k = 0; k < strip->numberOfSegments(); ++k) EXPECT_FALSE(strip->segmentAtIndex(k)->isSelected()) << k;
    }
    // A group keeps only a weak reference to its strip. Group 2, year, got no row, so its
    // reference is empty.
    EXPECT_EQ(page->channelFilters()[0]->filterBar.lock(), parts[4]->viewWithTag(102));
    EXPECT_FALSE(page->channelFilters()[2]->filterBar.lock());
    // A tap on the catcher closes it.
    page->onChannelFilterBottomTapGesture(Value());
    // The local panel pointer keeps the view alive after the page drops it, which is what allows
    // the check that it left its superview.
    EXPECT_FALSE(page->channelFilterPanel());
    EXPECT_FALSE(panel->superview());
    EXPECT_FALSE(button->isSelected());
}

TEST_F(ChannelBars, EachChoiceRestartsTheListWithItsIndexesAndReportsItsValue) {
    auto page = loaded(kYule);
    page->onClassificationFilterBtnClick(Value(page->classifyFilterBtn()));
    auto panel = page->channelFilterPanel();
    ASSERT_TRUE(panel);
    // Part 5 is the area row: four frame pieces and the type row come before it.
    auto areaRow = panel->subviews()[5];
    auto areaStrip = std::dynamic_pointer_cast<CVSegmentedControl>(areaRow->viewWithTag(102));
    auto areaAll = std::dynamic_pointer_cast<platform::Button>(areaRow->viewWithTag(101));
    // One step of the test: the action, then the selections, the list address and the click report
    // expected after it.
    struct Choice {
        const char *what;
        std::function<void()> make;
        std::vector<int32_t> groups; // selections of type, area, year, lang afterwards
        int32_t order, quick;
        std::string address, ids, click;
    };
    // The steps build on each other and must stay in this order: order stays at 1 after the first
    // one. The quick bar's segment 2 is quick option 2 and sets area to 1. The area strip leaves
    // option 0 to its button, so its segment 1 is area option 2, and using it puts the quick
    // selection to -1. Lang stays at -1 and has no part in the address.
    const std::vector<Choice> choices = {
        {"order 最新", [&] { page->orderSegmentedBar()->setSelectedSegmentIndex(1); }, {0, 0, 0, -1}, 1, 0,
         "type,all/area,all/year,all/order,new/page,1/", "id1:yule,id2:order", "new"},
        {"quick 内地 (quick option 0 first)", [&] { page->quickSegmentedBar()->setSelectedSegmentIndex(2); },
         {0, 1, 0, -1}, 1, 2, "type,all/area,mainland/year,all/order,new/page,1/", "id1:yule,id2:quickFilter",
         "mainland"},
        {"area strip 港台", [&] { areaStrip->setSelectedSegmentIndex(1); }, {0, 2, 0, -1}, 1, -1,
         "type,all/area,hktw/year,all/order,new/page,1/", "id1:yule,id2:area", "hktw"},
        {"area all-options", [&] { areaAll->sendActionsForControlEvents(platform::kControlEventTouchUpInside); },
         {0, 0, 0, -1}, 1, -1, "type,all/area,all/year,all/order,new/page,1/", "id1:yule,id2:area", "all"},
    };
    for (const Choice &c : choices) {
        SCOPED_TRACE(c.what);
        // Cleared before each step, so the exact comparison of paths below also proves that the
        // choice sent one list request and no more.
        app_test::AppWorld::get().fake().reset();
        c.make();
        for (size_t g = 0; g < c.groups.size(); ++g)
            EXPECT_EQ(page->channelFilters()[g]->selectedOptionIndex, c.groups[g]) << g;
        EXPECT_EQ(page->orderSegmented()->selectedOptionIndex, c.order);
        EXPECT_EQ(page->quickFilters()->selectedOptionIndex, c.quick);
        // Checked before any waiting: the old movies are gone and loading more is off as soon as
        // the choice is made, not when the answer arrives.
        EXPECT_TRUE(page->movieDataArray().empty());
        EXPECT_FALSE(page->gridView()->enableLoadingMore());
        ASSERT_TRUE(waitFor([] { return !requestPaths("/list/yule").empty(); }));
        EXPECT_EQ(requestPaths("/list/yule"), (std::vector<std::string>{"/list/yule/" + c.address + "ver,1.0/"}));
        EXPECT_TRUE(waitForReport({"ipad_click", "u7=2", "u10=" + c.ids, "u11=" + c.click}));
        // The answer has to be in before the next step, or it could fill the list that step
        // expects to be empty.
        ASSERT_TRUE(waitLoaded(page));
    }
    // A strip choice unselected the quick bar; the all-options button is
    // marked, so a second touch asks nothing.
    EXPECT_EQ(page->quickSegmentedBar()->selectedSegmentIndex(), -1);
    EXPECT_TRUE(areaAll->isSelected());
    // The button is already selected, so after clearing the record the pause has to pass without a
    // list request.
    app_test::AppWorld::get().fake().reset();
    areaAll->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
    pause();
    EXPECT_TRUE(requestPaths("/list/yule").empty());
    page->onChannelFilterBottomTapGesture(Value());
}

TEST_F(ChannelBars, OfflineAChoiceChangesNothing) {
    auto page = loaded(kYule);
    const int32_t order = page->orderSegmented()->selectedOptionIndex;
    const size_t held = page->movieDataArray().size();
    setNetwork("");
    // Picks a segment other than the current one, 1 for 0 and 0 for anything else, so the tap is a
    // real change.
    page->orderSegmentedBar()->setSelectedSegmentIndex(order == 0 ? 1 : 0);
    page->quickSegmentedBar()->setSelectedSegmentIndex(1);
    page->onClassificationFilterBtnClick(Value(page->classifyFilterBtn()));
    EXPECT_EQ(page->orderSegmented()->selectedOptionIndex, order);
    EXPECT_EQ(page->movieDataArray().size(), held);
    EXPECT_FALSE(page->channelFilterPanel());
    EXPECT_EQ(messageBoxText(), "");
    // The network comes back before the pause, so a request that had merely been put off while
    // offline would be caught here.
    setNetwork("eth0");
    pause();
    EXPECT_TRUE(requestPaths("/list/yule").empty());
}

TEST_F(ChannelBars, AnotherChannelInformationAnswerRunsNoChoiceHandler) {
    auto page = loaded(kYule);
    // Counts the clicks so far, because only the difference shows whether the new layout was taken
    // for a user's choice.
    const size_t clicks = reportsWith({"ipad_click", "u10=id1:yule"}).size();
    page->reqChannelInfo();
    ASSERT_TRUE(waitFor([] { return !requestPaths("/channel/yule").empty(); }));
    ASSERT_TRUE(waitFor([] { return !requestPaths("/list/yule").empty(); }));
    ASSERT_TRUE(waitLoaded(page));
    // The flagged defaults apply again; the relayout reported no click.
    EXPECT_EQ(page->orderSegmented()->selectedOptionIndex, 0);
    EXPECT_EQ(page->quickFilters()->selectedOptionIndex, 0);
    // A choice handler run by the relayout would have asked for the list a second time.
    EXPECT_EQ(requestPaths("/list/yule").size(), 1u);
    pause();
    // Compared after the pause, as a report may arrive later than the list.
    EXPECT_EQ(reportsWith({"ipad_click", "u10=id1:yule"}).size(), clicks);
}

// ---- the VIP channel ----

TEST_F(ChannelBars, TheVipChannelShowsItsGateToAUserNotLoggedIn) {
    auto page = openChannel(kVip, 1);
    ASSERT_TRUE(page);
    settle();
    ASSERT_TRUE(page->loginViewCtrl());
    auto gate = page->loginViewCtrl()->view();
    EXPECT_EQ(gate->superview(), page->view());
    EXPECT_FLOAT_EQ(top(*gate), 54);
    EXPECT_FALSE(page->channelHeaderImgView()->isHidden());
    EXPECT_TRUE(page->channelHeaderLabel()->isHidden());
    EXPECT_TRUE(waitForReport({"u8=id1:channel_loginView"}));
    // Nothing is asked of the channel while the gate stands.
    EXPECT_TRUE(requestPaths("/channel/vip").empty());
    // Every refresh shows the gate again.
    page->refresh();
    // The test still holds the old view, so the new one cannot have the same address and the
    // comparison is a true one. The old view must also have left the page, or gates would pile up
    // with each refresh.
    EXPECT_NE(page->loginViewCtrl()->view(), gate);
    EXPECT_EQ(page->loginViewCtrl()->view()->superview(), page->view());
    EXPECT_FALSE(gate->superview());
}

// The answers are arrays with the result code in element 1 and a text in element 2: 0 is success,
// 1 a failure and 2 a notice. The first one has code 0 but only two elements, so it must not pass
// as a login.
TEST_F(ChannelBars, LoginAnswersAsTheVipChannelTakesThem) {
    auto page = openChannel(kVip, 1);
    settle();
    ASSERT_TRUE(page->loginViewCtrl());
    // Too short: ignored.
    page->rspLoginResult(Value(Array{Value(int64_t(1)), Value(int64_t(0))}));
    EXPECT_TRUE(page->loginViewCtrl());
    // Failed: reported while visible, the gate stays.
    page->rspLoginResult(Value(Array{Value(int64_t(1)), Value(int64_t(1)), Value("wrong password")}));
    EXPECT_TRUE(page->loginViewCtrl());
    EXPECT_TRUE(waitForReport({"ipad_action", "u7=user_login_failed", "u8=channel_vip"}));
    // Code 2: the login state notice with state 2.
    std::vector<Value> states;
    const int token = platform::NotificationCenter::defaultCenter().addObserver(
        "MYCENTERLOGINEDNOTIFICATION", nullptr, [&](const platform::Notification &n) {
            states.push_back(n.userInfo["MYCENTERLOGINEDSTATE"]);
        });
    page->rspLoginResult(Value(Array{Value(int64_t(1)), Value(int64_t(2)), Value("text")}));
    // The observer's lambda writes to the local list, so it must not outlive the test. Removing it
    // here also keeps the state 1 notice posted further down out of the list. The check that
    // follows shows that the notice for code 2 is sent within the call itself.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(states, (std::vector<Value>{Value(int64_t(2))}));
    // Logged in: the gate goes and the channel is asked.
    page->rspLoginResult(Value(Array{Value(int64_t(1)), Value(int64_t(0)), Value("")}));
    EXPECT_FALSE(page->loginViewCtrl());
    EXPECT_TRUE(waitFor([] { return !requestPaths("/channel/vip").empty(); }));
    // The success names the VIP flag (element 7), the didor type (element
    // 12) and the user name (element 1) of the member information.
    const Value member = cv_protoCallGet(platform::Selector("getMemberInfo:"));
    // Elements are read by index below, so a missing answer has to stop the test here.
    ASSERT_FALSE(member.isNil());
    // The expected text is built from the live member data: a flag of 1 and a type of 0 give
    // isvip_1_beryltype_0.
    EXPECT_TRUE(waitForReport({"u7=user_login_succ", "u8=channel_vip_logined_isvip_" +
                                                         std::to_string(member.at(7).intValue()) + "_beryltype_" +
                                                         std::to_string(member.at(12).intValue()) + "_username_" +
                                                         member.at(1).stringValue() + "&"}));
    // State 1 by the notice: everything hidden behind the gate.
    platform::NotificationCenter::defaultCenter().post(
        "MYCENTERLOGINEDNOTIFICATION", nullptr, Value(platform::Dictionary{{"MYCENTERLOGINEDSTATE", Value(int64_t(1))}}));
    // The gate was removed by the login above, so finding one now proves that the notice put it
    // back.
    ASSERT_TRUE(page->loginViewCtrl());
    EXPECT_TRUE(page->gridView()->isHidden());
    EXPECT_TRUE(page->quickSegmentedBar()->isHidden());
    EXPECT_TRUE(page->orderSegmentedBar()->isHidden());
    EXPECT_TRUE(page->requestNoDataView()->isHidden());
}

TEST_F(ChannelBars, AVipChannelRefusedByItsErrorShowsTheNoVipPage) {
    auto page = openChannel(kVip, 1);
    settle();
    // The knob makes the fake server answer this path with the named document.
    Json::Value refused(Json::objectValue);
    refused["file"] = "scenarios/channel_vip_refused.xml";
    // Earlier tests' requests of this channel are answered first.
    pause(1.5);
    app_test::AppWorld::get().fake().reset();
    ASSERT_TRUE(app_test::AppWorld::get().fake().knob("/channel/vip", refused));
    // The gate is taken away by hand, so that the request runs without a login.
    page->removeLoginView();
    // Remembered because a refusal must leave the state as it was, while the malformed answer
    // further down sets it to 0.
    const int32_t state = page->state();
    page->reqChannelInfo();
    ASSERT_TRUE(waitFor([&] { return !page->requestNoDataView()->isHidden(); }));
    // The page shows its no-VIP view in the place of the general no-data view, so both names must
    // lead to the same object.
    EXPECT_EQ(page->requestNoDataView(), page->noVipViewCtrl()->view());
    // 512 is the middle of the 1024 wide screen.
    EXPECT_EQ(page->requestNoDataView()->center(), (platform::Point{512, 335}));
    EXPECT_TRUE(page->channelFilters().empty());
    EXPECT_TRUE(page->gridView()->isHidden());
    EXPECT_EQ(page->state(), state);
    EXPECT_TRUE(requestPaths("/list/vip").empty());
    // A malformed document fails like any failed channel request.
    Json::Value malformed(Json::objectValue);
    malformed["file"] = "scenarios/channel_vip_malformed.xml";
    // A knob's document is newer than the last answer by whole seconds.
    pause(1.2);
    ASSERT_TRUE(app_test::AppWorld::get().fake().knob("/channel/vip", malformed));
    page->reqChannelInfo();
    ASSERT_TRUE(waitFor([] { return !messageBoxText().empty(); }));
    EXPECT_EQ(messageBoxText(), "获取频道页数据失败！");
    EXPECT_EQ(page->state(), 0);
    // A box left open would still give its text to a later test that expects none.
    dismissMessageBox();
}

} // namespace
