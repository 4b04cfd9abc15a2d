/*
 * Helpers shared by pages that show a member's account: a repeating timer, texts and a bar width
 * for dates and storage, the layered avatar, logging out and a notice of the login state. The
 * functions keep no state of their own between calls and work on what the caller hands in. Only
 * the timer needs an object behind it, MemberSpaceTimerTarget, which stands between the timer and
 * the page.
 */
#include "app/account/setting/MemberInfoParts.h"

#include <cmath>

#include "framework/CV/CVCategories.h"
#include "framework/CV/CVProtoCenter.h"
#include "logic/ReportManager.h"
#include "platform/foundation/notification_center.h"
#include "platform/gfx/context.h"
#include "platform/gfx/image.h"
#include "platform/ui/layer.h"
#include "widgets/UIImage+CVUI.h"

// The space timer's target: forwards each tick to a page held weakly.
class MemberSpaceTimerTarget : public platform::Object {
    PLATFORM_DECLARE_CLASS(MemberSpaceTimerTarget)
public:
    MemberSpaceTimerTarget(std::weak_ptr<platform::Object> page, platform::Selector sel)
        : page_(std::move(page)), sel_(std::move(sel)) {
        static const bool once = [] {
            staticClass().add<MemberSpaceTimerTarget>("tick:", &MemberSpaceTimerTarget::tick);
            return true;
        }();
        (void)once;
    }
    void tick(const platform::Value &) {
        // Once the page is gone the lock fails and the tick does nothing.
        if (auto page = page_.lock()) page->perform(sel_);
    }

private:
    std::weak_ptr<platform::Object> page_;
    platform::Selector sel_;
};

PLATFORM_DEFINE_CLASS(MemberSpaceTimerTarget, platform::Object)

namespace member_info {

using platform::Value;

// The timer gets the go-between as its target, so it does not keep the page alive. It repeats
// every second, and the caller receives it to stop it.
std::shared_ptr<platform::Timer> startSpaceTimer(const std::shared_ptr<platform::Object> &page, platform::Selector sel) {
    auto target = std::make_shared<MemberSpaceTimerTarget>(page, std::move(sel));
    auto timer = platform::Timer::scheduled(1.0, target, platform::Selector("tick:"), Value(), true);
    // Fires at once so that the page is filled without waiting out the first second.
    timer->fire();
    return timer;
}

namespace {
constexpr platform::CGFloat kSpaceBarFullWidth = 175;
constexpr platform::CGFloat kAvatarInset = 4;
} // namespace

// The last four characters are taken as month and day and all before them as the year: "20301231"
// becomes "2030-12-31到期". A text under eight characters is not split, so "2030" gives "2030到期".
// Nil gives no text at all.
std::optional<std::string> formatDate(const Value &date) {
    if (date.isNil()) return std::nullopt;
    const std::string text = date.stringValue();
    if (text.size() < 8) return text + "到期";
    return text.substr(0, text.size() - 4) + "-" + text.substr(text.size() - 4, 2) + "-" +
           text.substr(text.size() - 2) + "到期";
}

// Each call adds two more layers, so call it once per view, after the view has its final size: the
// frames are computed from the bounds at this moment. A view of 58 by 58 gets a round face of 50
// by 50 at (4, 4).
void addAvatarLayers(platform::ImageView &view, const std::string &picturePath) {
    platform::ImagePtr picture = picturePath.empty() ? nullptr : platform::Image::withContentsOfFile(picturePath);
    if (!picture) picture = cv_imageNamed("mycenter_default_avatar.png");
    const platform::Rect bounds = view.bounds();
    auto frame = std::make_shared<platform::Layer>();
    frame->setFrame(bounds);
    frame->setContents(cv_imageNamed("mycenter_default_avatar.png"));
    frame->setMasksToBounds(true);
    view.layer().addSublayer(frame);

    auto face = std::make_shared<platform::Layer>();
    const platform::Rect inner{bounds.origin.x + kAvatarInset, bounds.origin.y + kAvatarInset,
                               bounds.size.width - 2 * kAvatarInset, bounds.size.height - 2 * kAvatarInset};
    face->setFrame(inner);
    face->setContents(picture);
    face->setMasksToBounds(true);
    auto mask = std::make_shared<platform::ShapeLayer>();
    // The mask is placed in the face layer's own coordinates, hence the zero origin in place of
    // the inset.
    mask->setFrame({0, 0, inner.size.width, inner.size.height});
    mask->setPath(platform::Path::ellipse({0, 0, inner.size.width, inner.size.height}));
    mask->setFillColor(platform::Color::whiteColor());
    face->setMask(mask);
    view.layer().addSublayer(face);
}

// A total of zero is caught before the division, and use at or above the total fills the bar. One
// third used gives 58.33, floored to 58. The product is formed in double, so large byte counts
// cannot overflow an integer.
platform::CGFloat spaceBarWidth(uint64_t used, uint64_t total) {
    if (total == 0) return 0;
    if (used >= total) return kSpaceBarFullWidth;
    return std::floor(static_cast<platform::CGFloat>(kSpaceBarFullWidth * static_cast<double>(used) /
                                                     static_cast<double>(total)));
}

std::string spaceText(uint64_t used, uint64_t total) {
    return cv_stringWithFileSize(used) + "/" + cv_stringWithFileSize(total);
}

void logout(const std::shared_ptr<platform::ViewController> &container) {
    cv_protoCallGet(platform::Selector("logout:"));
    // A container without this selector is skipped; the click is reported either way.
    if (container && container->respondsTo(platform::Selector("addLoginedView:")))
        container->perform(platform::Selector("addLoginedView:"), Value(int64_t(1)));
    ReportManager::sharedInstance()->reportClick(10, Value(platform::Array{Value("user_info"), Value("user_show")}),
                                                 Value(), Value("logout_button"));
}

// The state travels in a dictionary as the notice's value, and the notice names no sender.
void postLoginedState(int state) {
    platform::Dictionary info;
    info["MYCENTERLOGINEDSTATE"] = Value(int64_t(state));
    platform::NotificationCenter::defaultCenter().post("MYCENTERLOGINEDNOTIFICATION", nullptr, Value(info));
}

} // namespace member_info
