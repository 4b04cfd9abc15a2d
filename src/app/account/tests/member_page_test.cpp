// The member page in the launched application against the demo service:
// the six display cases over the member and movie VIP arrays (the movie VIP
// case also from the demo's VIP document), the yearly badge, the date
// rules, the cloud-space answers and timer, the movie VIP notices, the
// avatar, logout, and the VIP poster strip over the demo's poster document
// and its variants.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>

#include "account_world.h"
#include "app/account/setting/MyCenterCommonViewController.h"
#include "app/account/setting/UserLoginNormal.h"
#include "app/detail/VideoDetail.h"
#include "app/shell/CVMoreSegmentedControl.h"
#include "framework/CV/CVCategories.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/service_hosts.h"
#include "platform/gfx/text.h"
#include "platform/ui/layer.h"
#include "widgets/UIImage+CVUI.h"

using namespace platform;

// A stand-in for the user centre that made the page: it records what the
// page tells it.
class MemberPageParentProbe : public Object {
    PLATFORM_DECLARE_CLASS(MemberPageParentProbe)
public:
    MemberPageParentProbe() {
        // The selectors are registered on the class, not on the instance, so a static initialiser
        // does it once however many probes the tests make. It runs in the constructor, so the
        // names are known before a page can send them.
        static const bool once = [] {
            staticClass().add("addLoginedView:", &MemberPageParentProbe::addLoginedView);
            staticClass().add("backgroundClicked:", &MemberPageParentProbe::backgroundClicked);
            return true;
        }();
        (void)once;
    }
    // The integer becomes part of the record, so a test expecting "addLoginedView:1" checks the
    // argument as well as the call.
    void addLoginedView(const Value &v) { calls.push_back("addLoginedView:" + std::to_string(v.intValue())); }
    void backgroundClicked(const Value &) { calls.push_back("backgroundClicked:"); }
    // Kept in call order. Tests compare the whole list, and clear it between steps when an earlier
    // call would spoil the comparison.
    std::vector<std::string> calls;
};
PLATFORM_DEFINE_CLASS(MemberPageParentProbe, Object)

