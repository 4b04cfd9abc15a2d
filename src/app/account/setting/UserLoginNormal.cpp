/*
 * Runs a member page that merges two positional arrays, the member information and the movie VIP
 * information, into one of six layouts. Each fill can also start a fetch of an XML movie list,
 * whose bytes gather in xmlFileData_, are parsed into vipMoviesArray_ and end up as two tappable
 * posters. Answers from the protocol centre refill the page, show a message or log the user out
 * through the parent. The timer, the list fetch and the poster downloads reach the page weakly, so
 * none of them keeps it alive. create gives the page an owner before setUp registers it.
 */
#include "app/account/setting/UserLoginNormal.h"

#include <algorithm>
#include <cmath>

#include "app/account/setting/MyCenterCommonViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/EntryPoints.h"
#include "app/shell/PlayerLayer.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVCategories.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "logic/ReportManager.h"
#include "platform/foundation/date.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/service_hosts.h"
#include "platform/foundation/strings.h"
#include "platform/gfx/context.h"
#include "platform/gfx/text.h"
#include "platform/ui/gesture.h"
#include "platform/ui/layer.h"
#include "platform/ui/screen.h"
#include "service/Deprecated/MovieData.h"
#include "widgets/UIImage+CVUI.h"

PLATFORM_DEFINE_CLASS(VipMovieInfo, platform::Object)
PLATFORM_DEFINE_CLASS(UserLoginNormal, platform::ViewController)

using platform::CGFloat;
using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

// Sent with both the page view and the logout click, so the two reports name the same page.
constexpr int kMemberPageType = 10;

// The space timer's target: it holds the page weakly, so that a running
// timer never keeps a page that has gone.
class UserLoginNormalTicker : public platform::Object {
    PLATFORM_DECLARE_CLASS(UserLoginNormalTicker)
public:
    std::weak_ptr<UserLoginNormal> page;
    void tick(const Value &) {
        // Locking holds the page for the length of the update, even if its last owner lets go
        // meanwhile; once the page has gone a tick does nothing.
        if (auto p = page.lock()) p->updateNimboSpaceInfo();
    }
};

// Text positions may hold strings or numbers. The number 42 becomes "42", and everything else, nil
// included, becomes an empty string.
std::string memberText(const Value &v) {
    if (v.isString()) return v.stringValue();
    if (v.isNumber()) return std::to_string(v.intValue());
    return std::string();
}

// A position past the end, or an answer that is no array, reads as nil. The page can thus be
// filled from short or absent answers without a check at each position.
Value memberAt(const Value &a, size_t i) { return a.isArray() && i < a.count() ? a.at(i) : Value(); }

std::string trimmed(const std::string &s) {
    const char *ws = " \t\r\n\v\f";
    const size_t b = s.find_first_not_of(ws);
    // A text of white space alone has to leave here, since substr would throw on npos. For "
    // 8.5\n" the first kept index is 1 and the last 3, which gives the three characters "8.5".
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The length test comes first because size() - 4 would wrap round for a shorter string. The
// comparison is case-sensitive.
bool memberEndsWithXml(const std::string &s) { return s.size() >= 4 && s.compare(s.size() - 4, 4, ".xml") == 0; }

// Takes whether the view is shown, the opposite of setHidden, and accepts null, so unconnected
// outlets need no test at the call.
void memberShow(const std::shared_ptr<platform::View> &v, bool shown) {
    if (v) v->setHidden(!shown);
}

// The poster fetch's delegate: the connection holds its delegate until it
// ends, so it holds this instead of the page, which it reaches weakly; the
// page cancels the fetch when it goes.
class UserLoginNormalFetcher : public platform::Object, public platform::URLConnectionDelegate {
    PLATFORM_DECLARE_CLASS(UserLoginNormalFetcher)
public:
    std::weak_ptr<UserLoginNormal> page;
    void connection_didReceiveData(platform::URLConnection &c, const platform::Bytes &data) override {
        // The connection is passed along so that the page can tell its current fetch from one it
        // has replaced.
        if (auto p = page.lock()) p->connection_didReceiveData(c, data);
    }
    void connectionDidFinishLoading(platform::URLConnection &c) override {
        if (auto p = page.lock()) p->connectionDidFinishLoading(c);
    }
};

} // namespace

PLATFORM_DEFINE_CLASS(UserLoginNormalTicker, platform::Object)
PLATFORM_DEFINE_CLASS(UserLoginNormalFetcher, platform::Object)

