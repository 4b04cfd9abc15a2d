/*
 * Builds a check control from an image view and a label laid over a button. Creation in code and
 * loading from a layout file both end in setUp, which makes the subviews, adds the tap action and
 * shows the first state. After that, setChecked keeps flag and picture together, and clicked goes
 * through it.
 */
#include "widgets/CVCheckButton.h"

#include "framework/CV/CVFramework.h"
#include "platform/ui/layout_file.h"
#include "widgets/UIImage+CVUI.h"

using namespace platform;

PLATFORM_DEFINE_CLASS(CVCheckButton, platform::Button)

namespace {

void registerCVCheckButtonMethods() {
    static const bool once = [] {
        CVCheckButton::staticClass().add<CVCheckButton>("clicked", &CVCheckButton::clicked);
        // A layout file may give the two pictures and the first state; the
        // set-up that follows shows them.
        registerLayoutProperty(CVCheckButton::staticClass(), "imgChecked", [](Object &o, const Value &v) {
            // A value of the wrong type is refused and leaves the picture unset, so setChecked
            // fills it from the configuration.
            if (!v.isString()) return false;
            static_cast<CVCheckButton &>(o).setImgChecked(Image::named(v.stringValue()));
            return true;
        });
        registerLayoutProperty(CVCheckButton::staticClass(), "imgUnchecked", [](Object &o, const Value &v) {
            if (!v.isString()) return false;
            static_cast<CVCheckButton &>(o).setImgUnchecked(Image::named(v.stringValue()));
            return true;
        });
        registerLayoutProperty(CVCheckButton::staticClass(), "checked", [](Object &o, const Value &v) {
            if (!v.isBool()) return false;
            static_cast<CVCheckButton &>(o).setChecked(v.boolValue());
            return true;
        });
        return true;
    }();
    (void)once;
}

ImagePtr cvCheckButtonConfiguredImage(const std::optional<std::string> &name) {
    return name ? cv_imageNamed(*name) : nullptr;
}

} // namespace

CVCheckButton::CVCheckButton() { registerCVCheckButtonMethods(); }

std::shared_ptr<CVCheckButton> CVCheckButton::initWithFrame(const Rect &frame) {
    auto button = std::make_shared<CVCheckButton>();
    button->setFrame(frame);
    // Needs the finished shared_ptr, because setUp calls shared_from_this; the constructor could
    // not do this.
    button->setUp(frame);
    return button;
}

void CVCheckButton::initWithCoder(const LayoutNode &node) {
    // Must come first: setUp reads the frame and the checked state that loading leaves behind.
    Button::initWithCoder(node);
    setUp(frame());
}

void CVCheckButton::setUp(const Rect &frame) {
    const CGFloat w = frame.size.width, h = frame.size.height;
    setBackgroundColor(Color::clearColor());
    checkboxImageView_ = std::make_shared<ImageView>(Rect{2, 0, h, h});
    addSubview(checkboxImageView_);
    // For a 120 x 20 frame the picture spans x 2 to 22 and the label starts at 24, 96 wide, ending
    // at the right edge, 120.
    titleLabel_ = std::make_shared<Label>(Rect{h + 4, 0, w - h - 4, h});
    titleLabel_->setBackgroundColor(Color::clearColor());
    titleLabel_->setFont(Font("Arial", 14));
    titleLabel_->setTextAlignment(TextAlignment::Left);
    addSubview(titleLabel_);
    addTarget(shared_from_this(), Selector("clicked"), kControlEventTouchUpInside);
    setChecked(checked_); // unchecked, unless a layout file said otherwise
}

void CVCheckButton::setChecked(bool checked) {
    checked_ = checked;
    const CVFrameworkConfig *config = CVFramework::getConfig();
    // Only an empty picture is filled, so one set by the owner wins, and one found here is kept
    // for later calls.
    if (!imgChecked_) imgChecked_ = cvCheckButtonConfiguredImage(config->imgCheckButtonChecked());
    if (!imgUnchecked_) imgUnchecked_ = cvCheckButtonConfiguredImage(config->imgCheckButtonUnchecked());
    // There is no image view yet when a layout property sets the state before setUp; the flag is
    // stored and setUp shows it.
    if (checkboxImageView_) checkboxImageView_->setImage(checked_ ? imgChecked_ : imgUnchecked_);
}

void CVCheckButton::clicked() { setChecked(!checked_); }