namespace account_test {
namespace {

// Compares pixels rather than pointers, so two separately loaded copies of one picture count as
// the same. A null on either side gives false, even when both are null.
bool memberSamePicture(const ImagePtr &a, const ImagePtr &b) {
    if (!a || !b || a->pixelWidth() != b->pixelWidth() || a->pixelHeight() != b->pixelHeight()) return false;
    // Without pixels on one side the images match only if neither has a surface. This also keeps
    // null surfaces away from the cairo calls below.
    if (!a->surface() || !b->surface()) return a->surface() == b->surface();
    // Cairo requires a flush before the pixel memory is read directly, as drawing may still be
    // pending.
    cairo_surface_flush(a->surface());
    cairo_surface_flush(b->surface());
    // The length compared is taken from the first picture's stride and height and applied to both
    // buffers, which is why the pixel sizes are checked beforehand.
    const int stride = cairo_image_surface_get_stride(a->surface());
    return std::memcmp(cairo_image_surface_get_data(a->surface()), cairo_image_surface_get_data(b->surface()),
                       static_cast<size_t>(stride) * static_cast<size_t>(a->pixelHeight())) == 0;
}

// A member array: avatar, account, nickname, level, expiry, used, total,
// account-service VIP flag, rank title, platinum, session, user id, didor.
Value memberArray(int level = 0, bool cvVip = false, int didor = 0, long long used = 0, long long total = 0,
                  const std::string &nick = "小明") {
    // The position of each value is its meaning to the page. The expiry is eight bare digits, the
    // form that formatDate splits into year, month and day. The rank title at index 8 is the text
    // the display test later expects in mailLabel.
    return Value(Array{Value(""), Value("demo_vip"), Value(nick), Value(level), Value("20270101"), Value(used),
                       Value(total), Value(cvVip ? 1 : 0), Value("影迷"), Value(0), Value("s"), Value(10086),
                       Value(didor)});
}

// A movie VIP array of 16: type, level, yearly, span, still needed, expiry, now.
Value vipArray(int type, int level = 0, int yearly = 0, int span = 0, int needed = 0, const std::string &expiry = "",
               const std::string &now = "") {
    // Slots not set below stay integer 0, index 0 among them, which the notices test uses as the
    // code of a successful answer.
    Array a(16, Value(0));
    a[1] = Value(type);
    a[2] = Value(level);
    a[3] = Value(yearly);
    // Span and still-needed points together give the growth bar: 500 and 125 mean (500 - 125) /
    // 500, three quarters full.
    a[6] = Value(span);
    a[7] = Value(needed);
    // The notice text, at the same index where the notices test puts its message. It is an empty
    // string here, not the integer 0 of the unset slots.
    a[12] = Value("");
    a[13] = Value(expiry);
    a[14] = Value(now);
    a[15] = Value("");
    return Value(a);
}

// The launched application is shared by the suite, while each test opens its own page over the
// root view with a probe as its parent. What a test changes in the shared world has to be undone
// in SetUp or TearDown.
class MemberPage : public AccountSuite {
protected:
    static void SetUpTestSuite() {
        launchDefault();
        // The page's own fetch resolves host names itself: the demo at its address.
        if (made_) setServiceHost(ServiceHostKind::VipService, "127.0.0.1:" + std::to_string(world().fake().port()));
    }
    void SetUp() override {
        AccountSuite::SetUp();
        // The demo service outlives a single test, and tests change its answers through knobs and
        // count its requests, so it is reset before each one.
        world().fake().reset();
    }
    void TearDown() override {
        // Some tests release the page themselves, so it may be null here. isViewLoaded is asked
        // first so that teardown does not call view() on a page whose view was not made.
        if (page_ && page_->isViewLoaded()) page_->view()->removeFromSuperview();
        page_.reset();
        dismissAllBoxes();
        // Puts the default screen back, because the retina test changes the scale of the shared
        // device.
        Device::current().setScreen(ScreenFacts{});
    }
    // The parent is set before the view is first asked for, so it is in place while the page
    // loads. A second call replaces page_ and parent_ but leaves the earlier view under the root,
    // so a test opening several pages must remove each view itself.
    std::shared_ptr<UserLoginNormal> open() {
        page_ = UserLoginNormal::create();
        parent_ = std::make_shared<MemberPageParentProbe>();
        page_->setMyParentViewController(parent_);
        page_->view()->setFrame({200, 60, 700, 600});
        world().root()->view()->addSubview(page_->view());
        return page_;
    }
    // Gives null both for an unknown outlet and for one of another class, so T must match what the
    // page really holds.
    template <class T> std::shared_ptr<T> at(const char *outlet) {
        return std::dynamic_pointer_cast<T>(page_->outlet(outlet));
    }
    std::string text(const char *outlet) {
        auto l = at<Label>(outlet);
        return l ? l->text() : std::string("<none>");
    }
    // The outlet is used without a null check, so the name must be one the page has.
    bool hidden(const char *outlet) { return page_->outlet(outlet)->isHidden(); }
    // Waits for the strip's fetch to end (the newest connection answered).
    bool waitForPosters(size_t gets) {
        // The request is counted before its answer has been handled, so the list must be filled
        // too. After a first fetch the old list already satisfies that half; tests that fetch
        // again therefore wait for a change in the list or the text instead.
        return world().runUntil([&] {
            return world().fake().requests("/mobile/verifyVip").size() >= gets && !page_->vipMoviesArray().empty();
        }, 15);
    }
    // The page fetches in viewWillAppear, so the variant has to be chosen before that call.
    void serveVariant(const std::string &file) {
        Json::Value k;
        k["file"] = "scenarios/" + file;
        world().fake().knob("/mobile/verifyVip", k);
    }

