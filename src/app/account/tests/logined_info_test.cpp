// The logged-in information page in a test container that answers
// addLoginedView: as the user centre does, in the application launched
// against the demo: the member cases, the VIP badge, the cloud space (the
// answer, the bar, one timer while the total is unknown), the skip-ads
// switch stored in the settings, the logout and the avatar answer.
#include <gtest/gtest.h>

#include "account_world.h"
#include "app/account/setting/MemberInfoParts.h"
#include "app/account/setting/UserInfoLoginedViewController.h"
#include "framework/CV/CVCategories.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/notification_center.h"
#include "platform/gfx/text.h"

using namespace platform;

namespace account_test {

// The container: records every addLoginedView: it is told.
class LoginedInfoContainer : public ViewController {
    PLATFORM_DECLARE_CLASS(LoginedInfoContainer)
public:
    // Binds the selector name to the method on the class object, once for the whole run, so that
    // the page can reach its container by name without knowing its type.
    LoginedInfoContainer() {
        static const bool once = [] {
            staticClass().add<LoginedInfoContainer>("addLoginedView:", &LoginedInfoContainer::addLoginedView);
            return true;
        }();
        (void)once;
    }
    void addLoginedView(const Value &state) { told.push_back(state.intValue()); }
    // The states in the order they came, so a test can check both the value and how often the
    // container was told.
    std::vector<int64_t> told;
};

} // namespace account_test

PLATFORM_DEFINE_CLASS(account_test::LoginedInfoContainer, platform::ViewController)