void UserLoginNormal::registerMethods() {
    // Runs once, for the first page constructed, and fills the tables of the page and of both
    // helper classes.
    static const bool once = [] {
        platform::Class &c = UserLoginNormal::staticClass();
        c.add("rspNimboSpaceInfo:", &UserLoginNormal::rspNimboSpaceInfo);
        c.add("rspMovieVipResult:", &UserLoginNormal::rspMovieVipResult);
        c.add("rspLoginResult:", &UserLoginNormal::rspLoginResult);
        c.add("logoutButton:", &UserLoginNormal::logoutButton);
        c.add("vipMoreClicked:", &UserLoginNormal::vipMoreClicked);
        c.add("onPosterFrameClick1:", &UserLoginNormal::onPosterFrameClick1);
        c.add("onPosterFrameClick2:", &UserLoginNormal::onPosterFrameClick2);
        c.add("removeAdSwitchChanged:", &UserLoginNormal::removeAdSwitchChanged);
        // These delegate names are declared without a method pointer, unlike the answers and
        // actions above, which are bound to one.
        for (const char *sel : {"connection:didReceiveData:", "connectionDidFinishLoading:",
                                "parser:didStartElement:namespaceURI:qualifiedName:attributes:",
                                "parser:foundCharacters:", "parser:didEndElement:namespaceURI:qualifiedName:",
                                "alertView:didDismissWithButtonIndex:"})
            c.declare(sel);
// Makes the outlet's string and the member from one word: nameLabel becomes "nameLabel" and
// nameLabel_. A member must therefore be named after its outlet plus an underscore.
#define MEMBER_OUTLET(name) c.outlet(#name, &UserLoginNormal::name##_)
        MEMBER_OUTLET(avatarImageView);
        MEMBER_OUTLET(vipImageView);
        MEMBER_OUTLET(vipYearLogoImageView);
        MEMBER_OUTLET(nimboNVipImage);
        MEMBER_OUTLET(nimboSpaceBlueView);
        MEMBER_OUTLET(vipInfoProgressBackgroundImgView);
        MEMBER_OUTLET(vipInfoProgressRedImgView);
        MEMBER_OUTLET(vipRight1ImageView);
        MEMBER_OUTLET(vipRight2ImageView);
        MEMBER_OUTLET(vipRight3ImageView);
        MEMBER_OUTLET(vipMovie1ImgView);
        MEMBER_OUTLET(vipMovie2ImgView);
        MEMBER_OUTLET(nameLabel);
        MEMBER_OUTLET(nickLabel);
        MEMBER_OUTLET(mailLabel);
        MEMBER_OUTLET(dateLabel);
        MEMBER_OUTLET(nimboLabel);
        MEMBER_OUTLET(spaceLabel);
        MEMBER_OUTLET(jumpAdsLabel);
        MEMBER_OUTLET(vipInfoDateLabel);
        MEMBER_OUTLET(vipInfoVipCurRangeLabel);
        MEMBER_OUTLET(vipInfoVipNextRangeLabel);
        MEMBER_OUTLET(vipInfoUpDataLabel);
        MEMBER_OUTLET(vipContentTitleLabel);
        MEMBER_OUTLET(vipContentInfoLabel);
        MEMBER_OUTLET(vipMovie1Name);
        MEMBER_OUTLET(vipMovie2Name);
        MEMBER_OUTLET(vipMovie1Score);
        MEMBER_OUTLET(vipMovie2Score);
        MEMBER_OUTLET(placeView);
        MEMBER_OUTLET(nimboView);
        MEMBER_OUTLET(vipInfoContentView);
        MEMBER_OUTLET(vipContentView);
        MEMBER_OUTLET(vipMovieContentView);
        MEMBER_OUTLET(vipMovieView);
        MEMBER_OUTLET(spaceProgressView);
        MEMBER_OUTLET(removeAdSwitch);
#undef MEMBER_OUTLET
        // The space timer is scheduled with this selector, so it has to be bound before any page
        // can start one; the page's constructor sees to that.
        UserLoginNormalTicker::staticClass().add("tick:", &UserLoginNormalTicker::tick);
        for (const char *sel : {"connection:didReceiveData:", "connectionDidFinishLoading:"})
            UserLoginNormalFetcher::staticClass().declare(sel);
        return true;
    }();
    (void)once;
}

UserLoginNormal::UserLoginNormal() : platform::ViewController(std::optional<std::string>("UserLoginNormal")) {
    registerMethods();
}

std::shared_ptr<UserLoginNormal> UserLoginNormal::create(const std::string &nibName) {
    auto page = std::make_shared<UserLoginNormal>();
    page->setNibName(nibName);
    // setUp uses shared_from_this, so it has to wait until make_shared has given the page an owner
    // and cannot run in the constructor.
    page->setUp();
    return page;
}

void UserLoginNormal::setUp() {
    // Called by create and by viewDidLoad; the flag makes the second call do nothing. It also
    // tells the destructor whether there is anything to unregister.
    if (registered_) return;
    registered_ = true;
    for (const char *answer : {"rspNimboSpaceInfo:", "rspLoginResult:", "rspMovieVipResult:"})
        cv_protoRegHandlerOf(shared_from_this(), Selector(answer));
    cv_loadLogicModule(9);
}

UserLoginNormal::~UserLoginNormal() {
    if (registered_)
        for (const char *answer : {"rspNimboSpaceInfo:", "rspLoginResult:", "rspMovieVipResult:"})
            cv_protoUnregHandlerOf(this, Selector(answer));
    // The timer and the fetch hold only their helpers, not the page, so they could go on after it;
    // both are stopped here.
    if (updateTimer_) updateTimer_->invalidate();
    if (xmlRequestConnection_) xmlRequestConnection_->cancel();
    videoDetailInfo_.reset();
}

bool UserLoginNormal::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