    // Tests discard the pointer open() returns, which leaves this as their one strong reference.
    // The tests that reset it and expect a weak pointer to expire rely on that.
    std::shared_ptr<UserLoginNormal> page_;
    std::shared_ptr<MemberPageParentProbe> parent_;
};

TEST_F(MemberPage, DisplayCasesFollowTheMemberships) {
    // An empty text means that the label is not checked in that case, not that it must be empty.
    // "lapsed" and "none" share type 0: the first has a level and a "now" past its expiry, the
    // second has level 0 and an expiry still ahead.
    struct Case {
        const char *name;
        Value m, v;
        bool infoBox, place, nimbo, switchShown;
        CGFloat privilegesY;
        std::string date, growth, cur, nimboLabel, jumpAds;
        bool rights;
    } cases[] = {
        {"movie VIP", memberArray(), vipArray(1, 3, 0, 500, 125, "2027-01-01"), true, false, false, true, 286,
         "影视VIP到期：2027-01-01", "距离升级VIP4 还差125点", "VIP3", "", "", false},
        {"trial", memberArray(), vipArray(2, 0, 0, 0, 0, "2026-12-31"), true, false, false, true, 286,
         "体验影视VIP到期：2026-12-31", "您当前是体验会员", "", "", "", false},
        {"account-service VIP", memberArray(5, true, 0, 500, 1000), vipArray(0), false, true, true, true, 286, "", "",
         "VIP5", "", "", false},
        {"didor", memberArray(0, false, 2), vipArray(0), false, false, false, true, 286, "", "", "", "离线空间",
         "跳过广告", false},
        {"lapsed", memberArray(), vipArray(0, 3, 0, 0, 0, "2026-12-01", "2026-12-15 12:00:00"), true, false, false,
         true, 286, "您的影视VIP已于2026-12-01过期", "成长值正以5点/天下降", "", "", "", true},
        {"none", memberArray(), vipArray(0, 0, 0, 0, 0, "2027-12-01", "2026-12-15 12:00:00"), false, false, false,
         false, 180, "", "", "", "开通会员后享有离线空间特权", "开通会员后开头可跳过广告", false},
        {"nothing known", Value(), Value(), false, false, false, false, 180, "", "", "", "开通会员后享有离线空间特权",
         "开通会员后开头可跳过广告", false},
    };
    for (const Case &c : cases) {
        // A new page for each case, so that nothing shown for one membership can carry over into
        // the next.
        open();
        page_->view();
        page_->showUserInfo(c.m, c.v, false);
        SCOPED_TRACE(c.name);
        auto box = page_->outlet("vipInfoContentView");
        // The info box is put into the page or taken out of it, so its superview is checked rather
        // than its hidden flag.
        EXPECT_EQ(box->superview() == page_->view(), c.infoBox);
        if (c.infoBox) EXPECT_EQ(box->frame().origin, (Point{13, 173}));
        EXPECT_FALSE(hidden("vipContentView"));
        // In these cases 286 goes with a shown skip-ads switch and 180 with a hidden one: without
        // a membership the privileges box sits 106 points higher.
        EXPECT_EQ(page_->outlet("vipContentView")->frame().origin.y, c.privilegesY);
        if (c.nimbo) EXPECT_FALSE(hidden("nimboView"));
        else EXPECT_TRUE(hidden("nimboView"));
        if (!c.place) EXPECT_TRUE(hidden("placeView"));
        EXPECT_EQ(!hidden("removeAdSwitch"), c.switchShown);
        EXPECT_EQ(at<Switch>("removeAdSwitch")->isEnabled(), c.switchShown);
        if (!c.date.empty()) EXPECT_EQ(text("vipInfoDateLabel"), c.date);
        if (!c.growth.empty()) EXPECT_EQ(text("vipInfoUpDataLabel"), c.growth);
        if (!c.cur.empty()) EXPECT_EQ(text("vipInfoVipCurRangeLabel"), c.cur);
        if (!c.nimboLabel.empty()) {
            EXPECT_EQ(text("nimboLabel"), c.nimboLabel);
            // The label is 68 wide for the short name and 360 for the sentence inviting the user
            // to join.
            EXPECT_EQ(page_->outlet("nimboLabel")->frame().size.width, c.nimboLabel == "离线空间" ? 68 : 360);
        }
        if (!c.jumpAds.empty()) EXPECT_EQ(text("jumpAdsLabel"), c.jumpAds);
        if (c.infoBox) {
            EXPECT_EQ(text("vipContentTitleLabel"), "VIP新片抢先看");
            EXPECT_TRUE(hidden("vipContentInfoLabel"));
            // The rights pictures are checked where the info box shows, and of those cases the
            // lapsed membership alone expects them.
            EXPECT_EQ(!hidden("vipRight1ImageView"), c.rights);
        }
        // Despite its name the label shows the rank title, and it is empty when no member array is
        // known.
        EXPECT_EQ(text("mailLabel"), c.m.isNil() ? "" : "影迷");
        // What the privileges box shows lies side by side, not over each
        // other, and the box ends above the poster strip.
        auto privileges = page_->outlet("vipContentView");
        std::vector<std::shared_ptr<View>> shown;
        for (const auto &v : privileges->subviews())
            if (!v->isHidden()) shown.push_back(v);
        // Starting j after i tests each pair once and no view against itself.
        for (size_t i = 0; i < shown.size(); ++i)
            for (size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(shown[i]->frame().intersects(shown[j]->frame()))
                    << "subviews " << i << " and " << j << " of the privileges box overlap";
        // The frames are in the box's own coordinates, so the limit is its height and not its
        // maxY.
        for (const auto &v : shown) EXPECT_LE(v->frame().maxY(), privileges->frame().size.height);
        auto strip = page_->outlet("vipMovieContentView");
        // Frames can be compared directly only under the same superview; elsewhere they are
        // measured from different origins.
        if (strip->superview() == privileges->superview()) EXPECT_LE(privileges->frame().maxY(), strip->frame().minY());
        // Done before the next open() replaces page_, or this view would stay under the root with
        // nothing left to remove it.
        page_->view()->removeFromSuperview();
    }
}

TEST_F(MemberPage, TheDemoVipShowsLevelThreeWithAThreeQuarterBar) {
    open();
    page_->view();
    // The page is opened before the request is sent, so that it is there to receive the answer.
    cv_protoCallGet(Selector("requestMovieVipInfo:"), Value());
    // The level may be known from an earlier answer: the wait is for this
    // request's answer to reach the page (else it reaches a later test's).
    ASSERT_TRUE(world().runUntil([&] { return !page_->extraMsg().empty(); }, 15));
    ASSERT_EQ(cv_protoCallGet(Selector("getUserMovieVipInfo"), Value()).at(2).intValue(), 3);
    // No arrays are passed here, unlike showUserInfo: the page gets the membership from what the
    // application holds, which the lines above made sure has arrived.
    page_->loadUserInfo(false);
    EXPECT_EQ(text("vipInfoVipCurRangeLabel"), "VIP3");
    EXPECT_EQ(text("vipInfoVipNextRangeLabel"), "VIP4");
    EXPECT_EQ(text("vipInfoUpDataLabel"), "距离升级VIP4 还差125点");
    const Rect back = page_->outlet("vipInfoProgressBackgroundImgView")->frame();
    // The red bar starts at the background's left edge and keeps its height; just the width
    // follows the growth. With 125 points still needed, three quarters corresponds to a span of
    // 500.
    EXPECT_EQ(page_->outlet("vipInfoProgressRedImgView")->frame(),
              (Rect{back.origin.x, back.origin.y, back.size.width * 0.75f, back.size.height}));
    EXPECT_TRUE(memberSamePicture(at<ImageView>("vipImageView")->image(), cv_imageNamed("vip_logo_3.png")));
    EXPECT_FALSE(hidden("vipYearLogoImageView"));
    writeShot("member-page");
}

TEST_F(MemberPage, LevelLogosGrowthBarsAndRangesAreNotCapped) {
    // The fill is (span - needed) / span, kept between 0 and 1: 100 and 25 give 0.75, 100 and 150
    // give -0.5 and so 0, 100 and -100 give 2 and so 1. A span of zero or less gives an empty bar.
    // Levels 0, 8 and -1 get the "not yet" logo.
    struct Case {
        int level, span, needed;
        std::string logo;
        CGFloat fill; // of the bar's width
    } cases[] = {
        {1, 100, 25, "vip_logo_1.png", 0.75f}, {7, 100, 0, "vip_logo_7.png", 1},
        {0, 100, 50, "vip_logo__not_yet.png", 0.5f}, {8, 100, 100, "vip_logo__not_yet.png", 0},
        {-1, 0, 10, "vip_logo__not_yet.png", 0}, {3, -50, 10, "vip_logo_3.png", 0},
        {3, 100, 150, "vip_logo_3.png", 0}, {3, 100, -100, "vip_logo_3.png", 1},
    };
    open();
    page_->view();
    for (const Case &c : cases) {
        // One page serves all the cases, so each call must overwrite the logo, the labels and the
        // bar left by the one before.
        page_->showUserInfo(memberArray(), vipArray(1, c.level, 0, c.span, c.needed, "2027-01-01"), false);
        SCOPED_TRACE(c.level);
        EXPECT_TRUE(memberSamePicture(at<ImageView>("vipImageView")->image(), cv_imageNamed(c.logo)));
        // The next level is plain addition with no upper or lower stop: level 8 gives "VIP9" and
        // level -1 gives "VIP0", although neither has a logo of its own.
        EXPECT_EQ(text("vipInfoVipNextRangeLabel"), "VIP" + std::to_string(c.level + 1));
        const CGFloat width = page_->outlet("vipInfoProgressBackgroundImgView")->frame().size.width;
        EXPECT_FLOAT_EQ(page_->outlet("vipInfoProgressRedImgView")->frame().size.width, width * c.fill);
    }
}

TEST_F(MemberPage, TheYearlyBadgeFollowsTheNickname) {
    open();
    page_->view();
    auto nick = at<Label>("nickLabel");
    const Rect label = nick->frame();
    const std::string shortNick = "小明";
    // The expected text width, measured with the label's own font, from which the badge positions
    // below are worked out.
    const CGFloat w = measureText(shortNick, nick->font(), {999, 21}, LineBreakMode::WordWrap).width;
    page_->showUserInfo(memberArray(0, false, 0, 0, 0, shortNick), vipArray(1, 2, 1, 100, 10, "2027-01-01"), false);
    EXPECT_FALSE(hidden("vipYearLogoImageView"));
    // For a movie VIP the nickname is centred, so its right end is the label's middle plus half
    // the text. A label at 100, 200 wide, with a text of 40 puts the badge at 220.
    EXPECT_FLOAT_EQ(page_->outlet("vipYearLogoImageView")->frame().origin.x, label.origin.x + label.size.width / 2 + w / 2);
    // Account-service VIP: the left-text rule.
    page_->showUserInfo(memberArray(2, true, 0, 1, 2, shortNick), vipArray(0, 0, 1), false);
    // With the text at the left the badge follows at the label's x plus the text width: 140 for
    // the same numbers.
    EXPECT_FLOAT_EQ(page_->outlet("vipYearLogoImageView")->frame().origin.x, label.origin.x + w);
    const std::string wide = "一个非常非常长的昵称一个非常非常长的昵称";
    page_->showUserInfo(memberArray(0, false, 0, 0, 0, wide), vipArray(1, 2, 1, 100, 10, "2027-01-01"), false);
    // A nickname wider than its label would push the badge past the end, so the position stops at
    // the label's right edge.
    EXPECT_FLOAT_EQ(page_->outlet("vipYearLogoImageView")->frame().origin.x, label.origin.x + label.size.width);
    // The badge was visible after the call before, so this also proves that it is hidden again.
    page_->showUserInfo(memberArray(0, false, 0, 0, 0, wide), vipArray(1, 2, 0, 100, 10, "2027-01-01"), false);
    EXPECT_TRUE(hidden("vipYearLogoImageView"));
}

TEST_F(MemberPage, DatesFormatAndLapse) {
    struct Format {
        // The digits are split from the end: two for the day, two for the month and the rest for
        // the year, so nine digits give the year "12024". Text too short to split keeps its form
        // and gains the suffix, an empty text yields the suffix alone, and nil stays nil.
        Value in;
        Value want;
    } formats[] = {
        {Value("20240131"), Value("2024-01-31到期")}, {Value("2024"), Value("2024到期")},
        {Value(""), Value("到期")}, {Value(), Value()}, {Value("120240131"), Value("12024-01-31到期")},
    };
    for (const Format &f : formats) EXPECT_EQ(UserLoginNormal::formatDate(f.in), f.want) << f.in.description();
    // The expiry counts from the first moment of its day and "now" must be strictly later: exactly
    // midnight has not lapsed, one second after has. If either text cannot be read, the membership
    // does not count as lapsed.
    struct Lapse {
        const char *now, *expiry;
        bool want;
    } lapses[] = {
        {"2024-03-01 00:00:01", "2024-03-01", true},
        {"2024-03-01 00:00:00", "2024-03-01", false},
        {"2024-02-29 23:59:59", "2024-03-01", false},
        {"not a time", "2024-03-01", false},
        {"2024-03-02 00:00:00", "unreadable", false},
    };
    for (const Lapse &l : lapses) EXPECT_EQ(UserLoginNormal::vipExpired(l.now, l.expiry), l.want) << l.now << " " << l.expiry;
}

TEST_F(MemberPage, CloudSpaceAnswersAndOneTimerAcrossAppearances) {
    open();
    page_->view();
    EXPECT_TRUE(hidden("nimboSpaceBlueView"));
    // The full bar is 175 wide and fractions are dropped: 500 of 1000 gives 87.5 and so 87, 1 of 3
    // gives 58.3 and so 58. Using more than the total stops at 175, and a total of 0 gives 0
    // instead of a division by zero.
    struct Case {
        long long total, used;
        CGFloat width;
    } cases[] = {{1000, 500, 87}, {0, 0, 0}, {500, 1000, 175}, {3, 1, 58}};
    for (const Case &c : cases) {
        // The answer carries the total first and the used space second, while the label checked
        // below shows used before total.
        page_->rspNimboSpaceInfo(Value(Array{Value(c.total), Value(c.used)}));
        EXPECT_FALSE(hidden("nimboSpaceBlueView"));
        EXPECT_EQ(page_->outlet("nimboSpaceBlueView")->frame().size.width, c.width) << c.total << "/" << c.used;
    }
    EXPECT_EQ(text("spaceLabel"), cv_stringWithFileSize(1) + "/" + cv_stringWithFileSize(3));
    page_->rspNimboSpaceInfo(Value(Array{Value(5)}));
    EXPECT_EQ(page_->outlet("nimboSpaceBlueView")->frame().size.width, 58) << "a short answer is ignored";
    // An account-service VIP whose space is not known yet: one timer, fired
    // at once, kept across a second appearance.
    page_->showUserInfo(memberArray(2, true), vipArray(0), false);
    EXPECT_EQ(text("spaceLabel"), "加载中...");
    EXPECT_TRUE(hidden("spaceProgressView"));
    EXPECT_EQ(page_->outlet("spaceLabel")->frame().size.height, 21);
    auto timer = page_->updateTimer();
    ASSERT_TRUE(timer && timer->isValid());
    EXPECT_DOUBLE_EQ(timer->timeInterval(), 1.0);
    page_->showUserInfo(memberArray(2, true), vipArray(0), false);
    // The same timer object is expected, not just a valid one: a second timer would double the
    // requests.
    EXPECT_EQ(page_->updateTimer(), timer);
    driver().advance(3);
    EXPECT_TRUE(timer->isValid()) << "the demo has no cloud space: the timer keeps asking";
    // The local timer pointer keeps the timer object alive after the page is gone, so its state
    // can still be read. The page can go only if the timer holds no strong reference to it, and
    // its going must also stop the timer.
    std::weak_ptr<UserLoginNormal> weak = page_;
    page_->view()->removeFromSuperview();
    page_.reset();
    EXPECT_TRUE(weak.expired()) << "a running timer does not keep the page";
    EXPECT_FALSE(timer->isValid());
}

TEST_F(MemberPage, MovieVipNoticesByTheirKind) {
    open();
    page_->view();
    // Builds an answer with the result code at 0, the kind of notice at 10 and its text at 12. The
    // kind decides the buttons and whether the user centre is told.
    auto answer = [](int extraType, const std::string &msg, int code = 0) {
        Array a(14, Value(0));
        a[0] = Value(code);
        a[10] = Value(extraType);
        a[12] = Value(msg);
        return Value(a);
    };
    page_->rspMovieVipResult(answer(1, "提醒一下"));
    EXPECT_EQ(boxMessage(), "提醒一下");
    EXPECT_EQ(boxTitle(), "");
    EXPECT_EQ(driver().alertVisible()->numberOfButtons(), 1);
    EXPECT_EQ(driver().alertVisible()->buttonTitleAtIndex(0), "确定");
    closeBox();
    EXPECT_EQ(page_->extraMsg(), "提醒一下");
    EXPECT_TRUE(parent_->calls.empty());
    page_->rspMovieVipResult(answer(2, "别处登录", 7));
    EXPECT_FALSE(driver().alertVisible()) << "a failed answer is ignored";
    page_->rspMovieVipResult(answer(2, "别处登录"));
    EXPECT_EQ(boxMessage(), "别处登录");
    // For kind 2 the user centre hears at once, while the box is still open; kind 1 above left it
    // alone.
    EXPECT_EQ(parent_->calls, (std::vector<std::string>{"addLoginedView:1"}));
    closeBox();
    parent_->calls.clear();
    page_->rspMovieVipResult(answer(3, "继续吗"));
    ASSERT_TRUE(driver().alertVisible());
    EXPECT_EQ(driver().alertVisible()->buttonTitleAtIndex(0), "取消");
    EXPECT_EQ(driver().alertVisible()->buttonTitleAtIndex(1), "确定");
    // Counted before the tap, so that a rise can be put down to the confirm button.
    const size_t gets = world().fake().requests("/mobile/getUserInfo").size();
    driver().tapAlertButton(1);
    driver().advance(0.5);
    EXPECT_EQ(boxMessage(), "继续吗") << "the question comes again";
    world().runUntil([&] { return world().fake().requests("/mobile/getUserInfo").size() > gets; }, 10);
    EXPECT_GT(world().fake().requests("/mobile/getUserInfo").size(), gets);
    // Confirming asks the service again and does not tell the user centre. Cancelling, below, does
    // tell it.
    EXPECT_TRUE(parent_->calls.empty());
    driver().tapAlertButton(0);
    driver().advance(0.5);
    EXPECT_EQ(parent_->calls, (std::vector<std::string>{"addLoginedView:1"}));
    dismissAllBoxes();
}

TEST_F(MemberPage, ALoginAnswerWithThePictureRedrawsTheAvatar) {
    open();
    page_->view();
    page_->showUserInfo(memberArray(), vipArray(0), false);
    auto avatar = at<ImageView>("avatarImageView");
    // The avatar's layer may already have sublayers, so the checks count from here instead of
    // expecting a fixed number.
    const size_t before = avatar->layer().sublayers().size();
    std::vector<Value> states;
    // The observer writes to a local vector by reference, so it must be removed before the test
    // returns.
    const int token = NotificationCenter::defaultCenter().addObserver(
        kMyCenterLoginedNotification, [&](const std::string &, const Value &info) { states.push_back(info[kMyCenterLoginedState]); });
    // State 0 with an empty picture and state 2 with no picture entry at all are both passed over:
    // no layer is added and no notification posted.
    page_->rspLoginResult(Value(Array{Value(10086), Value(0), Value("")}));
    page_->rspLoginResult(Value(Array{Value(10086), Value(2)}));
    EXPECT_EQ(avatar->layer().sublayers().size(), before);
    EXPECT_TRUE(states.empty());
    // The file does not exist, yet the layers are added and the state is posted: both depend on a
    // path being given, not on the picture loading.
    page_->rspLoginResult(Value(Array{Value(10086), Value(2), Value("/no/such/picture.png")}));
    NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_EQ(avatar->layer().sublayers().size(), before + 2);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].intValue(), 2);
    const Rect b = avatar->bounds();
    auto frameLayer = avatar->layer().sublayers()[before];
    auto picture = avatar->layer().sublayers()[before + 1];
    EXPECT_EQ(frameLayer->frame(), b);
    // The picture is set in by 4 on each side, so it is 8 smaller in width and height than the
    // frame layer beneath it.
    EXPECT_EQ(picture->frame(), (Rect{4, 4, b.size.width - 8, b.size.height - 8}));
    auto mask = std::dynamic_pointer_cast<ShapeLayer>(picture->mask());
    ASSERT_TRUE(mask);
    // A mask is placed in the coordinates of the layer it masks, so its path starts at the bounds'
    // origin and not at 4, 4.
    EXPECT_EQ(mask->path().boundingBox(), (Rect{b.origin.x, b.origin.y, b.size.width - 8, b.size.height - 8}));
}

TEST_F(MemberPage, LogoutTellsTheUserCentreAndReports) {
    open();
    page_->view();
    bool loggedOutFirst = false;
    // The order is caught inside the observer: at the moment of the notification the parent must
    // not have been called. If no notification comes, the flag stays false and the test fails.
    const int token = NotificationCenter::defaultCenter().addObserver(
        "LMUserManagementDidLogoutSuccessNotification", [&](const std::string &, const Value &) { loggedOutFirst = parent_->calls.empty(); });
    page_->logoutButton(Value());
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_TRUE(loggedOutFirst) << "the logout comes before the user centre hears of it";
    EXPECT_EQ(parent_->calls, (std::vector<std::string>{"addLoginedView:1"}));
    // The report is not expected in the log as soon as the button handler returns, so the test
    // waits for its last field before checking the whole line.
    EXPECT_TRUE(world().runUntil([] { return world().reportLog().find("u11=logout_button") != std::string::npos; }, 10));
    EXPECT_NE(world().reportLog().find("u7=10&u10=id1:user_info,id2:user_show&u11=logout_button"), std::string::npos);
}

TEST_F(MemberPage, TheSkipAdsSwitchStoresTheSettingAndShowsItAgain) {
    open();
    page_->view();
    auto sw = at<Switch>("removeAdSwitch");
    // The setting stored before the test is not known, so on, off and on again make sure that both
    // changes really happen.
    for (bool on : {true, false, true}) {
        sw->setOn(on);
        // The event is sent by hand to stand for the user's tap, as setting the switch in code
        // does not by itself report a change.
        sw->sendActionsForControlEvents(kControlEventValueChanged);
        EXPECT_EQ(cv_protoCallGet(Selector("getPlayerAD:"), Value()).boolValue(), on);
        // Turned the wrong way on purpose: the check below passes only if showUserInfo reads the
        // stored setting and corrects the switch.
        sw->setOn(!on);
        page_->showUserInfo(memberArray(), vipArray(1, 2, 0, 100, 10, "2027-01-01"), false);
        EXPECT_EQ(sw->isOn(), on) << "the page shows the stored setting";
    }
}

// ---- the poster strip ----

TEST_F(MemberPage, TheStripShowsTheFirstTwoOfFourOrMore) {
    open();
    page_->viewWillAppear(false);
    ASSERT_TRUE(waitForPosters(1));
    ASSERT_EQ(page_->vipMoviesArray().size(), 5u);
    EXPECT_EQ(text("vipMovie1Name"), "VIP独享大片");
    EXPECT_EQ(text("vipMovie1Score"), "9.1");
    EXPECT_EQ(text("vipMovie2Name"), "城市之光");
    EXPECT_TRUE(page_->outlet("vipMovie1ImgView")->isUserInteractionEnabled());
    EXPECT_EQ(page_->outlet("vipMovieView")->superview(), page_->outlet("vipMovieContentView"));
    // Three records leave the strip as it was; the list is rebuilt.
    serveVariant("verify_vip_three.xml");
    const size_t asked = world().fake().requests("/mobile/verifyVip").size();
    page_->viewWillAppear(false);
    // The wait is for exactly three records, because the five of the first list would satisfy a
    // mere check that it is not empty.
    ASSERT_TRUE(world().runUntil([&] { return page_->vipMoviesArray().size() == 3; }, 15));
    EXPECT_EQ(text("vipMovie1Name"), "VIP独享大片");
    EXPECT_GT(world().fake().requests("/mobile/verifyVip").size(), asked) << "every appearance asks again";
    // Broken after four: the four complete records count.
    serveVariant("verify_vip_broken.xml");
    page_->viewWillAppear(false);
    ASSERT_TRUE(world().runUntil([&] { return page_->vipMoviesArray().size() == 4; }, 15));
    // Indented texts are trimmed.
    serveVariant("verify_vip_indented.xml");
    page_->viewWillAppear(false);
    // The first name is the sign of the new list: the document before it left another title there.
    ASSERT_TRUE(world().runUntil([&] { return text("vipMovie1Name") == "城市之光"; }, 15));
    EXPECT_EQ(page_->vipMoviesArray()[0]->movieID, "1001");
    EXPECT_TRUE(page_->vipMoviesArray()[0]->detailURL.ends_with("/detail/1001.xml"));
    EXPECT_EQ(text("vipMovie2Score"), "8.2");
    size_t taps = 0;
    for (const auto &g : page_->outlet("vipMovie1ImgView")->gestureRecognizers()) taps += g != nullptr;
    EXPECT_EQ(taps, 1u) << "one recogniser however many lists were shown";
}

TEST_F(MemberPage, RetinaPostersOnlyOnScreensAboveScaleOne) {
    VipMovieInfo both, noRetina;
    both.imageURL = noRetina.imageURL = "http://h/p.jpg";
    both.imageURLRetina = "http://h/p_retina.jpg";
    struct Case {
        double scale;
        const VipMovieInfo *info;
        const char *want;
    } cases[] = {{2, &both, "http://h/p_retina.jpg"}, {2, &noRetina, "http://h/p.jpg"}, {1, &both, "http://h/p.jpg"}};
    for (const Case &c : cases) {
        ScreenFacts s;
        s.scale = c.scale;
        // getImageURL takes the scale from the shared device and needs no page, so setting the
        // screen is all the preparation.
        Device::current().setScreen(s);
        EXPECT_EQ(UserLoginNormal::getImageURL(*c.info), c.want) << c.scale;
    }
}

TEST_F(MemberPage, PosterTapsOpenDetailPagesWithTheirSource) {
    open();
    page_->viewWillAppear(false);
    ASSERT_TRUE(waitForPosters(1));
    page_->onPosterFrameClick1(Value());
    auto first = page_->videoDetailInfo();
    ASSERT_TRUE(first && first->movie());
    // The source tells the detail page which poster was tapped: 8 for the first and 9 for the
    // second.
    EXPECT_EQ(first->source(), 8u);
    EXPECT_EQ(first->movie()->movieId(), 1003);
    EXPECT_FLOAT_EQ(first->movie()->score(), 9.1f);
    first->onClose();
    page_->onPosterFrameClick2(Value());
    auto second = page_->videoDetailInfo();
    // Each tap makes a new detail object, so the first one is kept to compare with.
    ASSERT_TRUE(second && second != first);
    EXPECT_EQ(second->source(), 9u);
    EXPECT_EQ(second->movie()->movieId(), 1001);
    second->onClose();
    // An address not ending in ".xml" opens nothing.
    const_cast<VipMovieInfo &>(*page_->vipMoviesArray()[0]).detailURL = "http://h/detail/1003.html";
    page_->onPosterFrameClick1(Value());
    EXPECT_EQ(page_->videoDetailInfo(), second);
}

TEST_F(MemberPage, TheMoreButtonClosesTheUserCentreAndSwitchesChannel) {
    // The channels come with the service's channel list, which may still be
    // on its way after the launch.
    ASSERT_TRUE(world().runUntil([] { return world().root()->channelCtrls().size() > 4; }, 60));
    open();
    page_->vipMoreClicked(Value());
    EXPECT_EQ(parent_->calls, (std::vector<std::string>{"backgroundClicked:"}));
    auto bar = world().root()->channelTabbar();
    ASSERT_TRUE(bar);
    // The expected segment is found through the root page's own mapping, as a channel's number
    // need not be its place in the bar.
    EXPECT_EQ(bar->selectedSegmentIndex(), world().root()->segmentOfChannel(4));
}

TEST_F(MemberPage, APageReleasedMidFetchGetsNothing) {
    // The delay keeps the answer away until the page has been released.
    Json::Value slow;
    slow["delay"] = 1;
    world().fake().knob("/mobile/verifyVip", slow);
    open();
    page_->viewWillAppear(false);
    page_->viewWillAppear(false); // the first fetch is cancelled
    std::weak_ptr<UserLoginNormal> weak = page_;
    page_->view()->removeFromSuperview();
    page_.reset();
    // A fetch still under way must not hold the page, so it has to be gone at once and not when
    // the answer comes.
    EXPECT_TRUE(weak.expired());
    // The condition is never met, so this runs its full time of 2, longer than the delay of 1, and
    // the late answer arrives while the test is still running.
    world().runUntil([] { return false; }, 2);
    SUCCEED() << "the sanitizers watch the late answer";
}

} // namespace
} // namespace account_test