namespace account_test {
namespace {

// getMemberInfo:'s thirteen positions.
Value member(bool vip, int64_t level, const std::string &nick, uint64_t used, uint64_t total, int64_t didor = 0) {
    // The tests below see position 1 in the name label, 4 as the expiry date, 5 and 6 as used and
    // total space, 7 as the VIP flag and 8 in the mail label. The last one, didor, matters for a
    // member without VIP: 2 keeps the skip-ads switch, 0 hides it. The sizes are cast to signed
    // numbers, so they must fit into 63 bits.
    return Value(Array{Value(""), Value("demo@lumo.test"), Value(nick), Value(level), Value("20271231"),
                       Value(int64_t(used)), Value(int64_t(total)), Value(int64_t(vip ? 1 : 0)), Value("黄金会员"),
                       Value(int64_t(0)), Value("session"), Value(int64_t(42)), Value(didor)});
}

class LoginedInfo : public AccountSuite {
protected:
    static void SetUpTestSuite() { launchDefault(); }
    void SetUp() override {
        AccountSuite::SetUp();
        container_ = std::make_shared<LoginedInfoContainer>();
        page_ = UserInfoLoginedViewController::init();
        page_->setMyParentViewController(container_);
        page_->view()->setFrame({240, 120, 540, 380});
        world().root()->view()->addSubview(page_->view());
    }
    // The view leaves the root page first and then the page is released, so that no page of this
    // test stays in the shared application. The null check covers a set-up that ended early.
    void TearDown() override {
        if (page_) page_->view()->removeFromSuperview();
        page_.reset();
    }
    std::shared_ptr<LoginedInfoContainer> container_;
    std::shared_ptr<UserInfoLoginedViewController> page_;
};

TEST(LoginedInfoParts, ExpiryDatesAndTheSpaceBar) {
    // Eight digits are split into year, month and day; a shorter text is kept as it is and just
    // gets the ending. An absent value gives no text at all, which is different from an empty one.
    const struct {
        Value date;
        std::optional<std::string> text;
    } dates[] = {
        {Value("20240131"), "2024-01-31到期"},
        {Value("2024"), "2024到期"},
        {Value(""), "到期"},
        {Value(), std::nullopt},
    };
    for (const auto &d : dates) EXPECT_EQ(member_info::formatDate(d.date), d.text) << d.date.description();
    // The full bar is 175 wide and fractions are cut off: 500 of 1000 gives 87.5 and so 87, and 1
    // of 3 gives 58.33 and so 58. Using more than the total stays at 175, and a total of 0 gives 0
    // instead of a division by zero.
    const struct {
        uint64_t used, total;
        CGFloat width;
    } bars[] = {{500, 1000, 87}, {0, 0, 0}, {5, 0, 0}, {1000, 1000, 175}, {3000, 1000, 175}, {1, 3, 58}};
    for (const auto &b : bars) EXPECT_EQ(member_info::spaceBarWidth(b.used, b.total), b.width) << b.used << "/" << b.total;
}

TEST_F(LoginedInfo, TheBadgeFollowsTheLevelAndTheNicknamesWidth) {
    // Levels 0 and 6 have pictures of their own, while 7 and -1 lie just outside that range and
    // fall back to the "not yet" picture.
    const struct {
        int64_t level;
        const char *badge;
    } levels[] = {{0, "vip0.png"}, {6, "vip6.png"}, {7, "vip_not_yet.png"}, {-1, "vip_not_yet.png"}};
    for (const auto &l : levels) {
        page_->showMemberInfo(member(true, l.level, "小明", 1, 2));
        // Makes sure that the picture exists. If it did not, the comparison below could pass with
        // two null images.
        ASSERT_TRUE(Image::named(l.badge)) << l.badge;
        EXPECT_EQ(page_->vipImageView->image(), Image::named(l.badge)) << l.level;
    }
    const Rect nick = page_->nickLabel->frame();
    const CGFloat w = measureText("小明", page_->nickLabel->font(), {999, 21}, LineBreakMode::WordWrap).width;
    // Guards the test itself: the short nickname has to leave room in the label, or the next check
    // would measure the limit instead of the text. The long nickname afterwards covers that limit,
    // where the badge stops at the label's right edge.
    ASSERT_LT(w + 18, nick.size.width);
    EXPECT_EQ(page_->vipImageView->frame().origin.x, nick.origin.x + w);
    page_->showMemberInfo(member(true, 3, "一个非常非常长的昵称放不下了", 1, 2));
    EXPECT_EQ(page_->vipImageView->frame().origin.x, nick.origin.x + nick.size.width);
    writeShot("logined-info-vip");
}

TEST_F(LoginedInfo, TheThreeKindsOfMember) {
    page_->showMemberInfo(member(true, 3, "小明", 500, 1000));
    EXPECT_FALSE(page_->nimboView->isHidden());
    EXPECT_TRUE(page_->nimboNVipImage->isHidden());
    EXPECT_TRUE(page_->removeAdSwitch->isEnabled());
    EXPECT_FALSE(page_->spaceProgressView->isHidden());
    EXPECT_FLOAT_EQ(page_->spaceProgressView->progress(), 0.5f);
    EXPECT_EQ(page_->spaceLabel->text(), cv_stringWithFileSize(500) + "/" + cv_stringWithFileSize(1000));
    EXPECT_EQ(page_->spaceLabel->frame().size.height, 21);
    EXPECT_EQ(page_->nameLabel->text(), "demo@lumo.test");
    EXPECT_EQ(page_->dateLabel->text(), "2027-12-31到期");
    EXPECT_EQ(page_->mailLabel->text(), "黄金会员");
    // The total is known, so there is nothing to wait for and no timer may be started.
    EXPECT_FALSE(page_->updateTimer());

    // No VIP, but didor is 2: the cloud space is hidden while the switch stays usable. With didor
    // 0 further down the switch goes as well, and the label widens from 68 to 360 to hold the
    // longer sentence.
    page_->showMemberInfo(member(false, 0, "小明", 0, 0, 2));
    EXPECT_TRUE(page_->nimboView->isHidden());
    EXPECT_EQ(page_->nimboLabel->text(), "离线空间");
    EXPECT_EQ(page_->nimboLabel->frame().size.width, 68);
    EXPECT_FALSE(page_->removeAdSwitch->isHidden());
    EXPECT_TRUE(page_->removeAdSwitch->isEnabled());
    EXPECT_EQ(page_->jumpAdsLabel->text(), "跳过广告");

    page_->showMemberInfo(member(false, 0, "小明", 0, 0, 0));
    EXPECT_TRUE(page_->nimboView->isHidden());
    EXPECT_EQ(page_->nimboLabel->text(), "开通会员后享有离线空间特权");
    EXPECT_EQ(page_->nimboLabel->frame().size.width, 360);
    EXPECT_TRUE(page_->removeAdSwitch->isHidden());
    EXPECT_FALSE(page_->removeAdSwitch->isEnabled());
    EXPECT_EQ(page_->jumpAdsLabel->text(), "开通会员后开头可跳过广告");
    writeShot("logined-info-basic");
}

TEST_F(LoginedInfo, AnUnknownTotalStartsOneTimerAndTheAnswerFillsTheBar) {
    // A total of 0 in the member information counts as not yet known, so the page shows the
    // loading text and starts asking once a second.
    page_->showMemberInfo(member(true, 3, "小明", 0, 0));
    EXPECT_EQ(page_->spaceLabel->text(), "加载中...");
    EXPECT_TRUE(page_->spaceProgressView->isHidden());
    const auto timer = page_->updateTimer();
    ASSERT_TRUE(timer && timer->isValid());
    EXPECT_EQ(timer->timeInterval(), 1.0);
    page_->viewWillAppear(false); // another appearance: the member information again, the same timer
    page_->showMemberInfo(member(true, 3, "小明", 0, 0));
    EXPECT_EQ(page_->updateTimer(), timer);
    driver().advance(3); // the logic has no space (nobody is logged in): the timer goes on
    EXPECT_TRUE(timer->isValid());
    EXPECT_EQ(page_->spaceLabel->text(), "加载中...");

    page_->rspNimboSpaceInfo(Value(Array{Value(int64_t(1000))})); // too short: ignored
    EXPECT_EQ(page_->spaceLabel->text(), "加载中...");
    // The total comes first and the used space second, the reverse of the label's order: 500 of
    // 1000 again gives a width of 87.
    page_->rspNimboSpaceInfo(Value(Array{Value(int64_t(1000)), Value(int64_t(500))}));
    EXPECT_FALSE(page_->nimboSpaceBlueView->isHidden());
    EXPECT_EQ(page_->nimboSpaceBlueView->frame().size.width, 87);
    EXPECT_EQ(page_->spaceLabel->text(), cv_stringWithFileSize(500) + "/" + cv_stringWithFileSize(1000));
    // In this answer a total of 0 is a real value and is shown as such. It does not bring back the
    // loading text, as a 0 in the member information does.
    page_->rspNimboSpaceInfo(Value(Array{Value(int64_t(0)), Value(int64_t(0))}));
    EXPECT_EQ(page_->nimboSpaceBlueView->frame().size.width, 0);
    EXPECT_EQ(page_->spaceLabel->text(), cv_stringWithFileSize(0) + "/" + cv_stringWithFileSize(0));

    // The timer does not keep a page alive: the page goes, and its timer ends.
    auto other = UserInfoLoginedViewController::init();
    other->showMemberInfo(member(true, 3, "小明", 0, 0));
    const auto otherTimer = other->updateTimer();
    ASSERT_TRUE(otherTimer && otherTimer->isValid());
    std::weak_ptr<UserInfoLoginedViewController> gone = other;
    other.reset();
    EXPECT_TRUE(gone.expired());
    EXPECT_FALSE(otherTimer->isValid());
}

TEST_F(LoginedInfo, TheSwitchStoresTheSkipAdsSetting) {
    page_->showMemberInfo(member(true, 3, "小明", 1, 2));
    // Goes both ways and back, so at least two of the steps really change the stored value,
    // whatever it was before.
    for (const bool on : {true, false, true}) {
        page_->removeAdSwitch->setOn(on);
        // Setting the switch from code is not a user's change, so the event is sent by hand to
        // make the page store the value.
        page_->removeAdSwitch->sendActionsForControlEvents(kControlEventValueChanged);
        EXPECT_EQ(cv_protoCallGet(Selector("getPlayerAD:")).boolValue(), on);
        page_->showMemberInfo(member(true, 3, "小明", 1, 2));
        EXPECT_EQ(page_->removeAdSwitch->isOn(), on); // read back from the setting
    }
}

TEST_F(LoginedInfo, LogoutTellsTheContainerThenReports) {
    const auto reported = [] {
        const std::string log = world().reportLog();
        size_t n = 0;
        for (size_t at = log.find("u11=logout_button"); at != std::string::npos; at = log.find("u11=logout_button", at + 1))
            ++n;
        return n;
    };
    const size_t before = reported();
    page_->logoutButton(Value());
    // The container has been told by the time the call returns, whereas the report is waited for
    // below because it arrives later.
    EXPECT_EQ(container_->told, std::vector<int64_t>{1});
    EXPECT_TRUE(world().runUntil([&] { return reported() == before + 1; }, 10));
    // Without a container that answers, the logout still goes through.
    page_->setMyParentViewController(nullptr);
    page_->logoutButton(Value());
    EXPECT_EQ(container_->told.size(), 1u);
}

TEST_F(LoginedInfo, OnlyTheAvatarAnswerRedrawsAndBroadcasts) {
    std::vector<Value> states;
    const int token = NotificationCenter::defaultCenter().addObserver(
        "MYCENTERLOGINEDNOTIFICATION", nullptr, [&](const Notification &n) { states.push_back(n.userInfo); });
    // The avatar view may already have layers of its own, so the new ones are counted from this
    // number.
    const size_t layers = page_->avatarImageView->layer().sublayers().size();
    // Codes 0 and 1 belong to the login itself and must not touch the avatar. The answer after the
    // loop has the right code but no third element, so it is ignored too.
    for (int64_t code : {0, 1})
        page_->rspLoginResult(Value(Array{Value(int64_t(42)), Value(code), Value("")}));
    page_->rspLoginResult(Value(Array{Value(int64_t(42)), Value(int64_t(2))}));
    EXPECT_EQ(page_->avatarImageView->layer().sublayers().size(), layers);
    EXPECT_TRUE(states.empty());
    page_->rspLoginResult(Value(Array{Value(int64_t(42)), Value(int64_t(2)), Value("/nonexistent/avatar.png")}));
    // Taken off before the first assertion, which may leave the test early, because the closure
    // refers to the local vector.
    NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["MYCENTERLOGINEDSTATE"].intValue(), 2);
    const auto &sub = page_->avatarImageView->layer().sublayers();
    // Two layers are added even though the file does not exist: one over the full bounds, and
    // above it one inset by 4 on each side, hence 8 less in width and height. The upper one is
    // clipped by a mask.
    ASSERT_EQ(sub.size(), layers + 2);
    const Rect bounds = page_->avatarImageView->bounds();
    EXPECT_EQ(sub[layers]->frame(), bounds);
    EXPECT_EQ(sub[layers + 1]->frame(), (Rect{4, 4, bounds.size.width - 8, bounds.size.height - 8}));
    ASSERT_TRUE(sub[layers + 1]->mask());
    EXPECT_TRUE(sub[layers + 1]->masksToBounds());
}

} // namespace
} // namespace account_test