// Looks an outlet up by the member's name without its underscore. Null means either an unknown
// name or an outlet that is not connected, and the caller cannot tell which.
std::shared_ptr<platform::View> UserLoginNormal::outlet(const std::string &name) const {
    // By the names the layout file gives the outlets.
#define MEMBER_CASE(n) if (name == #n) return n##_;
    MEMBER_CASE(avatarImageView) MEMBER_CASE(vipImageView) MEMBER_CASE(vipYearLogoImageView)
    MEMBER_CASE(nimboNVipImage) MEMBER_CASE(nimboSpaceBlueView) MEMBER_CASE(vipInfoProgressBackgroundImgView)
    MEMBER_CASE(vipInfoProgressRedImgView) MEMBER_CASE(vipRight1ImageView) MEMBER_CASE(vipRight2ImageView)
    MEMBER_CASE(vipRight3ImageView) MEMBER_CASE(vipMovie1ImgView) MEMBER_CASE(vipMovie2ImgView)
    MEMBER_CASE(nameLabel) MEMBER_CASE(nickLabel) MEMBER_CASE(mailLabel) MEMBER_CASE(dateLabel)
    MEMBER_CASE(nimboLabel) MEMBER_CASE(spaceLabel) MEMBER_CASE(jumpAdsLabel) MEMBER_CASE(vipInfoDateLabel)
    MEMBER_CASE(vipInfoVipCurRangeLabel) MEMBER_CASE(vipInfoVipNextRangeLabel) MEMBER_CASE(vipInfoUpDataLabel)
    MEMBER_CASE(vipContentTitleLabel) MEMBER_CASE(vipContentInfoLabel) MEMBER_CASE(vipMovie1Name)
    MEMBER_CASE(vipMovie2Name) MEMBER_CASE(vipMovie1Score) MEMBER_CASE(vipMovie2Score) MEMBER_CASE(placeView)
    MEMBER_CASE(nimboView) MEMBER_CASE(vipInfoContentView) MEMBER_CASE(vipContentView)
    MEMBER_CASE(vipMovieContentView) MEMBER_CASE(vipMovieView) MEMBER_CASE(spaceProgressView)
    MEMBER_CASE(removeAdSwitch)
#undef MEMBER_CASE
    return nullptr;
}

void UserLoginNormal::viewDidLoad() {
    setUp();
    // Both start hidden: rspNimboSpaceInfo brings back the blue bar once it has figures, and
    // showPrivileges brings back the privileges box.
    memberShow(nimboSpaceBlueView_, false);
    memberShow(vipContentView_, false);
    vipMoviesArray_.clear();
    vipMoviesArray_.reserve(2);
    xmlFileData_.clear();
    if (removeAdSwitch_) {
        // An earlier registration is taken off first, so that loading the view again does not make
        // one change of the switch call the handler twice.
        removeAdSwitch_->removeTarget(this, Selector("removeAdSwitchChanged:"), platform::kControlEventValueChanged);
        removeAdSwitch_->addTarget(shared_from_this(), Selector("removeAdSwitchChanged:"), platform::kControlEventValueChanged);
    }
    if (auto r = ReportManager::sharedInstance())
        r->reportPV(kMemberPageType, Value(platform::Array{Value("user_info"), Value("user_show")}), Value());
}

// Each of these outlets is tested for null wherever it is used, so a fill that comes after this
// skips them.
void UserLoginNormal::viewDidUnload() {
    avatarImageView_.reset();
    nameLabel_.reset();
    nickLabel_.reset();
    mailLabel_.reset();
    dateLabel_.reset();
    vipImageView_.reset();
    vipYearLogoImageView_.reset();
}

// viewDidLoad leaves the texts empty, so this is what first fills the page. Each later appearance
// reads everything again and starts a new poster fetch.
void UserLoginNormal::viewWillAppear(bool) { loadUserInfo(true); }

// ---- filling the page ----

void UserLoginNormal::loadUserInfo(bool requestPosters) {
    // The two queries are independent, and either may come back without an array; showUserInfo
    // then reads nil from that side and falls through to a later layout.
    const Value member = cv_protoCallGet(Selector("getMemberInfo:"), Value());
    const Value movieVip = cv_protoCallGet(Selector("getUserMovieVipInfo"), Value());
    showUserInfo(member, movieVip, requestPosters);
}

void UserLoginNormal::placeVipInfoBox() {
    if (!vipInfoContentView_) return;
    Rect f = vipInfoContentView_->frame();
    f.origin = {13, 173};
    vipInfoContentView_->setFrame(f);
    // The box is added to the page only once the view is loaded, so placing it does not ask for a
    // view that is not there yet.
    if (isViewLoaded()) view()->addSubview(vipInfoContentView_);
}

// The y is 286 in all layouts but the last, which has no box above the privileges and moves them
// up to 180.
void UserLoginNormal::showPrivileges(CGFloat y) {
    if (!vipContentView_) return;
    vipContentView_->setHidden(false);
    Rect f = vipContentView_->frame();
    f.origin.y = y;
    vipContentView_->setFrame(f);
}

void UserLoginNormal::setLevelLogo(int64_t level) {
    if (!vipImageView_) return;
    // Levels 1 to 7 have a logo: 3 gives "vip_logo_3.png", while 0 or 8 gives the picture for no
    // level, whose name has two underscores. The range differs from the 0 to 6 of the other member
    // page's badges.
    const std::string name = level >= 1 && level <= 7 ? "vip_logo_" + std::to_string(level) + ".png" : "vip_logo__not_yet.png";
    vipImageView_->setImage(cv_imageNamed(name));
}

// Puts the badge right after the nick's text, which is either centred in its label or starts at
// the left edge. For a label at x 100 and 200 wide with a text of 60, centred gives 100 + 100 + 30
// = 230 and left gives 160. A text of 190 leaves less than 18 spare, so the badge goes to the
// label's right edge at 300.
void UserLoginNormal::placeYearBadge(const std::string &nick, bool centred) {
    if (!vipYearLogoImageView_ || !nickLabel_) return;
    const CGFloat w = platform::measureText(nick, nickLabel_->font(), {999, 21}, platform::LineBreakMode::WordWrap).width;
    const Rect label = nickLabel_->frame();
    Rect f = vipYearLogoImageView_->frame();
    if (w + 18 < label.size.width)
        f.origin.x = centred ? label.origin.x + label.size.width / 2 + w / 2 : label.origin.x + w;
    else
        f.origin.x = label.origin.x + label.size.width;
    vipYearLogoImageView_->setFrame(f);
    vipYearLogoImageView_->setHidden(false);
}

void UserLoginNormal::setBarWidthRatio(float ratio) {
    if (!vipInfoProgressRedImgView_ || !vipInfoProgressBackgroundImgView_) return;
    // A span of 0 or less leaves the ratio undefined: the bar is empty then,
    // and any ratio stays within the bar.
    if (!std::isfinite(ratio)) ratio = 0;
    // A NaN compares false with both bounds and would slip through the clamp, which is why the
    // finite test comes first.
    ratio = std::clamp(ratio, 0.0f, 1.0f);
    // The width is taken from the background bar each time, never from the red one, so repeated
    // calls do not shrink it further. With a background 200 wide, a ratio of 0.25 gives 50.
    Rect f = vipInfoProgressBackgroundImgView_->frame();
    f.size.width = f.size.width * ratio;
    vipInfoProgressRedImgView_->setFrame(f);
}

// The current time is read to the second but the expiry only to the day, so the expiry counts from
// the start of its day. At eight in the morning of that day the difference is 28800 seconds and
// the result is already true. A current time that cannot be read gives false.
bool UserLoginNormal::vipExpired(const std::string &current, const std::string &expiry) {
    platform::DateFormatter day, moment;
    day.setDateFormat("yyyy-MM-dd");
    moment.setDateFormat("yyyy-MM-dd HH:mm:ss");
    const auto now = moment.dateFromString(current);
    if (!now) return false;
    const auto end = day.dateFromString(expiry);
    // An expiry that cannot be read is no proof that the membership lapsed.
    if (!end) return false;
    return now->timeIntervalSinceDate(*end) > 0;
}

// Turns eight digits, YYYYMMDD, into YYYY-MM-DD and adds the suffix for "expires". Text under
// eight characters only gets the suffix, so an empty string gives the suffix alone, and nil stays
// nil.
Value UserLoginNormal::formatDate(const Value &text) {
    if (text.isNil()) return Value();
    const std::string s = memberText(text);
    // By characters (UTF-8 sequences kept whole).
    std::vector<std::string> u;
    for (size_t i = 0; i < s.size();) {
        size_t n = 1;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The first byte of a UTF-8 sequence tells its length: 0xE5, for example, starts three
        // bytes. Each entry of u is thus a whole character, and cutting by position cannot split
        // one.
        if (c >= 0xF0) n = 4;
        else if (c >= 0xE0) n = 3;
        else if (c >= 0xC0) n = 2;
        u.push_back(s.substr(i, n));
        i += n;
    }
    if (u.size() < 8) return Value(s + "到期");
    auto part = [&](size_t from, size_t n) {
        std::string out;
        for (size_t i = from; i < from + n; ++i) out += u[i];
        return out;
    };
    // Cut from the end: the last two characters are the day and the two before them the month.
    // Anything more stays in front, so ten characters split into 6, 2 and 2.
    return Value(part(0, u.size() - 4) + "-" + part(u.size() - 4, 2) + "-" + part(u.size() - 2, 2) + "到期");
}

// Writes the head of the page, picks one layout, then writes the parts common to all. The order of
// the tests is the priority: movie VIP state 1, state 2, member position 7, a positive position
// 12, a lapsed movie VIP, and last the invitation to join. A user who fits several gets the first.
void UserLoginNormal::showUserInfo(const Value &m, const Value &v, bool requestPosters) {
    auto mText = [&](size_t i) { return memberText(memberAt(m, i)); };
    auto mInt = [&](size_t i) { return memberAt(m, i).intValue(); };
    auto vInt = [&](size_t i) { return memberAt(v, i).intValue(); };
    auto vText = [&](size_t i) { return memberText(memberAt(v, i)); };
    drawAvatar(mText(0));
    if (nameLabel_) nameLabel_->setText(mText(1));
    if (nickLabel_) nickLabel_->setText(mText(2));
    if (dateLabel_) dateLabel_->setText(memberText(formatDate(memberAt(m, 4).isNil() ? Value(std::string()) : memberAt(m, 4))));
    // Hidden before the choice of layout; only the two layouts that call placeYearBadge can show
    // it again, and only if position 3 of the movie VIP array is not 0.
    memberShow(vipYearLogoImageView_, false);

    const std::string expiry = vText(13);
    std::string now = vText(14);
    // The time that came with the answer is preferred to the device's own clock. The fallback is
    // written in the same format, since vipExpired parses both alike.
    if (now.empty()) {
        platform::DateFormatter f;
        f.setDateFormat("yyyy-MM-dd HH:mm:ss");
        now = f.stringFromDate(platform::Date::now());
    }
    // Labels the two ends of the growth bar: level 3 gives "VIP3" and "VIP4".
    auto range = [&](int64_t level) {
        if (vipInfoVipCurRangeLabel_) vipInfoVipCurRangeLabel_->setText("VIP" + std::to_string(level));
        if (vipInfoVipNextRangeLabel_) vipInfoVipNextRangeLabel_->setText("VIP" + std::to_string(level + 1));
    };
    // The flag decides whether the three privilege pictures are shown; only the layout for a
    // lapsed membership passes true.
    auto privilegesTitle = [&](bool rights) {
        memberShow(vipContentInfoLabel_, false);
        if (vipContentTitleLabel_) vipContentTitleLabel_->setText(std::string("VIP新片抢先看"));
        for (const auto &r : {vipRight1ImageView_, vipRight2ImageView_, vipRight3ImageView_}) memberShow(r, rights);
    };
    if (vInt(1) == 1) {
        memberShow(placeView_, false);
        memberShow(nimboView_, false);
        placeVipInfoBox();
        showPrivileges(286);
        privilegesTitle(false);
        range(vInt(2));
        if (vipInfoDateLabel_) vipInfoDateLabel_->setText("影视VIP到期：" + expiry);
        if (vipInfoUpDataLabel_)
            vipInfoUpDataLabel_->setText("距离升级VIP" + std::to_string(vInt(2) + 1) + " 还差" + std::to_string(vInt(7)) + "点");
        // Position 6 is the whole span of the level and position 7 the points still missing. A
        // span of 200 with 50 missing gives 150 / 200 = 0.75; with 250 missing the ratio is -0.25,
        // which setBarWidthRatio turns into an empty bar. A span of 0 skips the division.
        const float span = static_cast<float>(vInt(6));
        setBarWidthRatio(span > 0 ? (span - static_cast<float>(vInt(7))) / span : 0.0f);
        if (vInt(3) != 0) placeYearBadge(mText(2), true);
        setLevelLogo(vInt(2));
    } else if (vInt(1) == 2) {
        memberShow(placeView_, false);
        memberShow(nimboView_, false);
        placeVipInfoBox();
        showPrivileges(286);
        privilegesTitle(false);
        // A trial membership has no level to show, so both range labels go and the bar stays
        // empty.
        memberShow(vipInfoVipCurRangeLabel_, false);
        memberShow(vipInfoVipNextRangeLabel_, false);
        if (vipInfoUpDataLabel_) vipInfoUpDataLabel_->setText(std::string("您当前是体验会员"));
        setBarWidthRatio(0);
        if (vipInfoDateLabel_) vipInfoDateLabel_->setText("体验影视VIP到期：" + expiry);
    } else if (mInt(7) != 0) {
        if (removeAdSwitch_) removeAdSwitch_->setEnabled(true);
        const uint64_t used = static_cast<uint64_t>(mInt(5)), total = static_cast<uint64_t>(mInt(6));
        // A total of 0 means that the space figures have not come yet, so the bar is hidden and
        // the timer asks for them.
        if (total == 0) {
            memberShow(spaceProgressView_, false);
            if (spaceLabel_) spaceLabel_->setText(std::string("加载中..."));
            // Later fills come through here too, and a timer already waiting is kept, so there is
            // never more than one.
            if (!updateTimer_) {
                auto ticker = std::make_shared<UserLoginNormalTicker>();
                ticker->page = std::static_pointer_cast<UserLoginNormal>(shared_from_this());
                updateTimer_ = platform::Timer::scheduled(1.0, ticker, Selector("tick:"), Value(), true);
                // The timer repeats each second; firing it now spares the first wait.
                // updateNimboSpaceInfo may clear updateTimer_ within this very call, so nothing
                // after it may count on the pointer.
                updateTimer_->fire();
            }
        } else {
            memberShow(spaceProgressView_, true);
            // Safe from division by zero only through the test of total above; 1 used of 4 gives
            // 0.25.
            if (spaceProgressView_) spaceProgressView_->setProgress(static_cast<float>(used) / static_cast<float>(total));
            if (spaceLabel_) spaceLabel_->setText(cv_stringWithFileSize(used) + "/" + cv_stringWithFileSize(total));
        }
        if (spaceLabel_) {
            Rect f = spaceLabel_->frame();
            f.size.height = 21;
            spaceLabel_->setFrame(f);
        }
        // Here the nick starts at the left edge of its label, so the badge is placed without
        // centring, unlike in the first layout.
        if (vInt(3) != 0) placeYearBadge(mText(2), false);
        setLevelLogo(mInt(3));
        range(mInt(3));
        memberShow(nimboNVipImage_, false);
        memberShow(nimboView_, true);
        showPrivileges(286);
    } else if (mInt(12) > 0) {
        memberShow(placeView_, false);
        memberShow(nimboView_, false);
        if (nimboLabel_) {
            Rect f = nimboLabel_->frame();
            // The short caption needs 68 and the invitation in the last layout 360. Both set the
            // width, because the label may still have the other's from an earlier fill.
            f.size.width = 68;
            nimboLabel_->setFrame(f);
            nimboLabel_->setText(std::string("离线空间"));
        }
        memberShow(removeAdSwitch_, true);
        if (removeAdSwitch_) removeAdSwitch_->setEnabled(true);
        if (jumpAdsLabel_) jumpAdsLabel_->setText(std::string("跳过广告"));
        showPrivileges(286);
    } else if (!expiry.empty() && vipExpired(now, expiry)) {
        memberShow(placeView_, false);
        memberShow(nimboView_, false);
        placeVipInfoBox();
        showPrivileges(286);
        privilegesTitle(true);
        setBarWidthRatio(0);
        if (vipInfoDateLabel_) vipInfoDateLabel_->setText("您的影视VIP已于" + expiry + "过期");
        memberShow(vipInfoVipCurRangeLabel_, false);
        memberShow(vipInfoVipNextRangeLabel_, false);
        if (vipInfoUpDataLabel_) vipInfoUpDataLabel_->setText(std::string("成长值正以5点/天下降"));
    } else {
        memberShow(placeView_, false);
        memberShow(nimboView_, false);
        if (nimboLabel_) {
            Rect f = nimboLabel_->frame();
            f.size.width = 360;
            nimboLabel_->setFrame(f);
            nimboLabel_->setText(std::string("开通会员后享有离线空间特权"));
        }
        memberShow(removeAdSwitch_, false);
        // The switch is disabled as well as hidden here; the layouts that offer it enable it
        // again.
        if (removeAdSwitch_) removeAdSwitch_->setEnabled(false);
        if (jumpAdsLabel_) jumpAdsLabel_->setText(std::string("开通会员后开头可跳过广告"));
        showPrivileges(180);
    }

    if (mailLabel_) mailLabel_->setText(mText(8));
    // Read after the layout is chosen, so the switch shows the stored setting in each of them.
    if (removeAdSwitch_) removeAdSwitch_->setOn(cv_protoCallGet(Selector("getPlayerAD:"), Value()).boolValue());
    if (vipMovieContentView_ && vipMovieView_) vipMovieContentView_->addSubview(vipMovieView_);
    // With false the page is filled from the protocol centre alone and a running fetch is left as
    // it is.
    if (requestPosters) requstUnionXMLFrom();
}

// Draws two layers: the default picture over the full bounds as a frame, and the avatar above it,
// 4 points in on each side and cut to an ellipse. Bounds of 80 by 80 put a 72 by 72 picture at 4,
// 4. An empty path, or a file that gives no image, falls back to the default picture.
void UserLoginNormal::drawAvatar(const std::string &path) {
    if (!avatarImageView_) return;
    platform::ImagePtr picture = path.empty() ? nullptr : platform::Image::withContentsOfFile(path);
    if (!picture) picture = cv_imageNamed("mycenter_default_avatar.png");
    const Rect b = avatarImageView_->bounds();
    auto mask = std::make_shared<platform::ShapeLayer>();
    mask->setFillColor(platform::Color::whiteColor());
    // The ellipse has the size of the inset picture, not of the frame, because a mask lies in the
    // coordinates of the layer it cuts.
    mask->setPath(platform::Path::ellipse({b.origin.x, b.origin.y, b.size.width - 8, b.size.height - 8}));
    auto frameLayer = std::make_shared<platform::Layer>();
    frameLayer->setFrame(b);
    frameLayer->setContents(cv_imageNamed("mycenter_default_avatar.png"));
    frameLayer->setMasksToBounds(true);
    auto pictureLayer = std::make_shared<platform::Layer>();
    const CGFloat inset = (b.size.width - (b.size.width - 8)) / 2;
    const CGFloat insetY = (b.size.height - (b.size.height - 8)) / 2;
    pictureLayer->setFrame({inset, insetY, b.size.width - 8, b.size.height - 8});
    pictureLayer->setContents(picture);
    pictureLayer->setMasksToBounds(true);
    pictureLayer->setMask(mask);
    avatarImageView_->layer().addSublayer(frameLayer);
    avatarImageView_->layer().addSublayer(pictureLayer);
}

// ---- answers ----

void UserLoginNormal::rspNimboSpaceInfo(const Value &answer) {
    if (!answer.isArray() || answer.count() < 2) return;
    // The total comes first and the used space second, the reverse of positions 5 and 6 in the
    // member array.
    const uint64_t total = static_cast<uint64_t>(answer.at(0).intValue());
    const uint64_t used = static_cast<uint64_t>(answer.at(1).intValue());
    if (spaceLabel_) spaceLabel_->setText(cv_stringWithFileSize(used) + "/" + cv_stringWithFileSize(total));
    if (!nimboSpaceBlueView_) return;
    nimboSpaceBlueView_->setHidden(false);
    Rect f = nimboSpaceBlueView_->frame();
    // At most the bar's 175 points when more is used than there is.
    const double share = total == 0 ? 0.0 : std::min(1.0, static_cast<double>(used) / static_cast<double>(total));
    // Cut to whole points: 1 used of 4 gives 43.75 and so a bar 43 wide, and a total of 0 gives no
    // width.
    f.size.width = std::trunc(static_cast<float>(175.0 * share));
    nimboSpaceBlueView_->setFrame(f);
}

void UserLoginNormal::updateNimboSpaceInfo() {
    const Value space = cv_protoCallGet(Selector("getNimboSpaceInfo:"), Value());
    // No array means no figures yet, and the timer goes on asking. Once they are shown it is
    // stopped and cleared, so that a later fill may start a new one.
    if (!space.isArray()) return;
    rspNimboSpaceInfo(space);
    if (updateTimer_) updateTimer_->invalidate();
    updateTimer_.reset();
}

// Logs out first and then tells the parent with 1, where the login page passes 0 after a login.
// The parent may let this page go in that call, so callers must not rely on the page afterwards.
void UserLoginNormal::forcedLogout() {
    cv_protoCallGet(Selector("logout:"), Value());
    if (auto parent = myParentViewController(); parent && parent->respondsTo(Selector("addLoginedView:")))
        parent->perform(Selector("addLoginedView:"), Value(1));
}

void UserLoginNormal::showQuestion() {
    // The page itself is the delegate, so the choice comes back to
    // alertView_didDismissWithButtonIndex with 0 for cancel and 1 for confirm. The text is
    // extraMsg_, which rspMovieVipResult must have set before.
    CVCommonKits::MessageBox(extraMsg_, std::string(), 0, shared_from_this(),
                             CVButtons(std::vector<std::string>{"取消", "确定"}));
}

void UserLoginNormal::rspMovieVipResult(const Value &answer) {
    // Only an answer with 0 at position 0 is handled. Positions 10 and 12 are read through
    // memberAt, so an answer too short for them counts as case 0 with an empty message and just
    // refills the page.
    if (!answer.isArray() || answer.count() < 3 || answer.at(0).intValue() != 0) return;
    extraMsg_ = memberText(memberAt(answer, 12));
    switch (memberAt(answer, 10).intValue()) {
    case 0: loadUserInfo(true); break;
    case 1:
        // No delegate is given: the only button has index 0, which
        // alertView_didDismissWithButtonIndex would take as a refusal and answer with a logout.
        CVCommonKits::MessageBox(extraMsg_, std::string(), 0, nullptr, CVButtons(std::vector<std::string>{"确定"}));
        loadUserInfo(true);
        break;
    case 2:
        CVCommonKits::MessageBox(extraMsg_, std::string(), 0, nullptr, CVButtons(std::vector<std::string>{"确定"}));
        // Does not wait for the message to be dismissed; the logout follows at once.
        forcedLogout();
        break;
    case 3: showQuestion(); break;
    default: break;
    }
}

void UserLoginNormal::alertView_didDismissWithButtonIndex(platform::AlertView &, int64_t index) {
    // Confirming puts the same question up again and sends a new request for the movie VIP
    // information. Any other index logs out.
    if (index == 1) {
        showQuestion();
        cv_protoCallGet(Selector("requestMovieVipInfo:"), Value());
        return;
    }
    forcedLogout();
}

void UserLoginNormal::rspLoginResult(const Value &answer) {
    // Only an answer with 2 at position 1 is about the avatar, and position 2 then holds the path
    // of its file.
    if (!answer.isArray() || answer.count() < 3 || answer.at(1).intValue() != 2) return;
    drawAvatar(memberText(answer.at(2)));
    // Tells the listeners elsewhere that the avatar has changed, with state 2 under the same key
    // that they read.
    platform::NotificationCenter::defaultCenter().post(kMyCenterLoginedNotification,
                                                       Value(platform::Dictionary{{kMyCenterLoginedState, Value(2)}}));
}

void UserLoginNormal::logoutButton(const Value &) {
    forcedLogout();
    // The parent may have let the page go during forcedLogout, so this part uses no members of the
    // page.
    if (auto r = ReportManager::sharedInstance())
        r->reportClick(kMemberPageType, Value(platform::Array{Value("user_info"), Value("user_show")}), Value(),
                       Value("logout_button"));
}

void UserLoginNormal::removeAdSwitchChanged(const Value &) {
    if (!removeAdSwitch_) return;
    const bool on = removeAdSwitch_->isOn();
    // Stored through the protocol centre whether or not there is a player; a player layer that
    // exists is told as well, under setting number 4.
    cv_protoCallGet(Selector("setPlayerAD:"), Value(on));
    auto delegate = AppDelegate::shared();
    if (auto player = delegate ? delegate->objPlayerLayer() : nullptr) player->onPlayerSettingsChanged(4, on);
}

// ---- the poster strip ----

void UserLoginNormal::requstUnionXMLFrom() {
    platform::URLRequest request(platform::serviceBaseAddress(platform::ServiceHostKind::VipService) +
                                     "/mobile/verifyVip?respType=xml",
                                 platform::URLRequestCachePolicy::UseProtocolCachePolicy, 60);
    // Data arrives in pieces that are appended, so bytes left from an earlier fetch would end up
    // in front of the new list and spoil the XML.
    xmlFileData_.clear();
    // Only the newest fetch reaches the strip: the one before is cancelled.
    if (xmlRequestConnection_) xmlRequestConnection_->cancel();
    auto fetcher = std::make_shared<UserLoginNormalFetcher>();
    fetcher->page = std::static_pointer_cast<UserLoginNormal>(shared_from_this());
    xmlRequestConnection_ = platform::URLConnection::connectionWithRequest(request, fetcher, true);
}

void UserLoginNormal::connection_didReceiveData(platform::URLConnection &connection, const platform::Bytes &data) {
    // A piece from a connection that has since been replaced is dropped, so two lists never mix in
    // the buffer.
    if (&connection != xmlRequestConnection_.get()) return;
    xmlFileData_.insert(xmlFileData_.end(), data.begin(), data.end());
}

void UserLoginNormal::connectionDidFinishLoading(platform::URLConnection &connection) {
    // A late end of a replaced fetch must not parse the buffer while the current one is still
    // filling it.
    if (&connection != xmlRequestConnection_.get()) return;
    paraseInfoFromXML();
}

void UserLoginNormal::paraseInfoFromXML() {
    // The list is rebuilt from nothing at each fetch, and a movie or text left unfinished by an
    // earlier parse is dropped with it.
    vipMoviesArray_.clear();
    movieElement_.reset();
    currentElementValue_.reset();
    auto parser = std::make_shared<platform::XMLParser>(xmlFileData_);
    parser->setDelegate(shared_from_this());
    // The parser_ methods below are called while this runs, so the list is filled before
    // updateVIPUI looks at it.
    parser->parse();
    updateVIPUI();
}

void UserLoginNormal::parser_didStartElement(platform::XMLParser &, const std::string &name,
                                             const std::map<std::string, std::string> &) {
    // Until the first moviesNode opens there is no record to fill, and end tags met before it
    // store nothing.
    if (name == "moviesNode") movieElement_ = std::make_shared<VipMovieInfo>();
}

void UserLoginNormal::parser_foundCharacters(platform::XMLParser &, const std::string &text) {
    // The parser may deliver the text of one element in several pieces, for instance around an
    // entity, so the pieces are joined until the end tag.
    if (!currentElementValue_) currentElementValue_ = text;
    else *currentElementValue_ += text;
}

void UserLoginNormal::parser_didEndElement(platform::XMLParser &, const std::string &name) {
    // The text is cleared only at end tags, so the line breaks and indentation before an element
    // gather in front of its value; trimming takes them off.
    const std::string value = trimmed(currentElementValue_.value_or(""));
    if (name == "moviesNode") {
        if (movieElement_) vipMoviesArray_.push_back(movieElement_);
    } else if (movieElement_) {
        // The tags are matched exactly as the list spells them, movidId included. Changing a
        // spelling here would silently leave its field empty.
        if (name == "title") movieElement_->title = value;
        else if (name == "urlPoster") movieElement_->imageURL = value;
        else if (name == "urlPosterRetina") movieElement_->imageURLRetina = value;
        else if (name == "movidId") movieElement_->movieID = value;
        else if (name == "score") movieElement_->score = value;
        else if (name == "detailURL") movieElement_->detailURL = value;
    }
    currentElementValue_.reset();
}

std::string UserLoginNormal::getImageURL(const VipMovieInfo &info) {
    auto screen = platform::Screen::mainScreen();
    // The sharper picture is used only on a screen with a scale above 1 and only if the list names
    // one; otherwise the ordinary address serves.
    if (screen && screen->scale() > 1.0f && !info.imageURLRetina.empty()) return info.imageURLRetina;
    return info.imageURL;
}

// Downloads on a background queue, since the request blocks until it is done, and goes back to the
// main queue to touch the view. The page and the view are held weakly, so a slow download keeps
// neither alive. The record is held strongly and outlasts a clearing of vipMoviesArray_.
void UserLoginNormal::loadPoster(const std::shared_ptr<VipMovieInfo> &info, const std::shared_ptr<platform::ImageView> &view) {
    const std::string url = getImageURL(*info);
    std::weak_ptr<UserLoginNormal> weak = std::static_pointer_cast<UserLoginNormal>(shared_from_this());
    std::weak_ptr<platform::ImageView> weakView = view;
    platform::dispatchAsync(platform::DispatchPriority::Default, [url, info, weak, weakView] {
        platform::URLResponsePtr response;
        platform::ErrorPtr error;
        const platform::Bytes data =
            platform::URLConnection::sendSynchronousRequest(platform::URLRequest(url), &response, &error);
        // A failed or empty download leaves the picture that the view already has.
        if (data.empty()) return;
        platform::ImagePtr image = platform::Image::withData(data);
        platform::dispatchMain([info, image, weak, weakView] {
            // A page that has gone gets nothing.
            auto page = weak.lock();
            if (!page) return;
            info->thumbnailImage = image;
            if (auto v = weakView.lock()) v->setImage(image);
        });
    });
}

void UserLoginNormal::updateVIPUI() {
    // With fewer than four movies the strip stays as it was, although only the first two of the
    // list are shown.
    if (vipMoviesArray_.size() < 4) return;
    const auto &first = vipMoviesArray_[0];
    const auto &second = vipMoviesArray_[1];
    if (vipMovie1Name_) vipMovie1Name_->setText(first->title);
    if (vipMovie1Score_) vipMovie1Score_->setText(first->score);
    if (vipMovie1ImgView_) loadPoster(first, vipMovie1ImgView_);
    if (vipMovie2Name_) vipMovie2Name_->setText(second->title);
    if (vipMovie2Score_) vipMovie2Score_->setText(second->score);
    if (vipMovie2ImgView_) loadPoster(second, vipMovie2ImgView_);
    // One recogniser per poster, whatever the number of lists shown.
    if (!postersTappable_) {
        postersTappable_ = true;
        auto self = shared_from_this();
        if (vipMovie1ImgView_) {
            vipMovie1ImgView_->addGestureRecognizer(
                std::make_shared<platform::TapGestureRecognizer>(self, Selector("onPosterFrameClick1:")));
            // Image views take no touches by default, so the recogniser would never fire without
            // this.
            vipMovie1ImgView_->setUserInteractionEnabled(true);
        }
        if (vipMovie2ImgView_) {
            vipMovie2ImgView_->addGestureRecognizer(
                std::make_shared<platform::TapGestureRecognizer>(self, Selector("onPosterFrameClick2:")));
            vipMovie2ImgView_->setUserInteractionEnabled(true);
        }
    }
}

void UserLoginNormal::openPoster(size_t index, const std::shared_ptr<platform::ImageView> &view, unsigned source) {
    // The list is cleared and rebuilt by later fetches while the posters stay on screen, so a tap
    // may come when its entry no longer exists.
    if (index >= vipMoviesArray_.size()) return;
    const auto &info = vipMoviesArray_[index];
    if (info->detailURL.empty()) return;
    auto movie = std::make_shared<MovieData>();
    movie->setDetailUrl(info->detailURL);
    // The list gives text: "8.5" becomes 8.5, and an empty or unreadable score becomes 0, as does
    // the movie's number below.
    movie->setScore(std::strtof(info->score.c_str(), nullptr));
    movie->setMovieId(static_cast<int32_t>(std::strtol(info->movieID.c_str(), nullptr, 10)));
    // Only a detail address that ends in ".xml" is opened; a tap on any other movie does nothing.
    if (!memberEndsWithXml(info->detailURL)) return;
    lumo_app::openVideoDetail(videoDetailInfo_, movie, source, view);
}

// The position in the list and the view must belong to the same poster; 8 and 9 keep the two apart
// for the detail page.
void UserLoginNormal::onPosterFrameClick1(const Value &) { openPoster(0, vipMovie1ImgView_, 8); }
void UserLoginNormal::onPosterFrameClick2(const Value &) { openPoster(1, vipMovie2ImgView_, 9); }

void UserLoginNormal::vipMoreClicked(const Value &) {
    // The parent is told first, if it answers the selector, and only then does the root controller
    // change channel. The parent may let the page go, and the lines after it use no members.
    if (auto parent = myParentViewController(); parent && parent->respondsTo(Selector("backgroundClicked:")))
        parent->perform(Selector("backgroundClicked:"), Value());
    auto delegate = AppDelegate::shared();
    auto ui = delegate ? delegate->objUILayer() : nullptr;
    if (auto root = ui ? ui->ctrlApp() : nullptr) root->swithToChannel(4);
}
